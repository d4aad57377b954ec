// The partitioning's GPU work, declared in engine/renderer/raytrace/rt_partition.h: its
// compute programs, the per-surface submission and the GeometryPartition stage. What the
// shaders do is described in shaders/geometry_partitioning/raytrace_cells.glsl.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "system/log.h"

namespace {

// Groups of the face-sorting passes: invocations of the face variant stride over the
// frame's faces, 64 per group, so this many keep every worker busy. Groups of the wide
// variant take the queued wide faces in turn; the counting's face variant sets their
// number in an indirect record (one group per queued face, at most 64), so a frame
// without wide faces dispatches none: on the CPU driver every dispatch that runs costs
// a wake-up of all its workers.
constexpr uint32_t kBinGroupFaces = 64;
constexpr uint32_t kBinGroupsMax = 256;
// Room of the wide-face queue (faces; more are sorted one invocation each).
constexpr uint32_t kWideFaceQueueWords = 65536;
uint32_t wide_face_room_override = 0;
// Room of the counting's per-face findings that the filling reuses (two words a face;
// faces past it are tested again while filling).
constexpr uint64_t kFaceCellsRoom = uint64_t{1} << 20;
uint32_t face_cells_room_override = 0;

// The sampler of the grid markers as the allocation reads them.
constexpr int32_t kGridSampler = 8;
// The accumulated box at the start of "BBoxBuffer": three minimum words, the flag, three
// maximum words and one more.
constexpr uint64_t kAccumulatedMinBytes = 12;
constexpr uint64_t kAccumulatedBytes = 32;
// Bytes of the face-list header the CPU reads back.
constexpr uint64_t kListHeaderBytes = 32;

struct Programs {
  bool ready = false;
  std::unique_ptr<ShaderProgram> initialize, prolog, submit, surface_bounds, finalize, allocate;
  std::unique_ptr<ShaderProgram> bin_count, bin_fill, wide_count, wide_fill;
  GpuBuffer* wide_faces = nullptr;  // the wide-face queue, made with the programs
  GpuBuffer* face_cells = nullptr;  // the counting's per-face findings, made with the programs
};

Programs& programs() {
  static Programs p;
  return p;
}

std::unique_ptr<ShaderProgram> build(const char* source, ShaderDefines defines) {
  ShaderStagePtr stage = shaderBuildFromFile(source, SHADER_STAGE_COMPUTE, defines);
  if (!stage) return nullptr;
  return shaderCreateComputeProgram(stage);
}

void bind_scene(BufferBindingMap& bindings, const RaytraceScene& scene) {
  buffer_bindings_add_raytrace_scene(buffer_bindings_create(bindings), &scene);
}

// One compute pass: begin, bind, dispatch (direct, or indirect record `record` of
// range), end. False when the program cannot begin.
// One program's compute pass in a context of its own (a context runs one program): nested
// in parent when one is given, else in the current context.
bool run_compute(GFXAPI::CommandContext* parent, ShaderProgram* program, const BufferBindingMap& bindings, uint32_t x,
                 uint32_t y, uint32_t z, const GpuTransientRange* range = nullptr, uint32_t record = 0) {
  GFXAPI::CommandContext ctx;
  if (parent) ctx.InitFromParent(*parent);
  if (!program || !ctx.BeginRenderCompute(program)) return false;
  ctx.BindBuffers(bindings);
  if (range)
    ctx.DispatchIndirect(*range, record * 12);
  else
    ctx.Dispatch(x, y, z);
  ctx.EndRender();
  return true;
}

BufferBinding instance_params_binding(const InstancingBuffers* instances) {
  if (instances) return instances->params_binding;
  const GpuTransientRange single = instancing_single_instance_params();
  return BufferBinding(single.buffer, single.size, single.offset);
}

bool surface_submits(const Surface& surface) {
  return !surface.hidden && (surface.gpu_allocated || surface.triangle_count > 0);
}

// "BaseMaterialPropertiesBuffer" of the transform: white, then five zero words.
struct BaseMaterialProperties {
  float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  uint32_t words[5] = {};
};
static_assert(sizeof(BaseMaterialProperties) == 36, "the material block is 36 bytes");

// The transform pass: no culling, blending, depth or stencil; colour write on.
GFXAPI::RenderState transform_state() { return GFXAPI::kFullScreenRenderState; }

bool has_normals(const GeometryInformation& geometry) { return geometry.builtin_slots[VTX_NORMALS] >= 0; }

}  // namespace

