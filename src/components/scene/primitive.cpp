/*
 * Builds a parametric mesh at a full and a reduced level from its variables and draws it through a
 * render item. Mesh edits rebuild both levels at once inside lasting Object instances, so the
 * published pointer stays valid, while shader edits start a countdown that Process runs down.
 * Process uploads the full mesh, registers the surface materials and pushes the item. The item's
 * Geometry pass makes the draw records that the Deferred and Shadowmap passes then draw from, and
 * feeds the ray tracer when there is one. Replaced materials wait in a list for some frames before
 * they are freed.
 */
#include "components/scene/primitive.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "components/framework/fx_transform.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/raytracer.h"
#include "components/scene/renderer_draws.h"
#include "components/scene/renderer_variables.h"
#include "components/scene/surface_material_slots.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/render_state.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/mesh_stats_text.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {


// The "type" choice texts, null-terminated as the choice registration expects.
const char* const* type_choices() {
  // The array has one element more than there are types; zero initialisation leaves that last one
  // null, which ends the list. A null first element means the names have not been copied in yet,
  // so the copy happens on the first call.
  static const char* choices[kPrimitiveTypeCount + 1] = {};
  if (!choices[0]) std::copy(PrimitiveTypeNames, PrimitiveTypeNames + kPrimitiveTypeCount, choices);
  return choices;
}

// SetupMaterialSlots and SwitchRootMaterial both choose through this function. A new root name
// must also be added to the name test in SwitchRootMaterial, which compares against these two
// strings.
const char* root_name_for_type(int32_t type) {
  return type == PRIMITIVE_INFINITE_GROUND_PLANE ? "flat_infinite_plane" : "flat";
}

// A derived material of the named root, or a plain one of that name when the root is
// missing (a slot never lacks a material).
std::unique_ptr<Material> clone_root(const char* root_name) {
  std::unique_ptr<Material> material;
  if (Material* root = RootMaterialRegistry::Find(root_name)) material = Material::CloneFromRoot(root);
  if (!material) material = std::make_unique<Material>(root_name);
  return material;
}

uint64_t face_count(const GeometryInformation* geometry) {
  uint64_t faces = 0;
  for (const Surface* surface : geometry->surfaces) faces += surface->triangle_count;
  return faces;
}

}  // namespace

EngineComponent* primitivefx::Create(const std::string& name) { return new primitivefx(name); }

void primitive_register_type() { ComponentTypeRegistry[primitivefx::kTypeIndex].factory = primitivefx::Create; }

// The order matters: the mesh builder reads the variables, the output pin publishes the full
// object, and the slot set-up reads both the type and the finished surfaces. Moving a step up
// would let it read something not yet made.
primitivefx::primitivefx(const std::string& name) : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  // -1 stands for no material table entry. The draw and partition loops skip a surface whose index
  // is negative, so nothing is drawn with entry 0 by accident before Process has filled the array.
  std::fill(std::begin(frame_material_index), std::end(frame_material_index), -1);
  std::fill(std::begin(sub_item_ids), std::end(sub_item_ids), -1);
  {
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
    slots.clear();
    // Room for every slot is made before the first one is added, because registration takes the
    // address of each slot and its variables.
    slots.reserve(kSlotCount);
    slot_materials.reserve(kSlotCount);
    materials_branch = CvarTreePushBranch("materials", CvarTreeTargetCurrent, nullptr);
  }
  node_.owner = this;
  if (materials_branch) materials_branch->owner = this;

  GeometryInformation* l0 = nullptr;
  GeometryInformation* l1 = nullptr;
  BuildMeshes(l0, l1);
  l0_object = entCreateObject(l0);
  l1_object = entCreateObject(l1);

  // Each pin joins the declared list before the pin lists are rebuilt from it. The last argument
  // allows several links, which the three modifier pins use to combine modifiers; the other two
  // take one link.
  auto add_input = [this](const char* pin_name, std::vector<int32_t> types, bool several) {
    auto* pin = new InputPin(pin_name, types, several);
    declared_inputs.push_back(pin);
    RebuildPinLists();
    return pin;
  };
  target_obj = add_input("target obj", {4}, false);
  inst = add_input("inst", {PinTypeInstances}, false);
  vm = add_input("vm", {PinTypeVertexModifier, PinTypeModifierFactor}, true);
  vgm = add_input("vgm", {PinTypeVertexModifier, PinTypeModifierFactor}, true);
  fm = add_input("fm", {PinTypeModifierFactor}, true);
  obj = AddOutputPin("obj", PinTypeObjects);
  // Only the full mesh is published; the reduced one stays internal. RebuildMeshes swaps the
  // geometry inside this same Object, so the resource need not be filled again after an edit.
  std::vector<Object*> published = {l0_object};
  init_object_resource(&output_resource, name + "/internal/output_obj", published);
  if (obj) obj->value = &output_resource;

  SetupMaterialSlots();
  // This step runs only here, at construction. Later type changes and ApplyVariables call just the
  // branch step below it, so they do not run the filling of slots from surfaces again.
  material_slots_from_surfaces(l0_object, slots, materials_branch);
  material_branches_from_surfaces(l0_object, slots, materials_branch);
  UpdateStatsText();
}

