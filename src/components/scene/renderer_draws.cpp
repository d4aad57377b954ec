/*
 * Turns a geometry, an optional instance set and linked modifier code into indirect surface draws.
 * The draw records are filled on the GPU, the binding map is completed with everything the
 * programs may read, and each surface is then drawn by its index, which selects its record by byte
 * offset. Modifier code goes into the slot materials, the same objects whose programs the draws
 * begin. Apart from the label's open flag nothing is kept between calls: graph root, framebuffer
 * and command context are the current ones at the time of the call.
 */
#include "components/scene/renderer_draws.h"

#include <algorithm>

#include "components/framework/material_slot.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/sceneplayer.h"
#include "system/event_log.h"

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"

// Follows the first link alone; further links on the pin are ignored. The cast turns a resource of
// another kind into null, and the functions below take null as "draw one instance".
InstancingBuffers* renderer_linked_instances(const InputPin* inst) {
  if (!inst || inst->connections.empty()) return nullptr;
  auto* resource = dynamic_cast<InstancingResource*>(
      graph_output_resource(CurrentRoot, inst->connections.front(), PinTypeInstances));
  return resource ? resource->buffers : nullptr;
}

bool renderer_surface_drawable(const Surface& surface) {
  return !surface.hidden && (surface.gpu_allocated || surface.triangle_count > 0);
}

GpuTransientRange renderer_build_draw_records(GeometryInformation* geometry, const InstancingBuffers* instances) {
  // A null geometry counts as having no surfaces, so the early return also protects the
  // dereferences further down.
  const uint32_t surface_count = geometry ? static_cast<uint32_t>(geometry->surfaces.size()) : 0;
  if (surface_count == 0) return {};
  // Space is reserved for every surface, hidden ones included, so that a surface's index is also
  // its record's index. Three surfaces take 60 bytes, with records at 0, 20 and 40.
  GpuTransientRange records = gpuringAllocIndirect(kRendererDrawRecordSize * surface_count);
  // The builder gets a parameter buffer in both cases; without an instance set it is the one
  // describing a single instance.
  const BufferBinding instance_params =
      instances ? instances->params_binding : BufferBinding(instancing_single_instance_params());
  if (geometry->header) {
    GFXAPI::ScopedPlainContext ctx;
    indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawTrianglesFromGeometry,
                                 .output = records,
                                 .instance_params = instance_params,
                                 .geometry = BufferBinding::Whole(geometry->header),
                                 .surface_index = static_cast<int32_t>(surface_count) - 1});
  }
  return records;
}

// Fills the caller's map in place and returns the same reference. The geometry and instance
// buffers go in before the modifier blocks, and since a name already bound is kept, a block's
// buffer cannot displace them.
BufferBindingMap& renderer_add_mesh_bindings(BufferBindingMap& bindings, const GeometryInformation* geometry,
                                             const InstancingBuffers* instances,
                                             std::initializer_list<const ModifierCodeBlock*> blocks,
                                             const Timestep& timestep) {
  buffer_bindings_add_geometry_prefixed(geometry, bindings, "");
  if (instances) {
    instancing_bind_buffers(instances, bindings, "");
  } else {
    instancing_bind_default_buffers(bindings, "");
  }
  for (const ModifierCodeBlock* block : blocks) buffer_bindings_add_modifier_bindings(bindings, block);
  buffer_bindings_add_global_variables(bindings, timestep);
  // Injected factors may read the ray-traced scene (mesh proximity): the frame's, else
  // the empty stand-in, so such a program draws (measuring nothing) instead of being
  // refused for an unbound buffer.
  bool reads_scene = false;
  // Null blocks are tested here because the block is dereferenced. One block that reads the scene
  // is enough, and the scene is bound once however many do.
  for (const ModifierCodeBlock* block : blocks)
    if (block && modifier_code_reads_raytrace_scene(*block)) reads_scene = true;
  if (reads_scene) {
    const RaytraceScene* scene = sceneplayer_raytrace_scene();
    buffer_bindings_add_raytrace_scene(bindings, scene ? scene : raytrace_scene_stand_in());
  }
  return bindings;
}

