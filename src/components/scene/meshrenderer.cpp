#include "components/scene/meshrenderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "components/framework/fx_transform.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/raytracer.h"
#include "components/scene/renderer_draws.h"
#include "components/scene/renderer_variables.h"
#include "components/scene/surface_material_slots.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/skinned_mesh.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/geometry/mesh_stats_text.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/passes/apply_skinning/apply_skinning_pass.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {


// Whether a branch under "materials" is the one a slot beyond the first `slot_count`
// would register ("Material {i}", i from slot_count up to the last slot there can be).
bool slot_branch_beyond(const std::string& name, size_t slot_count) {
  constexpr std::string_view kPrefix = "Material ";
  if (!name.starts_with(kPrefix)) return false;
  const std::string_view digits = std::string_view(name).substr(kPrefix.size());
  size_t i = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  // Only the name the slot itself would give ("Material 5", not "Material 05").
  return std::to_string(i) == digits && i >= slot_count && i < meshrendererfx::kMaxSlots;
}

// The variables the variable-file reader made in a slot's branch for stored names that
// no slot registered then (a slot the renderer grows later), with what refers to them:
// the uuid, by which graph.json and the timeline name a variable, the exposure, and the
// pins bound to them. Keyed by the name as registration matches names.
struct StoredStandIn {
  uint64_t uuid = 0;
  bool exposed = false;
  std::vector<InputPin*> pins;
};
using StoredStandIns = std::unordered_map<std::string, StoredStandIn, CvarNameHash, CvarNameEqual>;

StoredStandIns stored_stand_ins(const CvarTreeNode& branch, const std::vector<InputPin*>& inputs) {
  StoredStandIns out;
  std::unordered_map<const Cvar*, StoredStandIn*> by_variable;
  for (const Cvar* v : branch.variables) {
    if (!v->heap_owned) continue;
    auto [entry, made] = out.try_emplace(v->name, StoredStandIn{v->uuid, v->graph_exposed, {}});
    if (made) by_variable[v] = &entry->second;
  }
  if (out.empty()) return out;
  for (InputPin* pin : inputs) {
    auto bound = by_variable.find(pin->variable);
    if (bound != by_variable.end()) bound->second->pins.push_back(pin);
  }
  return out;
}

// After the slot's registration, which took the stand-ins' values and freed those it
// replaced: the slot's variable of each such name takes the uuid and the exposure, and
// the pins bind to it as the graph loader binds them. A stand-in no slot variable
// replaced is still there, pins and all.
void hand_over(const StoredStandIns& stand_ins, CvarTreeNode& branch) {
  if (stand_ins.empty()) return;
  for (Cvar* slot_variable : branch.variables) {
    if (slot_variable->heap_owned) continue;
    auto replaced = stand_ins.find(slot_variable->name);
    if (replaced == stand_ins.end()) continue;
    const StoredStandIn& stand_in = replaced->second;
    if (slot_variable->uuid == 0) slot_variable->uuid = stand_in.uuid;
    if (stand_in.exposed) slot_variable->graph_exposed = true;
    for (InputPin* pin : stand_in.pins) pin->BindVariable(slot_variable);
  }
}

// A float variable read as an integer level, truncated.
int32_t truncated(float value) {
  if (!(value > -2147483648.0f && value < 2147483647.0f)) return value > 0.0f ? INT32_MAX : 0;
  return static_cast<int32_t>(value);
}

// The material every new slot draws with: a derived material of the root "flat", or a
// plain one of that name when the root is missing (a slot never lacks a material).
std::unique_ptr<Material> new_slot_material() {
  std::unique_ptr<Material> material;
  if (Material* root = RootMaterialRegistry::Find("flat")) material = Material::CloneFromRoot(root);
  if (!material) material = std::make_unique<Material>("flat");
  return material;
}

// A surface's material values beside its colour. The surface record keeps them in its
// unnamed fields: transparency (0), roughness (0.5) and metalness (0) in the three words
// before the colour, the emissive colour (zero) in the sixteen bytes after it.
struct SurfaceMaterial {
  float emissive[4];
  float transparency, roughness, metalness;
};

SurfaceMaterial surface_material(const Surface& surface) {
  SurfaceMaterial out;
  static_assert(sizeof(surface.importer_data) == sizeof(out.emissive), "four floats of emissive colour");
  std::memcpy(out.emissive, surface.importer_data, sizeof(out.emissive));
  out.transparency = static_cast<float>(surface.reserved_int0);
  out.roughness = surface.reserved_float;
  out.metalness = static_cast<float>(surface.reserved_int1);
  return out;
}

}  // namespace