void rtPartitionRelease() {
  gpubufferRelease(programs().wide_faces);
  gpubufferRelease(programs().face_cells);
  programs() = Programs{};
}

bool rtPartitionSetup() {
  Programs& p = programs();
  if (p.ready) return true;
  GFXAPI::AddDeviceResetHook(rtPartitionRelease);
  p.initialize = build(kRtPartitionSource, {{"PASS_1", "1"}, {"mainInitializeRTStructures", "main"}});
  p.prolog = build(kRtPartitionSource, {{"mainSubmitSurfaceProlog", "main"}});
  p.submit = build(kRtPartitionSource, {{"mainSubmitSurface", "main"}});
  p.surface_bounds = build(kRtPartitionSource, {{"mainCalculateBoundingBoxForSurface", "main"}});
  p.finalize = build(kRtPartitionSource, {{"mainFinalizeBoundingBox", "main"}});
  p.allocate = build(kRtPartitionAllocateSource, {{"mainAllocateMemoryForCells", "main"}});
  p.bin_count = build(kRtPartitionBinSource, {{"RT_BIN_FACES_COUNTING", "1"}});
  p.bin_fill = build(kRtPartitionBinSource, {});
  p.wide_count = build(kRtPartitionBinSource, {{"RT_BIN_FACES_COUNTING", "1"}, {"RT_BIN_WIDE_FACES", "1"}});
  p.wide_fill = build(kRtPartitionBinSource, {{"RT_BIN_WIDE_FACES", "1"}});
  if (!p.wide_faces) p.wide_faces = gpubufferCreateGpuOnly("PartitionWideFaces", uint64_t{kWideFaceQueueWords} * 4);
  if (!p.face_cells) p.face_cells = gpubufferCreateGpuOnly("PartitionFaceCells", kFaceCellsRoom * 8);
  p.ready = p.submit && p.initialize && p.finalize && p.surface_bounds;
  return p.ready;
}

void rt_partition_build_indirect(PartitionIndirectRanges& ranges, Object& object, const InstancingBuffers* instances) {
  ranges = PartitionIndirectRanges{};
  GeometryInformation* geometry = object.geometry;
  if (!geometry || !geometry->header) return;
  const BufferBinding params = instance_params_binding(instances);
  const uint32_t surfaces = static_cast<uint32_t>(geometry->surfaces.size());
  ranges.dispatch = gpuringAllocIndirect(12 * surfaces);
  const BufferBinding dispatch(ranges.dispatch.buffer, ranges.dispatch.size, ranges.dispatch.offset);
  GFXAPI::ScopedPlainContext ctx;
  for (uint32_t i = 0; i < surfaces; ++i) {
    if (!surface_submits(*geometry->surfaces[i])) continue;
    indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DispatchFromBuffer,
                                 .output = dispatch,
                                 .instance_params = params,
                                 .record_index = static_cast<int32_t>(i),
                                 .source = geometry->header,
                                 .source_word = static_cast<int32_t>(kHeaderTriangleCountWord + i)});
  }
  ranges.draw = gpuringAllocIndirect(16);
  indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawPointsFromGeometry,
                               .output = BufferBinding(ranges.draw.buffer, ranges.draw.size, ranges.draw.offset),
                               .instance_params = params,
                               .geometry = BufferBinding::Whole(geometry->header)});
}

