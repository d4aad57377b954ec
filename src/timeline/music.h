#pragma once
// The music of the production and where a frame's time comes from.
// - InitAudioTrack opens the output once (audioInit), then, while no stream exists, the
//   track AudioTrackName below the asset base folder, and plays it. A failed open leaves
//   no stream, and a later call (the window's "Start") tries the then-current name again
//   on the output already open. An open stream is kept for the rest of the run.
// - Without a stream the application timer is the silent clock: MusicPositionSeconds
//   reads it, and every seek of the music (Sequence::SetFrame, the loop of SyncFrame)
//   moves it instead.
// - SyncFrame settles the timeline's frame on its clock once per editor frame and
//   applies the loop (the loop end is exclusive; equal ends never jump).
// - TogglePause is the editor's Space key: with a stream it pauses or resumes the music
//   and the application timer together, without one the timer alone.
// Main thread only.
#include <string>

#include "system/audio.h"

namespace Sequencer {
// The timeline follows the music position ("Sync To Audio"); not stored in files.
extern bool SyncToAudio;
extern bool AudioPaused;
// A music stream exists.
extern bool AudioLoaded;
// The music's file name below the asset base folder; stored in the timeline file.
extern std::string AudioTrackName;
// The music stream; 0: none.
extern AudioTrackId AudioStream;

void SyncFrame();
void TogglePause();
}  // namespace Sequencer

// Starts the music (player start-up without "-record", the window's "Start").
void InitAudioTrack();
// The music's play position in seconds; the application timer's while there is no stream.
double MusicPositionSeconds();