EngineComponent* meshrendererfx::Create(const std::string& name) { return new meshrendererfx(name); }

void meshrenderer_register_type() {
  ComponentTypeRegistry[meshrendererfx::kTypeIndex].factory = meshrendererfx::Create;
}

meshrendererfx::meshrendererfx(const std::string& name) : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  std::fill(std::begin(frame_material_index), std::end(frame_material_index), -1);
  std::fill(std::begin(partition_entries), std::end(partition_entries), -1);
  {
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
    slots.clear();
    materials_branch = CvarTreePushBranch("materials", CvarTreeTargetCurrent, nullptr);
  }
  node_.owner = this;

  auto add_input = [this](const char* pin_name, std::vector<int32_t> types, bool several) {
    auto* pin = new InputPin(pin_name, types, several);
    declared_inputs.push_back(pin);
    RebuildPinLists();
    return pin;
  };
  obj = add_input("obj", {PinTypeObjects}, false);
  target_obj = add_input("target obj", {4}, false);
  inst = add_input("inst", {PinTypeInstances}, false);
  vm = add_input("vm", {PinTypeVertexModifier, PinTypeModifierFactor}, true);
  vgm = add_input("vgm", {PinTypeVertexModifier, PinTypeModifierFactor}, true);
  fm = add_input("fm", {PinTypeModifierFactor}, true);

  RegisterMaterialGroups();
}

meshrendererfx::~meshrendererfx() {
  if (statistics_readback) gpubufferRelease(statistics_readback);
}

void meshrendererfx::RegisterVariables() {
  register_renderer_placement_and_switches(*this);
  CvarTreeRegisterFloat(&animation_time, "animation time", 0.0f, 0.0f, 1000.0f);
  CvarTreeRegisterResource(&object, "object", "", PinTypeObjects);
  CvarTreeRegisterFloat(&lod_for_rendering, "lod for rendering", 0.0f, 0.0f, 8.0f);
  CvarTreeRegisterFloat(&lod_for_reflections, "lod for reflections", 1.0f, 0.0f, 8.0f);
  register_renderer_debug_and_tessellation(*this);
  label_renderer_switches(*this);
  for (Cvar* keyframed : {&scale, &rotation, &position, &voxelize, &reflect, &shadow_cast, &shadow_receive, &hidden,
                          &max_tesselation_factor, &max_distance, &min_area, &area_factor})
    keyframed->keyframeable = true;
  geometry.unsaved = true;
}

bool meshrendererfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &scale;
  return true;
}

void meshrendererfx::RegisterSlot(size_t i) {
  MaterialSlot& slot = slots[i];
  if (!slot.material) {
    slot_materials.push_back(new_slot_material());
    slot.material = slot_materials.back().get();
  }
  const std::string name = "Material " + std::to_string(i);
  const bool made_now = !CvarTreeFindChild(name, CvarTreeTargetNode, materials_branch);
  ScopedCvarBranch branch(name, CvarTreeTargetNode, materials_branch);
  CvarTreeNode* slot_branch = branch.branch();
  // A branch the project file held before the slot existed holds the file's variables;
  // registering the slot's own replaces and frees them, so what names them follows.
  const StoredStandIns stand_ins = slot_branch ? stored_stand_ins(*slot_branch, all_inputs) : StoredStandIns();
  material_slot_register_variables(&slot);
  if (slot_branch) {
    hand_over(stand_ins, *slot_branch);
    slot_branch->owner = this;
    // A branch made here holds defaults only: it is saved once a surface claims it. One
    // the project file held stays saved, with the values read, until an object says
    // otherwise.
    if (made_now) slot_branch->saved = false;
  }
}

void meshrendererfx::GrowSlots(size_t n) {
  n = std::min(n, kMaxSlots);
  while (slots.size() < n) {
    slots.emplace_back();
    // Defaults before registration: a branch read from the project file already holds
    // this slot's stored values, and registration hands them over; defaults set
    // afterwards would overwrite them.
    material_slot_set_defaults(&slots.back(), kMaterialSlotShowTerminateRaytracing);
    RegisterSlot(slots.size() - 1);
  }
}

