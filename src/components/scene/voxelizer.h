#pragma once
// The voxelizer ("Voxelizer", row 5 of the type table): turns the scene's partitioned
// geometry into the 256^3 voxel volumes of the run's RaytraceScene and holds the voxel
// lighting settings the scene player hands to the voxel lighting and fog stages.
// - The volumes, the voxel buffers and the geometry belong to the RaytraceScene the ray
//   tracer makes; without a ray tracer the voxelizer has no scene: its stage bodies skip
//   the GPU work and its block's "enabled" byte stays 0 (voxel lighting off).
// - Per component: 26 variables (three child branches), the 124-byte VoxelVolumeBlock,
//   the debug material (from "voxelization_partitioning_visualize", with a white-albedo
//   override; none without the root) and the attachment-less framebuffer "voxelization".
//   The pass programs and the material cache are shared by every voxelizer
//   (voxelization_pass.h); the factory answers null when they cannot be made.
// - Process writes the voxel box into the scene (when a ray tracer exists) and, with
//   "Automatic Bounding Box" off, pushes the box's editor item.
// - The scene player's stages reach it through voxelizer_render_stage and its
//   neighbours below.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/voxel_fog_settings.h"

struct Camera;
struct Material;
struct RaytraceScene;
namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// The voxel lighting block: laid out as the first 124 bytes of VoxelFogSettings.
using VoxelVolumeBlock = VoxelFogSettings;

// "VisualizeVoxelizationGridParamsBuffer" (16 bytes).
struct VoxelGridParams {
  int32_t lod = 0;
  int32_t n = 0;
  int32_t zero[2] = {};
};
static_assert(sizeof(VoxelGridParams) == 16, "the debug view reads 16 bytes");

// The debug view's grid for a "render_debug_lod" value: lod = max(0, trunc(value)),
// n = 256 >> lod, and n = 0 (nothing drawn) from lod 9 up, where the shift would leave
// the grid or be undefined.
VoxelGridParams voxelizer_grid_params(float render_debug_lod);
// "Diffuse Samples" / "Specular Samples" as the block holds them: truncated, 1 to 16.
int32_t voxelizer_clamp_samples(float value);

class voxelizationfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 5;

  // Null when the shared programs cannot be made.
  static EngineComponent* Create(const std::string& name);
  // The shared passes' programs and material cache (once per run).
  static bool BuildPrograms();
  static Material* GetVoxelizeMaterial(bool conservative, bool emissive);
  // The pass sequence over the scene; answers the number of entries drawn.
  static uint32_t RenderVoxelization(voxelizationfx* component, RaytraceScene* scene,
                                     const GFXAPI::Texture* environment, float envmap_intensity);

  explicit voxelizationfx(const std::string& name);
  ~voxelizationfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  bool IsOnDemand() override { return false; }
  bool IsEnabled() override { return false; }

  // The box's editor item (Geometry pass only).
  void RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  // The Voxelization stage body: the scene is the current ray tracer's (null: none).
  void RenderStage(const std::string& envmap, float envmap_intensity, RaytraceScene* scene);
  // The VoxelizationDebug stage body, into the current framebuffer.
  void RenderDebugVisualization(Camera* camera, RaytraceScene* scene);
  // The block's fields from the variables (the end of a stage run).
  void WriteBlock();
  // The box transform: diagonal "Scale", translation "Position".
  Matrix BoxTransform() const;

  VoxelVolumeBlock block{};
  int32_t material_index = 0;  // the frame material table's entry the scene player made
  std::unique_ptr<Material> debug_material;
  std::unique_ptr<GFXAPI::Framebuffer> framebuffer;  // "voxelization"

  Cvar position, scale, automatic_bounding_box, trace_max_range, light_smoothing_position_factor,
      light_smoothing_normal_factor, light_smoothing_color_factor, light_falloff, occlusion_falloff,
      light_trace_distance_scale, reprojection_tolerance, render_debug, render_debug_lod, enabled, diffuse, specular;
  Cvar illumination_blend, illumination_gamma, occlusion_blend, occlusion_gamma;  // "Reprojection"
  Cvar denoise_diffuse, denoise_diffuse_occlusion, denoise_specular, denoise_specular_occlusion;  // "Denoising"
  Cvar diffuse_samples, specular_samples;  // "Quality"

 private:
  void RegisterVariables();

  CvarTreeNode node_;
};

// The block a new voxelizer holds.
VoxelVolumeBlock voxelizer_initial_block();

// Installs the factory in the type table.
void voxelizer_register_type();

// What the scene player's stages ask of its voxelizer. A component that is not a
// voxelizer (or null) is left alone: nothing is drawn or set, and its block is null.
// The voxelization with the player's environment map and its intensity.
void voxelizer_render_stage(EngineComponent* voxelizer, const std::string& envmap, float envmap_intensity);
// The debug view into the current framebuffer (nothing while "render_debug" is off).
void voxelizer_render_debug(EngineComponent* voxelizer, Camera* camera, RaytraceScene* scene);
// The voxel lighting block, or null.
const VoxelFogSettings* voxelizer_block(EngineComponent* voxelizer);
// Hands the voxelizer the frame-material-table index of its default material.
void voxelizer_set_default_material(EngineComponent* voxelizer, int32_t index);
