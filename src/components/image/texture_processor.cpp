/*
 * Keeps one output image in step with a wanted size, format and export state, and records the
 * compute passes that write it. Process only queues a task; when that task runs, the derived
 * Generate does the work, and EnsureOutput must have made the image before DispatchCompute can
 * record anything. The free functions find the linked source and turn raw variable values into a
 * format, a level and a size. record_ is one allocation for the component's whole life, while
 * resource_ is either null or that same record, so it doubles as the published flag that
 * EnsureOutput compares with the export variable.
 */
#include "components/image/texture_processor.h"

#include <fmt/format.h>

#include <algorithm>

#include "components/framework/pass_name.h"
#include "components/image/texture_generator.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/render_lists.h"

namespace {

constexpr const char* kTargetBinding = "imDest";
constexpr const char* kOutputPinName = "txt color";
constexpr uint32_t kMaxInputLod = 10;

// Matches by record address and not by key, so it still finds the entry after the record's name
// has changed and leaves another resource under the same name alone.
void unregister(ResourceRegistry* registry, const Resource* resource) {
  if (!registry || !resource) return;
  auto& entries = registry->resources;
  for (auto it = entries.begin(); it != entries.end();) {
    // erase invalidates the iterator it is given, so the loop goes on from the one it returns and
    // steps forward only when nothing was erased.
    it = it->second == resource ? entries.erase(it) : std::next(it);
  }
}

}  // namespace

// The value is compared unrounded, so 2.5 gives rgba16f. A negative value keeps the source's type,
// and NaN fails each comparison and ends at the final rgba8.
GFXAPI::ImageType texproc_output_type(float type, GFXAPI::ImageType source_type) {
  if (type < 1.0f) return source_type;
  if (type < 2.0f) return GFXAPI::IMG_RGBA8;
  if (type < 3.0f) return GFXAPI::IMG_RGBA16F;
  if (type < 4.0f) return GFXAPI::IMG_R8;
  if (type < 5.0f) return GFXAPI::IMG_R16F;
  if (type < 6.0f) return GFXAPI::IMG_R32F;
  return GFXAPI::IMG_RGBA8;
}

// Follows the first connection alone, by searching the outputs of the whole tree under CurrentRoot
// for the linked pin id. Once the id matches, an unsuitable pin ends the search with null instead
// of moving on to another connection.
TextureResource* texproc_linked_resource(const InputPin* input) {
  if (!input || input->connections.empty() || !CurrentRoot) return nullptr;
  const int32_t linked = input->connections.front();
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    for (OutputPin* pin : (*it)->all_outputs) {
      if (pin->id != linked) continue;
      // Only a texture output's value is known to be a resource record: any other
      // pin type may publish something else entirely.
      if (pin->type != PinTypeTexture || !pin->value) return nullptr;
      auto* resource = static_cast<Resource*>(pin->value);
      // The record's own type is tested as well as the pin's, because the static_cast below checks
      // nothing at run time.
      if (resource->type != PinTypeTexture) return nullptr;
      auto* texture = static_cast<TextureResource*>(resource);
      // A texture object whose id is 0 counts as no source, just like a missing one.
      return texture->texture && texture->texture->id ? texture : nullptr;
    }
  }
  return nullptr;
}

GFXAPI::Texture* texproc_linked_texture(const InputPin* input) {
  TextureResource* resource = texproc_linked_resource(input);
  return resource ? resource->texture : nullptr;
}

uint32_t texproc_input_lod(float value) {
  if (!(value > 0.0f)) return 0;  // NaN and negatives
  // The upper bound is tested before the cast because converting a float too large for uint32_t is
  // undefined. 3.7 gives 3, and 10.5 gives 10.
  return value >= static_cast<float>(kMaxInputLod) ? kMaxInputLod : static_cast<uint32_t>(value);
}

// With lod 3 a side of 1920 becomes 240, while a side of 5 would shift to 0 and is raised to 1.
// lod must stay below 32 for the shift to be defined; texproc_input_lod ends at 10.
uint32_t texproc_lod_side(uint32_t side, uint32_t lod) { return std::max(side >> lod, 1u); }

bool texproc_needs_new_image(const GFXAPI::Texture* image, bool published, bool exported, uint32_t width,
                             uint32_t height, GFXAPI::ImageType type) {
  if (!image) return true;
  // Toggling the export state alone forces a new image, because EnsureOutput publishes and
  // withdraws the resource only on its rebuild path.
  if (exported != published) return true;
  return image->width != width || image->height != height || image->type != type;
}

TextureProcessor::TextureProcessor(int32_t type_index, const std::string& name, const char* class_name)
    : EngineComponent(type_index, name), node_(name, nullptr), class_name_(class_name) {
  node_.owner = this;
  record_ = new TextureResource();
  record_->type = PinTypeTexture;
}

TextureProcessor::~TextureProcessor() {
  // The registry entry has to go before the record is deleted, or a later lookup would reach freed
  // memory.
  if (resource_) unregister(registry_, resource_);
  delete record_;
  txtRelease(image_);
}

