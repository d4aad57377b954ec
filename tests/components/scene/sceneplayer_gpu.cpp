// The scene player's stages on lavapipe with validation on, through whole project
// frames at a small render size: what RenderBegin publishes, the pooled shadow targets
// of a shadow-casting spot light, the occlusion target while ambient occlusion is off,
// the environment-map background against a CPU evaluation with a six-colour cube, and
// the material picking round trip on a tags target the test writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "components/scene/voxelizer.h"
#include "engine/api/command_context.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/test_components.h"
#include "system/app_state.h"
#include "system/cmdline.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// Multiples of 8: the background's groups cover the whole image.
constexpr int kWidth = 48;
constexpr int kHeight = 24;
constexpr uint32_t kFace = 16;  // texels along a cube face's side

// A component of the scene: an item whose Geometry-pass callback runs on_geometry (after
// RenderBegin, before the G-buffer items), and on_process each frame it is processed.
class Probe : public TestComponent {
 public:
  explicit Probe(const std::string& name) : TestComponent(name) {}
  bool IsOnDemand() override { return false; }
  void Process(FrameRenderLists* lists, Timestep) override {
    if (on_process) on_process();
    if (!lists) return;
    RenderItem item;
    render_item_init(
        item,
        [this](Camera*, const Matrix&, int32_t pass, Timestep) {
          if (pass == Renderer::Geometry && on_geometry) on_geometry();
        },
        this, matIdentity());
    lists->Push(item);
  }
  std::function<void()> on_process;
  std::function<void()> on_geometry;
};

float half_at(const std::vector<uint8_t>& bytes, size_t texel, int channel, int channels) {
  uint16_t h;
  std::memcpy(&h, &bytes[(texel * channels + channel) * 2], 2);
  return imgHalfToFloat(h);
}

class ScenePlayerGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "scene");
    scene_components_init();
    player_ = static_cast<sceneplayerfx*>(sceneplayerfx::Create("sp"));
    CurrentRoot->AddComponent(player_);
    probe_ = new Probe("probe");
    CurrentRoot->AddComponent(probe_);
  }
  void TearDown() override {
    Idle();
    for (Light* light : lights_) {
      std::erase(player_->scene->lights, light);
      delete light;
    }
    SceneLayerPasses::TearDown();
  }

  void Frame(int frame = 1) {
    FrameNumber = frame;
    render_project_frame(Timestep{frame / 60.0f, 1.0f / 60.0f, false});
    Idle();
  }

  Light* AddSpotLight(uint32_t size) {
    Light* light = entCreateLightSpot(45.0f, true, size, size);
    light->intensity = 2.0f;
    entSetupTransformation(light);
    lights_.push_back(light);
    player_->scene->lights.push_back(light);
    return light;
  }

  sceneplayerfx* player_ = nullptr;
  Probe* probe_ = nullptr;
  std::vector<Light*> lights_;
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

