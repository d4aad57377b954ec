/*
 * Recomputes a mesh's normals on the GPU in two stages that share one accumulation buffer.
 * Generate first checks programs and sizes, then runs a prepare dispatch per source surface and
 * finally one dispatch for the whole mesh that writes the output. The small free functions decide
 * on the CPU what the stages need: the parameter blocks, whether indices are staged, whether the
 * source fits and how much to clear. An early stop after the output exists zeroes its header.
 */
#include "components/geometry/geometry_rebuild_normals.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/render_lists.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"
#include "system/vulkan/vulkan_features.h"

namespace {

ComponentProgramSet& rebuild_normals_shared() {
  // Bound once, so every instance uses the same programs and accumulation buffer.
  static ComponentProgramSet& set = component_program_set(geometryrebuildnormalsfx::kClassName);
  return set;
}

// The kernels sum by float atomics; a device without them could not run the programs.
bool rebuild_normals_runs_here() { return !vulkanState().device || vulkanHasBufferFloatAtomicAdd(); }

ShaderProgram* rebuild_normals_program(const char* entry) {
  // Null here makes usable() false in Generate, so an unsupported device ends with an empty output
  // instead of a dispatch.
  if (!rebuild_normals_runs_here()) return nullptr;
  return rebuild_normals_shared().Compute(geometryrebuildnormalsfx::kProgramPath, geometry_pool_kernel_defines(entry));
}

bool usable(const ShaderProgram* program) { return program && !program->failed; }

}  // namespace

// One block per surface for the prepare dispatches, then a closing block of -1, -1 for the final
// one. Two surfaces give {2, 0}, {2, 1}, {-1, -1}; none gives only the closing block, so back() is
// valid for any count.
std::vector<GeometryRebuildNormalsParams> geometry_rebuild_normals_blocks(int32_t surface_count) {
  std::vector<GeometryRebuildNormalsParams> blocks;
  for (int32_t i = 0; i < surface_count; ++i) blocks.push_back({surface_count, i, {0, 0}});
  blocks.push_back({-1, -1, {0, 0}});
  return blocks;
}

bool geometry_rebuild_normals_stages_indices(const GeometryInformation* source) {
  // The final dispatch binds a single source index buffer. That suffices for one surface, or for a
  // GPU-made source whose surfaces share the pool; a CPU-made mesh with several surfaces has a
  // buffer for each, so its indices must be staged first.
  return source && !source->gpu_allocated && source->surfaces.size() > 1;
}

bool geometry_rebuild_normals_fits(uint64_t vertices, uint64_t triangles) {
  // The 64-bit arguments keep the products from wrapping at 32 bits. A source that fills the
  // buffer exactly still fits.
  return vertices * geometryrebuildnormalsfx::kBytesPerVertex + triangles * geometryrebuildnormalsfx::kBytesPerTriangle <=
         geometryrebuildnormalsfx::kAccumulationBytes;
}

uint64_t geometry_rebuild_normals_clear_bytes(const GeometryInformation* source) {
  if (!source) return 0;
  // The GPU decides how many vertices such a source really has, so the CPU count cannot bound the
  // clear and the whole buffer is taken.
  if (source->gpu_allocated || source->gpu_written_header) return geometryrebuildnormalsfx::kAccumulationBytes;
  return std::min<uint64_t>(uint64_t{source->vertex_count} * geometryrebuildnormalsfx::kBytesPerVertex,
                            geometryrebuildnormalsfx::kAccumulationBytes);
}

// Passing 0 triangles drops the phrase about several surfaces. The closing maximum counts vertices
// alone, so a mesh with staged triangles reaches the limit sooner.
std::string geometry_rebuild_normals_refusal(uint64_t vertices, uint64_t triangles) {
  return fmt::format(
      "Source too large: {0} vertices{1} need {2} bytes; the accumulation buffer holds {3} bytes "
      "({4} bytes a vertex, {5} a triangle of a mesh with several surfaces: at most {6} vertices)",
      vertices, triangles ? fmt::format(" and {} triangles of several surfaces", triangles) : std::string(),
      vertices * geometryrebuildnormalsfx::kBytesPerVertex + triangles * geometryrebuildnormalsfx::kBytesPerTriangle,
      geometryrebuildnormalsfx::kAccumulationBytes, geometryrebuildnormalsfx::kBytesPerVertex,
      geometryrebuildnormalsfx::kBytesPerTriangle,
      geometryrebuildnormalsfx::kAccumulationBytes / geometryrebuildnormalsfx::kBytesPerVertex);
}

ShaderProgram* geometryrebuildnormalsfx::PrepareProgram() {
  return rebuild_normals_program("MAIN_REBUILD_NORMALS_PREPARE_BUFFERS");
}
ShaderProgram* geometryrebuildnormalsfx::FinalProgram() { return rebuild_normals_program("MAIN_REBUILD_NORMALS"); }
// One accumulation buffer for every instance: each prepare pass clears what it adds to.
GpuBuffer* geometryrebuildnormalsfx::AccumulationBuffer() {
  // Since the instances share it, its contents mean something only within one Generate call:
  // another operator's prepare stage clears and overwrites them.
  return rebuild_normals_shared().Buffer(kAccumulationName,
                                         [] { return gpubufferCreateGpuOnly(kAccumulationName, kAccumulationBytes); });
}

EngineComponent* geometryrebuildnormalsfx::Create(const std::string& name) {
  return new geometryrebuildnormalsfx(name);
}

