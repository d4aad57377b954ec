#pragma once
// The primitive renderer ("Primitive", row 53 of the type table): draws one built-in
// mesh chosen by its "type" variable and publishes it on "obj" as
// "{name}/internal/output_obj".
// - Two meshes, built from the variables through the shared primitive mesh table:
//   level 0 (drawn) and level 1 (reduced, for reflections). Rebuilt at creation, by
//   ApplyVariables and when a mesh variable changes; never per frame. The level-1
//   object keeps the bounds it had at creation.
// - A subdivision variable the type holds to a range is reported as every bounded
//   variable is (VariableBounds): one warning naming the component, the variable, the
//   value as the file wrote it and what is used. A mesh its generator cannot hold is left
//   empty with one error naming the component and the subdivision values as written:
//     T: "subdivisions 1" 2147483647 x "subdivisions 2" 2147483647 is out of range
//     (4611686014132420609 vertices and 9223372028264841218 triangles cannot be held);
//     the mesh is left empty
//   once, until a rebuild makes both meshes again (keyframed placement rebuilds every
//   frame).
// - Sixteen material slots from creation, one branch "Material {i}" each under
//   "materials"; the variable tree points at the slots' variables, so the slot list
//   never reallocates. Slot materials are clones of "flat", or of
//   "flat_infinite_plane" for the infinite ground plane; replaced ones are released
//   only after the frames that may still draw with them.
// - Drawn only as a child in the scene hierarchy: then every processed frame appends
//   one frame material entry per visible surface (-1 when the table refuses it) and
//   pushes one render item.
// - Rebuild countdown: 1 rebuilds the injected programs at the next Process, 50 after
//   49 more frames (modifier links and "shader" edits settle first). Modifier links of
//   the wrong kind are reported every processed frame until a rebuild without them.
// - Drawing (the render item's callback): the Geometry pass makes this frame's draw
//   records, the editor's frame item and, with a ray tracer, the partition submissions
//   (of the level-1 mesh when "simplified for reflections" is on; never for the infinite
//   ground plane); the Shadowmap and Deferred passes draw every shown surface that has a
//   frame material entry with its slot material, without culling for a two-sided entry
//   and with depth clamping for the infinite ground plane. Slot "visible" switches reach
//   the programs only through the entries: such surfaces are still drawn.
// - The sub-item ids are cleared at the start of every Geometry pass, so they never
//   name an earlier frame's partitioning.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/material_slot.h"
#include "components/framework/variable_bounds.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/math.h"
#include "engine/core/resource.h"
#include "engine/api/gpu_buffer.h"
#include "engine/geometry/primitive_mesh.h"
#include "engine/renderer/modifier_code_block.h"

struct Camera;
struct InstancingBuffers;
struct Material;
struct Object;
struct TessellationValues;
struct TransformParams;

