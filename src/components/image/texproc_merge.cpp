/*
 * Combines two linked images into one with a compute pass. Source 1 alone decides whether an
 * output image exists and how large it is; input events and variable changes go through
 * RebuildOutput, and a new image flags a compile for its storage format. Generate does that
 * compile, checks the links, binds the sources and fills the block, from which ProgramFor chooses
 * the general program or a cheaper variant. Variants extend the general program's defines, so the
 * two are replaced together.
 */
#include "components/image/texproc_merge.h"

#include <string>

#include "components/image/texture_generator.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_variants.h"
#include "engine/api/texture.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// The order has to agree with the cases of texproc_output_type, which gets the chosen entry as a
// number.
constexpr const char* kTypes[] = {"Inherit",          "Override as RGBA8", "Override as RGBA16F", "Override as R8",
                                  "Override as R16F", "Override as R32F",  nullptr};
// Params passes the chosen number on unchanged, so the order has to match what the shader tests.
constexpr const char* kOperations[] = {"Replace", "Add", "Multiply", nullptr};
constexpr const char* kSource1Binding = "sSource1";
constexpr const char* kSource2Binding = "sSource2";

}  // namespace

EngineComponent* texprocessmergefx::Create(const std::string& name) { return new texprocessmergefx(name); }

texprocessmergefx::texprocessmergefx(const std::string& name)
    : TextureProcessor(kTypeIndex, name, "texprocessmergefx"), variants_(ShaderVariantCache::Compute(kProgramPath)) {
  {
    ScopedCvarBranch branch(&node_);
    RegisterTypeAndExport(kTypes);
    CvarTreeRegisterChoice(&operation, "Operation", kOperations, 0);
    CvarTreeRegisterBool(&output_as_source2, "Use Output As Source2", 0.0f);
    CvarTreeRegisterFloat(&source1_factor, "Source1 Factor", 1.0f, -2.0f, 2.0f);
    CvarTreeRegisterFloat(&source1_base, "Source1 Base", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterVec2(&source1_image_scale, "Source1 Image Scale", 1.0f, 1.0f);
    CvarTreeRegisterFloat(&source2_factor, "Source2 Factor", 1.0f, -2.0f, 2.0f);
    CvarTreeRegisterFloat(&source2_base, "Source2 Base", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterVec2(&source2_image_scale, "Source2 Image Scale", 1.0f, 1.0f);
  }
  AddOutput();
  source1_pin = AddInput("txt color 1");
  source2_pin = AddInput("txt color 2");
}

texprocessmergefx::~texprocessmergefx() = default;

// The pin id is ignored: an event on source 2 also checks the image against source 1, and the
// program is flagged even if the image stays as it was.
void texprocessmergefx::OnInputConnected(int32_t) {
  RebuildOutput(texproc_linked_texture(source1_pin));
  rebuild_ = 1;
}

// Factors, bases and scales travel in the block and need no compile, so rebuild_ is left to
// RebuildOutput, which sets it when the change led to a new image.
void texprocessmergefx::VariableChanged(Cvar*) { RebuildOutput(texproc_linked_texture(source1_pin)); }

void texprocessmergefx::RebuildOutput(GFXAPI::Texture* source1) {
  if (!source1) {
    ReleaseOutput();
    // In a cycle of processors each tells the next; the one that started stops it.
    if (notifying_ || !output) return;
    // Raised before the call because consumers can lead back here. With A feeding B and B feeding
    // A, A tells B, B tells A, and A then returns at the test above.
    notifying_ = true;
    notify_output_changed(output->id);
    notifying_ = false;
    return;
  }
  const GFXAPI::ImageType format = texproc_output_type(type.value[0], source1->type);
  if (EnsureOutput(source1->width, source1->height, format)) rebuild_ = 1;
}

TextureProcessMergeParams texprocessmergefx::Params(const GFXAPI::Texture* source1,
                                                    const GFXAPI::Texture* source2) const {
  TextureProcessMergeParams params;
  if (const GFXAPI::Texture* out = image()) {
    params.width = static_cast<int32_t>(out->width);
    params.height = static_cast<int32_t>(out->height);
    params.width_inv = 1.0f / static_cast<float>(out->width);
    params.height_inv = 1.0f / static_cast<float>(out->height);
  }
  params.operation = static_cast<int32_t>(operation.value[0]);
  // A value of 0.7 counts as on. Generate uses the same 0.5 threshold, so the block and the bound
  // textures agree about the feedback.
  params.output_as_source2 = output_as_source2.value[0] > 0.5f ? 1 : 0;
  params.source1_factor = source1_factor.value[0];
  params.source2_factor = source2_factor.value[0];
  params.source1_base = source1_base.value[0];
  params.source2_base = source2_base.value[0];
  params.source1_scale[0] = source1_image_scale.value[0];
  params.source1_scale[1] = source1_image_scale.value[1];
  params.source2_scale[0] = source2_image_scale.value[0];
  params.source2_scale[1] = source2_image_scale.value[1];
  params.source1 = texture_resource_params(source1);
  params.source2 = texture_resource_params(source2);
  return params;
}

void texprocessmergefx::Generate() {
  if (!image()) return;
  TextureGenerateLabel label(name);
  if (rebuild_ == 1 || !program_) {
    ShaderDefines defines;
    defines["OUTPUT_FORMAT"] = GFXAPI::imgGetInternalImageTypeName(image()->type);
    program_ = shaderBuildCompute(kProgramPath, defines);
    // These were compiled with the former program's defines, its OUTPUT_FORMAT among them, and
    // could not serve an image of another format.
    variants_.Clear();
    rebuild_ = 0;
  }
  const bool feedback = output_as_source2.value[0] > 0.5f;
  if (source1_pin->connections.empty() || (source2_pin->connections.empty() && !feedback)) return;
  GFXAPI::Texture* source1 = texproc_linked_texture(source1_pin);
  GFXAPI::Texture* source2 = feedback ? nullptr : texproc_linked_texture(source2_pin);
  // A link can exist while its producer has no image, so the texture is tested apart from the
  // connection.
  if (!source1) return;

  TextureBindingMap textures;
  textures[kSource1Binding] = TextureBinding::SampledMip0(source1, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0);
  // A linked source 2 without an image also ends up as white: with "Replace", factor 0.5 and base
  // 0.25 the result is 1 * 0.5 + 0.25 = 0.75.
  textures[kSource2Binding] =
      TextureBinding::SampledMip0(source2 ? source2 : txtGetFallbackWhite(), GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0);
  // Params and ProgramFor get source2 itself, null when white is bound, so the white texture is
  // never judged as a source of the output's size.
  const TextureProcessMergeParams params = Params(source1, source2);
  DispatchCompute(ProgramFor(params, source1, source2), kParamsBlock, &params, sizeof(params), textures);
}

ShaderProgram* texprocessmergefx::ProgramFor(const TextureProcessMergeParams& params, const GFXAPI::Texture* source1,
                                             const GFXAPI::Texture* source2) {
  // No variant is derived from a missing or failed program; the caller gets it back as it is.
  if (!program_ || program_->failed) return program_.get();
  // A source of the output's size read at scale 1 samples every texel at its centre.
  const auto per_texel = [&](const GFXAPI::Texture* source, const float scale[2]) {
    // With source and output both 1920 wide, column 0 samples at 0.5 / 1920, the centre of source
    // texel 0, so filtering returns that texel alone. Scale 2 moves the sample to 1 / 1920, the
    // border between texels 0 and 1, where a plain fetch would give another result.
    return source && scale[0] == 1.0f && scale[1] == 1.0f && static_cast<int32_t>(source->width) == params.width &&
           static_cast<int32_t>(source->height) == params.height;
  };
  const bool feedback = params.output_as_source2 != 0;
  ShaderDefines defines = program_->defines;
  if (per_texel(source1, params.source1_scale)) defines["SOURCE1_PER_TEXEL"] = "1";
  // With the feedback on, source 2 is not sampled from a link, so there is nothing to replace by a
  // fetch.
  if (!feedback && per_texel(source2, params.source2_scale)) defines["SOURCE2_PER_TEXEL"] = "1";
  // Subgroups that number a group's invocations in order let it take the texels by rows.
  if (vulkanState().traits.subgroups_in_invocation_order) defines["TEXELS_BY_ROWS"] = "1";
  // No shortcut applies; returning here avoids compiling a second copy of the general program.
  if (defines == program_->defines) return program_.get();
  ShaderProgram* variant = variants_.Get(defines);
  // A variant that cannot be built leaves the general program, which gives the same pixels.
  return variant && !variant->failed ? variant : program_.get();
}
