// The shadow-map downsampling on lavapipe with validation on. Shadow maps are filled
// with a hashed depth per texel; each reduced map must hold, texel for texel, the
// minimum of its 4 x 4 block of the source as read back (the shader's documented rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"
#include "support/gbuffer_fill.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "system/app_state.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// A different depth in (0, 1) for nearly every texel, seeded per map.
constexpr const char* kFillFragment = R"(#version 460
layout(std140) uniform DepthFill { uvec4 seed; };
void main() {
  uvec2 p = uvec2(gl_FragCoord.xy);
  uint h = p.x * 0x8da6b343u ^ p.y * 0xd8163841u ^ seed.x * 0xcb1ab31fu;
  h ^= h >> 13; h *= 0x5bd1e995u; h ^= h >> 15;
  gl_FragDepth = (float(h & 0xFFFFu) + 0.5) / 65536.0;
}
)";

// Fixture that owns what a test makes: lights_ holds the lights, textures_ lists each map for
// release in TearDown. A test may therefore null a light's map pointer without losing the texture.
// The base SetUp runs first because dir_ and the graphics calls below rely on it.
class ShadowDownsampleGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    const fs::path assets = fs::path(SOLVANE_SOURCE_DIR) / "assets";
    // The test's own asset folder links to the source tree's shaders and internal assets, so the
    // pass runs the real shaders rather than copies.
    fs::create_directory_symlink(assets / "shaders", dir_ / "assets" / "shaders");
    fs::create_directory_symlink(assets / "internal", dir_ / "assets" / "internal");
    RenderSize = {16, 16};
    deferredInit();
  }
  void TearDown() override {
    // Work already submitted may still use the maps, so the wait comes before any release. The
    // lights go before the textures they point to, and the base teardown comes last.
    Idle();
    lights_.clear();
    for (Texture* texture : textures_) txtRelease(texture);
    GraphicsPasses::TearDown();
    RenderSize = RenderSizeInfo{};
  }

  // The pass as the frame records it: in a plain context of its own.
  void Downsample(const std::vector<Light*>& lights) {
    GFXAPI::ScopedPlainContext ctx;
    shadowDownsampleRecord(ctx, {&lights});
  }

  // Makes a 32-bit float depth texture cleared to one value and registers it for TearDown. A
  // failed creation is reported with EXPECT and a null return, since gtest's ASSERT macros only
  // work in functions returning void.
  Texture* DepthMap(const std::string& name, uint32_t width, uint32_t height, float clear) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_DEPTH32F);
    EXPECT_NE(texture, nullptr);
    if (!texture) return nullptr;
    textures_.push_back(texture);
    ClearDepthStencil(texture, clear, 0);
    return texture;
  }

  // Draws a full-screen triangle into the map with the hashing fragment shader, the seed arriving
  // through the DepthFill block. Depths run from 0.5/65536 to 65535.5/65536, so a filled texel
  // never equals the clear value 1.0.
  void Fill(Texture* map, uint32_t seed) {
    if (!fill_program_) fill_program_ = Program("depth fill", testsupport::kFullscreenTriangleVertex, kFillFragment);
    auto fb = fbCreate("fill");
    fbAttach(fb.get(), GFXAPI::FB_SLOT_DEPTH, map);
    fbUpdate(fb.get());
    const uint32_t fill[4] = {seed, 0, 0, 0};
    BufferBindingMap buffers;
    buffers["DepthFill"] = BufferBinding::CpuData(fill, sizeof(fill));
    // A failure here leaves only Fill; the calling test carries on with the failure recorded.
    ASSERT_TRUE(testsupport::gbuffer_fill(fill_program_, fb.get(), buffers));
    Idle();
  }

  // A light of one view with a filled shadow map of the size and an empty reduced map.
  Light* ShadowedLight(uint32_t width, uint32_t height, uint32_t seed) {
    // Each light is its own heap object, so pointers returned earlier stay valid when the vector
    // grows.
    lights_.emplace_back(entCreateLightSpot(45.0f, true, width, height));
    Light* light = lights_.back().get();
    light->shadow_maps[0] = DepthMap("shadow " + std::to_string(seed), width, height, 1.0f);
    // A quarter of the size each way: 64 x 32 gives 16 x 8. Cleared to 1.0, above every filled
    // depth, so a texel the pass did not write shows up in the comparison.
    light->second_maps[0] = DepthMap("reduced " + std::to_string(seed), width / 4, height / 4, 1.0f);
    Fill(light->shadow_maps[0], seed);
    return light;
  }

  // Waits for the GPU, then copies mip 0 of layer 0 out as one 4-byte float per texel, row by row.
  static std::vector<float> Depths(Texture* texture) {
    Idle();
    const auto bytes = testsupport::read_texture(texture->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }

  // The reduced map against the minimum of each 4 x 4 block of the source.
  static ::testing::AssertionResult ReducedIsBlockMinimum(const Light& light) {
    const Texture* source = light.shadow_maps[0];
    Texture* reduced = light.second_maps[0];
    const std::vector<float> full = Depths(light.shadow_maps[0]);
    const std::vector<float> got = Depths(reduced);
    // Checked before the loops, which index by the reduced map's size.
    if (got.size() != static_cast<size_t>(reduced->width) * reduced->height)
      return ::testing::AssertionFailure() << "read " << got.size() << " texels";
    for (uint32_t y = 0; y < reduced->height; ++y) {
      for (uint32_t x = 0; x < reduced->width; ++x) {
        float nearest = 1.0f;
        // Reduced texel (1, 2) of a 64-wide source covers x 4 to 7 and y 8 to 11, starting at
        // index 8 * 64 + 4 = 516.
        for (uint32_t j = 0; j < 4; ++j)
          for (uint32_t i = 0; i < 4; ++i)
            nearest = std::min(nearest, full[(4 * y + j) * source->width + 4 * x + i]);
        const float value = got[y * reduced->width + x];
        // Exact comparison works because a minimum picks one of the stored depths and does no
        // arithmetic on them.
        if (value != nearest)
          return ::testing::AssertionFailure()
                 << "texel (" << x << ", " << y << "): " << value << ", expected " << nearest;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Borrowed pointers in creation order; lights_ keeps ownership.
  static std::vector<Light*> Pointers(const std::vector<std::unique_ptr<Light>>& lights) {
    std::vector<Light*> out;
    for (const auto& light : lights) out.push_back(light.get());
    return out;
  }

  std::vector<std::unique_ptr<Light>> lights_;
  std::vector<Texture*> textures_;
  // Built by the first Fill of a test and reused by later ones.
  ShaderProgram* fill_program_ = nullptr;
};

// Needs no device: the parameters come from the map's width and height alone. The sizes are powers
// of two, so the reciprocals are exact and plain equality holds. A zero size must give 0, not the
// infinity of a division.
TEST(DownscaleDepthParams, InverseSourceSizeAndTheFactorFour) {
  GFXAPI::Texture map;
  const struct {
    uint32_t width, height;
    float expected[4];
  } rows[] = {
      {2048, 2048, {1.0f / 2048, 1.0f / 2048, 4.0f, 0.25f}},
      {512, 256, {1.0f / 512, 1.0f / 256, 4.0f, 0.25f}},
      {0, 0, {0.0f, 0.0f, 4.0f, 0.25f}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
    map.width = row.width;
    map.height = row.height;
    const DownscaleDepthParams p = downscaleDepthParams(&map);
    EXPECT_EQ(p.inverse_size[0], row.expected[0]);
    EXPECT_EQ(p.inverse_size[1], row.expected[1]);
    EXPECT_EQ(p.factor, row.expected[2]);
    EXPECT_EQ(p.inverse_factor, row.expected[3]);
  }
  EXPECT_EQ(downscaleDepthParams(nullptr).inverse_size[0], 0.0f);
}

TEST_F(ShadowDownsampleGpu, EachLightsReducedMapKeepsTheNearestDepthOfItsBlocks) {
  Light* large = ShadowedLight(2048, 2048, 1);
  Light* small = ShadowedLight(512, 512, 2);
  Light* oblong = ShadowedLight(64, 32, 3);
  // One call takes all three lights, so sizes from 2048 x 2048 down to a non-square 64 x 32 must
  // work side by side in a single recording.
  Downsample(Pointers(lights_));
  for (const Light* light : {large, small, oblong}) {
    SCOPED_TRACE(std::to_string(light->shadow_maps[0]->width) + " x " + std::to_string(light->shadow_maps[0]->height));
    EXPECT_EQ(light->second_maps[0]->width * 4, light->shadow_maps[0]->width);
    EXPECT_TRUE(ReducedIsBlockMinimum(*light));
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(ShadowDownsampleGpu, LightsWithoutEitherMapAreSkippedAndTheRestGoOn) {
  // Handed out no reduced map; handed out no shadow map; then a whole light.
  Light* no_reduced = ShadowedLight(64, 64, 4);
  // Kept aside because the light is about to lose its pointer, and the map must later be shown
  // untouched.
  Texture* kept_reduced = no_reduced->second_maps[0];
  no_reduced->second_maps[0] = nullptr;
  Light* no_shadow = ShadowedLight(64, 64, 5);
  no_shadow->shadow_maps[0] = nullptr;
  Light* whole = ShadowedLight(64, 64, 6);
  std::vector<Light*> list = Pointers(lights_);
  // The list becomes: no reduced map, null, no shadow map, whole. With the whole light last, its
  // result proves that none of the three skips ends the loop.
  list.insert(list.begin() + 1, nullptr);

  Downsample(list);
  EXPECT_TRUE(ReducedIsBlockMinimum(*whole));
  // Both leftover reduced maps must still hold the 1.0 they were cleared to.
  for (Texture* untouched : {kept_reduced, no_shadow->second_maps[0]}) {
    const std::vector<float> depths = Depths(untouched);
    EXPECT_TRUE(std::all_of(depths.begin(), depths.end(), [](float d) { return d == 1.0f; })) << untouched->name;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(ShadowDownsampleGpu, AnEmptyListDrawsNothing) {
  Downsample({});
  Idle();
  // Checked before ShadowedLight is called, since its fill is itself a draw and would blur what
  // the empty call did.
  EXPECT_EQ(Count(Log(), "Creating new GFX Pipeline"), 0) << Log();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  // A second call still works with the kept framebuffer.
  Light* light = ShadowedLight(32, 32, 7);
  Downsample({light});
  EXPECT_TRUE(ReducedIsBlockMinimum(*light));
}

}  // namespace
