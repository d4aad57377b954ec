/*
 * Sizes an instance set for the bounces of rays cast from another set and dispatches the program
 * that fills it. Process queues a render item whose callback reaches Generate through the pass
 * filter in Run. Generate pushes the gizmo, then resolves the source set and checks for a ray
 * tracer and a voxelizer. Only with all three does it resize its own set, bind the source and run
 * one thread per source instance; otherwise the set keeps its count. The block and thread count of
 * a run remain on the component.
 */
#include "components/instancing/instancing_trace_bounces.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "components/framework/hooks.h"
#include "components/scene/voxelizer.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/sampler.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr float kZero[3] = {0.0f, 0.0f, 0.0f};
constexpr float kUnitBox[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
constexpr const char* kGridMarkerBuffer = "buff_grid_marker";
constexpr const char* kGridMarkerTexture = "s_grid_marker";

}  // namespace

TraceBouncesCounts trace_bounces_counts(float bounces, uint32_t source_count) {
  TraceBouncesCounts counts;
  const uint64_t per_source = std::max<uint64_t>(1, instancing_variable_count(bounces));
  const uint64_t sources = std::max<uint32_t>(1, source_count);
  counts.threads = static_cast<uint32_t>(sources);
  counts.count = static_cast<uint32_t>(std::min<uint64_t>(per_source * sources, 0xffffffffull));
  return counts;
}

EngineComponent* instancingtracebouncesfx::Create(const std::string& name) {
  return new instancingtracebouncesfx(name);
}

instancingtracebouncesfx::instancingtracebouncesfx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name,
                          Shape{kTraceBouncesInstancingTemplate,
                                InputVariant::FirstInputOnly,
                                false,
                                false,
                                "inst",
                                {PinTypeInstances}}) {
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterVec3(&position, "Position", kZero);
    CvarTreeRegisterResource(&source_instances, "Source Instances", "", PinTypeInstances);
    CvarTreeRegisterInt(&bounces, "Bounces", 4);
    CvarTreeRegisterFloat(&max_distance, "Max Distance", 500.0f, 1.0f, 1000.0f);
  }
  bounces.keyframeable = true;
  max_distance.keyframeable = true;
  CreateFrame(32);
}

// A caller may pass null for a slot it does not need. Rotation and scale are answered with null
// because the component has only a translation.
bool instancingtracebouncesfx::GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) {
  if (p) *p = &position;
  if (r) *r = nullptr;
  if (s) *s = nullptr;
  return true;
}

Matrix instancingtracebouncesfx::Transform() const {
  Matrix t = matIdentity();
  // The translation sits in the fourth column, so Position (1, 2, 3) fills (0,3), (1,3) and (2,3).
  for (int i = 0; i < 3; ++i) t.at(i, 3) = position.value[i];
  return t;
}

void instancingtracebouncesfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  push_component_item(lists, this, Transform(), [this](Camera* camera, const Matrix& world, int32_t pass, Timestep) {
    Run(camera, world, pass);
  });
}

Resource* instancingtracebouncesfx::SourceInstances() const {
  const InputPin* pin = source_input();
  Resource* found = nullptr;
  // A link takes precedence: the name is tried only when nothing is connected, not when a
  // connected output yields no value.
  if (!pin || pin->connections.empty()) {
    if (!source_instances.text.empty()) found = get_by_name_type(source_instances.text, PinTypeInstances);
  } else if (CurrentRoot) {
    found = static_cast<Resource*>(find_output_value_by_id(CurrentRoot, pin->connections.front()));
  }
  // Checks the type for both routes. Generate casts the result to InstancingResource on the
  // strength of this test.
  return found && found->type == PinTypeInstances ? found : nullptr;
}

bool instancingtracebouncesfx::RootHoldsVoxelizer() {
  if (!CurrentRoot) return false;
  return std::any_of(CurrentRoot->components.begin(), CurrentRoot->components.end(), [](const EngineComponent* c) {
    return c && c->type_index == voxelizationfx::kTypeIndex;
  });
}

void instancingtracebouncesfx::Run(Camera* camera, const Matrix& item_transform, int32_t pass) {
  if (pass != Renderer::Deferred) return;
  Generate(camera, item_transform);
}

void instancingtracebouncesfx::Generate(Camera* camera, const Matrix& item_transform) {
  // Cleared first, so a run that stops short of the dispatch does not show the thread count of the
  // one before.
  last_threads = 0;
  const Matrix transform = Transform();
  frameitemPush(this, -1, camera, transform, item_transform, kUnitBox, 0);
  GFXAPI::DebugMarkerBeginStandalone(fmt::format("Instancing:TraceBounces: {0}", name));

  const bool voxelizer = RootHoldsVoxelizer();
  Resource* source = SourceInstances();
  const RaytraceScene* scene =
      FrameworkHooks().instancing_raytrace_scene ? FrameworkHooks().instancing_raytrace_scene() : nullptr;
  // Keeps the parameter block current with the count unchanged, also when the conditions below
  // fail. A full run uploads again with its new count.
  UploadCount(set()->count, 0);

  if (source && CurrentRaytracer && voxelizer) {
    GpuQueryScope scope;
    scope.BeginStandalone(fmt::format("Instancing:TraceBounces:{0}", name));
    const InstancingBuffers* source_set = static_cast<InstancingResource*>(source)->buffers;
    // At least one bounce per source; the product is held to one storage binding below.
    const float per_source = static_cast<float>(BoundedCount(bounces, 1, kInstancingVariableCountCap));
    const TraceBouncesCounts counts = trace_bounces_counts(per_source, source_set ? source_set->count : 0);
    const std::string asked = fmt::format("{0} for {1} source instances", instancing_count_text(bounces, 1),
                                          source_set ? source_set->count : 0);
    // The set must have its new size before the program runs. Only the instance count is held to
    // the storage limit; the threads stay at one per source instance.
    UploadCount(instancing_clamp_storage_count(*this, counts.count, asked, count_warned), 0);

    last_params.transform = item_transform;
    // Takes the thread count rather than the raw source count, so the block and the dispatch agree
    // and an empty source still reads 1.
    last_params.source_count = static_cast<int32_t>(counts.threads);

    BufferBindingMap bindings;
    // A resource may exist without buffers. The shared set then stands in, and its single instance
    // matches the source count of 1.
    if (source_set)
      instancing_bind_buffers(source_set, bindings, kTraceBouncesSourcePrefix);
    else
      instancing_bind_default_buffers(bindings, kTraceBouncesSourcePrefix);
    bindings[kTraceBouncesParamsBinding] = BufferBinding::CpuData(&last_params, sizeof(last_params));
    TextureBindingMap textures;
    // The scene is not one of the conditions above and may be null, so each marker is bound only
    // when it exists.
    if (scene && scene->grid_marker_buffer) bindings[kGridMarkerBuffer] = BufferBinding::Whole(scene->grid_marker_buffer);
    if (scene && scene->grid_marker_texture)
      textures[kGridMarkerTexture] =
          TextureBinding::SampledAllMips(scene->grid_marker_texture, GFXAPI::SAMPLER_NEAREST_BORDER);
    last_threads = counts.threads;
    RunProgram(counts.threads, bindings, textures);
    // A program that cannot be bound is an error the user must see, as for every
    // other generator.
    ReportRunMessages();
    scope.End();
  }
  GFXAPI::DebugMarkerEndStandalone();
}

void instancing_trace_bounces_init() {
  ComponentTypeRegistry[instancingtracebouncesfx::kTypeIndex].factory = instancingtracebouncesfx::Create;
}
