// Materials on lavapipe with validation on: the lookup textures as the renderer makes
// them (read back and bound to programs that declare them), missing or malformed data
// files, and a triangle drawn with the root "flat" into targets of the G-buffer's
// formats, decoded on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/default_textures.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/materials/ltc_tables.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_stage.h"
#include "png_rgba.h"
#include "support/gbuffer_normal.h"
#include "support/gpu_buffer_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// The repository's own asset folder, used as the reference: textures read back from the GPU are
// compared with the files here, not with what the scratch folder holds.
const fs::path kSourceAssets = fs::path(SOLVANE_SOURCE_DIR) / "assets";

std::vector<uint8_t> file_bytes(const fs::path& path) {
  const std::string text = testsupport::read_file(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The name is relative to the assets folder and starts with "internal/", which is nine characters
// long. Tests that build paths below an "internal" folder cut that prefix with substr(9).
std::string blue_noise_name(int layer) {
  return "internal/textures/bluenoise/128/LDR_RGBA_" + std::to_string(layer) + ".png";
}

// The scratch asset folder links the repository's shaders; what it holds of the lookup
// data is each test's choice.
class MaterialsGpu : public GraphicsPasses {
 protected:
  // The base set-up comes first because the link is placed in the assets folder under dir_, which
  // has to exist by then.
  void SetUp() override {
    GraphicsPasses::SetUp();
    fs::create_directory_symlink(kSourceAssets / "shaders", dir_ / "assets" / "shaders");
  }
  // The root registry is reached through a static call and is not part of this fixture, so it is
  // emptied here before the base tears down. Roots built by one test would otherwise still be
  // registered in the next.
  void TearDown() override {
    RootMaterialRegistry::Clear();
    GraphicsPasses::TearDown();
  }
  // Opt-in, for tests that want the real data. A test that writes its own files under
  // assets/internal must not call this, since the writes would go through the link into the
  // repository.
  void LinkLookupData() { fs::create_directory_symlink(kSourceAssets / "internal", dir_ / "assets" / "internal"); }

  // Reads mip 0 of one layer, after waiting with Idle.
  static std::vector<uint8_t> ReadLayer(int32_t id, uint32_t layer) {
    Idle();
    return testsupport::read_texture(id, 0, layer);
  }
  // The 16 layers of "BlueNoiseArray" as a program sees them through "s_BlueNoise" (the
  // array is made for sampling only, so it cannot be copied out).
  std::vector<std::vector<uint8_t>> ReadBlueNoiseLayers() {
    // One invocation copies one texel. The index splits into column, row and layer: 16517 = 16384
    // + 128 + 5 is column 5, row 1 of layer 1. packUnorm4x8 puts red in the lowest byte, so on a
    // little-endian host the bytes come back in the R, G, B, A order of a decoded PNG.
    programs_.push_back(shaderCreateComputeProgram(shaderBuildGenericFromString("blue noise", R"(#version 460
layout(local_size_x = 64) in;
uniform sampler2DArray s_BlueNoise;
layout(std430) buffer Texels { uint texels[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  texels[i] = packUnorm4x8(texelFetch(s_BlueNoise, ivec3(i % 128u, (i / 128u) % 128u, i / 16384u), 0));
}
)",
                                                                                 SHADER_STAGE_COMPUTE, {})));
    ShaderProgram* program = programs_.back().get();
    // 128 x 128 texels, 16 layers, 4 bytes per texel: 1048576 bytes.
    const uint32_t bytes = 128 * 128 * 16 * 4;
    GpuBuffer* texels = gpubufferCreate("Texels", bytes);
    {
      // The inner scope destroys the context before the buffer is read.
      CommandContext ctx;
      // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
      EXPECT_TRUE(ctx.BeginRenderCompute(program));
      BufferBindingMap buffers;
      buffers["Texels"] = BufferBinding::Whole(texels);
      ctx.BindBuffers(buffers);
      // 262144 texels in groups of 64 make 4096 groups, one invocation for each texel. The group
      // count must follow local_size_x in the shader.
      ctx.Dispatch(128 * 128 * 16 / 64, 1, 1);
      ctx.BarrierBoundResources();
      ctx.EndRender();
    }
    const std::vector<uint8_t> read = testsupport::read_gpu_buffer(texels, 0, bytes);
    // A layer takes 128 * 128 * 4 = 65536 bytes. If the read has another size the 16 vectors stay
    // empty, so callers can still index them and their comparisons fail without reading out of
    // range.
    std::vector<std::vector<uint8_t>> layers(16);
    if (read.size() == bytes)
      for (int layer = 0; layer < 16; ++layer)
        layers[layer].assign(read.begin() + layer * 65536, read.begin() + (layer + 1) * 65536);
    gpubufferRelease(texels);
    return layers;
  }
  // Turns a typed table into bytes, so that float tables are compared bit for bit and without a
  // tolerance.
  static std::vector<uint8_t> Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
  }
};

// Takes the textures from their source to a shader: the properties of each, then the stored bytes
// against the tables, files or CPU noise they come from, then single texels fetched by a program
// that is given no textures by the test.
TEST_F(MaterialsGpu, LookupTexturesHoldTheirDataAndBindByTheirShaderNames) {
  LinkLookupData();
  materialsCreateLookupTextures();
  EXPECT_EQ(ErrorLines(), 0) << Log();

  struct Row {
    const char* name;
    uint32_t size;
    GFXAPI::ImageType type;
  } rows[] = {{"LTC1", 64, GFXAPI::IMG_RGBA32F},  {"LTC2", 64, GFXAPI::IMG_RGBA32F}, {"BRDF", 256, GFXAPI::IMG_RG16F},
              {"noiseR", 256, GFXAPI::IMG_R8}, {"noiseRGBA", 256, GFXAPI::IMG_RGBA8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GFXAPI::Texture* texture = materialsGetLookupTexture(row.name);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->name, row.name);
    EXPECT_EQ(texture->width, row.size);
    EXPECT_EQ(texture->height, row.size);
    EXPECT_EQ(texture->type, row.type);
    EXPECT_EQ(texture->mips, 1);
  }
  // A name that is not in the set gives null and not some fallback texture.
  EXPECT_EQ(materialsGetLookupTexture("other"), nullptr);

  EXPECT_EQ(ReadLayer(materialsGetLookupTexture("LTC1")->id, 0), Bytes(kLtcInverseMatrixTable, kLtcTableBytes));
  EXPECT_EQ(ReadLayer(materialsGetLookupTexture("LTC2")->id, 0), Bytes(kLtcMagnitudeFresnelTable, kLtcTableBytes));
  // The raw file has no header: 256 * 256 texels of two half floats are 262144 bytes, which must
  // equal the whole texture.
  EXPECT_EQ(ReadLayer(materialsGetLookupTexture("BRDF")->id, 0),
            file_bytes(kSourceAssets / "internal/brdf_256_256_halffloat.raw"));

  const std::vector<uint8_t> noise_r = ReadLayer(materialsGetLookupTexture("noiseR")->id, 0);
  const std::vector<uint8_t> noise_rgba = ReadLayer(materialsGetLookupTexture("noiseRGBA")->id, 0);
  ASSERT_EQ(noise_r.size(), 256u * 256u);
  ASSERT_EQ(noise_rgba.size(), 256u * 256u * 4u);
  // Fixed values pin the noise itself. The comparison with materialsMakeNoise further down could
  // not notice a change in the generator, as both sides would change together.
  EXPECT_EQ(noise_r[0], 144);
  EXPECT_EQ(noise_rgba[0], 168);
  EXPECT_EQ(noise_rgba[2], 183);
  EXPECT_EQ(noise_rgba[3], 195);
  // Both coordinates wrap at 256. Red at (0, 0) must be found as green at (37, 17), which is byte
  // (17 * 256 + 37) * 4 + 1 = 17557. Counting the mismatches gives one failure message where a
  // check per texel could give 65536.
  int mismatches = 0;
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x)
      mismatches += noise_rgba[(((y + 17) % 256) * 256 + (x + 37) % 256) * 4 + 1] != noise_rgba[(y * 256 + x) * 4];
  EXPECT_EQ(mismatches, 0) << "green is red moved by (37, 17)";
  std::vector<uint8_t> cpu_r, cpu_rgba;
  // These CPU copies are also the source of the expected noise texels for the shader fetches
  // below.
  materialsMakeNoise(cpu_r, cpu_rgba);
  EXPECT_EQ(noise_r, cpu_r);
  EXPECT_EQ(noise_rgba, cpu_rgba);

  GFXAPI::TextureArray* blue_noise = materialsGetBlueNoiseArray();
  ASSERT_NE(blue_noise, nullptr);
  EXPECT_EQ(blue_noise->name, "BlueNoiseArray");
  EXPECT_EQ(blue_noise->width, 128u);
  EXPECT_EQ(blue_noise->layers, 16);
  EXPECT_EQ(blue_noise->type, GFXAPI::IMG_RGBA8);
  const std::vector<std::vector<uint8_t>> layers = ReadBlueNoiseLayers();
  for (int layer = 0; layer < 16; ++layer) {
    std::vector<uint8_t> expected;
    uint32_t w = 0, h = 0;
    // The expected layer is decoded from the source PNG, so a layer stored in the wrong order
    // shows up as a mismatch under its own number.
    ASSERT_TRUE(lookup::png_read_rgba((kSourceAssets / blue_noise_name(layer)).string(), expected, w, h)) << layer;
    EXPECT_EQ(layers[layer], expected) << "layer " << layer;
  }

  // A program that declares them samples them without binding them itself.
  ShaderProgram* program = nullptr;
  // Most fetches use different x and y, so a table with rows and columns swapped would give
  // another texel. The blue noise fetch takes layer 15, the last one.
  programs_.push_back(shaderCreateComputeProgram(shaderBuildGenericFromString("lookups", R"(#version 460
layout(local_size_x = 1) in;
uniform sampler2D s_LTC1;
uniform sampler2D s_LTC2;
uniform sampler2D s_BRDF;
uniform sampler2D s_NoiseR;
uniform sampler2D s_NoiseRGBA;
uniform sampler2DArray s_BlueNoise;
layout(std430) buffer Results { vec4 results[6]; };
void main() {
  results[0] = texelFetch(s_LTC1, ivec2(5, 7), 0);
  results[1] = texelFetch(s_LTC2, ivec2(9, 3), 0);
  results[2] = texelFetch(s_BRDF, ivec2(100, 30), 0);
  results[3] = texelFetch(s_NoiseR, ivec2(1, 0), 0);
  results[4] = texelFetch(s_NoiseRGBA, ivec2(0, 0), 0);
  results[5] = texelFetch(s_BlueNoise, ivec3(3, 4, 15), 0);
}
)",
                                                                              SHADER_STAGE_COMPUTE, {})));
  program = programs_.back().get();
  ASSERT_EQ(program->failed, 0u);
  // Six vec4 values of 16 bytes each, packed without gaps under std430.
  GpuBuffer* results = gpubufferCreate("Results", 6 * 16);
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(program));
    BufferBindingMap buffers;
    buffers["Results"] = BufferBinding::Whole(results);
    ctx.BindBuffers(buffers);
    ctx.Dispatch(1, 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
  }
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(results);
  // The size is checked first because the memcpy below copies the full 96 bytes whatever the
  // vector holds.
  ASSERT_EQ(bytes.size(), 6u * 16);
  float got[6][4];
  std::memcpy(got, bytes.data(), sizeof(got));
  const std::vector<uint8_t> brdf = file_bytes(kSourceAssets / "internal/brdf_256_256_halffloat.raw");
  uint16_t brdf_texel[2];
  // Column 100 of row 30 is texel 30 * 256 + 100 = 7780. At 4 bytes a texel it starts at byte
  // 31120 and holds two half floats.
  std::memcpy(brdf_texel, &brdf[(30 * 256 + 100) * 4], 4);
  std::vector<uint8_t> blue;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(lookup::png_read_rgba((kSourceAssets / blue_noise_name(15)).string(), blue, w, h));
  // The index counts floats, not bytes: texel (5, 7) is 7 * 64 + 5 = 453, so its four floats start
  // at 1812. For the second table, texel (9, 3) starts at 804.
  const float* ltc1 = &kLtcInverseMatrixTable[(7 * 64 + 5) * 4];
  const float* ltc2 = &kLtcMagnitudeFresnelTable[(3 * 64 + 9) * 4];
  // Channels that a format lacks are filled in as 0, 0, 1, the values a fetch gives for them. They
  // only complete the rows, as the loop below stops at the channel count of each format.
  const float expected[6][4] = {
      {ltc1[0], ltc1[1], ltc1[2], ltc1[3]},
      {ltc2[0], ltc2[1], ltc2[2], ltc2[3]},
      {imgHalfToFloat(brdf_texel[0]), imgHalfToFloat(brdf_texel[1]), 0, 1},
      {cpu_r[1] / 255.0f, 0, 0, 1},
      {cpu_rgba[0] / 255.0f, cpu_rgba[1] / 255.0f, cpu_rgba[2] / 255.0f, cpu_rgba[3] / 255.0f},
      {blue[(4 * 128 + 3) * 4] / 255.0f, blue[(4 * 128 + 3) * 4 + 1] / 255.0f, blue[(4 * 128 + 3) * 4 + 2] / 255.0f,
       blue[(4 * 128 + 3) * 4 + 3] / 255.0f},
  };
  const char* names[6] = {"s_LTC1", "s_LTC2", "s_BRDF", "s_NoiseR", "s_NoiseRGBA", "s_BlueNoise"};
  const int channels[6] = {4, 4, 2, 1, 4, 4};  // what each table's format holds
  // The tolerance covers rounding in the conversion to float only. It is far below one 8-bit step,
  // 1/255 or about 0.004, so a neighbouring byte value would fail.
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < channels[i]; ++c) EXPECT_NEAR(got[i][c], expected[i][c], 1e-6f) << names[i] << " channel " << c;
  EXPECT_EQ(Log().find("Missing:<"), std::string::npos) << Log();
  gpubufferRelease(results);
}

