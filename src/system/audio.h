#pragma once
// Music playback: whole decoded tracks played on the sound device, whose play position
// is the production's clock.
// - audioInit chooses the output once: a sound device (PulseAudio or ALSA), else
//   miniaudio's null device (plays nowhere, at the pace of real time), else the layer's
//   own clock on the program's counter (sys_query_counter, which tests replace). One
//   info line names the choice; it never fails, and the backends' own complaints stay
//   off stderr. A second call answers the output already chosen.
// - audioOpenTrack reads the file through dataLoadFile (so it is listed in
//   resources_used.txt) and decodes all of it (WAV, FLAC, MP3). It answers 0 after one
//   error line naming the path and the reason when the file is missing, empty or
//   undecodable or the name leads outside the asset folder (dataIsInsideAssetFolder;
//   nothing is opened then), and after one info line when the name is empty (no music).
// - A track opens paused at 0 on a device of the file's own rate and channels, which
//   plays silence while paused. audioPlay resumes where it is. While playing, the
//   position advances in real time, also past the end of the samples (in silence), so
//   a short track never stops the clock.
// - Reads of the position never go backwards between seeks, and the read after
//   audioSeekFrame sees the seek whatever the device's thread is doing.
// - Main thread only: the device's thread only reads the samples and moves the position.
// - audioShutdown closes every track and the device; the program calls it after its
//   main loop, before statics are destroyed. A track id is dead after audioCloseTrack
//   or audioShutdown; calls with a dead or 0 id do nothing and answer 0 / false.
#include <cstdint>
#include <string>

enum class AudioOutput {
  Device,      // a sound device
  NullDevice,  // miniaudio's null backend: no sound, real-time pace
  Clock,       // no device at all: the program's counter
};

// 0 is no track.
using AudioTrackId = uint32_t;

struct AudioTrackInfo {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint64_t frames = 0;       // decoded sample frames
  bool on_clock = false;     // played on the layer's clock rather than a device
};

// preferred: the first output to try; the program always passes Device, tests the
// others to pin the output down.
AudioOutput audioInit(AudioOutput preferred = AudioOutput::Device);
bool audioIsInitialised();
AudioOutput audioOutput();
void audioShutdown();

// name: relative to the asset base folder, as dataLoadFile takes it.
AudioTrackId audioOpenTrack(const std::string& name);
void audioCloseTrack(AudioTrackId track);
AudioTrackInfo audioTrackInfo(AudioTrackId track);

void audioPlay(AudioTrackId track);
void audioPause(AudioTrackId track);
bool audioIsPlaying(AudioTrackId track);
double audioPositionSeconds(AudioTrackId track);
// Moves the track to where a timeline frame starts (frame / frames_per_second seconds;
// a negative frame is 0), playing or paused as it was. The sample index is worked out
// in integers by audioSampleForFrame.
void audioSeekFrame(AudioTrackId track, int frame, int frames_per_second);

// The sample a seek to a frame lands on: the first sample at or after the frame's start
// (frame × sample_rate / frames_per_second, rounded up in integers: at 22,050 Hz a 1/100 s
// frame starts between two samples) whose position reads back as that frame, that is
// int(frames_per_second × (sample / sample_rate)) in doubles. Where the start is a whole
// sample that product can fall a hair short (29 frames at 44,100 Hz read 28.999...), and
// the next sample is taken. 0 for frames at or below 0.
int64_t audioSampleForFrame(int frame, int frames_per_second, uint32_t sample_rate);
