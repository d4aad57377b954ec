// The voxel lighting on lavapipe with validation on, over a G-buffer plane facing the
// camera and small voxel volumes the test makes: off, without voxelized geometry or
// without voxel data both current images are 0 and no pass takes its textures; a
// glowing voxel block lights the plane, more where it is nearer, only while diffuse is
// on (and switching it off leaves no stale light behind); occupied voxels over the
// plane occlude it; the guiding image is written to its last row and column although
// the dispatch does not cover it; and the work-group sizing.
#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "support/voxel_scene.h"
#include "system/app_state.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;
using Rgba = std::array<float, 4>;
using Image = std::vector<Rgba>;
using Vec3 = std::array<float, 3>;

// (H + 7) / 32 groups of 8 rows cover 24 of the 26 guiding rows, (W + 7) / 32 groups
// of 8 columns 8 of the 12 guiding columns.
constexpr int kWidth = 48;
constexpr int kHeight = 104;
constexpr int kTexels = kWidth * kHeight;
constexpr float kDepth = 0.995f;
// Voxels of a quarter unit over the box [-4, 4]^3 around the camera.
constexpr int kVoxels = 32;
constexpr float kVoxelSize = 8.0f / kVoxels;

Image read_half(GFXAPI::Texture* texture) {
  vkQueueWaitIdle(vulkanState().graphics_queue);
  const std::vector<uint8_t> bytes = testsupport::read_texture(texture->id);
  const size_t channels = bytes.size() / (static_cast<size_t>(texture->width) * texture->height * 2);
  Image image(bytes.size() / (channels * 2), Rgba{0, 0, 0, 0});
  for (size_t i = 0; i < image.size(); ++i)
    for (size_t c = 0; c < channels && c < 4; ++c) {
      uint16_t h;
      std::memcpy(&h, &bytes[(i * channels + c) * 2], 2);
      image[i][c] = imgHalfToFloat(h);
    }
  return image;
}

void write_half(GFXAPI::Texture* texture, const Rgba& value) {
  std::vector<uint16_t> halves;
  for (uint32_t i = 0; i < texture->width * texture->height; ++i)
    for (float v : value) halves.push_back(imgFloatToHalf(v));
  texturetest::write_texels(texture->id, 0, 0, halves.data(), halves.size() * 2);
}

// The octahedral packing of gbuffer.glsl: 15 bits per axis.
uint32_t pack_normal(Vec3 n) {
  const float sum = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  float x = n[0] / sum, y = n[1] / sum;
  if (n[2] < 0.0f) {
    const float wx = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
    const float wy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
    x = wx;
    y = wy;
  }
  const auto axis = [](float v) { return static_cast<uint32_t>(std::lround((v * 0.5f + 0.5f) * 32767.0f)); };
  return axis(x) | (axis(y) << 15);
}

Camera test_camera() {
  Camera camera;
  camera.fov = 60.0f;
  camera.aspect = static_cast<float>(kWidth) / static_cast<float>(kHeight);
  camera.near_plane = 0.1f;
  camera.far_plane = 3.0f;
  entSetupTransformation(&camera);
  matInverseRigid3x4(camera.world, camera.view);
  return camera;
}

// The world direction of a view-space axis (0 right, 2 forward) of the camera.
Vec3 camera_axis(const Camera& camera, int axis) {
  return {camera.world.at(0, axis), camera.world.at(1, axis), camera.world.at(2, axis)};
}

VoxelFogSettings lighting_settings() {
  VoxelFogSettings s{};
  s.enabled = 1;
  s.diffuse = 1;
  s.specular = 0;
  s.diffuse_samples = 8;
  s.specular_samples = 1;
  s.light_falloff = 0.5f;
  s.occlusion_falloff = 0.5f;
  s.light_trace_distance_scale = 1.0f;
  s.trace_max_range = 20.0f;
  s.light_smoothing_position_factor = 1.0f;
  s.light_smoothing_normal_factor = 4.0f;
  s.light_smoothing_color_factor = 1.0f;
  s.illumination_blend = 1.0f;  // no history: each frame shows its own light
  s.illumination_gamma = 1.0f;
  s.occlusion_blend = 1.0f;
  s.occlusion_gamma = 1.0f;
  return s;
}

float mean_red(const Image& image, int x0, int x1) {
  double sum = 0.0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = x0; x < x1; ++x) sum += image[y * kWidth + x][0];
  return static_cast<float>(sum / ((x1 - x0) * kHeight));
}

