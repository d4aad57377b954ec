/*
 * Draws the particles of a linked container as small built-in shapes, opaque tetrahedra or
 * additive quads, and can also feed them as points into the scene's voxel buffers. One mesh holds
 * kParticleMeshCopies copies of the shape, so a single instance covers that many particle slots.
 * Process must run first each frame: it registers the material, keeps the resulting index in
 * frame_material_index and pushes a render item. The item calls the subclass's Draw once per pass,
 * which picks the passes it serves, finds the container through the "particles" pin, updates it
 * and hands it to DrawContainer or Voxelize. Both of those read the index that Process stored.
 */
#include "components/particles/particle_renderers.h"

#include <fmt/format.h>

#include <algorithm>

#include "components/framework/renderer_draw_blocks.h"
#include "components/particles/particle_container.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr const char* kInstancedClass = "particlerendererinstancedfx";
constexpr const char* kBlendedClass = "particlerendererblendedfx";
constexpr const char* kVoxelizeName = "VX Partitioning (Points)";
// Applied to the unit shape below: the apex at 1.333 ends up about 0.2 above the base, and the
// base corners about 0.14 from the axis.
constexpr float kTetrahedronScale = 0.15f;

// The particle tetrahedron: apex up, base on y = 0.
GeometryInformation* build_tetrahedron() {
  // A regular tetrahedron: the base corners lie 120 degrees apart on a circle of radius 0.943, and
  // all edges are about 1.633 long.
  static const float points[4][3] = {{0.0f, 1.333f, 0.0f}, {0.943f, 0.0f, 0.0f}, {-0.471f, 0.0f, 0.816f},
                                     {-0.471f, 0.0f, -0.816f}};
  // The corners of each face run counter-clockwise seen from outside, the base included, so a new
  // or reordered face must keep that winding to face the same way as the rest.
  static const uint32_t triangles[4][3] = {{2, 1, 0}, {3, 2, 0}, {1, 3, 0}, {1, 2, 3}};
  TriangleMesh* mesh = meshCreate(4, 4);
  if (!mesh) return nullptr;
  std::copy(&points[0][0], &points[0][0] + 12, mesh->positions);
  std::copy(&triangles[0][0], &triangles[0][0] + 12, mesh->triangles);
  const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]};
  GeometryInformation* shape = geomFromTriangleMesh(attributes, mesh);
  // Released before the result is checked, so the temporary mesh is freed on the failure path too.
  meshDestroy(mesh);
  if (!shape) return nullptr;
  const float scale[3] = {kTetrahedronScale, kTetrahedronScale, kTetrahedronScale};
  geomScalePositions(shape, scale);
  // Only attributes the conversion left out are added, so none appears twice.
  for (int32_t builtin : {VTX_ALBEDO, VTX_NORMALS}) {
    const VertexAttribute& attribute = BuiltinVertexAttributes[builtin];
    if (geomFindAttributeIndex(shape, attribute.name) < 0) geomAddAttribute(shape, attribute);
  }
  // Albedo white: the particle's colour and the material tint the shape.
  if (geomFindAttributeIndex(shape, "VTXAlbedo") >= 0)
    for (uint32_t v = 0; v < shape->vertex_count; ++v)
      if (auto* albedo = static_cast<float*>(geomGetAttributeData(shape, VTX_ALBEDO, v)))
        albedo[0] = albedo[1] = albedo[2] = 1.0f;
  return shape;
}

// A derived material of the named root; null when the root is missing.
std::unique_ptr<Material> clone_root(const char* root_name) {
  Material* root = RootMaterialRegistry::Find(root_name);
  return root ? Material::CloneFromRoot(root) : nullptr;
}

}  // namespace

uint32_t particle_renderer_instance_count(uint32_t max_particles) {
  // Rounds up so that a partly used last instance is still drawn. With 128 copies per instance,
  // 1000 particles give (1000 + 127) / 128 = 8 instances, and 0 particles give 0. The sum is made
  // in 64 bits because a count near the 32-bit limit would otherwise wrap to a tiny number.
  return static_cast<uint32_t>((static_cast<uint64_t>(max_particles) + kParticleMeshCopies - 1) / kParticleMeshCopies);
}