// Each broken data file is reported and its texture or layer reads zero; the rest load.
TEST_F(MaterialsGpu, MissingOrMalformedLookupDataLeavesZero) {
  // A real folder is made here in place of the link, so the broken files stay in the scratch
  // directory.
  const fs::path internal = dir_ / "assets" / "internal";
  fs::create_directories(internal / "textures/bluenoise/128");
  // The bytes are non-zero on purpose: if the 1000 bytes were uploaded in part, the check for an
  // all-zero table would see them.
  testsupport::write_file(internal / "brdf_256_256_halffloat.raw", std::string(1000, '\x3c'));
  // A valid PNG of the wrong size, filled with 200, so that a partial copy into the 128 x 128
  // layer would show as non-zero texels.
  const std::vector<uint8_t> small(64 * 64 * 4, 200);
  const std::vector<uint8_t> small_png = lookup::png_encode_rgba(small.data(), 64, 64);
  testsupport::write_file(internal / blue_noise_name(1).substr(9), std::string(small_png.begin(), small_png.end()));
  // The one good layer lies between two broken ones, which shows that loading goes on after a
  // failure and that a good image still lands in its own layer.
  fs::copy_file(kSourceAssets / blue_noise_name(2), internal / blue_noise_name(2).substr(9));
  testsupport::write_file(internal / blue_noise_name(3).substr(9), "not a png at all");
  // Layers 0 and 4 to 15 are missing.

  materialsCreateLookupTextures();
  const std::string log = Log();
  EXPECT_NE(log.find("BRDF table <internal/brdf_256_256_halffloat.raw> holds 1000 bytes, 262144 expected: the table "
                     "stays zero"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Blue noise image <" + blue_noise_name(1) + "> is 64x64 rgba8, 128x128 rgba8 expected: layer 1 "
                     "stays zero"),
            std::string::npos)
      << log;
  // For the missing file and the undecodable one only the name is required in the log, not the
  // wording. The good layer's name must not appear there.
  EXPECT_NE(log.find("<" + blue_noise_name(0) + ">"), std::string::npos) << log;
  EXPECT_NE(log.find("<" + blue_noise_name(3) + ">"), std::string::npos) << log;
  EXPECT_EQ(log.find("<" + blue_noise_name(2) + ">"), std::string::npos) << log;

  // Zero is checked on the whole texture: 262144 bytes, the size the file should have had.
  EXPECT_EQ(ReadLayer(materialsGetLookupTexture("BRDF")->id, 0), std::vector<uint8_t>(256 * 256 * 4, 0));
  GFXAPI::TextureArray* blue_noise = materialsGetBlueNoiseArray();
  ASSERT_NE(blue_noise, nullptr);
  const std::vector<uint8_t> zero(128 * 128 * 4, 0);
  const std::vector<std::vector<uint8_t>> layers = ReadBlueNoiseLayers();
  for (int layer = 0; layer < 16; ++layer) {
    // Zero is expected for the 15 layers without a usable image. For layer 2 the decoder replaces
    // it with the source image.
    std::vector<uint8_t> expected = zero;
    uint32_t w = 0, h = 0;
    if (layer == 2) {
      ASSERT_TRUE(lookup::png_read_rgba((kSourceAssets / blue_noise_name(2)).string(), expected, w, h));
    }
    EXPECT_EQ(layers[layer], expected) << "layer " << layer;
  }
  // The tables compiled in do not depend on files.
  EXPECT_EQ(ReadLayer(materialsGetLookupTexture("LTC1")->id, 0), Bytes(kLtcInverseMatrixTable, kLtcTableBytes));
}

