/*
 * Gives generator components their image, the resource and output pin that expose it, and a way to
 * fill it by compute. Publish sets up all three; Process then queues a task that runs the derived
 * class's Generate, which can hand a ComputePass to DispatchCompute for binding and dispatch in a
 * command context of its own. The resource and pin stay the same for the component's life while
 * RebuildImage swaps the texture behind them. Free helpers look up depth images and class programs
 * and bind the layer's G-buffer.
 */
#include "components/image/texture_generator.h"

#include <fmt/format.h>

#include "components/framework/pass_name.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/frame/render_targets.h"

namespace {

// Names of the layer G-buffer set.
constexpr const char* kAlbedoBinding = "sAlbedo";
constexpr const char* kShadowsBinding = "sShadows";
constexpr const char* kDepthBinding = "sTextureDepth";
constexpr const char* kTargetBinding = "imTarget";
constexpr const char* kNormalBinding = "imNormalMaterial";
constexpr const char* kMaterialTagsBinding = "imMetalnessRoughnessMaterialTags";
// Shifting by 3 divides by 8: a 1920 x 1080 image takes 240 x 135 groups.
constexpr uint32_t kGroupShift = 3;  // 8 x 8 invocations per work group

// Makes the camera the layer camera for a scope, then the layer camera as it was.
class LayerCameraForScope {
 public:
  // A null camera or no current render targets changes nothing. swapped_ then stays false, which
  // keeps the destructor from installing a saved_ that was never filled.
  explicit LayerCameraForScope(const Camera* camera) {
    if (!camera || !CurrentRenderTargets) return;
    saved_ = CurrentRenderTargets->camera;
    deferredSetLayerCamera(*camera);
    swapped_ = true;
  }
  ~LayerCameraForScope() {
    if (swapped_) deferredSetLayerCamera(saved_);
  }
  LayerCameraForScope(const LayerCameraForScope&) = delete;
  LayerCameraForScope& operator=(const LayerCameraForScope&) = delete;

 private:
  Camera saved_;
  bool swapped_ = false;
};

}  // namespace

// A zero side returns the default block instead of dividing by zero. For 1920 x 1080 the inverses
// are about 0.00052 and 0.00093.
TextureGeneratorSize texgen_size_of(uint32_t width, uint32_t height) {
  TextureGeneratorSize size;
  if (width == 0 || height == 0) return size;
  size.width = static_cast<float>(width);
  size.height = static_cast<float>(height);
  size.inverse_width = 1.0f / size.width;
  size.inverse_height = 1.0f / size.height;
  return size;
}

// The set is looked up by class name, so a static Create can ask for a program before its
// component exists.
ShaderProgram* texgen_class_program(const char* class_name, const char* path) {
  return component_program_set(class_name).Compute(path);
}

CameraImageResource* texgen_find_depth_image(const std::string& name) {
  if (name.empty()) return nullptr;
  Resource* found = get_by_name_type(name, PinTypeCameraImage);
  if (!found) return nullptr;
  // The cast relies on the type given to the lookup. A camera image without a second target is
  // reported as not found, so callers need a single null test.
  auto* image = static_cast<CameraImageResource*>(found);
  return image->second_target ? image : nullptr;
}

void texgen_bind_layer_gbuffer(TextureBindingMap& textures, const GFXAPI::Texture* depth,
                               const GFXAPI::Texture* target) {
  constexpr int32_t sampler = GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0;
  const RenderTargets* layer = CurrentRenderTargets;
  // Outside a layer the four G-buffer entries are left out, and just the depth and the target are
  // bound.
  if (layer) {
    pass_textures::sampled(textures, kAlbedoBinding, layer->Current(RT_COLOR0), sampler);
    pass_textures::sampled(textures, kShadowsBinding, layer->Texture(RT_GLOBAL_SHADOWS), sampler);
    pass_textures::storage(textures, kNormalBinding, layer->Texture(RT_NORMAL_ATTRIBUTE));
    pass_textures::storage(textures, kMaterialTagsBinding, layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS));
  }
  pass_textures::sampled(textures, kDepthBinding, depth, sampler);
  pass_textures::storage(textures, kTargetBinding, target);
}

TextureGenerator::TextureGenerator(int32_t type_index, const std::string& name, const char* class_name)
    : EngineComponent(type_index, name), node_(name, nullptr), class_name_(class_name) {
  node_.owner = this;
}

TextureGenerator::~TextureGenerator() {
  // registry_ is the registry that was current in Publish, which need not be the current one now.
  // Entries are matched by pointer rather than name, so none is left pointing at the resource
  // deleted below.
  if (registry_ && resource_) {
    auto& entries = registry_->resources;
    for (auto it = entries.begin(); it != entries.end();) {
      // erase already returns the following entry; stepping again after it would skip one.
      it = it->second == resource_ ? entries.erase(it) : std::next(it);
    }
  }
  delete resource_;
  txtRelease(image_);
}

