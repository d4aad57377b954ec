// The volumetric fog on lavapipe with validation on, at a small render size over small
// voxel volumes the test makes: off (or without voxel data) the fog image is cleared to
// "no fog"; a uniform volume gives the transmittance and colour of a CPU Beer-Lambert
// march along every pixel's ray, an empty one none; the resolve's history is the fog
// image of the same index (two frames old), not the previous frame's; the two pooled
// textures stay in use after the call; and the work-group sizing.
#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"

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
#include "engine/renderer/frame/deferred_params.h"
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

// Not multiples of 16: the last work groups are partial.
constexpr int kWidth = 20;
constexpr int kHeight = 12;
constexpr int kTexels = kWidth * kHeight;
constexpr float kDepth = 0.995f;

Image read_half(GFXAPI::Texture* texture) {
  vkQueueWaitIdle(vulkanState().graphics_queue);
  const std::vector<uint8_t> bytes = testsupport::read_texture(texture->id);
  Image image(bytes.size() / 8);
  for (size_t i = 0; i < image.size(); ++i)
    for (int c = 0; c < 4; ++c) {
      uint16_t h;
      std::memcpy(&h, &bytes[i * 8 + c * 2], 2);
      image[i][c] = imgHalfToFloat(h);
    }
  return image;
}

void write_half(GFXAPI::Texture* texture, const Rgba& value) {
  std::vector<uint16_t> halves;
  for (int i = 0; i < kTexels; ++i)
    for (float v : value) halves.push_back(imgFloatToHalf(v));
  texturetest::write_texels(texture->id, 0, 0, halves.data(), halves.size() * 2);
}

// A camera in the middle of the box [-4, 4]^3, looking along +z and a little down.
Camera test_camera() {
  Camera camera;
  camera.fov = 60.0f;
  camera.aspect = static_cast<float>(kWidth) / static_cast<float>(kHeight);
  camera.near_plane = 0.1f;
  camera.far_plane = 3.0f;
  camera.rotation[0] = 10.0f;
  entSetupTransformation(&camera);
  matInverseRigid3x4(camera.world, camera.view);
  return camera;
}

VoxelFogSettings fog_settings() {
  VoxelFogSettings s{};
  s.fog_enabled = 1;
  s.scattering = 0.8f;
  s.absorption_factor = 0.5f;
  s.trace_step = 50.0f;
  s.sampling_mip = 0.0f;
  s.noise_base = 1.0f;
  s.noise_strength = 0.0f;
  s.tint[0] = 1.0f;
  s.tint[1] = 0.5f;
  s.tint[2] = 0.25f;
  s.temporal_accumulation_factor = 1.0f;
  s.trace_max_range = 100.0f;
  return s;
}

// Distance from the eye to pixel p's surface at the test depth, as the shader
// reconstructs it from the depth buffer.
float surface_distance(const DeferredParams& params, int px, int py) {
  const float u = (px + 0.5f) / kWidth, v = (py + 0.5f) / kHeight;
  const float ndc[2] = {u * 2.0f - 1.0f - params.jitter[0], v * 2.0f - 1.0f - params.jitter[1]};
  const float z = params.depth_terms[2] / (params.depth_terms[1] - kDepth * params.depth_terms[3]);
  const float x = ndc[0] * params.projection_terms[2] * z, y = ndc[1] * params.projection_terms[3] * z;
  return std::sqrt(x * x + y * y + z * z);
}

// The fog of one pixel by a CPU march of its own ray to its surface in "Trace Step"
// steps: uniform occupancy and colour. In a uniform medium the result does not depend on
// how the ray is cut into steps, so it holds whichever rays the shader marches.
Rgba march(float distance, const VoxelFogSettings& s, float occupancy, const testsupport::VoxelColour& colour) {
  const float length = std::min(distance, s.trace_max_range);
  const int steps = std::clamp(static_cast<int>(s.trace_step), 1, 512);
  const float dt = length / static_cast<float>(steps);
  const float scatter = occupancy * s.scattering * s.noise_base;
  const float extinction = scatter * (1.0f + s.absorption_factor);
  float transmittance = 1.0f;
  float scattered[3] = {0, 0, 0};
  for (int i = 0; i < steps && extinction > 0.0f; ++i) {
    const float step = std::exp(-extinction * dt);
    for (int c = 0; c < 3; ++c)
      scattered[c] += transmittance * (scatter / extinction) * (1.0f - step) * colour[c] * s.tint[c];
    transmittance *= step;
  }
  const float covered = 1.0f - transmittance;
  Rgba out{0, 0, 0, transmittance};
  if (covered > 1e-5f)
    for (int c = 0; c < 3; ++c) out[c] = scattered[c] / covered;
  return out;
}