// Each Object's geometry is destroyed before the Object itself, since the pointer to it is read
// from there. The materials need no step here because slot_materials and retired_materials own
// them.
primitivefx::~primitivefx() {
  for (Object* object : {l0_object, l1_object}) {
    if (!object) continue;
    geomDestroy(object->geometry);
    delete object;
  }
}

void primitivefx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterInt(&subdivisions1, "subdivisions 1", 10);
  CvarTreeRegisterInt(&subdivisions2, "subdivisions 2", 10);
  CvarTreeRegisterFloat(&radius1, "radius 1", 10.0f, 0.01f, 100.0f);
  CvarTreeRegisterFloat(&radius2, "radius 2", 10.0f, 0.01f, 100.0f);
  CvarTreeRegisterFloat(&bevel_size, "bevel size", 0.01f, 0.0f, 1.0f);
  CvarTreeRegisterVec3(&translation, "translation", zero);
  CvarTreeRegisterVec3(&dimensions, "dimensions", one);
  CvarTreeRegisterBool(&flip_faces, "flip faces", 0.0f);
  CvarTreeRegisterBool(&output_uv0, "output UV0", 1.0f);
  CvarTreeRegisterBool(&output_normal, "output Normal", 1.0f);
  CvarTreeRegisterBool(&output_albedo, "output Albedo", 1.0f);
  CvarTreeRegisterBool(&output_custom0, "output Custom0", 0.0f);
  CvarTreeRegisterChoice(&type, "type", type_choices(), PRIMITIVE_TORUS);
  type.outside_choice = PRIMITIVE_SPHERE;  // what the mesh builder makes of any other value
  register_renderer_placement_and_switches(*this);
  CvarTreeRegisterBool(&transparent, "transparent", 0.0f);
  CvarTreeRegisterBool(&simplified_for_reflections, "simplified for reflections", 1.0f);
  register_renderer_debug_and_tessellation(*this);

  // The type-dependent variables stay visible but greyed out where "type" ignores them.
  auto editable_for = [this](std::initializer_list<int32_t> types) {
    // The types are copied into a vector because the array behind an initializer_list ends with
    // the call, while the condition is evaluated later, whenever the type may have changed. For a
    // torus this leaves bevel size disabled and both second-axis variables editable.
    std::vector<int32_t> kept(types);
    return CvarVisibilityCondition::FromFunction([this, kept]() {
      const int32_t current = CvarChoiceIndex(type);
      return std::find(kept.begin(), kept.end(), current) != kept.end() ? CvarVisibilityCondition::Shown
                                                                         : CvarVisibilityCondition::Disabled;
    });
  };
  subdivisions2.visibility = editable_for({PRIMITIVE_TORUS, PRIMITIVE_CUBE_Z_SEPARATE});
  radius2.visibility = editable_for({PRIMITIVE_TORUS, PRIMITIVE_TRIANGLE_CLOUD});
  bevel_size.visibility = editable_for({PRIMITIVE_CUBE});
  label_renderer_switches(*this);
  for (Cvar* keyframed : {&translation, &dimensions, &scale, &rotation, &position, &voxelize, &shadow_cast,
                          &shadow_receive, &hidden, &max_tesselation_factor, &max_distance, &min_area,
                          &area_factor})
    keyframed->keyframeable = true;
  // The statistics text is derived from the mesh and rewritten as it changes, so storing it in the
  // project would serve nothing.
  geometry.unsaved = true;
}

