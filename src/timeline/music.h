#pragma once
// The music of the production and the flags that choose where a frame's time comes
// from. Playback itself is not built yet: the player runs on the application clock.
// Main thread only.
#include <string>

namespace Sequencer {
// The timeline follows the music position ("Sync To Audio"); not stored in files.
extern bool SyncToAudio;
extern bool AudioPaused;
// A music stream exists.
extern bool AudioLoaded;
// The music's file name below "assets/"; stored in the timeline file.
extern std::string AudioTrackName;
}  // namespace Sequencer

// Starts the music (player mode without "-record").
void InitAudioTrack();
// The music's playback position in seconds.
double MusicPositionSeconds();