// Returns a mesh that the caller owns and still has to upload, or null when the shape or its clone
// can't be made; whatever was built by then is freed.
GeometryInformation* particle_renderer_build_mesh(bool quad) {
  GeometryInformation* shape = quad ? geomCreateQuad(1.0f, 1.0f) : build_tetrahedron();
  if (!shape) return nullptr;
  // The clone stays a single shape while the original grows. Appending the growing mesh to itself
  // would double it at each step instead of adding one copy.
  GeometryInformation* copy = geomClone(shape);
  if (!copy) {
    geomDestroy(shape);
    return nullptr;
  }
  // Starts at 1 because the shape itself is already the first copy.
  for (uint32_t k = 1; k < kParticleMeshCopies; ++k) geomAppend(shape, copy);
  geomDestroy(copy);
  return shape;
}

int32_t particle_renderer_vertices_per_copy(const GeometryInformation* mesh) {
  // The shift divides by 128, so it gives one copy's vertex count only while the mesh is built
  // from 128 copies: 512 vertices give 4. It has to change together with kParticleMeshCopies.
  return mesh ? static_cast<int32_t>(mesh->vertex_count >> 7) : 0;
}

// --- The shared renderer ---------------------------------------------------------------

particlerendererfx::particlerendererfx(int32_t type_index, const std::string& name, bool quad, const char* root_name)
    : EngineComponent(type_index, name), node_(name, nullptr), quad_(quad), root_name_(root_name) {}

// Called from the bodies of the derived constructors, not from the base constructor, because
// RegisterOwnVariables must reach the derived class's version, which C++ doesn't dispatch to while
// the base is still being constructed.
void particlerendererfx::Construct(int32_t slot_flags) {
  material = clone_root(root_name_);
  // The clone's Deferred program is this renderer's own, rebuilt by its material with the
  // defines the renderer gives it: a file change must not rebuild it on its own, also
  // after the material's rebuilds.
  if (material) shaderUnregisterProgram(material->pass_program);
  // The slot only borrows the pointer; the renderer's material member keeps ownership.
  slot.material = material.get();
  {
    // Everything registered inside this block lands under the renderer's node, with the slot's
    // variables one level deeper in "materials". A variable registered after the block would miss
    // the node.
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&size, "size", 1.0f, 0.0f, 5.0f);
    RegisterOwnVariables();
    ScopedCvarBranch materials("materials", CvarTreeTargetCurrent, nullptr);
    if (materials.branch()) materials.branch()->owner = this;
    material_slot_set_defaults(&slot, slot_flags);
    material_slot_register_variables(&slot);
  }
  node_.owner = this;

  GeometryInformation* geometry = particle_renderer_build_mesh(quad_);
  // The build can fail and leave the geometry null, which is why both Draw methods test mesh and
  // mesh->geometry before they draw.
  if (geometry) geomUpload(geometry, 0, geometry->vertex_count);
  mesh = entCreateObject(geometry);

  obj_input = new InputPin("obj", {PinTypeObjects}, false);
  declared_inputs.push_back(obj_input);
  particles_input = new InputPin("particles", {PinTypeParticles}, false);
  declared_inputs.push_back(particles_input);
  RebuildPinLists();
}

particlerendererfx::~particlerendererfx() {
  if (mesh) {
    // The geometry goes first, since its pointer is read from the mesh object deleted on the next
    // line.
    geomDestroy(mesh->geometry);
    delete mesh;
  }
}

// Reports success with null variables, as this component has no position, rotation or scale of its
// own. A caller may pass null for an output it doesn't want, but must check the ones it gets back.
bool particlerendererfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) {
  if (position) *position = nullptr;
  if (rotation) *rotation = nullptr;
  if (scale) *scale = nullptr;
  return true;
}

void particlerendererfx::InputsChanged() {
  // Looked up and kept, not used: the built-in shape is always drawn.
  obj_value_ = obj_input && !obj_input->connections.empty()
                   ? find_output_value_by_id(CurrentRoot, obj_input->connections.front())
                   : nullptr;
}

void particlerendererfx::InputChanged(int32_t pin) {
  // A change on the particles pin needs no work here, because LinkedContainer resolves that link
  // anew each time a draw asks for it.
  if (obj_input && pin == obj_input->id) InputsChanged();
}

particlecontainerfx* particlerendererfx::LinkedContainer() const {
  // Only the first connection counts; without one the result is null and the callers draw nothing.
  if (!particles_input || particles_input->connections.empty()) return nullptr;
  return particle_container_of_output(CurrentRoot, particles_input->connections.front());
}

