/*
 * Turns the frame's listed items into line draws in three stages. The items are first copied out
 * of the frame's list; then a planning step, which needs no device, picks a mesh and model matrix
 * for each, appends keyframe paths to a shared line batch and cuts lines at the view volume. Last,
 * the planned entries are drawn in order. The four meshes and the batch live in file-level state
 * that one release function frees, and the plan must be finished before its vertices are copied
 * for drawing, since the entries refer to them by vertex offset.
 */
#include "editor/viewport/wireframe_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/camera_component.h"
#include "components/scene/light_component.h"
#include "components/scene/sceneplayer.h"
#include "editor/graph_helpers.h"
#include "editor/ui_state.h"
#include "editor/viewport/line_clip.h"
#include "editor/viewport/viewport_gizmos.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/camera_controller.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/gizmo_mesh.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/render_stage.h"
#include "timeline/keyframes.h"
#include "timeline/sequence.h"

namespace {

constexpr float kCameraPointSize = 100.0f;
// The path loop starts on a multiple of this step, and kAxesEvery is a multiple of it too, so the
// samples land exactly on the axis frames.
constexpr int32_t kPathStep = 10;        // frames between path samples
constexpr int32_t kAxesEvery = 100;      // frames between rotation axes
constexpr int32_t kPathReach = 1500;     // frames either side of the current one
constexpr float kAxisLengthFactor = 2.5f;  // axes this many path steps long

constexpr float kPathGrey[3] = {0.7f, 0.7f, 0.7f};
constexpr float kAxisGreen[3] = {0.4f, 1.0f, 0.4f};
constexpr float kAxisRed[3] = {1.0f, 0.4f, 0.4f};
constexpr float kAxisBlue[3] = {0.4f, 0.4f, 1.0f};

// The overlay's meshes and the batch are made with these two attributes, in this order.
constexpr size_t kPositions = 0;
constexpr size_t kColours = 1;

// The four meshes (WireframeShape order) and whether they were made.
Object* Meshes[kWireframeShapeCount] = {};
// Set before the meshes are built and cleared by the release, so a shape whose geometry failed
// stays null until then and is not tried again each frame.
bool MeshesMade = false;

// The "BaseMaterialPropertiesBuffer" of an overlay draw: the colour, then the switch the
// line programs read at word 6.
BaseMaterialProperties overlay_block(float rgb, float alpha) {
  BaseMaterialProperties block;
  block.color[0] = block.color[1] = block.color[2] = rgb;
  block.color[3] = alpha;
  block.zero[0] = block.zero[1] = 0;
  block.zero[2] = 1;
  block.frame_material_index = 0;
  block.tag_mask = 0;
  return block;
}

// m * p for a point (column vectors).
void transform_point(const Matrix& m, const float p[3], float out[3]) {
  // Translation sits in column 3 and the bottom row is ignored, so this suits affine matrices;
  // there is no divide by w.
  for (int row = 0; row < 3; ++row)
    out[row] = m.at(row, 0) * p[0] + m.at(row, 1) * p[1] + m.at(row, 2) * p[2] + m.at(row, 3);
}

Matrix scale_matrix(float x, float y, float z) {
  Matrix s = matIdentity();
  s.at(0, 0) = x;
  s.at(1, 1) = y;
  s.at(2, 2) = z;
  return s;
}

// Every position of the mesh through f, the positions marked changed.
template <typename Change>
void change_positions(GeometryInformation* geometry, Change f) {
  // Works on the CPU copy alone. Missing geometry or a buffer without CPU data is passed over
  // silently, so callers need not check first.
  if (!geometry || geometry->attribute_buffers.empty()) return;
  GpuBuffer* positions = geometry->attribute_buffers[kPositions];
  if (!positions || !positions->cpu_data) return;
  auto* p = reinterpret_cast<float*>(positions->cpu_data.get());
  for (uint32_t v = 0; v < geometry->vertex_count; ++v) f(p + 3 * v);
  // The draw loop looks for this mark and uploads the mesh then, which is how the box reaches the
  // GPU.
  positions->dirty = true;
}

// Null geometry gives a null object, which leaves the shape's slot empty; the plan then skips
// items that need it.
Object* make_mesh(GeometryInformation* geometry) {
  if (!geometry) return nullptr;
  Object* object = entCreateObject(geometry);
  object->owns_geometry = 1;
  if (!geometry->surfaces.empty() && geometry->surfaces[0])
    for (float& parameter : geometry->surfaces[0]->color) parameter = 1.0f;
  return object;
}

// A frame's line vertices in its own slot of the constant ring; empty without vertices.
struct FrameLines {
  GpuTransientRange positions;
  GpuTransientRange colours;
  // Both ranges are needed for a draw, so one missing buffer makes the pair count as absent.
  bool Held() const { return positions.buffer && colours.buffer; }
};

// The slot is written again only after the frame that used it last has finished, so the
// copy stays as it is while this frame's draws read it.
FrameLines frame_lines(const float* positions, const float* colours, uint32_t vertices) {
  FrameLines lines;
  if (vertices == 0) return lines;
  // Twelve bytes per vertex for each attribute: 100 vertices take 1,200 bytes of positions and as
  // many of colours.
  const uint32_t bytes = vertices * 3 * static_cast<uint32_t>(sizeof(float));
  lines.positions = gpuringAllocConstant(positions, bytes);
  lines.colours = gpuringAllocConstant(colours, bytes);
  return lines;
}

// One line-list draw through the material into the current framebuffer: the vertices of
// geometry, or, given lines, those (placed by geometry's header, whose attributes they
// share).
void draw_lines(Material* material, const GeometryInformation* geometry, const FrameLines* lines,
                const Camera& camera, const Matrix& model, const BaseMaterialProperties& block, Timestep timestep,
                uint32_t first, uint32_t count) {
  const GFXAPI::RenderState state;  // the default: back faces culled, depth tested and written
  GFXAPI::CommandContext ctx;
  // A failed begin leaves before anything is bound, so EndRender is reached only after a begin
  // that succeeded.
  if (!BeginRenderGfxMaterial(ctx, material, Renderer::Deferred, fbGetCurrent(), state)) return;
  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  buffer_bindings_add_geometry_prefixed(geometry, bindings, "");
  if (lines) {
    // Assigned after the geometry's own buffers are added, so that under these two names the draw
    // reads the ring. Moved earlier, the geometry's entries could replace them.
    bindings[BuiltinVertexAttributes[VTX_COORDS].name] = lines->positions;
    bindings[BuiltinVertexAttributes[VTX_ALBEDO].name] = lines->colours;
  }
  instancing_bind_default_buffers(bindings, "");
  buffer_bindings_add_global_variables(bindings, timestep);
  TransformParams transforms;
  transform_params_fill_geometry_operator(transforms, camera, model);
  // This binding and the next are given addresses, not values; transforms is a local of this
  // function and block belongs to the caller, so both outlive the draw below.
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&block, sizeof(block));
  BindMaterialTextures(ctx, FrameMaterialTextures);
  ctx.BindBuffers(bindings);
  // first and count are in vertices, not segments: a run of 12 segments has a count of 24.
  ctx.Draw(DrawTopology::Lines, first, count, 1);
  ctx.EndRender();
}