void meshrendererfx::RegisterMaterialGroups() {
  if (slots.empty()) {
    for (int i = 0; i < 4; ++i) {
      slots.emplace_back();
      material_slot_set_defaults(&slots.back(), kMaterialSlotShowTerminateRaytracing);
    }
  }
  for (size_t i = 0; i < slots.size(); ++i) RegisterSlot(i);
  PruneMaterialBranches();
  // A branch is shown only while a surface claims it.
  SyncMaterialSlots(false);
}

void meshrendererfx::PruneMaterialBranches() {
  std::vector<CvarTreeNode*>& children = materials_branch->children;
  const std::vector<CvarTreeNode*> before = children;
  std::unordered_set<const CvarTreeNode*> unclaimed;
  for (const CvarTreeNode* child : before)
    if (slot_branch_beyond(child->name, slots.size())) unclaimed.insert(child);
  if (unclaimed.empty()) {
    CvarTreePrune(materials_branch);
    return;
  }
  // Set aside while the rest is pruned, then put back in their places.
  std::erase_if(children, [&unclaimed](const CvarTreeNode* c) { return unclaimed.count(c) != 0; });
  CvarTreePrune(materials_branch);
  const std::unordered_set<const CvarTreeNode*> pruned(children.begin(), children.end());
  children.clear();
  for (CvarTreeNode* child : before)
    if (unclaimed.count(child) || pruned.count(child)) children.push_back(child);
}

void meshrendererfx::SyncMaterialSlots(bool copy) {
  const GeometryInformation* geometry = current_object ? current_object->geometry : nullptr;
  const size_t n = geometry ? std::min(geometry->surfaces.size(), kMaxSlots) : 0;
  if (geometry) GrowSlots(n);
  for (size_t i = 0; i < slots.size(); ++i) {
    const Surface* surface = i < n ? geometry->surfaces[i] : nullptr;
    if (surface && copy) {
      MaterialSlot& slot = slots[i];
      for (int c = 0; c < 4; ++c) slot.diffuse.value[c] = surface->color[c];
      SurfaceMaterial values = surface_material(*surface);
      for (int c = 0; c < 4; ++c) slot.emmisive.value[c] = values.emissive[c];
      slot.transparency.value[0] = values.transparency;
      slot.roughness.value[0] = values.roughness;
      slot.metalness.value[0] = values.metalness;
    }
    if (CvarTreeNode* branch =
            CvarTreeFindChild("Material " + std::to_string(i), CvarTreeTargetNode, materials_branch)) {
      // Only an object tells which slots have surfaces. Without one (its model missing in
      // this run, or not loaded yet) a branch stays saved or not as it was: what the
      // project file held is written back, so the user's settings outlive the session.
      if (geometry) branch->saved = surface != nullptr;
      branch->visible = surface != nullptr;
      branch->caption = surface ? surface->name : std::string();
    }
  }
}

Object* meshrendererfx::SelectLodObject(float lod) {
  const int32_t level = std::max(truncated(lod), 0);
  const ObjectListResource* list = nullptr;
  if (!obj->connections.empty()) {
    list = dynamic_cast<ObjectListResource*>(
        graph_output_resource(CurrentRoot, obj->connections.front(), resource_type::kObjectList));
  } else if (!object.text.empty()) {
    list = dynamic_cast<ObjectListResource*>(get_by_name_type(object.text, resource_type::kObjectList));
  }
  if (!list || list->objects.empty()) return nullptr;
  const size_t index = std::min(static_cast<size_t>(level), list->objects.size() - 1);
  return list->objects[index];
}

void meshrendererfx::SendShader(MaterialSlot& slot) {
  if (slot.material) slot.material->SetShader(material_shader_name(&slot));
}

void meshrendererfx::InputsChanged() {
  current_object = nullptr;
  RegisterMaterialGroups();
  current_object = SelectLodObject(lod_for_rendering.value[0]);
  SyncMaterialSlots(false);
  rebuild_countdown = kRebuildSoon;
}

void meshrendererfx::InputChanged(int32_t pin) {
  if (pin == obj->id) {
    InputsChanged();
    if (!all_outputs.empty()) notify_output_changed(all_outputs.front()->id);
  } else if (pin == vm->id || pin == vgm->id || pin == fm->id) {
    rebuild_countdown = kRebuildSettled;
  }
}