void geometry_rebuild_normals_register_type() {
  ComponentTypeRegistry[geometryrebuildnormalsfx::kTypeIndex].factory = geometryrebuildnormalsfx::Create;
}

geometryrebuildnormalsfx::geometryrebuildnormalsfx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  if (rebuild_normals_runs_here()) {
    PrepareProgram();  // built with the first instance, for prewarming
    FinalProgram();
  } else {
    LOG_ERROR("The device has no float atomic additions on storage buffers: %s is not built", kProgramPath);
  }
  {
    ScopedCvarBranch branch(&node_);
    RegisterExport();
    RegisterObject();
  }
  // No statistics text is registered for this class, so no read-back buffer is requested either.
  FinishSetup(false);
  AccumulationBuffer();
}

AttributeList geometryrebuildnormalsfx::OutputAttributes(const GeometryInformation& source) const {
  AttributeList attributes = GeometryOperatorComponent::OutputAttributes(source);
  bool has_normals = false;
  for (const VertexAttribute& attribute : attributes) has_normals |= attribute.builtin_id == VTX_NORMALS;
  // The output needs a normals attribute to write to even if the source has none. It is appended
  // last, so the source's attributes keep their order.
  if (!has_normals) attributes.push_back(BuiltinVertexAttributes[VTX_NORMALS]);
  return attributes;
}

// The item's callback runs in every pass; BeginGeneration inside Generate lets only the Geometry
// pass through.
void geometryrebuildnormalsfx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists); }

void geometryrebuildnormalsfx::Generate(Camera*, const Matrix& item, int32_t pass, Timestep) {
  GeometryInformation* source = nullptr;
  GeometryInformation* output = nullptr;
  if (!BeginGeneration(pass, source, output)) return;
  const int32_t surfaces = static_cast<int32_t>(source->surfaces.size());
  {
    GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:Generate", name));
    ShaderProgram* prepare = PrepareProgram();
    ShaderProgram* final_program = FinalProgram();
    GpuBuffer* accumulation = AccumulationBuffer();
    // Checked before anything is dispatched: a prepare stage without its final stage would leave
    // the output unwritten.
    if (!usable(prepare) || !usable(final_program) || !accumulation) {
      gpubufferZero(output->header);
      return;
    }
    // Triangles take accumulation space only when their indices are staged, so any other source is
    // measured by its vertices alone.
    const uint64_t triangles =
        geometry_rebuild_normals_stages_indices(source) ? static_cast<uint64_t>(geomGetTriangleCount(source)) : 0;
    if (!geometry_rebuild_normals_fits(source->vertex_count, triangles)) {
      ReportMessage(2, geometry_rebuild_normals_refusal(source->vertex_count, triangles));
      gpubufferZero(output->header);
      return;
    }
    if (surfaces > 1) LOG_WARNING_AT("render_frame", "%s", kGeometryRebuildNormalsWarning);

    const std::vector<GeometryRebuildNormalsParams> blocks = geometry_rebuild_normals_blocks(surfaces);
    GeometryRebuildNormalsParams params{};
    // The binding takes the address of params, so params is declared outside both stages and must
    // hold the right block before each call.
    auto bind_common = [&](BufferBindingMap& bindings) {
      geometry_operator_bind_meshes(bindings, source, output);
      const auto info = GPUOnlyMemoryAllocator::InfoBinding();
      bindings[info.first] = info.second;
      bindings["GeometryRebuildNormalsParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
      bindings["AccumulationBuffer"] = BufferBinding::Whole(accumulation);
    };

    {
      ComponentComputeStep step(prepare, kClassName, name, "Prepare");
      // Only the records the kernels add to need zeroes: clearing the whole buffer
      // would cost as much as the sums themselves for a mid-sized mesh.
      const uint64_t clear = geometry_rebuild_normals_clear_bytes(source);
      // Has to precede the dispatches, since the kernels add to what the buffer holds and
      // leftovers from an earlier generation would enter the sums. A clear size of 0 skips the
      // fill.
      if (clear && step.IsOpen()) gpubufferFillRange(step.Context(), accumulation, 0, clear, 0, true);
      step.DispatchItems(static_cast<uint32_t>(surfaces), {kGeometryGenerateGroups},
                         [&](uint32_t i, BufferBindingMap& bindings) {
                           // Block i pairs with surface i's index buffer. The assignment comes
                           // first because bind_common hands over params.
                           params = blocks[i];
                           bind_common(bindings);
                           bindings["InIndexBuffer"] = BufferBinding::Whole(source->surfaces[i]->index_buffer);
                         });
    }
    {
      ComponentComputeStep step(final_program, kClassName, name, "Render");
      // The -1, -1 block belongs to the dispatch that covers the whole mesh, not one surface.
      params = blocks.back();
      BufferBindingMap bindings;
      bind_common(bindings);
      // The pool, where the output's indices of every surface lie.
      bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[0]->index_buffer);
      // The source's indices, read here unless they were staged: surface 0's buffer,
      // or the pool that holds every surface of a source made on the GPU (a source
      // without surfaces has none to read).
      GpuBuffer* indices = !source->surfaces.empty() ? source->surfaces[0]->index_buffer : nullptr;
      // A source without an index buffer gets the dummy buffer, so the binding is never null.
      bindings["InIndexBuffer"] = BufferBinding::Whole(indices ? indices : geomGetDummyAttributeBuffer());
      step.Dispatch(bindings, {kGeometryGenerateGroups});
    }
  }
  // Reached only after both stages ran; the early returns above push no frame item for this
  // generation.
  EndGeneration(matIdentity(), item);
}