void rt_partition_transform_geometry(ShaderProgram* program, const PartitionIndirectRanges& ranges,
                                     const BufferBindingMap& caller_bindings, Object& object, RaytraceScene& scene,
                                     const InstancingBuffers* instances) {
  // The frame's first object starts the location records and the accumulated box
  // afresh (an empty box: minimum words all ones, maximum words and the flag 0).
  if (scene.entry_count == 0) {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    if (scene.location_buffer) {
      ctx.FillBuffer(scene.location_buffer->id, 0, scene.location_buffer->size, 0);
    }
    if (scene.bbox_buffer) {
      ctx.FillBuffer(scene.bbox_buffer->id, 0, kAccumulatedMinBytes, 0xFFFFFFFFu);
      ctx.FillBuffer(scene.bbox_buffer->id, kAccumulatedMinBytes, kAccumulatedBytes - kAccumulatedMinBytes, 0);
    }
    ctx.EndRender();
  }
  // The object's vertices in world space (the program's vertex stage applies instances,
  // skinning and modifiers), written after the previous entry's vertices by the
  // program's geometry stage; nothing reaches the framebuffer.
  GeometryInformation* geometry = object.geometry;
  GFXAPI::CommandContext ctx;
  if (program && geometry && scene.partition_framebuffer && ranges.draw.buffer &&
      ctx.BeginRenderGfx(program, scene.partition_framebuffer, transform_state())) {
    if (geometry->HasDirtyBuffers()) geomUpload(geometry, 0, geometry->vertex_count);
    const TransformGeometryParams params = rt_partition_transform_params(scene, has_normals(*geometry));
    const BaseMaterialProperties base;
    BufferBindingMap bindings;
    buffer_bindings_create(bindings);
    if (instances)
      instancing_bind_buffers(instances, bindings, "");
    else
      instancing_bind_default_buffers(bindings, "");
    if (scene.location_buffer) bindings[kRtPartitionLocations] = BufferBinding::Whole(scene.location_buffer);
    if (scene.geometry_buffer) bindings[kRtPartitionGeometry] = BufferBinding::Whole(scene.geometry_buffer);
    bindings[kRtPartitionParams] = BufferBinding::CpuData(&params, sizeof(params));
    bindings[kRtPartitionBaseMaterial] = BufferBinding::CpuData(&base, sizeof(base));
    BindMaterialTextures(ctx, FrameMaterialTextures);
    ctx.BindBuffers(caller_bindings);
    ctx.BindBuffers(bindings);
    ctx.DrawIndirect(DrawTopology::Points, ranges.draw, 0);
    ctx.EndRender();
  }
  rt_partition_object_transformed(scene);
}

int32_t rt_partition_submit_surface(Object& object, const std::string& label, const PartitionIndirectRanges& ranges,
                                    uint32_t surface, RaytraceScene& scene, uint32_t material_index,
                                    const InstancingBuffers* instances, uint32_t tag_mask, bool voxelize, bool reflect,
                                    bool voxelize_as_emissive, bool voxelize_as_conservative) {
  const uint64_t value =
      rt_partition_entry_value(tag_mask, voxelize, voxelize_as_conservative, voxelize_as_emissive, reflect);
  if (scene.entry_count >= rt_partition_entry_capacity()) return rt_partition_append_entry(scene, label, value);
  GeometryInformation* geometry = object.geometry;
  if (geometry && surface < geometry->surfaces.size()) {
    const TransformGeometryParams params = rt_partition_submission_params(scene, surface, material_index,
                                                                          has_normals(*geometry), voxelize, reflect);
    BufferBindingMap bindings;
    buffer_bindings_create(bindings);
    if (instances)
      instancing_bind_buffers(instances, bindings, "");
    else
      instancing_bind_default_buffers(bindings, "");
    buffer_bindings_add_raytrace_scene(bindings, &scene);
    buffer_bindings_add_geometry_prefixed(geometry, bindings, "");
    if (GpuBuffer* indices = geometry->surfaces[surface]->index_buffer)
      bindings[kRtPartitionIndexBuffer] = BufferBinding::Whole(indices);
    if (scene.location_buffer) bindings[kRtPartitionLocations] = BufferBinding::Whole(scene.location_buffer);
    bindings[kRtPartitionParams] = BufferBinding::CpuData(&params, sizeof(params));
    if (geometry->HasDirtyBuffers()) geomUpload(geometry, 0, geometry->vertex_count);

    Programs& p = programs();
    run_compute(nullptr, p.prolog.get(), bindings, 1, 1, 1);
    if (ranges.dispatch.buffer) {
      run_compute(nullptr, p.submit.get(), bindings, 0, 0, 0, &ranges.dispatch, surface);
      if (params.compute_bounds) {
        BufferBindingMap box_bindings;
        bind_scene(box_bindings, scene);
        box_bindings[kRtPartitionParams] = BufferBinding::CpuData(&params, sizeof(params));
        run_compute(nullptr, p.surface_bounds.get(), box_bindings, 0, 0, 0, &ranges.dispatch, surface);
      }
    }
  }
  return rt_partition_append_entry(scene, label, value);
}

