#pragma once
// The procedural ray-marcher ("RaymarchProcedural", row 66 of the type table): a unit
// cube placed by the component's transform is rasterised in the Deferred and Shadowmap
// passes with a fragment program the user writes ("path", by default the shipped
// template shaders/custom/raymarch/template.fsh), which marches rays inside the cube and
// writes the G-buffer (Deferred) or depth (Shadowmap).
// - The program gets eight free parameters, two textures, a gradient row, a copy of the
//   scene depth, the ray-trace scene's voxel volumes and buffers, and the frame's light
//   and material tables. Without a ray tracer on the active scene player the scene is a
//   stand-in of 1 x 1 x 1 volumes and small zeroed buffers, so the object still draws.
// - Programs are built by InputsChanged, ApplyVariables and changes of "path", "Output
//   Depth" and the two define texts; none at creation, so a new component draws nothing
//   until its first build. "#note rename <Variable> <Label>" lines of the fragment
//   program relabel variables in the inspector; a failed build clears the labels of
//   "Param1" to "Param8".
// - Sixteen material slots (clones of "flat"), of which slot 0 gives the surface its
//   frame material; the cube has one surface.
// - Drawn only as a child in the scene hierarchy. The depth copy is a pooled texture
//   taken per surface and pass and given back after the draw.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/material_slot.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_types.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/math.h"

struct Camera;
struct InstancingBuffers;
struct Material;
struct Object;
struct ShaderProgram;
namespace GFXAPI {
struct Texture;
}

// "RaymarchParamsBuffer": 144 bytes of CPU data per draw.
struct RaymarchParams {
  float function_scale[3] = {1.0f, 1.0f, 1.0f};
  int32_t show_bounding_box = 0;
  float function_origin[3] = {};
  int32_t clamp_to_volume = 0;
  int32_t use_instance_origin = 0;
  int32_t texture1_flip_y = 0;
  int32_t texture2_flip_y = 0;
  int32_t gradient_row = -1;
  float depth_params[4] = {};  // (0, far, near * far, far - near)
  int32_t trace_inside = 0;
  uint8_t unwritten[12] = {};
  float view_extent[4] = {};   // 2 tan(fov/2) aspect, 2 tan(fov/2), tan(fov/2) aspect, tan(fov/2)
  float projection_offset[2] = {};  // projection elements (0, 2) and (1, 2)
  float render_size[2] = {};
  float params[8] = {};
};
static_assert(sizeof(RaymarchParams) == 144, "the ray-march block is 144 bytes");

class raymarchproceduralfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 66;
  static constexpr size_t kSlotCount = 16;
  static constexpr const char* kDefaultPath = "shaders/custom/raymarch/template.fsh";
  static constexpr const char* kVertexTemplate = "shaders/materials/0texture.vsh";
  // The internal render size the aspect of the ray-march block follows.
  static constexpr float kInternalAspect = 1920.0f / 1080.0f;

  static EngineComponent* Create(const std::string& name);
  // Splits the text at line feeds (empty lines dropped) and each line at spaces (empty
  // tokens dropped): a line of two or more tokens sets defines[first] = second (the rest
  // ignored), a line of one token sets defines[token] = "1". Later lines win, also over
  // what the defines held.
  static void ParseDefines(ShaderDefines& defines, const std::string& text);

  explicit raymarchproceduralfx(const std::string& name);
  ~raymarchproceduralfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void InputsChanged() override { BuildPrograms(); }
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;

  // Sixteen slots when there are none; every slot a fresh clone of "flat" and its branch.
  void SetupMaterialSlots();
  // Both programs from "path" and the define texts; the parameter labels from the notes.
  void BuildPrograms();
  // The render item's callback.
  void RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  // Draws the cube for the pass (see the Process-time render item).
  void Render(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep);
  // The instance set linked to "inst" (read with its pin type), or null.
  const InstancingBuffers* LinkedInstances() const;

  Object* cube = nullptr;  // owned, with its geometry
  Cvar scale, rotation, position, function_origin, function_scale;
  Cvar params[8];
  Cvar texture1, texture2, gradient1;
  Cvar output_depth, use_instance_origin, clamp_to_volume, shadow_cast, shadow_receive, hidden,
      show_bounding_box, transparent, trace_inside;
  Cvar path, defines_deferred, defines_shadowmap;

  std::vector<std::unique_ptr<Material>> slot_materials;
  MaterialSlotList slots;
  CvarTreeNode* materials_branch = nullptr;
  std::unique_ptr<ShaderProgram> deferred_program;
  std::unique_ptr<ShaderProgram> shadow_program;
  int32_t frame_material_index = -1;
  InputPin* inst = nullptr;

 private:
  void RegisterVariables();

  CvarTreeNode node_;
};

// The pass's render state from the current one: depth test and write exactly when
// "Output Depth" is on; back faces culled with "Trace Inside", else front faces.
GFXAPI::RenderState raymarch_render_state(GFXAPI::RenderState current, bool output_depth, bool trace_inside);

// The ray-march block from the component's variables, the camera, the two bound
// textures (null: none), the gradient row and the size of the target.
RaymarchParams raymarch_fill_params(const raymarchproceduralfx& component, const Camera& camera,
                                    const GFXAPI::Texture* texture1, const GFXAPI::Texture* texture2,
                                    int32_t gradient_row, uint32_t width, uint32_t height);

// Installs the factory in the type table.
void raymarch_procedural_register_type();
