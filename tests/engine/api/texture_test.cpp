// Textures of every kind on the real device: what is written into them is what a
// shader samples through their views; views are cached by key; samplers behave as
// their table rows say; released images live exactly three frames more; the device's
// formats decide the usage and fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"
#include "support/test_dirs.h"
#include "support/texture_gpu_util.h"
#include "support/vulkan_fixture.h"
#include "system/log.h"

namespace {

using GFXAPI::TextureViewDesc;
using testsupport::VulkanTest;
using texturetest::sample;
using texturetest::Vec4;

// One step of an 8-bit unorm channel: a texel byte of 160 reaches the shader as 160 * kByte, about
// 0.627.
constexpr float kByte = 1.0f / 255.0f;

// Uses EXPECT rather than ASSERT, so a wrong texel reports all of its bad channels at once; `what`
// tells apart the several lookups made inside one test.
void expect_near4(const Vec4& got, const Vec4& want, float tolerance, const std::string& what) {
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

// `count` is in texels, not bytes: a count of 2 gives 8 bytes, tightly packed in r, g, b, a order
// with no row padding. The result serves both as upload data and as the expected value of a read
// back.
std::vector<uint8_t> solid_rgba8(uint32_t count, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> bytes(count * 4);
  for (uint32_t i = 0; i < count; ++i) {
    bytes[i * 4 + 0] = r;
    bytes[i * 4 + 1] = g;
    bytes[i * 4 + 2] = b;
    bytes[i * 4 + 3] = a;
  }
  return bytes;
}

// rgb9e5 packing of values that are exact in it (shared exponent of the largest).
uint32_t pack_rgb9e5(float r, float g, float b) {
  // The largest value must be above zero: log2(0) is minus infinity, which the cast to int on the
  // next line cannot represent.
  const float largest = std::max({r, g, b});
  // The three channels share one exponent, picked so that the largest still fits nine bits. For
  // 1.0, log2 is 0 and the stored exponent is 0 + 1 + 15 = 16. The lower limit of -16 keeps the
  // stored exponent from going below 0.
  int exponent = std::max(-16, static_cast<int>(std::floor(std::log2(largest)))) + 1 + 15;
  // Value of one mantissa step. With exponent 16 it is 2^(16 - 24) = 1/256, so 1.0, 0.5 and 0.25
  // become the mantissas 256, 128 and 64 without rounding.
  const float scale = std::ldexp(1.0f, exponent - 15 - 9);
  // The mask keeps nine bits, so a value that rounds up to 512 would turn into 0 instead of moving
  // to the next exponent. Exact inputs do not reach that case.
  auto mantissa = [&](float v) { return static_cast<uint32_t>(std::lround(v / scale)) & 0x1FF; };
  // Red sits in the lowest nine bits, green and blue follow at 9 and 18, and the five exponent
  // bits fill the top from 27.
  return mantissa(r) | (mantissa(g) << 9) | (mantissa(b) << 18) | (static_cast<uint32_t>(exponent) << 27);
}

// Each level gets a colour of its own, so the colour a lookup returns tells which level was read.
// The same two LODs then go through two samplers over the same view, which leaves the sampler's
// LOD limit as the only difference.
TEST_F(VulkanTest, TwoDimensionalMipsHoldTheirOwnTexelsAndMaxLodZeroStaysOnMipZero) {
  GFXAPI::Texture* texture = txtCreateWithMips("mips", GFXAPI::TEXTURE_KIND_2D, 8, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  // The largest side decides the count: 8 x 4, 4 x 2, 2 x 1 and 1 x 1 are four levels.
  EXPECT_EQ(texture->mips, 4);
  EXPECT_EQ(texture->layers, 1);
  GFXAPI::TextureImage* record = txtGet(texture->id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->mips, 4u);
  EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(record->name, "mips");

  // Neighbouring shades differ by at least 70, about 0.27 after scaling, far above the 0.01
  // tolerance used below. A wrong level or a blend of two cannot pass.
  const uint8_t shades[4] = {10, 80, 160, 240};
  for (uint32_t mip = 0; mip < 4; ++mip) {
    // The shorter side reaches zero first: at mip 3, 4 >> 3 is 0 and is raised to 1. The counts
    // are 32, 8, 2 and 1 texels.
    const uint32_t count = std::max(8u >> mip, 1u) * std::max(4u >> mip, 1u);
    std::vector<uint8_t> bytes = solid_rgba8(count, shades[mip], 0, 255 - shades[mip], 255);
    texturetest::write_texels(texture->id, mip, 0, bytes.data(), bytes.size());
  }
  // Mip 2 (2 x 1) read back through a copy: exactly its own pixels.
  std::vector<uint8_t> mip2 = testsupport::read_texture(texture->id, 2, 0);
  EXPECT_EQ(mip2, solid_rgba8(2, 160, 0, 95, 255));

  // samplerGet answers null until samplerInitAll has run once, so this has to come before the
  // first lookup in each test that samples.
  samplerInitAll(0);
  // Comes after the last write: sampling needs the image in a shader-readable layout, while
  // writing texels needs it as a copy destination.
  texturetest::make_readable(texture->id);
  // The fields are first mip, number of mips, layer (-1 for all of them), view flags, and a type
  // override (-1 for none).
  VkImageView all_mips = txtGetView(texture->id, {0, 4, -1, 0, -1});
  // The lookup takes its position from c.xy and its LOD from c.w, so both coordinates are the
  // texture's centre, at LOD 2 and LOD 3.
  const std::vector<Vec4> coords = {{0.5f, 0.5f, 0, 2.0f}, {0.5f, 0.5f, 0, 3.0f}};
  const std::string lookup = "textureLod(tex, c.xy, c.w)";
  // Sampler 0 reaches every level; sampler 1 has maximum LOD 0 and stays on mip 0.
  std::vector<Vec4> full = sample(all_mips, samplerGet(0), "sampler2D", lookup, coords);
  // Mip 2 was filled with shade 160, so red is 160 and blue is 255 - 160 = 95.
  expect_near4(full[0], {160 * kByte, 0, 95 * kByte, 1}, 0.01f, "type 0 at lod 2");
  expect_near4(full[1], {240 * kByte, 0, 15 * kByte, 1}, 0.01f, "type 0 at lod 3");
  std::vector<Vec4> mip0 = sample(all_mips, samplerGet(1), "sampler2D", lookup, coords);
  // The request for LOD 2 is clamped to 0 by the sampler, so mip 0's shade of 10 comes back, with
  // blue 245.
  expect_near4(mip0[0], {10 * kByte, 0, 245 * kByte, 1}, 0.01f, "type 1 at lod 2");
  // A view of mip 1 alone.
  std::vector<Vec4> one = sample(txtGetView(texture->id, {1, 1, -1, 0, -1}), samplerGet(4), "sampler2D",
                                 "textureLod(tex, c.xy, 0.0)", {{0.5f, 0.5f, 0, 0}});
  // LOD 0 counts from the view's first mip, not the image's. The view starts at mip 1, so its
  // shade of 80 is expected.
  expect_near4(one[0], {80 * kByte, 0, 175 * kByte, 1}, 0.01f, "mip 1 view");
  txtRelease(texture);
}

// Faces are told apart by their red channel. The same image is read first through a cube view by
// direction and then through a single-layer view by plain 2D coordinates, so both must agree on
// which layer is which face.
TEST_F(VulkanTest, CubeFacesAreSampledByDirectionAndOneFaceIsATwoDimensionalView) {
  GFXAPI::Texture* cube = txtCreate("cube", GFXAPI::TEXTURE_KIND_CUBE, 4, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->layers, 6);
  GFXAPI::TextureImage* record = txtGet(cube->id);
  ASSERT_NE(record, nullptr);
  // The cube and volume flags on the record describe how the image was made; a cube is a six-layer
  // image and must not also count as a volume.
  EXPECT_TRUE(record->cube);
  EXPECT_FALSE(record->volume);
  EXPECT_EQ(record->layers, 6);
  EXPECT_FALSE(record->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);  // cubes are never copied from
  EXPECT_TRUE(record->views.contains({0, 1, -1, GFXAPI::VIEW_CACHED}));

  // Red is face * 40, from 0 to 200, so it fits a byte and neighbouring faces lie about 0.157
  // apart.
  for (uint32_t face = 0; face < 6; ++face) {
    std::vector<uint8_t> bytes = solid_rgba8(16, static_cast<uint8_t>(face * 40), 7, 200, 255);
    texturetest::write_texels(cube->id, 0, face, bytes.data(), bytes.size());
  }
  samplerInitAll(0);
  texturetest::make_readable(cube->id);
  // The default view is a cube over all layers: +X, -X, +Y, -Y, +Z, -Z reach faces 0 to 5.
  VkImageView cube_view = txtGetView(cube->id, {0, 1, -1, 0, -1});
  // Each direction runs straight along an axis and so hits the middle of one face, away from the
  // edges where two faces would compete.
  std::vector<Vec4> directions = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0},
                                  {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
  std::vector<Vec4> seen = sample(cube_view, samplerGet(4), "samplerCube", "textureLod(tex, c.xyz, 0.0)", directions);
  for (uint32_t face = 0; face < 6; ++face)
    EXPECT_NEAR(seen[face][0], face * 40 * kByte, 0.01f) << "face " << face;
  // Layer 3 alone is a 2D view of face 3.
  std::vector<Vec4> face3 = sample(txtGetView(cube->id, {0, 1, 3, 0, -1}), samplerGet(4), "sampler2D",
                                   "textureLod(tex, c.xy, 0.0)", {{0.5f, 0.5f, 0, 0}});
  // Face 3 was filled with red 3 * 40 = 120.
  expect_near4(face3[0], {120 * kByte, 7 * kByte, 200 * kByte, 1}, 0.01f, "face 3");
  txtRelease(cube);
}

// Slices of a volume and layers of an array are addressed differently in the shader: a volume
// takes a normalised z, an array a plain layer number. Both textures have one channel, which also
// shows how each view flag fills the channels the format lacks.
TEST_F(VulkanTest, VolumesAndArraysAreSampledPerSliceAndLayerWithSingleChannelSwizzles) {
  // A 4 x 4 x 4 r32f volume, slice z holding z / 4 + 0.1.
  GFXAPI::Texture volume;
  // The handle is filled in by hand and passed to txtCreateImage, which stores the new image's id
  // in it.
  volume.kind = GFXAPI::TEXTURE_KIND_VOLUME;
  volume.width = volume.height = 4;
  volume.depth = 4;
  volume.type = GFXAPI::IMG_R32F;
  volume.name = "volume";
  ASSERT_TRUE(txtCreateImage(&volume));
  GFXAPI::TextureImage* record = txtGet(volume.id);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->volume);
  EXPECT_EQ(record->depth, 4u);
  EXPECT_TRUE(record->views.empty());  // volumes get their views on demand
  std::vector<float> texels(64);
  // The integer division i / 16 is the slice number, as a slice has 4 x 4 texels: texel 37 lies in
  // slice 2 and holds 2 / 4 + 0.1 = 0.6.
  for (int i = 0; i < 64; ++i) texels[i] = (i / 16) / 4.0f + 0.1f;
  texturetest::write_texels(volume.id, 0, 0, texels.data(), texels.size() * 4);

  // A 2 x 2 r8 array of three layers, layer i holding 50 + 80 i.
  GFXAPI::TextureArray array;
  array.width = array.height = 2;
  array.layers = 3;
  array.type = GFXAPI::IMG_R8;
  array.name = "array";
  ASSERT_TRUE(txtCreateArrayImage(&array));
  GFXAPI::TextureImage* array_record = txtGet(array.id);
  ASSERT_NE(array_record, nullptr);
  EXPECT_EQ(array_record->layers, 3);
  EXPECT_TRUE(array_record->views.contains({0, 1, -1, 0}));  // arrays' default key has no 0x10
  for (uint32_t layer = 0; layer < 3; ++layer) {
    // Four texels of one byte each. The layers hold 50, 130 and 210; a fourth in the same steps
    // would no longer fit a byte.
    std::vector<uint8_t> bytes(4, static_cast<uint8_t>(50 + 80 * layer));
    texturetest::write_texels(array.id, 0, layer, bytes.data(), bytes.size());
  }

  samplerInitAll(0);
  texturetest::make_readable(volume.id);
  texturetest::make_readable(array.id);
  // The z values aim at slice centres: 0.125 * 4 = 0.5 is the middle of slice 0, 0.625 * 4 = 2.5
  // that of slice 2 and 0.875 * 4 = 3.5 that of slice 3.
  std::vector<Vec4> slices = sample(txtGetView(volume.id, {0, 1, -1, 0, -1}), samplerGet(4), "sampler3D",
                                    "textureLod(tex, c.xyz, 0.0)",
                                    {{0.5f, 0.5f, 0.125f, 0}, {0.5f, 0.5f, 0.625f, 0}, {0.5f, 0.5f, 0.875f, 0}});
  // Single-channel formats read red in green, blue and alpha.
  expect_near4(slices[0], {0.1f, 0.1f, 0.1f, 0.1f}, 1e-5f, "slice 0");
  expect_near4(slices[1], {0.6f, 0.6f, 0.6f, 0.6f}, 1e-5f, "slice 2");
  expect_near4(slices[2], {0.85f, 0.85f, 0.85f, 0.85f}, 1e-5f, "slice 3");

  const std::string lookup = "textureLod(tex, c.xyz, 0.0)";
  // Here c.z is the layer number itself, 0 and 2, not a fraction of the layer count.
  std::vector<Vec4> layers = sample(txtGetView(array.id, {0, 1, -1, 0, -1}), samplerGet(4), "sampler2DArray",
                                    lookup, {{0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 2, 0}});
  expect_near4(layers[0], {50 * kByte, 50 * kByte, 50 * kByte, 50 * kByte}, 0.01f, "layer 0");
  expect_near4(layers[1], {210 * kByte, 210 * kByte, 210 * kByte, 210 * kByte}, 0.01f, "layer 2");
  // One layer of an array is still an array view; alpha-one swizzle on top of the red spread.
  std::vector<Vec4> layer1 = sample(txtGetView(array.id, {0, 1, 1, GFXAPI::VIEW_ALPHA_ONE, -1}), samplerGet(4),
                                    "sampler2DArray", lookup, {{0.5f, 0.5f, 0, 0}});
  // Layer 0 in the lookup is the first layer of the view, which is layer 1 of the image: 50 + 80 =
  // 130. Only alpha departs from the red spread.
  expect_near4(layer1[0], {130 * kByte, 130 * kByte, 130 * kByte, 1}, 0.01f, "layer 1, alpha one");
  // A storage (identity) view of the r8 array keeps green and blue at zero and alpha at one.
  std::vector<Vec4> identity = sample(txtGetView(array.id, {0, 1, -1, GFXAPI::VIEW_IDENTITY, -1}), samplerGet(4),
                                      "sampler2DArray", lookup, {{0.5f, 0.5f, 0, 0}});
  expect_near4(identity[0], {50 * kByte, 0, 0, 1}, 0.01f, "identity");
  // Both handles are local variables, so the images are destroyed directly by id; txtRelease is
  // kept for handles that txtCreate handed out.
  txtDestroyImage(volume.id);
  txtDestroyImage(array.id);
}

// One image is used through two formats of the same 32-bit size. Words packed on the CPU go in as
// they are and the hardware decodes them on sampling, which checks pack_rgb9e5 and the format
// against each other.
TEST_F(VulkanTest, PackedVolumeIsWrittenAsR32uiAndSampledAsRgb9e5) {
  GFXAPI::Texture volume;
  volume.kind = GFXAPI::TEXTURE_KIND_VOLUME;
  volume.width = volume.height = volume.depth = 2;
  volume.type = GFXAPI::IMG_RGB9E5;
  volume.name = "packed";
  ASSERT_TRUE(txtCreateImage(&volume));
  GFXAPI::TextureImage* record = txtGet(volume.id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->format, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32);  // the record keeps the packed format
  EXPECT_TRUE(record->usage & VK_IMAGE_USAGE_STORAGE_BIT);      // through the r32ui image beneath

  // These three values are exact at the shared exponent of 1.0, so the sampled result can be held
  // to 1e-6 below.
  const uint32_t packed = pack_rgb9e5(1.0f, 0.5f, 0.25f);
  // 2 x 2 x 2 texels, one 32-bit word each.
  std::vector<uint32_t> words(8, packed);
  texturetest::write_texels(volume.id, 0, 0, words.data(), words.size() * 4);
  // IMG_R32UI is the accepted override for this type. It goes with VIEW_IDENTITY, the flag storage
  // access to the raw words needs.
  VkImageView as_uint = txtGetView(volume.id, {0, 1, -1, GFXAPI::VIEW_IDENTITY, GFXAPI::IMG_R32UI});
  EXPECT_NE(as_uint, VK_NULL_HANDLE);
  // Any other reinterpretation is refused.
  EXPECT_EQ(txtGetView(volume.id, {0, 1, -1, 4, GFXAPI::IMG_RGBA8}), VK_NULL_HANDLE);

  samplerInitAll(0);
  texturetest::make_readable(volume.id);
  std::vector<Vec4> seen = sample(txtGetView(volume.id, {0, 1, -1, 0, -1}), samplerGet(4), "sampler3D",
                                  "textureLod(tex, c.xyz, 0.0)", {{0.25f, 0.75f, 0.75f, 0}});
  // The format stores no alpha, so the shader reads 1 there.
  expect_near4(seen[0], {1.0f, 0.5f, 0.25f, 1.0f}, 1e-6f, "rgb9e5");
  txtDestroyImage(volume.id);
}

TEST_F(VulkanTest, DepthTexturesHaveDepthViewsAndCompareWithGreaterOrEqual) {
  for (GFXAPI::ImageType type : {GFXAPI::IMG_DEPTH32F, GFXAPI::IMG_DEPTH32F_STENCIL8}) {
    SCOPED_TRACE(type);
    GFXAPI::Texture* depth = txtCreate("depth", GFXAPI::TEXTURE_KIND_2D, 4, 4, type);
    ASSERT_NE(depth, nullptr);
    GFXAPI::TextureImage* record = txtGet(depth->id);
    ASSERT_NE(record, nullptr);
    // The key of a depth image's default view carries both flags. A view stored under the colour
    // key used by the tests above would not be found here.
    EXPECT_TRUE(record->views.contains({0, 1, -1, GFXAPI::VIEW_DEPTH | GFXAPI::VIEW_IDENTITY}));
    EXPECT_TRUE(record->usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    EXPECT_FALSE(record->usage & VK_IMAGE_USAGE_STORAGE_BIT);
    // A stencil view needs a stencil aspect in the format; without one the request is answered
    // with null.
    if (type == GFXAPI::IMG_DEPTH32F_STENCIL8) {
      EXPECT_NE(txtGetStencilView(depth->id, 0), VK_NULL_HANDLE);
    } else {
      EXPECT_EQ(txtGetStencilView(depth->id, 0), VK_NULL_HANDLE);
    }

    // The clear needs the image in the transfer destination layout, so the barrier must be
    // recorded into the same command buffer ahead of it.
    testsupport::run_commands([&](VkCommandBuffer cmd) {
      BarrierBatch batch = barrierBatchAcquire(cmd);
      // The barrier and the clear must both cover the stencil aspect when the format has one, so
      // one flag drives both.
      const bool stencil = type == GFXAPI::IMG_DEPTH32F_STENCIL8;
      AddDepthStencilTransition(batch, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                                true, stencil);
      barrierBatchRecord(batch, cmd);
      barrierBatchRelease(batch);
      // 0.5 is exact in a float, which allows the test of equality in the comparison below.
      VkClearDepthStencilValue value{0.5f, 0};
      VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT | (stencil ? static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_STENCIL_BIT) : 0u), 0, 1,
                                    0, 1};
      vkCmdClearDepthStencilImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
    });
    samplerInitAll(0);
    texturetest::make_readable(depth->id);
    // The record tracks the layout the image was last moved to, so the clear's transfer layout
    // must have been replaced here.
    EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Whatever the description, a depth texture's view is its depth view.
    VkImageView view = txtGetView(depth->id, {0, 1, -1, 0, -1});
    // For a shadow sampler c.z is the reference value compared with the stored 0.5. The three
    // references fit greater-or-equal alone: they give 1, 0, 1, where less-or-equal would give 0,
    // 1, 1 and a strict greater 1, 0, 0.
    std::vector<Vec4> compared = sample(view, samplerGet(GFXAPI::SAMPLER_SHADOW_COMPARE), "sampler2DShadow",
                                        "textureLod(tex, c.xyz, 0.0)", {{0.5f, 0.5f, 0.6f, 0}, {0.5f, 0.5f, 0.4f, 0},
                                                                        {0.5f, 0.5f, 0.5f, 0}});
    EXPECT_EQ(compared[0][0], 1.0f);  // 0.6 >= 0.5
    EXPECT_EQ(compared[1][0], 0.0f);
    EXPECT_EQ(compared[2][0], 1.0f);  // equal passes
    // The same view through a sampler without comparison returns the stored depth itself.
    std::vector<Vec4> raw = sample(view, samplerGet(4), "sampler2D", "textureLod(tex, c.xy, 0.0)", {{0.5f, 0.5f, 0, 0}});
    EXPECT_FLOAT_EQ(raw[0][0], 0.5f);
    txtRelease(depth);
  }
}

// Every mip is cleared to its own depth, so a view that ignored the mip in its key would show the
// wrong value. Stencil views are checked by handle: different mips must differ, and asking again
// must give the same one.
TEST_F(VulkanTest, DepthAndStencilViewsShowTheMipTheyAreKeyedBy) {
  GFXAPI::Texture* depth = txtCreateWithMips("depth mips", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_DEPTH32F_STENCIL8);
  ASSERT_NE(depth, nullptr);
  GFXAPI::TextureImage* record = txtGet(depth->id);
  ASSERT_EQ(record->mips, 3u);
  testsupport::run_commands([&](VkCommandBuffer cmd) {
    texturetest::transition(cmd, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    for (uint32_t mip = 0; mip < 3; ++mip) {
      // The depths are 0.25, 0.5 and 0.75, all exact in a float, so they can be compared without a
      // tolerance of their own.
      VkClearDepthStencilValue value{0.25f * static_cast<float>(mip + 1), 0};
      // The range names one mip and the depth aspect alone; the stencil contents are left
      // untouched, as no lookup reads them.
      VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, mip, 1, 0, 1};
      vkCmdClearDepthStencilImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
    }
  });
  samplerInitAll(0);
  texturetest::make_readable(depth->id);
  const std::string lookup = "textureLod(tex, c.xy, 0.0)";
  for (int32_t mip = 0; mip < 3; ++mip) {
    // The view holds a single mip, so the lookup's LOD 0 means `mip`, not the top of the image.
    VkImageView view = txtGetView(depth->id, {mip, 1, -1, 0, -1});
    std::vector<Vec4> seen = sample(view, samplerGet(4), "sampler2D", lookup, {{0.5f, 0.5f, 0, 0}});
    EXPECT_FLOAT_EQ(seen[0][0], 0.25f * static_cast<float>(mip + 1)) << "mip " << mip;
  }
  VkImageView stencil0 = txtGetStencilView(depth->id, 0);
  VkImageView stencil2 = txtGetStencilView(depth->id, 2);
  EXPECT_NE(stencil0, VK_NULL_HANDLE);
  EXPECT_NE(stencil2, VK_NULL_HANDLE);
  EXPECT_NE(stencil0, stencil2);
  EXPECT_EQ(txtGetStencilView(depth->id, 2), stencil2);
  EXPECT_TRUE(record->views.contains({2, 1, -1, GFXAPI::VIEW_STENCIL | GFXAPI::VIEW_IDENTITY}));
  // A 4 x 4 image has mips 0 to 2, so mip 3 is past the end.
  EXPECT_EQ(txtGetStencilView(depth->id, 3), VK_NULL_HANDLE);
  txtRelease(depth);
}

// The number of cached views is the measure here: a repeated request must return the same handle
// and add nothing, a new key must add exactly one, and a refused request must leave the map as it
// was. The second half samples one sRGB image through views with different flags.
TEST_F(VulkanTest, ViewsAreCachedByKeyAndRefusedRequestsAnswerNull) {
  GFXAPI::Texture* rgba = txtCreateWithMips("rgba", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* half = txtCreate("half", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA16F);
  ASSERT_NE(rgba, nullptr);
  ASSERT_NE(half, nullptr);
  GFXAPI::TextureImage* record = txtGet(rgba->id);
  ASSERT_NE(record, nullptr);
  // Counted before the first request, so later checks can tell new entries from the view made with
  // the image.
  const size_t defaults = record->views.size();
  EXPECT_EQ(defaults, 1u);

  // The default colour view answers the request for all mips.
  EXPECT_EQ(txtGetView(rgba->id, {0, 3, -1, 0, -1}), record->views.at({0, 3, -1, GFXAPI::VIEW_CACHED}));
  VkImageView first = txtGetView(rgba->id, {1, 1, -1, GFXAPI::VIEW_IDENTITY, -1});
  ASSERT_NE(first, VK_NULL_HANDLE);
  EXPECT_EQ(txtGetView(rgba->id, {1, 1, -1, GFXAPI::VIEW_IDENTITY, -1}), first);
  // The type override is not part of the key.
  EXPECT_EQ(txtGetView(rgba->id, {1, 1, -1, GFXAPI::VIEW_IDENTITY, GFXAPI::IMG_RGBA8}), first);
  // The flags do belong to the key: the same mip without VIEW_IDENTITY is another view.
  EXPECT_NE(txtGetView(rgba->id, {1, 1, -1, 0, -1}), first);
  // Two new entries, both for mip 1: one with VIEW_IDENTITY and one without. The request for all
  // mips, the repeat and the type override were answered from the cache.
  EXPECT_EQ(record->views.size(), defaults + 2);

  // sRGB views: the twin of rgba8; none for rgba16f (no error, nothing cached).
  EXPECT_NE(txtGetView(rgba->id, {0, 1, -1, GFXAPI::VIEW_SRGB, -1}), VK_NULL_HANDLE);
  const size_t half_views = txtGet(half->id)->views.size();
  EXPECT_EQ(txtGetView(half->id, {0, 1, -1, GFXAPI::VIEW_SRGB, -1}), VK_NULL_HANDLE);
  EXPECT_EQ(txtGet(half->id)->views.size(), half_views);

  // Programming errors answer null.
  EXPECT_EQ(txtGetView(rgba->id, {0, 1, -1, GFXAPI::VIEW_IDENTITY | GFXAPI::VIEW_ALPHA_ONE, -1}), VK_NULL_HANDLE);
  // The override names a type that differs from the texture's own, and rgba8 cannot be read as
  // rgba16f.
  EXPECT_EQ(txtGetView(rgba->id, {0, 1, -1, 0, GFXAPI::IMG_RGBA16F}), VK_NULL_HANDLE);
  EXPECT_EQ(txtGetView(rgba->id, {2, 2, -1, 0, -1}), VK_NULL_HANDLE);  // past the last mip
  EXPECT_EQ(txtGetView(rgba->id, {0, 1, 1, 0, -1}), VK_NULL_HANDLE);   // no layer 1
  // An id no image has is answered with null by both the view request and the record lookup.
  EXPECT_EQ(txtGetView(987654, {0, 1, -1, 0, -1}), VK_NULL_HANDLE);
  EXPECT_EQ(txtGet(987654), nullptr);

  // An image made with the srgb flag samples only, has its sRGB view made at once,
  // and refuses identity (storage / attachment) views.
  GFXAPI::Texture picture;
  picture.width = picture.height = 2;
  picture.type = GFXAPI::IMG_RGBA8;
  picture.srgb = picture.srgb_content = true;
  picture.name = "picture";
  ASSERT_TRUE(txtCreateImage(&picture));
  GFXAPI::TextureImage* srgb_record = txtGet(picture.id);
  // Compared for equality, not bit by bit, so storage, attachment and copy-source usage must all
  // be absent.
  EXPECT_EQ(srgb_record->usage, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
  // Asserted because the lookup by `at` further down needs this entry to exist.
  ASSERT_TRUE(srgb_record->views.contains({0, 1, -1, GFXAPI::VIEW_CACHED | GFXAPI::VIEW_SRGB}));
  EXPECT_EQ(txtGetView(picture.id, {0, 1, -1, GFXAPI::VIEW_IDENTITY, -1}), VK_NULL_HANDLE);
  // A second image for a handle whose id is live is refused.
  const int32_t live = picture.id;
  // The refusal must also leave the id alone: were it overwritten, the live image could no longer
  // be reached or destroyed through this handle.
  EXPECT_FALSE(txtCreateImage(&picture));
  EXPECT_EQ(picture.id, live);

  // The sRGB view decodes, the plain one does not; flag 8 spreads alpha.
  std::vector<uint8_t> bytes = solid_rgba8(4, 128, 64, 255, 32);
  texturetest::write_texels(picture.id, 0, 0, bytes.data(), bytes.size());
  samplerInitAll(0);
  texturetest::make_readable(picture.id);
  const std::string lookup = "textureLod(tex, c.xy, 0.0)";
  const std::vector<Vec4> centre = {{0.5f, 0.5f, 0, 0}};
  // The sRGB decoding curve, with its straight part near black. 128 / 255 becomes about 0.216 and
  // 64 / 255 about 0.051, so the decoded and plain results lie well beyond the 0.005 tolerance.
  auto to_linear = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
  Vec4 decoded = sample(srgb_record->views.at({0, 1, -1, GFXAPI::VIEW_CACHED | GFXAPI::VIEW_SRGB}), samplerGet(4),
                        "sampler2D", lookup, centre)[0];
  expect_near4(decoded, {to_linear(128 * kByte), to_linear(64 * kByte), 1.0f, 32 * kByte}, 0.005f, "sRGB view");
  Vec4 plain = sample(txtGetView(picture.id, {0, 1, -1, 0, -1}), samplerGet(4), "sampler2D", lookup, centre)[0];
  expect_near4(plain, {128 * kByte, 64 * kByte, 1.0f, 32 * kByte}, 0.005f, "plain view");
  // Alpha's 32 must appear in all four channels, hiding the colours.
  Vec4 alpha = sample(txtGetView(picture.id, {0, 1, -1, GFXAPI::VIEW_ALPHA_TO_RGB, -1}), samplerGet(4), "sampler2D",
                      lookup, centre)[0];
  expect_near4(alpha, {32 * kByte, 32 * kByte, 32 * kByte, 32 * kByte}, 0.005f, "alpha to rgb");
  txtRelease(rgba);
  txtRelease(half);
  txtDestroyImage(picture.id);
}

// Checks the table in three steps: each description against the rows written here, the handles
// made from it, and then what five of the samplers return from a tiny texture. The rows are
// indexed by sampler type, so their order matters.
TEST_F(VulkanTest, SamplerTableMatchesItsRowsAndSamplesAccordingly) {
  struct Row {
    VkFilter filter;
    VkSamplerMipmapMode mip;
    VkSamplerAddressMode address;
    float max_lod;
    bool compare;
    VkSamplerReductionMode reduction;
  };
  const VkFilter L = VK_FILTER_LINEAR, N = VK_FILTER_NEAREST;
  const VkSamplerMipmapMode ML = VK_SAMPLER_MIPMAP_MODE_LINEAR, MN = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  const VkSamplerAddressMode R = VK_SAMPLER_ADDRESS_MODE_REPEAT, E = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                             B = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  const VkSamplerReductionMode AVG = VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, MIN = VK_SAMPLER_REDUCTION_MODE_MIN;
  // The position in the array is the sampler type. Types 0 and 6 have equal rows, as do 10 and 11;
  // their handles are still required to differ further down.
  const Row rows[13] = {{L, ML, R, 1000, false, AVG}, {L, ML, R, 0, false, AVG},    {N, MN, R, 0, false, AVG},
                        {L, ML, E, 0, false, AVG},    {N, MN, E, 0, false, AVG},    {L, ML, E, 1000, false, AVG},
                        {L, ML, R, 1000, false, AVG}, {L, ML, B, 1000, false, AVG}, {N, MN, B, 1000, false, AVG},
                        {L, MN, E, 1000, true, AVG},  {L, ML, B, 0, false, AVG},    {L, ML, B, 0, false, AVG},
                        {L, ML, B, 0, false, MIN}};
  for (int32_t type = 0; type < 13; ++type) {
    const GFXAPI::SamplerDesc* desc = GFXAPI::samplerGetDesc(type);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->filter, rows[type].filter) << "type " << type;
    EXPECT_EQ(desc->mip_mode, rows[type].mip) << "type " << type;
    EXPECT_EQ(desc->address, rows[type].address) << "type " << type;
    EXPECT_EQ(desc->max_lod, rows[type].max_lod) << "type " << type;
    EXPECT_EQ(desc->compare, rows[type].compare) << "type " << type;
    EXPECT_EQ(desc->reduction, rows[type].reduction) << "type " << type;
  }
  // The table ends at type 12, so the first index past it gives null.
  EXPECT_EQ(GFXAPI::samplerGetDesc(13), nullptr);

  EXPECT_EQ(samplerGet(0), VK_NULL_HANDLE);  // nothing before the first call
  // The argument comes back as the result, 7 here and 2 below, and all thirteen samplers exist
  // after the first call.
  EXPECT_EQ(samplerInitAll(7), 7);
  VkSampler first[13];
  for (int32_t type = 0; type < 13; ++type) {
    first[type] = samplerGet(type);
    EXPECT_NE(first[type], VK_NULL_HANDLE);
    // Compares each handle with those before it, so every pair is covered once.
    for (int32_t other = 0; other < type; ++other) EXPECT_NE(first[type], first[other]);
  }
  EXPECT_EQ(samplerInitAll(2), 2);
  EXPECT_EQ(samplerGet(5), first[5]);  // made once
  EXPECT_EQ(samplerGet(-1), VK_NULL_HANDLE);
  // A sampler made this way gets an id beyond the table's and belongs to the caller, which is why
  // it is destroyed by hand.
  GFXAPI::Sampler extra = samplerCreate(3);
  EXPECT_GT(extra.id, 13);
  vkDestroySampler(vulkanDevice(), extra.sampler, nullptr);

  // A 2 x 2 r32f texture of 0.2, 0.8 / 0.6, 0.4 shows filter, addressing and reduction.
  GFXAPI::Texture* texture = txtCreate("samples", GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_R32F);
  ASSERT_NE(texture, nullptr);
  // Row by row: (0, 0) is 0.2, (1, 0) is 0.8, (0, 1) is 0.6 and (1, 1) is 0.4. Their mean is 0.5
  // and their minimum 0.2, so averaging and minimum filtering give different answers at the
  // centre.
  const float texels[4] = {0.2f, 0.8f, 0.6f, 0.4f};
  texturetest::write_texels(texture->id, 0, 0, texels, sizeof(texels));
  texturetest::make_readable(texture->id);
  VkImageView view = txtGetView(texture->id, {0, 1, -1, 0, -1});
  const std::string lookup = "textureLod(tex, c.xy, 0.0)";
  const std::vector<Vec4> coords = {
      {0.5f, 0.5f, 0, 0},    // centre: all four texels
      {0.25f, 0.25f, 0, 0},  // texel (0, 0)
      {1.25f, 0.25f, 0, 0},  // right of the texture: repeat, edge or border
  };
  // The expected values stand in the order of `coords`. At the centre a nearest sampler computes
  // 0.5 * 2 = 1 on both axes and lands on texel (1, 1), hence 0.4. For the outside point 1.25 * 2
  // = 2.5 falls in column 2, which wraps to column 0, clamps to column 1 or reads the border.
  struct Case {
    int32_t type;
    float centre, texel, outside;
  } cases[] = {
      {GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0, 0.5f, 0.2f, 0.8f},       // edge texel (1, 0)
      {GFXAPI::SAMPLER_NEAREST_REPEAT_MIP0, 0.4f, 0.2f, 0.2f},     // wraps to (0, 0)
      {GFXAPI::SAMPLER_NEAREST_BORDER, 0.4f, 0.2f, 0.0f},          // transparent black border
      {GFXAPI::SAMPLER_MIN_BORDER_MIP0, 0.2f, 0.2f, 0.0f},         // minimum of the four
      {GFXAPI::SAMPLER_LINEAR_BORDER_MIP0, 0.5f, 0.2f, 0.0f},
  };
  for (const Case& c : cases) {
    std::vector<Vec4> seen = sample(view, samplerGet(c.type), "sampler2D", lookup, coords);
    EXPECT_NEAR(seen[0][0], c.centre, 1e-3f) << "type " << c.type << " centre";
    EXPECT_NEAR(seen[1][0], c.texel, 1e-3f) << "type " << c.type << " texel";
    EXPECT_NEAR(seen[2][0], c.outside, 1e-3f) << "type " << c.type << " outside";
  }
  txtRelease(texture);
}

// Release only queues an image, since frames already submitted may still use it. The test steps
// the frames by hand: after two the image and its view must still be there, and the third comes
// back to the slot it was queued in and destroys it.
TEST_F(VulkanTest, ReleasedTexturesLiveUntilTheirSlotComesRoundThreeFramesLater) {
  GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
  GFXAPI::Texture* texture = txtCreate("released", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  // The id is copied first because the handle must not be used after txtRelease.
  const int32_t id = texture->id;
  VkImageView view = txtGetView(id, {0, 1, -1, GFXAPI::VIEW_IDENTITY, -1});
  ASSERT_NE(view, VK_NULL_HANDLE);
  txtRelease(texture);
  txtRelease(nullptr);  // nothing
  // One entry, not two: releasing null queues nothing.
  ASSERT_EQ(ctx->deferred_texture_releases[ctx->release_slot].size(), 1u);
  ASSERT_NE(txtFind(id), nullptr);
  ctx->BeginFrame();
  ctx->BeginFrame();
  ASSERT_NE(txtFind(id), nullptr);
  EXPECT_EQ(txtGetView(id, {0, 1, -1, GFXAPI::VIEW_IDENTITY, -1}), view);  // views stay valid
  // The third step returns to the slot the texture was queued in, which is when its image goes.
  ctx->BeginFrame();
  EXPECT_EQ(txtFind(id), nullptr);

  // A fresh image never reuses an id; destroying a gone id does nothing.
  GFXAPI::Texture* next = txtCreate("next", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(next, nullptr);
  // Ids keep growing, so an old id held somewhere cannot come to mean a newer image.
  EXPECT_GT(next->id, id);
  txtDestroyImage(id);
  txtRelease(next);
}

// An entry is handed out again only when it is free and its width, height and type all match;
// otherwise the pool grows. The number in an entry's name follows the order of creation, which
// shows whether a request was served by an old entry or a new one.
TEST_F(VulkanTest, PoolHandsOutFreeTexturesOfTheSameSizeAndType) {
  GFXAPI::Texture* a = txtGetCached(8, 8, GFXAPI::IMG_RGBA16F);
  GFXAPI::Texture* b = txtGetCached(8, 8, GFXAPI::IMG_RGBA16F);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->name, "CachedTexture 0");
  EXPECT_EQ(b->name, "CachedTexture 1");
  EXPECT_EQ(txtGet(b->id)->name, "CachedTexture 1");
  TexturePoolUsage usage = txtGetCachedUsage();
  EXPECT_EQ(usage.entries, 2u);
  EXPECT_EQ(usage.entries_in_use, 2u);
  // Two entries of 8 x 8 texels at 8 bytes are 1024 bytes. It is a lower bound because the device
  // may need more memory than the bare texels.
  EXPECT_GE(usage.bytes, 2u * 8 * 8 * 8);
  EXPECT_EQ(usage.bytes_in_use, usage.bytes);

  txtReturnCached(a);
  EXPECT_EQ(txtGetCachedUsage().entries_in_use, 1u);
  // `a` has just been returned while `b` is still out, so `a` is the one match.
  EXPECT_EQ(txtGetCached(8, 8, GFXAPI::IMG_RGBA16F), a);
  GFXAPI::Texture* other = txtGetCached(8, 4, GFXAPI::IMG_RGBA16F);  // another size: a new entry
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->name, "CachedTexture 2");
  txtReturnCached(other);
  // The 8 x 4 entry was just returned and is free, but its type is IMG_RGBA16F, so it cannot serve
  // this request.
  EXPECT_EQ(txtGetCached(8, 4, GFXAPI::IMG_R16F)->name, "CachedTexture 3");  // another type too
}

// Repeated calls must give the same pointer, so callers share the texture and do not own it.
TEST_F(VulkanTest, FallbackWhiteIsOneSharedWhiteTexture) {
  GFXAPI::Texture* white = txtGetFallbackWhite();
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(white, txtGetFallbackWhite());
  EXPECT_EQ(white->name, "txtFallbackWhite");
  EXPECT_EQ(white->width, 2u);
  EXPECT_EQ(white->type, GFXAPI::IMG_RGBA8);
  // Checked before the read back, because copying out of an image needs a different layout.
  // Whoever samples the texture has to move it out of this layout first.
  EXPECT_EQ(txtGet(white->id)->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // 2 x 2 texels of four bytes, all 255.
  EXPECT_EQ(testsupport::read_texture(white->id, 0, 0), std::vector<uint8_t>(16, 255));
}

TEST_F(VulkanTest, DeviceFormatsDecideFallbacksAndUsage) {
  // lavapipe reports a device name that contains llvmpipe.
  const bool lavapipe = vk.device_name.find("llvmpipe") != std::string::npos;
  // Every type in every kind is made or refused cleanly, and never asks for usage its
  // format lacks (the validation layer checks the images and views too).
  for (int32_t kind = 1; kind <= 3; ++kind) {
    // The loop relies on the image types being consecutive numbers, so that it also reaches types
    // that must be refused. Each handle gets the depth and layer count its kind calls for: two
    // slices for kind 3, six layers for kind 2, otherwise one.
    for (GFXAPI::ImageType type = GFXAPI::IMG_TYPE_FIRST; type <= GFXAPI::IMG_TYPE_LAST; ++type) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " type " << type);
      GFXAPI::Texture handle;
      handle.kind = kind;
      handle.width = handle.height = 4;
      handle.depth = kind == 3 ? 2 : 1;
      handle.layers = kind == 2 ? 6 : 1;
      handle.type = type;
      handle.name = "every";
      // Depth and stencil types have no volume form, so for kind 3 they must be refused even where
      // the device has a format for them.
      const bool depth_volume = kind == 3 && (type == GFXAPI::IMG_DEPTH_UNUSED || type == GFXAPI::IMG_DEPTH32F ||
                                              type == GFXAPI::IMG_DEPTH32F_STENCIL8 || type == GFXAPI::IMG_STENCIL8);
      const bool made = txtCreateImage(&handle);
      EXPECT_EQ(made, !depth_volume && txtDeviceFormat(type) != VK_FORMAT_UNDEFINED);
      // A refused handle has no image to look up or destroy.
      if (!made) continue;
      GFXAPI::TextureImage* record = txtGet(handle.id);
      ASSERT_NE(record, nullptr);
      // Filtering the usage a second time must change nothing, which proves that no bit is left
      // that the format lacks. A packed volume is measured against r32ui, the format of the image
      // beneath it, because its record names the packed one.
      EXPECT_EQ(txtFilterUsage(kind == 3 && type == GFXAPI::IMG_RGB9E5 ? VK_FORMAT_R32_UINT : record->format,
                               record->usage),
                record->usage);
      EXPECT_TRUE(record->usage & VK_IMAGE_USAGE_SAMPLED_BIT);
      EXPECT_NE(txtGetView(handle.id, {0, 1, -1, 0, -1}), VK_NULL_HANDLE);
      txtDestroyImage(handle.id);
    }
  }
  // Placed after the loop, so the general rules are checked on whatever device runs the tests, and
  // only the fixed expectations are skipped.
  if (!lavapipe) GTEST_SKIP() << "the rows below are lavapipe's";

  struct Row {
    GFXAPI::ImageType type;
    VkFormat device_format;
    bool storage;
    bool attachment;
  } rows[] = {
      {GFXAPI::IMG_RGB8, VK_FORMAT_R8G8B8A8_UNORM, true, true},       // no rgb8 images at all: widened
      {GFXAPI::IMG_RGB32F, VK_FORMAT_R32G32B32_SFLOAT, false, true},  // no storage
      {GFXAPI::IMG_RGB9E5, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, false, false},  // sampling only
      {GFXAPI::IMG_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, true, true},
      {GFXAPI::IMG_R8, VK_FORMAT_R8_UNORM, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(GFXAPI::imgGetInternalImageTypeName(row.type));
    EXPECT_EQ(txtDeviceFormat(row.type), row.device_format);
    GFXAPI::Texture* texture = txtCreate("row", GFXAPI::TEXTURE_KIND_2D, 2, 2, row.type);
    ASSERT_NE(texture, nullptr);
    GFXAPI::TextureImage* record = txtGet(texture->id);
    EXPECT_EQ(record->format, row.device_format);
    // The record keeps the type that was asked for next to the format actually used. For IMG_RGB8
    // the two differ, as its format has been widened to four channels.
    EXPECT_EQ(record->type, row.type);
    EXPECT_EQ((record->usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0, row.storage);
    EXPECT_EQ((record->usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) != 0, row.attachment);
    // An override naming the texture's own type is accepted even when its format was widened.
    EXPECT_NE(txtGetView(texture->id, {0, 1, 0, 0, row.type}), VK_NULL_HANDLE);
    txtRelease(texture);
  }
  // No R8 / R8G8 sRGB here: those sRGB views answer null; widened rgb8 gets rgba8's twin.
  EXPECT_EQ(txtSrgbFormat(VK_FORMAT_R8_UNORM), VK_FORMAT_UNDEFINED);
  EXPECT_EQ(txtSrgbFormat(VK_FORMAT_R8G8_UNORM), VK_FORMAT_UNDEFINED);
  EXPECT_EQ(txtSrgbFormat(txtDeviceFormat(GFXAPI::IMG_RGB8)), VK_FORMAT_R8G8B8A8_SRGB);
  GFXAPI::Texture* grey = txtCreate("grey", GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_R8);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(txtGetView(grey->id, {0, 1, -1, GFXAPI::VIEW_SRGB, -1}), VK_NULL_HANDLE);
  GFXAPI::Texture grey_picture;
  grey_picture.width = grey_picture.height = 2;
  // A two-channel image marked as sRGB on a device with no matching sRGB format: the flag must not
  // make creation fail.
  grey_picture.type = GFXAPI::IMG_RG8;
  grey_picture.srgb = true;
  ASSERT_TRUE(txtCreateImage(&grey_picture));  // made, only without its sRGB view
  // Just the plain default view; the sRGB one that the same flag produced for rgba8 is left out.
  EXPECT_EQ(txtGet(grey_picture.id)->views.size(), 1u);
  txtRelease(grey);
  txtDestroyImage(grey_picture.id);
}

// Volumes with a mip chain: the chain may follow the largest side, the three sides may
// differ (with a warning), and more levels than the largest side allows are refused.
TEST_F(VulkanTest, VolumesWithMipsFollowTheirLargestSide) {
  // The log file is looked up by a relative name, so the test moves into an empty directory before
  // resetting the log. Lines from other tests then cannot enter the counts.
  const std::filesystem::path dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  log_reset_for_tests();
  // `made` and `warned` are independent. A largest side of 128 allows 8 levels, so the first row
  // is made although its sides differ. A largest side of 16 allows 5, so the last row's 6 are
  // refused, and it still logs a line.
  struct Row {
    uint32_t width, height, depth;
    int32_t mips;
    GFXAPI::ImageType type;
    bool made, warned;
  } rows[] = {
      {64, 64, 128, 8, GFXAPI::IMG_R32UI, true, true},
      {8, 8, 8, 4, GFXAPI::IMG_R8, true, false},
      {8, 8, 8, 1, GFXAPI::IMG_RGB9E5, true, false},
      {4, 4, 16, 6, GFXAPI::IMG_R8, false, true},
  };
  for (const Row& row : rows) {
    const std::string name = std::to_string(row.width) + "x" + std::to_string(row.height) + "x" +
                             std::to_string(row.depth) + " with " + std::to_string(row.mips);
    SCOPED_TRACE(name);
    // Lines logged under the creation's own name.
    const auto warnings = [&] {
      // A log file that does not exist yet counts as an empty log.
      const std::string log =
          std::filesystem::exists(dir / "app_log.txt") ? testsupport::read_file(dir / "app_log.txt") : "";
      const std::string mark = "[GFXAPI::txtCreateWithMips3D : ";
      size_t n = 0;
      // The search resumes one character past the last hit; starting at the hit itself would find
      // it again without end.
      for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
      return n;
    };
    // The log keeps growing over the rows, so the difference between two counts is what belongs to
    // this one.
    const size_t before = warnings();
    GFXAPI::Texture* texture = txtCreateWithMips3D(name, row.width, row.height, row.depth, row.type, row.mips);
    EXPECT_EQ(warnings() - before, row.warned ? 1u : 0u);
    ASSERT_EQ(texture != nullptr, row.made);
    // Refused rows end here, after their log line has been counted.
    if (!texture) continue;
    const GFXAPI::TextureImage* record = txtGet(texture->id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(texture->kind, GFXAPI::TEXTURE_KIND_VOLUME);
    EXPECT_EQ(texture->name, name);
    EXPECT_EQ(record->name, name);
    EXPECT_TRUE(record->volume);
    EXPECT_EQ(record->depth, row.depth);
    EXPECT_EQ(record->mips, static_cast<uint32_t>(row.mips));
    // Depth is kept apart from layers: a volume has a single layer however many slices it has.
    EXPECT_EQ(record->layers, 1);
    // The smallest level exists and has a view.
    EXPECT_NE(txtGetView(texture->id, {row.mips - 1, 1, -1, GFXAPI::VIEW_IDENTITY, -1}), VK_NULL_HANDLE);
    txtRelease(texture);
  }
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("3d textures with non-equal dimensions might be problematic!"), std::string::npos) << log;
  // Reset again while the temporary directory is still the current one, so later tests do not
  // carry on with this log.
  log_reset_for_tests();
}

// Each request breaks one rule: a zero side, a type below or above the valid numbers, an unknown
// kind, a cube that is not square, too many mips, or no layers. All are refused through the return
// value.
TEST_F(VulkanTest, BadRequestsMakeNothing) {
  EXPECT_EQ(txtCreate("zero", GFXAPI::TEXTURE_KIND_2D, 0, 4, GFXAPI::IMG_RGBA8), nullptr);
  EXPECT_EQ(txtCreate("type", GFXAPI::TEXTURE_KIND_2D, 4, 4, 0), nullptr);
  EXPECT_EQ(txtCreate("type", GFXAPI::TEXTURE_KIND_2D, 4, 4, 24), nullptr);
  EXPECT_EQ(txtCreate("kind", 4, 4, 4, GFXAPI::IMG_RGBA8), nullptr);
  EXPECT_EQ(txtCreate("cube", GFXAPI::TEXTURE_KIND_CUBE, 8, 4, GFXAPI::IMG_RGBA8), nullptr);
  GFXAPI::Texture too_many_mips;
  too_many_mips.width = too_many_mips.height = 4;
  // A 4 x 4 image ends after three levels (4, 2, 1), so four is one too many.
  too_many_mips.mips = 4;
  too_many_mips.type = GFXAPI::IMG_RGBA8;
  EXPECT_FALSE(txtCreateImage(&too_many_mips));
  // A failed creation leaves the id at 0, the value of a handle without an image.
  EXPECT_EQ(too_many_mips.id, 0);
  GFXAPI::TextureArray no_layers;
  no_layers.width = no_layers.height = 4;
  no_layers.layers = 0;
  no_layers.type = GFXAPI::IMG_RGBA8;
  EXPECT_FALSE(txtCreateArrayImage(&no_layers));
}

}  // namespace