namespace {

// The Count or Render pass in compute: every traced face of the frame sorted into the
// cells it overlaps (raytrace_bin_faces.comp), counting into grid-marker mip 0 or filling
// the lists the allocation gave; faces first, then the wide faces the counting queued.
// Each program runs in a compute context of its own nested in ctx.
void bin_pass(GFXAPI::CommandContext& ctx, RaytraceScene& scene, ShaderProgram* faces_program,
              ShaderProgram* wide_program, const char* scope_name, bool labelled, const BufferBindingMap& shared,
              const GpuTransientRange& wide_dispatch) {
  GpuBuffer* queue = programs().wide_faces;
  GpuBuffer* face_cells = programs().face_cells;
  if (scene.entry_count == 0 || !scene.grid_marker_buffer || !scene.grid_marker_texture || !scene.faces_buffer ||
      !scene.face_lists_buffer || !queue || !face_cells || !wide_dispatch.buffer)
    return;
  const TransformGeometryParams params = rt_partition_finalize_params(scene);
  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  bindings[kRtPartitionParams] = BufferBinding::CpuData(&params, sizeof(params));
  bindings[kRtPartitionGridBuffer] = BufferBinding::Whole(scene.grid_marker_buffer);
  bindings[kRtPartitionWideFaces] = BufferBinding(queue, uint64_t{rt_partition_wide_face_room()} * 4, 0);
  const uint64_t face_cells_room = face_cells_room_override ? face_cells_room_override : kFaceCellsRoom;
  bindings[kRtPartitionFaceCells] = BufferBinding(face_cells, face_cells_room * 8, 0);
  bindings[kRtPartitionWideDispatch] = BufferBinding(wide_dispatch.buffer, wide_dispatch.size, wide_dispatch.offset);
  TextureBindingMap textures;
  textures[kRtPartitionGridMip0] = TextureBinding::StorageImage(scene.grid_marker_texture, 0);
  // Enough groups for the faces the scene can hold, at most kBinGroupsMax.
  const uint64_t faces = scene.faces_buffer->size / 4;
  const uint32_t groups =
      static_cast<uint32_t>(std::clamp<uint64_t>((faces + kBinGroupFaces - 1) / kBinGroupFaces, 1, kBinGroupsMax));
  std::unique_ptr<GFXAPI::ScopedDebugLabel> label;
  if (labelled) label = std::make_unique<GFXAPI::ScopedDebugLabel>(ctx.CommandBuffer(), scope_name);
  GpuQueryScope scope;
  scope.Begin(&ctx, scope_name);
  for (ShaderProgram* program : {faces_program, wide_program}) {
    GFXAPI::CommandContext pass;
    pass.InitFromParent(ctx);
    if (!program || !pass.BeginRenderCompute(program)) break;
    pass.BindBuffers(shared);
    pass.BindBuffers(bindings);
    pass.BindTextures(textures);
    if (program == faces_program)
      pass.Dispatch(groups, 1, 1);
    else
      pass.DispatchIndirect(wide_dispatch, 0);
    // The cell markers are also reached through their device address, which no
    // binding shows: their barrier stays explicit.
    pass.BarrierBuffers({{scene.grid_marker_buffer->id, 0, scene.grid_marker_buffer->size}});
    pass.EndRender();
  }
  scope.End();
}

// An indirect dispatch record of no groups (x 0, y and z 1) in the frame's indirect ring,
// filled in ctx; a null range when the ring cannot give one (it logs why).
GpuTransientRange start_wide_dispatch(GFXAPI::CommandContext& ctx) {
  const GpuTransientRange range = gpuringAllocIndirect(12);
  if (!range.buffer) return GpuTransientRange{};
  ctx.FillBuffer(range.buffer->id, range.offset, 4, 0);
  ctx.FillBuffer(range.buffer->id, range.offset + 4, 8, 1);
  return range;
}

}  // namespace

