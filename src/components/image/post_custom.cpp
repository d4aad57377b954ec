/*
 * Compiles a fragment block held in a project variable and draws it as a post effect.
 * VariableChanged starts a countdown, PreparePost runs it down and calls Build when it is due, and
 * ApplyPost draws with whatever program the last build left. PreparePost therefore has to run
 * before the first ApplyPost, which until then finds no program and passes the source image on.
 * Params gathers sizes, camera terms, parameters and image flips for the draw.
 */
#include "components/image/post_custom.h"

#include "components/framework/custom_shader_sources.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/renderer/buffer_bindings.h"
#include "system/log.h"

namespace {
constexpr const char* kParamsBinding = "PostprocessParamsBuffer";
constexpr const char* kProgramDefine = "INLINE_POSTPROCESS_BLOCK";
}  // namespace

EngineComponent* postcustomfx::Create(const std::string& name) { return new postcustomfx(name); }

postcustomfx::postcustomfx(const std::string& name) : PostEffect(kTypeIndex, name, "postcustomfx") {
  ScopedCvarBranch branch(&node_);
  CvarTreeRegisterFloat(&param1, "Param1", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&param2, "Param2", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterResource(&texture1, "Texture1", "", PinTypeTexture);
  CvarTreeRegisterResource(&texture2, "Texture2", "", PinTypeTexture);
  CvarTreeRegisterResource(&texture3, "Texture3", "", PinTypeTexture);
  CvarTreeRegisterText(&template_text, "Template", PostCustomFragmentSource);
  CvarTreeRegisterText(&program_text, "program", PostCustomDefaultProgram);
  template_text.unsaved = true;
  param1.keyframeable = true;
  param2.keyframeable = true;
}

postcustomfx::~postcustomfx() = default;

// Other variables need no reaction here, as ApplyPost reads them afresh.
void postcustomfx::VariableChanged(Cvar* variable) {
  if (variable == &program_text) rebuild_countdown_ = kEditRebuildDelay;
}

void postcustomfx::Build() {
  // The user's text travels as the value of a define, so the vertex and fragment sources passed to
  // the build stay the same constants.
  const ShaderDefines defines{{kProgramDefine, program_text.text}};
  program_ = shaderBuildProgramFromStrings(name, PostCustomVertexSource, PostCustomFragmentSource, defines);
  rebuild_countdown_ = 0;
  // The block is an argument, never the format: GLSL uses "%".
  LOG_INFO_AT("setup_frame", "Compiled shader from:<%s>", program_text.text.c_str());
}

// An edit sets the countdown to 50; 49 prepares lower it to 1, and the next one sees 1 and builds.
// Build sets it to 0, so the decrement after it is skipped and the value cannot go negative. While
// there is no program the build ignores the countdown: an edit made before the first prepare is
// compiled at once, and its countdown is cleared.
void postcustomfx::PreparePost(Camera*, Timestep) {
  if (rebuild_countdown_ == 1 || !program_) Build();
  if (rebuild_countdown_ > 0) --rebuild_countdown_;
}

PostCustomParams postcustomfx::Params(const GFXAPI::Framebuffer* src, const Camera* camera,
                                      const UserImages& images) const {
  PostCustomParams params;
  const PostTargetSize size = post_target_size(src);
  params.resolution[0] = size.width;
  params.resolution[1] = size.height;
  params.inv_resolution[0] = size.inverse_width;
  params.inv_resolution[1] = size.inverse_height;
  if (camera) {
    params.frustum_shift[0] = camera->projection.at(0, 2);
    params.frustum_shift[1] = camera->projection.at(1, 2);
  }
  params.param1 = param1.value[0];
  params.param2 = param2.value[0];
  for (int32_t i = 0; i < kUserImageCount; ++i) params.flip_y[i] = images.flip_y[i];
  return params;
}

void postcustomfx::ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                             Timestep) {
  PostLabel label(*this);
  bool drew = false;
  // Both tests are needed: a failed build leaves a program object that exists but cannot be drawn
  // with.
  if (program_ && !program_->failed) {
    const UserImages images = user_images_resolve({&texture1, &texture2, &texture3});
    TextureBindingMap textures;
    user_images_bind(textures, images);
    const PostCustomParams params = Params(src, camera, images);
    BufferBindingMap storage;
    BufferBindingMap& buffers = buffer_bindings_create(storage);
    buffers[kParamsBinding] = BufferBinding::CpuData(&params, sizeof(params));
    drew = user_pass_draw(program_.get(), src, dst, PassName(), buffers, textures);
  }
  // An effect that cannot draw hands the chain its input rather than a stale image.
  if (!drew) PassImageOn(src, dst);
}
