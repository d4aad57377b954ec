/*
 * Owns a scene's default camera, entity lists, camera controller, settings and output records.
 * ApplyVariables rebuilds the light and camera lists from the graph links; Process works on those
 * lists, selects a camera, updates transforms and cascades, and leaves the controller's camera
 * active. FillRenderSettings flattens the variables into the settings structure, and GetActiveView
 * uses it too, to obtain the camera jitter. The global CurrentScenePlayer follows the player last
 * created, applied or processed, and the free functions at the end answer from it.
 */
#include "components/scene/sceneplayer.h"

#include <algorithm>

#include "components/scene/camera_jitter.h"
#include "components/scene/hooks.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "system/app_state.h"

// Does not own the player. The destructor clears it only if it still names the player being
// destroyed, so deleting an older player leaves the current one in place.
sceneplayerfx* CurrentScenePlayer = nullptr;

namespace {

// Option tables of the choice variables (static, null terminated).
constexpr const char* kMergeFunctions[] = {"Blend Color via Density", "Inverse Blending", nullptr};
// The position in the table is the stored value: the default 1 of "Type" means "EnvMap".
// Reordering the entries changes what stored numbers select.
constexpr const char* kBackgroundTypes[] = {"Color", "EnvMap", nullptr};
constexpr const char* kBlendModes[] = {"Additive", "Alpha Blend", nullptr};

// A choice truncated and clamped to 0 .. 2: a script can set any number.
int32_t clamped_choice(const Cvar& choice) {
  // The limits are applied before the cast because converting a float outside the integer range is
  // undefined. So -3 gives 0, 1.9 gives 1 and 7 gives 2.
  const float v = choice.value[0];
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 2.0f) return 2;
  return static_cast<int32_t>(v);
}


void copy4(float* out, const Cvar& v) {
  for (int i = 0; i < 4; ++i) out[i] = v.value[i];
}

// The sub-branch of the current branch for a scope.
class SubBranch {
 public:
  // Variables registered while this object lives go into the named branch; its destruction returns
  // to the enclosing one. That is why each use below sits in its own block.
  explicit SubBranch(const char* name) : scope_(name, CvarTreeTargetCurrent, nullptr) {}
  CvarTreeNode* branch() const { return scope_.branch(); }

 private:
  ScopedCvarBranch scope_;
};

}  // namespace

// The camera must be in the list before the player is constructed, because the constructor takes
// the front entry as its default camera. Lists and camera then belong to the player, whose
// destructor deletes both. The aspect is taken from the render size once, here: 1920 by 1080 gives
// about 1.78.
EngineComponent* sceneplayerfx::Create(const std::string& name) {
  auto* lists = new SceneEntityLists();
  Camera* camera = entCreateCamera(90.0f);
  camera->aspect = static_cast<float>(RenderSize.width) / static_cast<float>(RenderSize.height);
  lists->cameras.push_back(camera);
  lists->active_camera = camera;
  return new sceneplayerfx(name, lists);
}

// The background and picking passes build their programs at their first use, inside
// the frame, where a device is certain; nothing to build before them.
void sceneplayerfx::LoadPrograms() {}

sceneplayerfx::sceneplayerfx(const std::string& name, SceneEntityLists* lists)
    : EngineComponent(kTypeIndex, name), frame_(this), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    // Static, so the programs are loaded for the first player only, while the overlay mesh hook
    // below is called for each player if it is set.
    static bool programs_loaded = false;
    if (!programs_loaded) {
      programs_loaded = true;
      LoadPrograms();
    }
    if (SceneHooks().create_wireframe_overlay_meshes) SceneHooks().create_wireframe_overlay_meshes();

    // The player gets a material of its own, built from the root's name, flags and programs and
    // linked to the root as its parent. Without a "wireframe" root material the pointer stays
    // null.
    if (Material* root = findRootMaterial("wireframe")) {
      wireframe_material = std::make_unique<Material>(root->name, root->flags, root->pass_program,
                                                      root->shadow_program);
      wireframe_material->parent = root;
    }
    // Must be set before RegisterVariables, which reads the number of cameras for the range of
    // camera_idx.
    scene = lists;
    default_camera = lists->cameras.front();

    // The controller's branch comes first among the player's branches.
    controller = std::make_unique<CameraController>("controller");
    controller->followed_camera = default_camera;
    if (CurrentProject) CurrentProject->camera_controller = controller.get();
    RegisterVariables();
  }
  BindFrameHooks();
  node_.owner = this;
  // These names must match the branches opened in RegisterVariables. A name that is not found is
  // skipped without an error, so renaming a branch in one place only would leave it without this
  // owner.
  for (const char* owned : {"Volumetric Fog", "Background", "Transparencies"}) {
    if (CvarTreeNode* child = CvarTreeFindChild(owned, CvarTreeTargetNode, &node_)) child->owner = this;
  }
  AddPinsAndResources();
  FindRaytracerAndVoxelizer();
  CurrentScenePlayer = this;
}