bool primitivefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &scale;
  return true;
}

// Takes the values as they stand, without clamping. Limits on the subdivision counts are reported
// by NoteSubdivisions and applied or refused by the mesh builder.
PrimitiveMeshSettings primitivefx::MeshSettings() const {
  PrimitiveMeshSettings s;
  s.type = CvarChoiceIndex(type);
  s.subdivisions1 = subdivisions1.value[0];
  s.subdivisions2 = subdivisions2.value[0];
  s.radius1 = radius1.value[0];
  s.radius2 = radius2.value[0];
  s.bevel = bevel_size.value[0];
  for (int c = 0; c < 3; ++c) {
    s.translation[c] = translation.value[c];
    s.dimensions[c] = dimensions.value[c];
  }
  s.flip_faces = flip_faces.IsOn();
  s.output_albedo = output_albedo.IsOn();
  s.output_uv0 = output_uv0.IsOn();
  s.output_normal = output_normal.IsOn();
  s.output_custom0 = output_custom0.IsOn();
  return s;
}

// Builds a single level without the range notes and refusal messages of BuildMeshes, and changes
// no member, so it can be called for a mesh outside the component's own two.
GeometryInformation* primitivefx::BuildMesh(int32_t level) const {
  return geomBuildPrimitiveMesh(MeshSettings(), level);
}

// Sorts each count into one of four cases for the current type: not read, no upper bound, an upper
// bound below the variable's default, and an ordinary range. The fraction is cut off before
// comparing, so 2.9 counts as 2 and is out of range where the lower bound is 3. The variables are
// only read here; the mesh builder still gets the values the user entered.
void primitivefx::NoteSubdivisions() {
  const int32_t current = CvarChoiceIndex(type);
  for (int32_t which : {1, 2}) {
    const Cvar& variable = which == 1 ? subdivisions1 : subdivisions2;
    const PrimitiveCountBounds b = primitiveSubdivisionBounds(current, which);
    if (!b.used) {
      bounds_.Note(variable, true, {}, {});  // not read: nothing is replaced
    } else if (b.high == INT32_MAX) {
      // No upper bound: a value of 2147483647 reads as 2^31 and is not replaced.
      const bool in_range = std::trunc(static_cast<double>(variable.value[0])) >= b.low;  // NaN: false
      bounds_.Note(variable, in_range, std::to_string(b.low), fmt::format("(at least {0})", b.low));
    } else if (variable.default_value[0] > static_cast<float>(b.high)) {
      // The icosphere's level cap lies below the shared default of 10: a level above it
      // is the cap at work (12 builds level 8), not a value gone wrong; only one below
      // the range is reported.
      const bool in_range = std::trunc(static_cast<double>(variable.value[0])) >= b.low;  // NaN: false
      bounds_.Note(variable, in_range, std::to_string(b.low), variable_range_text(int64_t{b.low}, int64_t{b.high}));
    } else {
      bounds_.Truncate(variable, b.low, b.high);
    }
  }
}

// Names the counts the current type uses, for the refusal message. Two used counts are joined as
// "subdivisions 1" A x "subdivisions 2" B; one gives its part alone without the separator. When
// the type uses neither, the text is empty and BuildMeshes picks the message form without it.
std::string primitivefx::SubdivisionText() const {
  const int32_t current = CvarChoiceIndex(type);
  std::string text;
  for (int32_t which : {1, 2}) {
    if (!primitiveSubdivisionBounds(current, which).used) continue;
    const Cvar& variable = which == 1 ? subdivisions1 : subdivisions2;
    text += fmt::format("{0}\"{1}\" {2}", text.empty() ? "" : " x ", variable.name, CvarValueText(variable));
  }
  return text;
}

