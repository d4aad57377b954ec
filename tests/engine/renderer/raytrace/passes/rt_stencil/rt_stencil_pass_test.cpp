// The ray tracer's stencil copy on lavapipe with validation on. A test program writes
// a material index and a depth into every pixel of the layer's G-buffer; the frame
// material table holds a plain, a reflective, a transparent and a reflective and
// transparent material. For each of the ray tracer's masks the stencil must read 1
// exactly where the pixel's material has a flag of the mask, 0 elsewhere (whatever the
// stencil held before), with the depth unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/gbuffer_fill.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "system/app_state.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr int kWidth = 23;
constexpr int kHeight = 11;
constexpr uint32_t kMaterials = 5;  // the default material and the four registered

// Material (x + 2y) mod 5; a depth that differs from pixel to pixel.
constexpr const char* kFillFragment = R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
void main() {
  uvec2 p = uvec2(gl_FragCoord.xy);
  gl_FragDepth = 0.25 + float(p.x * 31u + p.y * 17u) / 1024.0;
  outAlbedo = vec4(1.0);
  outNormal = gbuffer_pack_normal(vec3(0.0, 0.0, -1.0));
  outMaterial = gbuffer_pack_material(0.0, 0.5, (p.x + 2u * p.y) % 5u, 0u);
  outEmissive = vec4(0.0);
}
)";

uint32_t material_of(int x, int y) { return static_cast<uint32_t>(x + 2 * y) % kMaterials; }

class RtStencilGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    const fs::path assets = fs::path(SOLVANE_SOURCE_DIR) / "assets";
    fs::create_directory_symlink(assets / "shaders", dir_ / "assets" / "shaders");
    fs::create_directory_symlink(assets / "internal", dir_ / "assets" / "internal");
    RenderSize = {kWidth, kHeight};
    deferredInit();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    ASSERT_TRUE(deferredRenderBegin(layer_->Framebuffer(RT_FB_DEEP_SHADOW)));
    pushed_ = true;
    deferredClearRenderBuffers();
  }
  void TearDown() override {
    Idle();
    if (pushed_) fbPop();
    deferredResetFrameTables();
    deferredDestroyLayerTargets(layer_);
    CurrentRenderTargets = nullptr;
    GraphicsPasses::TearDown();
    RenderSize = RenderSizeInfo{};
  }

  // Every stencil value 0xFF, then the G-buffer fill (depth always written, stencil
  // left alone).
  void Fill() {
    Idle();
    ClearDepthStencil(Depth(), 1.0f, 0xFF);
    ShaderProgram* program = Program("material fill", testsupport::kFullscreenTriangleVertex, kFillFragment);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(testsupport::gbuffer_fill(program, layer_->Framebuffer(RT_FB_DEEP)));
    Idle();
  }

  // Slot 0 is the default material; then plain, reflective, transparent, both.
  void Materials() {
    frame_materials_begin_frame();
    MaterialParams plain;
    MaterialParams reflective;
    reflective.reflective = true;
    MaterialParams transparent;
    transparent.transparency = 0.5f;
    MaterialParams both = reflective;
    both.transparency = 0.25f;
    for (const MaterialParams& params : {plain, reflective, transparent, both})
      ASSERT_GE(frame_materials_register(params, matIdentity()), 1);
    deferredUploadMaterials();
    const int32_t none[4] = {-1, -1, -1, -1};
    for (uint32_t i = 0; i < kMaterials; ++i) flags_.push_back(material_gpu_record(FrameMaterials.slots[i], none).flags);
  }

  Texture* Depth() const { return layer_->Current(RT_DEPTH0); }

  RenderTargets* layer_ = nullptr;
  bool pushed_ = false;
  std::vector<uint32_t> flags_;
};

TEST_F(RtStencilGpu, MasksMarkExactlyThePixelsOfMatchingMaterials) {
  Fill();
  Materials();
  ASSERT_EQ(flags_.size(), kMaterials);
  ASSERT_NE(flags_[2] & 0x1u, 0u);
  ASSERT_NE(flags_[3] & 0x20u, 0u);
  ASSERT_EQ(flags_[4] & 0x21u, 0x21u);
  ASSERT_EQ(flags_[1] & 0x21u, 0u);
  const std::vector<uint8_t> depth_before = testsupport::read_texture(Depth()->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);

  // Each row runs on what the one before left in the stencil.
  const struct {
    int32_t mask;
    const char* what;
  } rows[] = {{1, "reflective"}, {32, "transparent"}, {33, "either"}, {1, "reflective again"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    {
      GFXAPI::ScopedPlainContext ctx;
      rtStencilRecord(ctx, {layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), row.mask});
    }
    Idle();
    const std::vector<uint8_t> stencil = testsupport::read_texture(Depth()->id, 0, 0, VK_IMAGE_ASPECT_STENCIL_BIT);
    ASSERT_EQ(stencil.size(), static_cast<size_t>(kWidth * kHeight));
    int marked = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t expected = (flags_[material_of(x, y)] & static_cast<uint32_t>(row.mask)) != 0 ? 1 : 0;
        ASSERT_EQ(stencil[y * kWidth + x], expected) << "pixel (" << x << ", " << y << "), material "
                                                     << material_of(x, y);
        marked += expected;
      }
    EXPECT_GT(marked, 0);
    const std::vector<uint8_t> depth_after = testsupport::read_texture(Depth()->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
    EXPECT_TRUE(depth_after == depth_before) << "depth changed";
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
