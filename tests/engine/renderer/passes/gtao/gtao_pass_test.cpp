// The ambient-occlusion passes on lavapipe with validation on, at a small render size.
// A test program writes depth and world normals of analytic surfaces into the layer's
// G-buffer (the camera sits at the origin looking along +z): a plane facing the camera,
// or a valley whose two walls meet in a vertical crease down the middle of the image.
// The pyramid is compared with a CPU reduction of the depth as read back; the
// visibility with what the surfaces must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/gbuffer_fill.h"
#include "support/golden_convert.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "system/app_state.h"
#include "system/vulkan/device_traits.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// Neither a multiple of the pyramid's 16 x 16 groups nor of the occlusion's 8 x 8.
constexpr int kWidth = 52;
constexpr int kHeight = 29;
constexpr double kNear = 0.1;
constexpr double kFar = 100.0;

// Shape 0: the plane z = distance. Shape 1: the valley whose walls meet in the vertical
// line x = 0, at view depth distance / (1 + slope |x / z|); shape 2: the same valley
// turned to meet in the horizontal line y = 0; shape 3: the floor y = -distance, with
// the image above its horizon empty. Rows from `empty_from` on stay empty.
constexpr const char* kFillFragment = R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(std140) uniform SurfaceFill {
  vec4 camera;   // near, far, tan(fov / 2), aspect
  vec4 shape;    // kind, distance, slope, first empty row
  vec4 size;     // width, height
};
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
void main() {
  if (gl_FragCoord.y >= shape.w) discard;
  vec2 uv = gl_FragCoord.xy / size.xy;
  vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
  vec2 ray = ndc * vec2(camera.z * camera.w, camera.z);  // view xy per unit of z
  float z = shape.y;
  vec3 n = vec3(0.0, 0.0, -1.0);
  if (shape.x > 2.5) {
    if (ray.y > -0.02) discard;
    z = shape.y / -ray.y;
    n = vec3(0.0, 1.0, 0.0);
  } else if (shape.x > 1.5) {
    z = shape.y / (1.0 + shape.z * abs(ray.y));
    n = normalize(vec3(0.0, -sign(ray.y) * shape.z, -1.0));
  } else if (shape.x > 0.5) {
    z = shape.y / (1.0 + shape.z * abs(ray.x));
    n = normalize(vec3(-sign(ray.x) * shape.z, 0.0, -1.0));
  }
  float near = camera.x, far = camera.y;
  gl_FragDepth = far / (far - near) - near * far / ((far - near) * z);
  outAlbedo = vec4(1.0);
  outNormal = gbuffer_pack_normal(n);
  outMaterial = uvec4(0u);
  outEmissive = vec4(0.0);
}
)";

struct SurfaceFill {
  float camera[4] = {static_cast<float>(kNear), static_cast<float>(kFar), 0.0f, 0.0f};
  float shape[4] = {0.0f, 4.0f, 0.0f, static_cast<float>(kHeight)};
  float size[4] = {kWidth, kHeight, 0.0f, 0.0f};
};

SurfaceFill plane(float distance) {
  SurfaceFill f;
  f.shape[1] = distance;
  return f;
}

// The floor y = -height below the camera, up to just under the horizon.
SurfaceFill floor_below(float height) {
  SurfaceFill f = plane(height);
  f.shape[0] = 3.0f;
  return f;
}

SurfaceFill valley(float distance, float slope, int empty_from = kHeight, bool horizontal = false) {
  SurfaceFill f;
  f.shape[0] = horizontal ? 2.0f : 1.0f;
  f.shape[1] = distance;
  f.shape[2] = slope;
  f.shape[3] = static_cast<float>(empty_from);
  return f;
}