class VolumetricFogPass : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    RenderSize = {kWidth, kHeight};
    deferredInit();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    voxels_ = std::make_unique<testsupport::VoxelScene>(8, std::array<float, 3>{-4, -4, -4},
                                                        std::array<float, 3>{4, 4, 4});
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

  // A new project frame: the ping-pong index flips; the depth is the test depth.
  void BeginFrame() {
    if (!destination_) {
      destination_ = fbCreate("destination");
      fbAttach(destination_.get(), GFXAPI::FB_SLOT_COLOR0,
               txtCreate("destination colour", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA8));
    }
    ASSERT_TRUE(deferredRenderBegin(destination_.get()));
    fbPop();
    layer_->camera = test_camera();
    ClearDepthStencil(layer_->Current(RT_DEPTH0), kDepth, 0);
  }

  GFXAPI::Texture* Fog(int index) const {
    return layer_->Framebuffer(RT_FB_VOLUMETRIC_FOG0 + index)->attachments[2].texture;
  }
  GFXAPI::Texture* CurrentFog() const { return Fog(layer_->ping_pong & 1); }

  Image Render(const VoxelFogSettings& settings, const RaytraceScene* voxels) {
    {
      GFXAPI::ScopedPlainContext ctx;
      volumetricFogRecord(ctx, {voxels, &settings, Timestep{1.0f, 0.016f, false}});
    }
    return read_half(CurrentFog());
  }

  RenderTargets* layer_ = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> destination_;
  std::unique_ptr<testsupport::VoxelScene> voxels_;
};

// Fog off (the scene player's byte is 0 when "Enabled" is off or "Strength" is 0), and
// fog on in a frame without voxel data: the current fog image reads "no fog".
TEST_F(VolumetricFogPass, OffOrWithoutVoxelDataClearsToNoFog) {
  voxels_->Fill([](int, int, int) { return 1.0f; }, [](int, int, int) { return testsupport::VoxelColour{1, 1, 1}; });
  struct Row {
    const char* what;
    bool enabled;
    bool voxel_data;
  } rows[] = {
      {"fog off, voxel data present", false, true},
      {"fog on, no voxel data", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BeginFrame();
    write_half(CurrentFog(), {0.25f, 0.5f, 0.75f, 0.125f});
    VoxelFogSettings s = fog_settings();
    s.fog_enabled = row.enabled ? 1 : 0;
    const Image fog = Render(s, row.voxel_data ? voxels_->scene.get() : nullptr);
    ASSERT_EQ(fog.size(), static_cast<size_t>(kTexels));
    for (int i = 0; i < kTexels; ++i)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(fog[i][c], 1.0f) << "texel " << i << " channel " << c;
  }
}

// A uniform volume around the camera: every pixel's transmittance and fog colour match
// the CPU march to its surface (or to the trace range); an empty volume has none.
TEST_F(VolumetricFogPass, UniformVolumeMatchesTheCpuMarch) {
  struct Row {
    const char* what;
    float occupancy;
    float trace_max_range;
    float trace_step;
  } rows[] = {
      {"half occupied, to the surface", 128.0f / 255.0f, 100.0f, 50.0f},
      {"fully occupied, to the surface, few steps", 1.0f, 100.0f, 10.0f},
      {"half occupied, to the surface, many steps", 128.0f / 255.0f, 100.0f, 300.0f},
      {"half occupied, cut at the trace range", 128.0f / 255.0f, 1.0f, 50.0f},
      {"empty", 0.0f, 100.0f, 50.0f},
  };
  const testsupport::VoxelColour colour{0.5f, 1.0f, 2.0f};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    voxels_->Fill([&](int, int, int) { return row.occupancy; }, [&](int, int, int) { return colour; });
    BeginFrame();
    VoxelFogSettings s = fog_settings();
    s.trace_max_range = row.trace_max_range;
    s.trace_step = row.trace_step;
    const Image fog = Render(s, voxels_->scene.get());
    ASSERT_EQ(fog.size(), static_cast<size_t>(kTexels));
    DeferredParams params;
    deferredFillParams(params, layer_->camera, layer_->camera, kWidth, kHeight);
    float lowest = 1.0f;
    for (int i = 0; i < kTexels; ++i) {
      const float distance = surface_distance(params, i % kWidth, i / kWidth);
      const Rgba want = march(distance, s, row.occupancy, colour);
      lowest = std::min(lowest, want[3]);
      ASSERT_NEAR(fog[i][3], want[3], 0.004f + 0.002f * want[3]) << "transmittance, texel " << i;
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(fog[i][c], want[c], 0.01f + 0.01f * want[c]) << "colour, texel " << i << " channel " << c;
    }
    if (row.occupancy > 0.0f) {
      EXPECT_LT(lowest, 0.6f) << "the case should show fog";
    }
  }
}

