#include "components/scene/raymarch_procedural.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "components/framework/fx_transform.h"
#include "components/framework/shader_note_renames.h"
#include "components/scene/surface_material_slots.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/procedural_mesh.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_lists.h"

namespace {

bool is_on(const Cvar& flag) { return flag.value[0] > 0.5f; }

// A derived material of the root "flat", or a plain one of that name when the root is
// missing (a slot never lacks a material).
std::unique_ptr<Material> clone_flat() {
  std::unique_ptr<Material> material;
  if (Material* root = RootMaterialRegistry::Find("flat")) material = Material::CloneFromRoot(root);
  if (!material) material = std::make_unique<Material>("flat");
  return material;
}

// The pieces of the text between the separator, empty ones dropped.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}

}  // namespace

EngineComponent* raymarchproceduralfx::Create(const std::string& name) { return new raymarchproceduralfx(name); }

void raymarch_procedural_register_type() {
  ComponentTypeRegistry[raymarchproceduralfx::kTypeIndex].factory = raymarchproceduralfx::Create;
}

raymarchproceduralfx::raymarchproceduralfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
    slots.clear();
    slots.reserve(kSlotCount);
    slot_materials.reserve(kSlotCount);
    materials_branch = CvarTreePushBranch("materials", CvarTreeTargetCurrent, nullptr);
  }
  node_.owner = this;
  if (materials_branch) materials_branch->owner = this;

  inst = new InputPin("inst", {PinTypeInstances}, false);
  declared_inputs.push_back(inst);
  RebuildPinLists();

  const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
  cube = entCreateObject(geomCreateCubeSplitFaces(attributes, 1.0f, 1));
  if (cube && cube->geometry) geomGetBounds(cube->geometry, cube->bounds);

  SetupMaterialSlots();
  material_slots_from_surfaces(cube, slots, materials_branch);
  material_branches_from_surfaces(cube, slots, materials_branch);
}

raymarchproceduralfx::~raymarchproceduralfx() {
  if (cube) {
    geomDestroy(cube->geometry);
    delete cube;
  }
}

void raymarchproceduralfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterVec3(&scale, "Scale", one);
  CvarTreeRegisterVec3(&rotation, "Rotation", zero);
  CvarTreeRegisterVec3(&position, "Position", zero);
  CvarTreeRegisterVec3(&function_origin, "Function Origin", zero);
  CvarTreeRegisterVec3(&function_scale, "Function Scale", one);
  for (int i = 0; i < 8; ++i) CvarTreeRegisterFloat(&params[i], "Param" + std::to_string(i + 1), 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterResource(&texture1, "Texture1", "", PinTypeTexture);
  CvarTreeRegisterResource(&texture2, "Texture2", "", PinTypeTexture);
  CvarTreeRegisterResource(&gradient1, "Gradient1", "", PinTypeGradient);
  CvarTreeRegisterBool(&output_depth, "Output Depth", 1.0f);
  CvarTreeRegisterBool(&use_instance_origin, "Use Instance Origin", 0.0f);
  CvarTreeRegisterBool(&clamp_to_volume, "Clamp To Volume", 1.0f);
  CvarTreeRegisterBool(&shadow_cast, "Shadow Cast", 1.0f);
  CvarTreeRegisterBool(&shadow_receive, "Shadow Receive", 1.0f);
  CvarTreeRegisterBool(&hidden, "Hidden", 0.0f);
  CvarTreeRegisterBool(&show_bounding_box, "Show Bounding Box", 0.0f);
  CvarTreeRegisterBool(&transparent, "Transparent", 0.0f);
  CvarTreeRegisterBool(&trace_inside, "Trace Inside", 0.0f);
  CvarTreeRegisterText(&path, "path", kDefaultPath);
  CvarTreeRegisterText(&defines_deferred, "Defines Deferred", "");
  CvarTreeRegisterText(&defines_shadowmap, "Defines Shadowmap", "");
  path.multiline = false;
  defines_deferred.multiline = true;
  defines_shadowmap.multiline = true;
  for (Cvar* keyframed : {&function_origin, &function_scale, &shadow_cast, &hidden}) keyframed->keyframeable = true;
  for (Cvar& param : params) param.keyframeable = true;
}

bool raymarchproceduralfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &scale;
  return true;
}

void raymarchproceduralfx::SetupMaterialSlots() {
  if (slots.empty()) {
    for (size_t i = 0; i < kSlotCount; ++i) {
      slots.emplace_back();
      // Defaults before registration: a branch read from the project file already
      // holds this slot's stored values, and registration hands them over.
      material_slot_set_defaults(&slots.back(), kMaterialSlotShowTerminateRaytracing);
    }
  }
  slot_materials.resize(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    slot_materials[i] = clone_flat();
    slots[i].material = slot_materials[i].get();
    ScopedCvarBranch branch("Material " + std::to_string(i), CvarTreeTargetNode, materials_branch);
    material_slot_register_variables(&slots[i]);
    if (branch.branch()) branch.branch()->owner = this;
  }
  CvarTreePrune(materials_branch);
}

void raymarchproceduralfx::ParseDefines(ShaderDefines& defines, const std::string& text) {
  for (std::string_view line : split(text, '\n')) {
    const std::vector<std::string_view> tokens = split(line, ' ');
    if (tokens.empty()) continue;
    defines[std::string(tokens[0])] = tokens.size() >= 2 ? std::string(tokens[1]) : std::string("1");
  }
}