// Checks nothing. The plan calls it after mesh_readable has passed, and the pass after the batch's
// Init has succeeded.
const float* attribute_floats(const GeometryInformation* geometry, size_t index) {
  return reinterpret_cast<const float*>(geometry->attribute_buffers[index]->cpu_data.get());
}

// Meshes the overlay reads on the CPU have their positions and colours there.
bool mesh_readable(const GeometryInformation* geometry) {
  // Colours have the higher of the two indices, so a size above it covers both lookups below.
  if (geometry->attribute_buffers.size() <= kColours) return false;
  for (size_t i : {kPositions, kColours}) {
    const GpuBuffer* buffer = geometry->attribute_buffers[i];
    // Twelve is three floats per vertex; the product is taken in 64 bits so that a large vertex
    // count cannot wrap and pass the test.
    if (!buffer || !buffer->cpu_data || buffer->size < uint64_t{geometry->vertex_count} * 12) return false;
  }
  return true;
}

}  // namespace

// --- The line batch.

WireframeLineBatch& wireframe_line_batch() {
  static WireframeLineBatch batch;
  return batch;
}

// Called at the start of each items pass. With the geometry in place it just resets capacity and
// count; start is left for BeginFrame.
bool WireframeLineBatch::Init() {
  if (!geometry) {
    const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_ALBEDO]};
    geometry = geomCreate(kCapacity, 1, kCapacity / 2, 1, attributes);
    if (!geometry) return false;
    for (GpuBuffer* buffer : geometry->attribute_buffers) {
      // Each attribute must hold 65,536 x 12 = 786,432 bytes on the CPU, because AddSegment later
      // writes there without looking. On failure Release clears the pointer, so the next call
      // starts afresh.
      if (!buffer || !buffer->cpu_data || buffer->size < uint64_t{kCapacity} * 12) {
        Release();
        return false;
      }
    }
    start = 0;
    // The draws read the vertices from the ring; the geometry's header places them.
    geomUpload(geometry, 0, 0);
    GFXAPI::AddDeviceResetHook(wireframe_overlay_release);
  }
  capacity = kCapacity;
  count = 0;
  return true;
}