class VoxelLightingPass : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    RenderSize = {kWidth, kHeight};
    deferredInit();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    voxels_ = std::make_unique<testsupport::VoxelScene>(kVoxels, std::array<float, 3>{-4, -4, -4},
                                                        std::array<float, 3>{4, 4, 4});
    voxels_->scene->voxelized_geometry_count = 1;
  }
  void TearDown() override {
    Idle();
    voxels_.reset();
    deferredDestroyLayerTargets(layer_);
    CurrentRenderTargets = nullptr;
    destination_.reset();
    GraphicsPasses::TearDown();
    RenderSize = RenderSizeInfo{};
  }

  // A new frame over a plane facing the camera at the test depth: white, rough,
  // dielectric.
  void BeginFrame() {
    if (!destination_) {
      destination_ = fbCreate("destination");
      fbAttach(destination_.get(), GFXAPI::FB_SLOT_COLOR0,
               txtCreate("destination colour", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA8));
    }
    ASSERT_TRUE(deferredRenderBegin(destination_.get()));
    fbPop();
    layer_->camera = test_camera();
    const Vec3 forward = camera_axis(layer_->camera, 2);
    const std::vector<uint32_t> normals(kTexels, pack_normal({-forward[0], -forward[1], -forward[2]}));
    texturetest::write_texels(layer_->Texture(RT_NORMAL_ATTRIBUTE)->id, 0, 0, normals.data(), normals.size() * 4);
    const std::vector<std::array<uint16_t, 4>> materials(kTexels, {static_cast<uint16_t>(0 | (200 << 8)), 0, 0, 0});
    texturetest::write_texels(layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS)->id, 0, 0, materials.data(),
                              materials.size() * 8);
    write_half(layer_->Current(RT_COLOR0), {1, 1, 1, 1});
    ClearDepthStencil(layer_->Current(RT_DEPTH0), kDepth, 0);
  }

  // Voxels whose centres lie within half a unit (per axis) of the point are solid with
  // the colour.
  void Block(const Vec3& centre, const testsupport::VoxelColour& colour) {
    const auto inside = [centre](int x, int y, int z) {
      const int index[3] = {x, y, z};
      for (int a = 0; a < 3; ++a)
        if (std::fabs((index[a] + 0.5f) * kVoxelSize - 4.0f - centre[a]) > 0.5f) return false;
      return true;
    };
    voxels_->Fill([=](int x, int y, int z) { return inside(x, y, z) ? 1.0f : 0.0f; },
                  [=](int x, int y, int z) {
                    return inside(x, y, z) ? colour : testsupport::VoxelColour{0, 0, 0};
                  });
  }

  // A point between the camera and the plane, to the camera's right.
  Vec3 InFrontOfThePlane(float ahead, float right) const {
    const Camera camera = test_camera();
    const Vec3 f = camera_axis(camera, 2), r = camera_axis(camera, 0);
    const Vec3 eye = {camera.world.at(0, 3), camera.world.at(1, 3), camera.world.at(2, 3)};
    return {eye[0] + f[0] * ahead + r[0] * right, eye[1] + f[1] * ahead + r[1] * right,
            eye[2] + f[2] * ahead + r[2] * right};
  }

  GFXAPI::Texture* Current(int slot) const {
    return layer_->CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0)->attachments[slot].texture;
  }

  void Render(const VoxelFogSettings& settings, const RaytraceScene* voxels) {
    GFXAPI::ScopedPlainContext ctx;
    voxelLightingRecord(ctx, {voxels, &settings, Timestep{1.0f, 0.016f, false}});
  }

  RenderTargets* layer_ = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> destination_;
  std::unique_ptr<testsupport::VoxelScene> voxels_;
};