// Both levels are built from one copy of the settings, so they always describe the same shape. The
// caller takes over both results and must store or destroy them.
void primitivefx::BuildMeshes(GeometryInformation*& l0, GeometryInformation*& l1) {
  NoteSubdivisions();
  const PrimitiveMeshSettings settings = MeshSettings();
  MeshRefusal refusals[2];
  l0 = geomBuildPrimitiveMesh(settings, 0, &refusals[0]);
  l1 = geomBuildPrimitiveMesh(settings, 1, &refusals[1]);
  // The reduced mesh is never larger: when both are refused, the full one says why.
  const MeshRefusal& refusal = refusals[0].refused ? refusals[0] : refusals[1];
  // The flag is cleared only when both levels were built. A run of refused edits therefore logs
  // one error, for the first, and a later refusal is reported again once a good build has come
  // between.
  if (!refusal.refused) {
    refusal_reported_ = false;
    return;
  }
  if (refusal_reported_) return;
  refusal_reported_ = true;
  const std::string asked = SubdivisionText();
  if (asked.empty())
    LOG_ERROR("%s: %s; the mesh is left empty", name.c_str(), refusal.reason.c_str());
  else if (refusal.out_of_range)
    LOG_ERROR("%s: %s is out of range (%s); the mesh is left empty", name.c_str(), asked.c_str(),
              refusal.reason.c_str());
  else
    LOG_ERROR("%s: %s: %s; the mesh is left empty", name.c_str(), asked.c_str(), refusal.reason.c_str());
}

// Swaps new geometry into the existing Objects. The new meshes are built first and the old ones
// destroyed after, and no upload happens here: dirty buffers go to the GPU from Process or from
// the pass that needs them.
void primitivefx::RebuildMeshes() {
  GeometryInformation* l0 = nullptr;
  GeometryInformation* l1 = nullptr;
  BuildMeshes(l0, l1);
  if (l0_object) {
    geomDestroy(l0_object->geometry);
    l0_object->geometry = l0;
    // The frame item pushed in the Geometry pass carries these bounds, so they have to follow the
    // new mesh.
    geomGetBounds(l0, l0_object->bounds);
  } else {
    geomDestroy(l0);
  }
  if (l1_object) {
    // The reduced mesh only feeds reflections; its object keeps its creation bounds.
    geomDestroy(l1_object->geometry);
    l1_object->geometry = l1;
  } else {
    // Without an Object to hold it, the new mesh has no owner and would leak, so it is destroyed
    // here; the full level is treated the same way above.
    geomDestroy(l1);
  }
}

void primitivefx::UpdateStatsText() {
  const GeometryInformation* l0 = l0_object ? l0_object->geometry : nullptr;
  if (!l0) return;
  // The two-line form fits with room to spare: each line needs at most 9 + 20 + 10 + 10 = 49
  // characters for its labels, a 64-bit face count and a 32-bit vertex count, so 49 + 1 + 49 and
  // the terminator make 100.
  char text[160];
  const GeometryInformation* l1 = l1_object ? l1_object->geometry : nullptr;
  if (simplified_for_reflections.IsOn() && l1) {
    std::snprintf(text, sizeof(text), "L0:Faces:%llu Vertices:%u\nL1:Faces:%llu Vertices:%u",
                  static_cast<unsigned long long>(face_count(l0)), l0->vertex_count,
                  static_cast<unsigned long long>(face_count(l1)), l1->vertex_count);
  } else {
    std::snprintf(text, sizeof(text), "L0:Faces:%llu Vertices:%u", static_cast<unsigned long long>(face_count(l0)),
                  l0->vertex_count);
  }
  geometry.text = text;
}

// Slots are created only when there are none, but every call gives each slot a fresh material for
// the current type. A second call would therefore keep the slots and retire their old materials.
void primitivefx::SetupMaterialSlots() {
  if (slots.empty()) {
    for (size_t i = 0; i < kSlotCount; ++i) {
      slots.emplace_back();
      // Defaults before registration: a branch read from the project file already
      // holds this slot's stored values, and registration hands them over.
      material_slot_set_defaults(&slots.back(), kMaterialSlotShowTerminateRaytracing);
    }
  }
  const char* root = root_name_for_type(CvarChoiceIndex(type));
  for (size_t i = 0; i < slots.size(); ++i) {
    MaterialSlot& slot = slots[i];
    std::unique_ptr<Material> material = clone_root(root);
    // The slot holds a plain pointer; ownership sits in slot_materials at the same index, so both
    // have to be changed together.
    slot.material = material.get();
    if (i < slot_materials.size()) {
      // The replaced material moves to the retired list instead of being freed, stamped with the
      // first frame in which it may go.
      retired_materials.push_back({std::move(slot_materials[i]), FrameNumber + kReleaseDelayFrames});
      slot_materials[i] = std::move(material);
    } else {
      slot_materials.push_back(std::move(material));
    }
    ScopedCvarBranch branch("Material " + std::to_string(i), CvarTreeTargetNode, materials_branch);
    material_slot_register_variables(&slot);
    if (branch.branch()) branch.branch()->owner = this;
  }
  // Pruning has to follow the loop. It drops what no slot has registered, so running it earlier
  // would lose the stored values of the slots still waiting for their turn.
  CvarTreePrune(materials_branch);
}

