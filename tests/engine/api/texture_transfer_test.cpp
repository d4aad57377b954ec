// Uploads, clears, copies and read-backs on the real device: what goes in reads back
// equal, layouts are tracked through every command, and requests a texture cannot
// serve are refused without touching it.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/vulkan/abandoned_work.h"
#include "system/vulkan/vulkan_device.h"
#include "support/texture_gpu_util.h"

namespace {

using Pixel = std::array<uint8_t, 4>;
using texturetest::Vec4;

// Shared fixture. Tests make their textures through make(), which keeps each one in textures_, and
// TearDown releases them before the base class takes its own state down. A test that creates
// images by another route has to destroy them itself.
class TextureTransferTest : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    // Verbose logging is off while a test body runs. TearDown sets it to true outright instead of
    // putting back an earlier value.
    log_set_verbose(false);
  }
  void TearDown() override {
    // The textures go first, while everything the base fixture set up is still there.
    for (GFXAPI::Texture* texture : textures_) txtRelease(texture);
    log_set_verbose(true);
    ShaderScratchVulkanTest::TearDown();
  }
  // Searches everything Log() returns, so a test that wants the messages of one step alone calls
  // log_reset_for_tests() just before that step.
  bool logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  GFXAPI::Texture* make(const std::string& name, int32_t kind, uint32_t width, uint32_t height,
                        GFXAPI::ImageType type, bool mips = false) {
    GFXAPI::Texture* texture = mips ? txtCreateWithMips(name, kind, width, height, type)
                                    : txtCreate(name, kind, width, height, type);
    // An EXPECT rather than an ASSERT, because gtest's fatal assertions need a function returning
    // void. A failed creation therefore comes back as null, is kept out of textures_, and has to
    // be checked by the caller before use.
    EXPECT_NE(texture, nullptr) << name;
    if (texture) textures_.push_back(texture);
    return texture;
  }

  // Kept in creation order; the test with three hundred clears relies on entry i being its i-th
  // texture.
  std::vector<GFXAPI::Texture*> textures_;
};

// Runs the recording in a plain context of its own (submitted at its end).
void in_context(const std::function<void(GFXAPI::CommandContext&)>& record) {
  GFXAPI::CommandContext ctx;
  // A fatal assertion leaves only this helper: if BeginRender fails, the recording is skipped and
  // the failure noted, but the calling test goes on.
  ASSERT_TRUE(ctx.BeginRender());
  record(ctx);
  ctx.EndRender();
}

// Builds a tightly packed image with row 0 first: pixel (x, y) starts at byte (y * width + x) * 4,
// so (1, 2) of an image 4 wide starts at byte 36.
GFXAPI::ImagePtr rgba_image(uint32_t width, uint32_t height, const std::function<Pixel(uint32_t, uint32_t)>& at) {
  GFXAPI::ImagePtr image = imgCreate(width, height, GFXAPI::IMG_RGBA8);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) std::memcpy(image->pixels + (y * width + x) * 4, at(x, y).data(), 4);
  return image;
}

// A pixel that tells its position, so that shifted, swapped or flipped rows show up. pattern(3,
// 10) is 22, 32, 9, 245. The casts wrap at 256: red differs for each x below 256, while rows 256
// apart hold the same values.
Pixel pattern(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 7 + 1), static_cast<uint8_t>(y * 3 + 2), static_cast<uint8_t>((x ^ y) & 0xFF),
          static_cast<uint8_t>(255 - y)};
}