void rtPartitionRecord(GFXAPI::CommandContext& ctx, const RtPartitionInputs& in) {
  if (!in.scene) return;
  RaytraceScene& scene = *in.scene;
  const RtPartitionStageSettings& settings = in.settings;
  Programs& p = programs();
  GpuQueryScope stage_scope;
  stage_scope.BeginStandalone("Raytracer:Partition");
  BufferBindingMap shared;
  bind_scene(shared, scene);

  {
    GpuQueryScope scope;
    scope.BeginStandalone("Raytracer:Partition:Clear");
    const uint32_t zero[4] = {0, 0, 0, 0};
    if (scene.grid_marker_texture) {
      txtClearInteger(ctx, scene.grid_marker_texture->id, 0, zero);
      txtClearInteger(ctx, scene.grid_marker_texture->id, 2, zero);
    }
    if (scene.grid_marker_buffer) {
      ctx.FillBuffer(scene.grid_marker_buffer->id, 0, scene.grid_marker_buffer->size, 0);
      // Written next through its device address, which no binding shows.
      ctx.BarrierBuffers({{scene.grid_marker_buffer->id, 0, scene.grid_marker_buffer->size}});
    }
  }
  {
    GpuQueryScope scope;
    scope.BeginStandalone("Raytracer:Partition:BoundingBox");
    const TransformGeometryParams params = rt_partition_finalize_params(scene);
    BufferBindingMap bindings;
    bind_scene(bindings, scene);
    if (scene.geometry_buffer) bindings[kRtPartitionGeometry] = BufferBinding::Whole(scene.geometry_buffer);
    bindings[kRtPartitionParams] = BufferBinding::CpuData(&params, sizeof(params));
    run_compute(&ctx, p.finalize.get(), bindings, 1, 1, 1);
  }
  {
    GpuQueryScope scope;
    scope.BeginStandalone("Raytracer:Partition:Initialize");
    run_compute(&ctx, p.initialize.get(), shared, 16, 16, 16);
  }
  const uint32_t n = scene.entry_count;
  // The wide-face groups of the frame, for both cell passes: none until the counting
  // queues a face.
  GpuTransientRange wide_dispatch;
  if (settings.enabled && n > 0) wide_dispatch = start_wide_dispatch(ctx);
  if (settings.enabled)
    bin_pass(ctx, scene, p.bin_count.get(), p.wide_count.get(), "Raytracer:Partition:Count", true, shared,
             wide_dispatch);
  if (settings.enabled && n > 0) {
    // The allocation program's own compute context, nested in ctx.
    GFXAPI::CommandContext pass;
    pass.InitFromParent(ctx);
    if (p.allocate && scene.grid_marker_buffer && scene.grid_marker_texture &&
        pass.BeginRenderCompute(p.allocate.get())) {
      GFXAPI::ScopedDebugLabel label(pass.CommandBuffer(), "Raytracer:Partition:Allocate");
      GpuQueryScope scope;
      scope.Begin(&pass, "Raytracer:Partition:Allocate");
      const uint64_t address = gpubufferGetDeviceAddress(scene.grid_marker_buffer);
      BufferBindingMap bindings;
      buffer_bindings_create(bindings);
      bindings[kRtPartitionAllocateParams] = BufferBinding::CpuData(&address, sizeof(address));
      TextureBindingMap textures;
      textures[kRtPartitionGridSampled] = TextureBinding::SampledAllMips(scene.grid_marker_texture, kGridSampler);
      textures[kRtPartitionGridMip0] = TextureBinding::StorageImage(scene.grid_marker_texture, 0);
      textures[kRtPartitionGridMip2] = TextureBinding::StorageImage(scene.grid_marker_texture, 2);
      pass.BindBuffers(bindings);
      pass.BindTextures(textures);
      pass.BindBuffers(shared);
      pass.Dispatch(16, 16, 128);
      // The allocation writes the cell markers through their device address.
      pass.BarrierBuffers({{scene.grid_marker_buffer->id, 0, scene.grid_marker_buffer->size}});
      scope.End();
      pass.EndRender();
    }
  }
  if (settings.enabled) {
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "raytracerfxPartitionGeometryBuffer");
    bin_pass(ctx, scene, p.bin_fill.get(), p.wide_fill.get(), "Raytracer:Partition:Render", false, shared,
             wide_dispatch);
  }
  if (scene.location_buffer && scene.location_readback)
    gpubufferCopyInContext(ctx, scene.location_buffer, scene.location_buffer->size, scene.location_readback);
  if (scene.bbox_buffer && scene.bbox_readback)
    gpubufferCopyInContext(ctx, scene.bbox_buffer, scene.bbox_buffer->size, scene.bbox_readback);
  if (scene.face_lists_buffer && scene.face_list_header_readback)
    gpubufferCopyInContext(ctx, scene.face_lists_buffer, kListHeaderBytes, scene.face_list_header_readback);
  stage_scope.End();
}