// The pyramid's reduction as the shader documents it.
float reduce_block(float d0, float d1, float d2, float d3) {
  const GTAOGenerateDepthMipsParams p;
  const float farthest = std::max(std::max(d0, d1), std::max(d2, d3));
  const float radius = 0.75f * p.effect_radius * p.radius_multiplier;
  const float range = p.effect_falloff_range * radius;
  const float from = radius * (1.0f - p.effect_falloff_range);
  const float d[4] = {d0, d1, d2, d3};
  double sum = 0, weights = 0;
  for (float v : d) {
    const double w = std::clamp((farthest - v) * (-1.0 / range) + (from / range + 1.0), 0.0, 1.0);
    sum += w * v;
    weights += w;
  }
  return static_cast<float>(sum / weights);
}

struct Image {
  int width = 0, height = 0;
  std::vector<float> texels;
  float at(int x, int y) const { return texels[static_cast<size_t>(y * width + x)]; }
};

class GtaoPassGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    const fs::path assets = fs::path(SOLVANE_SOURCE_DIR) / "assets";
    fs::create_directory_symlink(assets / "shaders", dir_ / "assets" / "shaders");
    fs::create_directory_symlink(assets / "internal", dir_ / "assets" / "internal");
    RenderSize = {kWidth, kHeight};
    deferredInit();
    layer_ = NewLayer();
    EXPECT_EQ(gtaoDepthPyramid(), nullptr) << "no pyramid before the first call of a device";
  }
  void TearDown() override {
    Idle();
    if (pushed_) fbPop();
    for (RenderTargets* layer : layers_) deferredDestroyLayerTargets(layer);
    CurrentRenderTargets = nullptr;
    GraphicsPasses::TearDown();
    RenderSize = RenderSizeInfo{};
  }

  RenderTargets* NewLayer() {
    RenderTargets* layer = deferredCreateLayerTargets();
    layers_.push_back(layer);
    Camera& camera = layer->camera;
    camera.fov = 60.0f;
    camera.near_plane = static_cast<float>(kNear);
    camera.far_plane = static_cast<float>(kFar);
    camera.aspect = static_cast<float>(kWidth) / kHeight;
    entSetupTransformation(&camera);
    matInverseRigid3x4(camera.world, camera.view);
    return layer;
  }

  // Makes the layer current, begins its frame and writes the surface into it.
  void Begin(RenderTargets* layer, SurfaceFill fill) {
    if (pushed_) fbPop();
    CurrentRenderTargets = layer;
    ASSERT_TRUE(deferredRenderBegin(layer->Framebuffer(RT_FB_DEEP_SHADOW)));
    pushed_ = true;
    deferredClearRenderBuffers();
    if (!fill_program_) fill_program_ = Program("surface fill", testsupport::kFullscreenTriangleVertex, kFillFragment);
    ASSERT_NE(fill_program_, nullptr);
    fill.camera[2] = static_cast<float>(std::tan(layer->camera.fov / 180.0 * M_PI / 2.0));
    fill.camera[3] = layer->camera.aspect;
    BufferBindingMap buffers;
    buffers["SurfaceFill"] = BufferBinding::CpuData(&fill, sizeof(fill));
    ASSERT_TRUE(testsupport::gbuffer_fill(fill_program_, layer->Framebuffer(RT_FB_DEEP), buffers));
    Idle();
  }

  void Render(RenderTargets* layer, float radius) {
    {
      GFXAPI::ScopedPlainContext ctx;
      gtaoRecord(ctx, {layer->Texture(RT_HBAO), radius});
    }
    Idle();
  }

  static Image ReadFloats(GFXAPI::Texture* texture, int mip, bool half) {
    Image out;
    out.width = std::max(static_cast<int>(texture->width) >> mip, 1);
    out.height = std::max(static_cast<int>(texture->height) >> mip, 1);
    const auto bytes = testsupport::read_texture(texture->id, static_cast<uint32_t>(mip));
    if (half) {
      out.texels = testsupport::half_floats(bytes);
    } else {
      out.texels.resize(bytes.size() / 4);
      std::memcpy(out.texels.data(), bytes.data(), out.texels.size() * 4);
    }
    return out;
  }

  // Linear view depth of every pixel of the layer's current depth, as read back.
  static Image ViewDepth(RenderTargets* layer) {
    const auto bytes = testsupport::read_texture(layer->Current(RT_DEPTH0)->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
    Image out{kWidth, kHeight, std::vector<float>(kWidth * kHeight)};
    const float n = static_cast<float>(kNear), f = static_cast<float>(kFar);
    for (size_t i = 0; i < out.texels.size(); ++i) {
      float d;
      std::memcpy(&d, &bytes[i * 4], 4);
      out.texels[i] = n * f / std::max(f - d * (f - n), 1e-20f);
    }
    return out;
  }

  Image Visibility(RenderTargets* layer) { return ReadFloats(layer->Texture(RT_HBAO), 0, true); }

  RenderTargets* layer_ = nullptr;
  std::vector<RenderTargets*> layers_;
  bool pushed_ = false;
  ShaderProgram* fill_program_ = nullptr;
};

