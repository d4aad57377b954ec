#pragma once
// "TexProcessCustom" (texprocesscustomfx): the user's compute program ("Program", a whole
// compute stage; TexProcessCustomDefaultProgram at first) run over one linked image into
// an output of the source's size shifted down by "Input LOD" (clamped to 0..10, each
// side at least 1) in the format "Type" chooses.
// - The source is bound as "sSource" with its whole mip chain (linear, clamped), so the
//   program can read the level "Input LOD" names; the output as "imDest", whose storage
//   format reaches the program as OUTPUT_FORMAT.
// - The program is built at the next generation after an edit of "Program" or "Type",
//   after ApplyVariables, and when the image's format no longer matches the one the
//   program was built for. Every build replaces the program, a failed one too (nothing
//   is dispatched then; the image keeps its content). Each build logs the whole text as
//   an argument. "#note rename <variable> <label>" lines relabel variables; a failed
//   build clears the labels of "Param1" to "Param4".
// - The image follows the source, "Input LOD", "Type" and "Export". When it is made while
//   exported, every resource-modified listener of the registry hears of it, so that
//   variables naming the resource pick up the new image; losing the source releases the
//   image and tells no one.
// - An exported image takes the source's flip-Y flag after each pass.
// Main thread only (see texture_processor.h).
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/texture_processor.h"
#include "components/image/texture_resource_params.h"

// "TextureProcessParamsBuffer" of the custom processor, 68 bytes (std140, as the default
// program declares it).
struct TextureProcessCustomParams {
  int32_t width = 0;
  int32_t height = 0;
  float width_inv = 0.0f;
  float height_inv = 0.0f;
  float param[4] = {};
  float param_color[4] = {};
  TextureResourceParams source;
  int32_t lod = 0;
};
static_assert(sizeof(TextureProcessCustomParams) == 68);

class texprocesscustomfx : public TextureProcessor {
 public:
  static constexpr int32_t kTypeIndex = 92;
  static constexpr const char* kParamsBlock = "TextureProcessParamsBuffer";

  static EngineComponent* Create(const std::string& name);

  explicit texprocesscustomfx(const std::string& name);
  ~texprocesscustomfx() override;

  void OnInputConnected(int32_t) override { RefreshOutput(); }
  void OnInputDisconnected(int32_t) override { RefreshOutput(); }
  void InputChanged(int32_t) override { RefreshOutput(); }
  void ApplyVariables() override;
  void VariableChanged(Cvar* variable) override;
  void Generate() override { process_frame(); }

  // The image from the source (and the output's value).
  void RefreshOutput();
  void RebuildOutput(GFXAPI::Texture* source);
  // Builds when due, then one pass.
  void process_frame();
  TextureProcessCustomParams Params(const GFXAPI::Texture* source) const;
  // Builds "Program" for the storage format (an image type's internal name), logs the
  // build, then relabels (or clears the labels of) the parameters.
  void BuildProgram(const std::string& output_format);

  ShaderProgram* program() const { return program_.get(); }
  int32_t rebuild_flag() const { return rebuild_; }

  InputPin* source_pin = nullptr;
  Cvar input_lod, param1, param2, param3, param4, param_color, program_text;

 private:
  std::unique_ptr<ShaderProgram> program_;
  int32_t rebuild_ = 1;
};