// Built afresh for each draw, so it picks up the current size, the material index of this frame's
// Process and the length of the light list at that moment. Without a mesh, vertices_per_copy is 0.
InstancedMeshParams particlerendererfx::MeshParams() const {
  InstancedMeshParams params;
  params.size = size.value[0];
  params.copies = static_cast<int32_t>(kParticleMeshCopies);
  params.vertices_per_copy = particle_renderer_vertices_per_copy(mesh ? mesh->geometry : nullptr);
  params.material_index = frame_material_index;
  params.light_count = static_cast<int32_t>(FrameLightList.size());
  return params;
}

void particlerendererfx::Process(FrameRenderLists* lists, Timestep) {
  MaterialParams params;
  material_resolve_params(uuid, &slot, params);
  params.shadow_cast = true;
  params.shadow_receive = true;
  // False for the quads as well; their additive blending is set in the render state in
  // DrawContainer.
  params.transparent = false;
  // Registered anew in each Process and before the test of lists, so the index is refreshed even
  // when no item is pushed.
  frame_material_index = frame_materials_register(params, matIdentity());
  // Both counters add up over all draws until the next Process, so a renderer drawn in two passes
  // counts its instances twice.
  last_instances = 0;
  draws = 0;
  if (!lists) return;
  // The lambda captures this, so the renderer has to outlive the lists that hold the item.
  push_component_item(
      lists, this, matIdentity(),
      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) { Draw(camera, matrix, pass, step); },
      quad_ ? RenderItemKind::Blended : RenderItemKind::Ordinary);
}

// Expects a material, a camera, a container already updated for rendering and a mesh with
// vertices; Draw checks these before calling.
void particlerendererfx::DrawContainer(particlecontainerfx* container, Camera* camera, const Matrix& world,
                                       int32_t pass) {
  GeometryInformation* geometry = mesh->geometry;
  const uint32_t max_particles = container->buffers.max_particles;
  if (max_particles == 0 || !container->buffers.states) return;
  // A refused table entry: this frame has no material record to draw with.
  if (frame_material_index < 0) return;

  // Starts from the state in force and overrides only what the shape needs, so settings not named
  // here carry over from the caller.
  GFXAPI::RenderState state = GFXAPI::CurrentRenderState();
  if (quad_) {
    state.cull_mode = GFXAPI::CullMode::None;
    // Source and target are simply added: 0.25 drawn over 0.5 gives 0.75. Addition doesn't depend
    // on draw order, so the quads need no sorting. Depth writes are off so that one quad can't
    // hide another, while the depth test still lets nearer scene geometry cover them.
    state.src_blend = GFXAPI::BlendFactor::One;
    state.dst_blend = GFXAPI::BlendFactor::One;
    state.blend_op = GFXAPI::BlendOp::Add;
    state.depth_write = false;
    state.depth_test = true;
  } else {
    state.depth_write = true;
    state.depth_test = true;
  }

  GFXAPI::CommandContext ctx;
  // On failure nothing has been opened yet, neither the debug marker nor the bindings, so a plain
  // return is enough. After success each path must reach EndRender.
  if (!BeginRenderGfxMaterial(ctx, material.get(), pass, fbGetCurrent(), state)) return;

  const InstancedMeshParams mesh_params = MeshParams();
  TransformParams transforms{};
  transform_params_fill_instances(transforms, *camera, world);
  const BaseMaterialProperties base = base_material_properties(frame_material_index, renderer_tag_mask(tags));

  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  buffer_bindings_add_geometry_prefixed(geometry, bindings, "");
  buffer_bindings_add_particles_named(bindings, &container->buffers, "{}");
  instancing_bind_default_buffers(bindings, "");
  // One struct serves both shapes, but each binds its own byte count of it; a field placed beyond
  // that count doesn't reach that shape's shader. The CpuData entries take addresses of locals,
  // which stay in scope past the draw.
  bindings["InstancedMeshParamsBuffer"] =
      BufferBinding::CpuData(&mesh_params, quad_ ? kBlendedMeshParamsBytes : kInstancedMeshParamsBytes);
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));

  // Needed for the debug label alone, so a container without an output or value just gets an empty
  // name.
  const Resource* particles_value =
      container->particles_output() ? static_cast<const Resource*>(container->particles_output()->value) : nullptr;
  GFXAPI::DebugMarkerBeginStandalone(fmt::format("RenderParticlesInstanced:{0} : {1} : {2}", name,
                                                 particles_value ? particles_value->name : std::string(),
                                                 Renderer::GetPassName(pass)));
  ctx.BindBuffers(bindings);
  BindMaterialTextures(ctx, FrameMaterialTextures);
  // Only the quads get the light samplers, since their program writes light for the blended
  // target.
  if (quad_) BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
  // Only the first surface is drawn, so all copies have to lie in it.
  const Surface* surface = geometry->surfaces.front();
  // Derived from the container's capacity, not from the number of particles alive.
  const uint32_t instances = particle_renderer_instance_count(max_particles);
  // With 128 tetrahedra in the mesh, one instance takes 4 * 128 * 3 = 1536 indices.
  ctx.DrawIndexed(DrawTopology::Triangles, surface->index_buffer, surface->triangle_count * 3, instances);
  last_instances += instances;
  ++draws;
  GFXAPI::DebugMarkerEndStandalone();
  ctx.EndRender();
}