// Exchanges the materials when the type crosses between the ground plane and the rest. It runs
// after every type change but mostly returns early, as going from torus to cube needs the same
// root.
void primitivefx::SwitchRootMaterial() {
  if (!l0_object || !l0_object->geometry || slots.empty() || !slots[0].material) return;
  const int32_t current = CvarChoiceIndex(type);
  const std::string& name = slots[0].material->name;
  const bool wants_plane = current == PRIMITIVE_INFINITE_GROUND_PLANE;
  // Slot 0 speaks for all slots, since they are always exchanged together. A plane with "flat", or
  // another type with "flat_infinite_plane", goes on to the switch; a matching pair, or any third
  // name, leaves the materials alone.
  if (!(wants_plane && name == "flat") && !(!wants_plane && name == "flat_infinite_plane")) return;
  const char* root = root_name_for_type(current);
  for (size_t i = 0; i < slots.size() && i < slot_materials.size(); ++i) {
    std::unique_ptr<Material> material = clone_root(root);
    slots[i].material = material.get();
    // Frames already recorded may still draw with the old material.
    retired_materials.push_back({std::move(slot_materials[i]), FrameNumber + kReleaseDelayFrames});
    slot_materials[i] = std::move(material);
    // The new clone knows nothing of the slot's shader choice, so it is sent again for each
    // exchanged material.
    SendShader(slots[i]);
  }
}

// A material retired in frame 100 is stamped 100 + kReleaseDelayFrames and is freed by the first
// call in which FrameNumber has reached that value.
void primitivefx::ReleaseRetiredMaterials() {
  std::erase_if(retired_materials,
                [](const RetiredMaterial& retired) { return FrameNumber >= retired.free_from_frame; });
}

Matrix primitivefx::BuildTransform() const { return fx_local_transform(position, rotation, scale); }

void primitivefx::SendShader(MaterialSlot& slot) {
  if (slot.material) slot.material->SetShader(material_shader_name(&slot));
}

// InputChanged may have set the settled countdown for a modifier pin. The assignment after it
// wins, so making or cutting a link uses the short one, as OnInputDisconnected does too.
void primitivefx::OnInputConnected(int32_t pin) {
  InputChanged(pin);
  rebuild_countdown = kRebuildSoon;
}

void primitivefx::OnInputDisconnected(int32_t pin) {
  InputChanged(pin);
  rebuild_countdown = kRebuildSoon;
}

void primitivefx::InputsChanged() {
  EventLog::AddLog("Rebuild program initiated\n");
  rebuild_countdown = kRebuildSoon;
}

// Only the three modifier pins affect the programs. Each further change starts the countdown anew,
// so a run of changes ends in one rebuild; changes on the other pins are picked up when the passes
// read them.
void primitivefx::InputChanged(int32_t pin) {
  if (pin == vm->id || pin == vgm->id || pin == fm->id) {
    EventLog::AddLog("Rebuild program initiated\n");
    rebuild_countdown = kRebuildSettled;
  }
}

void primitivefx::VariableChanged(Cvar* v) {
  const Cvar* mesh_variables[] = {&type,          &radius1,       &radius2,        &subdivisions1, &subdivisions2,
                                  &translation,   &dimensions,    &bevel_size,     &flip_faces,    &output_albedo,
                                  &output_uv0,    &output_normal, &output_custom0};
  // The meshes are rebuilt before anything else here, because the branch step and the statistics
  // both read the new full mesh.
  if (std::find(std::begin(mesh_variables), std::end(mesh_variables), v) != std::end(mesh_variables)) {
    RebuildMeshes();
    if (v == &type) {
      material_branches_from_surfaces(l0_object, slots, materials_branch);
      SwitchRootMaterial();
    }
    UpdateStatsText();
    // The placement variables move the mesh without changing what it is.
    if (v != &dimensions && v != &translation && obj) notify_output_changed(obj->id);
  }
  // A slot's own variable matches in one round of this loop at most, whereas the tessellation
  // switch belongs to the renderer and matches in every round, so it reaches all slot materials.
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
      if (slot.material) slot.material->use_variant = on;
      // When tessellation is switched on and the material has no variant yet, its own countdown is
      // set and its Deferred program requested at once, instead of waiting for the first draw.
      if (on && slot.material && !slot.material->pass_variant) {
        slot.material->rebuild_countdown = 1;
        slot.material->GetProgram(Renderer::Deferred);
      }
    } else if (v == &slot.flat || v == &slot.albedo_texture || v == &slot.normal_texture ||
               v == &slot.metalic_roughness_texture) {
      rebuild_countdown = kRebuildSoon;
    }
  }
}

