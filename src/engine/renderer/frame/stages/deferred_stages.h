#pragma once
// The deferred frame in one place: the order of its stages, the pass entry each stage
// runs, and what each reads and writes.
// - deferred_frame_rows() is the frame in run order. A stage row becomes one task entry
//   that runs its pass entry with the frame's inputs; an item row becomes one entry per
//   scene item, which the scene driver draws for the row's pass (run_render_stages).
//   A row's name is its pass's name (Renderer::GetPassName): the GPU timings, the stage
//   labels and the editor show it.
// - A stage that records a render pass calls the pass's Record with a plain context of
//   the stage's own (nested in the scene driver's, which is open around the stages);
//   the pass records into it and opens its programs' contexts inside it.
// - The frame's owner (a scene player, or a test's scene) keeps one DeferredFrame, fills
//   its inputs and calls Append from its RegisterRenderTasks. The task records are the
//   frame's own, bound to it and owned by the owner: two owners in one project each run
//   their own stages.
// - The owner keeps its own work and hands it in as hooks: which items cast a shadow for
//   which light, what it publishes of the frame, and the work of the components it
//   drives (ray tracer, voxelizer, editor overlay). An empty hook does nothing.
// - The reads and writes name this frame's data only (a temporal pass's read of the
//   previous frame's image is not listed); every read is a frame input or written by an
//   earlier row.
// - It sits in a folder of its own, below frame/, because it calls the passes by name,
//   and the passes include frame/ and the renderer's root.
// Main thread only; the stages run inside the frame's stages (deferredRenderBegin has run).
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/timestep.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "engine/renderer/frame/voxel_fog_settings.h"

class CameraController;
class EngineComponent;
struct Camera;
struct RaytraceScene;
struct RenderStageEntry;
struct SceneEntityLists;

// The owner's stages of the deferred frame, in the order the frame runs them (the item
// rows sit between them, see deferred_frame_rows).
enum class DeferredStage : int32_t {
  RenderBegin,
  ShadowmapFinalize,
  GeometryPartition,
  Voxelization,
  ComponentPicking,
  DownscaleShadowmaps,
  RTShadowbuffer,
  VolumetricFog,
  VoxelLighting,
  ScreenSpaceAmbientOcclusion,
  Background,
  VoxelizationDebug,
  Lighting,
  RenderEnd,
  RenderWireframe,
  Composite,
  ShadowmapCleanup,
  Count,
};
inline constexpr int32_t kDeferredStageCount = static_cast<int32_t>(DeferredStage::Count);

// What the rows read and write, one bit each. The first group is the frame's inputs:
// the owner's record and what the components registered while they were processed.
enum DeferredData : uint32_t {
  kDataNone = 0,
  kDataCamera = 1u << 0,        // the scene's cameras and the controller that drives the active one
  kDataSettings = 1u << 1,      // the render settings and switches
  kDataLights = 1u << 2,        // the scene's lights
  kDataItems = 1u << 3,         // the scene items registered this frame
  kDataMaterials = 1u << 4,     // the frame material table as the components registered it
  kDataEnvironment = 1u << 5,   // the environment map and its intensity
  kDataPickPosition = 1u << 6,  // the pixel the editor asks about
  kDataFrameInputs = (1u << 7) - 1,
  // Written by the rows.
  kDataFrameCamera = 1u << 7,     // the active camera with this frame's jitter, the layer camera
  kDataShadowTargets = 1u << 8,   // the lights' pooled shadow and ray-traced targets, cleared
  kDataLightList = 1u << 9,       // the GPU light list
  kDataMaterialTable = 1u << 10,  // the material table uploaded
  kDataGeometry = 1u << 11,       // the geometry pass's records (draws, partition input, frame items)
  kDataShadowMaps = 1u << 12,     // the shadow maps drawn
  kDataShadowMapsSampled = 1u << 13,  // ... in the layout the passes sample them in
  kDataPartition = 1u << 14,      // the ray tracer's partitioned scene
  kDataVoxels = 1u << 15,         // the voxelized scene
  kDataGBuffer = 1u << 16,        // the layer's G-buffer and depth
  kDataPicked = 1u << 17,         // the material and component under the pick position
  kDataShadowMapsReduced = 1u << 18,  // the quarter-size shadow maps
  kDataRaytrace = 1u << 19,       // the ray tracer's images
  kDataRTShadows = 1u << 20,      // the ray-traced shadow buffers
  kDataFog = 1u << 21,            // the volumetric fog image
  kDataVoxelLighting = 1u << 22,  // the voxel lighting and occlusion images
  kDataOcclusion = 1u << 23,      // the ambient-occlusion image
  kDataLighting = 1u << 24,       // the lit image and the volumetric lights
  kDataWireframe = 1u << 25,      // the editor's wireframe overlay
  kDataFinalImage = 1u << 26,     // the layer's final image
};