// Here the lookup folder is not set up at all, so the file cannot be opened, unlike the case above
// where it opens with the wrong length. The texture must still be created, since it is read back.
TEST_F(MaterialsGpu, AMissingBrdfFileLeavesTheTableZero) {
  materialsCreateLookupTextures();
  EXPECT_NE(Log().find("internal/brdf_256_256_halffloat.raw"), std::string::npos) << Log();
  EXPECT_EQ(ReadLayer(materialsGetLookupTexture("BRDF")->id, 0), std::vector<uint8_t>(256 * 256 * 4, 0));
}

// --- The G-buffer ----------------------------------------------------------------------

// The frame material record as the shaders declare it (MaterialPropertiesGPU).
struct MaterialRecord {
  // Three floats and the single float after them fill 16 bytes, so diffuse, emissive and
  // triplanar_scale start at offsets 0, 16 and 32.
  float diffuse[3];
  float transparency;
  float emissive[3];
  float roughness;
  float triplanar_scale[3];
  // Completes the 16 bytes begun by triplanar_scale and keeps normal_factor at offset 48.
  float pad0;
  float normal_factor;
  float emissive_factor;
  float temporal_accumulation_factor;
  float shadowmap_bias;
  float metalness;
  int32_t albedo_texture_idx;
  int32_t emissive_texture_idx;
  int32_t normal_texture_idx;
  int32_t metalness_roughness_texture_idx;
  uint32_t flags;
  // The fields before this end at byte 88. Two more words bring the record to 96, a multiple of
  // 16.
  uint32_t pad1[2];
};
// The size is also the stride of the table. BuildScene fills entry 2, which starts at byte 192,
// and a record of another size would shift it away from where the shader looks.
static_assert(sizeof(MaterialRecord) == 96);

