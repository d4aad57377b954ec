/*
 * Turns a count held in GPU memory into an indirect draw or dispatch record with a single compute
 * work group. A record call picks the builder's row of binding names, fills that builder's
 * parameter struct on the stack, maps both together with the caller's buffers, and hands the map
 * to a shared routine that builds missing programs and dispatches. The programs sit in one
 * function-local state that a device-reset hook empties. Entry order ties the defines, the rows,
 * the programs and the public enum together, so they have to change as one.
 */
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"

#include <memory>
#include <string>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// The shader's clamp of dispatch group counts; the device's limit replaces it.
constexpr const char* kMaxGroupsDefine = "INDIRECT_MAX_WORK_GROUP_COUNT";

// A count becomes a record's first field as (count x multiplier + divisor - 1) / divisor.
constexpr uint32_t kIndicesPerTriangle = 3;
// Divisor for dispatch counts, used with a multiplier of 1: 130 items give (130 + 63) / 64 = 3
// groups, 128 give 2 and 0 give 0.
constexpr uint32_t kItemsPerGroup = 64;

// The parameter records, as the shader's uniform blocks lay them out.
struct FromBufferParams {  // draw elements, draw arrays
  uint32_t record_index;
  uint32_t source_word;
  uint32_t multiplier;
  uint32_t divisor;
};
struct TrianglesParams {
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t last_surface;
  uint32_t unused;  // not read
};
struct PointsParams {
  uint32_t record_index;
  uint32_t unused[3];  // not read
};
struct DispatchFromBufferParams {
  uint32_t record_index;
  uint32_t source_word;
  uint32_t multiplier;
  uint32_t divisor;
  uint32_t reserved[6];
  uint32_t unused[2];  // not read
};
// A field added or dropped above would shift what the shader reads, so the sizes are pinned: four
// words for three of the records, twelve (4 + 6 + 2) for the dispatch one.
static_assert(sizeof(FromBufferParams) == 16 && sizeof(TrianglesParams) == 16 && sizeof(PointsParams) == 16);
static_assert(sizeof(DispatchFromBufferParams) == 48);

enum Entry : int32_t {
  DrawElementsFromBuffer = 0,
  DrawTrianglesFromGeometry,
  DrawPointsFromGeometry,
  DispatchFromBuffer,
  DispatchFromTransformedGeometry,
  EntryCount,
};

// In build order; the draw-arrays entry is built between the points and dispatch entries
// but not kept.
constexpr const char* kEntryDefines[EntryCount] = {
    "MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER", "MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY",
    "MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY", "MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER",
    "MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY"};
constexpr const char* kDrawArraysDefine = "MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER";

struct PassState {
  bool built = false;
  std::unique_ptr<ShaderProgram> programs[EntryCount];
};

PassState& state() {
  static PassState s;
  return s;
}

// The group limit is baked in as an unsigned literal such as "65535u", so a program fits the
// device it was built under. Only the x limit is read, the axis along which the dispatch records
// vary.
ShaderDefines entry_defines(const char* define) {
  uint32_t max_groups = 65535;  // the least every device allows
  if (vulkanState().device) max_groups = vulkanState().device->properties.limits.maxComputeWorkGroupCount[0];
  return {{define, "main"}, {kMaxGroupsDefine, std::to_string(max_groups) + "u"}};
}

std::unique_ptr<ShaderProgram> build_entry(const char* define) {
  return shaderBuildCompute(kIndirectBuildersProgramPath, entry_defines(define));
}

// indirectBuildersRecord casts the public enum straight to Entry, so reordering one without the
// other would run the wrong program with the wrong bindings.
static_assert(static_cast<int32_t>(IndirectBuilder::DrawElementsFromBuffer) == DrawElementsFromBuffer &&
              static_cast<int32_t>(IndirectBuilder::DrawTrianglesFromGeometry) == DrawTrianglesFromGeometry &&
              static_cast<int32_t>(IndirectBuilder::DrawPointsFromGeometry) == DrawPointsFromGeometry &&
              static_cast<int32_t>(IndirectBuilder::DispatchFromBuffer) == DispatchFromBuffer &&
              static_cast<int32_t>(IndirectBuilder::DispatchFromTransformedGeometry) == DispatchFromTransformedGeometry);

// What each builder binds, in Entry order: its parameter record, its output records,
// what it counts from (the caller's source buffer whole, or its geometry binding) and
// the per-instance record.
struct BuilderRow {
  const char* params;
  const char* output;
  const char* source;
  bool reads_geometry;
  const char* instance_params;
};
constexpr BuilderRow kBuilderRows[EntryCount] = {
    {kIndirectBuildersDrawFromBufferParams, kIndirectBuildersDrawElementsOutput, kIndirectBuildersDrawSource, false,
     kIndirectBuildersDrawInstanceParams},
    {kIndirectBuildersDrawTrianglesParams, kIndirectBuildersDrawElementsOutput, kIndirectBuildersDrawGeometry, true,
     kIndirectBuildersDrawInstanceParams},
    {kIndirectBuildersDrawPointsParams, kIndirectBuildersDrawArraysOutput, kIndirectBuildersDrawGeometry, true,
     kIndirectBuildersDrawInstanceParams},
    {kIndirectBuildersDispatchFromBufferParams, kIndirectBuildersDispatchOutput, kIndirectBuildersDispatchSource, false,
     kIndirectBuildersDispatchInstanceParams},
    {kIndirectBuildersDispatchFromTransformedParams, kIndirectBuildersDispatchOutput,
     kIndirectBuildersTransformedLocations, false, kIndirectBuildersDispatchInstanceParams},
};

