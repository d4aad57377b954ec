#pragma once
// Fixture of the texture loading tests: a lavapipe device, a scratch asset folder whose
// "shaders" are the program's own (linked in), the shader cache in the scratch folder,
// and helpers that write image files and read texels back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/texture.h"
#include "support/test_dirs.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/vulkan_fixture.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "support/texture_gpu_util.h"

namespace loadingtest {

namespace fs = std::filesystem;

class TextureLoadingTest : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    samplerInitAll(0);
  }
  void TearDown() override {
    ShaderScratchVulkanTest::TearDown();
  }

  void WriteAsset(const std::string& name, const std::vector<uint8_t>& bytes) const {
    testsupport::write_file(dir_ / "assets" / name, std::string(bytes.begin(), bytes.end()));
  }

};

// A Radiance file of flat (not run-length) scanlines from rgb floats, row 0 first.
inline std::vector<uint8_t> encode_hdr(uint32_t width, uint32_t height, const std::vector<float>& rgb) {
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                           std::to_string(width) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    const float r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const float v = std::max(r, std::max(g, b));
    if (v < 1e-32f) {
      out.insert(out.end(), {0, 0, 0, 0});
      continue;
    }
    int e = 0;
    const float scale = std::frexp(v, &e) * 256.0f / v;
    out.push_back(static_cast<uint8_t>(r * scale));
    out.push_back(static_cast<uint8_t>(g * scale));
    out.push_back(static_cast<uint8_t>(b * scale));
    out.push_back(static_cast<uint8_t>(e + 128));
  }
  return out;
}

using Vec4 = texturetest::Vec4;

// Texels of one mip of one layer through a 2D view, as floats (the texture must allow
// sampling; it is moved to the shader-read layout).
inline std::vector<Vec4> fetch_texels(const GFXAPI::Texture* texture, int32_t mip, int32_t layer) {
  texturetest::make_readable(texture->id);
  GFXAPI::TextureViewDesc desc;
  desc.base_mip = mip;
  desc.layer = layer;
  const VkImageView view = txtGetView(texture->id, desc);
  const uint32_t size_x = std::max(texture->width >> mip, 1u);
  const uint32_t size_y = std::max(texture->height >> mip, 1u);
  std::vector<Vec4> coords;
  for (uint32_t y = 0; y < size_y; ++y)
    for (uint32_t x = 0; x < size_x; ++x) coords.push_back({static_cast<float>(x), static_cast<float>(y), 0, 0});
  return texturetest::sample(view, samplerGet(GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0), "sampler2D",
                             "texelFetch(tex, ivec2(c.xy), 0)", coords);
}

// What a cube sampler returns at mip 0 (linear) for each direction.
inline std::vector<Vec4> sample_cube(const GFXAPI::Texture* texture, const std::vector<Vec4>& directions,
                                     int32_t mip) {
  texturetest::make_readable(texture->id);
  GFXAPI::TextureViewDesc desc;
  desc.base_mip = mip;
  const VkImageView view = txtGetView(texture->id, desc);
  return texturetest::sample(view, samplerGet(GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0), "samplerCube",
                             "textureLod(tex, c.xyz, 0.0)", directions);
}

}  // namespace loadingtest