// The hooks through which the stages reach the owner's own work.
struct DeferredFrameHooks {
  // Appends the Shadowmap entries: for each light, one per item that casts its shadow
  // (the light as camera, its view and first cascade projection).
  std::function<void(FrameRenderLists& lists, std::vector<RenderStageEntry>& stages)> shadow_casters;
  // RenderBegin, before the material table is uploaded: the owner's own table entries.
  std::function<void()> register_materials;
  // RenderBegin, last: the owner points what it publishes at this frame's targets.
  std::function<void(Camera* camera)> publish;
  // The ray tracer's geometry partitioning, the voxelization and the voxelizer's debug
  // view; called only while the inputs name a ray tracer or voxelizer.
  std::function<void(RaytraceScene* scene, Timestep timestep)> partition_geometry;
  std::function<void(Camera* camera)> voxelize;
  std::function<void(Camera* camera, RaytraceScene* scene)> voxelization_debug;
  // The fog and voxel-lighting record, asked for when those stages run (after the
  // voxelization has written the voxelizer's block). Empty: fog and voxel lighting off.
  std::function<void(VoxelFogSettings& out)> voxel_fog;
  // The editor's overlay, inside the GPU region "UI: Wireframe".
  std::function<void(Camera* camera, Timestep timestep)> overlay;
};

// Entries of the frame material table a picked index may name.
inline constexpr int32_t kDeferredPickableMaterialCount = 4096;

// One record of what the frame is drawn from.
struct DeferredFrameInputs {
  // The cameras and lights; RenderBegin makes the controller's camera the active one.
  SceneEntityLists* scene = nullptr;
  CameraController* controller = nullptr;
  // The render settings of the frame, camera jitter included.
  SceneRenderSettings settings;
  std::string envmap;  // the environment map's resource name
  float envmap_intensity = 1.0f;
  bool background_envmap = true;  // the Background stage runs (the fog colour comes from settings)
  bool screen_space_reflections = false;
  bool ambient_occlusion = false;  // off: the occlusion target is cleared to 1
  float ambient_occlusion_radius = 1.0f;
  // The components the frame hands work to, or null. The ray tracer's items go into the
  // G-buffer after the picking and downscaling stages.
  EngineComponent* raytracer = nullptr;
  EngineComponent* voxelizer = nullptr;
  // The pixel to pick and where the answer goes (the material-table index, the component
  // owning that entry); the answer is left alone for a project the timeline does not
  // present. Null: no picking result is kept.
  int32_t pick_x = 0;
  int32_t pick_y = 0;
  int32_t* picked_material_index = nullptr;
  EngineComponent** picked_component = nullptr;
  DeferredFrameHooks hooks;
};

// Which items an item row makes entries for.
enum class DeferredItems : int32_t {
  None,          // a stage row
  All,           // every item, with the active camera
  ShadowCasters, // what the owner's shadow_casters hook appends
  NotRaytracer,  // every item not owned by the ray tracer, with the active camera
  Raytracer,     // the ray tracer's items, with the active camera
};

struct DeferredStageRow {
  int32_t pass;          // the Renderer::Pass its entries carry; names the row
  DeferredStage stage;   // a stage row's stage; Count for an item row
  DeferredItems items;   // None for a stage row
  // The pass entry a stage row runs (with the entry's camera and the frame's time).
  void (*record)(DeferredFrameInputs& inputs, Camera* camera, Timestep timestep);
  // Null: present every frame; otherwise the row is appended only when it answers true.
  bool (*present)(const DeferredFrameInputs& inputs);
  uint32_t reads;   // DeferredData bits
  uint32_t writes;  // DeferredData bits
};

// The block a new voxelizer starts with, its "enabled" byte cleared: what the fog and
// voxel-lighting record holds of a frame without a voxelizer, under the owner's fog values.
VoxelFogSettings voxel_fog_settings_without_voxelizer();

// The rows of the deferred frame in run order.
std::span<const DeferredStageRow> deferred_frame_rows();

class DeferredFrame {
 public:
  // The task records carry owner (for the stage labels) and run this frame's inputs.
  explicit DeferredFrame(EngineComponent* owner);
  DeferredFrame(const DeferredFrame&) = delete;
  DeferredFrame& operator=(const DeferredFrame&) = delete;

  // Appends the frame's entries in row order: stage entries with identity matrices and
  // the active camera, item entries as their rows say. Then builds the GPU light list
  // from the lights as they stand (RenderBegin builds it again once they hold this
  // frame's shadow targets): those not disabled with an intensity above 0.
  void Append(FrameRenderLists& lists, std::vector<RenderStageEntry>& stages);
  // The task record of a stage (made with the frame, bound to it).
  RenderTask& Task(DeferredStage stage) { return tasks_[static_cast<size_t>(stage)]; }

  DeferredFrameInputs inputs;

 private:
  std::array<RenderTask, kDeferredStageCount> tasks_;
};
