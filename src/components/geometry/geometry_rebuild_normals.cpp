#include "components/geometry/geometry_rebuild_normals.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/render_lists.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"
#include "system/vulkan/vulkan_features.h"

namespace {

struct RebuildNormalsShared {
  std::unique_ptr<ShaderProgram> prepare;
  std::unique_ptr<ShaderProgram> final;
  GpuBuffer* accumulation = nullptr;
  bool reset_hook = false;
};

RebuildNormalsShared& rebuild_normals_shared() {
  static RebuildNormalsShared shared;
  return shared;
}

void drop_rebuild_normals_shared() {
  RebuildNormalsShared& s = rebuild_normals_shared();
  s.prepare.reset();
  s.final.reset();
  gpubufferRelease(s.accumulation);
  s.accumulation = nullptr;
}

void add_rebuild_normals_reset_hook() {
  RebuildNormalsShared& s = rebuild_normals_shared();
  if (s.reset_hook) return;
  GFXAPI::AddDeviceResetHook(drop_rebuild_normals_shared);
  s.reset_hook = true;
}

void build_rebuild_normals_programs() {
  RebuildNormalsShared& s = rebuild_normals_shared();
  if (s.prepare || s.final) return;
  // The kernels sum by float atomics; a device without them could not run the programs.
  if (vulkanState().device && !vulkanHasBufferFloatAtomicAdd()) {
    LOG_ERROR("The device has no float atomic additions on storage buffers: %s is not built",
              geometryrebuildnormalsfx::kProgramPath);
    return;
  }
  s.prepare = shaderBuildCompute(geometryrebuildnormalsfx::kProgramPath,
                                 geometry_pool_kernel_defines("MAIN_REBUILD_NORMALS_PREPARE_BUFFERS"));
  s.final =
      shaderBuildCompute(geometryrebuildnormalsfx::kProgramPath, geometry_pool_kernel_defines("MAIN_REBUILD_NORMALS"));
  add_rebuild_normals_reset_hook();
}

void make_rebuild_normals_accumulation() {
  RebuildNormalsShared& s = rebuild_normals_shared();
  if (s.accumulation) return;
  s.accumulation =
      gpubufferCreateGpuOnly(geometryrebuildnormalsfx::kAccumulationName, geometryrebuildnormalsfx::kAccumulationBytes);
  add_rebuild_normals_reset_hook();
}

bool usable(const ShaderProgram* program) { return program && !program->failed; }

}  // namespace

std::vector<GeometryRebuildNormalsParams> geometry_rebuild_normals_blocks(int32_t surface_count) {
  std::vector<GeometryRebuildNormalsParams> blocks;
  for (int32_t i = 0; i < surface_count; ++i) blocks.push_back({surface_count, i, {0, 0}});
  blocks.push_back({-1, -1, {0, 0}});
  return blocks;
}

bool geometry_rebuild_normals_stages_indices(const GeometryInformation* source) {
  return source && !source->gpu_allocated && source->surfaces.size() > 1;
}

bool geometry_rebuild_normals_fits(uint64_t vertices, uint64_t triangles) {
  return vertices * geometryrebuildnormalsfx::kBytesPerVertex + triangles * geometryrebuildnormalsfx::kBytesPerTriangle <=
         geometryrebuildnormalsfx::kAccumulationBytes;
}

uint64_t geometry_rebuild_normals_clear_bytes(const GeometryInformation* source) {
  if (!source) return 0;
  if (source->gpu_allocated || source->gpu_written_header) return geometryrebuildnormalsfx::kAccumulationBytes;
  return std::min<uint64_t>(uint64_t{source->vertex_count} * geometryrebuildnormalsfx::kBytesPerVertex,
                            geometryrebuildnormalsfx::kAccumulationBytes);
}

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

ShaderProgram* geometryrebuildnormalsfx::PrepareProgram() { return rebuild_normals_shared().prepare.get(); }
ShaderProgram* geometryrebuildnormalsfx::FinalProgram() { return rebuild_normals_shared().final.get(); }
GpuBuffer* geometryrebuildnormalsfx::AccumulationBuffer() { return rebuild_normals_shared().accumulation; }

EngineComponent* geometryrebuildnormalsfx::Create(const std::string& name) {
  return new geometryrebuildnormalsfx(name);
}

void geometry_rebuild_normals_register_type() {
  ComponentTypeRegistry[geometryrebuildnormalsfx::kTypeIndex].factory = geometryrebuildnormalsfx::Create;
}

geometryrebuildnormalsfx::geometryrebuildnormalsfx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  build_rebuild_normals_programs();
  {
    ScopedCvarBranch branch(&node_);
    RegisterExport();
    RegisterObject();
  }
  FinishSetup(false);
  make_rebuild_normals_accumulation();
}