// Runs the mesh, root material and shader steps of VariableChanged once for the whole set of
// variables, so the meshes are built a single time. Nothing is announced on the output here.
void primitivefx::ApplyVariables() {
  RebuildMeshes();
  material_branches_from_surfaces(l0_object, slots, materials_branch);
  SwitchRootMaterial();
  UpdateStatsText();
  for (MaterialSlot& slot : slots) SendShader(slot);
  rebuild_countdown = kRebuildSoon;
}

void primitivefx::UpdateShaderInjection(FrameRenderLists*, Timestep) {
  GeometryInformation* mesh = l0_object ? l0_object->geometry : nullptr;
  // The tests run left to right, so without a mesh the countdown stands still and is not lost.
  // From 3 it falls to 2 and 1 in two calls and rebuilds in the third; 0 means idle and is never
  // decremented.
  if (mesh && rebuild_countdown > 0 && --rebuild_countdown == 0) {
    ++rebuilds;
    renderer_inject_linked_modifiers(uuid, *vm, *vgm, *fm, vertex_modifiers, vertex_geometry_modifiers,
                                     fragment_modifiers, slots, mesh->surfaces.size(), tesselate.IsOn());
  }
  // A wrong link stays reported until a rebuild without it.
  renderer_report_modifier_errors(*this, {&vertex_modifiers, &vertex_geometry_modifiers, &fragment_modifiers});
  // From the first processed frame on, the full statistics of the drawn mesh.
  if (mesh) MeshStatsTextCpu(geometry.text, mesh);
}

void primitivefx::RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
  Render(camera, matrix, pass, timestep);
}

TessellationValues primitivefx::Tessellation() const {
  TessellationValues t;
  t.max_factor = max_tesselation_factor.value[0];
  t.max_distance = max_distance.value[0];
  t.min_area = min_area.value[0];
  t.area_factor = area_factor.value[0];
  return t;
}

// The Geometry pass and the draw passes fill different transform columns, and only the draws also
// get the item's inverse, so the block has to be built per pass and not shared between them.
TransformParams primitivefx::TransformBlock(const Camera& camera, const Matrix& item, int32_t pass) const {
  TransformParams out{};
  if (pass == Renderer::Geometry) {
    transform_params_fill(out, camera, item, Tessellation(), TransformColumn::Geometry);
  } else {
    transform_params_fill(out, camera, item, Tessellation(), TransformColumn::Draw);
    transform_params_add_item_inverse(out, item);
  }
  return out;
}

void primitivefx::Render(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
  if (!l0_object || !l0_object->geometry || !camera) return;
  InstancingBuffers* instances = renderer_linked_instances(inst);
  CurrentContextLabel label(fmt::format("PrimitiveFX:{0}:{1}", name, Renderer::GetPassName(pass)));
  if (pass == Renderer::Geometry) {
    RenderGeometryPass(camera, matrix, instances, timestep);
  } else if (pass == Renderer::Deferred || pass == Renderer::Shadowmap) {
    RenderDraws(camera, matrix, pass, instances, timestep);
  }
}