// The matrix is copied, so the caller's need not outlive the call. With null the old matrix stays
// but is not read, as clipping is off.
void WireframeLineBatch::BeginFrame(const Matrix* clip) {
  start = 0;
  count = 0;
  clipping = clip != nullptr;
  if (clip) clip_from_world = *clip;
}

void WireframeLineBatch::AddSegment(const float a[3], const float b[3], const float colour[3]) {
  // At 65,532 vertices held, 65,532 + 2 is below 65,536 and the segment fits; at 65,534 the sum
  // reaches the capacity and it is dropped. The last two vertices therefore stay unused.
  if (!geometry || start + count + 2 >= capacity) return;
  auto* positions = reinterpret_cast<float*>(geometry->attribute_buffers[kPositions]->cpu_data.get());
  auto* colours = reinterpret_cast<float*>(geometry->attribute_buffers[kColours]->cpu_data.get());
  const uint32_t v = start + count;
  std::memcpy(positions + 3 * v, a, 3 * sizeof(float));
  std::memcpy(positions + 3 * (v + 1), b, 3 * sizeof(float));
  std::memcpy(colours + 3 * v, colour, 3 * sizeof(float));
  std::memcpy(colours + 3 * (v + 1), colour, 3 * sizeof(float));
  count += 2;
}

// Clipping works in place on the run's own vertices, and what is kept ends up at the run's front.
// With start at 200 and a run of 60 cut to 40, the next run starts at 240.
void WireframeLineBatch::EndRun() {
  // A count above zero also means the geometry exists, since AddSegment adds nothing without it;
  // the buffers below can then be read unchecked.
  if (clipping && count > 0) {
    // A run wholly in view (the usual path) is kept as it is, one wholly outside goes;
    // only a run across the view's boundary is cut segment by segment.
    float* positions = reinterpret_cast<float*>(geometry->attribute_buffers[kPositions]->cpu_data.get()) + 3 * start;
    float* colours = reinterpret_cast<float*>(geometry->attribute_buffers[kColours]->cpu_data.get()) + 3 * start;
    float bounds[6];
    line_clip_bounds(positions, count, bounds);
    switch (line_clip_classify_box(clip_from_world, bounds)) {
      case LineClipBox::Inside: break;
      // With count at 0 start does not move, so the next run writes over these vertices and the
      // room is not lost.
      case LineClipBox::Outside: count = 0; break;
      case LineClipBox::Crossing: count = line_clip_line_list(clip_from_world, positions, colours, count); break;
    }
  }
  start += count;
  count = 0;
}

