#pragma once
// The scene player ("Sceneplayer"): a project's deferred scene. It keeps the scene lists
// (its own default camera, then the cameras linked to "cmr"; the lights linked to
// "fx"), chooses the camera the frame renders with and drives it through its camera
// controller, fills the frame's render settings from its variables, and publishes the
// rendered images as five resources.
// - Created through the type table (Create, row 0). The player owns its scene lists,
//   default camera, controller, wireframe material and the five resource records; the
//   linked cameras and lights belong to the components that publish them.
// - Its records are registered in the registry that is current at creation under fixed
//   names; a name already taken stays with its holder (a second player's records are
//   then only its pins' values). That registry must outlive the player (a project's
//   registry outlives its components). When destroyed, the player takes out of it the
//   entries that hold its own records, so no later lookup reaches them.
// - The current scene player (CurrentScenePlayer) is the one created, applied or
//   processed last; a destroyed player stops being it. The frame's camera update
//   (scene_update_active_camera) reaches it through the core's active_scene hook, which
//   start-up fills with sceneplayer_active_view.
// - The scene lists are rebuilt by ApplyVariables (after loading and on every change of
//   the inputs): links are read only through their published resources with the pin
//   type checked, and a record of another kind is skipped, whatever a file links.
// - The frame's deferred stages are the renderer's table (deferred_stages.h): the player
//   owns one DeferredFrame, made with it and bound to it, so two players in one project
//   each run their own stages. RegisterRenderTasks hands it the frame's inputs from the
//   variables; the player keeps its own work: which items cast a shadow for which light
//   (the lights' excluded tags) and the five resources it publishes.
// Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/robin_map.h>

#include "engine/core/camera_controller.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_process.h"
#include "engine/renderer/frame/stages/deferred_stages.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "engine/renderer/frame/voxel_fog_settings.h"

struct CameraImageResource;
struct Material;
struct RaytraceScene;
class ResourceRegistry;
struct TextureResource;

// The names of the five published resources.
inline constexpr const char* kSceneOutputColorDepth = "Scene Output Color Depth";
inline constexpr const char* kSceneOutputDepth = "Scene Output Depth";
inline constexpr const char* kSceneOutputTags = "Scene Output Tags";
inline constexpr const char* kSceneOutputColor = "Scene Output Color";
inline constexpr const char* kSceneOutputNormal = "Scene Output Normal";

// The player's stages of the deferred frame: the renderer's (deferred_stages.h).
using SceneStage = DeferredStage;
inline constexpr int32_t kSceneStageCount = kDeferredStageCount;

// At most this many lines of a light's excluded tags are told apart; the last one holds
// the rest of the text.
inline constexpr size_t kMaxExcludedTagLines = 32;
// The light's excluded-tag text split at line feeds into out (replaced): at most
// kMaxExcludedTagLines lines, the last holding the rest of the text. The views point
// into text.
void split_excluded_tags(std::string_view text, std::vector<std::string_view>& out);

// Entries of the frame material table a picked index may name.
inline constexpr int32_t kPickableMaterialCount = kDeferredPickableMaterialCount;

class sceneplayerfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 0;
  // The registry rows whose first components of the root group's own list the stages
  // hand their work to.
  static constexpr int32_t kRaytracerTypeIndex = 4;
  static constexpr int32_t kVoxelizerTypeIndex = 5;

  // The factory: new scene lists holding a default camera, then the player.
  static EngineComponent* Create(const std::string& name);
  // Builds the shared GPU programs of the player's own passes; the first player created
  // in a run calls it.
  static void LoadPrograms();

  // Takes the lists over; their first camera is the default camera.
  sceneplayerfx(const std::string& name, SceneEntityLists* lists);
  ~sceneplayerfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  // No transform of its own, but a place in the scene hierarchy ("child", "entity").
  bool GetTransformVariables(Cvar**, Cvar**, Cvar**) override { return true; }
  void OnInputConnected(int32_t) override { ApplyVariables(); }
  void OnInputDisconnected(int32_t) override { ApplyVariables(); }
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // The frame's deferred stages: the renderer's table with this frame's inputs.
  void RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) override;
  void InputChanged(int32_t) override { ApplyVariables(); }
  bool IsOnDemand() override { return false; }

  // The record from the variables, with the jitter of the frame driver's frame counter.
  // The third argument is accepted for the callers that pass one and not read.
  void FillRenderSettings(SceneRenderSettings& out, int32_t unused = 0);
  // The player as the frame's camera update sees it.
  void GetActiveView(ActiveSceneView& out);

  // The fog and voxel-lighting record: the voxelizer's block (or, without a voxelizer,
  // the block a new voxelizer starts with, switched off), then the player's fog values.
  void FillVoxelFogParams(VoxelFogSettings& out);
  // The stage record of the player (made with it, bound to it).
  RenderTask& StageTask(SceneStage stage) { return frame_.Task(stage); }

  int32_t frame_count = 0;  // one more per Process
  // The render-target pixel under the editor's mouse (the viewport's frame input,
  // viewport_input.h), and what the picking found there.
  int32_t pick_x = 0;
  int32_t pick_y = 0;
  int32_t picked_material_index = -1;
  EngineComponent* picked_component = nullptr;
  // The first voxelizer and ray tracer of the root group's own list, or null.
  EngineComponent* voxelizer = nullptr;
  EngineComponent* raytracer = nullptr;

  Cvar debug_string, camera_idx, fov, near_plane, far_plane;
  Cvar ambient, fill, fog_color, fog_color_blend, fog_range, fog_height, fog_height_density;
  Cvar envmap, envmap_intensity, shadowsplit;
  Cvar ssr, ssr_depth_thickness, ssr_strength;
  Cvar ssao, ssao_intensity, ssao_bias, ssao_radius, ssao_specular_from_diffuse;
  Cvar vx_occlusion_strength, vx_illumination_strength, vx_illumination_base_strength;
  Cvar occlusion_base_strength, rt_strength;
  struct VolumetricFog {  // branch "Volumetric Fog"
    Cvar enabled, merge_function, strength, intensity, scattering, sampling_mip, trace_step;
    Cvar absorption, tint, noise_base, noise_strength, temporal_accumulation;
    Cvar luminance_ceiling, noise_offset;
  } volumetric_fog;
  struct VolumetricLight {  // branch "Volumetric Light"
    Cvar strength, density, max_height;
  } volumetric_light;
  Cvar background_type;  // branch "Background"
  struct Taa {           // branch "TAA"
    Cvar new_frame_blend, clamp_gamma, jitter_range, jitter_index, screenshots;
  } taa;
  Cvar blend_mode;  // branch "Transparencies"
  std::string envmap_default = "env_texture::default";

  // Derived from the root material "wireframe"; null when there is none.
  std::unique_ptr<Material> wireframe_material;
  SceneEntityLists* scene = nullptr;  // owned
  Camera* default_camera = nullptr;   // owned; the first camera of the lists
  // Fixed at creation: the controller follows the selected camera, and the frame
  // renders through the controller's own camera.
  bool controller_follows_selected = true;
  bool render_through_selected = false;
  // The project's camera controller (ProjectContext::camera_controller) from creation
  // and again at every Process, so the editor's viewport flies this player's camera.
  std::unique_ptr<CameraController> controller;
  // The editor viewport's "Gizmos" switch, from its frame input every editor frame;
  // while set, the wireframe stage draws the editor's overlay.
  bool gizmo_overlay = false;

  InputPin* fx = nullptr;
  InputPin* cmr = nullptr;
  CameraImageResource* color_depth = nullptr;  // "img"
  TextureResource* depth = nullptr;            // "txt depth"
  TextureResource* tags = nullptr;             // "txt tags"
  TextureResource* color = nullptr;            // "txt color"
  TextureResource* normal = nullptr;           // "txt normal"

 private:
  void RegisterVariables();
  void AddPinsAndResources();
  void FindRaytracerAndVoxelizer();
  // Binds the frame's hooks to the player, its ray tracer and voxelizer.
  void BindFrameHooks();
  // The frame's inputs from the variables, the scene lists and the picking position.
  void FillFrameInputs();
  // The Shadowmap entries: for each light, every item none of whose owner's tags the
  // light excludes.
  void AppendShadowCasters(FrameRenderLists& lists, std::vector<RenderStageEntry>& stages);

  // The deferred frame (the renderer's stage table) with the player's stage records.
  DeferredFrame frame_;
  // Scratch of AppendShadowCasters, kept so that frames reuse their storage: each light's
  // excluded-tag lines, a bit per distinct line, each item's bits.
  std::vector<std::vector<std::string_view>> light_lines_;
  tsl::robin_map<std::string_view, int32_t> line_bits_;
  std::vector<uint64_t> item_masks_;
  CvarTreeNode node_;
  ResourceRegistry* registry_ = nullptr;  // where the five records were offered
};

extern sceneplayerfx* CurrentScenePlayer;

// The current scene player as the camera update sees it, its render settings of the
// frame filled now; false when there is none.
bool sceneplayer_active_view(ActiveSceneView& out);
// The run's ray-traced scene when the current scene player has a ray tracer to fill it,
// else null (the instancing programs' scene).
const RaytraceScene* sceneplayer_raytrace_scene();