uint32_t rt_partition_wide_face_room() {
  return wide_face_room_override ? wide_face_room_override : kWideFaceQueueWords;
}

void rt_partition_set_wide_face_room_for_tests(uint32_t faces) {
  wide_face_room_override = faces < kWideFaceQueueWords ? faces : 0;
}

void rt_partition_set_face_cells_room_for_tests(uint32_t faces) {
  face_cells_room_override = faces < kFaceCellsRoom ? faces : 0;
}

RtPartitionReadback rt_partition_read_back(const RaytraceScene& scene) {
  RtPartitionReadback r;
  auto mapped = [](const GpuBuffer* buffer) -> const uint8_t* {
    if (!buffer) return nullptr;
    const GpuBufferAllocation* record = gpubufferFindAllocation(buffer->id);
    return record ? static_cast<const uint8_t*>(record->mapped) : nullptr;
  };
  if (const uint8_t* box = mapped(scene.bbox_readback)) {
    std::memcpy(r.box_min, box + 128, 12);
    std::memcpy(r.box_max, box + 144, 12);
  }
  if (const uint8_t* header = mapped(scene.face_list_header_readback)) {
    uint32_t words[6];
    std::memcpy(words, header, sizeof(words));
    r.list_words = words[0];
    r.list_overflow = words[1];
    r.dropped_faces = words[2];
    r.list_capacity = words[3];
    r.occupied_cells = words[4];
    r.wide_faces = words[5];
  }
  return r;
}

bool rt_partition_report_overflow(const RaytraceScene& scene) {
  static bool overflowing = false;
  const RtPartitionReadback r = rt_partition_read_back(scene);
  const bool was_overflowing = overflowing;
  overflowing = r.list_overflow != 0;
  if (!overflowing || was_overflowing) return overflowing;
  LOG_ERROR("Ray-trace partitioning: the per-cell face lists overflowed (%u words asked, %u available); %u faces "
            "left out",
            r.list_words, r.list_capacity, r.dropped_faces);
  return true;
}