void meshrendererfx::VariableChanged(Cvar* v) {
  if (v == &object && obj->connections.empty()) {
    current_object = SelectLodObject(lod_for_rendering.value[0]);
    SyncMaterialSlots(true);
  }
  if (v == &lod_for_rendering) current_object = nullptr;
  for (MaterialSlot& slot : slots) {
    if (v == &slot.shader) {
      rebuild_countdown = kRebuildSettled;
      SendShader(slot);
    } else if (v == &slot.material_override) {
      rebuild_countdown = kRebuildSoon;
      SendShader(slot);
    } else if (v == &tesselate) {
      rebuild_countdown = kRebuildSoon;
      const bool on = tesselate.IsOn();
      if (on && slot.material && !slot.material->pass_variant) {
        slot.material->rebuild_countdown = 1;
        slot.material->GetProgram(Renderer::Deferred);
      }
      if (slot.material) slot.material->use_variant = on;
    } else if (v == &slot.flat || v == &slot.albedo_texture || v == &slot.normal_texture ||
               v == &slot.metalic_roughness_texture) {
      rebuild_countdown = kRebuildSoon;
    }
  }
}

void meshrendererfx::ApplyVariables() {
  current_object = SelectLodObject(lod_for_rendering.value[0]);
  SyncMaterialSlots(false);
  for (MaterialSlot& slot : slots) SendShader(slot);
  rebuild_countdown = kRebuildSoon;
}

bool meshrendererfx::VariableResourceReplaced(Cvar* v, Resource*, Resource*) {
  log_printf("Resource modified. Rebuilding materials\n");
  if (v == &object && obj->connections.empty()) {
    current_object = SelectLodObject(lod_for_rendering.value[0]);
    SyncMaterialSlots(false);
  }
  return true;
}

void meshrendererfx::UpdateShaderInjection(FrameRenderLists*, Timestep) {
  if (!current_object) {
    current_object = SelectLodObject(lod_for_rendering.value[0]);
    if (current_object) SyncMaterialSlots(false);
  }
  reflection_object = SelectLodObject(lod_for_reflections.value[0]);
  GeometryInformation* mesh = current_object ? current_object->geometry : nullptr;
  // Without an object a pending rebuild waits for one.
  if (mesh) {
    if (mesh->HasDirtyBuffers()) geomUpload(mesh, 0, mesh->vertex_count);
    if (rebuild_countdown > 0 && --rebuild_countdown == 0) {
      ++rebuilds;
      renderer_inject_linked_modifiers(uuid, *vm, *vgm, *fm, vertex_modifiers, vertex_geometry_modifiers,
                                       fragment_modifiers, slots, mesh->surfaces.size(), tesselate.IsOn());
    }
  }
  // A wrong link stays reported until a rebuild without it.
  renderer_report_modifier_errors(*this, {&vertex_modifiers, &vertex_geometry_modifiers, &fragment_modifiers});
}

namespace {

// The renderer's skinning pass in a plain context of its own, nested in the frame's; an
// object without a skinned mesh has nothing to pose and opens none.
void skin_object(Object* object, int32_t card, float time) {
  if (!object || !object->geometry || !object->skinned_mesh) return;
  GFXAPI::ScopedPlainContext ctx;
  applySkinningRecord(ctx, {object, card, time});
}

}  // namespace

MeshSkinningFunction meshrenderer_apply_skinning = skin_object;

std::string meshrenderer_statistics_line(const uint32_t* words) {
  const uint32_t surfaces = std::min(words[1], kGeometryMaxSurfaces);
  uint64_t faces = 0;
  for (uint32_t i = 0; i < surfaces; ++i) faces += words[kHeaderTriangleCountWord + i];
  const uint32_t mask = words[2];
  auto yes = [mask](int bit) { return (mask >> bit) & 1u ? "Yes" : "No"; };
  return fmt::format("Faces:   {0}\nVertices:{1}\nUV0:     {2}\nUV1:     {3}\nAlbedo:  {4}\nNormal:  {5}\nCustom0: "
                     "{6}\nCustom1: {7}",
                     faces, words[0], yes(3), yes(4), yes(2), yes(1), yes(6), yes(7));
}

void meshrendererfx::RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
  Render(camera, matrix, pass, timestep);
}

void meshrendererfx::Render(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
  if (!current_object || !current_object->geometry || !camera) return;
  InstancingBuffers* instances = renderer_linked_instances(inst);
  if (pass == Renderer::Geometry) {
    RenderGeometryPass(camera, matrix, pass, timestep, instances);
  } else if (pass == Renderer::Deferred || pass == Renderer::Shadowmap) {
    RenderDraws(camera, matrix, pass, timestep, instances);
  }
}

