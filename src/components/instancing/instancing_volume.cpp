/*
 * Tries each cell of a box lattice on the GPU and turns those whose function value passes a
 * threshold into instances. Process queues the box as a render item; its callback Generate pushes
 * the gizmo, stops if there is no ray-traced scene, and otherwise packs the variables with Params,
 * bounds the count, binds the set and dispatches over the lattice. The cell function repeats the
 * program's arithmetic on the CPU for a single cell and takes no part in the run, so a change to
 * either has to be made in both.
 */
#include "components/instancing/instancing_volume.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "components/framework/hooks.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_timing.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr float kZero[3] = {0.0f, 0.0f, 0.0f};
constexpr float kOnes[3] = {1.0f, 1.0f, 1.0f};
constexpr float kBoxSize[3] = {1000.0f, 1000.0f, 1000.0f};
constexpr float kBaseScale[3] = {0.1f, 0.1f, 0.1f};
constexpr float kResolution[3] = {64.0f, 64.0f, 64.0f};
constexpr float kUnitBounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};

// instance_turn of the template: the shortest turn taking unit a onto unit b, as a
// row-major 3x3; (for opposite vectors the half turn about the part of X perpendicular
// to a, any perpendicular when there is none).
void turn(const float a[3], const float b[3], float m[3][3]) {
  const float c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  // For nearly opposite vectors 1 + c approaches 0 and the general formula below would divide by
  // it, so this case is handled on its own.
  if (c < -0.999999f) {
    // X minus its part along a, which leaves an axis perpendicular to a.
    float k[3] = {1.0f - a[0] * a[0], -a[0] * a[1], -a[0] * a[2]};
    float l2 = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
    // Nothing is left when a lies along X. The cross product with Y then supplies the axis: a =
    // (1, 0, 0) gives (0, 0, 1).
    if (l2 < 1e-12f) {
      const float h[3] = {0.0f, 1.0f, 0.0f};
      k[0] = a[1] * h[2] - a[2] * h[1];
      k[1] = a[2] * h[0] - a[0] * h[2];
      k[2] = a[0] * h[1] - a[1] * h[0];
      l2 = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
    }
    const float inv = 1.0f / std::sqrt(l2);
    for (float& x : k) x *= inv;
    // The half turn 2kk^T - I. It keeps k and negates what is perpendicular to it, so it takes a
    // to -a.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = 2.0f * k[i] * k[j] - (i == j ? 1.0f : 0.0f);
    return;
  }
  // The cross product a x b: its direction is the turn's axis and its length the sine of the
  // angle. For equal vectors it is zero, and the formula below gives the identity.
  const float v[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  // K with K x = v x x, then I + K + K^2 / (1 + c).
  const float k[3][3] = {{0.0f, -v[2], v[1]}, {v[2], 0.0f, -v[0]}, {-v[1], v[0], 0.0f}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float kk = 0.0f;
      for (int t = 0; t < 3; ++t) kk += k[i][t] * k[t][j];
      m[i][j] = (i == j ? 1.0f : 0.0f) + k[i][j] + kk / (1.0f + c);
    }
}

}  // namespace

VolumeInstancingCell volume_instancing_cell(const VolumeInstancingParams& p, uint64_t cell, float factor) {
  VolumeInstancingCell out;
  InstancingBoxGrid grid;
  // Raises a resolution of 0 or less to 1, so the lattice has at least one cell along each axis.
  for (int i = 0; i < 3; ++i) grid.resolution[i] = std::max(p.resolution[i], 1);
  float centre[3];
  grid.Centre(cell, p.box_min, p.box_size, centre);
  const float value = factor * p.function_scale;
  // Strictly above: a value equal to the threshold does not spawn, so a factor of 0 with a
  // threshold of 0 leaves the cell empty. Written as a negation, the test also rejects a NaN.
  if (!(value > p.function_threshold)) return out;
  out.spawned = true;
  out.hash = static_cast<uint32_t>(cell);

  float rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float radial[3];
  float r2 = 0.0f;
  for (int i = 0; i < 3; ++i) {
    radial[i] = centre[i] - (p.box_min[i] + p.box_size[i] * 0.5f);
    r2 += radial[i] * radial[i];
  }
  // A cell at the box centre, such as the only cell of a 1 x 1 x 1 lattice, has no outward
  // direction and keeps the identity rotation.
  if (r2 > 1e-20f && p.orientation_blend != 0.0f) {
    const float up[3] = {0.0f, 1.0f, 0.0f};
    float target[3];
    float t2 = 0.0f;
    const float inv_r = 1.0f / std::sqrt(r2);
    for (int i = 0; i < 3; ++i) {
      // A straight blend from +Y to the outward direction, normalized below. For a cell out along
      // +X, a blend of 0.5 gives (0.5, 0.5, 0), a tilt of 45 degrees.
      target[i] = up[i] + (radial[i] * inv_r - up[i]) * p.orientation_blend;
      t2 += target[i] * target[i];
    }
    // The blend can cancel out: straight below the centre, 0.5 gives a zero vector. The cell then
    // stays axis-aligned instead of dividing by zero.
    if (t2 > 1e-12f) {
      const float inv_t = 1.0f / std::sqrt(t2);
      for (float& x : target) x *= inv_t;
      turn(up, target, rotation);
    }
  }
  for (int i = 0; i < 3; ++i) {
    // Scales column j, so the size applies along the instance's own axes before the turn. A base
    // scale of 0.1, a factor of 1 and a value of 2 give a column of length 0.2.
    for (int j = 0; j < 3; ++j) out.rows[i][j] = rotation[i][j] * p.base_scale[j] * p.scale_factor[j] * value;
    out.rows[i][3] = centre[i];
  }
  return out;
}

