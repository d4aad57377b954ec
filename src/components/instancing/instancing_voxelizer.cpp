/*
 * Fills an instance set from a voxel volume on the GPU, and holds a CPU version of the per-cell
 * arithmetic. Process only queues a render item; when that item's callback reaches Generate in the
 * Deferred pass, the variables are packed into a parameter block, the voxel textures are bound
 * twice each, and the compute program is dispatched over the lattice. Grid feeds both the block
 * and the thread counts, so the resolution the shader reads and the size of the dispatch stay in
 * step. The count is uploaded before the checks that can end a run early, and again with the new
 * limit once a scene is found.
 */
#include "components/instancing/instancing_voxelizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "components/framework/hooks.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/sampler.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr float kZero[3] = {0.0f, 0.0f, 0.0f};
constexpr float kOnes[3] = {1.0f, 1.0f, 1.0f};
constexpr float kBoxSize[3] = {1000.0f, 1000.0f, 1000.0f};
constexpr float kBaseScale[3] = {0.1f, 0.1f, 0.1f};
constexpr float kResolution[3] = {64.0f, 64.0f, 64.0f};
constexpr float kUnitBounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};

}  // namespace

// Linear blend that saturates at LOD 1: exact 0.2 and filtered 0.6 give 0.4 at LOD 0.5, and 0.6 at
// LOD 1 or 4. Above 1 the LOD no longer changes the weight, only the mip that the filtered read
// came from.
float voxelizer_instancing_blend(float exact, float filtered, float lod) {
  const float t = std::clamp(lod, 0.0f, 1.0f);
  return exact + (filtered - exact) * t;
}

VoxelizerInstancingCell voxelizer_instancing_cell(const VoxelizerInstancingParams& p, uint64_t cell,
                                                  const float box_min[3], const float box_size[3],
                                                  const VoxelizerInstancingSamples& s, float factor) {
  VoxelizerInstancingCell out;
  InstancingBoxGrid grid;
  // A resolution of zero or less is raised to 1, so the grid always has at least one cell per
  // axis.
  for (int i = 0; i < 3; ++i) grid.resolution[i] = std::max(p.resolution[i], 1);
  float centre[3];
  grid.Centre(cell, box_min, box_size, centre);
  const float occupancy = voxelizer_instancing_blend(s.occupancy_exact, s.occupancy_filtered, p.occupancy_lod);
  // Both tests are negated comparisons, so a NaN occupancy or factor is rejected too. The
  // comparison is strict: with the default threshold of 0 an empty cell stays unspawned. A
  // rejected cell returns the zeroed defaults.
  if (!(occupancy > p.occupancy_threshold) || !(factor > 0.0f)) return out;
  out.spawned = true;
  // Keeps the low 32 bits of the 64-bit cell index.
  out.hash = static_cast<uint32_t>(cell);
  for (int i = 0; i < 3; ++i) {
    // Only the diagonal and the translation column are filled, so instances are never rotated.
    // Occupancy shrinks the instance: base 0.1, factor 1 and occupancy 0.5 give a scale of 0.05.
    out.rows[i][i] = p.base_scale[i] * p.scale_factor[i] * occupancy;
    out.rows[i][3] = centre[i];
    out.color[i] = voxelizer_instancing_blend(s.color_exact[i], s.color_filtered[i], p.color_lod);
  }
  out.color[3] = 1.0f;
  return out;
}

EngineComponent* instancingvoxelizerfx::Create(const std::string& name) { return new instancingvoxelizerfx(name); }

instancingvoxelizerfx::instancingvoxelizerfx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name,
                          Shape{kVoxelizerInstancingTemplate, InputVariant::ModifiersOnly, true, true}) {
  status = &debug;
  {
    // The inner block limits the branch's lifetime to the registrations, so it is gone before the
    // flags below are set.
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterBool(&sample_color, "Sample Color", 1.0f);
    CvarTreeRegisterBool(&boundary_from_voxelizer, "Boundary From Voxelizer", 1.0f);
    CvarTreeRegisterVec3(&boundary_position, "Boundary Position", kZero);
    CvarTreeRegisterVec3(&boundary_dimensions, "Boundary Dimensions", kBoxSize);
    CvarTreeRegisterFloat(&color_lod, "Color Sampling LOD", 1.0f, 0.0f, 4.0f);
    CvarTreeRegisterFloat(&occupancy_lod, "Occupancy Sampling LOD", 1.0f, 0.0f, 4.0f);
    CvarTreeRegisterFloat(&occupancy_threshold, "Occupancy Threshold", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterVec3(&base_scale, "Base Scale", kBaseScale);
    CvarTreeRegisterVec3(&scale_factor, "Scale Factor", kOnes);
    CvarTreeRegisterVec3(&resolution, "Resolution", kResolution);
    CvarTreeRegisterInt(&max_instances, "Max Instances", 100000);
    CvarTreeRegisterText(&debug, "Debug", "");
  }
  // The status text is rewritten by runs, so it is kept out of saved variables.
  debug.unsaved = true;
  for (Cvar* animated : {&color_lod, &occupancy_lod, &occupancy_threshold}) animated->keyframeable = true;
  CreateFrame(32);
}

bool instancingvoxelizerfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) {
  // The box is the gizmo only while it is the generator's own.
  const bool own_box = !boundary_from_voxelizer.IsOn();
  // Callers may pass null for outputs they do not want. The result is true even when every output
  // is set to null, so the pointers themselves must be checked.
  if (position) *position = own_box ? &boundary_position : nullptr;
  if (rotation) *rotation = nullptr;
  if (scale) *scale = own_box ? &boundary_dimensions : nullptr;
  return true;
}

