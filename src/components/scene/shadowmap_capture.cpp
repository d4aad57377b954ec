/*
 * Keeps a light that gives no illumination but owns a shadow map, and converts that map into an r8
 * mask; the light, the depth and the mask leave through output pins. Variables reach the light
 * through UpdateLight, while a new type or resolution first replaces light and mask in
 * RebuildLight; the resource records stay the same, so links survive. Each frame Process pushes an
 * item, whose transform poses the light, and a task that converts the depth after the item's
 * Deferred stage. The registry current at creation must outlive the component, whose destructor
 * removes its records from it.
 */
#include "components/scene/shadowmap_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "components/scene/light_component.h"
#include "components/scene/node_transform.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

// The conversion pass: what the program reads and writes, by the names it declares.
constexpr const char* kProgramPath = "shaders/deferred/copy_depth_to_mask.comp";
constexpr const char* kDepthBinding = "sTextureDepth";              // the shadow map, nearest, clamped
constexpr const char* kMaskBinding = "imMask";                      // the r8 mask, mip 0
constexpr const char* kParamsBinding = "DepthToMaskTransferParams";  // 4 bytes, carries nothing
// Edge of a work group in texels, which the dispatch divides by, so it has to match the program's
// group size: 1024 texels make 128 groups a side.
constexpr uint32_t kGroupSize = 8;

// The order is relied on below: index 0 is handled as the spot and 1 as the directional light. The
// null ends the list.
constexpr const char* kTypes[] = {"Spot", "Directional", nullptr};
constexpr const char* kCullings[] = {"None", "Front", "Back", nullptr};

// The program every capture converts with; released with the device, built again at
// the next use.
ShaderProgram* conversion_program() {
  static ComponentProgramSet& set = component_program_set("shadowmapcapturefx");
  return set.Compute(kProgramPath);
}

// Choices and whole numbers are held as floats; cutting the fraction makes 1.7 count as 1 in the
// comparisons.
float truncated(const Cvar& v) { return std::trunc(v.value[0]); }

}  // namespace

EngineComponent* shadowmapcapturefx::Create(const std::string& name) { return new shadowmapcapturefx(name); }

shadowmapcapturefx::shadowmapcapturefx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    // The variables registered inside this block go under the component's own node, so
    // registrations have to stay within its braces.
    ScopedCvarBranch branch(&node_);
    conversion_program();  // built with the first capture, for prewarming
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    CvarTreeRegisterChoice(&type, "type", kTypes, 0);
    CvarTreeRegisterInt(&resolution, "resolution", 1024);
    CvarTreeRegisterChoice(&culling, "culling", kCullings, 0);
    CvarTreeRegisterVec3(&position, "position", zero);
    CvarTreeRegisterVec3(&rotation, "rotation", zero);
    CvarTreeRegisterVec3(&dimensions, "dimensions", zero);
    CvarTreeRegisterFloat(&near_plane, "near", 0.1f, 0.0f, 800.0f);
    CvarTreeRegisterFloat(&far_plane, "far", 200.0f, 0.0f, 800.0f);
    CvarTreeRegisterFloat(&fov, "fov", 90.0f, 5.0f, 90.0f);
    CvarTreeRegisterText(&excluded_tags, "excluded tags", "");
  }
  for (Cvar* v : {&position, &rotation, &dimensions}) v->keyframeable = true;

  const uint32_t size = Resolution();
  // Starts as a spot, matching the default type. The clipping planes, culling and excluded tags
  // reach it only with the first UpdateLight.
  light_ = entCreateLightSpot(fov.value[0], true, size, size);
  light_->owner = this;
  light_resource_ = std::make_unique<LightResource>();
  light_resource_->type = resource_type::kLight;
  light_resource_->name = fmt::format("{0}/light", name);
  light_resource_->light = light_;

  mask_ = MakeMask();
  // Remembered because another registry may be current when the destructor takes the records out.
  registry_ = CurrentRegistry;
  // The component's name is offered too, but the formats leave it out.
  depth_resource_ = static_cast<TextureResource*>(
      add_texture_resource(registry_, fmt::format("{0}/Texture/Depth", "shadowmapcapturefx", name), nullptr));
  mask_resource_ = static_cast<TextureResource*>(
      add_texture_resource(registry_, fmt::format("{0}/Texture/Mask", "shadowmapcapturefx", name), mask_));
  node_.owner = this;

  // The light pin has to stay the first output: ApplyVariables and VariableChanged reach it as the
  // front of declared_outputs.
  AddOutputPin("light", PinTypeLight)->value = static_cast<Resource*>(light_resource_.get());
  AddOutputPin("smap", PinTypeTexture)->value = static_cast<Resource*>(depth_resource_);
  OutputPin* smask = AddOutputPin("smask", PinTypeTexture);
  smask->value = static_cast<Resource*>(mask_resource_);
  smask->flags = OutputPinFlagPreview | OutputPinFlagSquarePreview;
}