// The pyramid's work groups follow the device: lavapipe's record says CPU device and
// takes one 16 x 16 tile a group; a GPU's takes 4 x 2 tiles. Both give the same pyramid,
// texel for texel, equal to a CPU reduction of the depth.
TEST_F(GtaoPassGpu, PyramidMipsZeroToFourEqualACpuReductionOfTheDepthOnEitherDeviceShape) {
  DeviceTraits& traits = vulkanState().traits;
  ASSERT_TRUE(traits.cpu_device) << "these tests run on lavapipe";
  const DeviceTraits lavapipe = traits;
  // The valley with its lower rows empty: slopes, a far background and a hard edge, so
  // the reduction weights fall anywhere between 0 and 1.
  Begin(layer_, valley(4.0f, 1.5f, 21));
  std::vector<Image> first_shape;
  for (int gpu = 0; gpu < 2; ++gpu) {
    SCOPED_TRACE(gpu ? "GPU shape" : "CPU device shape");
    traits = gpu ? deviceTraitsFrom(VkPhysicalDeviceProperties{}, 32, true) : lavapipe;
    gtaoRelease();
    gtaoSetup();
    traits = lavapipe;
    Render(layer_, 0.5f);
    GFXAPI::Texture* pyramid = gtaoDepthPyramid();
    ASSERT_NE(pyramid, nullptr);
    EXPECT_EQ(pyramid->width, static_cast<uint32_t>(kWidth));
    EXPECT_EQ(pyramid->height, static_cast<uint32_t>(kHeight));
    EXPECT_EQ(pyramid->type, GFXAPI::IMG_R32F);
    ASSERT_GE(pyramid->mips, 5);
    std::vector<Image> mips;
    for (int mip = 0; mip <= 4; ++mip) mips.push_back(ReadFloats(pyramid, mip, false));
    if (gpu) {
      for (int mip = 0; mip <= 4; ++mip) EXPECT_EQ(mips[mip].texels, first_shape[mip].texels) << "mip " << mip;
    } else {
      first_shape = mips;
    }
  }
  gtaoRelease();
  gtaoSetup();

  Image expected = ViewDepth(layer_);
  int fractional = 0;
  for (int mip = 0; mip <= 4; ++mip) {
    SCOPED_TRACE("mip " + std::to_string(mip));
    if (mip > 0) {
      Image next{std::max(expected.width / 2, 1), std::max(expected.height / 2, 1), {}};
      for (int y = 0; y < next.height; ++y)
        for (int x = 0; x < next.width; ++x) {
          const float d[4] = {expected.at(2 * x, 2 * y), expected.at(2 * x + 1, 2 * y), expected.at(2 * x, 2 * y + 1),
                              expected.at(2 * x + 1, 2 * y + 1)};
          const float r = reduce_block(d[0], d[1], d[2], d[3]);
          const float lo = *std::min_element(d, d + 4), hi = *std::max_element(d, d + 4);
          fractional += r > lo + 1e-3f && r < hi - 1e-3f && std::fabs(r - (d[0] + d[1] + d[2] + d[3]) / 4) > 1e-3f;
          next.texels.push_back(r);
        }
      expected = next;
    }
    const Image& got = first_shape[mip];
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    for (int y = 0; y < got.height; ++y)
      for (int x = 0; x < got.width; ++x)
        ASSERT_NEAR(got.at(x, y), expected.at(x, y), 1e-5f * expected.at(x, y)) << "texel (" << x << ", " << y << ")";
  }
  EXPECT_GT(fractional, 0) << "the scene never weights a depth partly";
}