// Voxelizer off, nothing voxelized this frame, or no voxel data: both current images
// are cleared to 0 and no pass runs (none takes the guiding texture from the pool).
TEST_F(VoxelLightingPass, OffClearsBothImagesAndRunsNoPass) {
  Block(InFrontOfThePlane(1.5f, 0.0f), {4, 4, 4});
  struct Row {
    const char* what;
    bool enabled;
    uint32_t voxelized;
    bool voxel_data;
  } rows[] = {
      {"voxelizer off", false, 1, true},
      {"nothing voxelized", true, 0, true},
      {"no voxel data", true, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BeginFrame();
    write_half(Current(2), {0.5f, 0.5f, 0.5f, 0.5f});
    write_half(Current(3), {0.5f, 0.5f, 0.5f, 0.5f});
    VoxelFogSettings s = lighting_settings();
    s.enabled = row.enabled ? 1 : 0;
    voxels_->scene->voxelized_geometry_count = row.voxelized;
    txtMarkAllCachedFree();
    const uint32_t pooled = txtGetCachedUsage().entries;
    Render(s, row.voxel_data ? voxels_->scene.get() : nullptr);
    EXPECT_EQ(txtGetCachedUsage().entries_in_use, 0u);
    EXPECT_EQ(txtGetCachedUsage().entries, pooled);
    for (int slot : {2, 3}) {
      const Image image = read_half(Current(slot));
      ASSERT_EQ(image.size(), static_cast<size_t>(kTexels));
      for (int i = 0; i < kTexels; ++i)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(image[i][c], 0.0f) << "slot " << slot << " texel " << i;
    }
  }
}

// A glowing block in front of the right half of the plane lights it, the nearer
// pixels more, while diffuse is on; with diffuse (and specular) off there is no light,
// also right after a lit frame.
TEST_F(VoxelLightingPass, GlowingBlockLightsThePlaneOnlyWithDiffuse) {
  Block(InFrontOfThePlane(1.2f, 1.0f), {4, 4, 4});
  struct Row {
    const char* what;
    bool diffuse;
  } rows[] = {{"diffuse on", true}, {"diffuse off", false}, {"diffuse on again", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BeginFrame();
    VoxelFogSettings s = lighting_settings();
    s.diffuse = row.diffuse ? 1 : 0;
    Render(s, voxels_->scene.get());
    const Image light = read_half(Current(2));
    ASSERT_EQ(light.size(), static_cast<size_t>(kTexels));
    const float left = mean_red(light, 0, kWidth / 3);
    const float right = mean_red(light, kWidth - kWidth / 3, kWidth);
    if (row.diffuse) {
      EXPECT_GT(right, 0.05f);
      EXPECT_GT(right, left * 1.5f) << "light falls off away from the block";
    } else {
      for (int i = 0; i < kTexels; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(light[i][c], 0.0f) << "texel " << i;
    }
  }
}

// Solid voxels over the plane occlude it ("VXOcclusion" above 0, 0 meaning none); an
// empty volume occludes nothing.
TEST_F(VoxelLightingPass, OccupiedVoxelsOccludeThePlane) {
  struct Row {
    const char* what;
    bool block;
  } rows[] = {{"block over the plane", true}, {"empty volume", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.block)
      Block(InFrontOfThePlane(1.5f, 0.0f), {0, 0, 0});
    else
      voxels_->Fill([](int, int, int) { return 0.0f; }, [](int, int, int) { return testsupport::VoxelColour{0, 0, 0}; });
    BeginFrame();
    Render(lighting_settings(), voxels_->scene.get());
    const Image occlusion = read_half(Current(3));
    float highest = 0.0f;
    for (const Rgba& t : occlusion) highest = std::max(highest, t[0]);
    if (row.block)
      EXPECT_GT(highest, 0.1f);
    else
      EXPECT_EQ(highest, 0.0f);
  }
}

// The guiding dispatch is sized by the render size and covers fewer rows and columns
// than the quarter-size image holds; the shader still writes all of them.
TEST_F(VoxelLightingPass, GuidingImageIsWrittenToItsLastRowAndColumn) {
  ASSERT_LT(vxGuidingGroups(kHeight) * 8, static_cast<uint32_t>(kHeight / 4));
  ASSERT_LT(vxGuidingGroups(kWidth) * 8, static_cast<uint32_t>(kWidth / 4));
  voxels_->Fill([](int, int, int) { return 0.0f; }, [](int, int, int) { return testsupport::VoxelColour{0, 0, 0}; });
  BeginFrame();
  txtMarkAllCachedFree();
  GFXAPI::Texture* guiding = txtGetCached(kWidth / 4, kHeight / 4, GFXAPI::IMG_RG16F);
  ASSERT_NE(guiding, nullptr);
  write_half(guiding, {0, 0, 0, 0});
  txtReturnCached(guiding);
  Render(lighting_settings(), voxels_->scene.get());
  EXPECT_EQ(txtGetCached(kWidth / 4, kHeight / 4, GFXAPI::IMG_RG16F), guiding) << "the pass used the pooled texture";
  const Image image = read_half(guiding);
  ASSERT_EQ(image.size(), static_cast<size_t>(kWidth / 4 * (kHeight / 4)));
  for (size_t i = 0; i < image.size(); ++i) ASSERT_GT(image[i][0], 0.0f) << "guiding texel " << i;
}

// Work groups at 1920 x 1080: guiding 60 x 33, refinement and resolves 240 x 135, each
// blur iteration 240 x 270.
TEST(VoxelLightingSizing, GroupsAtFullHd) {
  EXPECT_EQ(vxGuidingGroups(1920), 60u);
  EXPECT_EQ(vxGuidingGroups(1080), 33u);
  EXPECT_EQ(vxLightingGroups(1920), 240u);
  EXPECT_EQ(vxLightingGroups(1080), 135u);
  EXPECT_EQ(vxLightingGroups(1920), 240u);
  EXPECT_EQ(vxBlurGroupsY(1080), 270u);
}

// The shader record is the settings' fields at their places, blur step 0.
TEST(VoxelLightingParamsRecord, FilledFromTheSettings) {
  VoxelFogSettings s{};
  for (int i = 0; i < 9; ++i) reinterpret_cast<float*>(&s)[i] = static_cast<float>(i + 1);
  s.diffuse = 1;
  s.specular = 0;
  s.diffuse_samples = 12;
  s.specular_samples = 3;
  const VoxelLightingParams p = vxLightingParams(s);
  const float expected[8] = {1, 2, 3, 4, 5, 6, 9, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reinterpret_cast<const float*>(&p)[i], expected[i]) << "word " << i;
  EXPECT_EQ(p.blur_step, 0u);
  EXPECT_EQ(p.diffuse, 1u);
  EXPECT_EQ(p.specular, 0u);
  EXPECT_EQ(p.diffuse_samples, 12);
  EXPECT_EQ(p.specular_samples, 3);
  EXPECT_EQ(p.one, 1);
}

}  // namespace
