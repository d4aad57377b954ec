/*
 * Copies a source mesh into an output mesh on the GPU, with linked modifiers compiled into the
 * shaders. Changes to variables or modifier links only mark the programs as outdated; Process
 * queues a render item, and Generate rebuilds what is marked and runs the prepare, finalize and
 * render passes in that order. The render and prepare programs belong to one component because
 * they contain its modifier code, while the finalize program and the copy flags are shared by all
 * instances.
 */
#include "components/geometry/geometry_copy_deform.h"

#include <fmt/format.h>

#include "components/framework/modifier_injection.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/modifiers/modifier_pass.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/render_lists.h"
#include "system/debugger.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

ComponentProgramSet& copy_deform_shared() {
  static ComponentProgramSet& set = component_program_set(geometrycopydeformfx::kClassName);
  return set;
}

// Stands in for a missing camera, so that Generate can fill its transform parameters without a
// branch of its own; world, view and projection are then identity.
const Camera& copy_deform_camera_or_identity(const Camera* camera) {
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

// The defines here carry no modifier code, which is what lets instances with different links use
// the same program.
ShaderProgram* geometrycopydeformfx::FinalizeProgram() {
  return copy_deform_shared().Compute(
      kProgramPath, geometry_pool_kernel_defines("MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS_FINALIZE"));
}

// One copy-flag buffer for every instance: each prepare pass clears it before use.
GpuBuffer* geometrycopydeformfx::VertexCopyFlags() {
  return copy_deform_shared().Buffer(kVertexCopyFlagBufferName, [] {
    return gpubufferCreateGpuOnly(kVertexCopyFlagBufferName, kVertexCopyFlagBytes);
  });
}

EngineComponent* geometrycopydeformfx::Create(const std::string& name) { return new geometrycopydeformfx(name); }

void geometry_copy_deform_register_type() {
  ComponentTypeRegistry[geometrycopydeformfx::kTypeIndex].factory = geometrycopydeformfx::Create;
}

geometrycopydeformfx::geometrycopydeformfx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  // Made with the first instance, so that prewarming compiles the program.
  FinalizeProgram();
  VertexCopyFlags();
  {
    ScopedCvarBranch branch(&node_);
    RegisterExport();
    CvarTreeRegisterBool(&create_copy, "Create Copy", 1.0f);
    CvarTreeRegisterBool(&copy_normal, "Copy Normal", 1.0f);
    CvarTreeRegisterBool(&copy_albedo, "Copy Albedo", 1.0f);
    CvarTreeRegisterBool(&copy_uv0, "Copy UV0", 1.0f);
    CvarTreeRegisterBool(&copy_uv1, "Copy UV1", 1.0f);
    CvarTreeRegisterBool(&copy_custom0, "Copy Custom0", 1.0f);
    CvarTreeRegisterBool(&copy_all, "Copy All Attributes", 1.0f);
    CvarTreeRegisterBool(&export_factor, "Export Factor As Custom0", 0.0f);
    RegisterObject();
    RegisterGeometryText();
  }
  FinishSetup();
  // These two pins are appended after FinishSetup, so RebuildPinLists has to run once more below
  // for the lists to include them. The copy pin takes factors only; the deform pin takes vertex
  // modifiers as well.
  vm_copy_ = new InputPin("vm copy", {PinTypeModifierFactor}, true);
  vm_deform_ = new InputPin("vm deform", {PinTypeVertexModifier, PinTypeModifierFactor}, true);
  declared_inputs.push_back(vm_copy_);
  declared_inputs.push_back(vm_deform_);
  RebuildPinLists();
}

geometrycopydeformfx::~geometrycopydeformfx() = default;

// Hands out pointers to the live variables, so a write through them shows in the next ModelMatrix
// call. A caller may pass null for a part it does not want.
bool geometrycopydeformfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &scale;
  return true;
}

void geometrycopydeformfx::ApplyVariables() {
  RebuildFromSource();
  // Nothing is compiled here: the next Generate that gets past BeginGeneration does it, so several
  // changes before then cost one rebuild.
  rebuild_ = 1;
}

// A change on any pin refreshes the source, but only the two modifier pins alter the shader code
// and so ask for new programs.
void geometrycopydeformfx::InputChanged(int32_t pin) {
  RebuildFromSource();
  if ((vm_copy_ && pin == vm_copy_->id) || (vm_deform_ && pin == vm_deform_->id)) rebuild_ = 1;
}

Matrix geometrycopydeformfx::ModelMatrix() const {
  // The builder modifierTransformMatrix uses, on the unregistered pair.
  const float one[3] = {1.0f, 1.0f, 1.0f};
  // The fixed scale of 1 means that position and rotation alone shape this matrix.
  return modifier_gizmo_matrix(position, rotation, one);
}