// After RenderBegin the five resources hold this frame's targets and a copy of the
// stage camera; a shadow-casting spot light's pooled depth target is cleared to 1.0
// for the frame and given back after it, so later frames make no texture.
TEST_F(ScenePlayerGpu, RenderBeginPublishesTargetsAndPoolsShadowMaps) {
  Light* light = AddSpotLight(64);
  GFXAPI::Texture* shadow = nullptr;
  GFXAPI::Texture* quarter = nullptr;
  probe_->on_geometry = [&] {
    shadow = light->shadow_maps[0];
    quarter = light->second_maps[0];
  };
  const TexturePoolUsage before = txtGetCachedUsage();
  Frame(1);
  ASSERT_NE(shadow, nullptr);
  ASSERT_NE(quarter, nullptr);
  EXPECT_EQ(shadow->width, 64u);
  EXPECT_EQ(shadow->type, GFXAPI::IMG_DEPTH32F);
  EXPECT_EQ(quarter->width, 16u);
  EXPECT_EQ(quarter->height, 16u);
  EXPECT_EQ(light->shadow_maps[0], nullptr) << "given back after the frame";
  EXPECT_EQ(light->second_maps[0], nullptr);
  const std::vector<uint8_t> depth = Read(shadow, VK_IMAGE_ASPECT_DEPTH_BIT);
  ASSERT_EQ(depth.size(), 64u * 64u * 4u);
  int not_cleared = 0;
  for (size_t i = 0; i < depth.size(); i += 4) {
    float v;
    std::memcpy(&v, &depth[i], 4);
    not_cleared += v != 1.0f;
  }
  EXPECT_EQ(not_cleared, 0);
  // The downscale stage reduced the cleared map into the quarter-size companion.
  const std::vector<uint8_t> reduced = Read(quarter, VK_IMAGE_ASPECT_DEPTH_BIT);
  ASSERT_EQ(reduced.size(), 16u * 16u * 4u);
  int not_reduced = 0;
  for (size_t i = 0; i < reduced.size(); i += 4) {
    float v;
    std::memcpy(&v, &reduced[i], 4);
    not_reduced += v != 1.0f;
  }
  EXPECT_EQ(not_reduced, 0);

  const TexturePoolUsage after_first = txtGetCachedUsage();
  EXPECT_GT(after_first.entries, before.entries);
  EXPECT_EQ(after_first.entries_in_use, before.entries_in_use) << "every pooled target went back";
  for (int frame = 2; frame <= 4; ++frame) {
    Frame(frame);
    const TexturePoolUsage usage = txtGetCachedUsage();
    EXPECT_EQ(usage.entries, after_first.entries) << "frame " << frame << " made a texture";
    EXPECT_EQ(usage.entries_in_use, before.entries_in_use) << frame;
  }

  // The published resources: this frame's targets and the stage camera.
  const Camera* stage_camera = player_->scene->active_camera;
  ASSERT_NE(stage_camera, nullptr);
  EXPECT_EQ(stage_camera, player_->controller->camera);
  CameraImageResource* image = player_->color_depth;
  EXPECT_EQ(image->output_image, layer_->Current(RT_FINAL_COMPOSITE0));
  EXPECT_EQ(image->second_target, layer_->Current(RT_DEPTH0));
  EXPECT_EQ(image->camera, &image->embedded_camera);
  EXPECT_EQ(std::memcmp(&image->embedded_camera.view, &stage_camera->view, sizeof(Matrix)), 0);
  EXPECT_EQ(std::memcmp(&image->embedded_camera.projection, &stage_camera->projection, sizeof(Matrix)), 0);
  EXPECT_EQ(std::memcmp(&layer_->camera.view, &stage_camera->view, sizeof(Matrix)), 0);
  EXPECT_EQ(player_->depth->texture, layer_->Current(RT_DEPTH0));
  EXPECT_EQ(player_->tags->texture, layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS));
  EXPECT_EQ(player_->color->texture, image->output_image);
  EXPECT_EQ(player_->normal->texture, layer_->Texture(RT_NORMAL_ATTRIBUTE));
  // The frame's light list holds the light.
  ASSERT_EQ(FrameLightList.size(), 1u);
  EXPECT_EQ(FrameLightList[0], light);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// With a voxelizer, RenderBegin appends its default material (no owner) to the frame
