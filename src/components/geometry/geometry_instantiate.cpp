/*
 * Records the compute passes that fill an output mesh with one copy of the source mesh per linked
 * instance. Process queues a render item, and its callback Generate resolves the source, the
 * output and the instance set, zeroes the output header, then runs the shared finalize program
 * before the component's own render program. The order matters, since render writes into the space
 * that finalize has sized and taken. Both passes bind their common buffers through one lambda over
 * locals of Generate.
 */
#include "components/geometry/geometry_instantiate.h"

#include <fmt/format.h>

#include "components/framework/renderer_draw_blocks.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/render_lists.h"
#include "system/debugger.h"
#include "system/log.h"

namespace {

// Shared by every instance: the finalize entry has no per-component code.
ShaderProgram* instantiate_finalize_program() {
  // Only the set is kept here; the program pointer is asked for again on each call, so Generate
  // holds none across frames.
  static ComponentProgramSet& set = component_program_set(geometryinstantiatefx::kClassName);
  return set.Compute(geometryinstantiatefx::kProgramPath,
                     geometry_pool_kernel_defines("MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE"));
}

// A stand-in camera for callers without one (identity view and projection).
const Camera& instantiate_camera_or_identity(const Camera* camera) {
  // Made on the first call and kept for the life of the program, so the returned reference stays
  // valid after the call.
  static const Camera identity = [] {
    Camera c;
    c.world = matIdentity();
    c.view = matIdentity();
    c.projection = matIdentity();
    return c;
  }();
  return camera ? *camera : identity;
}

}  // namespace

ShaderProgram* geometryinstantiatefx::FinalizeProgram() { return instantiate_finalize_program(); }

EngineComponent* geometryinstantiatefx::Create(const std::string& name) { return new geometryinstantiatefx(name); }

void geometry_instantiate_register_type() {
  ComponentTypeRegistry[geometryinstantiatefx::kTypeIndex].factory = geometryinstantiatefx::Create;
}

geometryinstantiatefx::geometryinstantiatefx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  instantiate_finalize_program();  // built with the first instance, for prewarming
  {
    // The braces limit the branch object to the registrations; it is destroyed before FinishSetup
    // runs.
    ScopedCvarBranch branch(&node_);
    RegisterExport();
    CvarTreeRegisterBool(&export_factor, "Export Factor As Custom0", 0.0f);
    RegisterObject();
    RegisterGeometryText();
  }
  FinishSetup();
  // This pin is added after FinishSetup, so the pin lists have to be rebuilt once it is in
  // declared_inputs.
  instances_ = new InputPin("inst", {PinTypeInstances}, false);
  declared_inputs.push_back(instances_);
  RebuildPinLists();
  render_program_ = shaderBuildCompute(kProgramPath, geometry_pool_kernel_defines("MAIN_INSTANTIATE_GEOMETRY_RENDER"));
}

geometryinstantiatefx::~geometryinstantiatefx() = default;

InstancingBuffers* geometryinstantiatefx::LinkedInstances() {
  if (!instances_ || instances_->connections.empty()) return nullptr;
  // Only the first connection counts. The cast gives null for a null result as well as for a
  // resource of another type, so the caller has one case to test.
  auto* resource = dynamic_cast<InstancingResource*>(
      graph_output_resource(CurrentRoot, instances_->connections.front(), PinTypeInstances));
  return resource ? resource->buffers : nullptr;
}

void geometryinstantiatefx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists); }

void geometryinstantiatefx::Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep) {
  GeometryInformation* source = nullptr;
  GeometryInformation* output = nullptr;
  if (!BeginGeneration(pass, source, output)) return;
  // The node editor's "Trigger breakpoint" sets the flag for one frame.
  if (break_request) debugger_break_if_attached();
  const InstancingBuffers* instances = LinkedInstances();
  if (!instances) {
    gpubufferZero(output->header);
    return;
  }
  const int32_t surfaces = static_cast<int32_t>(source->surfaces.size());
  {
    GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:Generate", name));
    // Several surfaces only cause a warning; the render step below still dispatches once for each
    // of them.
    if (surfaces > 1) LOG_WARNING_AT("geometryinstantiatefxrender_frame", "%s", kGeometryOneSurfaceWarning);
    // Cleared before the programs are tested, so that a missing or failed one leaves zero counts
    // and not those of an earlier frame.
    gpubufferZero(output->header);
    ShaderProgram* finalize = FinalizeProgram();
    ShaderProgram* render = render_program_.get();
    if (!finalize || finalize->failed || !render || render->failed) return;

    TransformParams transforms;
    transform_params_fill_geometry_operator(transforms, instantiate_camera_or_identity(camera), item);

    GeometryInstantiateParams params{};
    // The bindings are given the addresses of params and transforms, so both are declared outside
    // the pass blocks and outlive the dispatches. Each pass must set params before it calls this.
    auto bind_common = [&](BufferBindingMap& bindings) {
      geometry_operator_bind_meshes(bindings, source, output);
      instancing_bind_buffers(instances, bindings, "");
      bindings["GeometryInstantiateParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
      bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
    };

    {
      ComponentComputeStep prepare(finalize, kClassName, name, "Prepare");
      // With 3 surfaces this pass gets {3, -1}, and the render items below get {3, 0}, {3, 1} and
      // {3, 2}.
      params = {surfaces, -1, {0, 0}};
      BufferBindingMap bindings;
      bind_common(bindings);
      // The allocator's info is bound for this pass alone, because finalize takes the pool space
      // itself on the GPU; no Allocate call follows it.
      const auto info = GPUOnlyMemoryAllocator::InfoBinding();
      bindings[info.first] = info.second;
      BindMaterialTextures(prepare.Context(), FrameMaterialTextures);
      prepare.Dispatch(bindings, {kGeometryGenerateGroups});
    }
    {
      ComponentComputeStep render_step(render, kClassName, name, "Render");
      render_step.DispatchItems(static_cast<uint32_t>(surfaces), {kGeometryGenerateGroups},
                                [&](uint32_t i, BufferBindingMap& bindings) {
                                  params = {surfaces, static_cast<int32_t>(i), {0, 0}};
                                  bind_common(bindings);
                                  // Source surface i is written to output surface i, so the output
                                  // must have at least as many surfaces as the source.
                                  bindings["InIndexBuffer"] = BufferBinding::Whole(source->surfaces[i]->index_buffer);
                                  bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[i]->index_buffer);
                                  BindMaterialTextures(render_step.Context(), FrameMaterialTextures);
                                });
    }
  }
  // Reached only after both passes; the early returns above leave without it.
  EndGeneration(matIdentity(), item);
}
