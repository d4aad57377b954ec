/*
 * Spawns instances from a captured light's shadow map and a mask with one compute dispatch.
 * Process queues a task placed after the capture's Deferred stage; its callback Generate fills
 * params_, sizes the instance set and writes the count, then calls Dispatch if a light, depth and
 * mask are all there. Links are looked up again on each run, so nothing is cached between the
 * graph and the dispatch. The set is shared with the "inst" output through resource_, and the
 * compute program is shared by all generators of this type.
 */
#include "components/instancing/instancing_light.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "components/framework/hooks.h"
#include "components/instancing/instancing_generator.h"
#include "components/scene/shadowmap_capture.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

// Shared by every light generator; released with the device, made again at the next
// use on a new one.
ShaderProgram* shared_program() {
  static ComponentProgramSet& set = component_program_set("instancinglightfx");
  return set.Compute(kLightInstancingTemplate);
}

}  // namespace

// Rounds up to whole groups of 64: 1000 replicas give 1063 / 64 = 16 groups, or 1024 invocations
// with 24 spare, and 0 gives 0. Above the device's group limit the result is cut, and the replicas
// past it get no invocation.
uint32_t light_instancing_groups(uint32_t replicas) {
  // In 64 bits: a count near 2^32 must not wrap to few groups. The last group's spare
  // invocations are turned away by the template's bound check.
  const uint64_t groups = (uint64_t{replicas} + 63) / 64;
  return static_cast<uint32_t>(std::min<uint64_t>(groups, instancing_max_dispatch_groups()));
}

// Maps the unit cube to the light's volume: x and y from 0..1 to a range centred on the axis, z
// from 0..1 to 0..far_plane. With a width of 20, x = 0.25 becomes 0.25 * 20 - 10 = -5. The
// translation sits in column 3, where Generate also reads the capture's position.
Matrix light_instancing_box(float width, float height, float far_plane) {
  Matrix box = matIdentity();
  box.at(0, 0) = width;
  box.at(0, 3) = -width / 2.0f;
  box.at(1, 1) = height;
  box.at(1, 3) = -height / 2.0f;
  box.at(2, 2) = far_plane;
  return box;
}

ShaderProgram* light_instancing_program() { return shared_program(); }

EngineComponent* instancinglightfx::Create(const std::string& name) { return new instancinglightfx(name); }

instancinglightfx::instancinglightfx(const std::string& name) : EngineComponent(kTypeIndex, name), node(name, nullptr) {
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterInt(&replicas, "replicas", 1000);
    CvarTreeRegisterFloat(&surface_distance, "surface distance", 0.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&near_plane_scale, "near plane scale", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&far_plane_scale, "far plane scale", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterBool(&modulate_by_mask, "modulate size by mask", 1.0f);
    CvarTreeRegisterBool(&only_on_mask_edge, "only on mask edge", 0.0f);
  }
  node.owner = this;
  // The whole struct is uploaded, reserved words included, so they are given a fixed value once
  // here.
  std::fill(std::begin(params_.reserved), std::end(params_.reserved), 0);

  // Count reads "replicas", so the set can be made only after the variables are registered, and it
  // must exist before resource_ points to it.
  set_ = instancing_create_buffers(Count());

  auto add_input = [this](const char* pin_name, std::vector<int32_t> types, bool several) {
    auto* pin = new InputPin(pin_name, std::move(types), several);
    declared_inputs.push_back(pin);
    RebuildPinLists();
    return pin;
  };
  source_input_ = add_input("fx_ent", {PinTypeEffectEntity}, false);
  mask_input_ = add_input("txt mask", {PinTypeTexture}, false);
  // Kept so that saved links load; nothing linked here is gathered.
  modifier_input_ = add_input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true);

  resource_.name = fmt::format("{0}/internal", name);
  resource_.buffers = set_;
  output_ = AddOutputPin("inst", PinTypeInstances);
  // Whoever reads a pin's value casts it back to Resource*, as Mask does, so the base pointer is
  // what has to be stored.
  output_->value = static_cast<Resource*>(&resource_);
  RebuildPinLists();

  params_buffer_ = gpubufferCreate(fmt::format("{0}/{1}", "instancinglightfx", name), sizeof(LightInstancingParams));
  shared_program();  // built with the first generator, for prewarming
}

// Only what this instance made is released; the shared program belongs to the program set and may
// still serve other generators.
instancinglightfx::~instancinglightfx() {
  instancing_destroy_buffers(set_);
  gpubufferRelease(params_buffer_);
}

void instancinglightfx::InputChanged(int32_t) {
  InputsChanged();  // the base: nothing to rebuild here
  notify_output_changed(output_->id);
}

// Null when nothing is linked or no project is open. The pin accepts a single link, so the first
// connection is the only one that matters.
EngineComponent* instancinglightfx::Source() const {
  if (source_input_->connections.empty() || !CurrentRoot) return nullptr;
  return find_component_by_pin_id(CurrentRoot, source_input_->connections.front());
}

// Null also when the linked component is of another type; Process then adds no dependency and
// Generate stops before the dispatch.
shadowmapcapturefx* instancinglightfx::Capture() const {
  EngineComponent* source = Source();
  if (!source || source->type_index != shadowmapcapturefx::kTypeIndex) return nullptr;
  return dynamic_cast<shadowmapcapturefx*>(source);
}