// The group shape follows the device: lavapipe's record says CPU device and takes groups of
// 4 x 4; a GPU's takes 8 x 8. Both march the same rays over a volume that varies in
// every direction, so both give one picture (to the float order of the chained runs).
TEST_F(VolumetricFogPass, GpuGroupShapeGivesTheCpuShapesPicture) {
  DeviceTraits& traits = vulkanState().traits;
  ASSERT_TRUE(traits.cpu_device) << "these tests run on lavapipe";
  EXPECT_EQ(traits.subgroup_size, 8u) << "lavapipe's subgroups are 8 wide";
  EXPECT_TRUE(traits.full_subgroups);
  const DeviceTraits lavapipe = traits;
  voxels_->Fill([](int x, int y, int z) { return static_cast<float>((x * 3 + y * 5 + z * 7) % 8) / 8.0f; },
                [](int x, int y, int z) {
                  return testsupport::VoxelColour{x / 8.0f, y / 8.0f, 1.0f - z / 8.0f};
                });
  VoxelFogSettings s = fog_settings();
  s.trace_step = 37.0f;  // intervals that do not divide evenly among the runs
  Image pictures[2];
  for (int gpu = 0; gpu < 2; ++gpu) {
    traits = gpu ? deviceTraitsFrom(VkPhysicalDeviceProperties{}, 32, true) : lavapipe;
    volumetricFogSetup();
    traits = lavapipe;
    BeginFrame();
    pictures[gpu] = Render(s, voxels_->scene.get());
    ASSERT_EQ(pictures[gpu].size(), static_cast<size_t>(kTexels));
  }
  volumetricFogSetup();
  float lowest = 1.0f;
  for (int i = 0; i < kTexels; ++i) {
    lowest = std::min(lowest, pictures[0][i][3]);
    for (int c = 0; c < 4; ++c)
      ASSERT_NEAR(pictures[1][i][c], pictures[0][i][c], 2e-3f) << "texel " << i << " channel " << c;
  }
  EXPECT_LT(lowest, 0.9f) << "the case should show fog";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The resolve blends the new fog with the image of the current index as it was before
// the call (two frames old), never with the other index's (the previous frame's).
TEST_F(VolumetricFogPass, ResolveHistoryIsTheSameIndexImage) {
  // Voxel colours in a checker pattern, so neighbouring pixels differ and the history
  // is not clamped away entirely.
  voxels_->Fill([](int, int, int) { return 1.0f; },
                [](int x, int y, int z) { return testsupport::VoxelColour{(x + y + z) % 2 ? 4.0f : 0.0f, 0.5f, 0.5f}; });
  BeginFrame();
  BeginFrame();  // the previous camera is the same: every pixel reprojects onto itself
  VoxelFogSettings s = fog_settings();
  const Image current = Render(s, voxels_->scene.get());

  struct Row {
    const char* what;
    float same_index;
    float other_index;
    int sign;  // expected direction of the resolved red against the current fog
  } rows[] = {
      {"same index dark, other bright", 0.0f, 8.0f, -1},
      {"same index bright, other dark", 8.0f, 0.0f, +1},
  };
  s.temporal_accumulation_factor = 0.5f;
  const int i = layer_->ping_pong & 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_half(Fog(i), {row.same_index, row.same_index, row.same_index, 1.0f});
    write_half(Fog(1 - i), {row.other_index, row.other_index, row.other_index, 1.0f});
    const Image resolved = Render(s, voxels_->scene.get());
    double shift = 0.0;
    for (int t = 0; t < kTexels; ++t) {
      shift += resolved[t][0] - current[t][0];
      ASSERT_GE((resolved[t][0] - current[t][0]) * row.sign, -0.01f) << "texel " << t;
      ASSERT_NEAR(resolved[t][3], current[t][3], 0.002f) << "alpha is the new frame's, texel " << t;
    }
    EXPECT_GT(shift * row.sign / kTexels, 0.004) << "the history moved the result";
  }
}

// Both pooled textures (fog and history) stay marked in use until the frame driver
// clears the marks at the next frame's start.
TEST_F(VolumetricFogPass, PooledTexturesAreHeldUntilTheNextFrame) {
  voxels_->Fill([](int, int, int) { return 0.5f; }, [](int, int, int) { return testsupport::VoxelColour{1, 1, 1}; });
  BeginFrame();
  txtMarkAllCachedFree();
  const uint32_t before = txtGetCachedUsage().entries_in_use;
  Render(fog_settings(), voxels_->scene.get());
  EXPECT_EQ(txtGetCachedUsage().entries_in_use, before + 2);
  txtMarkAllCachedFree();
  EXPECT_EQ(txtGetCachedUsage().entries_in_use, 0u);
}

// The shader record is the settings' fields at their places.
TEST(VolumetricFogParams, FilledFromTheSettings) {
  VoxelFogSettings s{};
  float* words = reinterpret_cast<float*>(&s);
  for (int i = 0; i < 32; ++i) words[i] = static_cast<float>(i + 1);
  const VoxelFogParams p = fogParams(s);
  const float expected[22] = {1, 2, 3, 4, 5, 6, 9, 7, 10, 12, 11, 0, 14, 15, 16, 22, 17, 18, 19, 20, 21, 8};
  const float* got = reinterpret_cast<const float*>(&p);
  for (int i = 0; i < 22; ++i) {
    if (i == 11) {
      EXPECT_EQ(p.zero, 0u);
      continue;
    }
    EXPECT_EQ(got[i], expected[i]) << "word " << i;
  }
}

}  // namespace