// The common shape of every builder: one work group over the bindings, in a compute
// context of its own nested in the caller's ctx (a context runs one program).
void run_builder(GFXAPI::CommandContext& ctx, Entry entry, const BufferBindingMap& bindings) {
  // Setup runs on each record, so programs dropped by a device reset come back here. Its result
  // covers all five programs and is not tested, so a failure in another entry does not stop this
  // one.
  indirectBuildersSetup();
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (!pass.BeginRenderCompute(state().programs[entry].get())) return;
  pass.BindBuffers(bindings);
  pass.Dispatch(1, 1, 1);
  pass.EndRender();
}

}  // namespace

bool indirectBuildersSetup() {
  PassState& s = state();
  if (!s.built) {
    // Set before the builds, so a failed program is not tried again at each record;
    // indirectBuildersRelease clears it.
    s.built = true;
    for (int32_t entry = 0; entry < EntryCount; ++entry) {
      s.programs[entry] = build_entry(kEntryDefines[entry]);
      if (entry == DrawPointsFromGeometry) build_entry(kDrawArraysDefine);  // compiled and checked, not kept
    }
    GFXAPI::AddDeviceResetHook(indirectBuildersRelease);
  }
  for (const std::unique_ptr<ShaderProgram>& program : s.programs)
    if (!program || program->failed) return false;
  return true;
}

void indirectBuildersAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  for (int32_t entry = 0; entry < EntryCount; ++entry) {
    // The defines carry the group limit, so requests made under another limit would describe
    // different stages than the build asks for.
    shaderAppendComputeRequest(requests, kIndirectBuildersProgramPath, entry_defines(kEntryDefines[entry]));
    if (entry == DrawPointsFromGeometry)
      shaderAppendComputeRequest(requests, kIndirectBuildersProgramPath, entry_defines(kDrawArraysDefine));
  }
}

void indirectBuildersRelease() {
  PassState& s = state();
  for (auto& program : s.programs) program.reset();
  s.built = false;
}

void indirectBuildersRecord(GFXAPI::CommandContext& ctx, const IndirectBuildersInputs& in) {
  const Entry entry = static_cast<Entry>(in.builder);
  // The cast value indexes the table at once, so in.builder must be one of the five enumerators.
  const BuilderRow& row = kBuilderRows[entry];
  // The builder's parameter record.
  const uint32_t record_index = static_cast<uint32_t>(in.record_index);
  const uint32_t source_word = static_cast<uint32_t>(in.source_word);
  // All four records are declared outside the switch because params points at one of them until
  // run_builder returns.
  FromBufferParams from_buffer{};
  TrianglesParams triangles{};
  PointsParams points{};
  DispatchFromBufferParams dispatch{};
  const void* params = nullptr;
  size_t params_bytes = 0;
  switch (entry) {
    case DrawElementsFromBuffer:
      // A triangle count of 10 becomes (10 x 3 + 1 - 1) / 1 = 30 indices.
      from_buffer = {record_index, source_word, kIndicesPerTriangle, 1};
      params = &from_buffer, params_bytes = sizeof(from_buffer);
      break;
    case DrawTrianglesFromGeometry:
      triangles = {0, 0, static_cast<uint32_t>(in.surface_index), 0};
      params = &triangles, params_bytes = sizeof(triangles);
      break;
    case DrawPointsFromGeometry:
      points = {0, {}};
      params = &points, params_bytes = sizeof(points);
      break;
    case DispatchFromBuffer:
      dispatch = {record_index, source_word, 1, kItemsPerGroup, {}, {}};
      params = &dispatch, params_bytes = sizeof(dispatch);
      break;
    case DispatchFromTransformedGeometry:
      // This builder takes the four-word record, not the twelve-word one of DispatchFromBuffer,
      // and pins the record index to 0, so in.record_index has no effect.
      from_buffer = {0, source_word, 1, kItemsPerGroup};
      params = &from_buffer, params_bytes = sizeof(from_buffer);
      break;
    case EntryCount:
      return;
  }
  BufferBindingMap bindings;
  bindings[row.params] = BufferBinding::CpuData(params, params_bytes);
  bindings[row.output] = in.output;
  // The geometry builders take the caller's binding as given; the others bind the source buffer
  // whole, so source_word counts from the buffer's start.
  bindings[row.source] = row.reads_geometry ? in.geometry : BufferBinding::Whole(in.source);
  bindings[row.instance_params] = in.instance_params;
  run_builder(ctx, entry, bindings);
}