// A linked texture takes precedence over the capture's own mask. A link to something other than a
// texture, or to a resource that has no texture yet, falls back to the capture. The result can
// still be null, which Generate checks.
GFXAPI::Texture* instancinglightfx::Mask(const shadowmapcapturefx& capture) const {
  if (!mask_input_->connections.empty() && CurrentRoot) {
    auto* linked = static_cast<Resource*>(find_output_value_by_id(CurrentRoot, mask_input_->connections.front()));
    if (linked && linked->type == PinTypeTexture) {
      if (GFXAPI::Texture* texture = static_cast<TextureResource*>(linked)->texture) return texture;
    }
  }
  return capture.mask();
}

uint32_t instancinglightfx::Count() {
  // The lower of the variable's cap and the device's storage limit, so the buffers can hold what
  // the count asks for. The cap also keeps the value within int32_t for the cast.
  const uint32_t most = std::min(kInstancingVariableCountCap, instancing_max_storage_count());
  return static_cast<uint32_t>(bounds_.Truncate(replicas, 0, static_cast<int32_t>(most)));
}

void instancinglightfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  RenderTask task;
  task.owner = this;
  // The task is queued even without a capture, because Generate still has to size the set and
  // upload its count.
  task.callback = [this](Camera*, Timestep) { Generate(); };
  // The capture's light holds its drawn shadow map only right after the capture's own
  // Deferred stage (see shadowmap_capture.h); a run anywhere else would find no depth.
  if (shadowmapcapturefx* capture = Capture()) task.dependencies.push_back(RenderDependency{capture, Renderer::Deferred});
  lists->tasks.push_back(std::move(task));
}

void instancinglightfx::Generate() {
  // Reset first, so a run that stops early reports no groups instead of those of the run before.
  last_groups = 0;
  shadowmapcapturefx* capture = Capture();

  params_.seed = static_cast<int32_t>(seed.value[0]);
  const uint32_t count = Count();
  params_.replicas = static_cast<int32_t>(count);
  params_.surface_distance = surface_distance.value[0];
  params_.modulate_by_mask = modulate_by_mask.value[0] > 0.5f ? 1 : 0;
  params_.mask_edge_only = only_on_mask_edge.value[0] > 0.5f ? 1 : 0;
  params_.near_plane_scale = near_plane_scale.value[0];
  params_.far_plane_scale = far_plane_scale.value[0];

  // Word 3 is the number asked for: the template writes every slot it is given.
  instancing_resize_buffers(set_, count);
  set_->params = InstanceParams{static_cast<int32_t>(count), 3, 0, static_cast<int32_t>(count)};
  if (GpuBuffer* block = set_->params_buffer) gpubufferUploadNow(block, 0, sizeof(InstanceParams), &set_->params);

  if (!capture || !capture->light()) return;
  const Light& light = *capture->light();
  params_.light_projection = light.projection;
  // The box is built from the directional extents, which are full widths; for other light types
  // the block keeps the box it had.
  if (light.light_type == kLightDirectional)
    params_.light_box = light_instancing_box(light.directional_extents[0], light.directional_extents[1], light.far_plane);
  params_.capture_transform = capture->ItemTransform();
  for (int i = 0; i < 3; ++i) params_.capture_position[i] = params_.capture_transform.at(i, 3);

  GFXAPI::Texture* depth = light.shadow_maps[0];
  GFXAPI::Texture* mask = Mask(*capture);
  // Both textures are needed for the bindings. Stopping here leaves the status of the last
  // dispatch as it was.
  if (!depth || !mask) return;
  Dispatch(depth, mask);
}

void instancinglightfx::Dispatch(GFXAPI::Texture* depth, GFXAPI::Texture* mask) {
  if (params_buffer_) gpubufferUploadNow(params_buffer_, 0, sizeof(params_), &params_);
  ShaderProgram* program = shared_program();
  // Cleared on each dispatch, so an earlier failure does not outlast a run that succeeds.
  code.program_failed = false;
  code.status_text.clear();

  // Untimed: the light generators open no timing scope.
  ComponentComputeStep step(params_buffer_ ? program : nullptr, "instancinglightfx", name, "");
  if (step.IsOpen()) {
    BufferBindingMap own;
    buffer_bindings_create(own);
    // The hook is optional; when it is not set, a null scene is passed on.
    buffer_bindings_add_raytrace_scene(
        own, FrameworkHooks().instancing_raytrace_scene ? FrameworkHooks().instancing_raytrace_scene() : nullptr);
    instancing_bind_buffers(set_, own, std::string());
    own[kLightInstancingParamsBinding] = BufferBinding::Whole(params_buffer_);
    TextureBindingMap textures;
    // Nearest sampling matters for depth: blending 0.2 and 0.8 across an edge would give 0.5, a
    // depth at which neither surface lies.
    textures[kLightInstancingDepthBinding] = TextureBinding::SampledMip0(depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    textures[kLightInstancingMaskBinding] = TextureBinding::SampledMip0(mask, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    // Uses the replicas Generate stored, which are already clamped, so the dispatch and the
    // uploaded count agree.
    last_groups = light_instancing_groups(static_cast<uint32_t>(params_.replicas));
    step.Dispatch({&own}, &textures, {last_groups});
  } else {
    code.program_failed = true;
    const ShaderStage* stage = program ? program->compute.get() : nullptr;
    // The shader's first message explains the failure best; the general text is used when there is
    // no stage or it left no message.
    code.status_text = stage && !stage->reflection.messages.empty() ? stage->reflection.messages.front()
                                                                    : std::string(kModifierProgramNotExecuted);
  }
  step.End();
  if (code.program_failed) ReportMessage(2, code.status_text);
}

void instancing_light_init() {
  // Until this has run, the registry cannot create the component from its type index.
  ComponentTypeRegistry[instancinglightfx::kTypeIndex].factory = instancinglightfx::Create;
}