// --- Instanced -------------------------------------------------------------------------

EngineComponent* particlerendererinstancedfx::Create(const std::string& name) {
  return new particlerendererinstancedfx(name);
}

particlerendererinstancedfx::particlerendererinstancedfx(const std::string& name)
    : particlerendererfx(kTypeIndex, name, false, "flat_cube_instancing") {
  Construct(1);
  voxelization_material = clone_root("voxelization_points_partitioning");
  // No attachments: the pass only writes the voxel buffers over a 256 x 256 area.
  voxelization_framebuffer = fbCreate("voxelization");
  voxelization_framebuffer->render_width = voxelization_framebuffer->width_limit = 256;
  voxelization_framebuffer->render_height = voxelization_framebuffer->height_limit = 256;
  setcurrent(voxelization_framebuffer.get());
}

void particlerendererinstancedfx::RegisterOwnVariables() { CvarTreeRegisterBool(&voxelize, "voxelize", 0.0f); }

bool particlerendererinstancedfx::DrawsPass(int32_t pass) const {
  // Geometry is absent because Draw handles that pass separately, before it asks this method.
  return pass == Renderer::Deferred || pass == Renderer::Shadowmap;
}

bool particlerendererinstancedfx::Voxelizes() const {
  // Draw's Geometry branch tests these conditions itself and also wants a container with a
  // non-zero capacity, so a new condition belongs in both places.
  return voxelize.IsOn() && slot.visible.IsOn() && CurrentRaytracer && SharedRaytraceScene;
}

void particlerendererinstancedfx::Draw(Camera* camera, const Matrix& world, int32_t pass, Timestep) {
  if (!material) return;
  particlecontainerfx* container = LinkedContainer();
  // This pass needs no camera, since voxelization works from the world matrix alone, so it's
  // handled before the camera test.
  if (pass == Renderer::Geometry) {
    if (!voxelize.IsOn() || !CurrentRaytracer || !SharedRaytraceScene || !container) return;
    // Runs before the buffers are read, so the capacity tested and drawn is the updated one. The
    // container is updated even when the slot is hidden; only the voxelization is skipped then.
    container->UpdateForRendering(false);
    if (container->buffers.max_particles != 0 && slot.visible.IsOn())
      Voxelize(container->buffers, *SharedRaytraceScene, world);
    return;
  }
  if (!DrawsPass(pass) || !camera) return;
  GpuQueryScope scope;
  // The timing scope is opened and closed even when no container is linked, so the pass then shows
  // an empty entry.
  scope.BeginStandalone(fmt::format("{0}:{1}:{2}", kInstancedClass, name, Renderer::GetPassName(pass)), false);
  if (mesh && mesh->geometry && mesh->geometry->vertex_count > 0 && container) {
    container->UpdateForRendering(false);
    DrawContainer(container, camera, world, pass);
  }
  scope.End();
}

GFXAPI::RenderState particle_voxelize_render_state() {
  GFXAPI::RenderState state = GFXAPI::kFullScreenRenderState;
  // This range keeps clip-space depth from -w to w, mapping -0.5 to 0.25 for w = 1; under a 0 to 1
  // range, points with negative depth would be clipped away.
  state.depth_range_mode = GFXAPI::DepthRange::MinusOneToOne;
  return state;
}