EngineComponent* instancingvolumefx::Create(const std::string& name) { return new instancingvolumefx(name); }

instancingvolumefx::instancingvolumefx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name, Shape{kVolumeInstancingTemplate, InputVariant::ModifiersOnly, true, true}) {
  status = &debug;
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterVec3(&boundary_position, "Boundary Position", kZero);
    CvarTreeRegisterVec3(&boundary_dimensions, "Boundary Dimensions", kBoxSize);
    CvarTreeRegisterVec3(&base_scale, "Base Scale", kBaseScale);
    CvarTreeRegisterVec3(&scale_factor, "Scale Factor", kOnes);
    CvarTreeRegisterFloat(&function_scale, "Function Scale", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&function_threshold, "Function Threshold", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterFloat(&orientation_blend, "Orientation Blend", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterVec3(&resolution, "Resolution", kResolution);
    CvarTreeRegisterInt(&max_instances, "Max Instances", 100000);
    CvarTreeRegisterText(&debug, "Debug", "");
  }
  debug.unsaved = true;
  for (Cvar* animated : {&boundary_position, &boundary_dimensions, &base_scale, &scale_factor, &function_scale,
                         &function_threshold, &orientation_blend})
    animated->keyframeable = true;
  CreateFrame(32);
}

// The dimensions are handed out as the scale, so scaling the gizmo resizes the box. Rotation is
// null because the box stays axis-aligned.
bool instancingvolumefx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) {
  if (position) *position = &boundary_position;
  if (rotation) *rotation = nullptr;
  if (scale) *scale = &boundary_dimensions;
  return true;
}

Matrix instancingvolumefx::BoxMatrix() const {
  return instancing_box_matrix(boundary_position.value, boundary_dimensions.value);
}

InstancingBoxGrid instancingvolumefx::Grid() const { return InstancingBoxGrid::FromVariable(resolution.value); }

VolumeInstancingParams instancingvolumefx::Params() const {
  VolumeInstancingParams p;
  // The resolution comes from Grid, as the thread count in Generate does, so the block and the
  // dispatch describe the same lattice.
  const InstancingBoxGrid grid = Grid();
  for (int i = 0; i < 3; ++i) {
    p.resolution[i] = grid.resolution[i];
    // Position is the centre of the box, so the defaults of 0 and 1000 start it at -500.
    p.box_min[i] = boundary_position.value[i] - boundary_dimensions.value[i] / 2.0f;
    p.box_size[i] = boundary_dimensions.value[i];
    p.base_scale[i] = base_scale.value[i];
    p.scale_factor[i] = scale_factor.value[i];
  }
  p.function_scale = function_scale.value[0];
  p.function_threshold = function_threshold.value[0];
  p.orientation_blend = orientation_blend.value[0];
  return p;
}

uint32_t instancingvolumefx::Count() {
  return BoundedCount(max_instances, 1, instancing_max_storage_count());
}

void instancingvolumefx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  push_component_item(lists, this, BoxMatrix(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
    Generate(camera, matrix, pass);
  });
}

void instancingvolumefx::Generate(Camera* camera, const Matrix& matrix, int32_t pass) {
  if (pass != Renderer::Geometry) return;
  // Comes before the scene test, so a due rebuild is not held up while there is no ray tracer.
  RebuildIfDue();
  frameitemPush(this, -1, camera, BoxMatrix(), matrix, kUnitBounds, 0);
  // The label closes when it leaves scope, which covers the early return below.
  GFXAPI::StandaloneDebugLabel label(fmt::format("Instancing:Volume: {0}", name));
  UploadCount(set()->count, 0);

  const RaytraceScene* scene =
      FrameworkHooks().instancing_raytrace_scene ? FrameworkHooks().instancing_raytrace_scene() : nullptr;
  // The scene only decides whether to run; nothing is read from it. The timing scope opens after
  // this return, so its Begin and End stay paired.
  if (!scene) return;
  GpuQueryScope scope;
  scope.BeginStandalone(fmt::format("Instancing:Volume:{0}", name));
  const VolumeInstancingParams block = Params();
  const uint32_t count = Count();
  // Sizes the set before its buffers are bound and written below.
  UploadCount(count, 0);
  BufferBindingMap bindings;
  instancing_bind_buffers(set(), bindings, std::string());
  bindings["InstancingGeneratorParamsBuffer"] = BufferBinding::CpuData(&block, sizeof(block));
  // The threads follow from the lattice and not from the count: the default 64 x 64 x 64 has
  // 262,144 cells to try for at most 100,000 instances.
  RunProgram(instancing_box_grid_run_threads(Grid()), bindings, TextureBindingMap{});
  ShowStatus();
  ReportRunMessages();
  scope.End();
}

void instancing_volume_init() {
  ComponentTypeRegistry[instancingvolumefx::kTypeIndex].factory = instancingvolumefx::Create;
}