AttributeList geometryrebuildnormalsfx::OutputAttributes(const GeometryInformation& source) const {
  AttributeList attributes = GeometryOperatorComponent::OutputAttributes(source);
  bool has_normals = false;
  for (const VertexAttribute& attribute : attributes) has_normals |= attribute.builtin_id == VTX_NORMALS;
  if (!has_normals) attributes.push_back(BuiltinVertexAttributes[VTX_NORMALS]);
  return attributes;
}

void geometryrebuildnormalsfx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists); }

void geometryrebuildnormalsfx::Generate(Camera*, const Matrix& item, int32_t pass, Timestep) {
  GeometryInformation* source = nullptr;
  GeometryInformation* output = nullptr;
  if (!BeginGeneration(pass, source, output)) return;
  const int32_t surfaces = static_cast<int32_t>(source->surfaces.size());
  {
    GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:Generate", name));
    RebuildNormalsShared& shared = rebuild_normals_shared();
    if (!usable(shared.prepare.get()) || !usable(shared.final.get()) || !shared.accumulation) {
      gpubufferZero(output->header);
      return;
    }
    const uint64_t triangles =
        geometry_rebuild_normals_stages_indices(source) ? static_cast<uint64_t>(geomGetTriangleCount(source)) : 0;
    if (!geometry_rebuild_normals_fits(source->vertex_count, triangles)) {
      ReportMessage(2, geometry_rebuild_normals_refusal(source->vertex_count, triangles));
      gpubufferZero(output->header);
      return;
    }
    if (surfaces > 1) LOG_WARNING_AT("render_frame", "%s", kGeometryRebuildNormalsWarning);

    const std::vector<GeometryRebuildNormalsParams> blocks = geometry_rebuild_normals_blocks(surfaces);
    auto bind_common = [&](BufferBindingMap& bindings, const GeometryRebuildNormalsParams& params) {
      bindings.clear();
      buffer_bindings_create(bindings);
      buffer_bindings_add_geometry_prefixed(source, bindings, "In");
      buffer_bindings_add_geometry_prefixed(output, bindings, "Out");
      const auto info = GPUOnlyMemoryAllocator::InfoBinding();
      bindings[info.first] = info.second;
      bindings["GeometryRebuildNormalsParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
      bindings["AccumulationBuffer"] = BufferBinding::Whole(shared.accumulation);
    };

    BufferBindingMap bindings;
    {
      GFXAPI::CommandContext ctx;
      if (ctx.BeginRenderCompute(shared.prepare.get())) {
        GpuQueryScope scope;
        scope.Begin(&ctx, fmt::format("{0}:{1}:Prepare", kClassName, name));
        // Only the records the kernels add to need zeroes: clearing the whole buffer
        // would cost as much as the sums themselves for a mid-sized mesh.
        const uint64_t clear = geometry_rebuild_normals_clear_bytes(source);
        if (clear) gpubufferFillRange(ctx, shared.accumulation, 0, clear, 0, true);
        for (int32_t i = 0; i < surfaces; ++i) {
          bind_common(bindings, blocks[i]);
          bindings["InIndexBuffer"] = BufferBinding::Whole(source->surfaces[i]->index_buffer);
          ctx.BindBuffers(bindings);
          ctx.Dispatch(kGeometryGenerateGroups, 1, 1);
          ctx.BarrierBoundResources();
        }
        scope.End();
        ctx.EndRender();
      }
    }
    {
      GFXAPI::CommandContext ctx;
      if (ctx.BeginRenderCompute(shared.final.get())) {
        GpuQueryScope scope;
        scope.Begin(&ctx, fmt::format("{0}:{1}:Render", kClassName, name));
        bind_common(bindings, blocks.back());
        // The pool, where the output's indices of every surface lie.
        bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[0]->index_buffer);
        // The source's indices, read here unless they were staged: surface 0's buffer,
        // or the pool that holds every surface of a source made on the GPU (a source
        // without surfaces has none to read).
        GpuBuffer* indices = !source->surfaces.empty() ? source->surfaces[0]->index_buffer : nullptr;
        bindings["InIndexBuffer"] = BufferBinding::Whole(indices ? indices : geomGetDummyAttributeBuffer());
        ctx.BindBuffers(bindings);
        ctx.Dispatch(kGeometryGenerateGroups, 1, 1);
        ctx.BarrierBoundResources();
        ctx.BarrierBoundResources();
        scope.End();
        ctx.EndRender();
      }
    }
  }
  EndGeneration(matIdentity(), item);
}
