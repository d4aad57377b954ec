/*
 * Gives the raytrace scene its voxel box, voxelizes the scene in the render stage and keeps the
 * settings block that the voxel lighting depends on. Process writes the box into the shared scene;
 * RenderStage draws the scene into the volume, and only after that copies the variables into the
 * block and turns its enabled byte on. The debug view draws the resulting volume as cubes. The
 * free functions that take a plain EngineComponent do nothing, or return null, when it is not a
 * voxelizer.
 */
#include "components/scene/voxelizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/framework/renderer_draw_blocks.h"
#include "components/framework/snippet_templates.h"
#include "components/scene/sceneplayer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr const char* kDebugRoot = "voxelization_partitioning_visualize";
constexpr const char* kGridParams = "VisualizeVoxelizationGridParamsBuffer";
constexpr const char* kTransform = "TransformParamsBuffer";
constexpr const char* kBaseMaterial = "BaseMaterialPropertiesBuffer";
// Samplers of the debug view: nearest over all mips, and linear.
constexpr int32_t kNearestSampler = 4;
constexpr int32_t kLinearSampler = 5;
// Cubes drawn per voxel: one triangle strip.
constexpr uint32_t kCubeStripVertices = 14;

uint8_t byte_of(const Cvar& v) { return v.IsOn() ? 1 : 0; }

// The run's scene while the frame has a ray tracer to fill it.
RaytraceScene* frame_scene() { return CurrentRaytracer ? SharedRaytraceScene : nullptr; }

void put_matrix(float* words, uint32_t byte_offset, const Matrix& m) { std::memcpy(words + byte_offset / 4, m.m, 64); }

}  // namespace

// A fractional level is truncated: 2.7 becomes 2, and n is the volume's side shifted right by 2, a
// quarter of it. NaN and negative values give level 0, the full grid. An n of 0 tells the debug
// view to draw nothing.
VoxelGridParams voxelizer_grid_params(float render_debug_lod) {
  VoxelGridParams p;
  // Truncation of a stored value far outside the int range is itself undefined: clamp
  // first. From 9 up the shift leaves no voxel (and from 32 up it would be undefined).
  const float clamped = std::isnan(render_debug_lod) ? 0.0f : std::clamp(render_debug_lod, 0.0f, 64.0f);
  p.lod = std::max(0, static_cast<int32_t>(clamped));
  p.n = p.lod <= 8 ? static_cast<int32_t>(kRaytraceVoxelVolumeSize >> p.lod) : 0;
  return p;
}

// NaN is tested first because clamp would pass it on to an undefined integer conversion. 0 gives
// 1, 3.9 gives 3 and 40 gives 16, so the sample count is never 0.
int32_t voxelizer_clamp_samples(float value) {
  if (std::isnan(value)) return 1;
  return static_cast<int32_t>(std::clamp(value, 1.0f, 16.0f));
}

VoxelVolumeBlock voxelizer_initial_block() {
  VoxelVolumeBlock b = voxel_fog_settings_without_voxelizer();
  b.enabled = 1;
  return b;
}

bool voxelizationfx::BuildPrograms() { return voxelizationSetup(); }

Material* voxelizationfx::GetVoxelizeMaterial(bool conservative, bool emissive) {
  return voxelization_get_material(conservative, emissive);
}

// The pass gets the address of a local counter, which is read after the record call returns. With
// no component or no scene nothing is recorded and the result is 0.
uint32_t voxelizationfx::RenderVoxelization(voxelizationfx* component, RaytraceScene* scene,
                                            const GFXAPI::Texture* environment, float envmap_intensity) {
  if (!component || !scene) return 0;
  uint32_t drawn = 0;
  GFXAPI::ScopedPlainContext ctx;
  voxelizationRecord(ctx, {component->framebuffer.get(), scene, environment, envmap_intensity, &drawn});
  return drawn;
}

EngineComponent* voxelizationfx::Create(const std::string& name) {
  if (!BuildPrograms()) return nullptr;
  return new voxelizationfx(name);
}

void voxelizer_register_type() {
  ComponentTypeRegistry[voxelizationfx::kTypeIndex].factory = voxelizationfx::Create;
}

// The player's voxelizer is the first component of its row; anything else standing in
// that row is left alone.
void voxelizer_render_stage(EngineComponent* voxelizer, const std::string& envmap, float envmap_intensity) {
  if (auto* vx = dynamic_cast<voxelizationfx*>(voxelizer)) vx->RenderStage(envmap, envmap_intensity, frame_scene());
}