// Runs while the constructor's branch scope is open, so everything lands under the player's node.
// Variables outside the inner blocks sit directly in it, the others in named sub-branches.
void sceneplayerfx::RegisterVariables() {
  const float ambient_default[4] = {0.3f, 0.3f, 0.3f, 1.0f};
  const float fill_default[4] = {0.1f, 0.1f, 0.1f, 1.0f};
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const float tint_default[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};

  CvarTreeRegisterText(&debug_string, "debug_string", "");
  // The range ends at the number of cameras at creation; ApplyVariables narrows it.
  CvarTreeRegisterFloat(&camera_idx, "camera_idx", 0.0f, 0.0f, static_cast<float>(scene->cameras.size()));
  CvarTreeRegisterFloat(&fov, "fov", 45.0f, 5.0f, 120.0f);
  CvarTreeRegisterFloat(&near_plane, "near", 0.01f, 0.01f, 10.0f);
  CvarTreeRegisterFloat(&far_plane, "far", 0.1f, 1.0f, 1000.0f);  // the default lies below the range
  CvarTreeRegisterColor(&ambient, "ambient", ambient_default);
  CvarTreeRegisterColor(&fill, "fill", fill_default);
  CvarTreeRegisterColor(&fog_color, "fog color", black);
  CvarTreeRegisterFloat(&fog_color_blend, "fog color blend", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&fog_range, "fog range", 1000.0f, 10.0f, 10000.0f);
  CvarTreeRegisterFloat(&fog_height, "fog height", 1000.0f, 10.0f, 10000.0f);
  CvarTreeRegisterFloat(&fog_height_density, "fog height density", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterResource(&envmap, "envmap", envmap_default, PinTypeEnvironmentMap);
  CvarTreeRegisterFloat(&envmap_intensity, "envmap intensity", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&shadowsplit, "shadowsplit", 0.75f, 0.1f, 0.995f);
  CvarTreeRegisterBool(&ssr, "Screen Space Reflections", 0.0f);
  CvarTreeRegisterFloat(&ssr_depth_thickness, "SSR Depth Thickness", 0.1f, 0.0f, 5.0f);
  CvarTreeRegisterFloat(&ssr_strength, "SSR Strength", 0.1f, 0.0f, 5.0f);
  CvarTreeRegisterBool(&ssao, "Screen Space Ambient Occlusion", 0.0f);
  CvarTreeRegisterFloat(&ssao_intensity, "SSAO Intensity", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&ssao_bias, "SSAO Bias", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&ssao_radius, "SSAO Radius", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&ssao_specular_from_diffuse, "SSAO Specular From Diffuse", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&vx_occlusion_strength, "VX Occlusion Strength", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&vx_illumination_strength, "VX Illumination Strength", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&vx_illumination_base_strength, "VX Illumination Base Strength", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&occlusion_base_strength, "Occlusion Base Strength", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&rt_strength, "RT Strength", 1.0f, 0.0f, 10.0f);
  {
    // The sub-branch keeps equal names apart: "Strength" is registered both here and under
    // "Volumetric Light".
    SubBranch branch("Volumetric Fog");
    VolumetricFog& f = volumetric_fog;
    CvarTreeRegisterBool(&f.enabled, "Enabled", 1.0f);
    CvarTreeRegisterChoice(&f.merge_function, "Merge Function", kMergeFunctions, 0);
    CvarTreeRegisterFloat(&f.strength, "Strength", 0.1f, 0.0f, 3.0f);
    CvarTreeRegisterFloat(&f.intensity, "Intensity", 0.1f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&f.scattering, "Scattering", 10.0f, 0.0f, 50.0f);
    CvarTreeRegisterFloat(&f.sampling_mip, "Sampling Mip", 3.5f, 0.0f, 4.0f);
    CvarTreeRegisterFloat(&f.trace_step, "Trace Step", 50.0f, 10.0f, 500.0f);
    CvarTreeRegisterFloat(&f.absorption, "Absopbtion Factor", 0.5f, 0.0f, 5.0f);
    CvarTreeRegisterColor(&f.tint, "Tint Color", tint_default);
    CvarTreeRegisterFloat(&f.noise_base, "Noise Base", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&f.noise_strength, "Noise Strength", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&f.temporal_accumulation, "Temporal Accumulation Factor", 0.75f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&f.luminance_ceiling, "Luminance Ceiling", 3.0f, 0.0f, 10.0f);
    CvarTreeRegisterVec3(&f.noise_offset, "Noise Offset", zero);
  }
  {
    SubBranch branch("Volumetric Light");
    CvarTreeRegisterFloat(&volumetric_light.strength, "Strength", 0.1f, 0.0f, 3.0f);
    CvarTreeRegisterFloat(&volumetric_light.density, "Density", 0.1f, 0.0f, 3.0f);
    CvarTreeRegisterFloat(&volumetric_light.max_height, "Max Height", 1000.0f, 0.0f, 10000.0f);
  }
  {
    SubBranch branch("Background");
    CvarTreeRegisterChoice(&background_type, "Type", kBackgroundTypes, 1);
  }
  {
    SubBranch branch("TAA");
    CvarTreeRegisterFloat(&taa.new_frame_blend, "New Frame Blend Factor", 0.25f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&taa.clamp_gamma, "Neighborhood Clamp Gamma", 0.75f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&taa.jitter_range, "Camera Jitter Range", 0.0f, 0.0f, 4.0f);
    // The default of -1 lets the jitter follow the frame counter; a value of 0 or more holds it at
    // that step of the sequence, as FillRenderSettings shows.
    CvarTreeRegisterFloat(&taa.jitter_index, "Jitter Sequence Index", -1.0f, -1.0f, 8.0f);
    CvarTreeRegisterBool(&taa.screenshots, "Setup For Screenshots", 0.0f);
  }
  {
    SubBranch branch("Transparencies");
    CvarTreeRegisterChoice(&blend_mode, "Blend Mode", kBlendModes, 0);
  }

  for (Cvar* v : {&camera_idx, &fov, &fog_range, &envmap_intensity, &ssao, &ssao_intensity, &ssao_radius,
                  &vx_occlusion_strength, &vx_illumination_strength, &vx_illumination_base_strength, &rt_strength,
                  &volumetric_fog.enabled, &volumetric_fog.strength, &volumetric_fog.intensity,
                  &volumetric_fog.sampling_mip, &volumetric_fog.trace_step, &volumetric_fog.absorption,
                  &volumetric_fog.noise_base, &volumetric_fog.noise_strength, &volumetric_fog.noise_offset,
                  &volumetric_light.strength, &volumetric_light.density, &volumetric_light.max_height,
                  &background_type, &blend_mode}) {
    v->keyframeable = true;
  }
  // Affects the display only: the fourth values of ambient, fill and tint are still copied into
  // the render settings, while the fog color passes on just three.
  for (Cvar* v : {&ambient, &fill, &fog_color, &volumetric_fog.tint}) v->show_alpha = false;
  debug_string.unsaved = true;  // rewritten every frame
}

void sceneplayerfx::AddPinsAndResources() {
  fx = new InputPin("fx", {PinTypeObjects, PinTypeLight, PinTypeEffectEntity}, true);
  cmr = new InputPin("cmr", {PinTypeCamera}, true);
  declared_inputs.push_back(fx);
  declared_inputs.push_back(cmr);
  RebuildPinLists();

  // Remembered because the destructor must remove the records from this registry, whichever one is
  // current by then.
  registry_ = CurrentRegistry;
  color_depth = add_camera_resource(kSceneOutputColorDepth);
  // The output buffer finishes this image: never the project's published colour.
  color_depth->intermediate = true;
  auto texture = [this](const char* resource_name) {
    return static_cast<TextureResource*>(add_texture_resource(registry_, resource_name, nullptr));
  };
  depth = texture(kSceneOutputDepth);
  tags = texture(kSceneOutputTags);
  color = texture(kSceneOutputColor);
  normal = texture(kSceneOutputNormal);

  // The pins refer to the very records held in the members. The player deletes those in its
  // destructor, so a pin's value must not be used after that.
  AddOutputPin("img", PinTypeCameraImage)->value = static_cast<Resource*>(color_depth);
  AddOutputPin("txt depth", PinTypeTexture)->value = static_cast<Resource*>(depth);
  AddOutputPin("txt tags", PinTypeTexture)->value = static_cast<Resource*>(tags);
  AddOutputPin("txt color", PinTypeTexture)->value = static_cast<Resource*>(color);
  AddOutputPin("txt normal", PinTypeTexture)->value = static_cast<Resource*>(normal);
}

// Teardown goes from the references to the objects: the global pointer and registry entries are
// dropped before the records are deleted, and the projects let go of the controller before it is
// destroyed.
sceneplayerfx::~sceneplayerfx() {
  if (CurrentScenePlayer == this) CurrentScenePlayer = nullptr;
  const Resource* own[] = {color_depth, depth, tags, color, normal};
  if (registry_) {
    auto& entries = registry_->resources;
    for (auto it = entries.begin(); it != entries.end();) {
      if (std::find(std::begin(own), std::end(own), it->second) != std::end(own)) {
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
        // advances by itself only when the entry is kept.
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Resource* record : own) delete record;
  // A copy, so that adding the global and current projects does not alter the real list. A project
  // may then appear twice, which does no harm: after the first visit its pointer is null and no
  // longer matches the controller.
  std::vector<ProjectContext*> projects = ProjectList;
  projects.push_back(GlobalProject);
  projects.push_back(CurrentProject);
  for (ProjectContext* project : projects) {
    if (project && project->camera_controller == controller.get()) project->camera_controller = nullptr;
  }
  // Destroyed ahead of the default camera, which its followed_camera was set to point at.
  controller.reset();
  delete default_camera;
  delete scene;
}

// Takes the first component of each type under the current root. Both pointers are reset first, so
// a component that has been removed, or a missing root, leaves null rather than the previous
// frame's pointer.
void sceneplayerfx::FindRaytracerAndVoxelizer() {
  raytracer = voxelizer = nullptr;
  if (CurrentRoot) {
    std::vector<EngineComponent*> found = CurrentRoot->GetComponentsOfType(kRaytracerTypeIndex);
    if (!found.empty()) raytracer = found.front();
    found = CurrentRoot->GetComponentsOfType(kVoxelizerTypeIndex);
    if (!found.empty()) voxelizer = found.front();
  }
  // The stages hand their work to these (the frame's inputs name them again each frame).
  frame_.inputs.raytracer = raytracer;
  frame_.inputs.voxelizer = voxelizer;
}

// Rebuilds the lists from nothing on each call, so an unlinked light or camera disappears without
// further bookkeeping. It also looks up the ray tracer and voxelizer again, as they may have come
// or gone.
void sceneplayerfx::ApplyVariables() {
  scene->lights.clear();
  // The default camera always takes index 0 and linked cameras follow from 1, in link order. With
  // no camera linked it is also the active one.
  scene->cameras.assign(1, default_camera);
  scene->active_camera = default_camera;
  FindRaytracerAndVoxelizer();

  // Only a light record with a light counts; object lists and the rest linked to "fx"
  // give nothing here.
  for (int32_t id : fx->connections) {
    // The cast gives null for any resource that is not a light, so links of the other kinds
    // accepted by "fx" are passed over.
    auto* published = dynamic_cast<LightResource*>(graph_output_resource(CurrentRoot, id, PinTypeLight));
    if (published && published->type == resource_type::kLight && published->light)
      scene->lights.push_back(published->light);
  }
  // The last linked camera ends up active.
  for (int32_t id : cmr->connections) {
    auto* published = dynamic_cast<CameraResource*>(graph_output_resource(CurrentRoot, id, PinTypeCamera));
    if (published && published->type == resource_type::kCamera && published->camera) {
      scene->cameras.push_back(published->camera);
      scene->active_camera = published->camera;
    }
  }
  // The default camera keeps the list from being empty, so the unsigned subtraction cannot wrap.
  // Two linked cameras make three entries and a maximum of 2.
  camera_idx.max = static_cast<float>(scene->cameras.size() - 1);
  CurrentScenePlayer = this;
}

// Most of the view is pointers into this player, not copies: it must not outlive the player, and
// writes through it change the live variables. Only the two jitter values are copied.
void sceneplayerfx::GetActiveView(ActiveSceneView& out) {
  out.scene = scene;
  out.camera_idx = &camera_idx;
  out.fov = &fov;
  out.near_plane = &near_plane;
  out.far_plane = &far_plane;
  out.shadowsplit = &shadowsplit;
  out.controller = controller.get();
  out.view_name = &debug_string.text;
  SceneRenderSettings settings;
  // Fills the complete settings just for the jitter, so the view and the renderer get theirs from
  // one calculation and agree for the same frame number and variables.
  FillRenderSettings(settings);
  out.camera_jitter[0] = settings.camera_jitter[0];
  out.camera_jitter[1] = settings.camera_jitter[1];
}

void sceneplayerfx::Process(FrameRenderLists* lists, Timestep) {
  ++frame_count;
  CurrentScenePlayer = this;
  // Camera components made after the player took the project's controller over.
  if (CurrentProject) CurrentProject->camera_controller = controller.get();
  ActiveSceneView view;
  GetActiveView(view);
  // The camera is selected first, from the view prepared above. Transformations are then updated
  // before the light cascades, which are fitted to the controller's camera.
  scene_select_active_camera(view);
  entUpdateSceneTransformations(scene);
  scene->UpdateLightCascades(controller->camera);
  controller->Update();
  // Replaces whichever camera was active until now, so what follows sees the scene through the
  // controller's camera.
  scene->active_camera = controller->camera;

  // Takes part in the item lists like any drawn component.
  if (!lists) return;
  // The callback is empty and the matrix is the identity: the item stands for the player in the
  // lists and draws nothing. Without lists the camera and transformation work above has still been
  // done.
  push_component_item(lists, this, matIdentity(), [](Camera*, const Matrix&, int32_t, Timestep) {});
}

// Starts from a default structure, so fields not assigned below hold their defaults instead of
// values left by the caller.
void sceneplayerfx::FillRenderSettings(SceneRenderSettings& out, int32_t) {
  out = SceneRenderSettings{};
  copy4(out.ambient, ambient);
  copy4(out.fill, fill);
  for (int i = 0; i < 3; ++i) out.fog_color[i] = fog_color.value[i];
  out.fog_color_blend = fog_color_blend.value[0];
  out.fog_range = fog_range.value[0];
  out.fog_height = fog_height.value[0];
  out.fog_height_density = fog_height_density.value[0];
  out.vx_occlusion_strength = vx_occlusion_strength.value[0];
  out.ssao_specular_from_diffuse = ssao_specular_from_diffuse.value[0];
  out.vx_illumination_strength = vx_illumination_strength.value[0];
  out.vx_illumination_base_strength = vx_illumination_base_strength.value[0];
  out.occlusion_base_strength = occlusion_base_strength.value[0];
  out.ssr_strength = ssr_strength.value[0];
  out.ssao_intensity = ssao_intensity.value[0];
  // The settings receive no separate fog switch from here; turning the fog off is expressed as a
  // strength of 0, while its other values are still copied.
  out.volumetric_fog_strength = volumetric_fog.enabled.IsOn() ? volumetric_fog.strength.value[0] : 0.0f;
  out.volumetric_fog_intensity = volumetric_fog.intensity.value[0];
  out.luminance_ceiling = volumetric_fog.luminance_ceiling.value[0];
  out.fog_merge_function = clamped_choice(volumetric_fog.merge_function);
  copy4(out.tint, volumetric_fog.tint);
  out.rt_strength = rt_strength.value[0];
  out.envmap_intensity = envmap_intensity.value[0];
  out.transparency_blend_mode = clamped_choice(blend_mode);
  // Screenshot mode overrides three variables without changing them: the new frame's blend becomes
  // 1, the jitter range becomes 4 and a fixed jitter index is ignored. Turning it off brings the
  // user's values back.
  const bool screenshots = taa.screenshots.IsOn();
  out.taa_new_frame_blend = screenshots ? 1.0f : taa.new_frame_blend.value[0];
  out.taa_neighborhood_clamp_gamma = taa.clamp_gamma.value[0];
  out.volumetric_light_strength = volumetric_light.strength.value[0];
  out.volumetric_light_density = volumetric_light.density.value[0];
  out.volumetric_light_max_height = volumetric_light.max_height.value[0];

  int32_t k = FrameNumber;  // the driver's global counter: the jitter follows the driven frames
  // Negative values and NaN both fail the comparison below, so either leaves k at the frame
  // counter. An index of 3.7 gives step 3.
  const float index = taa.jitter_index.value[0];
  // Truncated; the cap keeps a script's huge value a valid integer.
  if (index >= 0.0f && !screenshots) k = static_cast<int32_t>(std::min(index, 2147483520.0f));
  const float range = screenshots ? 4.0f : taa.jitter_range.value[0];
  // Depends only on the step, the range and the render width, so repeated calls within one frame
  // give the same jitter.
  camera_jitter_for_frame(k, range, static_cast<float>(RenderSize.width), out.camera_jitter);
}

const RaytraceScene* sceneplayer_raytrace_scene() {
  return CurrentScenePlayer && CurrentScenePlayer->raytracer ? SharedRaytraceScene : nullptr;
}

// Without a player the result is false and out is left untouched, so the caller must test the
// answer before using the view.
bool sceneplayer_active_view(ActiveSceneView& out) {
  sceneplayerfx* player = CurrentScenePlayer;
  if (!player) return false;
  player->GetActiveView(out);
  return true;
}
