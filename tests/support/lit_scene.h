#pragma once
// A small lit scene rendered end to end through the project frame by a real scene
// player, for tests of the deferred renderer's final image. Two components of the
// current project take part:
// - a scene player, whose stages run the whole deferred frame (light list and material
//   upload, background, occlusion, lighting, composite);
// - a component with one item per mesh (a unit icosphere and a floor quad) drawn into
//   the layer's G-buffer with the root material "flat" (its tessellation at factor 1).
// The scene: the camera at (0, 1, -4.5) looking along +z, the sphere at (0, 0.5, 0.5),
// a 6 x 6 quad at height -0.5, one point light above and to the left. Tests change the
// public members (settings, light, camera, camera_direction, envmap, occlusion_radius)
// between frames; every frame hands them to the player's variables first, so the
// player's settings of the frame equal `settings` (the camera jitter comes from
// JitterIndex).
// - Make it after the device, deferredInit, materialsCreateLookupTextures,
//   materialsBuildRoots and the layer's targets (CurrentRenderTargets set), with a
//   current project; destroy it before them. Main thread only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/entity.h"
#include "engine/core/math.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material.h"
#include "engine/renderer/material_binding.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/render_targets.h"
#include "engine/renderer/scene_driver.h"
#include "engine/renderer/scene_render_settings.h"
#include "components/scene/sceneplayer.h"
#include "support/test_components.h"
#include "system/app_state.h"

namespace testsupport {

// "TransformParamsBuffer" as shaders/materials/commons.glsl declares it (row-major).
struct LitSceneTransforms {
  Matrix model, view, model_inverse_transpose, model_view, model_view_inverse_transpose, projection, model_inverse,
      camera_world;
  float tessellation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float camera_position[3] = {};
  float pad = 0.0f;
};
static_assert(sizeof(LitSceneTransforms) == 544);

// "BaseMaterialPropertiesBuffer".
struct LitSceneBaseMaterial {
  float color[4] = {1, 1, 1, 1};
  int32_t option[3] = {};
  int32_t material_index = 0;
  uint32_t tag_mask = 0;
};
static_assert(sizeof(LitSceneBaseMaterial) == 36);

class LitScene {
 public:
  struct Mesh {
    GeometryInformation* geometry = nullptr;
    Matrix transform = matIdentity();
    MaterialParams material;
    int32_t material_index = 0;
    LitSceneTransforms transforms;
    LitSceneBaseMaterial base;
  };

