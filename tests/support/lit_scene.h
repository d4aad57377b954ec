#pragma once
// A small lit scene rendered end to end through the project frame by the renderer's
// deferred stage table, for tests of the deferred renderer's final image. Two components
// of the current project take part:
// - the frame's owner, which hands the deferred frame (light list and material upload,
//   background, occlusion, lighting, composite) its inputs every frame and drives the
//   camera through a camera controller, as a scene player does with its default
//   variables;
// - a component with one item per mesh (a unit icosphere and a floor quad) drawn into
//   the layer's G-buffer with the root material "flat" (its tessellation at factor 1).
// The scene: the camera at (0, 1, -4.5) looking along +z, the sphere at (0, 0.5, 0.5),
// a 6 x 6 quad at height -0.5, one point light above and to the left. Tests change the
// public members (settings, light, camera, camera_direction, envmap, occlusion_radius)
// and the scene's lights between frames; the frame's settings are `settings` with the
// camera jitter of JitterIndex. The lights have no component of their own, so none
// draws a shadow map.
// - Make it after the device, deferredInit, materialsCreateLookupTextures,
//   materialsBuildRoots and the layer's targets (CurrentRenderTargets set), with a
//   current project; destroy it before them. Main thread only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/camera_controller.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/core/math.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/stages/deferred_stages.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/frame/scene_render_settings.h"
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

    owner_ = new Owner(this);
    CurrentRoot->AddComponent(owner_);
    owner_->scene.lights.push_back(light);
    component_ = new Meshes(this);
    CurrentRoot->AddComponent(component_);
  }
  ~LitScene() {
    for (Mesh& mesh : meshes_) geomDestroy(mesh.geometry);
    if (CurrentRoot) {
      auto& list = CurrentRoot->components;
      list.erase(std::remove(list.begin(), list.end(), owner_), list.end());
    }
    delete owner_;
    entDestroy(light);
  }
  LitScene(const LitScene&) = delete;
  LitScene& operator=(const LitScene&) = delete;

  // Whether the meshes and the material were made.
  bool Ready() const { return meshes_[0].geometry && meshes_[1].geometry && material_; }

  // One project frame of the scene.
  void Frame(Timestep timestep) { render_project_frame(timestep); }
  // The material the sphere (0) or the quad (1) registers every frame.
  MaterialParams& MeshMaterial(int index) { return meshes_[index].material; }
  // The camera jitter of anti-aliasing: point k of the scene player's sequence, a pixel
  // wide; a negative k turns it off.
  void JitterIndex(int k) { jitter_index_ = k; }
  // The lights the frame draws with (the scene's light first).
  std::vector<Light*>& Lights() { return owner_->scene.lights; }
  // The component whose items the frame treats as the ray tracer's, or null.
  void SetRaytracer(EngineComponent* raytracer) { raytracer_ = raytracer; }

  SceneRenderSettings settings;
  Light* light = nullptr;
  Camera camera;  // its lens and position; the view direction is camera_direction
  float camera_direction[3] = {0.0f, 0.0f, 1.0f};
  std::string envmap = "no such map";  // none: the lighting's fallback environment
  // The ambient occlusion's radius; 0 turns it off.
  float occlusion_radius = 0.0f;
  // The ray tracer's geometry partitioning stage, run while there is a ray tracer.
  std::function<void(RaytraceScene* scene, Timestep timestep)> partition_geometry;

 private:
  class Meshes : public TestComponent {
   public:
    explicit Meshes(LitScene* scene) : TestComponent("lit scene"), scene_(scene) {}
    bool IsOnDemand() override { return false; }
    void Process(FrameRenderLists* lists, Timestep) override { scene_->Process(lists); }

   private:
    LitScene* scene_;
  };

  // The frame's owner: a scene, a camera controller and the deferred frame.
  class Owner : public TestComponent {
   public:
    explicit Owner(LitScene* lit) : TestComponent("lit scene frame"), frame(this), lit_(lit) {
      Camera* lens = entCreateCamera(90.0f);
      lens->aspect = static_cast<float>(RenderSize.width) / static_cast<float>(RenderSize.height);
      scene.cameras.push_back(lens);
      scene.active_camera = lens;
      ScopedCvarBranch branch(&branch_);
      controller = std::make_unique<CameraController>("controller");
      controller->followed_camera = lens;
    }
    ~Owner() override {
      controller.reset();
      for (Camera* camera : scene.cameras) delete camera;
    }
    bool IsOnDemand() override { return false; }
    void Process(FrameRenderLists* lists, Timestep) override { lit_->ProcessOwner(*this, lists); }
    void RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) override {
      if (!lists) return;
      lit_->FillInputs(*this);
      frame.Append(*lists, stages);
    }

    SceneEntityLists scene;  // its first camera carries the lens
    std::unique_ptr<CameraController> controller;
    DeferredFrame frame;

   private:
    LitScene* lit_;
    CvarTreeNode branch_{"lit scene frame", nullptr};
  };

  // The sub-pixel offsets of the scene player's anti-aliasing: point (k mod 8) + 1 of the
  // Halton sequence in bases 2 and 3, scaled to range / width.
  static float Halton(int32_t index, int32_t base) {
    float f = 1.0f;
    float r = 0.0f;
    while (index > 0) {
      f /= static_cast<float>(base);
      r += f * static_cast<float>(index % base);
      index /= base;
    }
    return r;
  }

  // As a scene player's Process: the lens and pose into the controller, the scene
  // update, the controller's camera active; it takes part in the item lists.
  void ProcessOwner(Owner& owner, FrameRenderLists* lists) {
    Camera* lens = owner.scene.cameras.front();
    owner.scene.active_camera = lens;
    owner.controller->followed_camera = lens;
    lens->fov = camera.fov;
    lens->near_plane = camera.near_plane;
    lens->far_plane = camera.far_plane;
    CameraController& c = *owner.controller;
    std::memcpy(c.Value(CameraController::kPosition), camera.position, sizeof(camera.position));
    const float up[3] = {0.0f, 1.0f, 0.0f};
    std::memcpy(c.Value(CameraController::kDirection), camera_direction, sizeof(camera_direction));
    std::memcpy(c.Value(CameraController::kUp), up, sizeof(up));
    c.Value(CameraController::kDetached)[0] = 1.0f;
    entUpdateSceneTransformations(&owner.scene);
    owner.scene.UpdateLightCascades(c.camera);
    c.Update();
    owner.scene.active_camera = c.camera;
    if (!lists) return;
    RenderItem item;
    render_item_init(item, [](Camera*, const Matrix&, int32_t, Timestep) {}, &owner, matIdentity());
    lists->Push(item);
  }

  // The public members into the frame's inputs, with a scene player's defaults for the
  // rest (environment-map background, no reflections, its fog values; the fog's tint,
  // strength and luminance ceiling from `settings`).
  void FillInputs(Owner& owner) {
    DeferredFrameInputs& in = owner.frame.inputs;
    in.scene = &owner.scene;
    in.controller = owner.controller.get();
    in.settings = settings;
    in.settings.camera_jitter[0] = in.settings.camera_jitter[1] = 0.0f;
    if (jitter_index_ >= 0) {
      const int32_t n = jitter_index_ % 8 + 1;
      const float width = static_cast<float>(RenderSize.width);
      in.settings.camera_jitter[0] = (2.0f * Halton(n, 2) - 1.0f) / width;
      in.settings.camera_jitter[1] = (2.0f * Halton(n, 3) - 1.0f) / width;
    }
    in.envmap = envmap;
    in.envmap_intensity = settings.envmap_intensity;
    in.background_envmap = true;
    in.screen_space_reflections = false;
    in.ambient_occlusion = occlusion_radius > 0.0f;
    in.ambient_occlusion_radius = occlusion_radius;
    in.raytracer = raytracer_;
    in.voxelizer = nullptr;
    in.hooks.partition_geometry = partition_geometry;
    const float fog_strength = settings.volumetric_fog_strength;
    const float luminance_ceiling = settings.luminance_ceiling;
    const float tint[3] = {settings.tint[0], settings.tint[1], settings.tint[2]};
    in.hooks.voxel_fog = [fog_strength, luminance_ceiling, tint](VoxelFogSettings& out) {
      out = voxel_fog_settings_without_voxelizer();
      out.temporal_accumulation_factor = 0.75f;
      out.scattering = 10.0f;
      out.trace_step = 50.0f;
      out.sampling_mip = 3.5f;
      out.fog_enabled = fog_strength > 0.0f ? 1 : 0;
      for (int i = 0; i < 3; ++i) {
        out.noise_offset[i] = 0.0f;
        out.tint[i] = tint[i];
      }
      out.noise_base = 0.1f;
      out.noise_strength = 1.0f;
      out.absorption_factor = 0.5f;
      out.luminance_ceiling = luminance_ceiling;
    };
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
  Owner* owner_ = nullptr;  // owned
  EngineComponent* raytracer_ = nullptr;
  int jitter_index_ = -1;
};

}  // namespace testsupport