class primitivefx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 53;
  static constexpr size_t kSlotCount = 16;
  static constexpr size_t kMaxSurfaces = 32;
  static constexpr size_t kMaxSubItems = 256;
  static constexpr int32_t kRebuildSoon = 1;
  static constexpr int32_t kRebuildSettled = 50;
  // Frames a replaced slot material is kept for the frames still in flight.
  static constexpr int32_t kReleaseDelayFrames = 3;

  static EngineComponent* Create(const std::string& name);

  explicit primitivefx(const std::string& name);
  ~primitivefx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  void OnInputConnected(int32_t pin) override;
  void OnInputDisconnected(int32_t pin) override;
  void InputsChanged() override;
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  void InputChanged(int32_t pin) override;
  std::vector<int32_t> GetSubItems() override;

  // The variables as the mesh table reads them.
  PrimitiveMeshSettings MeshSettings() const;
  // A new mesh of level 0 or 1, owned by the caller; empty (never null) when the
  // generator refused the counts (which it then logs in its own words).
  GeometryInformation* BuildMesh(int32_t level) const;
  // Both new meshes, owned by the caller, with the replaced subdivision values and a
  // refused mesh reported as the component's own lines.
  void BuildMeshes(GeometryInformation*& l0, GeometryInformation*& l1);
  // Replaces both meshes; the level-0 object takes the new mesh's bounds.
  void RebuildMeshes();
  // The mesh statistics into "Geometry".
  void UpdateStatsText();
  // Sixteen slots when there are none; every slot a fresh material and its branch.
  void SetupMaterialSlots();
  // Swaps every slot's material when slot 0's root no longer fits "type".
  void SwitchRootMaterial();
  // T(position) . R(rotation) . S(scale).
  Matrix BuildTransform() const;
  // The per-frame shader injection step; rebuilds the injected programs when the
  // countdown comes down to 1.
  void UpdateShaderInjection(FrameRenderLists* lists, Timestep timestep);
  // The render item's callback: draws the mesh for the pass.
  void RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  // "TransformParamsBuffer" of the pass for the camera and the item matrix: the Geometry
  // column for the Geometry pass, else the draw column with the item's inverse.
  TransformParams TransformBlock(const Camera& camera, const Matrix& item, int32_t pass) const;
  // Geometry pass: draw records, frame item, partition submissions. Deferred and
  // Shadowmap passes: the surface draws. Other passes: nothing but the debug label.
  void Render(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);

  ObjectListResource output_resource;
  Object* l0_object = nullptr;
  Object* l1_object = nullptr;

  Cvar subdivisions1, subdivisions2, radius1, radius2, bevel_size, translation, dimensions, flip_faces,
      output_uv0, output_normal, output_albedo, output_custom0, type, scale, rotation, position, geometry_bake,
      voxelize, voxelize_as_emissive, voxelize_as_conservative, reflect, shadow_cast, shadow_receive, hidden,
      transparent, simplified_for_reflections, wireframe, geometry, tesselate, max_tesselation_factor,
      max_distance, min_area, area_factor;

  int32_t rebuild_countdown = 0;
  // The rebuilds the countdown has started (the injection step counts them).
  int32_t rebuilds = 0;
  ModifierCodeBlock vertex_modifiers;
  ModifierCodeBlock vertex_geometry_modifiers;
  ModifierCodeBlock fragment_modifiers;
  // One material per slot, owned: slot i's `material` points into this list.
  std::vector<std::unique_ptr<Material>> slot_materials;
  MaterialSlotList slots;
  CvarTreeNode* materials_branch = nullptr;
  int32_t frame_material_index[kMaxSurfaces];
  int32_t sub_item_ids[kMaxSubItems];
  // This frame's draw records, one per level-0 surface: cleared by Process, made by the
  // Geometry pass, drawn from by the Deferred and Shadowmap passes of the same frame.
  GpuTransientRange indirect_draws;

  InputPin* target_obj = nullptr;
  InputPin* inst = nullptr;
  InputPin* vm = nullptr;
  InputPin* vgm = nullptr;
  InputPin* fm = nullptr;
  OutputPin* obj = nullptr;

  // Replaced slot materials with the frame from which they may be freed.
  struct RetiredMaterial {
    std::unique_ptr<Material> material;
    int32_t free_from_frame = 0;
  };
  std::vector<RetiredMaterial> retired_materials;

 private:
  void RegisterVariables();
  void ReleaseRetiredMaterials();
  void SendShader(MaterialSlot& slot);
  void RenderGeometryPass(Camera* camera, const Matrix& matrix, InstancingBuffers* instances, Timestep timestep);
  void RenderDraws(Camera* camera, const Matrix& matrix, int32_t pass, InstancingBuffers* instances,
                   Timestep timestep);
  TessellationValues Tessellation() const;
  // Reports the subdivision values the type replaces.
  void NoteSubdivisions();
  // The subdivision variables the type reads, as the file wrote them:
  // "\"subdivisions 1\" 48 x \"subdivisions 2\" 16"; empty for a type that reads none.
  std::string SubdivisionText() const;

  CvarTreeNode node_;
  VariableBounds bounds_{*this};
  // A refused mesh was reported and no rebuild has made both meshes since.
  bool refusal_reported_ = false;
};

// Installs the factory in the type table.
void primitive_register_type();