GeometryCopyDeformParams geometrycopydeformfx::Params(CopyDeformPass pass, int32_t surface_count,
                                                      int32_t surface_index) const {
  GeometryCopyDeformParams p{};
  p.surface_count = surface_count;
  // Finalize works on the mesh as a whole, so its surface index is -1 whatever the caller passes.
  p.surface_index = pass == CopyDeformPass::Finalize ? -1 : surface_index;
  if (copy_all.IsOn()) {
    p.copy_mask = -1;
  } else {
    // Bit 0 is set whatever the switches say. With only Copy Normal and Copy UV0 on, the mask is 1
    // + 2 + 8 = 11; with all five on it is 95. Bit 5 has no switch, so only Copy All Attributes,
    // whose -1 sets every bit, includes it.
    p.copy_mask = 1;
    const struct {
      const Cvar* flag;
      int bit;
    } bits[] = {{&copy_normal, 1}, {&copy_albedo, 2}, {&copy_uv0, 3}, {&copy_uv1, 4}, {&copy_custom0, 6}};
    for (const auto& b : bits)
      if (b.flag->IsOn()) p.copy_mask |= 1 << b.bit;
  }
  const bool create = create_copy.IsOn();
  // Prepare and finalize also turn the switch on when copy modifiers have bindings. With Create
  // Copy off and one such modifier linked, they get 1 while render gets 0.
  if (pass == CopyDeformPass::Render)
    p.copy_switch = create ? 1 : 0;
  else
    p.copy_switch = create || !copy_block_.bindings.empty() ? 1 : 0;
  p.export_factor = export_factor.IsOn() ? 1 : 0;
  return p;
}

void geometrycopydeformfx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists, ModelMatrix()); }

