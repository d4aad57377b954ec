#pragma once
// "TexProcessMerge" (texprocessmergefx): two linked images, each taken as
// value * factor + base and sampled at its own UV scale (linear, repeating, so a scale
// above 1 tiles), combined per channel into an image of source 1's size:
// Replace gives source 2, Add the sum, Multiply the product.
// - "Use Output As Source2" takes source 2 from the output's previous content (the same
//   texel, read before it is written; zeros after the image was made) instead of the
//   second link, which is then not needed; "sSource2" is bound to the white texture.
// - A source whose flip-Y flag is set is read mirrored vertically.
// - The image follows source 1 (size, and format with "Type" "Inherit"), "Type" and
//   "Export"; every input event, ApplyVariables and variable change checks it. Without
//   source 1 the image goes and every consumer of the output is told. A new image means
//   a new program at the next generation (its storage format is the image's). The pass
//   runs a variant of it that fetches the texels of a source of the output's size at
//   scale 1 and, where the device's subgroups number a group's invocations in order,
//   takes the texels in row order (same pixels, cheaper).
// - No pass without both sources (or source 1 and the feedback), without a usable
//   program or for a format no shader can store to; the image keeps its content.
// Main thread only (see texture_processor.h).
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/texture_processor.h"
#include "components/image/texture_resource_params.h"
#include "engine/api/shader/shader_variants.h"

// "TextureProcessParamsBuffer" of the merge, 96 bytes; twin of the block in
// shaders/texture_processing/texproc_merge.comp.
struct TextureProcessMergeParams {
  int32_t width = 0;
  int32_t height = 0;
  float width_inv = 0.0f;
  float height_inv = 0.0f;
  int32_t operation = 0;  // 0 replace, 1 add, 2 multiply
  int32_t output_as_source2 = 0;
  float source1_factor = 1.0f;
  float source2_factor = 1.0f;
  float source1_base = 0.0f;
  float source2_base = 0.0f;
  float reserved[2] = {};
  float source1_scale[2] = {1.0f, 1.0f};
  float source2_scale[2] = {1.0f, 1.0f};
  TextureResourceParams source1;
  TextureResourceParams source2;
};
static_assert(sizeof(TextureProcessMergeParams) == 96);

class texprocessmergefx : public TextureProcessor {
 public:
  static constexpr int32_t kTypeIndex = 93;
  static constexpr const char* kProgramPath = "shaders/texture_processing/texproc_merge.comp";
  static constexpr const char* kParamsBlock = "TextureProcessParamsBuffer";

  static EngineComponent* Create(const std::string& name);

  explicit texprocessmergefx(const std::string& name);
  ~texprocessmergefx() override;

  // Every input event and ApplyVariables: the image from source 1, then a rebuild of
  // the program at the next generation.
  void OnInputConnected(int32_t input_pin_id) override;
  void OnInputDisconnected(int32_t input_pin_id) override { OnInputConnected(input_pin_id); }
  void InputChanged(int32_t input_pin_id) override { OnInputConnected(input_pin_id); }
  void ApplyVariables() override { OnInputConnected(0); }
  void VariableChanged(Cvar* variable) override;
  void Generate() override;

  // The image from source 1 (none: released, consumers told).
  void RebuildOutput(GFXAPI::Texture* source1);
  // The block for the output image and the two bound sources (null: none bound).
  TextureProcessMergeParams Params(const GFXAPI::Texture* source1, const GFXAPI::Texture* source2) const;

  ShaderProgram* program() const { return program_.get(); }
  int32_t rebuild_flag() const { return rebuild_; }

  InputPin* source1_pin = nullptr;
  InputPin* source2_pin = nullptr;
  Cvar operation, output_as_source2, source1_factor, source1_base, source1_image_scale, source2_factor,
      source2_base, source2_image_scale;

 private:
  // The program that gives program()'s pixels for this block and these sources: program()
  // itself or a variant (built at its first use, dropped with program()) that fetches the
  // texels of a source of the output's size at scale 1 instead of filtering at their
  // centres and, where the device's subgroups number a group's invocations in order,
  // takes the texels in row order.
  ShaderProgram* ProgramFor(const TextureProcessMergeParams& params, const GFXAPI::Texture* source1,
                            const GFXAPI::Texture* source2);

  std::unique_ptr<ShaderProgram> program_;
  ShaderVariantCache variants_;  // by their define maps
  int32_t rebuild_ = 1;
  bool notifying_ = false;  // telling consumers: a linked cycle must not tell again
};