// BuildScene fills this by position, so the order of the fields matters there as well as for the
// shader. 16 + 12 + 4 + 4 bytes make 36.
struct BaseMaterialRecord {
  float color[4];
  int32_t option[3];
  int32_t material_index;
  uint32_t tag_mask;
};
static_assert(sizeof(BaseMaterialRecord) == 36);

// The CPU reading of the G-buffer's encoding (shaders/materials/gbuffer.glsl).
std::array<float, 3> decode_normal(uint32_t packed) {
  const std::array<double, 3> n = testsupport::decode_gbuffer_normal(packed);
  return {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
}

// 16 x 16 targets of the G-buffer's formats in the slots of "deferred_deep".
struct GBuffer {
  Texture* depth;
  Texture* albedo;
  Texture* normal;
  Texture* material;
  Texture* emissive;
  GFXAPI::Framebuffer* fb;
};

// What one texel of every target holds after a draw.
struct GBufferTexel {
  float depth;
  uint16_t albedo[4];
  uint32_t normal;
  uint16_t material[4];
  uint16_t emissive[4];
  // A comparison of raw bytes, so floats must match bit for bit and 0.0 differs from -0.0. It
  // works because the fields, 4 + 8 + 4 + 8 + 8 bytes, leave no padding. A new field that brings
  // padding would make equal texels compare as different.
  bool operator==(const GBufferTexel& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};

class GBufferDraw : public MaterialsGpu {
 protected:
  GBuffer MakeGBuffer() {
    GBuffer g;
    g.depth = Target("depth", GFXAPI::IMG_DEPTH32F_STENCIL8);
    g.albedo = Target("albedo", GFXAPI::IMG_RGBA16F);
    g.normal = Target("normal", GFXAPI::IMG_R32UI);
    g.material = Target("material", GFXAPI::IMG_RGBA16UI);
    g.emissive = Target("emissive", GFXAPI::IMG_RGBA16F);
    // The order sets the attachment slots: depth first, then the colour targets in the order in
    // which the material's program writes them.
    g.fb = Framebuffer({g.depth, g.albedo, g.normal, g.material, g.emissive});
    return g;
  }
  // The clear of the deferred frame: empty normals have bit 31 set.
  void Clear(const GBuffer& g) {
    ClearDepthStencil(g.depth, 1.0f, 0);
    ClearColour(g.albedo, {{0, 0, 0, 1}});
    VkClearColorValue empty{};
    // A packed normal leaves its two top bits clear, as ExpectDrawn checks, so this value cannot
    // be mistaken for a drawn one. Outside expects the same clear values and has to follow any
    // change here.
    empty.uint32[0] = 0x80000000u;
    ClearColour(g.normal, empty);
    ClearColour(g.material, VkClearColorValue{});
    ClearColour(g.emissive, {{0, 0, 0, 0}});
  }
  std::vector<GBufferTexel> ReadBack(const GBuffer& g) {
    // Only the depth aspect is read, so depth arrives as one 4-byte float per texel without the
    // stencil.
    const std::vector<uint8_t> depth = Read(g.depth, VK_IMAGE_ASPECT_DEPTH_BIT);
    const std::vector<uint8_t> albedo = Read(g.albedo, VK_IMAGE_ASPECT_COLOR_BIT);
    const std::vector<uint8_t> normal = Read(g.normal, VK_IMAGE_ASPECT_COLOR_BIT);
    const std::vector<uint8_t> material = Read(g.material, VK_IMAGE_ASPECT_COLOR_BIT);
    const std::vector<uint8_t> emissive = Read(g.emissive, VK_IMAGE_ASPECT_COLOR_BIT);
    std::vector<GBufferTexel> texels(kSize * kSize);
    for (uint32_t i = 0; i < kSize * kSize; ++i) {
      // The strides follow the formats: 4 bytes for depth and for the R32UI normal, 8 for the
      // targets with four 16-bit channels. Texels are stored row by row, and tests index them as y
      // * kSize + x.
      std::memcpy(&texels[i].depth, &depth[i * 4], 4);
      std::memcpy(texels[i].albedo, &albedo[i * 8], 8);
      std::memcpy(&texels[i].normal, &normal[i * 4], 4);
      std::memcpy(texels[i].material, &material[i * 8], 8);
      std::memcpy(texels[i].emissive, &emissive[i * 8], 8);
    }
    return texels;
  }

  using InstanceTransform = std::array<float, 12>;  // three rows of a 3 x 4 matrix
  using InstanceColour = std::array<uint16_t, 4>;  // half floats

  // A triangle whose local corners, turned a quarter about +Z by the item's matrix, land
  // on the lower-left half of the target, counter-clockwise; its normals (0, 1, 0) turn
  // into (-1, 0, 0). Every record the "flat" programs read is bound by hand: the
  // attributes (a dummy for the missing VTXUV1), the header, the instances, the
  // transforms (orthographic, depth 0.5 at z = -0.5, tessellation factor 4), the draw's
  // material block (entry 2, tags 0x80010003) and a table whose entry 2 is the material.
  void BuildScene(const std::vector<InstanceTransform>& transforms, const std::vector<InstanceColour>& colours) {
    // The first four built-in attributes, filled below by the same index: position, normal, vertex
    // colour and the first UV set.
    AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1], BuiltinVertexAttributes[2],
                                BuiltinVertexAttributes[3]};
    triangle_ = geomCreate(3, 1, 1024, 1, attributes);
    ASSERT_NE(triangle_, nullptr);
    // The quarter turn maps (x, y) to (-y, x), so the corners land on (-1, -1), (1, -1) and (-1,
    // 1).
    const float coords[9] = {-1, 1, -0.5f, -1, -1, -0.5f, 1, 1, -0.5f};
    const float normals[9] = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    // The vertex colour is multiplied by the material's diffuse: (0.5, 1, 0.25) times (1, 0.5, 1)
    // gives the (0.5, 0.5, 0.25) that Inside expects. Both have a factor other than 1, so leaving
    // either out changes the result.
    const float albedo[9] = {0.5f, 1, 0.25f, 0.5f, 1, 0.25f, 0.5f, 1, 0.25f};
    const float uv[6] = {0, 0, 1, 0, 0, 1};
    std::memcpy(geomGetAttributeData(triangle_, 0, 0), coords, sizeof(coords));
    std::memcpy(geomGetAttributeData(triangle_, 1, 0), normals, sizeof(normals));
    std::memcpy(geomGetAttributeData(triangle_, 2, 0), albedo, sizeof(albedo));
    std::memcpy(geomGetAttributeData(triangle_, 3, 0), uv, sizeof(uv));
    triangle_->surfaces[0]->AddTriangle(0, 1, 2);
    geomUpload(triangle_, 0, 3);

    // Offsets are given in bytes, as in the shader's block, while transform_ is an array of
    // floats: offset 64 is element 16.
    auto put = [&](int at, const std::array<float, 16>& m) { std::memcpy(&transform_[at / 4], m.data(), 64); };
    const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::array<float, 16> quarter = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Depth is -z with w = 1, so z = -0.5 gives 0.5, and a vertex moved to z = -0.4 gives 0.4,
    // which is nearer.
    const std::array<float, 16> projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    put(0, quarter);
    put(64, identity);
    put(128, quarter);
    put(192, quarter);
    put(256, quarter);
    put(320, projection);
    put(384, identity);
    put(448, identity);
    // The eight matrices take 512 bytes, so the first float after them is element 512 / 4 = 128.
    transform_[128] = 4.0f;  // tessellation: factor 4 everywhere
    // Both 16-bit halves of the tag mask are non-zero and different, so a lost or swapped half
    // shows in the material target.
    base_ = {{1, 1, 1, 1}, {0, 0, 0}, 2, 0x80010003u};
    // Entries 0 and 1 stay zero. A shader that read the wrong entry would write black albedo and
    // no emission.
    MaterialRecord materials[3] = {};
    MaterialRecord& record = materials[2];
    record.diffuse[0] = 1, record.diffuse[1] = 0.5f, record.diffuse[2] = 1;
    record.emissive[0] = 0.5f, record.emissive[1] = 0.25f, record.emissive[2] = 1;
    // The factor scales the emissive colour: (0.5, 0.25, 1) times 2 is the (1, 0.5, 2) that Inside
    // expects.
    record.emissive_factor = 2;
    record.roughness = 0.75f;
    record.metalness = 0.25f;
    record.normal_factor = 1;
    // With -1 in the four texture indices the surface comes from the plain factors, which is what
    // Inside is worked out from.
    record.albedo_texture_idx = record.emissive_texture_idx = record.normal_texture_idx =
        record.metalness_roughness_texture_idx = -1;
    const uint32_t count = static_cast<uint32_t>(transforms.size());
    // Draw takes its instance count from the last element, so the shader's record and the draw
    // call agree.
    instance_params_ = {int32_t(count), 3, 0, int32_t(count)};
    const std::vector<uint32_t> cards(count, 0);
    // Buffers are at least 16 bytes long, as a single instance needs only 4 bytes of cards or 8 of
    // colour, but only the given bytes are uploaded. They are kept in owned_ and released in
    // TearDown.
    auto buffer = [&](const char* name, const void* data, size_t size) {
      GpuBuffer* b = gpubufferCreate(name, std::max<size_t>(size, 16));
      gpubufferUploadNow(b, 0, size, data);
      owned_.push_back(b);
      return b;
    };
    for (size_t i = 0; i < triangle_->attributes.size(); ++i)
      buffers_[triangle_->attributes[i].name] = BufferBinding::Whole(triangle_->attribute_buffers[i]);
    const float zero[8] = {};
    buffers_["VTXUV1"] = BufferBinding::Whole(buffer("Dummy", zero, sizeof(zero)));  // the geometry lacks it
    buffers_["VTXCustom0"] = BufferBinding::Whole(buffer("DummyCustom0", zero, sizeof(zero)));  // and this one
    buffers_["GeometryInformationBuffer"] = BufferBinding::Whole(triangle_->header);
    // The blocks passed as CpuData are fixture members, not locals, so the pointers are still
    // valid when Draw runs after this method has returned.
    buffers_["InstanceParamsBuffer"] = BufferBinding::CpuData(instance_params_.data(), 16);
    buffers_["InstanceTransformBuffer"] =
        BufferBinding::Whole(buffer("InstanceTransforms", transforms.data(), count * sizeof(InstanceTransform)));
    buffers_["InstanceColorBuffer"] =
        BufferBinding::Whole(buffer("InstanceColors", colours.data(), count * sizeof(InstanceColour)));
    buffers_["InstanceFlipbookCardBuffer"] = BufferBinding::Whole(buffer("InstanceCards", cards.data(), count * 4));
    buffers_["TransformParamsBuffer"] = BufferBinding::CpuData(transform_, sizeof(transform_));
    buffers_["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base_, sizeof(base_));
    buffers_["MaterialPropertiesDataBuffer"] = BufferBinding::Whole(buffer("Materials", materials, sizeof(materials)));
    gbuffer_ = MakeGBuffer();
  }
  // The geometry and buffers made by BuildScene go before the base fixture is torn down.
  void TearDown() override {
    geomDestroy(triangle_);
    for (GpuBuffer* buffer : owned_) gpubufferRelease(buffer);
    MaterialsGpu::TearDown();
  }

  // The scene's instances drawn with the material's Deferred program (back faces
  // culled, depth tested), read back.
  std::vector<GBufferTexel> Draw(Material* material) {
    // Clearing on every call lets a test draw several materials and compare the results, since
    // nothing of the previous draw is left. The log is reset next, so the error count below covers
    // this draw and not the building of the materials.
    Clear(gbuffer_);
    log_reset_for_tests();
    CommandContext ctx;
    EXPECT_TRUE(BeginRenderGfxMaterial(ctx, material, Renderer::Deferred, gbuffer_.fb, RenderState{}));
    BindMaterialTextures(ctx, {});
    ctx.BindBuffers(buffers_);
    ctx.DrawIndexed(DrawTopology::Triangles, triangle_->surfaces[0]->index_buffer, 3,
                    static_cast<uint32_t>(instance_params_[3]));
    ctx.EndRender();
    EXPECT_EQ(ErrorLines(), 0) << Log();
    return ReadBack(gbuffer_);
  }

  // What a texel of the scene's material holds, with the albedo scaled and at a depth.
  static GBufferTexel Inside(float albedo_scale, float depth) {
    // The normal stays zero here, because ExpectDrawn checks it on its own and blanks it before
    // comparing.
    GBufferTexel inside{};
    inside.depth = depth;
    // The scale stands for the instance colour and leaves alpha alone: a scale of 0.5 gives (0.25,
    // 0.25, 0.125, 1). The emissive colour below is not tinted.
    const float albedo[4] = {0.5f * albedo_scale, 0.5f * albedo_scale, 0.25f * albedo_scale, 1};
    for (int c = 0; c < 4; ++c) inside.albedo[c] = imgFloatToHalf(albedo[c]);
    // Each value is scaled by 255 and rounded: 0.25 gives 63.75, stored as 64, and 0.75 gives
    // 191.25, stored as 191. Metalness takes the low byte and roughness the high one.
    inside.material[0] = static_cast<uint16_t>(64 | (191 << 8));  // metalness 0.25, roughness 0.75
    inside.material[1] = 2;
    // The tag mask 0x80010003 is stored in two channels, the low half first.
    inside.material[2] = 0x0003;
    inside.material[3] = 0x8001;
    const float emissive[4] = {1, 0.5f, 2, 1};
    for (int c = 0; c < 4; ++c) inside.emissive[c] = imgFloatToHalf(emissive[c]);
    return inside;
  }
  // A texel the draw did not touch: the values that Clear writes.
  static GBufferTexel Outside() {
    GBufferTexel outside{};
    outside.depth = 1.0f;
    outside.albedo[3] = imgFloatToHalf(1.0f);
    outside.normal = 0x80000000u;
    return outside;
  }
  // A drawn texel: a normal the encoding gives (-1, 0, 0), and otherwise the expectation.
  static void ExpectDrawn(GBufferTexel texel, const GBufferTexel& expected) {
    // This also rejects the cleared value 0x80000000, so an uncovered pixel fails here before its
    // normal is decoded.
    ASSERT_EQ(texel.normal & 0xC0000000u, 0u);
    const std::array<float, 3> n = decode_normal(texel.normal);
    EXPECT_NEAR(n[0], -1.0f, 1e-4f);
    EXPECT_NEAR(n[1], 0.0f, 1e-4f);
    EXPECT_NEAR(n[2], 0.0f, 1e-4f);
    texel.normal = 0;  // compared above
    ASSERT_TRUE(texel == expected);
  }

  GeometryInformation* triangle_ = nullptr;
  std::vector<GpuBuffer*> owned_;
  BufferBindingMap buffers_;
  // 544 bytes: eight 4 x 4 matrices, then eight floats of which BuildScene sets the first.
  float transform_[136] = {};
  BaseMaterialRecord base_{};
  std::array<int32_t, 4> instance_params_{};
  GBuffer gbuffer_{};
};

// The rows of a 3 x 4 matrix, with the translation in the last column: elements 3, 7 and 11.
const std::array<float, 12> kIdentityInstance = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// The plain draw is checked against computed values, then serves as the reference for the two
// tessellated draws.
TEST_F(GBufferDraw, ATriangleDrawnWithFlatDecodesToItsSurfaceAndTheVariantCoversTheSamePixels) {
  materialsBuildRoots();
  Material* flat = findRootMaterial("flat");
  ASSERT_NE(flat, nullptr);
  // 0x3C00 is 1.0 as a half float, so the instance colour leaves the albedo unchanged.
  BuildScene({kIdentityInstance}, {{0x3C00, 0x3C00, 0x3C00, 0x3C00}});

  // A material derived from "flat" draws without tessellation once rebuilt (back faces
  // culled, as the deferred pass does).
  std::unique_ptr<Material> derived = Material::CloneFromRoot(flat);
  derived->rebuild_countdown = 1;
  ASSERT_NE(derived->GetProgram(Renderer::Deferred), nullptr);
  ASSERT_EQ(derived->GetProgram(Renderer::Deferred)->tessellation, nullptr);
  const std::vector<GBufferTexel> plain = Draw(derived.get());
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      // The long edge runs from the top left to the bottom right corner and passes exactly through
      // the pixel centres with x == y. Whether such a pixel is covered is up to the edge rule, so
      // it is left out.
      if (x == y) continue;  // centres on the diagonal edge
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      // Rows count from the top, so the lower-left half is x < y: pixel (2, 9) is inside and (9,
      // 2) is outside.
      if (x < y) {
        ExpectDrawn(plain[y * kSize + x], Inside(1.0f, 0.5f));
      } else {
        ASSERT_TRUE(plain[y * kSize + x] == Outside());
      }
    }
  }

  // Its tessellated variant (four subdivisions per edge) covers the same pixels with the
  // same values, and so does the root, whose program keeps its tessellation stages.
  derived->use_variant = true;
  ASSERT_NE(derived->GetProgram(Renderer::Deferred), nullptr);
  ASSERT_NE(derived->GetProgram(Renderer::Deferred)->tessellation, nullptr);
  ASSERT_NE(flat->GetProgram(Renderer::Deferred)->tessellation, nullptr);
  for (Material* material : {derived.get(), flat}) {
    SCOPED_TRACE(material == flat ? "the root" : "the variant");
    // The comparison is exact and includes the packed normal, so the vertices added by
    // tessellation must not change even the last bit of an interpolated value.
    const std::vector<GBufferTexel> tessellated = Draw(material);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x)
        if (x != y) { ASSERT_TRUE(plain[y * kSize + x] == tessellated[y * kSize + x]) << "pixel " << x << "," << y; }
  }
}