// Draws one point per particle slot, without the instanced mesh. The outer context carries the
// debug marker and timing scope, while the inner one does the draw into the attachment-free
// framebuffer.
void particlerendererinstancedfx::Voxelize(const ParticleBuffers& buffers, RaytraceScene& scene, const Matrix& world) {
  if (!voxelization_material) return;
  GFXAPI::CommandContext outer;
  outer.BeginRender();
  GFXAPI::DebugMarkerBeginStandalone(kVoxelizeName);
  GpuQueryScope scope;
  scope.Begin(&outer, kVoxelizeName, false);

  const GFXAPI::RenderState state = particle_voxelize_render_state();

  TransformParams transforms{};
  transform_params_fill_voxelization(transforms, world);
  BaseMaterialProperties base = base_material_properties(frame_material_index, renderer_tag_mask(tags));
  base.zero[0] = 1;
  VoxelizationDrawParams draw_params;
  // An address of 0 stands for a scene without a grid marker buffer.
  draw_params.grid_markers = scene.grid_marker_buffer ? gpubufferGetDeviceAddress(scene.grid_marker_buffer) : 0;
  draw_params.entry = 0xffffffffu;  // -1: points name no partition entry
  draw_params.zero = 0;

  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  buffer_bindings_add_raytrace_scene_lit(bindings, &scene);
  buffer_bindings_add_particles_named(bindings, &buffers, "{}");
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));
  bindings[kVoxelizationDrawParams] = BufferBinding::CpuData(&draw_params, sizeof(draw_params));

  {
    // The inner context sits in its own block so that it's finished and destroyed before the
    // marker, the scope and its parent are closed.
    GFXAPI::CommandContext ctx;
    ctx.InitFromParent(outer);
    if (BeginRenderGfxMaterial(ctx, voxelization_material.get(), Renderer::Deferred,
                               voxelization_framebuffer.get(), state)) {
      ctx.BindBuffers(bindings);
      ctx.BindTextures(TextureBindingMap{});
      BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
      BindMaterialTextures(ctx, FrameMaterialTextures);
      // No hand barrier: what the draw writes (the voxel buffers) is bound writable by
      // name, so the bind above waits for the earlier voxelization draws; the grid
      // markers' address in the draw block is read by none of these shaders.
      ctx.Draw(DrawTopology::Points, 0, buffers.max_particles, 1);
      // Set only when the draw was really recorded. Process doesn't reset it, unlike
      // last_instances and draws.
      voxelized_points = buffers.max_particles;
      ctx.EndRender();
    }
  }
  GFXAPI::DebugMarkerEndStandalone();
  scope.End();
  outer.EndRender();
}

// --- Blended ---------------------------------------------------------------------------

EngineComponent* particlerendererblendedfx::Create(const std::string& name) {
  return new particlerendererblendedfx(name);
}

particlerendererblendedfx::particlerendererblendedfx(const std::string& name)
    : particlerendererfx(kTypeIndex, name, true, "flat_quad_instancing") {
  Construct(0);
  // Set after Construct, which is where size gets registered.
  size.keyframeable = true;
  // Its own clone's Deferred program writes light for the blended target.
  if (material && material->pass_program) {
    // Moved in from a std::string: GCC 12 reports a false -Wrestrict overlap for the
    // inlined assignment from a string literal here.
    material->pass_program->defines[kBlendedParticlesDefine] = std::string("1");
    // A define acts only when the program is built, so the material is asked for a rebuild once
    // the define is in place.
    material->rebuild_countdown = 1;
  }
}

// The quads are drawn in this one pass, so they add nothing to the shadow map and aren't
// voxelized.
bool particlerendererblendedfx::DrawsPass(int32_t pass) const { return pass == Renderer::Deferred; }

void particlerendererblendedfx::Draw(Camera* camera, const Matrix& world, int32_t pass, Timestep) {
  if (!material || !DrawsPass(pass) || !camera) return;
  GpuQueryScope scope;
  scope.BeginStandalone(fmt::format("{0}:{1}:{2}", kBlendedClass, name, Renderer::GetPassName(pass)), false);
  particlecontainerfx* container = LinkedContainer();
  if (mesh && mesh->geometry && mesh->geometry->vertex_count > 0 && container) {
    // Must come before DrawContainer, which reads the capacity and the state buffer from the
    // container.
    container->UpdateForRendering(false);
    DrawContainer(container, camera, world, pass);
  }
  scope.End();
}