// material table and hands it the index. (The ray tracer's material count is
// raytracer_frame_gpu's.)
TEST_F(ScenePlayerGpu, VoxelizerGetsItsDefaultMaterialIndex) {
  int32_t probe_index = -1;
  probe_->on_process = [&] { probe_index = frame_materials_register(MaterialParams{}, matIdentity()); };
  Frame(1);
  EXPECT_EQ(FrameMaterials.count, 2) << "no voxelizer: the probe's material only";

  // Made directly: its programs are not needed, and without a ray tracer its stages skip
  // the GPU work.
  auto* voxelizer = new voxelizationfx("vx");
  voxelizer->material_index = -1;
  CurrentRoot->AddComponent(voxelizer);
  player_->ApplyVariables();
  ASSERT_EQ(player_->voxelizer, voxelizer);
  Frame(2);
  ASSERT_EQ(probe_index, 1);
  EXPECT_EQ(voxelizer->material_index, 2) << "after every Process";
  EXPECT_EQ(FrameMaterials.count, 3);
  const MaterialParams& fallback = FrameMaterials.slots[2];
  EXPECT_EQ(fallback.owner_uuid, 0u);
  EXPECT_FLOAT_EQ(fallback.diffuse[0], 0.3f);
  EXPECT_FLOAT_EQ(fallback.emissive[2], 0.1f);
  EXPECT_FLOAT_EQ(fallback.roughness, 0.1f);
  EXPECT_TRUE(fallback.visible && fallback.specular_vx_lighting && fallback.diffuse_vx_lighting &&
              fallback.reproject_lighting);
  EXPECT_FALSE(fallback.reflective || fallback.ssr || fallback.doublesided || fallback.terminate_raytracing);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// "Screen Space Ambient Occlusion" off: the occlusion target reads 1.0 everywhere. On,
// the ground-truth pass writes it instead (with nothing drawn nothing is occluded, so
// it reads 1.0 too, but the test's value is gone either way).
TEST_F(ScenePlayerGpu, AmbientOcclusionTargetOffAndOn) {
  GFXAPI::Texture* occlusion = layer_->Texture(RT_HBAO);
  for (float on : {0.0f, 1.0f}) {
    SCOPED_TRACE(on > 0.5f ? "on" : "off");
    std::vector<uint16_t> quarter(kWidth * kHeight, imgFloatToHalf(0.25f));
    texturetest::write_texels(occlusion->id, 0, 0, quarter.data(), quarter.size() * 2);
    player_->ssao.value[0] = on;
    Frame();
    const std::vector<uint8_t> bytes = Read(occlusion, VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kWidth * kHeight * 2));
    int not_one = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) not_one += half_at(bytes, i, 0, 1) != 1.0f;
    EXPECT_EQ(not_one, 0);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Without a voxelizer the fog and voxel-lighting record has its voxel lighting off:
// after the frame the fog image reads "no fog" (1, 1, 1, 1) and the voxel lighting and
// occlusion images 0, whatever they held.
TEST_F(ScenePlayerGpu, FogAndVoxelLightingWithoutAVoxelizer) {
  struct Target {
    const char* what;
    int32_t first;  // framebuffer pair
    int slot;
    float expected;
  } targets[] = {{"fog", RT_FB_VOLUMETRIC_FOG0, 2, 1.0f},
                 {"voxel lighting", RT_FB_VOXEL_LIGHTING0, 2, 0.0f},
                 {"voxel occlusion", RT_FB_VOXEL_LIGHTING0, 3, 0.0f}};
  for (const Target& t : targets)
    for (int member = 0; member < 2; ++member) {
      GFXAPI::Texture* image = layer_->Framebuffer(t.first + member)->attachments[t.slot].texture;
      ASSERT_NE(image, nullptr) << t.what;
      std::vector<uint16_t> quarter(static_cast<size_t>(image->width) * image->height * 4, imgFloatToHalf(0.25f));
      texturetest::write_texels(image->id, 0, 0, quarter.data(), quarter.size() * 2);
    }
  ASSERT_EQ(player_->voxelizer, nullptr);
  player_->volumetric_fog.enabled.value[0] = 1.0f;
  Frame();
  for (const Target& t : targets) {
    SCOPED_TRACE(t.what);
    GFXAPI::Texture* image = layer_->CurrentFramebuffer(t.first)->attachments[t.slot].texture;
    const std::vector<uint8_t> bytes = Read(image, VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(image->width) * image->height * 8);
    int other = 0;
    for (size_t i = 0; i < bytes.size() / 8; ++i)
      for (int c = 0; c < 4; ++c) other += half_at(bytes, i, c, 4) != t.expected;
    EXPECT_EQ(other, 0);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The colour of each cube face (Vulkan's face order +X, -X, +Y, -Y, +Z, -Z).
constexpr std::array<std::array<uint8_t, 4>, 6> kFaceColours = {{
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {255, 0, 255, 255}, {0, 255, 255, 255},
}};

// The face a direction selects and the face coordinates (0..1) it lands on.
int cube_face(const float d[3], float& s, float& t) {
  const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  float sc, tc, ma;
  int face;
  if (ax >= ay && ax >= az) {
    face = d[0] >= 0 ? 0 : 1, ma = ax, sc = d[0] >= 0 ? -d[2] : d[2], tc = -d[1];
  } else if (ay >= az) {
    face = d[1] >= 0 ? 2 : 3, ma = ay, sc = d[0], tc = d[1] >= 0 ? d[2] : -d[2];
  } else {
    face = d[2] >= 0 ? 4 : 5, ma = az, sc = d[2] >= 0 ? d[0] : -d[0], tc = -d[1];
  }
  s = 0.5f * (sc / ma + 1.0f);
  t = 0.5f * (tc / ma + 1.0f);
  return face;
}

// The environment map seen through each empty pixel, mixed toward the fog colour, checked
// against the same evaluation on the CPU (pixels near a face's edge, where the filter
// blends faces, are left out); a pixel with a surface keeps its colour.
TEST_F(ScenePlayerGpu, BackgroundAgainstACpuReference) {
  GFXAPI::Texture* cube = txtCreate("six colours", GFXAPI::TEXTURE_KIND_CUBE, kFace, kFace, GFXAPI::IMG_RGBA8);
  ASSERT_NE(cube, nullptr);
  for (int face = 0; face < 6; ++face) {
    GFXAPI::ImagePtr image = imgCreate(kFace, kFace, GFXAPI::IMG_RGBA8);
    for (uint32_t i = 0; i < kFace * kFace; ++i) std::memcpy(image->pixels + i * 4, kFaceColours[face].data(), 4);
    txtUpload(cube, image.get(), face);
  }
  auto* sky = new EnvmapResource();
  sky->type = PinTypeEnvironmentMap;
  sky->name = "sky";
  sky->cube = cube;
  register_resource("sky", sky);

  player_->envmap.text = "sky";
  player_->fov.value[0] = 120.0f;  // wide: five faces in view
  const float fog[3] = {0.2f, 0.4f, 0.6f};
  std::memcpy(player_->fog_color.value, fog, sizeof(fog));
  player_->fog_color_blend.value[0] = 0.25f;
  player_->background_type.value[0] = 1.0f;

  struct Row {
    const char* what;
    float depth;  // written over the cleared depth before the background
    bool background;
  } rows[] = {{"nothing drawn", 1.0f, true}, {"a surface everywhere", 0.5f, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    probe_->on_geometry = [&] {
      if (row.depth >= 1.0f) return;
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      txtClearDepthAttachments(ctx, {layer_->Current(RT_DEPTH0)->id}, row.depth);
      ctx.EndRender();
    };
    Frame();
    DeferredParams params;
    deferredFillParams(params, layer_->camera, layer_->previous_camera, kWidth, kHeight);
    const std::vector<uint8_t> bytes = Read(layer_->Current(RT_COLOR0), VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kWidth * kHeight * 8));
    int compared = 0;
    bool seen[6] = {};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = static_cast<size_t>(y * kWidth + x);
        float want[3] = {0.0f, 0.0f, 0.0f};  // the G-buffer's clear colour
        if (row.background) {
          const float u = (x + 0.5f) / kWidth, v = (y + 0.5f) / kHeight;
          const float ndc[2] = {u * 2.0f - 1.0f - params.jitter[0], 1.0f - v * 2.0f - params.jitter[1]};
          const float view[3] = {ndc[0] * params.projection_terms[2], ndc[1] * params.projection_terms[3], 1.0f};
          float d[3];
          for (int r = 0; r < 3; ++r)
            d[r] = params.inverse_view.at(r, 0) * view[0] + params.inverse_view.at(r, 1) * view[1] +
                   params.inverse_view.at(r, 2) * view[2];
          float s, t;
          const int face = cube_face(d, s, t);
          const float margin = 1.5f / kFace;
          if (s < margin || s > 1.0f - margin || t < margin || t > 1.0f - margin) continue;
          seen[face] = true;
          for (int c = 0; c < 3; ++c) {
            const float env = kFaceColours[face][c] / 255.0f;
            want[c] = env + (fog[c] - env) * 0.25f;
          }
        }
        ++compared;
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(half_at(bytes, i, c, 4), want[c], 0.004f) << "pixel (" << x << ", " << y << ") channel " << c;
        ASSERT_EQ(half_at(bytes, i, 3, 4), 1.0f) << "pixel (" << x << ", " << y << ")";
      }
    EXPECT_GT(compared, kWidth * kHeight / 2);
    if (row.background) {
      for (int face : {0, 1, 2, 3, 4}) EXPECT_TRUE(seen[face]) << "face " << face << " in view";
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The picking round trip: the material index under the pick position comes back a frame
// later and names the component that registered the entry; a negative position gives
// -1 and no component; an entry without owner, or an index past the table, none.
TEST_F(ScenePlayerGpu, PickingRoundTrip) {
  int32_t owned = -1, ownerless = -1;
  probe_->on_process = [&] {
    MaterialParams mine;
    mine.owner_uuid = probe_->uuid;
    owned = frame_materials_register(mine, matIdentity());
    ownerless = frame_materials_register(MaterialParams{}, matIdentity());
  };
  uint32_t written = 0;  // the material index the tags target holds everywhere
  probe_->on_geometry = [&] {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const uint32_t value[4] = {0, written, 0, 0};
    txtClearInteger(ctx, layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS)->id, 0, value);
    ctx.EndRender();
  };
  ASSERT_NE(probe_->uuid, 0u);

  struct Step {
    const char* what;
    int32_t x, y;
    uint32_t written;  // 0: the owned entry's index, 1: the ownerless one's, else as is
    int32_t index;     // expected; -2: the owned index, -3: the ownerless one
    bool picked;
  } steps[] = {
      {"first frame: nothing copied back yet", 3, 3, 0, -1, false},
      {"a frame later: the owned entry", 3, 3, 0, -2, true},
      {"negative position, the earlier result", -1, 2, 0, -2, true},
      {"negative position, copied back", -1, 2, 0, -1, false},
      {"past the right edge", kWidth, 2, 0, -1, false},
      {"ownerless entry", kWidth - 1, kHeight - 1, 1, -1, false},
      {"ownerless entry, copied back", kWidth - 1, kHeight - 1, 1, -3, false},
      {"an index past the table", 0, 0, 5000, -3, false},
      {"an index past the table, copied back", 0, 0, 5000, 5000, false},
  };
  int frame = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    player_->pick_x = step.x;
    player_->pick_y = step.y;
    written = step.written == 0 ? 1u : step.written == 1 ? 2u : step.written;
    Frame(frame++);
    ASSERT_EQ(owned, 1);
    ASSERT_EQ(ownerless, 2);
    const int32_t expected = step.index == -2 ? owned : step.index == -3 ? ownerless : step.index;
    EXPECT_EQ(player_->picked_material_index, expected);
    EXPECT_EQ(player_->picked_component, step.picked ? probe_ : nullptr);
  }

  // A project the timeline does not present is not picked: the player keeps its result.
  renderer_hooks_->set(&RendererHookTable::timeline_project, []() -> ProjectContext* { return nullptr; });
  player_->picked_material_index = 77;
  Frame(frame++);
  EXPECT_EQ(player_->picked_material_index, 77);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