void raymarchproceduralfx::BuildPrograms() {
  ShaderDefines deferred_defines;
  ShaderDefines shadow_defines;
  deferred_defines["DEFERRED_PASS"] = "";
  deferred_defines["MATERIAL_PROPERTIES_BINDING"] = "";
  shadow_defines["SHADOWMAP_PASS"] = "";
  shadow_defines["MATERIAL_PROPERTIES_BINDING"] = "";
  ParseDefines(deferred_defines, defines_deferred.text);
  ParseDefines(shadow_defines, defines_shadowmap.text);
  if (is_on(output_depth)) {
    deferred_defines["RAYMARCH_OUTPUT_DEPTH"] = "";
    shadow_defines["RAYMARCH_OUTPUT_DEPTH"] = "";
  }
  // The frames already recorded hold the pipelines, not the programs: the old ones can go.
  deferred_program = shaderBuildProgramVF(kVertexTemplate, path.text, deferred_defines);
  shadow_program = shaderBuildProgramVF(kVertexTemplate, path.text, shadow_defines);

  if (!deferred_program || deferred_program->failed || !deferred_program->fragment) {
    Cvar* labelled[8];
    for (int i = 0; i < 8; ++i) labelled[i] = &params[i];
    shader_notes_clear_labels(labelled, 8);
    return;
  }
  shader_notes_apply_renames(deferred_program->fragment->notes, &node_);
}

void raymarchproceduralfx::VariableChanged(Cvar* v) {
  if (v == &path || v == &output_depth || v == &defines_deferred || v == &defines_shadowmap) BuildPrograms();
}

void raymarchproceduralfx::ApplyVariables() {
  if (cube && cube->geometry) geomGetBounds(cube->geometry, cube->bounds);
  material_branches_from_surfaces(cube, slots, materials_branch);
  for (MaterialSlot& slot : slots)
    if (slot.material) slot.material->SetShader(slot.shader.text);
  BuildPrograms();
}

void raymarchproceduralfx::Process(FrameRenderLists* lists, Timestep) {
  if (!FindParent()) return;
  GeometryInformation* mesh = cube ? cube->geometry : nullptr;
  int32_t index = -1;
  // Slot 0 only: the cube's one surface.
  register_surface_materials(uuid, mesh, slots, 1, {false, false, is_on(shadow_cast), is_on(shadow_receive)}, &index);
  frame_material_index = index;
  RenderItem item;
  item.callback = [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    RenderItemCallback(camera, matrix, pass, step);
  };
  item.owner = this;
  item.transform = fx_local_transform(position, rotation, scale);
  item.kind = is_on(transparent) ? 2 : 1;
  lists->Push(item);
}

const InstancingBuffers* raymarchproceduralfx::LinkedInstances() const {
  if (!inst || inst->connections.empty()) return nullptr;
  const int32_t output_id = inst->connections.front();
  // Only an output that says it holds instances is read as an instance set.
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    for (OutputPin* pin : (*it)->all_outputs) {
      if (pin->id != output_id) continue;
      return pin->type == PinTypeInstances ? static_cast<const InstancingBuffers*>(pin->value) : nullptr;
    }
  }
  return nullptr;
}

void raymarchproceduralfx::RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
  Render(camera, matrix, pass, timestep);
}

void raymarchproceduralfx::Render(Camera*, const Matrix&, int32_t, Timestep) {
  // Drawing follows.
}

GFXAPI::RenderState raymarch_render_state(GFXAPI::RenderState state, bool output_depth, bool trace_inside) {
  state.depth_test = output_depth;
  state.depth_write = output_depth;
  state.cull_mode = trace_inside ? 1 : 0;
  return state;
}

RaymarchParams raymarch_fill_params(const raymarchproceduralfx& c, const Camera& camera,
                                    const GFXAPI::Texture* texture1, const GFXAPI::Texture* texture2,
                                    int32_t gradient_row, uint32_t width, uint32_t height) {
  RaymarchParams p;
  for (int i = 0; i < 3; ++i) {
    p.function_scale[i] = c.function_scale.value[i];
    p.function_origin[i] = c.function_origin.value[i];
  }
  p.show_bounding_box = is_on(c.show_bounding_box) ? 1 : 0;
  p.clamp_to_volume = is_on(c.clamp_to_volume) ? 1 : 0;
  p.use_instance_origin = is_on(c.use_instance_origin) ? 1 : 0;
  p.texture1_flip_y = texture1 && texture1->flip_y ? 1 : 0;
  p.texture2_flip_y = texture2 && texture2->flip_y ? 1 : 0;
  p.gradient_row = gradient_row;
  const float near_plane = camera.near_plane, far_plane = camera.far_plane;
  p.depth_params[0] = 0.0f;
  p.depth_params[1] = far_plane;
  p.depth_params[2] = near_plane * far_plane;
  p.depth_params[3] = far_plane - near_plane;
  p.trace_inside = is_on(c.trace_inside) ? 1 : 0;
  const double half_fov = camera.fov / 180.0 * 3.14159265358979323846 * 0.5;
  const float t = static_cast<float>(std::tan(half_fov));
  const float aspect = raymarchproceduralfx::kInternalAspect;
  p.view_extent[0] = 2.0f * t * aspect;
  p.view_extent[1] = 2.0f * t;
  p.view_extent[2] = t * aspect;
  p.view_extent[3] = t;
  p.projection_offset[0] = camera.projection.m[0 * 4 + 2];
  p.projection_offset[1] = camera.projection.m[1 * 4 + 2];
  p.render_size[0] = static_cast<float>(width);
  p.render_size[1] = static_cast<float>(height);
  for (int i = 0; i < 8; ++i) p.params[i] = c.params[i].value[0];
  return p;
}