// Afterwards AddSegment drops everything until Init has made new geometry. The uploads counter is
// kept.
void WireframeLineBatch::Release() {
  geomDestroy(geometry);
  geometry = nullptr;
  capacity = start = count = 0;
}

// --- The meshes.

void wireframe_overlay_create_meshes() {
  if (MeshesMade) return;
  MeshesMade = true;
  GFXAPI::AddDeviceResetHook(wireframe_overlay_release);

  GeometryInformation* cone = geomCreateWireCone();
  // The scaling comes before the upload so that the GPU copy has the doubled positions as well.
  change_positions(cone, [](float* p) { p[0] *= 2.0f, p[1] *= 2.0f, p[2] *= 2.0f; });
  if (cone) geomUpload(cone, 0, cone->vertex_count);
  GeometryInformation* pyramid = geomCreateWirePyramid();
  change_positions(pyramid, [](float* p) { p[0] *= 2.0f, p[1] *= 2.0f, p[2] *= 2.0f; });
  if (pyramid) geomUpload(pyramid, 0, pyramid->vertex_count);
  // Uploaded at its first draw.
  GeometryInformation* box = geomCreateWireBox();
  // With corners at 0 and 1, a scale by the bounds' extent and a shift to their minimum place the
  // box exactly.
  change_positions(box, [](float* p) { p[0] += 0.5f, p[1] += 0.5f, p[2] += 0.5f; });
  GeometryInformation* sphere = geomCreateWireSphere();

  Meshes[static_cast<int>(WireframeShape::Cone)] = make_mesh(cone);
  Meshes[static_cast<int>(WireframeShape::Pyramid)] = make_mesh(pyramid);
  Meshes[static_cast<int>(WireframeShape::Box)] = make_mesh(box);
  Meshes[static_cast<int>(WireframeShape::Sphere)] = make_mesh(sphere);
}

Object* wireframe_overlay_mesh(WireframeShape shape) {
  const int index = static_cast<int>(shape);
  return index >= 0 && index < kWireframeShapeCount ? Meshes[index] : nullptr;
}

void wireframe_overlay_release() {
  for (Object*& mesh : Meshes) {
    if (!mesh) continue;
    geomDestroy(mesh->geometry);
    // Cleared before the delete, because the object is marked as owning its geometry and must not
    // be left pointing at what was just destroyed.
    mesh->geometry = nullptr;
    delete mesh;
    mesh = nullptr;
  }
  MeshesMade = false;
  wireframe_line_batch().Release();
}

// --- The steps of the items.

void wireframe_collect_items(ComponentGroup* root, const ProjectContext* project, std::vector<WireframeItem>& out) {
  out.clear();
  if (!root) return;
  for (const FrameItem& listed : FrameItemList) {
    if (listed.project != project) continue;
    // Listed items carry an id rather than a pointer; one that this root cannot resolve is left
    // out, so later steps can use component without a null check.
    EngineComponent* component = find_component_by_id(root, listed.component);
    if (!component) continue;
    WireframeItem& item = out.emplace_back();
    item.component = component;
    item.owner = listed.owner;
    item.local = listed.local;
    item.world = listed.world;
    std::memcpy(item.bounds, listed.bounds, sizeof(item.bounds));
    item.value = listed.value;
    item.highlighted = listed.highlighted;
  }
}

bool wireframe_item_shown(ComponentGroup* root, const EngineComponent* component) {
  if (!component) return false;
  const ComponentGroup* group = find_group_by_component_uuid(root, component->uuid);
  return group && group->gizmo;
}

