/*
 * Copies a mesh on the GPU while filling in the vertex attributes that are switched on. Process
 * queues an item that leads to Generate, which gets the source and output meshes from the base
 * class, clears the output header and records one compute item per source surface. Params turns
 * the switches into the block each item reads. Generation has to be closed with EndGeneration, but
 * only after BeginGeneration has accepted the pass.
 */
#include "components/geometry/geometry_create_attribute.h"

#include <fmt/format.h>

#include <string>

#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/render_lists.h"
#include "system/debugger.h"

namespace {

// The static reference makes every instance ask the same program set, keyed by the class name.
ShaderProgram* create_attribute_program() {
  static ComponentProgramSet& set = component_program_set(geometrycreateattributefx::kClassName);
  // The kernel takes pool space itself: it must know where the pool ends.
  return set.Compute(geometrycreateattributefx::kProgramPath,
                     {{"MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE", "main"},
                      {"GPU_MEMORY_POOL_SIZE", std::to_string(gpubufferPoolSize())}});
}

}  // namespace

EngineComponent* geometrycreateattributefx::Create(const std::string& name) {
  return new geometrycreateattributefx(name);
}

void geometry_create_attribute_register_type() {
  ComponentTypeRegistry[geometrycreateattributefx::kTypeIndex].factory = geometrycreateattributefx::Create;
}

geometrycreateattributefx::geometrycreateattributefx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  {
    // Variables registered while this scope is alive go under the component's node, so a new one
    // belongs before the closing brace, ahead of FinishSetup.
    ScopedCvarBranch branch(&node_);
    RegisterExport();
    CvarTreeRegisterBool(&create_normal, "Create Normal", 0.0f);
    CvarTreeRegisterBool(&create_albedo, "Create Albedo", 0.0f);
    CvarTreeRegisterBool(&create_uv0, "Create UV0", 0.0f);
    CvarTreeRegisterBool(&create_uv1, "Create UV1", 0.0f);
    CvarTreeRegisterBool(&create_custom0, "Create Custom0", 0.0f);
    CvarTreeRegisterBool(&create_custom1, "Create Custom1", 0.0f);
    CvarTreeRegisterBool(&copy_present, "Copy Present Attributes", 1.0f);
    RegisterObject();
    RegisterGeometryText();
  }
  FinishSetup();
  create_attribute_program();  // built with the first instance, for prewarming
}

GeometryCreateAttributeParams geometrycreateattributefx::Params(int32_t surface_count, int32_t surface_index) const {
  GeometryCreateAttributeParams p{};
  // Bit 0 is set whatever the switches say. With Create Normal and Create UV0 on, the mask is 1 +
  // 2 + 8 = 11; bit 5 has no switch and stays clear.
  p.attribute_mask = 1;
  const struct {
    const Cvar* flag;
    int bit;
  } bits[] = {{&create_normal, 1}, {&create_albedo, 2}, {&create_uv0, 3},
              {&create_uv1, 4},    {&create_custom0, 6}, {&create_custom1, 7}};
  for (const auto& b : bits)
    if (b.flag->IsOn()) p.attribute_mask |= 1 << b.bit;
  p.copy_present = copy_present.IsOn() ? 1 : 0;
  p.surface_index = surface_index;
  p.surface_count = surface_count;
  return p;
}

void geometrycreateattributefx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists); }

void geometrycreateattributefx::Generate(Camera*, const Matrix& item, int32_t pass, Timestep) {
  GeometryInformation* source = nullptr;
  GeometryInformation* output = nullptr;
  // Both pointers stay null until this call fills them, so nothing may use them before the test
  // has passed.
  if (!BeginGeneration(pass, source, output)) return;
  // The node editor's "Trigger breakpoint" sets the flag for one frame (it clears it at
  // its next draw).
  if (break_request) debugger_break_if_attached();
  const int32_t surfaces = static_cast<int32_t>(source->surfaces.size());
  {
    GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:Generate", name));
    // Cleared before the dispatches, so that nothing from the previous generation is left in the
    // header when the kernel writes it.
    gpubufferZero(output->header);
    ComponentComputeStep recorder(create_attribute_program(), kClassName, name, "Prepare");
    // Declared outside the callback because the binding below takes its address, which must
    // outlive the callback's return. The callback refills it for each surface.
    GeometryCreateAttributeParams params{};
    recorder.DispatchItems(static_cast<uint32_t>(surfaces), {}, [&](uint32_t i, BufferBindingMap& bindings) {
      params = Params(surfaces, static_cast<int32_t>(i));
      geometry_operator_bind_meshes(bindings, source, output);
      const auto info = GPUOnlyMemoryAllocator::InfoBinding();
      bindings[info.first] = info.second;
      bindings["GeometryCreateAttributeParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
      // Input and output surfaces are paired by index, so the output needs at least as many
      // surfaces as the source.
      bindings["InIndexBuffer"] = BufferBinding::Whole(source->surfaces[i]->index_buffer);
      bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[i]->index_buffer);
    });
  }
  EndGeneration(matIdentity(), item);
}
