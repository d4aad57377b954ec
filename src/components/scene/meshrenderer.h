#pragma once
// The mesh renderer ("Meshrenderer", row 1 of the type table): draws one object of an
// object list, taken from its "obj" input or from the resource its "object" variable
// names, whose entries are the levels of detail of one model.
// - One material slot per surface of the drawn object, in the branch "materials" as
//   "Material {i}"; four for a new renderer, grown as objects with more surfaces are
//   selected, never shrunk, never past kMaxSlots. The variable tree points at the slots'
//   variables; the slot list never moves a slot.
// - A slot's branch is saved while the object has its surface. A renderer without an
//   object in a run (its model missing or not loaded) saves the material branches its
//   project file held, with the values read, and none of the others; the next run with
//   the object applies them. A slot grown over such a branch takes over what names the
//   stored variables: their uuids, their exposure and the pins bound to them, which then
//   drive the slot's own variables, and (through the registration) their keyframe tracks.
// - Every processed frame it resolves the slots of the non-hidden surfaces into the
//   frame material table (frame_material_index[i], -1 when the table refused the entry)
//   and pushes one render item whose callback draws the object.
// - Linked values are read through their published records with the pin type checked,
//   so a mislinked file never has one record read as another.
// - Rebuild countdown: 1 rebuilds the injected programs at the next Process, 50 after
//   49 more frames (modifier links and "shader" edits settle first).
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/material_slot.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_process.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/math.h"
#include "components/framework/renderer_draw_blocks.h"
#include "engine/renderer/modifier_code_block.h"

struct Camera;
struct GpuBuffer;
struct InstancingBuffers;
struct Material;
struct Object;

// Poses an object's skinned mesh: the renderer's skinning pass
// (engine/renderer/passes/apply_skinning) in a plain context of its own, unless a test
// records the calls instead.
using MeshSkinningFunction = void (*)(Object* object, int32_t card, float time);
extern MeshSkinningFunction meshrenderer_apply_skinning;

// The "Geometry" statistics line of a geometry header given as its 32-bit words (at
// least 44 + min(surface count, 64) of them).
std::string meshrenderer_statistics_line(const uint32_t* header_words);

class meshrendererfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 1;
  static constexpr size_t kMaxSlots = 256;
  static constexpr int32_t kRebuildSoon = 1;
  static constexpr int32_t kRebuildSettled = 50;

  static EngineComponent* Create(const std::string& name);

  explicit meshrendererfx(const std::string& name);
  ~meshrendererfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  void OnInputConnected(int32_t pin) override { InputChanged(pin); }
  void OnInputDisconnected(int32_t pin) override { InputChanged(pin); }
  void InputsChanged() override;
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  bool VariableResourceReplaced(Cvar* variable, Resource* old_resource, Resource* new_resource) override;
  void InputChanged(int32_t pin) override;
  std::vector<int32_t> GetSubItems() override;

  // The object of that level of detail (the float truncated, negative as 0, beyond the
  // list its last entry): from the first "obj" link when "obj" has one, else from the
  // "object" resource; null when there is none or the list is empty.
  Object* SelectLodObject(float lod);
  // Four default slots when there are none; every slot's material and branch; what the
  // project file held for variables and branches no slot registers goes, but for the
  // branches of slots beyond the list (PruneMaterialBranches).
  void RegisterMaterialGroups();
  // Grows the slots to the current object's surface count; with copy, the surfaces'
  // material values go into the slots. Shows and labels the branches of the slots that
  // have a surface and hides the others. With an object, the branches of the slots that
  // have a surface are saved and the others not; without one, each branch keeps its
  // saved flag (one the project file held stays saved, one made here stays unsaved).
  void SyncMaterialSlots(bool copy);
  // The per-frame shader injection step; rebuilds the injected programs when the
  // countdown comes down to 1.
  void UpdateShaderInjection(FrameRenderLists* lists, Timestep timestep);
  // The render item's callback: draws the object for the pass.
  void RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  // Geometry pass: posing, this frame's draw records, the frame item, the statistics
  // line and the ray-trace partitioning. Deferred and Shadowmap passes: one draw per
  // visible surface from those records. Other passes: nothing.
  void Render(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);

  Object* current_object = nullptr;
  Object* reflection_object = nullptr;

  Cvar scale, position, rotation, geometry_bake, reflect, voxelize, voxelize_as_emissive,
      voxelize_as_conservative, shadow_cast, shadow_receive, lod_for_rendering, lod_for_reflections, hidden,
      tesselate, max_tesselation_factor, max_distance, min_area, area_factor, geometry, wireframe, object,
      animation_time;

  int32_t rebuild_countdown = 0;
  // The rebuilds the countdown has started (the injection step counts them).
  int32_t rebuilds = 0;
  // The modifier code of "vm", "vgm" and "fm": empty until the injection rebuild of
  // the renderer's shader build fills them.
  ModifierCodeBlock vertex_modifiers;
  ModifierCodeBlock vertex_geometry_modifiers;
  ModifierCodeBlock fragment_modifiers;
  // One material per slot, owned: slot i's `material` points into this list.
  std::vector<std::unique_ptr<Material>> slot_materials;
  MaterialSlotList slots;
  CvarTreeNode* materials_branch = nullptr;
  int32_t frame_material_index[kMaxSlots];
  int32_t partition_entries[kMaxSlots];
  // This frame's draw records, one 20-byte indexed indirect record per surface; made in
  // the Geometry pass, drawn from in the Deferred and Shadowmap passes of the frame.
  GpuTransientRange indirect_draws;
  // Host-visible copy of the geometry header for the statistics line (made on first use).
  GpuBuffer* statistics_readback = nullptr;

  InputPin* obj = nullptr;
  InputPin* target_obj = nullptr;
  InputPin* inst = nullptr;
  InputPin* vm = nullptr;
  InputPin* vgm = nullptr;
  InputPin* fm = nullptr;

 private:
  void RegisterVariables();
  // Grows the slot list to n slots (within kMaxSlots), each new one with its defaults, a
  // material and its registered branch; values stored for that branch win over the
  // defaults.
  void GrowSlots(size_t n);
  void RegisterSlot(size_t i);
  // What the project file held under "materials" that no slot registers goes
  // (CvarTreePrune), except the branches of slots beyond the list ("Material {i}", i
  // from the slot count on): no object of this run has had that surface, and one that
  // has it claims the branch as the list grows to it.
  void PruneMaterialBranches();
  void SendShader(MaterialSlot& slot);
  void RenderGeometryPass(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep,
                          InstancingBuffers* instances);
  void RenderDraws(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep,
                   InstancingBuffers* instances);
  void UpdateStatistics();
  TessellationValues Tessellation() const;

  CvarTreeNode node_;
};

// Installs the factory in the type table.
void meshrenderer_register_type();
