/*
 * Runs a compute program typed by the user over one linked image. Input events and variable
 * changes refresh the output image at once, while program builds are merely flagged and wait for
 * the next process_frame. That method needs an image to exist, builds if the flag is set or the
 * storage format has moved on, then fills the parameter block and dispatches. The image's format
 * and the program's OUTPUT_FORMAT define have to agree before a pass can run.
 */
#include "components/image/texproc_custom.h"

#include "components/framework/custom_shader_sources.h"
#include "components/framework/shader_note_renames.h"
#include "components/image/texture_generator.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "system/log.h"

namespace {

// texproc_output_type receives the chosen entry as a number, so the order has to agree with its
// cases; the null ends the list.
constexpr const char* kTypes[] = {"Inherit",          "Override as RGBA8", "Override as RGBA16", "Override as R8",
                                  "Override as R16F", "Override as R32F",  nullptr};
constexpr const char* kSourceBinding = "sSource";
constexpr const char* kOutputFormatDefine = "OUTPUT_FORMAT";

}  // namespace

EngineComponent* texprocesscustomfx::Create(const std::string& name) { return new texprocesscustomfx(name); }

texprocesscustomfx::texprocesscustomfx(const std::string& name)
    : TextureProcessor(kTypeIndex, name, "texprocesscustomfx") {
  {
    ScopedCvarBranch branch(&node_);
    RegisterTypeAndExport(kTypes);
    CvarTreeRegisterInt(&input_lod, "Input LOD", 0);
    CvarTreeRegisterFloat(&param1, "Param1", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&param2, "Param2", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&param3, "Param3", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&param4, "Param4", 0.0f, -100.0f, 100.0f);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    CvarTreeRegisterColor(&param_color, "Param Color", white);
    CvarTreeRegisterText(&program_text, "Program", TexProcessCustomDefaultProgram);
  }
  for (Cvar* param : {&param1, &param2, &param3, &param4}) param->keyframeable = true;
  AddOutput();
  source_pin = AddInput("txt color");
}

texprocesscustomfx::~texprocesscustomfx() = default;

// The call names no variable, so a build is flagged whether or not the program text changed.
void texprocesscustomfx::ApplyVariables() {
  RefreshOutput();
  rebuild_ = 1;
}

// "Type" takes both steps because it sets the image's format and the define the program is
// compiled with. "Input LOD" and "Export" touch the image alone, and "Param1" to "Param4" reach
// the shader through the block at the next pass.
void texprocesscustomfx::VariableChanged(Cvar* variable) {
  if (variable == &type || variable == &program_text) rebuild_ = 1;
  if (variable == &export_image || variable == &type || variable == &input_lod) RefreshOutput();
}

void texprocesscustomfx::RefreshOutput() { RebuildOutput(texproc_linked_texture(source_pin)); }

void texprocesscustomfx::RebuildOutput(GFXAPI::Texture* source) {
  if (!source) {
    // Nobody is told here: consumers find the output without value when they next look.
    ReleaseOutput();
    return;
  }
  // A 1920 x 1080 source at "Input LOD" 2 gives a 480 x 270 output; a 4 x 4 source at 5 stops at 1
  // x 1.
  const uint32_t lod = texproc_input_lod(input_lod.value[0]);
  const GFXAPI::ImageType format = texproc_output_type(type.value[0], source->type);
  // A refresh that makes no new image ends here, so listeners are not told again for nothing.
  if (!EnsureOutput(texproc_lod_side(source->width, lod), texproc_lod_side(source->height, lod), format)) return;
  if (resource() && CurrentRegistry) CurrentRegistry->NotifyModified(static_cast<Resource*>(resource()));
}

TextureProcessCustomParams texprocesscustomfx::Params(const GFXAPI::Texture* source) const {
  TextureProcessCustomParams params;
  // Without an output image the sizes and their inverses stay 0. For an output 256 wide width_inv
  // is 1 / 256 = 0.00390625, one texel's step in UV.
  if (const GFXAPI::Texture* out = image()) {
    params.width = static_cast<int32_t>(out->width);
    params.height = static_cast<int32_t>(out->height);
    params.width_inv = 1.0f / static_cast<float>(out->width);
    params.height_inv = 1.0f / static_cast<float>(out->height);
  }
  params.param[0] = param1.value[0];
  params.param[1] = param2.value[0];
  params.param[2] = param3.value[0];
  params.param[3] = param4.value[0];
  for (int i = 0; i < 4; ++i) params.param_color[i] = param_color.value[i];
  params.source = texture_resource_params(source);
  // The same clamped level that sized the output, so the level the program reads matches the
  // output's size.
  params.lod = static_cast<int32_t>(texproc_input_lod(input_lod.value[0]));
  return params;
}

void texprocesscustomfx::BuildProgram(const std::string& output_format) {
  ShaderDefines defines;
  defines[kOutputFormatDefine] = output_format;
  program_ = shaderBuildComputeFromString(name, program_text.text, defines);
  // Cleared before the result is checked, so a failed build does not by itself ask for another. A
  // null program is still tried again, through the test in process_frame.
  rebuild_ = 0;
  // The program text is an argument, never the format: GLSL uses "%".
  LOG_INFO_AT("process_frame", "Compiled shader from:<%s>", program_text.text.c_str());
  if (!program_ || program_->failed || !program_->compute) {
    Cvar* const labelled[] = {&param1, &param2, &param3, &param4};
    shader_notes_clear_labels(labelled, 4);
    return;
  }
  shader_notes_apply_renames(program_->compute->notes, &node_);
}

void texprocesscustomfx::process_frame() {
  if (!image()) return;
  TextureGenerateLabel label(name);
  // A program built for another storage format than the image's cannot write it (the
  // image was made again over a source of another type): built again as well.
  const std::string format = GFXAPI::imgGetInternalImageTypeName(image()->type);
  // A source of another type passes through RefreshOutput, which leaves rebuild_ alone, so the
  // define is compared here. A program without the define counts as stale too.
  bool stale = false;
  if (program_) {
    auto built = program_->defines.find(kOutputFormatDefine);
    stale = built == program_->defines.end() || built->second != format;
  }
  if (rebuild_ == 1 || !program_ || stale) BuildProgram(format);

  // Tested after the build, so an edited program is compiled and its labels updated even when no
  // pass can follow.
  if (source_pin->connections.empty() || !program_ || program_->failed) return;
  TextureResource* source = texproc_linked_resource(source_pin);
  if (!source) return;
  TextureBindingMap textures;
  textures[kSourceBinding] = TextureBinding::SampledAllMips(source->texture, GFXAPI::SAMPLER_LINEAR_CLAMP);
  const TextureProcessCustomParams params = Params(source->texture);
  DispatchCompute(program_.get(), kParamsBlock, &params, sizeof(params), textures);
  if (Exported() && image()) image()->flip_y = source->texture->flip_y;
}