// Two instances of the triangle: the second moved by one unit to the right and 0.1
// towards the camera (after the item's matrix) and coloured half grey; where both cover
// a pixel the nearer one wins.
TEST_F(GBufferDraw, InstancesPlaceAndTintTheirCopies) {
  materialsBuildRoots();
  std::unique_ptr<Material> material = Material::CloneFromRoot(findRootMaterial("flat"));
  material->rebuild_countdown = 1;
  // Moving by 1 in a clip space 2 units wide shifts the second triangle by half the target, kSize
  // / 2 pixels. 0x3800 is 0.5 as a half float, and its alpha stays 1.
  BuildScene({kIdentityInstance, {{1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0.1f}}},
             {{0x3C00, 0x3C00, 0x3C00, 0x3C00}, {0x3800, 0x3800, 0x3800, 0x3C00}});
  const std::vector<GBufferTexel> texels = Draw(material.get());
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      if (x == y || x == y + kSize / 2) continue;  // centres on a diagonal edge
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      // With 16 pixels the second triangle starts at column 8 and covers x - 8 < y. Pixel (10, 5)
      // belongs to it alone, while (10, 12) lies in both and must show the second.
      const bool second = x >= kSize / 2 && x - kSize / 2 < y;
      const bool first = x < y;
      // Depth 0.5 - 0.1 for the second: nearer, as z grows towards the camera.
      if (second) {
        ExpectDrawn(texels[y * kSize + x], Inside(0.5f, 0.4f));
      } else if (first) {
        ExpectDrawn(texels[y * kSize + x], Inside(1.0f, 0.5f));
      } else {
        ASSERT_TRUE(texels[y * kSize + x] == Outside());
      }
    }
  }
}