void voxelizer_render_debug(EngineComponent* voxelizer, Camera* camera, RaytraceScene* scene) {
  if (auto* vx = dynamic_cast<voxelizationfx*>(voxelizer)) vx->RenderDebugVisualization(camera, scene);
}

// Points into the component itself, so the caller sees later changes to the block, and the pointer
// is valid only while the component lives.
const VoxelFogSettings* voxelizer_block(EngineComponent* voxelizer) {
  auto* vx = dynamic_cast<voxelizationfx*>(voxelizer);
  return vx ? &vx->block : nullptr;
}

void voxelizer_set_default_material(EngineComponent* voxelizer, int32_t index) {
  if (auto* vx = dynamic_cast<voxelizationfx*>(voxelizer)) vx->material_index = index;
}

voxelizationfx::voxelizationfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), block(voxelizer_initial_block()), node_(name, nullptr) {
  {
    // RegisterVariables names no parent of its own, so it must run while this branch is open for
    // the variables to land under node_.
    ScopedCvarBranch branch(&node_);
    if (Material* root = findRootMaterial(kDebugRoot)) {
      // A separate Material with the root's name, flags and programs, so the shader override is
      // set on this one and not on the shared root. If the root is not found, debug_material stays
      // null.
      debug_material = std::make_unique<Material>(root->name, root->flags, root->pass_program, root->shadow_program);
      debug_material->parent = root;
      // The first text: rebuilt (with private programs) at the first use.
      debug_material->SetShader(VoxelizerMaterialOverride);
    }
    RegisterVariables();
  }
  framebuffer = fbCreate("voxelization");
  if (framebuffer) {
    framebuffer->width_limit = kRaytracePartitionLimit;
    framebuffer->height_limit = kRaytracePartitionLimit;
    framebuffer->dirty = false;
  }
  node_.owner = this;
}

voxelizationfx::~voxelizationfx() = default;

void voxelizationfx::RegisterVariables() {
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  const float box[3] = {100.0f, 100.0f, 100.0f};
  CvarTreeRegisterVec3(&position, "Position", origin);
  CvarTreeRegisterVec3(&scale, "Scale", box);
  CvarTreeRegisterBool(&automatic_bounding_box, "Automatic Bounding Box", 1.0f);
  CvarTreeRegisterFloat(&trace_max_range, "trace max range", 512.0f, 10.0f, 4096.0f);
  CvarTreeRegisterFloat(&light_smoothing_position_factor, "light smoothing position factor", 25.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&light_smoothing_normal_factor, "light smoothing normaln factor", 1.0f, 0.0f, 5.0f);
  CvarTreeRegisterFloat(&light_smoothing_color_factor, "light smoothing color factor", 1.0f, 0.0f, 5.0f);
  CvarTreeRegisterFloat(&light_falloff, "light falloff", 0.01f, 0.001f, 0.1f);
  CvarTreeRegisterFloat(&occlusion_falloff, "occlusion falloff", 0.01f, 0.001f, 0.1f);
  CvarTreeRegisterFloat(&light_trace_distance_scale, "light trace distance scale", 1.0f, 0.1f, 5.0f);
  CvarTreeRegisterFloat(&reprojection_tolerance, "reprojection tolerance", 20.0f, 0.1f, 50.0f);
  CvarTreeRegisterFloat(&render_debug, "render_debug", 0.0f, 0.0f, 2.0f);
  CvarTreeRegisterFloat(&render_debug_lod, "render_debug_lod", 0.0f, 0.0f, 7.0f);
  CvarTreeRegisterBool(&enabled, "enabled", 1.0f);
  CvarTreeRegisterBool(&diffuse, "diffuse", 1.0f);
  CvarTreeRegisterBool(&specular, "specular", 1.0f);
  {
    // Each group is opened in its own braces, so its branch closes before the next one opens and
    // the three become siblings rather than nesting.
    ScopedCvarBranch group("Reprojection", CvarTreeTargetCurrent, nullptr);
    CvarTreeRegisterFloat(&illumination_blend, "Illumination Blend", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&illumination_gamma, "Illumination Gamma", 0.57f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&occlusion_blend, "Occlusion Blend", 0.125f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&occlusion_gamma, "Occlusion Gamma", 0.75f, 0.0f, 1.0f);
  }
  {
    ScopedCvarBranch group("Denoising", CvarTreeTargetCurrent, nullptr);
    CvarTreeRegisterBool(&denoise_diffuse, "Denoise Diffuse", 1.0f);
    CvarTreeRegisterBool(&denoise_diffuse_occlusion, "Denoise Diffuse Occlusion", 1.0f);
    CvarTreeRegisterBool(&denoise_specular, "Denoise Specular", 1.0f);
    CvarTreeRegisterBool(&denoise_specular_occlusion, "Denoise Specular Occlusion", 1.0f);
  }
  {
    ScopedCvarBranch group("Quality", CvarTreeTargetCurrent, nullptr);
    CvarTreeRegisterInt(&diffuse_samples, "Diffuse Samples", 3);
    CvarTreeRegisterInt(&specular_samples, "Specular Samples", 1);
  }
  for (Cvar* v : {&position, &scale, &trace_max_range, &diffuse, &specular, &enabled}) v->keyframeable = true;
}

