#include "timeline/music.h"

#include "system/timer.h"
#include "timeline/sequence.h"

namespace Sequencer {
bool SyncToAudio = false;
bool AudioPaused = false;
bool AudioLoaded = false;
std::string AudioTrackName;
AudioTrackId AudioStream = 0;
}  // namespace Sequencer

namespace {

using System::Timer::timerState;

// The application timer restarted so that its elapsed time reads `seconds` now; a paused
// timer stays paused at that reading.
void timer_seek(double seconds) {
  System::Timer::timerInit();
  timerState().origin -= seconds;
}

bool timer_paused() { return timerState().hold != 0; }

// Freezes the timer at its current reading; resuming moves its start forward by the
// paused time, so it goes on from there.
void timer_pause() {
  if (timer_paused()) return;
  System::Timer::timerGetElapsed(1.0f);  // the reading it freezes at is now's
  timerState().pause_start = timerState().last_sample;
  timerState().hold = 1;
}

void timer_resume() {
  if (!timer_paused()) return;
  timerState().hold = 0;
  timerState().origin += System::Timer::timerGetSeconds() - timerState().pause_start;
}

// The music, or without a stream the timer, moved to where a frame starts.
void seek_clock_to_frame(int frame, int frames_per_second) {
  if (Sequencer::AudioLoaded) {
    audioSeekFrame(Sequencer::AudioStream, frame, frames_per_second);
  } else {
    timer_seek(static_cast<double>(frame) / frames_per_second);
  }
}

}  // namespace

void InitAudioTrack() {
  if (!audioIsInitialised()) audioInit();
  if (Sequencer::AudioStream == 0) Sequencer::AudioStream = audioOpenTrack(Sequencer::AudioTrackName);
  Sequencer::AudioLoaded = Sequencer::AudioStream != 0;
  if (Sequencer::AudioLoaded) {
    audioPlay(Sequencer::AudioStream);
    Sequencer::AudioPaused = false;
  }
}

double MusicPositionSeconds() {
  if (Sequencer::AudioLoaded) return audioPositionSeconds(Sequencer::AudioStream);
  return static_cast<double>(System::Timer::timerGetElapsed(1.0f));
}

void Sequence::SetFrame(int frame) {
  currentFrame = frame < 0 ? 0 : frame;
  if (Sequencer::AudioLoaded) {
    audioSeekFrame(Sequencer::AudioStream, currentFrame, framesPerSecond);
    return;
  }
  // The middle of the frame, so that the next settle truncates to it.
  timer_seek((static_cast<double>(currentFrame) + 0.5) / framesPerSecond);
}

namespace Sequencer {

void SyncFrame() {
  Sequence& sequence = GetSequence();
  int& frame = sequence.currentFrame;
  const int fps = sequence.framesPerSecond;
  if (SyncToAudio) {
    if (!AudioPaused) frame = static_cast<int>(fps * MusicPositionSeconds());
    const bool jumps = !AudioPaused && sequence.loopEnabled && sequence.loopStart != sequence.loopEnd &&
                       !timer_paused() && (frame < sequence.loopStart || frame >= sequence.loopEnd);
    if (jumps) {
      frame = sequence.loopStart;
      seek_clock_to_frame(sequence.loopStart, fps);
    }
  } else {
    frame = static_cast<int>(static_cast<double>(System::Timer::timerGetElapsed(1.0f)) * fps);
    const bool jumps = sequence.loopEnabled && sequence.loopStart != sequence.loopEnd && !timer_paused() &&
                       (frame < sequence.loopStart || frame >= sequence.loopEnd);
    if (jumps) {
      frame = sequence.loopStart;
      timer_seek(static_cast<double>(sequence.loopStart) / fps);
    }
  }
  DisplayFrame = frame;
}

void TogglePause() {
  if (!AudioLoaded) {
    if (timer_paused()) {
      timer_resume();
    } else {
      timer_pause();
    }
    return;
  }
  AudioPaused = !AudioPaused;
  if (AudioPaused) {
    audioPause(AudioStream);
    timer_pause();
  } else {
    audioPlay(AudioStream);
    timer_resume();
  }
}

}  // namespace Sequencer