std::string TextureGenerator::ResourceName() const { return fmt::format("{0}/{1}/Color", class_name_, name); }

std::string TextureGenerator::PassName() const { return fxFormatPassName("{0}:{1}", class_name_, name); }

void TextureGenerator::Publish(const char* pin_name, uint32_t width, uint32_t height, GFXAPI::ImageType type,
                               uint32_t flags, bool set_value) {
  // The image comes first so that the resource can be created over it. resource_ is still null
  // during this call, so RebuildImage skips its relinking step.
  RebuildImage(width, height, type);
  registry_ = CurrentRegistry;
  resource_ = static_cast<TextureResource*>(add_texture_resource(registry_, ResourceName(), image_));
  output = AddOutputPin(pin_name, PinTypeTexture);
  // With set_value false the pin starts without a value, but a later RebuildImage gives it one.
  if (set_value) output->value = static_cast<Resource*>(resource_);
  output->flags = flags;
}

// The old image is released before the new one is made. If creation fails, width_ and height_
// still hold the requested size, the resource is left with a null texture and the result is false.
bool TextureGenerator::RebuildImage(uint32_t width, uint32_t height, GFXAPI::ImageType type) {
  txtRelease(image_);
  width_ = width;
  height_ = height;
  image_ = txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_KIND_2D, width, height, type);
  if (image_) {
    // Consumers may sample it before the first generation: start it defined.
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    txtClear(ctx, image_->id, 0, zero);
    ctx.EndRender();
  }
  // The resource object is kept, so whoever holds it reaches the new image through its texture
  // field.
  if (resource_) {
    resource_->texture = image_;
    if (output) output->value = static_cast<Resource*>(resource_);
  }
  return image_ != nullptr;
}

// Nothing is generated here. The task captures this, so the component has to be alive when the
// list's tasks run; the camera handed to the task is ignored.
void TextureGenerator::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  RenderTask task;
  task.callback = [this](Camera*, Timestep ts) { Generate(ts); };
  task.owner = this;
  lists->tasks.push_back(std::move(task));
}

// Returns nothing despite its name: it renames the resource to follow the component's present
// name.
void TextureGenerator::GetResourceName() { resRename(resource_, ResourceName()); }

bool TextureGenerator::DispatchCompute(const ComputePass& pass) {
  if (!image_) return false;
  GFXAPI::CommandContext ctx;
  // Leaving here comes before the timing scope begins, so a program that cannot be started gets no
  // timing entry.
  if (!ctx.BeginRenderCompute(pass.program)) return false;
  GpuQueryScope timing;
  timing.BeginStandalone(PassName(), false);

  TextureBindingMap textures;
  // A pass with its own map works on a copy, so adding the target does not alter the caller's;
  // pass.depth is then not read. Without a map the layer's G-buffer set is bound with pass.depth.
  if (pass.textures) {
    textures = *pass.textures;
    pass_textures::storage(textures, kTargetBinding, image_);
  } else {
    texgen_bind_layer_gbuffer(textures, pass.depth, image_);
  }
  BufferBindingMap storage;
  BufferBindingMap& buffers = buffer_bindings_create(storage);
  if (pass.block_name && pass.block) buffers[pass.block_name] = BufferBinding::CpuData(pass.block, pass.block_size);

  const uint32_t width = image_->width;
  const uint32_t height = image_->height;
  {
    // Lives just for the dispatch: the layer camera is put back before the timing and the context
    // end. A null pass.camera keeps the layer's own.
    LayerCameraForScope camera(pass.camera);
    // Truncated: a size that is no multiple of 8 leaves its last columns and rows out.
    deferredDispatch(ctx, width, height, width >> kGroupShift, height >> kGroupShift, nullptr, textures, buffers);
  }
  timing.End();
  ctx.EndRender();
  return true;
}

// open_ records that a label was begun, so the destructor does not end one that belongs to an
// outer scope.
TextureGenerateLabel::TextureGenerateLabel(const std::string& component_name) {
  GFXAPI::CommandContext* current = GFXAPI::CommandContext::Current();
  if (!current || !current->IsOpen()) return;
  GFXAPI::DebugLabelBegin(current->CommandBuffer(), fmt::format("{0}:Generate", component_name).c_str());
  open_ = true;
}

TextureGenerateLabel::~TextureGenerateLabel() {
  if (!open_) return;
  // Looked up again because the context may have changed or closed since the constructor ran.
  GFXAPI::CommandContext* current = GFXAPI::CommandContext::Current();
  if (current && current->IsOpen()) GFXAPI::DebugLabelEnd(current->CommandBuffer());
}