TEST_F(GtaoPassGpu, VisibilityOfPlaneValleyAndZeroRadius) {
  struct Row {
    const char* what;
    SurfaceFill fill;
    float radius;
  };
  const Row rows[] = {
      {"floor seen at a slant", floor_below(1.5f), 1.0f},
      {"plane facing the camera", plane(4.0f), 1.0f},
      {"valley, radius 0", valley(4.0f, 1.0f), 0.0f},
      {"valley", valley(4.0f, 1.0f), 0.6f},
      {"valley turned on its side", valley(4.0f, 1.0f, kHeight, true), 0.6f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Begin(layer_, row.fill);
    // Something other than the answer, so a pass that writes nothing shows.
    {
      CommandContext ctx;
      ctx.BeginRender();
      const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
      txtClear(ctx, layer_->Texture(RT_HBAO)->id, 0, half);
      ctx.EndRender();
    }
    Render(layer_, row.radius);
    const Image v = Visibility(layer_);
    if (row.radius == 0.0f) {
      for (float value : v.texels) ASSERT_EQ(value, 1.0f);
      continue;
    }
    if (row.fill.shape[0] < 0.5f || row.fill.shape[0] > 2.5f) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_NEAR(v.at(x, y), 1.0f, 0.03f) << "pixel (" << x << ", " << y << ")";
      continue;
    }
    // The crease lies between the two middle columns (or rows, turned). Along every
    // line across it the visibility falls towards it on both sides; far from it the
    // walls see the open hemisphere.
    const bool turned = row.fill.shape[0] > 1.5f;
    const int across = turned ? kHeight : kWidth;  // pixels across the crease
    const int along = turned ? kWidth : kHeight;
    auto at = [&](int i, int line) { return turned ? v.at(line, i) : v.at(i, line); };
    for (int line = 2; line < along - 2; ++line) {
      SCOPED_TRACE("line " + std::to_string(line));
      for (int side = 0; side < 2; ++side) {
        float outer = 2.0f;
        for (int k = across / 2 - 1; k >= 0; --k) {
          const int i = side == 0 ? (across - 1) / 2 - k : across / 2 + k;
          const float value = at(i, line);
          ASSERT_LE(value, outer + 0.02f) << "pixel " << i << " across rises towards the crease";
          outer = std::min(outer, value);
        }
      }
      EXPECT_LT(at(across / 2, line), 0.85f);
      EXPECT_LT(at((across - 1) / 2, line), 0.85f);
      EXPECT_GT(at(0, line), 0.95f);
      EXPECT_GT(at(across - 1, line), 0.95f);
    }
  }
}

TEST_F(GtaoPassGpu, OnePyramidServesEveryLayer) {
  RenderTargets* second = NewLayer();
  Begin(layer_, plane(3.0f));
  Render(layer_, 0.5f);
  GFXAPI::Texture* first_pyramid = gtaoDepthPyramid();
  ASSERT_NE(first_pyramid, nullptr);
  const int32_t first_id = first_pyramid->id;

  Begin(second, valley(5.0f, 1.0f));
  Render(second, 0.5f);
  EXPECT_EQ(gtaoDepthPyramid(), first_pyramid);
  EXPECT_EQ(gtaoDepthPyramid()->id, first_id);
  // It now holds the second layer's depth.
  const Image depth = ViewDepth(second);
  const Image mip0 = ReadFloats(first_pyramid, 0, false);
  for (size_t i = 0; i < depth.texels.size(); ++i) ASSERT_NEAR(mip0.texels[i], depth.texels[i], 1e-5f * depth.texels[i]);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