// Rotation is reported as null because the box stays axis-aligned, so callers must check it before
// use. They may pass null for outputs they do not want.
bool voxelizationfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = nullptr;
  if (scale_out) *scale_out = &scale;
  return true;
}

Matrix voxelizationfx::BoxTransform() const {
  Matrix m = matIdentity();
  // Index i * 5 is the diagonal (0, 5, 10) and i * 4 + 3 the last column of the first three rows
  // (3, 7, 11), so a point is scaled first and then moved.
  for (int i = 0; i < 3; ++i) {
    m.m[i * 5] = scale.value[i];
    m.m[i * 4 + 3] = position.value[i];
  }
  return m;
}

void voxelizationfx::Process(FrameRenderLists* lists, Timestep) {
  if (RaytraceScene* scene = frame_scene()) {
    // The switch and the manual box are both written, whichever mode is on. Position is the box's
    // centre: position 10 with scale 100 gives bounds of -40 and 60 on that axis.
    scene->switches[1] = automatic_bounding_box.IsOn() ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
      scene->bounds[2][i] = position.value[i] - scale.value[i] / 2.0f;
      scene->bounds[3][i] = position.value[i] + scale.value[i] / 2.0f;
    }
  }
  if (!lists || automatic_bounding_box.IsOn()) return;
  push_component_item(lists, this, BoxTransform(),
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
                        RenderItemCallback(camera, matrix, pass, timestep);
                      });
}

void voxelizationfx::RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
  if (pass != Renderer::Geometry) return;
  // A unit cube under BoxTransform is the same box that Process writes into the scene: -0.5 and
  // 0.5 become the position minus and plus half the scale. The pass check above keeps the other
  // passes from pushing the item again.
  const float bounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  frameitemPush(this, -1, camera, BoxTransform(), matrix, bounds, 0);
}

// Writes the enabled byte along with the lighting settings, so calling it turns the block on when
// the variable is on. RenderStage therefore calls it only after voxelizing; on its early returns
// the other fields keep the values they had.
void voxelizationfx::WriteBlock() {
  VoxelVolumeBlock& b = block;
  b.light_smoothing_position_factor = light_smoothing_position_factor.value[0];
  b.light_smoothing_normal_factor = light_smoothing_normal_factor.value[0];
  b.light_smoothing_color_factor = light_smoothing_color_factor.value[0];
  b.light_falloff = light_falloff.value[0];
  b.occlusion_falloff = occlusion_falloff.value[0];
  b.light_trace_distance_scale = light_trace_distance_scale.value[0];
  b.reprojection_tolerance = reprojection_tolerance.value[0];
  b.trace_max_range = trace_max_range.value[0];
  b.enabled = byte_of(enabled);
  b.diffuse = byte_of(diffuse);
  b.specular = byte_of(specular);
  b.denoise_diffuse = byte_of(denoise_diffuse);
  b.denoise_diffuse_occlusion = byte_of(denoise_diffuse_occlusion);
  b.denoise_specular = byte_of(denoise_specular);
  b.denoise_specular_occlusion = byte_of(denoise_specular_occlusion);
  b.illumination_blend = illumination_blend.value[0];
  b.illumination_gamma = illumination_gamma.value[0];
  b.occlusion_blend = occlusion_blend.value[0];
  b.occlusion_gamma = occlusion_gamma.value[0];
  b.diffuse_samples = voxelizer_clamp_samples(diffuse_samples.value[0]);
  b.specular_samples = voxelizer_clamp_samples(specular_samples.value[0]);
}