std::array<float, 3> wireframe_item_size(const WireframeItem& item) {
  const float* b = item.bounds;
  // Only bounds flat on all three axes count as a point. Bounds from (0, 0, 0) to (4, 0, 2) keep
  // the size {4, 0, 2}, zero height included.
  if (b[0] == b[3] && b[1] == b[4] && b[2] == b[5]) {
    const bool camera = item.component && item.component->type_index == camerafx::kTypeIndex;
    const float s = camera ? kCameraPointSize : 1.0f;
    return {s, s, s};
  }
  return {b[3] - b[0], b[4] - b[1], b[5] - b[2]};
}

// The camera test comes first, so a camera's value is not consulted. Cameras and cones take the
// hierarchy transform as their placement, the other rows the item's own world matrix.
bool wireframe_item_placement(const WireframeItem& item, const Matrix* hierarchy_transform, WireframePlacement& out) {
  const bool camera = item.component && item.component->type_index == camerafx::kTypeIndex;
  const bool light = item.component && item.component->type_index == lightcomponent::kTypeIndex;
  const std::array<float, 3> size = wireframe_item_size(item);
  Matrix local = matIdentity();  // scale or box placement, applied first
  const Matrix* placement = &item.world;
  if (camera) {
    out.shape = WireframeShape::Pyramid;
    local = scale_matrix(size[0], size[1], size[2]);
    placement = hierarchy_transform;
  } else if (item.value == 0) {
    out.shape = WireframeShape::Box;
    const float* b = item.bounds;
    // For x bounds of 2 to 5 the scale is 3 and the shift 2, so the mesh's corners at 0 and 1 land
    // on 2 and 5.
    local = scale_matrix(b[3] - b[0], b[4] - b[1], b[5] - b[2]);
    local.at(0, 3) = b[0];
    local.at(1, 3) = b[1];
    local.at(2, 3) = b[2];
  } else if (item.value == 1) {
    out.shape = WireframeShape::Sphere;
    local = scale_matrix(size[0], size[1], size[2]);
  } else if (item.value == 2) {
    out.shape = WireframeShape::Cone;
    local = scale_matrix(size[0], size[1], size[2]);
    placement = hierarchy_transform;
  } else {
    // local stays the identity here, so the bounds do not affect this pyramid's size.
    out.shape = WireframeShape::Pyramid;
  }
  // A component that did not place itself this frame has no node to read.
  if (!placement) return false;
  // The first argument is applied first: local sizes the mesh, then the placement moves it.
  matMul4x4Safe(local, *placement, out.model);
  // An item that is not drawn still returns true, so the plan keeps an entry for it and can draw
  // its keyframe path.
  out.drawn = camera || light || item.highlighted;
  return true;
}

WireframePathRange wireframe_path_range(const KeyframeTrack& track, int32_t current_frame) {
  WireframePathRange range;
  // Integer division rounds towards zero, so negative frames take the second form to round down:
  // 237 gives 230, and -237 gives -(246 / 10) x 10 = -240.
  const int32_t c = current_frame >= 0 ? current_frame / kPathStep * kPathStep
                                       : -((-current_frame + kPathStep - 1) / kPathStep) * kPathStep;
  // For frame 237 the range is 0 to 1,730. Far below zero last can fall under first, and the path
  // loop then adds nothing.
  range.first = std::max(c - kPathReach, 0);
  range.last = c + kPathReach;
  if (track.keyframes.size() >= 2) {
    // The keys are scanned for their extremes, so their order in the track does not matter. Keys
    // at 130 and 420 give 100 to 419, sampled up to 410; a lowest key at -130 gives -200, as this
    // branch does not stop at 0.
    int32_t lowest = track.keyframes.front().frame, highest = lowest;
    for (const Keyframe& key : track.keyframes) {
      lowest = std::min(lowest, key.frame);
      highest = std::max(highest, key.frame);
    }
    const int32_t floor100 = lowest >= 0 ? lowest / kAxesEvery * kAxesEvery
                                         : -((-lowest + kAxesEvery - 1) / kAxesEvery) * kAxesEvery;
    range.first = floor100;
    range.last = highest - 1;
  }
  return range;
}