void TextureProcessor::RegisterTypeAndExport(const char* const* type_choices) {
  CvarTreeRegisterChoice(&type, "Type", type_choices, 0);
  CvarTreeRegisterBool(&export_image, "Export", 0.0f);
}

void TextureProcessor::AddOutput() {
  output = AddOutputPin(kOutputPinName, PinTypeTexture);
  output->flags = kTextureGeneratorPinFlags;
}

InputPin* TextureProcessor::AddInput(const char* pin_name) {
  auto* pin = new InputPin(pin_name, {PinTypeTexture}, false);
  declared_inputs.push_back(pin);
  RebuildPinLists();
  return pin;
}

std::string TextureProcessor::ResourceName() const { return fmt::format("{0}/{1}/Color", class_name_, name); }

std::string TextureProcessor::PassName() const { return fxFormatPassName("{0}:{1}", class_name_, name); }

// Clears each place that leads to the released image: the member, the registry entry, the record's
// texture and the pin's value. The record itself stays allocated for the next publication.
void TextureProcessor::ReleaseOutput() {
  txtRelease(image_);
  image_ = nullptr;
  if (resource_) unregister(registry_, resource_);
  resource_ = nullptr;
  record_->texture = nullptr;
  if (output) output->value = nullptr;
}

// When creation fails image_ stays null, so the next call sees a missing image and tries again.
bool TextureProcessor::EnsureOutput(uint32_t width, uint32_t height, GFXAPI::ImageType type) {
  // Read once, so the decision to rebuild and the publication below use the same export state.
  const bool exported = Exported();
  if (!texproc_needs_new_image(image_, resource_ != nullptr, exported, width, height, type)) return false;
  ReleaseOutput();
  image_ = txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_KIND_2D, width, height, type);
  const GFXAPI::ImageTypeInfo* info = GFXAPI::imgFindImageTypeInfo(type);
  if (image_ && info && !info->depth) {
    // Unwritten edges and the first read of the previous content see zeros, never
    // whatever the memory held before.
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    txtClear(ctx, image_->id, 0, zero);
    ctx.EndRender();
  }
  // This does not depend on image_: after a failed creation the record is published with a null
  // texture, which texproc_linked_resource treats as no source.
  if (exported) {
    record_->name = ResourceName();
    record_->texture = image_;
    // Remembered so that later removal goes to the registry the record was offered to, even if
    // CurrentRegistry has changed by then.
    registry_ = CurrentRegistry;
    // A taken name keeps its entry; the pin still publishes this record.
    if (registry_) registry_->Insert(record_->name, record_);
    resource_ = record_;
  }
  if (output) output->value = resource_ ? static_cast<Resource*>(resource_) : nullptr;
  return true;
}

void TextureProcessor::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  RenderTask task;
  // The task holds a bare pointer to this component, so the component must outlive the queued
  // list. The camera and timestep are ignored.
  task.callback = [this](Camera*, Timestep) { Generate(); };
  task.owner = this;
  lists->tasks.push_back(std::move(task));
}

void TextureProcessor::GetResourceName() {
  record_->name = ResourceName();
  // An unpublished record has no entry to move; EnsureOutput builds the name afresh when it
  // publishes.
  if (!resource_) return;
  // The entry moves with the record (resRename works on the current registry, which is
  // the one it was offered to while the project is current).
  unregister(registry_, resource_);
  if (registry_) registry_->resources[record_->name] = record_;
}

// The refusals all come before anything is recorded, so a false result leaves both the image and
// the caller's texture map untouched.
bool TextureProcessor::DispatchCompute(ShaderProgram* program, const char* block_name, const void* block,
                                       uint32_t block_size, TextureBindingMap& textures) {
  if (!image_ || !program || program->failed) return false;
  // A format no shader can store to (depth, packed formats): nothing to bind as "imDest".
  const GFXAPI::ImageTypeInfo* info = GFXAPI::imgFindImageTypeInfo(image_->type);
  if (!info || !info->shader_name || info->depth) return false;
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRenderCompute(program)) return false;
  GpuQueryScope timing;
  timing.BeginStandalone(PassName(), false);

  BufferBindingMap storage;
  BufferBindingMap& buffers = buffer_bindings_create(storage);
  buffers[block_name] = BufferBinding::CpuData(block, block_size);
  ctx.BindBuffers(buffers);
  // This writes into the caller's map, replacing an entry already held under the target name, so
  // the caller need not bind the output itself.
  textures[kTargetBinding] = TextureBinding::StorageImage(image_, 0);
  ctx.BindTextures(textures);
  // A 1920 x 1080 image runs 240 x 135 groups. A side of 100 runs 12 groups and covers 96 texels,
  // and a side below 8 gives no groups at all.
  ctx.Dispatch(texproc_groups(image_->width), texproc_groups(image_->height), 1);

  timing.End();
  ctx.EndRender();
  return true;
}
