#pragma once
// Capture of what the computer plays, for the audio spectrum generators: one capture
// device and one spectrum ring for the whole run, shared by every generator.
// - The source is the sound server's monitor of the default output (PulseAudio, which
//   PipeWire also serves): the capture source named "Monitor of " plus the default
//   playback device's name, else the first source whose name begins "Monitor of ",
//   else none. Never the default capture device: that is a microphone.
// - The device delivers 44100 Hz stereo 32-bit float frames (miniaudio converts) to
//   audioLoopbackDataCallback, on the device's thread, which mixes them to mono into
//   the ring; it has its own miniaudio context, apart from the music's.
// - audioLoopbackStart is the one attempt of the run: it makes the ring, then opens and
//   starts the device; when that fails the device is closed and then the ring freed, so
//   no ring exists and no spectrum is computed. Later calls answer the first outcome.
//   A running device is never stopped and its ring never freed.
// - Main thread only, except the callback.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ma_device;
class AudioSpectrumAnalyser;

// The miniaudio data callback: input holds frame_count interleaved L, R floats; nothing
// is written to output. A null input or a call before the ring exists writes nothing.
void audioLoopbackDataCallback(ma_device* device, void* output, const void* input, uint32_t frame_count);

// The first call of the run tries to start capture; every call answers the ring, or
// null when capture does not run.
AudioSpectrumAnalyser* audioLoopbackStart();
// The ring when capture runs, else null; never tries.
AudioSpectrumAnalyser* audioLoopbackAnalyser();
// Attempts made in the run (0 or 1).
int audioLoopbackAttempts();

// Index in capture_names of the source to capture, or -1 (rule above).
int audioLoopbackPickSource(const std::string& default_playback_name, const std::vector<std::string>& capture_names);

// How the device is opened: the default opens the monitor source through miniaudio.
// open makes the device (false: none), start starts it, close releases a made device.
struct AudioLoopbackDeviceOps {
  std::function<bool()> open;
  std::function<bool()> start;
  std::function<void()> close;
};
// Tests: later attempts use these operations (empty ones: the default device); closes a
// default device that started, forgets the attempt and frees the ring. An injected
// device must not be delivering data.
void audioLoopbackUseDeviceForTests(AudioLoopbackDeviceOps ops);