void meshrendererfx::UpdateStatistics() {
  GeometryInformation* mesh = current_object->geometry;
  if (!mesh->header) return;
  if (!statistics_readback)
    statistics_readback = gpubufferCreateStaging(fmt::format("MeshRenderer:{0}:Statistics", name), kGeometryHeaderSize);
  uint32_t words[kGeometryHeaderSize / 4];
  if (mesh_header_readback(mesh->header, statistics_readback, words)) geometry.text = meshrenderer_statistics_line(words);
}

void meshrendererfx::RenderGeometryPass(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep,
                                        InstancingBuffers* instances) {
  GeometryInformation* geometry = current_object->geometry;

  // A coarser level borrows the skeleton and animation of level 0 for its posing only.
  const int32_t level = truncated(lod_for_rendering.value[0]);
  Object* skin_source = level < 1 ? current_object : SelectLodObject(0.0f);
  SkinnedMesh* skin = skin_source ? skin_source->skinned_mesh : nullptr;
  const float time = animation_time.value[0];
  current_object->skinned_mesh = skin;
  meshrenderer_apply_skinning(current_object, 0, time);
  if (level >= 1) current_object->skinned_mesh = nullptr;
  if (lod_for_reflections.value[0] > 0.0f && reflection_object && reflection_object != current_object) {
    reflection_object->skinned_mesh = skin;
    meshrenderer_apply_skinning(reflection_object, 0, time);
    reflection_object->skinned_mesh = nullptr;
  }

  if (selected) UpdateStatistics();

  // No barrier here: the frame's barriers stand between this pass and the draws.
  indirect_draws = renderer_build_draw_records(geometry, instances);

  const Matrix world = fx_local_transform(position, rotation, scale);
  FrameItem& item = frameitemPush(this, -1, camera, world, matrix, current_object->bounds, 0);
  item.name = name;

  Object* partition_object =
      lod_for_reflections.value[0] > 0.0f && reflection_object ? reflection_object : current_object;
  // Entries name this frame's partitioning only: stale ones must not outlive it.
  std::fill(std::begin(partition_entries), std::end(partition_entries), -1);
  auto* raytracer = dynamic_cast<raytracerfx*>(CurrentRaytracer);
  if (!raytracer || !raytracer->scene || !partition_object->geometry) return;
  RaytraceScene& scene = *raytracer->scene;
  GeometryInformation* partition_geometry = partition_object->geometry;
  if (partition_geometry->HasDirtyBuffers()) geomUpload(partition_geometry, 0, partition_geometry->vertex_count);
  if (!(voxelize.IsOn() || reflect.IsOn() || geometry_bake.IsOn())) return;

  PartitionIndirectRanges ranges;
  rt_partition_build_indirect(ranges, *partition_object, instances);

  const std::string pass_name = Renderer::GetPassName(pass);
  bool transformed = false;
  {
    const std::string scope_name = fmt::format("MeshRenderer:{0}:GEOM:{1}", name, pass_name);
    GFXAPI::StandaloneDebugLabel label(scope_name);
    GpuQueryScope scope;
    scope.BeginStandalone(scope_name);
    Material* material = slots.empty() ? nullptr : slots[0].material;
    if (ShaderProgram* program = material ? material->GetProgram(Renderer::Geometry) : nullptr) {
      BufferBindingMap bindings;
      renderer_add_mesh_bindings(buffer_bindings_create(bindings), partition_geometry, instances,
                                 {&vertex_modifiers, &vertex_geometry_modifiers}, timestep);
      TransformParams transforms{};
      transform_params_fill(transforms, *camera, matrix, Tessellation(), TransformColumn::Geometry);
      bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
      rt_partition_transform_geometry(program, ranges, bindings, *partition_object, scene, instances);
      transformed = true;
    }
  }
  const std::string surfaces_name = fmt::format("MeshRenderer:{0}:SURF:{1}", name, pass_name);
  GFXAPI::StandaloneDebugLabel label(surfaces_name);
  if (!transformed) return;
  GpuQueryScope scope;
  scope.BeginStandalone(surfaces_name);
  const uint32_t mask = renderer_tag_mask(tags);
  const size_t n = std::min(partition_geometry->surfaces.size(), kMaxSlots);
  for (size_t i = 0; i < n; ++i) {
    if (!renderer_surface_drawable(*partition_geometry->surfaces[i])) continue;
    partition_entries[i] = rt_partition_submit_surface(
        *partition_object, fmt::format("{0} SRF:{1}", name, i), ranges, static_cast<uint32_t>(i), scene,
        static_cast<uint32_t>(frame_material_index[i]), instances, mask, voxelize.IsOn(), reflect.IsOn(),
        voxelize_as_emissive.IsOn(), voxelize_as_conservative.IsOn());
  }
}