void primitivefx::RenderGeometryPass(Camera* camera, const Matrix& matrix, InstancingBuffers* instances,
                                     Timestep timestep) {
  // Cleared before anything else: without a ray tracer nothing refills them, and they
  // must not name an earlier frame's partitioning.
  std::fill(std::begin(sub_item_ids), std::end(sub_item_ids), -1);
  GeometryInformation* mesh = l0_object->geometry;
  // Built ahead of the early returns below, because the draw passes need these records even when
  // there is no ray tracer or the primitive is left out of it.
  indirect_draws = renderer_build_draw_records(mesh, instances);

  const SceneHierarchyNode* node = scene_hierarchy_find_node(this);
  // The item carries the local matrix and the world one. The world matrix comes from the hierarchy
  // node when there is one, else from the matrix this pass was given.
  FrameItem& item = frameitemPush(this, -1, camera, BuildTransform(), node ? node->world : matrix, l0_object->bounds, 0);
  item.name = name;

  // The ray tracer gets the reduced mesh if the switch is on and that mesh exists; otherwise it
  // gets the full one, which is also what gets drawn.
  Object* partition_object = simplified_for_reflections.IsOn() && l1_object && l1_object->geometry ? l1_object : l0_object;
  auto* raytracer = dynamic_cast<raytracerfx*>(CurrentRaytracer);
  if (!raytracer || !raytracer->scene) return;
  RaytraceScene& scene = *raytracer->scene;
  GeometryInformation* partition_geometry = partition_object->geometry;
  // Process uploads only the full mesh, so a rebuilt reduced mesh reaches the GPU here, before its
  // buffers are bound.
  if (partition_geometry->HasDirtyBuffers()) geomUpload(partition_geometry, 0, partition_geometry->vertex_count);
  // The infinite ground plane has no place in a bounded partitioning.
  if (CvarChoiceIndex(type) == PRIMITIVE_INFINITE_GROUND_PLANE) return;
  if (!(voxelize.IsOn() || reflect.IsOn() || geometry_bake.IsOn())) return;

  PartitionIndirectRanges ranges;
  rt_partition_build_indirect(ranges, *partition_object, instances);
  const char* pass_name = Renderer::GetPassName(Renderer::Geometry);
  {
    GpuQueryScope scope;
    scope.BeginStandalone(fmt::format("PrimitiveFX:{0}:GEOM:{1}", name, pass_name));
    Material* material = slots.empty() ? nullptr : slots[0].material;
    // Without a working program the vertices are not moved; the surfaces still go in.
    if (ShaderProgram* program = material ? material->GetProgram(Renderer::Geometry) : nullptr) {
      BufferBindingMap bindings;
      renderer_add_mesh_bindings(buffer_bindings_create(bindings), partition_geometry, instances,
                                 {&vertex_modifiers, &vertex_geometry_modifiers}, timestep);
      const TransformParams transforms = TransformBlock(*camera, matrix, Renderer::Geometry);
      bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
      rt_partition_transform_geometry(program, ranges, bindings, *partition_object, scene, instances);
    }
  }
  const std::string surface_scope = fmt::format("PrimitiveFX:{0}:SURF:{1}", name, pass_name);
  const uint32_t mask = renderer_tag_mask(tags);
  // The limits cover the two arrays indexed below, sub_item_ids and frame_material_index. Surface
  // i of the partitioned mesh uses the entry that Process registered for surface i of the full
  // mesh.
  const size_t n = std::min({partition_geometry->surfaces.size(), kMaxSubItems, kMaxSurfaces});
  for (size_t i = 0; i < n; ++i) {
    GpuQueryScope scope;
    scope.BeginStandalone(surface_scope);
    const Surface* surface = partition_geometry->surfaces[i];
    // A surface the material table refused has no entry to name.
    if (!renderer_surface_drawable(*surface) || frame_material_index[i] < 0) continue;
    sub_item_ids[i] = rt_partition_submit_surface(
        *partition_object, fmt::format("{0} SRF:{1}", name, i), ranges, static_cast<uint32_t>(i), scene,
        static_cast<uint32_t>(frame_material_index[i]), instances, mask, voxelize.IsOn(), reflect.IsOn(),
        voxelize_as_emissive.IsOn(), voxelize_as_conservative.IsOn());
  }
}