// The texture read back, row y counted from the top again.
struct ReadBack {
  // Four bytes per pixel, bottom row first, as txtReadback delivers them; at() does the flip.
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
  Pixel at(uint32_t x, uint32_t y) const {
    // Row y from the top is stored as row height - 1 - y. In a 3 x 2 texture, at(0, 0) reads from
    // byte (1 * 3 + 0) * 4 = 12.
    const uint8_t* p = &bytes[((height - 1 - y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Reads a texture back as 8-bit RGBA whatever its own format, which is how the rgb16f test gets
// bytes to compare. A failed read-back is reported, but the filled buffer is still returned.
ReadBack read_back(const GFXAPI::Texture* texture) {
  ReadBack out;
  out.width = texture->width;
  out.height = texture->height;
  // The filler makes pixels that the read-back did not write stand out as 205 in the failure text.
  // The cast widens the product to size_t before the multiplication.
  out.bytes.assign(static_cast<size_t>(out.width) * out.height * 4, 0xCD);
  EXPECT_TRUE(txtReadback(texture, out.bytes.data())) << texture->name;
  return out;
}

std::string show(const Pixel& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

// Depth or stencil of mip 0, layer 0 copied out raw (4-byte floats or 1-byte values).
float depth_at(const std::vector<uint8_t>& bytes, size_t i) {
  float value = 0;
  // Copied out rather than read through a float pointer, since the storage is a vector of bytes.
  // The index counts texels, not bytes: in a texture 4 wide, i = 5 is texel (1, 1).
  std::memcpy(&value, &bytes[i * 4], 4);
  return value;
}

// --- Uploads ------------------------------------------------------------------------------

TEST_F(TextureTransferTest, UploadsBelowTheThresholdUseTheRingAndFromItOnABufferOfTheirOwn) {
  // The two heights sit on either side of the switch: 128 x 511 x 4 is 261632 bytes and still uses
  // the ring, 128 x 512 x 4 is 262144 bytes and gets its own buffer.
  struct Case {
    uint32_t height;
    bool dedicated;
  } cases[] = {{511, false}, {512, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("128 x " + std::to_string(c.height));
    // Each size is judged by its own messages; the previous round's upload and read-back have
    // logged too.
    log_reset_for_tests();
    GFXAPI::Texture* texture = make("upload", GFXAPI::TEXTURE_KIND_2D, 128, c.height, GFXAPI::IMG_RGBA8);
    ASSERT_NE(texture, nullptr);
    GFXAPI::ImagePtr image = rgba_image(128, c.height, pattern);
    // Taken right before the upload and compared right after it, so that nothing else can move the
    // staging ring's offset in between.
    const uint32_t ring_before = gpuringGet(GpuRingKind::Staging).offset;
    txtUpload(texture, image.get(), 0);
    const uint32_t ring_used = gpuringGet(GpuRingKind::Staging).offset - ring_before;
    const uint32_t bytes = 128 * c.height * 4;
    // Ring space is handed out in steps of 256 bytes, hence the rounding up. The 261632 bytes of
    // the smaller upload are exactly 1022 steps, so here the rounding adds nothing. The dedicated
    // upload must leave the ring's offset where it was.
    EXPECT_EQ(ring_used, c.dedicated ? 0u : (bytes + 255) / 256 * 256);
    // Has to stay ahead of the read-back below, whose own messages would otherwise be searched as
    // well.
    EXPECT_EQ(logged("GPUFlushAndWaitIdle!"), c.dedicated) << "only the large upload waits for the device";
    // The upload leaves the texture in the transfer-destination state and records that; the next
    // command's transition starts from these tracked values.
    GFXAPI::TextureImage* record = txtGet(texture->id);
    EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(record->access, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));

    ReadBack back = read_back(texture);
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < 128; ++x)
        ASSERT_EQ(back.at(x, y), pattern(x, y)) << x << "," << y << " read " << show(back.at(x, y));
  }
}

TEST_F(TextureTransferTest, RegionUploadWritesOnlyItsRowsFromTheSameImageRows) {
  GFXAPI::Texture* texture = make("region", GFXAPI::TEXTURE_KIND_2D, 16, 20, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  // 0.5 is stored as 128 in an 8-bit channel (127.5 rounded up), which is the background the rows
  // outside the region must keep.
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  in_context([&](GFXAPI::CommandContext& ctx) { txtClear(ctx, texture->id, 0, grey); });
  GFXAPI::ImagePtr image = rgba_image(16, 20, pattern);
  // Layer 0, first row 10, 16 x 5 texels. The first row applies to the image as well as to the
  // texture: rows 10 to 14 come from image rows 10 to 14, not from rows 0 to 4.
  txtUploadRegion(texture->id, 0, 10, 16, 5, image.get());
  ReadBack back = read_back(texture);
  for (uint32_t y = 0; y < 20; ++y) {
    // One column is enough to tell the rows apart. Row 10 must read 22, 32, 9, 245; had the upload
    // started at image row 0, its green would be 2 instead of 32.
    const Pixel want = y >= 10 && y < 15 ? pattern(3, y) : Pixel{128, 128, 128, 255};
    EXPECT_EQ(back.at(3, y), want) << "row " << y << " read " << show(back.at(3, y));
  }
}

TEST_F(TextureTransferTest, AnUploadInsideAnOpenContextGoesOutWithThatContext) {
  GFXAPI::Texture* texture = make("nested", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  GFXAPI::ImagePtr image = rgba_image(4, 4, pattern);
  const float black[4] = {0, 0, 0, 0};
  // txtUpload takes no context, so this checks that it joins the one already open. Submitted on
  // its own ahead of the outer context, the upload would be overwritten by the clear and the pixel
  // would read 0, 0, 0, 0.
  GFXAPI::CommandContext outer;
  ASSERT_TRUE(outer.BeginRender());
  txtClear(outer, texture->id, 0, black);
  txtUpload(texture, image.get(), 0);  // recorded after the clear, into the same buffer
  // The read-back has to wait for this, since clear and upload are submitted with the context's
  // end.
  outer.EndRender();
  ReadBack back = read_back(texture);
  // pattern(2, 1) is 15, 5, 3, 254, which differs from the clear colour in every channel.
  EXPECT_EQ(back.at(2, 1), pattern(2, 1));
}

TEST_F(TextureTransferTest, WidenedFormatsExpandOnUploadWithAlphaOne) {
  // rgb8 is made as rgba8 on this device, rgb16f is rgba16f on every device.
  GFXAPI::Texture* rgb8 = make("rgb8", GFXAPI::TEXTURE_KIND_2D, 3, 2, GFXAPI::IMG_RGB8);
  GFXAPI::Texture* rgb16f = make("rgb16f", GFXAPI::TEXTURE_KIND_2D, 3, 2, GFXAPI::IMG_RGB16F);
  ASSERT_NE(rgb8, nullptr);
  ASSERT_NE(rgb16f, nullptr);
  // The byte-exact comparison of rgb8 below rests on this format.
  ASSERT_EQ(txtGet(rgb8->id)->format, VK_FORMAT_R8G8B8A8_UNORM);

  GFXAPI::ImagePtr bytes = imgCreate(3, 2, GFXAPI::IMG_RGB8);
  GFXAPI::ImagePtr halves = imgCreate(3, 2, GFXAPI::IMG_RGB16F);
  // The half-float image has three 16-bit values per pixel without padding, so channel c of pixel
  // i is element i * 3 + c.
  auto* h = reinterpret_cast<uint16_t*>(halves->pixels);
  for (uint32_t i = 0; i < 6; ++i) {
    for (uint32_t c = 0; c < 3; ++c) {
      // The largest value is 5 * 40 + 2 * 10 = 220, so nothing wraps in a byte.
      bytes->pixels[i * 3 + c] = static_cast<uint8_t>(i * 40 + c * 10);
      // The indices run from 0 to 17, so the values cover 0 to 1 exactly and none is clamped when
      // the read-back turns them into bytes.
      h[i * 3 + c] = imgFloatToHalf(static_cast<float>(i * 3 + c) / 17.0f);
    }
  }
  txtUpload(rgb8, bytes.get(), 0);
  txtUpload(rgb16f, halves.get(), 0);
  ReadBack back8 = read_back(rgb8);
  ReadBack back16 = read_back(rgb16f);
  for (uint32_t i = 0; i < 6; ++i) {
    // The source rows are 3 wide: pixel 4 is x = 1, y = 1.
    const uint32_t x = i % 3, y = i / 3;
    const Pixel want8{static_cast<uint8_t>(i * 40), static_cast<uint8_t>(i * 40 + 10), static_cast<uint8_t>(i * 40 + 20),
                      255};
    EXPECT_EQ(back8.at(x, y), want8) << "rgb8 pixel " << i;
    // Pixel 2, channel 1 holds 7 / 17, which is 105 of 255. One step of tolerance covers the
    // rounding to half floats and then to bytes.
    for (uint32_t c = 0; c < 3; ++c)
      EXPECT_NEAR(back16.at(x, y)[c], (i * 3 + c) / 17.0f * 255.0f, 1.0f) << "rgb16f pixel " << i << " channel " << c;
    // The source has no fourth channel, so this 255 can only come from the widening.
    EXPECT_EQ(back16.at(x, y)[3], 255) << "rgb16f pixel " << i;
  }
}

// Cubes, volumes and arrays are not transfer sources: a shader shows what they hold.
TEST_F(TextureTransferTest, CubeFacesVolumeSlicesAndArrayLayersHoldWhatWasUploaded) {
  // For the volume and the array, whose lookups need a third coordinate. The cube is sampled one
  // face at a time as a 2D texture with two.
  const std::string lookup = "textureLod(tex, c.xyz, 0.0)";
  // Nearest filtering returns a single texel unblended, so the expected values can be exact texel
  // values.
  VkSampler nearest = samplerGet(samplerInitAll(GFXAPI::SAMPLER_NEAREST_REPEAT_MIP0));

  GFXAPI::Texture* cube = make("cube", GFXAPI::TEXTURE_KIND_CUBE, 2, 2, GFXAPI::IMG_RGBA8);
  ASSERT_NE(cube, nullptr);
  for (int32_t face = 0; face < 6; ++face) {
    // Red encodes the face, from 0 to 200 in steps of 40, so faces stored in the wrong order would
    // show.
    GFXAPI::ImagePtr image = rgba_image(2, 2, [&](uint32_t, uint32_t) {
      return Pixel{static_cast<uint8_t>(face * 40), 0, 255, 255};
    });
    txtUpload(cube, image.get(), face);
  }
  // The uploads leave the texture as a transfer destination; it has to be moved to a
  // shader-readable state before it is sampled.
  texturetest::make_readable(cube->id);
  for (int32_t face = 0; face < 6; ++face) {
    // The third value selects one face, which makes the view usable with sampler2D. The volume and
    // array views below pass -1 there to cover the whole image.
    VkImageView view = txtGetView(cube->id, {0, 1, face, 0, -1});
    std::vector<Vec4> seen = texturetest::sample(view, nearest, "sampler2D", "textureLod(tex, c.xy, 0.0)",
                                                 {{0.25f, 0.75f, 0, 0}});
    // The tolerance is well below one 8-bit step, which is about 0.0039.
    EXPECT_NEAR(seen[0][0], face * 40 / 255.0f, 1e-3f) << "face " << face;
  }

  // The volume and the array are locals created directly, not through make(), so TearDown does not
  // know them and the test destroys their images at its end.
  GFXAPI::Texture volume;
  volume.kind = GFXAPI::TEXTURE_KIND_VOLUME;
  volume.width = 2;
  volume.height = 2;
  volume.depth = 3;
  volume.type = GFXAPI::IMG_R32F;
  volume.name = "volume";
  ASSERT_TRUE(txtCreateImage(&volume));
  GFXAPI::ImagePtr slices = imgCreate(2, 2 * 3, GFXAPI::IMG_R32F);  // three 2 x 2 slices one after another
  // The image was allocated as 2 x 6 to get room for 12 floats. Relabelling it as 2 x 2 x 3 keeps
  // the same bytes and makes its shape match the volume.
  slices->height = 2;
  slices->depth = 3;
  auto* values = reinterpret_cast<float*>(slices->pixels);
  // Texel (x, y) of slice z is element z * 4 + y * 2 + x, so the last texel of slice 2 is element
  // 11 and holds 1.1.
  for (int i = 0; i < 12; ++i) values[i] = static_cast<float>(i) / 10.0f;
  txtUpload(&volume, slices.get(), 0);
  texturetest::make_readable(volume.id);
  // The coordinates are texel centres: 0.25 and 0.75 across two texels, 1/6 and 5/6 for the first
  // and last of three slices.
  std::vector<Vec4> seen = texturetest::sample(txtGetView(volume.id, {0, 1, -1, 0, -1}), nearest, "sampler3D", lookup,
                                               {{0.25f, 0.25f, 1.0f / 6, 0}, {0.75f, 0.75f, 5.0f / 6, 0}});
  EXPECT_NEAR(seen[0][0], 0.0f, 1e-6f);   // slice 0, texel (0, 0)
  EXPECT_NEAR(seen[1][0], 1.1f, 1e-6f);   // slice 2, texel (1, 1)

  GFXAPI::TextureArray array;
  array.width = 2;
  array.height = 2;
  array.layers = 3;
  array.type = GFXAPI::IMG_RGBA8;
  array.name = "array";
  ASSERT_TRUE(txtCreateArrayImage(&array));
  GFXAPI::ImagePtr layer_image = rgba_image(2, 2, [](uint32_t x, uint32_t) { return Pixel{0, static_cast<uint8_t>(x ? 200 : 100), 0, 255}; });
  // Layer 1 is the only one written, and so the only one that may be sampled for a known value.
  txtUploadRegion(array.id, 1, 0, 2, 2, layer_image.get());
  texturetest::make_readable(array.id);
  // An array lookup takes the layer as a plain index, not a fraction: z = 1 is the second layer. x
  // = 0.75 hits the right column, where green is 200.
  seen = texturetest::sample(txtGetView(array.id, {0, 1, -1, 0, -1}), nearest, "sampler2DArray", lookup,
                             {{0.75f, 0.25f, 1, 0}});
  EXPECT_NEAR(seen[0][1], 200 / 255.0f, 1e-3f);
  txtDestroyImage(volume.id);
  txtDestroyImage(array.id);
}

TEST_F(TextureTransferTest, RefusedUploadsLogAndLeaveTheTextureAlone) {
  GFXAPI::Texture* texture = make("small", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* depth = make("depth", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_DEPTH32F);
  GFXAPI::ImagePtr image = rgba_image(4, 4, pattern);
  // Eight rows, so that a region of rows 2 to 5 lies inside this image and overruns the 4-row
  // texture alone.
  GFXAPI::ImagePtr tall = rgba_image(4, 8, pattern);
  GFXAPI::ImagePtr floats = imgCreate(4, 4, GFXAPI::IMG_RGBA32F);
  // The uploads are stored as lambdas and run one by one in the loop, each between its own log
  // reset and its own check.
  struct Case {
    const char* what;
    std::function<void()> upload;
    const char* log;
  } cases[] = {
      {"layer 1 of a 2D texture", [&] { txtUploadRegion(texture->id, 1, 0, 4, 4, image.get()); }, "layer 1 is outside"},
      {"rows past the texture", [&] { txtUploadRegion(texture->id, 0, 2, 4, 4, tall.get()); }, "are outside the image"},
      {"rows past the image", [&] { txtUploadRegion(texture->id, 0, 2, 4, 3, image.get()); }, "are outside the image"},
      {"16-byte pixels into 4-byte texels", [&] { txtUpload(texture, floats.get(), 0); }, "do not fit its texels"},
      {"a depth texture", [&] { txtUpload(depth, image.get(), 0); }, "take no pixel uploads"},
      {"an unknown id", [&] { txtUploadRegion(999999, 0, 0, 4, 4, image.get()); }, "Unknown texture id 999999"},
  };
  for (const Case& c : cases) {
    // Two cases expect the same text, so a message left from the one before would let the next
    // pass without logging anything.
    log_reset_for_tests();
    c.upload();
    EXPECT_TRUE(logged(c.log)) << c.what << "\n" << Log();
  }
  // A new texture starts in the undefined layout and an accepted upload would have changed it, so
  // finding it still undefined shows that all the refusals came before any transition was tracked.
  EXPECT_EQ(txtGet(texture->id)->layout, VK_IMAGE_LAYOUT_UNDEFINED) << "nothing was recorded";
  EXPECT_EQ(txtGet(depth->id)->layout, VK_IMAGE_LAYOUT_UNDEFINED);
}

// --- Clears ---------------------------------------------------------------------------------

TEST_F(TextureTransferTest, ColourClearsReturnToTheEarlierLayoutOrStayInPlace) {
  GFXAPI::Texture* texture = make("mips", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_RGBA8, true);
  ASSERT_NE(texture, nullptr);
  // Points at the live tracked state, so the same pointer shows the new layout after each command
  // below.
  GFXAPI::TextureImage* record = txtGet(texture->id);
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};

  // Undefined: cleared in the general layout and left there.
  in_context([&](GFXAPI::CommandContext& ctx) { txtClear(ctx, texture->id, -1, red); });
  EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_GENERAL);
  // General with transfer-write access: cleared in place, state unchanged.
  in_context([&](GFXAPI::CommandContext& ctx) { txtClear(ctx, texture->id, 1, blue); });
  EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_GENERAL);
  EXPECT_EQ(record->access, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
  std::vector<uint8_t> mip0 = testsupport::read_texture(texture->id, 0, 0);
  std::vector<uint8_t> mip1 = testsupport::read_texture(texture->id, 1, 0);
  std::vector<uint8_t> mip3 = testsupport::read_texture(texture->id, 3, 0);
  EXPECT_EQ(Pixel({mip0[0], mip0[1], mip0[2], mip0[3]}), (Pixel{255, 0, 0, 255}));
  // Mip 1 of an 8 x 8 texture is 4 x 4, or 64 bytes; bytes 60 to 63 are its last texel, which
  // shows that the clear reached the far corner.
  EXPECT_EQ(Pixel({mip1[60], mip1[61], mip1[62], mip1[63]}), (Pixel{0, 0, 255, 255}));
  // Mip 3 is the single 1 x 1 texel at the end of the chain. The blue clear of mip 1 must not have
  // touched it.
  EXPECT_EQ(Pixel({mip3[0], mip3[1], mip3[2], mip3[3]}), (Pixel{255, 0, 0, 255})) << "-1 clears every mip";

  // Shader-read: cleared through the general layout and back.
  texturetest::make_readable(texture->id);
  in_context([&](GFXAPI::CommandContext& ctx) { txtClear(ctx, texture->id, 0, blue); });
  EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(record->access, static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT));
  EXPECT_EQ(read_back(texture).at(7, 7), (Pixel{0, 0, 255, 255}));

  GFXAPI::Texture* integer = make("uint", GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_RGBA16UI);
  // 300 does not fit in 8 bits and 65535 is the 16-bit maximum, so a clear value that was narrowed
  // or normalised on the way would be noticed.
  const uint32_t value[4] = {1, 300, 65535, 7};
  in_context([&](GFXAPI::CommandContext& ctx) { txtClearInteger(ctx, integer->id, 0, value); });
  // Read raw, because txtReadback refuses integer textures.
  std::vector<uint8_t> raw = testsupport::read_texture(integer->id, 0, 0);
  uint16_t texel[4];
  // Four 16-bit channels make 8 bytes per texel, so offset 24 is the last of the four texels.
  std::memcpy(texel, raw.data() + 24, 8);
  EXPECT_EQ(texel[0], 1);
  EXPECT_EQ(texel[1], 300);
  EXPECT_EQ(texel[2], 65535);
  EXPECT_EQ(texel[3], 7);
}

// More transitions than one batch holds: the full batch is recorded first and the rest
// follow, so every texture is in its attachment layout when it is cleared.
TEST_F(TextureTransferTest, ThreeHundredAttachmentClearsFlushTheirTransitionBatch) {
  constexpr int kCount = 300;
  std::vector<AttachmentClear> clears;
  for (int i = 0; i < kCount; ++i) {
    GFXAPI::Texture* texture = make("target " + std::to_string(i), GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_RGBA8);
    ASSERT_NE(texture, nullptr);
    AttachmentClear clear;
    clear.texture_id = texture->id;
    // Red and green together hold the index, giving each texture its own colour: texture 299 gets
    // red 43 and green 1. A clear that went to the wrong texture is thus caught.
    clear.value.float32[0] = static_cast<float>(i % 256) / 255.0f;
    clear.value.float32[1] = static_cast<float>(i / 256) / 255.0f;
    clear.value.float32[3] = 1.0f;
    clears.push_back(clear);
  }
  // Compared again after the clears: the slots the transitions took must have been given back,
  // including those of the second, partly filled batch.
  const uint32_t free_slots = barrierBatchFreeSlots();
  in_context([&](GFXAPI::CommandContext& ctx) { txtClearAttachments(ctx, clears); });
  EXPECT_EQ(barrierBatchFreeSlots(), free_slots);
  for (int i = 0; i < kCount; ++i) {
    // Works because make() appended the textures in loop order and this test made no others.
    GFXAPI::Texture* texture = textures_[static_cast<size_t>(i)];
    ASSERT_EQ(txtGet(texture->id)->layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) << i;
    const Pixel want{static_cast<uint8_t>(i % 256), static_cast<uint8_t>(i / 256), 0, 255};
    ASSERT_EQ(read_back(texture).at(1, 0), want) << "texture " << i;
  }
}

TEST_F(TextureTransferTest, AttachmentClearOfAMipAboveZeroCoversThatMipOnly) {
  GFXAPI::Texture* texture = make("mipped", GFXAPI::TEXTURE_KIND_2D, 8, 4, GFXAPI::IMG_RGBA8, true);
  const float white[4] = {1, 1, 1, 1};
  in_context([&](GFXAPI::CommandContext& ctx) { txtClear(ctx, texture->id, -1, white); });
  AttachmentClear clear;
  clear.texture_id = texture->id;
  clear.mip = 1;
  // Only green is set; the other channels, alpha included, stay at the entry's default of 0, hence
  // the expected 0, 255, 0, 0.
  clear.value.float32[1] = 1.0f;
  in_context([&](GFXAPI::CommandContext& ctx) { txtClearAttachments(ctx, {clear}); });
  // Mip 1 of 8 x 4 is 4 x 2. All eight texels are compared, so a clear area computed from the
  // wrong mip size would show up as white texels.
  std::vector<uint8_t> mip1 = testsupport::read_texture(texture->id, 1, 0);
  for (size_t i = 0; i < mip1.size(); i += 4)
    EXPECT_EQ(Pixel({mip1[i], mip1[i + 1], mip1[i + 2], mip1[i + 3]}), (Pixel{0, 255, 0, 0})) << "texel " << i / 4;
  EXPECT_EQ(read_back(texture).at(7, 3), (Pixel{255, 255, 255, 255})) << "mip 0 untouched";
}

TEST_F(TextureTransferTest, DepthAndStencilClearsReachTheirAspectsOnly) {
  GFXAPI::Texture* ds = make("ds", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_DEPTH32F_STENCIL8);
  GFXAPI::Texture* d = make("d", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_DEPTH32F);
  ASSERT_NE(ds, nullptr);
  ASSERT_NE(d, nullptr);
  GFXAPI::TextureImage* ds_record = txtGet(ds->id);

  // Both aspects of the depth-with-stencil texture: depth 1 and stencil 0.
  in_context([&](GFXAPI::CommandContext& ctx) { txtClearDepthAttachments(ctx, {ds->id, d->id}, 1.0f); });
  // Clearing both aspects in one call puts them in the combined depth-stencil layout. The separate
  // entries further down leave each aspect in a layout of its own, which is why the record tracks
  // two.
  EXPECT_EQ(ds_record->layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(ds_record->stencil_layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  // Without a stencil aspect the texture goes to the depth-only layout instead.
  EXPECT_EQ(txtGet(d->id)->layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
  EXPECT_FLOAT_EQ(depth_at(testsupport::read_texture(d->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT), 5), 1.0f);

  // Separate entries: depth 0.25 on the depth aspect, stencil 7 on the stencil aspect;
  // a stencil entry of a texture without stencil is ignored.
  AttachmentClear depth_entry{ds->id, ATTACHMENT_CLEAR_DEPTH, 0, {}};
  depth_entry.value.float32[0] = 0.25f;
  // Names the same texture as the depth entry, so both aspects are cleared in one call with
  // different values.
  AttachmentClear stencil_entry{ds->id, ATTACHMENT_CLEAR_STENCIL, 0, {}};
  stencil_entry.value.uint32[0] = 7;
  // Its depth must survive this entry; the copy into d2 further down still finds 1.0.
  AttachmentClear ignored{d->id, ATTACHMENT_CLEAR_STENCIL, 0, {}};
  in_context([&](GFXAPI::CommandContext& ctx) { txtClearAttachments(ctx, {depth_entry, stencil_entry, ignored}); });
  EXPECT_EQ(ds_record->layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(ds_record->stencil_layout, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL);
  // Texel 15 is the last of the 4 x 4. Depth is read as 4-byte floats, while stencil has one byte
  // per texel, so there the index is the byte offset.
  EXPECT_FLOAT_EQ(depth_at(testsupport::read_texture(ds->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT), 15), 0.25f);
  EXPECT_EQ(testsupport::read_texture(ds->id, 0, 0, VK_IMAGE_ASPECT_STENCIL_BIT)[15], 7);

  // The stencil clear: stencil back to 0, depth untouched, stencil layout restored.
  in_context([&](GFXAPI::CommandContext& ctx) { txtClearDepthStencil(ctx, ds->id); });
  EXPECT_EQ(ds_record->stencil_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL) << "the read-back's layout, restored";
  EXPECT_EQ(testsupport::read_texture(ds->id, 0, 0, VK_IMAGE_ASPECT_STENCIL_BIT)[3], 0);
  // 0.25 is the value set before the stencil clear, so the clear kept to its aspect.
  EXPECT_FLOAT_EQ(depth_at(testsupport::read_texture(ds->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT), 3), 0.25f);

  // A copy of a depth texture carries its depth.
  GFXAPI::Texture* d2 = make("d2", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_DEPTH32F);
  in_context([&](GFXAPI::CommandContext& ctx) { txtCopy(ctx, d->id, d2->id); });
  EXPECT_FLOAT_EQ(depth_at(testsupport::read_texture(d2->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT), 9), 1.0f);

  log_reset_for_tests();
  GFXAPI::Texture* colour = make("colour", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  in_context([&](GFXAPI::CommandContext& ctx) { txtClearDepthStencil(ctx, colour->id); });
  EXPECT_TRUE(logged("Texture colour has no stencil"));
  // The refusal happens before any transition is tracked.
  EXPECT_EQ(txtGet(colour->id)->layout, VK_IMAGE_LAYOUT_UNDEFINED);
}

// --- Copies and read-backs ---------------------------------------------------------------------

TEST_F(TextureTransferTest, CopiesCarryTexelsIntoTwoDimensionalAndCubeTargets) {
  GFXAPI::Texture* source = make("source", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* target = make("target", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* cube = make("cube", GFXAPI::TEXTURE_KIND_CUBE, 4, 4, GFXAPI::IMG_RGBA8);
  GFXAPI::ImagePtr image = rgba_image(4, 4, pattern);
  txtUpload(source, image.get(), 0);
  in_context([&](GFXAPI::CommandContext& ctx) {
    // Both copies read the same source in one context, so the second starts with the source
    // already in the transfer-source layout.
    txtCopy(ctx, source->id, target->id);
    txtCopy(ctx, source->id, cube->id);
  });
  // Copies do not restore earlier layouts: source and target stay in the transfer states they were
  // used in.
  EXPECT_EQ(txtGet(source->id)->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(txtGet(target->id)->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  ReadBack back = read_back(target);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) ASSERT_EQ(back.at(x, y), pattern(x, y)) << x << "," << y;
  // The cube cannot be read back, so it is checked by sampling.
  texturetest::make_readable(cube->id);
  // The copy fills the cube's first face. With four texels a side, (0.625, 0.375) is the centre of
  // texel (2, 1), whose pattern starts with 15, 5.
  std::vector<Vec4> seen = texturetest::sample(txtGetView(cube->id, {0, 1, 0, 0, -1}),
                                               samplerGet(samplerInitAll(GFXAPI::SAMPLER_NEAREST_REPEAT_MIP0)),
                                               "sampler2D", "textureLod(tex, c.xy, 0.0)", {{0.625f, 0.375f, 0, 0}});
  EXPECT_NEAR(seen[0][0], pattern(2, 1)[0] / 255.0f, 1e-3f);
  EXPECT_NEAR(seen[0][1], pattern(2, 1)[1] / 255.0f, 1e-3f);
}

TEST_F(TextureTransferTest, ReadbackOfThreeByTwoArrivesBottomRowFirst) {
  GFXAPI::Texture* texture = make("3x2", GFXAPI::TEXTURE_KIND_2D, 3, 2, GFXAPI::IMG_RGBA8);
  GFXAPI::ImagePtr image = rgba_image(3, 2, pattern);
  txtUpload(texture, image.get(), 0);
  GFXAPI::TextureImage* record = txtGet(texture->id);
  // 3 x 2 x 4 = 24 bytes of pixels and 4 guard bytes that must keep their filler.
  std::vector<uint8_t> bytes(24 + 4, 0xEE);
  ASSERT_TRUE(txtReadback(texture, bytes.data()));
  for (uint32_t i = 0; i < 6; ++i) {
    // The flip is written out here instead of using ReadBack::at, so the order of the raw bytes is
    // tested on its own. Pixel 0 is texture row 1, pattern(0, 1) = 1, 5, 1, 254; pixel 3 begins
    // row 0.
    const Pixel want = pattern(i % 3, 1 - i / 3);
    EXPECT_EQ(Pixel({bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2], bytes[i * 4 + 3]}), want) << "pixel " << i;
  }
  EXPECT_EQ(bytes[24], 0xEE) << "nothing past width x height x 4";
  EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) << "back in its tracked layout";
}

TEST_F(TextureTransferTest, CopiesAndReadbacksCheckUsageFormatsAndSizes) {
  GFXAPI::Texture* rgba = make("rgba", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* big = make("big", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* half = make("half", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA16F);
  GFXAPI::Texture* cube = make("cube", GFXAPI::TEXTURE_KIND_CUBE, 4, 4, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* uint = make("uint", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_R32UI);
  GFXAPI::Texture* depth = make("depth", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_DEPTH32F);
  GFXAPI::Texture* rgb32f = make("rgb32f", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGB32F);
  // Large enough for the biggest texture here, and filled so that any write by a refused read-back
  // can be found afterwards.
  std::vector<uint8_t> bytes(8 * 8 * 4, 0x5A);
  struct ReadCase {
    GFXAPI::Texture* texture;
    const char* log;
  } reads[] = {
      {cube, "not a transfer source"},
      {uint, "integer textures cannot be read back"},
      {depth, "depth, stencil and integer"},
  };
  for (const ReadCase& c : reads) {
    log_reset_for_tests();
    EXPECT_FALSE(txtReadback(c.texture, bytes.data())) << c.texture->name;
    EXPECT_TRUE(logged(c.log)) << c.texture->name << "\n" << Log();
  }
  // rgb32f has no blit on some devices (this one among them): refused there, read elsewhere.
  if (!(txtFormatFeatures(txtGet(rgb32f->id)->format) & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) {
    EXPECT_FALSE(txtReadback(rgb32f, bytes.data()));
  }
  EXPECT_EQ(bytes, std::vector<uint8_t>(8 * 8 * 4, 0x5A)) << "refused read-backs write nothing";

  // Each pair breaks one rule: usage of the source, texel formats that do not match, a source
  // larger than its target, or source and target being the same.
  struct CopyCase {
    GFXAPI::Texture* from;
    GFXAPI::Texture* to;
    const char* log;
  } copies[] = {
      {cube, rgba, "must be made as a transfer source"},
      {rgba, half, "cannot be copied into each other"},
      {depth, rgba, "cannot be copied into each other"},
      {big, rgba, "the source does not fit"},
      {rgba, rgba, "a copy onto itself"},
  };
  for (const CopyCase& c : copies) {
    log_reset_for_tests();
    in_context([&](GFXAPI::CommandContext& ctx) { txtCopy(ctx, c.from->id, c.to->id); });
    EXPECT_TRUE(logged(c.log)) << c.from->name << " -> " << c.to->name << "\n" << Log();
    // None of these textures has been written so far, so both ends must still be undefined; a
    // transition recorded before the check would be visible here.
    EXPECT_EQ(txtGet(c.from->id)->layout, VK_IMAGE_LAYOUT_UNDEFINED) << c.from->name;
    EXPECT_EQ(txtGet(c.to->id)->layout, VK_IMAGE_LAYOUT_UNDEFINED) << c.to->name;
  }
  // A smaller source fits: its extent is copied to the corner.
  const float green[4] = {0, 1, 0, 1};
  // Both textures are cleared first so that the source has defined texels. The 4 x 4 copy covers
  // one corner of the 8 x 8 target, and (7, 7) lies outside it, keeping the colour of the target's
  // own clear.
  in_context([&](GFXAPI::CommandContext& ctx) {
    txtClear(ctx, big->id, 0, green);
    txtClear(ctx, rgba->id, 0, green);
    txtCopy(ctx, rgba->id, big->id);
  });
  EXPECT_EQ(read_back(big).at(7, 7), (Pixel{0, 255, 0, 255}));
}

// --- Work given up on -----------------------------------------------------------------------

// A submission that keeps the queue busy until Finish: it waits for an event the host
// sets, so every later submission waits behind it, as behind a frame of minutes.
class BusyQueue {
 public:
  // The event has to exist before the wait on it is recorded. The submission goes out at the end
  // of the constructor, so the queue is blocked as soon as the object exists.
  explicit BusyQueue(const testsupport::HeadlessVulkan& vk) : vk_(vk) {
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.queueFamilyIndex = vk.queue_family;
    vkCreateCommandPool(vk.device, &pool_info, nullptr, &pool_);
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vkAllocateCommandBuffers(vk.device, &alloc, &command_buffer_);
    VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
    vkCreateEvent(vk.device, &event_info, nullptr, &event_);
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    vkCreateFence(vk.device, &fence_info, nullptr, &fence_);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(command_buffer_, &begin);
    // The host stage is the source because the event is set by vkSetEvent. All commands as the
    // destination stage holds back work submitted later to the same queue, not just this buffer.
    vkCmdWaitEvents(command_buffer_, 1, &event_, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                    nullptr, 0, nullptr, 0, nullptr);
    vkEndCommandBuffer(command_buffer_);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command_buffer_;
    // The fence belongs to this submission alone, so Finish can wait for it without waiting for
    // the work queued behind it.
    vkQueueSubmit(vk.queue, 1, &submit, fence_);
  }
  // Lets the queue run on and waits until this submission is done.
  void Finish() {
    // Setting the event has to come first: the fence cannot signal while the event is unset, and
    // the wait has no time limit.
    vkSetEvent(vk_.device, event_);
    vkWaitForFences(vk_.device, 1, &fence_, VK_TRUE, UINT64_MAX);
  }
  // Does not wait by itself, so Finish must have been called: Vulkan forbids destroying a fence,
  // event or pool still in use by a pending submission. Destroying the pool also frees the command
  // buffer.
  ~BusyQueue() {
    vkDestroyFence(vk_.device, fence_, nullptr);
    vkDestroyEvent(vk_.device, event_, nullptr);
    vkDestroyCommandPool(vk_.device, pool_, nullptr);
  }

 private:
  // Held by reference, so the device must stay alive until this object is destroyed.
  const testsupport::HeadlessVulkan& vk_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer_ = VK_NULL_HANDLE;
  VkEvent event_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
};

// A quit signal while the queue is busy: the waits of a large upload, a read-back and a
// one-shot submission give up once the quit's patience is over, and what their work still
// uses (the upload's own buffer, the read-back image, the fences) is left alone. When the
// queue has drained, the next wait that finds it idle (the main loop's last one) releases
// all of it, so the device then goes down without a validation message. Run in a child
// process of its own: the quit signal stays received for the rest of a process.
TEST_F(TextureTransferTest, WhatWorkGivenUpOnAtAQuitHoldsIsReleasedOnceALaterWaitFindsTheQueueIdle) {
  // In this style the child starts the test binary afresh and runs this test from its beginning,
  // so it sets up a device of its own instead of inheriting the parent's through a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GFXAPI::Texture* texture = make("held", GFXAPI::TEXTURE_KIND_2D, 128, 512, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  GFXAPI::ImagePtr image = rgba_image(128, 512, pattern);  // its own buffer: the waiting path
  // The block runs in the child, where problems are collected as text, printed to stderr and
  // turned into exit code 1. The queue is blocked before the signal is raised, so each wait meets
  // both a busy queue and a quit. The inner scope ends the BusyQueue before the device is
  // destroyed, and validation messages are gathered after that. _Exit then skips destructors and
  // TearDown, which would otherwise work on a device that is gone. The empty pattern leaves the
  // exit code as the sole criterion.
  EXPECT_EXIT(
      {
        std::vector<std::string> faults;
        {
          BusyQueue busy(vk);
          quit_signal_install();
          std::raise(SIGTERM);
          txtUpload(texture, image.get(), 0);
          std::vector<uint8_t> bytes(128 * 512 * 4, 0xCD);
          if (txtReadback(texture, bytes.data())) faults.push_back("the read-back did not give up");
          VulkanDevice* device = vulkanState().device;
          if (device->SubmitAndWait(device->BeginOneShotCommands(device->command_pool), vk.queue,
                                    device->command_pool))
            faults.push_back("the one-shot submission did not give up");
          if (vulkanQueueIdleOrQuit(vk.device, vk.queue, UINT64_MAX) != VK_TIMEOUT)
            faults.push_back("the queue was idle while busy");
          if (vulkanAbandonedCount() == 0) faults.push_back("nothing was held back");
          busy.Finish();
          // The loop's last wait; after a quit each try waits a moment only.
          VkResult idle = VK_TIMEOUT;
          for (int tries = 0; tries < 500 && idle == VK_TIMEOUT; ++tries)
            idle = vulkanQueueIdleOrQuit(vk.device, vk.queue, UINT64_MAX);
          if (idle != VK_SUCCESS) faults.push_back("the drained queue was not found idle");
          if (vulkanAbandonedCount() != 0)
            faults.push_back("what was held outlived the wait that found the queue idle");
        }
        // The teardown: the device goes, with every object made on it gone before.
        vk.destroy();
        for (const std::string& message : vk.validation_errors) faults.push_back("validation: " + message);
        for (const std::string& fault : faults) std::fprintf(stderr, "%s\n", fault.c_str());
        std::fflush(stderr);
        std::_Exit(faults.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
