/*
 * Draws a user-written fragment program over a texture and remakes the texture or the program when
 * variables change. Size and format edits remake the image at once, while a text edit sets a
 * countdown that process_frame runs down before it calls Build. Drawing needs both a program
 * object and an image. The framebuffer object is created once and gets the current image attached
 * before each draw.
 */
#include "components/image/texgen_custom.h"

#include <algorithm>
#include <fmt/format.h>

#include "components/framework/custom_shader_sources.h"
#include "components/framework/shader_note_renames.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/geometry/parameter_block_names.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

constexpr const char* kTypes[] = {"RGBA8", "RGBA16", "R8", "R16", "R32", nullptr};
constexpr const char* kTransformBinding = "TransformParamsBuffer";
constexpr uint32_t kInitialSide = 256;

// A variable's size as an image side: at least 1, and no wider than an image side can
// be asked for (the device refuses what it cannot make).
uint32_t image_side(float value) {
  // The upper bound is 2 to the power 31, which a float holds exactly and uint32_t can represent,
  // so a huge value does not overflow the cast.
  return static_cast<uint32_t>(std::clamp(value, 1.0f, 2147483648.0f));
}

TransformParams make_transform() {
  TransformParams block{};
  const Matrix identity = matIdentity();
  block.item = identity;
  block.view = identity;
  block.item_inverse_transpose = identity;
  block.view_item = identity;  // mModelView
  block.view_item_rigid_inverse_transpose = identity;
  block.camera_transform = identity;
  // mProjection: (x, y, z) of the quad to (2x, -2y, 0.5 z + 0.5, 1).
  block.projection = Matrix{{2, 0, 0, -0.0f, 0, -2, 0, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1}};
  // With this projection the quad corner (-0.5, 0.5, 0) lands at (-1, -1, 0.5, 1).
  block.camera_position[0] = block.camera_position[1] = block.camera_position[2] = 0.0f;
  return block;
}

// Drawn without culling, depth, stencil or blending.
GFXAPI::RenderState quad_state() {
  return GFXAPI::kFullScreenRenderState;
}

}  // namespace

GFXAPI::ImageType texgencustom_image_type(float type) {
  if (type < 1.0f) return GFXAPI::IMG_RGBA8;
  if (type < 2.0f) return GFXAPI::IMG_RGBA16F;
  if (type < 3.0f) return GFXAPI::IMG_R8;
  if (type < 4.0f) return GFXAPI::IMG_R16F;
  if (type < 5.0f) return GFXAPI::IMG_R32F;
  // Reached from 5 up, and for NaN, which fails each comparison above.
  return GFXAPI::IMG_RGBA8;
}

const TransformParams& texgencustom_transform() {
  // Built at the first call and kept for the whole run, so the address Draw passes to CpuData
  // stays valid.
  static const TransformParams block = make_transform();
  return block;
}

EngineComponent* texgencustomfx::Create(const std::string& name) { return new texgencustomfx(name); }

texgencustomfx::texgencustomfx(const std::string& name) : TextureGenerator(kTypeIndex, name, "texgencustomfx") {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterChoice(&type, "Type", kTypes, 0);
    CvarTreeRegisterInt(&width, "Width", static_cast<int32_t>(kInitialSide));
    CvarTreeRegisterInt(&height, "Height", static_cast<int32_t>(kInitialSide));
    CvarTreeRegisterFloat(&param1, "Param1", 0.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&param2, "Param2", 0.0f, 0.0f, 100.0f);
    CvarTreeRegisterText(&program_text, "Program", TexGenCustomDefaultProgram);
  }
  param1.keyframeable = true;
  param2.keyframeable = true;
  Publish("txt color", kInitialSide, kInitialSide, GFXAPI::IMG_RGBA8, kTextureGeneratorPinFlags);
  framebuffer_ = fbCreate(fmt::format("{0}:Framebuffer", name));
  fbAttach(framebuffer_.get(), GFXAPI::FB_SLOT_COLOR0, image());
}

// Defined here because the header only forward-declares Framebuffer and ShaderProgram, and
// unique_ptr needs the complete types to delete them.
texgencustomfx::~texgencustomfx() = default;