// Collects the modifier code of both pins, then compiles the two programs that contain it. Deform
// must be collected first, because the size of its binding list is the starting number for the
// copy block.
void geometrycopydeformfx::RebuildPrograms() {
  retired_.Sweep();
  EventLog::AddLog("%s", kCopyDeformDeformLogLine);
  collect_modifier_code(modifier_links_of_input(CurrentRoot, *vm_deform_), 0, deform_block_);
  EventLog::AddLog("%s", kCopyDeformCopyLogLine);
  // With three deform bindings the copy block starts at 3, so the two blocks do not share numbers
  // in the render program, which contains both.
  collect_modifier_code(modifier_links_of_input(CurrentRoot, *vm_copy_),
                        static_cast<int32_t>(deform_block_.bindings.size()), copy_block_);

  ShaderDefines render = geometry_pool_kernel_defines("MAIN_COPY_DEFORM_GEOMETRY_RENDER");
  ShaderDefines prepare = geometry_pool_kernel_defines("MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS");
  // Deform code goes into the render program only. Copy code goes into both programs, and its
  // defines are left out altogether when there is none.
  render[kInlineVertexModifiersParams] = deform_block_.params;
  render[kInlineVertexModifiersTransform] = deform_block_.transform;
  if (!copy_block_.transform.empty()) {
    for (ShaderDefines* defines : {&render, &prepare}) {
      (*defines)["INLINE_COPY_MODIFIERS_PARAMS_BLOCK"] = copy_block_.params;
      (*defines)["INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = copy_block_.transform;
    }
  }
  std::unique_ptr<ShaderProgram> built_render = shaderBuildCompute(kProgramPath, render);
  std::unique_ptr<ShaderProgram> built_prepare = shaderBuildCompute(kProgramPath, prepare);
  // The old programs go to retired_ instead of being destroyed by the assignments below. They are
  // replaced even when a build failed, and Generate then stops at its program check until a later
  // rebuild succeeds.
  retired_.Retire(std::move(render_program_));
  retired_.Retire(std::move(prepare_program_));
  render_program_ = std::move(built_render);
  prepare_program_ = std::move(built_prepare);
}

void geometrycopydeformfx::Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep) {
  GeometryInformation* source = nullptr;
  GeometryInformation* output = nullptr;
  // On false a pending rebuild stays pending, since rebuild_ is not touched. On true both meshes
  // must be set, as they are used below without a test.
  if (!BeginGeneration(pass, source, output)) return;
  // The node editor's "Trigger breakpoint" sets the flag for one frame.
  if (break_request) debugger_break_if_attached();
  const int32_t surfaces = static_cast<int32_t>(source->surfaces.size());
  {
    GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:Generate", name));
    if (surfaces > 1) LOG_WARNING_AT("geometrycopydeformfxrender_frame", "%s", kGeometryOneSurfaceWarning);
    // Cleared ahead of the early returns below, so that a frame that stops there does not leave
    // the previous header contents in place.
    gpubufferZero(output->header);
    // A count of 1 rebuilds in this call and 0 means nothing is pending. This must come before the
    // program pointers are fetched below, or they would point at retired programs.
    if (rebuild_ > 0 && --rebuild_ == 0) RebuildPrograms();
    // The error text stays in its block until the code is collected again, so it is reported on
    // each Generate and does not stop the passes by itself.
    if (deform_block_.error) ReportMessage(2, deform_block_.error_text);
    if (copy_block_.error) ReportMessage(2, copy_block_.error_text);
    // A CPU source states its vertex count; one the GPU made is bounded by the kernels.
    if (!source->gpu_allocated && source->vertex_count > kVertexCopyFlagVertices) {
      // A source with exactly kVertexCopyFlagVertices vertices is still accepted.
      ReportMessage(2, fmt::format("Source geometry has {0} vertices; Geometry: Copy/Deform handles at most {1}",
                                   source->vertex_count, kVertexCopyFlagVertices));
      return;
    }
    ShaderProgram* prepare = prepare_program_.get();
    ShaderProgram* finalize = FinalizeProgram();
    ShaderProgram* render = render_program_.get();
    GpuBuffer* flags = VertexCopyFlags();
    if (!prepare || prepare->failed || !render || render->failed || !finalize || finalize->failed || !flags) return;

    TransformParams transforms;
    transform_params_fill_geometry_operator(transforms, copy_deform_camera_or_identity(camera), item);
    const auto info = GPUOnlyMemoryAllocator::InfoBinding();

    // Lives outside the callbacks so that the address given to CpuData stays valid after a
    // callback returns. Each pass assigns it before calling bind_common.
    GeometryCopyDeformParams params{};
    auto bind_common = [&](BufferBindingMap& bindings) {
      geometry_operator_bind_meshes(bindings, source, output);
      bindings["GeometryCopyDeformParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
      bindings["VertexCopyFlagBuffer"] = BufferBinding::Whole(flags);
      bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
    };
    // Kept apart from bind_common because finalize has no single surface to bind. The output needs
    // at least as many surfaces as the source.
    auto bind_surface = [&](BufferBindingMap& bindings, int32_t i) {
      bindings["InIndexBuffer"] = BufferBinding::Whole(source->surfaces[i]->index_buffer);
      bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[i]->index_buffer);
    };

    const uint32_t surface_count = static_cast<uint32_t>(surfaces);
    {
      ComponentComputeStep step(prepare, kClassName, name, "Prepare");
      step.DispatchItems(surface_count, {kGeometryGenerateGroups}, [&](uint32_t i, BufferBindingMap& bindings) {
        params = Params(CopyDeformPass::Prepare, surfaces, static_cast<int32_t>(i));
        bind_common(bindings);
        buffer_bindings_add_modifier_bindings(bindings, &copy_block_);
        bindings[info.first] = info.second;
        bind_surface(bindings, static_cast<int32_t>(i));
        // Clearing for each surface keeps the flags of surface 0, or of another component sharing
        // the buffer, from reaching surface 1.
        gpubufferFill(step.Context(), flags, true);
        BindMaterialTextures(step.Context(), FrameMaterialTextures);
      });
    }
    {
      // The finalize pass is timed under the prepare step's name too.
      ComponentComputeStep step(finalize, kClassName, name, "Prepare");
      params = Params(CopyDeformPass::Finalize, surfaces, -1);
      BufferBindingMap bindings;
      bind_common(bindings);
      buffer_bindings_add_modifier_bindings(bindings, &copy_block_);
      bindings[info.first] = info.second;
      BindMaterialTextures(step.Context(), FrameMaterialTextures);
      step.Dispatch(bindings, {kGeometryGenerateGroups});
    }
    {
      ComponentComputeStep step(render, kClassName, name, "Render");
      step.DispatchItems(surface_count, {kGeometryGenerateGroups}, [&](uint32_t i, BufferBindingMap& bindings) {
        params = Params(CopyDeformPass::Render, surfaces, static_cast<int32_t>(i));
        bind_common(bindings);
        // Both blocks are bound because the render program contains the code of both, whereas
        // prepare and finalize bind only the copy block.
        buffer_bindings_add_modifier_bindings(bindings, &deform_block_);
        buffer_bindings_add_modifier_bindings(bindings, &copy_block_);
        bind_surface(bindings, static_cast<int32_t>(i));
        BindMaterialTextures(step.Context(), FrameMaterialTextures);
      });
    }
  }
  // Reached only when the three passes were issued; the early returns above skip it.
  EndGeneration(ModelMatrix(), item);
}
