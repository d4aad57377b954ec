#include "timeline/music.h"

#include "system/timer.h"

namespace Sequencer {
bool SyncToAudio = false;
bool AudioPaused = false;
bool AudioLoaded = false;
std::string AudioTrackName;
}  // namespace Sequencer

// No music playback yet: the player runs on the application clock.
void InitAudioTrack() {}

// Stands in for the music's position: the application clock while no music plays.
double MusicPositionSeconds() { return static_cast<double>(System::Timer::timerGetElapsed(1.0f)); }