// The steps form one bracket: begin picks the program and state, textures and buffers are bound
// for it, the draw is recorded and EndRender closes it. When begin fails the function leaves
// before binding anything, so EndRender is called only for a render that was begun.
bool renderer_draw_surface(Material* material, int32_t pass, const GFXAPI::RenderState& state,
                           const BufferBindingMap& bindings, DrawTopology topology, const Surface& surface,
                           const GpuTransientRange& records, uint32_t index) {
  GFXAPI::CommandContext ctx;
  if (!BeginRenderGfxMaterial(ctx, material, pass, fbGetCurrent(), state)) return false;
  BindMaterialTextures(ctx, FrameMaterialTextures);
  // The shared curve and gradient textures that injected modifier code may read
  // (falloff curves, gradient lookups); programs that do not declare them ignore them.
  TextureBindingMap shared;
  // Either texture may be null, in which case its name is left out of the map rather than bound to
  // nothing.
  if (const GFXAPI::Texture* curves = curveGetTexture()) shared[kCurveTextureName] = TextureBinding::SampledMip0(curves, 0);
  if (const GFXAPI::Texture* gradients = gradientGetTexture())
    shared[kGradientTextureName] = TextureBinding::SampledMip0(gradients, 0);
  if (!shared.empty()) ctx.BindTextures(shared);
  ctx.BindBuffers(bindings);
  // The offset is in bytes: index 3 reads the record at byte 60. The index must therefore be the
  // surface's position in the geometry the records were built from, not a count of the surfaces
  // drawn so far.
  ctx.DrawIndexedIndirect(topology, surface.index_buffer, records, kRendererDrawRecordSize * index);
  ctx.EndRender();
  return true;
}

// Does nothing without an open context. The flag records that a label was really begun, so the
// destructor never ends one that was not.
CurrentContextLabel::CurrentContextLabel(const std::string& name) {
  GFXAPI::CommandContext* current = GFXAPI::CommandContext::Current();
  if (!current || !current->IsOpen()) return;
  GFXAPI::DebugLabelBegin(current->CommandBuffer(), name.c_str());
  open_ = true;
}

// Asks for the current context again instead of keeping a pointer, so nothing is recorded if the
// context has closed in the meantime.
CurrentContextLabel::~CurrentContextLabel() {
  if (!open_) return;
  GFXAPI::CommandContext* current = GFXAPI::CommandContext::Current();
  if (current && current->IsOpen()) GFXAPI::DebugLabelEnd(current->CommandBuffer());
}

void renderer_inject_linked_modifiers(uint64_t owner_uuid, const InputPin& vm, const InputPin& vgm, const InputPin& fm,
                                      ModifierCodeBlock& vertex, ModifierCodeBlock& vertex_geometry,
                                      ModifierCodeBlock& fragment, MaterialSlotList& slots,
                                      size_t surface_count, bool tessellate) {
  EventLog::AddLog("%s", "Rebuild shader. Inject vertex modifiers\n");
  collect_modifier_code(modifier_links_of_input(CurrentRoot, vm), 0, vertex);
  // Each block's first index is the number of bindings before it, so the three collections must
  // run in this order. With 2 vertex bindings and 3 vertex-geometry bindings the blocks start at
  // 0, 2 and 5.
  const int32_t vertex_count = static_cast<int32_t>(vertex.bindings.size());
  collect_modifier_code(modifier_links_of_input(CurrentRoot, vgm), vertex_count, vertex_geometry);
  const int32_t fragment_first = vertex_count + static_cast<int32_t>(vertex_geometry.bindings.size());
  collect_modifier_factor_code(modifier_links_of_input(CurrentRoot, fm), fragment_first, fragment);
  // Slots and surfaces can differ in number: with 5 surfaces and 3 slots only 3 materials are
  // visited, which keeps the index inside the slot list.
  const size_t n = std::min(surface_count, slots.size());
  for (size_t i = 0; i < n; ++i) {
    Material* material = slots[i].material;
    if (!material) continue;
    material_use_tessellation(material, tessellate);
    // Declared inside the loop so that parameters resolved for one slot do not carry over to the
    // next material.
    MaterialParams params;
    material_resolve_params(owner_uuid, &slots[i], params);
    material_inject_modifier_code(material, vertex, vertex_geometry, fragment, params);
  }
}

void renderer_report_modifier_errors(EngineComponent& owner, std::initializer_list<const ModifierCodeBlock*> blocks) {
  for (const ModifierCodeBlock* block : blocks)
    if (block && block->error) owner.ReportMessage(2, block->error_text);
}
