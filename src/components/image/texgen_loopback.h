#pragma once
// "TextureGeneratorLoopback" (texgenloopbackfx): what the computer plays as a scrolling
// spectrogram. Every frame the spectrum of the newest captured samples (512 bins, see
// system/audio_analyser.h) becomes row 0 of the image and the older rows move one row
// down; the image scrolls one row per rendered frame, whatever the audio time.
// - The image is "Width" x "Height", r16f ("Type" "R16F") or r8 ("R8", which is never
//   filled and stays black). Its history lives in a CPU image that is uploaded whole
//   every frame; with "Width" above 512 the texels from 512 on keep what row 0 held.
// - Every image rebuild (ApplyVariables; a change of "Type", "Width" or "Height")
//   starts the history empty. A size the device refuses leaves no image and no CPU
//   image: nothing is uploaded until a later size is made.
// - Capture starts at the first generation of any loopback generator in the run
//   (audioLoopbackStart); all generators read the one ring. Without capture the zero
//   history is uploaded every frame.
// - The pin carries only the preview flag, so the node keeps the image's aspect; its
//   value is set at the first rebuild.
// Main thread only (see texture_generator.h).
#include <cstdint>
#include <string>

#include "components/image/texture_generator.h"
#include "engine/api/image/image.h"
#include "engine/core/cvar/cvar.h"

class AudioSpectrumAnalyser;

// The image format "Type" chooses: below 1 r8, below 2 r16f, from 2 on r8.
GFXAPI::ImageType texgen_loopback_format(float type);
// A "Width" or "Height" value as a size: at least 1.
uint32_t texgen_loopback_extent(float value);
// Moves every row of an r16f image one row down (the last drops out), then writes
// spectrum[x] as half floats into row 0 for x below 512 and below the width.
void texgen_loopback_push_row(GFXAPI::Image& image, const float* spectrum);

class texgenloopbackfx : public TextureGenerator {
 public:
  static constexpr int32_t kTypeIndex = 78;

  static EngineComponent* Create(const std::string& name);

  explicit texgenloopbackfx(const std::string& name);

  void ApplyVariables() override;
  void VariableChanged(Cvar* variable) override;
  void Generate(Timestep timestep) override;

  // The frame's work: starts capture at the first call of the run, then the CPU part
  // (UpdateSpectrumImage) and the upload.
  void UpdateSpectrumTexture();
  // The CPU part: with a ring, the spectrum of its newest samples, pushed as a row when
  // the image is r16f. Nothing without a ring or a CPU image.
  void UpdateSpectrumImage(const AudioSpectrumAnalyser* ring);

  const GFXAPI::Image* cpu_image() const { return cpu_image_.get(); }

  Cvar type, width, height;

 private:
  void RebuildSpectrumImage();

  GFXAPI::ImagePtr cpu_image_;
};