void primitivefx::RenderDraws(Camera* camera, const Matrix& matrix, int32_t pass, InstancingBuffers* instances,
                              Timestep timestep) {
  GpuQueryScope scope;
  scope.BeginStandalone(fmt::format("PrimitiveFX:{0}:{1}", name, Renderer::GetPassName(pass)));
  // Each switch stops one pass only: a hidden primitive that casts shadows is still drawn into the
  // shadow maps, and one that casts none still shows.
  if (pass == Renderer::Shadowmap && !shadow_cast.IsOn()) return;
  if (pass == Renderer::Deferred && hidden.IsOn()) return;
  if (!indirect_draws.buffer) return;  // no Geometry pass ran this frame
  GeometryInformation* mesh = l0_object->geometry;
  if (mesh->HasDirtyBuffers()) geomUpload(mesh, 0, mesh->vertex_count);

  const TransformParams transforms = TransformBlock(*camera, matrix, pass);
  BufferBindingMap bindings;
  renderer_add_mesh_bindings(buffer_bindings_create(bindings), mesh, instances,
                             {&vertex_modifiers, &vertex_geometry_modifiers, &fragment_modifiers}, timestep);
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));

  const uint32_t mask = renderer_tag_mask(tags);
  const DrawTopology topology = wireframe.IsOn() ? DrawTopology::TrianglesWireframe : DrawTopology::Triangles;
  const bool ground_plane = CvarChoiceIndex(type) == PRIMITIVE_INFINITE_GROUND_PLANE;
  // Every surface starts from a copy of this state, so turning off culling for one double-sided
  // material does not carry over to the next surface.
  const GFXAPI::RenderState pass_state = GFXAPI::CurrentRenderState();
  // The count is cut to the shortest of the lists read per surface. The last limit is the number
  // of whole records in the range: with 20-byte records, 60 bytes allow three draws.
  const size_t n = std::min({mesh->surfaces.size(), kMaxSurfaces, slots.size(),
                             static_cast<size_t>(indirect_draws.size / kRendererDrawRecordSize)});
  for (size_t i = 0; i < n; ++i) {
    const Surface* surface = mesh->surfaces[i];
    Material* material = slots[i].material;
    const int32_t entry = frame_material_index[i];
    if (!renderer_surface_drawable(*surface) || !material || entry < 0 || entry >= FrameMaterials.count) continue;
    GFXAPI::RenderState state = pass_state;
    if (FrameMaterials.slots[entry].doublesided) state.cull_mode = GFXAPI::CullMode::None;
    // The ground plane reaches past the far plane: clamped, not clipped.
    if (ground_plane) state.depth_clamp = true;
    const BaseMaterialProperties base = base_material_properties(entry, mask);
    // Only this binding differs between surfaces; the mesh, modifier and transform bindings are
    // set once and reused by every draw in the loop.
    bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));
    // The surface index also selects the draw record. A skipped surface leaves its record unused,
    // and the later ones still find their own.
    renderer_draw_surface(material, pass, state, bindings, topology, *surface, indirect_draws,
                          static_cast<uint32_t>(i));
  }
}

void primitivefx::Process(FrameRenderLists* lists, Timestep timestep) {
  // Comes before the returns below, so retired materials are freed even while the primitive has no
  // parent or mesh.
  ReleaseRetiredMaterials();
  if (!FindParent()) return;
  GeometryInformation* mesh = l0_object ? l0_object->geometry : nullptr;
  if (!mesh) return;
  if (mesh->HasDirtyBuffers()) geomUpload(mesh, 0, mesh->vertex_count);
  // Records of an earlier frame point into a ring slot that is being reused.
  indirect_draws = {};
  // Fills the indices that the item's passes read later in the frame, so it has to come before the
  // item is pushed.
  register_surface_materials(uuid, mesh, slots, kMaxSurfaces,
                             {voxelize.IsOn(), reflect.IsOn(), shadow_cast.IsOn(), shadow_receive.IsOn()},
                             frame_material_index);
  const Matrix m = BuildTransform();
  // Run before the push as well, so that a rebuild falling due now is done before this frame's
  // item draws.
  UpdateShaderInjection(lists, timestep);
  push_component_item(
      lists, this, m,
      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
        RenderItemCallback(camera, matrix, pass, step);
      },
      transparent.IsOn() ? RenderItemKind::Blended : RenderItemKind::Ordinary);
}

// Gives the ids stored by the latest Geometry pass and leaves out the surfaces that were not
// submitted: 7, -1, 9 comes back as 7, 9. The result is empty when that pass found no ray tracer.
std::vector<int32_t> primitivefx::GetSubItems() {
  std::vector<int32_t> items;
  for (int32_t id : sub_item_ids)
    if (id != -1) items.push_back(id);
  return items;
}