Matrix instancingvoxelizerfx::BoxMatrix() const {
  return instancing_box_matrix(boundary_position.value, boundary_dimensions.value);
}

InstancingBoxGrid instancingvoxelizerfx::Grid() const { return InstancingBoxGrid::FromVariable(resolution.value); }

// Snapshot of the variables in the layout the shader reads. The component's own box is written
// even when the voxel grid's bounds are selected; the flag in the block tells the shader which one
// applies.
VoxelizerInstancingParams instancingvoxelizerfx::Params() const {
  VoxelizerInstancingParams p;
  p.color_lod = color_lod.value[0];
  p.occupancy_lod = occupancy_lod.value[0];
  p.occupancy_threshold = occupancy_threshold.value[0];
  p.boundary_from_voxelizer = boundary_from_voxelizer.IsOn() ? 1 : 0;
  const InstancingBoxGrid grid = Grid();
  for (int i = 0; i < 3; ++i) {
    p.resolution[i] = grid.resolution[i];
    // The position is the centre of the box, so position 0 with dimension 1000 gives a minimum of
    // -500.
    p.box_min[i] = boundary_position.value[i] - boundary_dimensions.value[i] * 0.5f;
    p.box_size[i] = boundary_dimensions.value[i];
    p.base_scale[i] = base_scale.value[i];
    p.scale_factor[i] = scale_factor.value[i];
  }
  return p;
}

uint32_t instancingvoxelizerfx::Count() {
  return BoundedCount(max_instances, 1, instancing_max_storage_count());
}

bool instancingvoxelizerfx::RootHasVoxelizer() {
  // Without a current root the answer is false, which ends the run early in Generate.
  return CurrentRoot && !CurrentRoot->GetComponentsOfType(kVoxelizerTypeIndex).empty();
}

const RaytraceScene* instancingvoxelizerfx::VoxelScene() {
  const RaytraceScene* scene =
      FrameworkHooks().instancing_raytrace_scene ? FrameworkHooks().instancing_raytrace_scene() : nullptr;
  // All or nothing: a scene lacking either volume or the bounds buffer is reported as null, so
  // Generate can bind all three without further checks.
  return scene && scene->voxel_colours && scene->voxel_occupancy && scene->bbox_buffer ? scene : nullptr;
}

void instancingvoxelizerfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  // The callback captures this and runs later, so the component must outlive the queued item.
  push_component_item(lists, this, BoxMatrix(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
    Generate(camera, matrix, pass);
  });
}

void instancingvoxelizerfx::Generate(Camera* camera, const Matrix& matrix, int32_t pass) {
  // Leaving before any other work keeps the rebuild, the frame item and the dispatch to one per
  // Deferred pass.
  if (pass != Renderer::Deferred) return;
  RebuildIfDue();
  frameitemPush(this, -1, camera, BoxMatrix(), matrix, kUnitBounds, 0);
  GFXAPI::StandaloneDebugLabel label(fmt::format("Instancing:Voxelizer: {0}", name));
  const bool found = RootHasVoxelizer();
  // Runs before the scene test, so a skipped run still uploads the set's current count.
  UploadCount(set()->count, 0);
  // Without a current ray tracer's voxel volumes there is nothing to read: skipped as
  // when no voxelizer is found.
  const RaytraceScene* scene = found ? VoxelScene() : nullptr;
  if (!scene) return;

  GpuQueryScope scope;
  scope.BeginStandalone(fmt::format("Instancing:Voxelizer:{0}", name));
  // The binding below takes this local's address, so it must stay alive until RunProgram has
  // returned.
  const VoxelizerInstancingParams block = Params();
  const uint32_t count = Count();
  // Replaces the count uploaded above with the limit for this run.
  UploadCount(count, 0);
  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  instancing_bind_buffers(set(), bindings, std::string());
  buffer_bindings_add_raytrace_scene_lit(bindings, scene);
  bindings["InstancingGeneratorParamsBuffer"] = BufferBinding::CpuData(&block, sizeof(block));
  TextureBindingMap textures;
  // Each volume is bound under two names with different samplers: nearest at mip 0 for the exact
  // read, linear for the filtered one. The shader needs both at once to blend them.
  textures["s_voxel_colors"] = TextureBinding::SampledAllMips(scene->voxel_colours, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  textures["s_voxel_colors_filtered"] =
      TextureBinding::SampledAllMips(scene->voxel_colours, GFXAPI::SAMPLER_LINEAR_CLAMP);
  textures["s_voxel_occupancy"] =
      TextureBinding::SampledAllMips(scene->voxel_occupancy, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  textures["s_voxel_occupancy_filtered"] =
      TextureBinding::SampledAllMips(scene->voxel_occupancy, GFXAPI::SAMPLER_LINEAR_CLAMP);
  // The thread counts come from the same Grid call that filled the block's resolution, so every
  // lattice cell is covered.
  RunProgram(instancing_box_grid_run_threads(Grid()), bindings, textures);
  ShowStatus();
  ReportRunMessages();
  scope.End();
}

void instancing_voxelizer_init() {
  // Until this row is filled, the registry has no factory from here to create the component with.
  ComponentTypeRegistry[instancingvoxelizerfx::kTypeIndex].factory = instancingvoxelizerfx::Create;
}