shadowmapcapturefx::~shadowmapcapturefx() {
  // Entries are matched by record and not by name. The names are the same for every capture, so
  // the entry under one may hold another capture's record, which must stay.
  const Resource* own[] = {depth_resource_, mask_resource_};
  if (registry_) {
    auto& entries = registry_->resources;
    for (auto it = entries.begin(); it != entries.end();) {
      if (std::find(std::begin(own), std::end(own), it->second) != std::end(own)) {
        // erase returns the next entry, so the iterator is advanced only in the other branch.
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Deleted only after the registry has let go of them, so no lookup can reach a freed record.
  for (const Resource* record : own) delete record;
  txtRelease(mask_);
  mask_ = nullptr;
  // Scene players may still list the entity in the frame being built.
  entReleaseAfterFrame(light_);
  light_ = nullptr;
}

uint32_t shadowmapcapturefx::Resolution() const {
  // Clamped while still a float, since converting a negative or too large float to an unsigned
  // integer is undefined. A NaN ends up at the minimum, because fmax returns its other argument.
  const float clamped = std::fmin(std::fmax(truncated(resolution), static_cast<float>(kMinResolution)),
                                  static_cast<float>(kMaxResolution));
  return static_cast<uint32_t>(clamped);
}

// Returns a new mask at the current resolution, owned by the caller, who gives it back with
// txtRelease.
GFXAPI::Texture* shadowmapcapturefx::MakeMask() const {
  auto* texture = new GFXAPI::Texture();
  texture->name = fmt::format("{0}/light/mask", name);
  texture->kind = GFXAPI::TEXTURE_KIND_2D;
  texture->width = texture->height = Resolution();
  texture->type = GFXAPI::IMG_R8;
  // A failed creation still returns the record, so mask_ is not null; ConvertDepthToMask tests its
  // id before using it.
  if (!txtCreateImage(texture)) return texture;
  txtSetDebugName(texture->id, texture->name);
  // The conversion writes whole 8 x 8 blocks only: the texels past the last one would
  // otherwise hold whatever the memory held.
  GFXAPI::CommandContext ctx;
  // Cleared in a command context of its own, before the texture is published. At a size of 1020
  // the conversion covers 127 blocks, or 1016 texels, a side, and the last 4 keep this zero.
  ctx.BeginRender();
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  txtClear(ctx, texture->id, 0, zero);
  ctx.EndRender();
  return texture;
}

bool shadowmapcapturefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  // A null scale tells the caller that there is none to edit; the light's size comes from its
  // dimensions, field of view and far plane.
  if (scale_out) *scale_out = nullptr;
  return true;
}

// Light and mask are replaced together so that shadow map and mask keep the same size. The new
// light does not carry the variables yet, so callers run UpdateLight right after.
void shadowmapcapturefx::RebuildLight() {
  const uint32_t size = Resolution();
  Light* made = truncated(type) == 1.0f ? entCreateLightDirectional(10.0f, 10.0f, true, size, size)
                                        : entCreateLightSpot(fov.value[0], true, size, size);
  // The old light may still be listed in the frame being built, so its release waits until that
  // frame is over.
  entReleaseAfterFrame(light_);
  light_ = made;
  light_->owner = this;
  // Only the record's pointer changes; whoever holds the record through the pin finds the new
  // light.
  light_resource_->light = light_;

  txtRelease(mask_);
  mask_ = MakeMask();
  mask_resource_->texture = mask_;
}

void shadowmapcapturefx::UpdateLight() {
  Light& l = *light_;
  l.fov = fov.value[0];
  for (int i = 0; i < 3; ++i) {
    l.position[i] = position.value[i];
    l.rotation[i] = rotation.value[i];
  }
  // Zero colour and intensity keep the light from brightening the scene while it still gets a
  // shadow map.
  for (float& c : l.colour) c = 0.0f;
  l.dimensions[0] = dimensions.value[0];
  l.dimensions[1] = dimensions.value[1];
  l.intensity = 0.0f;
  l.volumetric = false;
  l.roughness_modifier = 0.0f;
  l.area = false;
  // The scene player splits this text at line feeds; items whose owner has a tag equal to one of
  // the lines are left out of the shadow map.
  l.shadow_exclusion_tags = excluded_tags.text;
  light_apply_shadow_shape(l, truncated(culling), dimensions.value, near_plane.value[0], far_plane.value[0]);
  // Set after the shape is applied, so it holds whatever that call leaves in the light.
  l.shadowcasting = true;
}

void shadowmapcapturefx::ApplyVariables() {
  // Rebuilds without comparing, since any variable may have changed, type and resolution included.
  RebuildLight();
  UpdateLight();
  if (!declared_outputs.empty()) declared_outputs.front()->value = static_cast<Resource*>(light_resource_.get());
}

void shadowmapcapturefx::VariableChanged(Cvar* variable) {
  // Only these two need new textures. Other edits change the light in place, so its shadow map and
  // the mask are kept.
  if (variable == &resolution || variable == &type) RebuildLight();
  UpdateLight();
  // Comes after the update, so that receivers which read the light at once see its new values.
  if (!declared_outputs.empty()) notify_output_changed(declared_outputs.front()->id);
}

void shadowmapcapturefx::SetEntityIndex(int index) { light_->selected = static_cast<uint8_t>(index) != 0; }

// Leaves the scale out on purpose: the scene player inverts this matrix into the light's view, and
// a scale would distort the shadow map.
Matrix shadowmapcapturefx::ItemTransform() const {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  return node_transform(position.value, rotation.value, one);
}

Matrix shadowmapcapturefx::BuildTransform() const {
  float scale[3] = {1.0f, 1.0f, 1.0f};
  if (truncated(type) < 1.0f) {
    // A unit frustum gizmo spans the spot's far-plane extent.
    const float f = light_->far_plane;
    // Full width of the cone at the far plane, 2 f tan(fov / 2): with a far plane of 200 and 90
    // degrees the tangent is 1, so the gizmo is scaled by 400, 400 and 200.
    const float w = 2.0f * f * std::tan(light_->fov / 180.0f * static_cast<float>(M_PI) / 2.0f);
    scale[0] = scale[1] = w;
    scale[2] = f;
  }
  return node_transform(position.value, rotation.value, scale);
}

void shadowmapcapturefx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  push_component_item(lists, this, ItemTransform(),
                      [this](Camera*, const Matrix& matrix, int32_t, Timestep) { RenderItemCallback(matrix); });

  RenderTask task;
  // Both callbacks hold this and run later in the frame, so the component has to live until the
  // lists have been worked through.
  task.callback = [this](Camera*, Timestep) { ConvertDepthToMask(); };
  task.owner = this;
  // After the capture's own Deferred item stage: its shadow map is drawn and not yet
  // given back (see the header).
  task.dependencies.push_back(RenderDependency{this, Renderer::Deferred});
  lists->tasks.push_back(std::move(task));
}

void shadowmapcapturefx::RenderItemCallback(const Matrix& matrix) {
  const Matrix transform = BuildTransform();
  if (truncated(type) >= 1.0f) {
    const float x = dimensions.value[0], y = dimensions.value[1], f = light_->far_plane;
    // The directional light's transform has unit scale, so the box carries the size: dimensions 10
    // by 4 and a far plane of 200 span -5, -2, 0 to 5, 2, 200.
    const float bounds[6] = {-x / 2, -y / 2, 0.0f, x / 2, y / 2, f};
    frameitemPush(this, -1, nullptr, transform, matrix, bounds, 0);
  } else {
    // The spot's size is already in the transform's scale, so the bounds stay zero.
    const float empty[6] = {};
    frameitemPush(this, -1, nullptr, transform, matrix, empty, 2);
  }
}

void shadowmapcapturefx::ConvertDepthToMask() {
  GFXAPI::Texture* depth = light_->shadow_maps[0];
  // Updated before any early return, so the depth pin follows the light's current map even when no
  // conversion takes place, and holds null while there is none.
  depth_resource_->texture = depth;
  ShaderProgram* program = conversion_program();
  // If anything is missing the pass is skipped and the mask keeps its last contents, which are
  // zero after a rebuild.
  if (!program || program->failed || !depth || !mask_ || mask_->id == 0) return;

  ComponentComputeStep step(program, "shadowmapcapturefx", name, "");  // untimed: the label names it
  if (!step.IsOpen()) return;
  {
    GFXAPI::ScopedDebugLabel label(step.Context().CommandBuffer(),
                                   fmt::format("ShadowmapCaptureConvertToMask:{0}", name).c_str());
    // Declared in the same block as the dispatch, so the address handed over stays valid until the
    // dispatch is made.
    const uint32_t params = 0;
    BufferBindingMap storage;
    BufferBindingMap& buffers = buffer_bindings_create(storage);
    buffers[kParamsBinding] = BufferBinding::CpuData(&params, sizeof(params));
    TextureBindingMap textures;
    textures[kDepthBinding] = TextureBinding::SampledMip0(depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    textures[kMaskBinding] = TextureBinding::StorageImage(mask_, 0);
    // Whole blocks only: a size that is not a multiple of 8 leaves its last partial row
    // and column of blocks out.
    step.Dispatch({&buffers}, &textures, {depth->width / kGroupSize, depth->height / kGroupSize, 1});
  }
}