void texgencustomfx::ApplyVariables() { rebuild_texture(); }

// Text edits wait so that typing does not compile at each change. An edit sets the count to 50; 49
// frames bring it down to 1 and the 50th builds. Size and type edits do not touch the count.
void texgencustomfx::VariableChanged(Cvar* variable) {
  // An edit while the build is due next frame leaves it due: it takes the latest text.
  if (variable == &program_text && rebuild_countdown_ != 1) rebuild_countdown_ = kEditRebuildDelay;
  if (variable == &width || variable == &height || variable == &type) rebuild_texture();
}

void texgencustomfx::rebuild_texture() {
  LOG_WARNING("Rebuild Texture");
  // The corrected value is stored back into the variable, so a width of 0 becomes 1 before Params
  // divides by it.
  if (width.value[0] <= 1.0f) width.value[0] = 1.0f;
  if (height.value[0] <= 1.0f) height.value[0] = 1.0f;
  RebuildImage(image_side(width.value[0]), image_side(height.value[0]), texgencustom_image_type(type.value[0]));
}

// The resolution comes from the variables, not from the image itself: 256 by 128 gives the
// inverses 0.00390625 and 0.0078125.
TexGenCustomParams texgencustomfx::Params() const {
  TexGenCustomParams params;
  params.resolution[0] = width.value[0];
  params.resolution[1] = height.value[0];
  params.resolution_inverse[0] = 1.0f / width.value[0];
  params.resolution_inverse[1] = 1.0f / height.value[0];
  params.param1 = param1.value[0];
  params.param2 = param2.value[0];
  return params;
}

void texgencustomfx::Build() {
  program_ = shaderBuildProgramFromStrings(name, TexGenCustomVertexSource, program_text.text, ShaderDefines());
  // Cleared before the early return below, so a program object that failed is not built again
  // until another text edit. A null program_ is different: process_frame builds again on the next
  // frame.
  rebuild_countdown_ = 0;
  // The program text is an argument, never the format: GLSL uses "%".
  LOG_INFO_AT("process_frame", "Compiled shader for <%s> from:<%s>", name.c_str(), program_text.text.c_str());
  EventLog::AddLine("Compiled shader for: %s", name.c_str());
  // The fragment test also guards the read of its notes at the end.
  if (!program_ || program_->failed || !program_->fragment) {
    Cvar* const labelled[] = {&param1, &param2};
    shader_notes_clear_labels(labelled, 2);
    return;
  }
  shader_notes_apply_renames(program_->fragment->notes, &node_);
}

void texgencustomfx::process_frame(Timestep timestep) {
  GenerateLabel label(*this);
  // The count starts at 1, so the first frame builds. Build sets it to 0, and the decrement below
  // then leaves it there.
  if (rebuild_countdown_ == 1 || !program_) Build();
  if (rebuild_countdown_ > 0) --rebuild_countdown_;
  // Tests just that the program object exists; inside Draw, the result of BeginRenderGfx decides
  // whether anything is bound and drawn.
  if (program_ && image()) Draw(timestep);
}

void texgencustomfx::Draw(const Timestep& timestep) {
  GpuQueryScope timing;
  timing.BeginStandalone(PassName(), false);
  // The image may have been made again since the last frame.
  fbAttach(framebuffer_.get(), GFXAPI::FB_SLOT_COLOR0, image());
  fbUpdate(framebuffer_.get());
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderGfx(program_.get(), framebuffer_.get(), quad_state())) {
    // CpuData is given the address of this local, so it is declared in the scope that also holds
    // the draw call.
    const TexGenCustomParams params = Params();
    BufferBindingMap storage;
    BufferBindingMap& buffers = buffer_bindings_create(storage);
    buffer_bindings_add_global_variables(buffers, timestep);
    buffers[kTransformBinding] = BufferBinding::CpuData(&texgencustom_transform(), sizeof(TransformParams));
    buffers[kTexGenCustomParamsBuffer] = BufferBinding::CpuData(&params, sizeof(params));
    ctx.BindBuffers(buffers);
    DrawFullscreenQuad(ctx, nullptr);
  }
  // EndRender and timing.End run whether or not BeginRenderGfx succeeded.
  ctx.EndRender();
  timing.End();
}