// The encoding's GLSL functions, run on the GPU over awkward normals and materials: what
// they pack is what the CPU decoder reads, and what they unpack is what went in.
TEST_F(MaterialsGpu, TheGBufferEncodingRoundTripsOnTheGpu) {
  // The tag mask travels through a float as raw bits, not as a number. Two padding words bring a
  // Result to 64 bytes, the same size as the C++ struct below.
  programs_.push_back(shaderCreateComputeProgram(shaderBuildGenericFromString("gbuffer", R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(local_size_x = 1) in;
struct Case { vec4 normal; vec4 material; };
layout(std430) buffer Cases { Case cases[8]; };
struct Result { uvec4 packed_material; vec4 normal; vec4 material; uint packed_normal; uint empty; uint pad0; uint pad1; };
layout(std430) buffer Results { Result results[8]; };
void main() {
  for (int i = 0; i < 8; ++i) {
    uint n = gbuffer_pack_normal(cases[i].normal.xyz);
    uvec4 m = gbuffer_pack_material(cases[i].material.x, cases[i].material.y, uint(cases[i].material.z), floatBitsToUint(cases[i].material.w));
    GBufferMaterial u = gbuffer_unpack_material(m);
    results[i].packed_normal = n;
    results[i].empty = gbuffer_is_empty(n) ? 1u : 0u;
    results[i].normal = vec4(gbuffer_unpack_normal(n), 0.0);
    results[i].packed_material = m;
    results[i].material = vec4(u.metalness, u.roughness, float(u.material_index), uintBitsToFloat(u.tag_mask));
  }
}
)",
                                                                               SHADER_STAGE_COMPUTE, {})));
  ShaderProgram* program = programs_.back().get();
  ASSERT_EQ(program->failed, 0u);
  struct Case {
    float normal[4];
    float material[4];
  };
  // Copies the bits without converting the number. Some of these patterns are not ordinary floats:
  // 0xFFFFFFFF is a NaN.
  auto bits = [](uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  };
  // The normals cover both poles, one nearly at -Z, an axis, general directions, one that is not
  // of unit length and the zero vector. The materials cover both ends of metalness and roughness,
  // the largest 16-bit index and a full tag mask.
  const Case cases[8] = {
      {{0, 0, 1, 0}, {0, 0, 0, bits(0)}},          {{0, 0, -1, 0}, {1, 1, 4095, bits(0xFFFFFFFFu)}},
      {{1, 0, 0, 0}, {0.5f, 0.25f, 7, bits(1u)}},  {{-0.6f, 0.8f, 0, 0}, {0.1f, 0.9f, 65535, bits(0x80000000u)}},
      {{0.3f, -0.4f, -0.866f, 0}, {0, 1, 1, bits(0x12345678u)}}, {{-1, -1, -1, 0}, {0.75f, 0, 3, bits(2u)}},
      {{0, 0.001f, -1, 0}, {0.2f, 0.2f, 9, bits(0)}}, {{0, 0, 0, 0}, {0, 0, 0, bits(0)}},
  };
  GpuBuffer* input = gpubufferCreate("Cases", sizeof(cases));
  gpubufferUploadNow(input, 0, sizeof(cases), cases);
  // The fields must stay in the order and at the offsets of the shader's Result, as the whole
  // buffer is copied into an array of these.
  struct Result {
    uint32_t packed_material[4];
    float normal[4];
    float material[4];
    uint32_t packed_normal, empty, pad[2];
  };
  GpuBuffer* output = gpubufferCreate("Results", 8 * sizeof(Result));
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(program));
    BufferBindingMap buffers;
    buffers["Cases"] = BufferBinding::Whole(input);
    buffers["Results"] = BufferBinding::Whole(output);
    ctx.BindBuffers(buffers);
    ctx.Dispatch(1, 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
  }
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(output);
  ASSERT_EQ(bytes.size(), sizeof(Result[8]));
  Result results[8];
  std::memcpy(results, bytes.data(), sizeof(results));
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    const Result& r = results[i];
    float n[3] = {c.normal[0], c.normal[1], c.normal[2]};
    // The encoding keeps only the direction, so the input is normalised before comparing: (-1, -1,
    // -1) is expected back as about -0.577 on each axis.
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len == 0) n[2] = len = 1;  // a zero vector packs as +Z
    EXPECT_EQ(r.packed_normal & 0xC0000000u, 0u);
    EXPECT_EQ(r.empty, 0u);
    const std::array<float, 3> cpu = decode_normal(r.packed_normal);
    for (int k = 0; k < 3; ++k) {
      // The first tolerance allows for the precision lost in packing. The second is tighter,
      // because the CPU and the shader decode the same packed bits and differ only in float
      // arithmetic.
      EXPECT_NEAR(r.normal[k], n[k] / len, 2e-4f) << "axis " << k;
      EXPECT_NEAR(cpu[k], r.normal[k], 1e-5f) << "axis " << k;
    }
    uint32_t tag_mask;
    std::memcpy(&tag_mask, &c.material[3], 4);
    // Case 2 has metalness 0.5 and roughness 0.25: 127.5 rounds up to 128 and 63.75 to 64, so the
    // word is 128 + 64 * 256 = 16512.
    EXPECT_EQ(r.packed_material[0], uint32_t(std::lround(c.material[0] * 255)) | (uint32_t(std::lround(c.material[1] * 255)) << 8));
    EXPECT_EQ(r.packed_material[1], uint32_t(c.material[2]) & 0xFFFFu);
    // For 0x12345678 this channel holds 0x5678 and the next one 0x1234.
    EXPECT_EQ(r.packed_material[2], tag_mask & 0xFFFFu);
    EXPECT_EQ(r.packed_material[3], tag_mask >> 16);
    // Rounding to 8 bits moves a value by at most half a step, 0.5 / 255. The small extra term
    // covers float error at exactly half a step.
    EXPECT_NEAR(r.material[0], c.material[0], 0.5f / 255 + 1e-6f);
    EXPECT_NEAR(r.material[1], c.material[1], 0.5f / 255 + 1e-6f);
    // Exact equality is fine here, since a float holds whole numbers up to 65535 without loss.
    EXPECT_EQ(r.material[2], c.material[2]);
    // Compared as bytes because the mask 0xFFFFFFFF is a NaN when read as a float, and a NaN is
    // not equal to itself.
    EXPECT_EQ(std::memcmp(&r.material[3], &c.material[3], 4), 0);
  }
  gpubufferRelease(input);
  gpubufferRelease(output);
}

}  // namespace