// The enabled byte and the geometry count are cleared before any early return, so a disabled
// voxelizer does not leave an earlier frame's results looking current. The environment must be
// chosen before the voxelization, which takes it as input.
void voxelizationfx::RenderStage(const std::string& envmap, float envmap_intensity, RaytraceScene* scene) {
  block.enabled = 0;
  // Nothing voxelized until the draws below say otherwise.
  if (scene) scene->voxelized_geometry_count = 0;
  if (!enabled.IsOn()) return;
  // Without a ray tracer there is no scene to voxelize: nothing ran, so the voxel
  // lighting stays off (the byte stays 0) rather than reading volumes of another frame.
  if (!scene) return;
  const GFXAPI::Texture* environment = nullptr;
  // An unknown name, a resource of another type and a cube without an image id all end in the
  // fallback map.
  if (auto* resource = dynamic_cast<EnvmapResource*>(get_by_name_type(envmap, PinTypeEnvironmentMap)))
    if (resource->cube && resource->cube->id) environment = resource->cube;
  if (!environment) environment = deferredEnvMapFallback();
  {
    GpuQueryScope scope;
    scope.BeginStandalone("VXPartition");
    scene->voxelized_geometry_count = RenderVoxelization(this, scene, environment, envmap_intensity);
    scope.End();
  }
  WriteBlock();
}

void voxelizationfx::RenderDebugVisualization(Camera* camera, RaytraceScene* scene) {
  if (render_debug.value[0] < 1.0f) return;
  const VoxelGridParams grid = voxelizer_grid_params(render_debug_lod.value[0]);
  if (!scene || !camera || grid.n == 0 || scene->entry_count == 0) return;
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::None;
  // render_debug is a float used as a mode: below 1 the view is off, from 1 to 1.95 the cubes are
  // drawn without blending, and above 1.95 they are added to the target. So 1.5 replaces and 2
  // adds.
  state.blend_op = render_debug.value[0] > 1.95f ? GFXAPI::BlendOp::Add : GFXAPI::BlendOp::None;  // factors one and one
  GFXAPI::CommandContext ctx;
  // A failed begin returns without EndRender; past this point the code must run through to it.
  if (!BeginRenderGfxMaterial(ctx, debug_material.get(), Renderer::Deferred, fbGetCurrent(), state)) return;
  {
    GpuQueryScope scope;
    scope.Begin(&ctx, "VX:Debug Render", false);
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "VX Debug Visualization");
    // The same two volumes are bound twice, once per sampler, so the shader can read single voxels
    // as well as filtered ones.
    TextureBindingMap textures;
    textures["s_voxel_colors"] = TextureBinding::SampledAllMips(scene->voxel_colours, kNearestSampler);
    textures["s_voxel_occupancy"] = TextureBinding::SampledAllMips(scene->voxel_occupancy, kNearestSampler);
    textures["s_voxel_colors_filtered"] = TextureBinding::SampledAllMips(scene->voxel_colours, kLinearSampler);
    textures["s_voxel_occupancy_filtered"] = TextureBinding::SampledAllMips(scene->voxel_occupancy, kLinearSampler);
    BufferBindingMap buffers;
    buffer_bindings_add_raytrace_scene_lit(buffer_bindings_create(buffers), scene);
    // 136 floats are 544 bytes. Seven matrices of 64 bytes go in at the byte offsets given below,
    // and the camera's position and first scale value take the last four floats. The 64 bytes at
    // offset 384 and floats 128 to 131 are not written and stay 0.
    float transform[136] = {};
    put_matrix(transform, 0, matIdentity());
    put_matrix(transform, 128, matIdentity());
    put_matrix(transform, 256, matIdentity());
    put_matrix(transform, 64, camera->view);
    put_matrix(transform, 192, camera->view);
    put_matrix(transform, 320, camera->projection);
    put_matrix(transform, 448, camera->world);
    transform[132] = camera->position[0];
    transform[133] = camera->position[1];
    transform[134] = camera->position[2];
    transform[135] = camera->scale[0];
    const BaseMaterialProperties base{{1.0f, 1.0f, 1.0f, 1.0f}, {1, 0, 1}, material_index, renderer_tag_mask(tags)};
    buffers[kTransform] = BufferBinding::CpuData(transform, sizeof(transform));
    buffers[kBaseMaterial] = BufferBinding::CpuData(&base, sizeof(base));
    buffers[kGridParams] = BufferBinding::CpuData(&grid, sizeof(grid));
    BindMaterialTextures(ctx, FrameMaterialTextures);
    ctx.BindBuffers(buffers);
    ctx.BindTextures(textures);
    const uint32_t n = static_cast<uint32_t>(grid.n);
    // One instance per voxel, each drawn with the same cube strip: an n of 64 gives 262144
    // instances of 14 vertices. Each further level of render_debug_lod halves n and so cuts the
    // instances to an eighth.
    ctx.Draw(DrawTopology::TriangleStrip, 0, kCubeStripVertices, n * n * n);
    scope.End();
  }
  ctx.EndRender();
}