TessellationValues meshrendererfx::Tessellation() const {
  TessellationValues t;
  t.max_factor = max_tesselation_factor.value[0];
  t.max_distance = max_distance.value[0];
  t.min_area = min_area.value[0];
  t.area_factor = area_factor.value[0];
  return t;
}

void meshrendererfx::RenderDraws(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep,
                                 InstancingBuffers* instances) {
  if (pass == Renderer::Shadowmap && !shadow_cast.IsOn()) return;
  if (!indirect_draws.buffer) return;  // no Geometry pass ran this frame
  const std::string scope_name = fmt::format("MeshRenderer:{0}:{1}", name, Renderer::GetPassName(pass));
  GpuQueryScope scope;
  scope.BeginStandalone(scope_name);
  GFXAPI::StandaloneDebugLabel label(scope_name);
  GeometryInformation* geometry = current_object->geometry;
  TransformParams transforms{};
  transform_params_fill(transforms, *camera, matrix, Tessellation(), TransformColumn::Draw);
  // One binding set for the pass; only the material block differs between surfaces.
  BufferBindingMap bindings;
  renderer_add_mesh_bindings(buffer_bindings_create(bindings), geometry, instances,
                             {&vertex_modifiers, &vertex_geometry_modifiers, &fragment_modifiers}, timestep);
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  const uint32_t mask = renderer_tag_mask(tags);
  const DrawTopology topology = wireframe.IsOn() ? DrawTopology::TrianglesWireframe : DrawTopology::Triangles;
  const GFXAPI::RenderState pass_state = GFXAPI::CurrentRenderState();
  const size_t n = std::min({geometry->surfaces.size(), kMaxSlots, slots.size(),
                             static_cast<size_t>(indirect_draws.size / kRendererDrawRecordSize)});
  for (size_t i = 0; i < n; ++i) {
    const Surface* surface = geometry->surfaces[i];
    Material* material = slots[i].material;
    const int32_t entry = frame_material_index[i];
    if (!renderer_surface_drawable(*surface) || !material || entry < 0 || entry >= FrameMaterials.count) continue;
    const MaterialParams& params = FrameMaterials.slots[entry];
    if (!params.visible) continue;
    GFXAPI::RenderState state = pass_state;
    if (params.doublesided) state.cull_mode = GFXAPI::CullMode::None;
    const BaseMaterialProperties base = base_material_properties(entry, mask);
    bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));
    renderer_draw_surface(material, pass, state, bindings, topology, *surface, indirect_draws,
                          static_cast<uint32_t>(i));
  }
}

void meshrendererfx::Process(FrameRenderLists* lists, Timestep timestep) {
  const Matrix m = fx_local_transform(position, rotation, scale);
  // Records of an earlier frame point into a ring slot that is being reused.
  indirect_draws = {};
  UpdateShaderInjection(lists, timestep);
  push_component_item(lists, this, m, [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    RenderItemCallback(camera, matrix, pass, step);
  });

  GeometryInformation* geometry = current_object ? current_object->geometry : nullptr;
  if (!geometry) return;
  if (geometry->HasDirtyBuffers()) geomUpload(geometry, 0, geometry->vertex_count);
  register_surface_materials(uuid, geometry, slots, kMaxSlots,
                             {voxelize.IsOn(), reflect.IsOn(), shadow_cast.IsOn(), shadow_receive.IsOn()},
                             frame_material_index);
}

std::vector<int32_t> meshrendererfx::GetSubItems() {
  std::vector<int32_t> items;
  const GeometryInformation* geometry = current_object ? current_object->geometry : nullptr;
  const size_t n = geometry ? std::min(geometry->surfaces.size(), kMaxSlots) : 0;
  for (size_t i = 0; i < n; ++i)
    if (partition_entries[i] != -1) items.push_back(partition_entries[i]);
  return items;
}