void wireframe_overlay_draw_keyframe_path(Cvar* position, Cvar* rotation, WireframeLineBatch* batch,
                                          const Matrix& parent) {
  if (!position || !batch || !Sequencer::HasKeyframes(position)) return;
  const KeyframeTrack* track = Sequencer::FindTrack(position);
  if (!track) return;
  const WireframePathRange range = wireframe_path_range(*track, Sequencer::GetSequence().currentFrame);

  // Evaluates the position at a frame and moves it by parent, so the points kept and compared
  // below are already placed.
  auto sample = [&](int32_t f, float out[3]) {
    float value[4];
    EvaluateKeyframes(value, position, static_cast<float>(f));
    transform_point(parent, value, out);
  };
  float previous[3];
  sample(range.first, previous);
  // Starts one step in, because each segment needs the sample before it. The first frame of the
  // range therefore gets no axes.
  for (int32_t f = range.first + kPathStep; f <= range.last; f += kPathStep) {
    float current[3];
    sample(f, current);
    batch->AddSegment(previous, current, kPathGrey);
    if (f % kAxesEvery == 0) {
      // Zero angles stand in when there is no rotation variable, so the axes are then unturned.
      float angles[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      if (rotation) EvaluateKeyframes(angles, rotation, static_cast<float>(f));
      Matrix r;
      matFromEulerDegrees(r, angles[0], angles[1], angles[2]);
      const float d[3] = {current[0] - previous[0], current[1] - previous[1], current[2] - previous[2]};
      // The length follows the local speed: a step of 4 units gives axes of 10, and a position at
      // rest gives axes of no length.
      const float length = kAxisLengthFactor * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // The axes are the rotation's own; the parent does not turn them.
      const int columns[3] = {1, 0, 2};
      // Colours pair with columns by index: green with column 1, red with column 0, blue with
      // column 2. Reorder both arrays together.
      const float* colours[3] = {kAxisGreen, kAxisRed, kAxisBlue};
      for (int k = 0; k < 3; ++k) {
        const int c = columns[k];
        const float end[3] = {current[0] + length * r.at(0, c), current[1] + length * r.at(1, c),
                              current[2] + length * r.at(2, c)};
        batch->AddSegment(current, end, colours[k]);
      }
    }
    std::memcpy(previous, current, sizeof(previous));
  }
}

void wireframe_overlay_plan(ComponentGroup* root, const std::vector<WireframeItem>& items,
                            const Matrix* clip_from_world, WireframeLineBatch& batch, WireframeClippedLines& clipped,
                            std::vector<WireframeOverlayEntry>& out) {
  out.clear();
  clipped.positions.clear();
  clipped.colours.clear();
  // Runs even when there are no items, so the batch's vertex count falls to 0 and last frame's
  // paths are not copied again.
  batch.BeginFrame(clip_from_world);
  for (const WireframeItem& item : items) {
    if (!wireframe_item_shown(root, item.component)) continue;
    SceneHierarchyNode* node = scene_hierarchy_find_node(item.component);
    WireframePlacement placement;
    if (!wireframe_item_placement(item, node ? node->transform : nullptr, placement)) continue;
    Object* mesh = wireframe_overlay_mesh(placement.shape);
    // Every entry added below therefore has a mesh with geometry, which the draw loop relies on
    // without checking.
    if (!mesh || !mesh->geometry) continue;

    WireframeOverlayEntry& entry = out.emplace_back();
    entry.component = item.component;
    entry.placement = placement;
    entry.highlighted = item.highlighted;
    if (placement.drawn && clip_from_world && mesh_readable(mesh->geometry)) {
      // Only a shape across the volume's boundary needs its lines cut; one wholly outside
      // has nothing to draw.
      Matrix clip_from_model;
      // Model and clip are combined so that the test and the cutting happen in the mesh's own
      // space; the clipped lines can then be drawn with the same model matrix as the mesh.
      matMul4x4Safe(placement.model, *clip_from_world, clip_from_model);
      const LineClipBox where = line_clip_classify_box(clip_from_model, mesh->bounds);
      if (where != LineClipBox::Inside) {
        // Set for a shape wholly outside as well; its shape_count stays 0, which the draw loop
        // takes as nothing to draw.
        entry.shape_clipped = true;
        entry.shape_first = clipped.VertexCount();
        if (where == LineClipBox::Crossing) {
          // Counted in floats, whereas shape_first is in vertices. With 100 vertices already held,
          // first is 300; if 24 vertices are kept, the array is cut to 372 floats and shape_count
          // is 24.
          const size_t first = clipped.positions.size();
          const size_t floats = size_t{3} * mesh->geometry->vertex_count;
          const float* positions = attribute_floats(mesh->geometry, kPositions);
          const float* colours = attribute_floats(mesh->geometry, kColours);
          // The whole mesh is copied to the tail and cut there, leaving the mesh's own vertices
          // intact for other items of the same shape.
          clipped.positions.insert(clipped.positions.end(), positions, positions + floats);
          clipped.colours.insert(clipped.colours.end(), colours, colours + floats);
          const uint32_t kept = line_clip_line_list(clip_from_model, clipped.positions.data() + first,
                                                    clipped.colours.data() + first, mesh->geometry->vertex_count);
          clipped.positions.resize(first + size_t{3} * kept);
          clipped.colours.resize(clipped.positions.size());
        }
        entry.shape_count = clipped.VertexCount() - entry.shape_first;
      }
    }
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    // Leaves path false but keeps the entry, so the shape is still drawn.
    if (!item.component->GetTransformVariables(&position, &rotation, &scale)) continue;
    entry.path = true;
    FrameItem frame_item;
    frame_item.local = item.local;
    frame_item.world = item.world;
    const Matrix parent = gizmo_parent_frame(*item.component, frame_item, position, rotation);
    wireframe_overlay_draw_keyframe_path(position, rotation, &batch, parent);
    // Must be read before EndRun, which moves start past the run. The difference afterwards is
    // what survived clipping, possibly 0.
    entry.path_start = batch.start;
    batch.EndRun();
    entry.path_count = batch.start - entry.path_start;
  }
}

// --- The pass.

void wireframe_overlay_items(sceneplayerfx* player, Timestep timestep, Camera* camera) {
  WireframeLineBatch& batch = wireframe_line_batch();
  if (!batch.Init()) return;
  if (EditorUiState.BBoxMode == 0) return;
  if (!player || !camera) return;

  std::vector<WireframeItem> items;
  wireframe_collect_items(CurrentRoot, CurrentProject, items);
  GFXAPI::StandaloneDebugLabel label("Wireframe Rendering: Lights and Entities");
  Material* material = player->wireframe_material.get();
  if (!material) return;  // every item would end before its draw

  const Matrix clip_from_world = line_clip_from_world(camera->projection, camera->view);
  std::vector<WireframeOverlayEntry> entries;
  // Kept from frame to frame for its capacity: a sphere across the view is 19,200 vertices.
  static WireframeClippedLines clipped;
  wireframe_overlay_plan(CurrentRoot, items, &clip_from_world, batch, clipped, entries);
  // One copy covers every path of the frame, so it has to follow the plan; each entry then draws
  // its own part by path_start and path_count.
  const FrameLines paths = frame_lines(attribute_floats(batch.geometry, kPositions),
                                       attribute_floats(batch.geometry, kColours), batch.start);
  if (paths.Held()) ++batch.uploads;
  // With no clipped shapes the vectors may have no data, but a vertex count of 0 returns before
  // the pointers are used.
  const FrameLines shapes = frame_lines(clipped.positions.data(), clipped.colours.data(), clipped.VertexCount());

  // Path vertices were placed by parent when sampled, so they are drawn without a further model
  // transform.
  const Matrix identity = matIdentity();
  for (const WireframeOverlayEntry& entry : entries) {
    Object* mesh = wireframe_overlay_mesh(entry.placement.shape);
    // Items of one shape share this object, so the matrix holds for the current entry alone and
    // its draw must come before the next entry.
    mesh->world = entry.placement.model;
    GeometryInformation* geometry = mesh->geometry;
    if (geometry->HasDirtyBuffers()) geomUpload(geometry, 0, geometry->vertex_count);
    if (entry.placement.drawn) {
      // Shapes that are not highlighted, such as the cameras and lights always shown, are drawn at
      // a quarter of the alpha.
      const BaseMaterialProperties block = overlay_block(1.0f, entry.highlighted ? 1.0f : 0.25f);
      if (!entry.shape_clipped) {
        draw_lines(material, geometry, nullptr, *camera, mesh->world, block, timestep, 0, geometry->vertex_count);
      } else if (entry.shape_count > 0 && shapes.Held()) {
        draw_lines(material, geometry, &shapes, *camera, mesh->world, block, timestep, entry.shape_first,
                   entry.shape_count);
      }
    }
    if (entry.path && entry.path_count > 0 && paths.Held()) {
      const BaseMaterialProperties block = entry.highlighted ? overlay_block(1.1f, 1.0f) : overlay_block(0.8f, 0.4f);
      draw_lines(material, batch.geometry, &paths, *camera, identity, block, timestep, entry.path_start,
                 entry.path_count);
    }
  }
}

void wireframe_overlay_draw(sceneplayerfx* player, Camera* camera, Timestep timestep) {
  GFXAPI::Framebuffer* target = DeferredShared.wireframe.get();
  if (!player || !target || !DeferredShared.wireframe_color || !DeferredShared.wireframe_depth) return;

  // The camera the player's own frame renders through.
  SceneEntityLists* scene = player->scene;
  // Transforms are brought up to date before the controller and the camera choice, so that the
  // view used below is this frame's.
  if (scene) entUpdateSceneTransformations(scene);
  if (player->controller) player->controller->Update();
  Camera* chosen = nullptr;
  if (player->render_through_selected) {
    chosen = scene ? scene->active_camera : nullptr;
  } else if (player->controller) {
    chosen = player->controller->camera;
  }
  // The caller's camera is the fallback when neither branch above yields one; if it is null too,
  // the target is still cleared but no items are drawn.
  if (!chosen) chosen = camera;
  // The choice is written back to the scene, so it stays the active camera after this pass.
  if (scene && chosen) scene->active_camera = chosen;

  GFXAPI::RenderState state;
  state.depth_compare = GFXAPI::CompareOp::Less;
  // The state and framebuffer pushed here are popped in reverse order at the end; an early return
  // added between them would leave both in place for later passes.
  GFXAPI::PushRenderState(state);
  fbPush();
  fbBind(target);
  {
    // The clear has a command context of its own, ended and closed with this block before the line
    // draws open theirs.
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    AttachmentClear colour;
    colour.texture_id = DeferredShared.wireframe_color->id;
    colour.kind = ATTACHMENT_CLEAR_COLOR;
    AttachmentClear depth;
    depth.texture_id = DeferredShared.wireframe_depth->id;
    depth.kind = ATTACHMENT_CLEAR_DEPTH;
    // The far end of the depth range, so with the Less comparison the first line at a pixel can
    // pass.
    depth.value.float32[0] = 1.0f;
    txtClearAttachments(ctx, {colour, depth});
    ctx.EndRender();
  }
  // The clear above does not depend on this switch, so turning the overlay off also removes the
  // lines of the frame before.
  if (player->gizmo_overlay && chosen) wireframe_overlay_items(player, timestep, chosen);
  fbPop();
  GFXAPI::PopRenderState();
}
