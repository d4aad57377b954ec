#pragma once
// Indirect builders: one-work-group compute passes that turn a count lying in a GPU
// buffer into a Vulkan indirect record, so that a draw or dispatch whose size only the
// GPU knows needs no read-back ("shaders/materials/commons_indirect.glsl").
// - Setup builds the six entries of the shader file once per process (five are kept;
//   the draw-arrays-from-buffer entry is built but unused).
//   The programs live until the device goes away (a device-reset hook drops them; the
//   next setup builds them again).
// - Each builder records one 1 x 1 x 1 dispatch in a compute context of its own, nested
//   in the caller's open context (a context runs one program), with its parameters
//   bound as CPU data. The caller provides the output range (usually from the frame's
//   indirect ring) and an instance parameter block (an instance set's, or
//   instancing_single_instance_params()); draw records take their instance count from
//   word 3 of that block.
// - The shader writes no record past the bound output range and reads no count past the
//   bound source (such a count reads as 0); dispatch group counts are clamped to the
//   device's maxComputeWorkGroupCount.
// - No builder records a barrier: the draw or dispatch that reads a record as its
//   indirect parameters waits for the build through the tracked accesses.
// - A program that failed to build makes the builder record nothing: the output keeps
//   what it held. Main thread only, inside the caller's frame recording.
#include <cstdint>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/shader/shader_precompile.h"

struct GpuBuffer;
namespace GFXAPI {
class CommandContext;
}

// What the shader reads and writes, by the names it declares.
inline constexpr const char* kIndirectBuildersDrawFromBufferParams = "BuildDrawIndirectFromBufferParamsBuffer";
inline constexpr const char* kIndirectBuildersDrawTrianglesParams = "BuildDrawTrianglesIndirectFromGeometryInformationParamsBuffer";
inline constexpr const char* kIndirectBuildersDrawPointsParams = "BuildDrawPointsIndirectFromGeometryInformationParamsBuffer";
inline constexpr const char* kIndirectBuildersDispatchFromBufferParams = "BuildDispatchIndirectFromBufferParamsBuffer";
inline constexpr const char* kIndirectBuildersDispatchFromTransformedParams = "BuildDispatchIndirectFromTransformedGeometryParamsBuffer";
inline constexpr const char* kIndirectBuildersDrawElementsOutput = "DrawElementsIndirectParamsBuffer";  // 20-byte records
inline constexpr const char* kIndirectBuildersDrawArraysOutput = "DrawArraysIndirectParamsBuffer";      // 16-byte records
inline constexpr const char* kIndirectBuildersDispatchOutput = "DispatchIndirectParamsBuffer";          // 12-byte records
inline constexpr const char* kIndirectBuildersDrawSource = "DrawIndirectSourceBuffer";
inline constexpr const char* kIndirectBuildersDispatchSource = "DispatchIndirectSourceBuffer";
inline constexpr const char* kIndirectBuildersTransformedLocations = "TransformedDataLocationBuffer";
inline constexpr const char* kIndirectBuildersDrawGeometry = "DrawIndirectGeometryInformationParamsBuffer";
inline constexpr const char* kIndirectBuildersDrawInstanceParams = "DrawIndirectInstanceParamsBuffer";
inline constexpr const char* kIndirectBuildersDispatchInstanceParams = "DispatchIndirectInstanceParamsBuffer";

inline constexpr const char* kIndirectBuildersProgramPath = "shaders/materials/commons_indirect.glsl";

// The word of a geometry header holding surface 0's triangle count (surface i's is
// this + i).
inline constexpr uint32_t kHeaderTriangleCountWord = 44;

// The builders, one per kept entry of the shader file.
enum class IndirectBuilder : int32_t {
  DrawElementsFromBuffer = 0,
  DrawTrianglesFromGeometry,
  DrawPointsFromGeometry,
  DispatchFromBuffer,
  DispatchFromTransformedGeometry,
};

// One builder's record: which builder, where it writes and what it reads. The fields a
// builder does not use are ignored; each builder's use of them:
// - DrawElementsFromBuffer: draw-elements record `record_index` of output: index count
//   3 x the count at word `source_word` of source, the block's instance count, the rest 0.
// - DrawTrianglesFromGeometry: one draw-elements record per surface 0..surface_index of
//   the geometry header bound by geometry: 3 x its triangle count indices, the block's
//   instance count, its first index (where its indices start in a GPU-allocated
//   geometry's storage; 0 for a CPU geometry, whose header's index offset is 0).
// - DrawPointsFromGeometry: draw-arrays record 0: the header's vertex count, the block's
//   instance count.
// - DispatchFromBuffer: dispatch record `record_index`: (count + 63) / 64 groups for the
//   count at word `source_word` of source, then 1, 1.
// - DispatchFromTransformedGeometry: dispatch record 0 from the count at word
//   `source_word` of source, the ray-trace data's location buffer, as above.
struct IndirectBuildersInputs {
  IndirectBuilder builder = IndirectBuilder::DrawElementsFromBuffer;
  BufferBinding output;
  BufferBinding instance_params;
  int32_t record_index = 0;
  GpuBuffer* source = nullptr;  // the count's buffer (or the location buffer)
  int32_t source_word = 0;
  BufferBinding geometry;       // the geometry header
  int32_t surface_index = 0;
};

// Builds the programs; later calls build nothing until the device goes away. True when
// the five kept programs compiled.
bool indirectBuildersSetup();
// Records one builder (see above) inside ctx, an open context.
void indirectBuildersRecord(GFXAPI::CommandContext& ctx, const IndirectBuildersInputs& in);
// Drops the programs (the device is going away).
void indirectBuildersRelease();
// Appends the stages indirectBuildersSetup builds, in its order, so start-up can
// compile them ahead (with the device's limits when a device is up, as the build).
void indirectBuildersAppendShaderRequests(std::vector<ShaderStageRequest>& requests);