  LitScene() {
    const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1],
                                      BuiltinVertexAttributes[2], BuiltinVertexAttributes[3]};
    TriangleMesh* sphere = meshCreateIcoSphere(3);
    meshes_[0].geometry = geomFromTriangleMesh(attributes, sphere);
    meshDestroy(sphere);
    TriangleMesh* quad = meshCreate(4, 2);
    const float corners[12] = {-3, -0.5f, -2, -3, -0.5f, 4, 3, -0.5f, 4, 3, -0.5f, -2};
    const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};  // counter-clockwise seen from above
    std::memcpy(quad->positions, corners, sizeof(corners));
    std::memcpy(quad->triangles, triangles, sizeof(triangles));
    meshes_[1].geometry = geomFromTriangleMesh(attributes, quad);
    meshDestroy(quad);
    for (Mesh& mesh : meshes_)
      if (mesh.geometry) geomUpload(mesh.geometry, 0, mesh.geometry->vertex_count);

    meshes_[0].transform.m[7] = 0.5f;  // the sphere's centre (0, 0.5, 0.5)
    meshes_[0].transform.m[11] = 0.5f;
    const float sphere_colour[3] = {0.8f, 0.25f, 0.2f}, floor_colour[3] = {0.6f, 0.6f, 0.65f};
    std::memcpy(meshes_[0].material.diffuse, sphere_colour, sizeof(sphere_colour));
    std::memcpy(meshes_[1].material.diffuse, floor_colour, sizeof(floor_colour));
    meshes_[0].material.roughness = 0.35f;
    meshes_[1].material.roughness = 0.8f;
    for (Mesh& mesh : meshes_) mesh.material.normal_factor = 1.0f;

    material_ = findRootMaterial("flat");

    light = entCreateLightPoint(12.0f, false, false, 16, 16);
    light->direct = true;
    light->intensity = 6.0f;
    light->position[0] = -2.0f;
    light->position[1] = 3.0f;
    light->position[2] = -1.5f;
    entSetupTransformation(light);

    camera.fov = 60.0f;
    camera.near_plane = 0.1f;
    camera.far_plane = 100.0f;
    camera.aspect = RenderSize.width > 0 ? static_cast<float>(RenderSize.width) / RenderSize.height : 16.0f / 9.0f;
    camera.position[1] = 1.0f;
    camera.position[2] = -4.5f;
    entSetupTransformation(&camera);
    matInverseRigid3x4(camera.world, camera.view);

    const float ambient[4] = {0.08f, 0.09f, 0.12f, 1.0f};
    std::memcpy(settings.ambient, ambient, sizeof(ambient));
    settings.taa_new_frame_blend = 1.0f;
    settings.taa_neighborhood_clamp_gamma = 1.0f;

    player_ = static_cast<sceneplayerfx*>(sceneplayerfx::Create("lit scene player"));
    CurrentRoot->AddComponent(player_);
    player_->scene->lights.push_back(light);
    component_ = new Meshes(this);
    CurrentRoot->AddComponent(component_);
  }
  ~LitScene() {
    for (Mesh& mesh : meshes_) geomDestroy(mesh.geometry);
    if (CurrentRoot) {
      auto& list = CurrentRoot->components;
      list.erase(std::remove(list.begin(), list.end(), player_), list.end());
    }
    delete player_;
    entDestroy(light);
  }
  LitScene(const LitScene&) = delete;
  LitScene& operator=(const LitScene&) = delete;

  // Whether the meshes and the material were made.
  bool Ready() const { return meshes_[0].geometry && meshes_[1].geometry && material_; }

  // One project frame of the scene.
  void Frame(Timestep timestep) {
    ApplyToPlayer();
    render_project_frame(timestep);
  }
  // The material the sphere (0) or the quad (1) registers every frame.
  MaterialParams& MeshMaterial(int index) { return meshes_[index].material; }
  // The player's camera jitter of anti-aliasing: point k of its sequence, a pixel wide;
  // a negative k turns it off.
  void JitterIndex(int k) { jitter_index_ = k; }
  sceneplayerfx* Player() { return player_; }

  SceneRenderSettings settings;
  Light* light = nullptr;
  Camera camera;  // its lens and position; the view direction is camera_direction
  float camera_direction[3] = {0.0f, 0.0f, 1.0f};
  std::string envmap = "no such map";  // none: the lighting's fallback environment
  // The player's "SSAO Radius"; 0 turns its "Screen Space Ambient Occlusion" off.
  float occlusion_radius = 0.0f;

 private:
  class Meshes : public TestComponent {
   public:
    explicit Meshes(LitScene* scene) : TestComponent("lit scene"), scene_(scene) {}
    bool IsOnDemand() override { return false; }
    void Process(FrameRenderLists* lists, Timestep) override { scene_->Process(lists); }

   private:
    LitScene* scene_;
  };

  static void Set(Cvar& v, float value) { v.value[0] = value; }
  static void Set(Cvar& v, const float* values, int count) {
    for (int i = 0; i < count; ++i) v.value[i] = values[i];
  }

  // The public members into the player's variables, so that its settings of the frame
  // are `settings` and its controller shows `camera`.
  void ApplyToPlayer() {
    sceneplayerfx& p = *player_;
    const SceneRenderSettings& s = settings;
    Set(p.ambient, s.ambient, 4);
    Set(p.fill, s.fill, 4);
    Set(p.fog_color, s.fog_color, 3);
    Set(p.fog_color_blend, s.fog_color_blend);
    Set(p.fog_range, s.fog_range);
    Set(p.fog_height, s.fog_height);
    Set(p.fog_height_density, s.fog_height_density);
    Set(p.vx_occlusion_strength, s.vx_occlusion_strength);
    Set(p.ssao_specular_from_diffuse, s.ssao_specular_from_diffuse);
    Set(p.vx_illumination_strength, s.vx_illumination_strength);
    Set(p.vx_illumination_base_strength, s.vx_illumination_base_strength);
    Set(p.occlusion_base_strength, s.occlusion_base_strength);
    Set(p.ssr_strength, s.ssr_strength);
    Set(p.ssao_intensity, s.ssao_intensity);
    Set(p.ssao, occlusion_radius > 0.0f ? 1.0f : 0.0f);
    Set(p.ssao_radius, occlusion_radius);
    Set(p.volumetric_fog.enabled, s.volumetric_fog_strength > 0.0f ? 1.0f : 0.0f);
    Set(p.volumetric_fog.strength, s.volumetric_fog_strength);
    Set(p.volumetric_fog.intensity, s.volumetric_fog_intensity);
    Set(p.volumetric_fog.luminance_ceiling, s.luminance_ceiling);
    Set(p.volumetric_fog.merge_function, static_cast<float>(s.fog_merge_function));
    Set(p.volumetric_fog.tint, s.tint, 4);
    Set(p.rt_strength, s.rt_strength);
    Set(p.envmap_intensity, s.envmap_intensity);
    Set(p.blend_mode, static_cast<float>(s.transparency_blend_mode));
    Set(p.taa.new_frame_blend, s.taa_new_frame_blend);
    Set(p.taa.clamp_gamma, s.taa_neighborhood_clamp_gamma);
    Set(p.taa.screenshots, 0.0f);
    Set(p.taa.jitter_range, jitter_index_ >= 0 ? 1.0f : 0.0f);
    Set(p.taa.jitter_index, static_cast<float>(jitter_index_));
    Set(p.volumetric_light.strength, s.volumetric_light_strength);
    Set(p.volumetric_light.density, s.volumetric_light_density);
    Set(p.volumetric_light.max_height, s.volumetric_light_max_height);
    p.envmap.text = envmap;

    // The default camera carries the lens; the controller, detached, the pose.
    Set(p.camera_idx, 0.0f);
    Set(p.fov, camera.fov);
    Set(p.near_plane, camera.near_plane);
    Set(p.far_plane, camera.far_plane);
    std::memcpy(p.controller->Value(CameraController::kPosition), camera.position, sizeof(camera.position));
    const float up[3] = {0.0f, 1.0f, 0.0f};
    std::memcpy(p.controller->Value(CameraController::kDirection), camera_direction, sizeof(camera_direction));
    std::memcpy(p.controller->Value(CameraController::kUp), up, sizeof(up));
    p.controller->Value(CameraController::kDetached)[0] = 1.0f;
  }

  void Process(FrameRenderLists* lists) {
    for (Mesh& mesh : meshes_) {
      mesh.material_index = frame_materials_register(mesh.material, mesh.transform);
      RenderItem item;
      render_item_init(
          item, [this, &mesh](Camera* cam, const Matrix& transform, int32_t, Timestep t) { Draw(mesh, cam, transform, t); },
          component_, mesh.transform);
      lists->items.push_back(item);
    }
  }

  // The mesh into the current framebuffer (the layer's G-buffer) with the camera's matrices.
  void Draw(Mesh& mesh, Camera* cam, const Matrix& model, Timestep t) {
    LitSceneTransforms& r = mesh.transforms;
    r.model = model;
    r.view = cam->view;
    matInverseAffine(model, r.model_inverse);
    matTranspose4x4(r.model_inverse, r.model_inverse_transpose);
    matMul4x4Safe(model, cam->view, r.model_view);
    Matrix model_view_inverse;
    matInverseRigid3x4(r.model_view, model_view_inverse);
    matTranspose4x4(model_view_inverse, r.model_view_inverse_transpose);
    r.projection = cam->projection;
    r.camera_world = cam->world;
    for (int i = 0; i < 3; ++i) r.camera_position[i] = cam->world.at(i, 3);
    mesh.base.material_index = mesh.material_index;

    GFXAPI::CommandContext ctx;
    if (!BeginRenderGfxMaterial(ctx, material_, Renderer::Deferred, fbGetCurrent(),
                                GFXAPI::CurrentRenderState()))
      return;
    BindMaterialTextures(ctx, FrameMaterialTextures);
    BufferBindingMap buffers;
    buffer_bindings_create(buffers);
    buffer_bindings_add_global_variables(buffers, t);
    buffer_bindings_add_geometry(buffers, mesh.geometry);
    buffer_bindings_add_instances(buffers, nullptr);
    buffers["TransformParamsBuffer"] = BufferBinding::CpuData(&r, sizeof(r));
    buffers["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&mesh.base, sizeof(mesh.base));
    ctx.BindBuffers(buffers);
    Surface* surface = mesh.geometry->surfaces[0];
    ctx.DrawIndexed(DrawTopology::Triangles, surface->index_buffer, surface->triangle_count * 3, 1);
    ctx.EndRender();
  }

  Mesh meshes_[2];
  Material* material_ = nullptr;  // the root, tessellated at factor 1
  Meshes* component_ = nullptr;
  sceneplayerfx* player_ = nullptr;  // owned
  int jitter_index_ = -1;
};

}  // namespace testsupport
