// The frame's light list and material table on lavapipe with validation on: the
// uploaded ranges hold the records the CPU built, and a shader that reads the light
// list finds every light's textures at the sampler slots its record names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/material_table.h"
#include "support/gpu_buffer_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "support/texture_gpu_util.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// Fixture for tests that upload the frame's tables and read them back on the GPU. It owns the
// lights given to the builder, keeps the global tables from leaking into the next test, and has a
// compute program that copies both tables out through their shader bindings.
class FrameTables : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    frame_materials_begin_frame();
  }
  // The GPU is drained before the tables and lights its commands may still use are dropped, and
  // the base goes last. The tables are globals, so without the reset the next test would start
  // with this one's ranges and texture list.
  void TearDown() override {
    Idle();
    deferredResetFrameTables();
    FrameMaterialTextures.Clear();
    frame_materials_begin_frame();
    lights_.clear();
    GraphicsPasses::TearDown();
  }
  // Takes ownership and returns the same pointer, which stays valid until TearDown, after the test
  // body has ended.
  Light* Add(Light* light) {
    lights_.emplace_back(light);
    return light;
  }
  std::vector<Light*> Lights() const {
    std::vector<Light*> out;
    for (const auto& light : lights_) out.push_back(light.get());
    return out;
  }
  // The two tables' bytes as a shader reads them through their bindings: every word
  // of "LightPropertiesBuffer", then of "MaterialPropertiesDataBuffer".
  std::vector<uint8_t> ReadThroughBindings(const GpuTransientRange& lights, const GpuTransientRange& materials) {
    // Built on the first call and reused by later ones. programs_ owns the program; copier_ only
    // points at it.
    if (!copier_) {
      programs_.push_back(
          shaderCreateComputeProgram(shaderBuildGenericFromString("copier", kCopier, SHADER_STAGE_COMPUTE, {})));
      copier_ = programs_.back().get();
      EXPECT_EQ(copier_->failed, 0u) << Log();
    }
    GpuBuffer* out = gpubufferCreate("Copied", kLightBytes + kMaterialBytes);
    EXPECT_NE(out, nullptr);
    CommandContext ctx;
    EXPECT_TRUE(ctx.BeginRenderCompute(copier_));
    BufferBindingMap buffers;
    buffers["Copied"] = BufferBinding::Whole(out);
    buffers["LightPropertiesBuffer"] = lights;
    buffers["MaterialPropertiesDataBuffer"] = materials;
    ctx.BindBuffers(buffers);
    // One invocation copies one 4-byte word: 404864 bytes are 101216 words, which round up to 1582
    // groups of 64. The last group has 32 invocations past the end, and the shader's length test
    // turns them away.
    ctx.Dispatch(((kLightBytes + kMaterialBytes) / 4 + 63) / 64, 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
    return testsupport::read_gpu_buffer(out);
  }

  // Sixteen records of 728 bytes, 11648 in all. The shader sees the same bytes as 728 vectors of
  // 16 bytes, and its constant 2912 is this size in words, so these numbers must change together.
  static constexpr uint32_t kLightBytes = 16 * 728;
  static constexpr uint32_t kMaterialBytes = 4096 * 96;
  // The light words are declared as uvec4 because std140 would pad each element of a plain uint
  // array to 16 bytes. Word i is component i % 4 of vector i / 4, so word 2911 is component 3 of
  // vector 727. From word 2912 on, the material table follows, indexed from zero again.
  static constexpr const char* kCopier = R"(#version 460
layout(local_size_x = 64) in;
layout(std140) uniform LightPropertiesBuffer { uvec4 light_words[728]; };
layout(std430) readonly buffer MaterialPropertiesDataBuffer { uint material_words[]; };
layout(std430) buffer Copied { uint copied[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(copied.length())) return;
  if (i < 2912u) copied[i] = light_words[i / 4u][i % 4u];
  else copied[i] = material_words[i - 2912u];
}
)";
  ShaderProgram* copier_ = nullptr;

  std::vector<std::unique_ptr<Light>> lights_;
};

// Sixteen different values, so a transposed, shifted or dropped element changes the bytes
// compared: numbered(1.0f) holds 1 to 16.
Matrix numbered(float base) {
  Matrix m;
  for (int i = 0; i < 16; ++i) m.m[i] = base + static_cast<float>(i);
  return m;
}

// Gets the expected records by calling the CPU builders directly on the same input, then compares
// them with what a shader reads. This checks the way to the GPU; the meaning of the light fields
// is held by the CPU tests of the light list.
TEST_F(FrameTables, UploadedRangesHoldTheCpuRecords) {
  GFXAPI::Texture stand_ins[3];  // never bound here: the upload only numbers them
  Light* spot = Add(entCreateLightSpot(45.0f, false, 64, 64));
  spot->projector = &stand_ins[0];
  Light* shadowed = Add(entCreateLightSpot(30.0f, true, 64, 64));
  shadowed->second_maps[0] = &stand_ins[1];
  Light* cascades = Add(entCreateLightDirectional(8, 8, true, 64, 64));
  cascades->shadow_view_count = 3;
  for (Light* light : Lights()) {
    light->world = numbered(static_cast<float>(light->light_type) * 16.0f);
    light->view = numbered(1.0f);
    for (int v = 0; v < 4; ++v) light->shadow_projections[v] = numbered(static_cast<float>(v) * 0.5f);
    light->intensity = 3.0f;
  }
  deferredBuildLightList(Lights());
  ASSERT_NE(LightListRange.buffer, nullptr);
  EXPECT_EQ(LightListRange.size, kLightBytes);
  // Vulkan lets a device ask for at most 256-byte alignment of uniform buffer offsets, so a
  // multiple of 256 meets the requirement everywhere.
  EXPECT_EQ(LightListRange.offset % 256u, 0u);
  std::vector<Light*> listed;
  GpuLight expected[kLightListSize];
  light_list_build_records(Lights(), listed, expected);
  EXPECT_EQ(FrameLightList, listed);

  stand_ins[2].type = GFXAPI::IMG_RGBA8;
  MaterialParams a;
  a.albedo_texture = &stand_ins[2];
  a.roughness = 0.25f;
  MaterialParams b;
  b.normal_texture = &stand_ins[2];  // the same image as a linear map: a second pair
  b.transparent = true;
  // Index 0 is not handed out to a registered material, so the first one gets 1. The byte
  // comparison below still covers record 0.
  ASSERT_EQ(frame_materials_register(a, matIdentity()), 1);
  ASSERT_EQ(frame_materials_register(b, matIdentity()), 2);
  deferredUploadMaterials();
  ASSERT_NE(MaterialTableRange.buffer, nullptr);
  EXPECT_EQ(MaterialTableRange.size, kMaterialBytes);
  auto records = std::make_unique<GpuMaterial[]>(kFrameMaterialCapacity);
  MaterialTextureList textures;
  material_table_build_records(FrameMaterials.slots, FrameMaterials.count, textures, records.get());
  // One image gives two entries because it serves once as albedo and once as normal map. The
  // records name them by position, 0 and 1.
  EXPECT_EQ(FrameMaterialTextures.size(), 2u);
  EXPECT_EQ(records[1].albedo_texture, 0);
  EXPECT_EQ(records[2].normal_texture, 1);

  const std::vector<uint8_t> copied = ReadThroughBindings(LightListRange, MaterialTableRange);
  ASSERT_EQ(copied.size(), kLightBytes + kMaterialBytes);
  EXPECT_EQ(std::memcmp(copied.data(), expected, kLightBytes), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::memcmp(copied.data() + kLightBytes + i * sizeof(GpuMaterial), &records[i], sizeof(GpuMaterial)), 0)
        << "record " << i;

  // A later upload replaces the range; the earlier one still holds its frame's records.
  const GpuTransientRange first = LightListRange;
  // An empty list still uploads a full range of zero bytes, so all 16 records remain readable by a
  // shader.
  deferredBuildLightList({});
  EXPECT_NE(LightListRange.offset, first.offset);
  EXPECT_TRUE(FrameLightList.empty());
  const std::vector<uint8_t> again = ReadThroughBindings(LightListRange, MaterialTableRange);
  EXPECT_EQ(std::count(again.begin(), again.begin() + kLightBytes, uint8_t{0}), static_cast<long>(kLightBytes));
  EXPECT_EQ(std::memcmp(ReadThroughBindings(first, MaterialTableRange).data(), expected, kLightBytes), 0);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Each light's textures, looked up the way the lighting passes do: through the record's
// slots in the uploaded light list.
const char* kLightReader = R"(#version 460
#define LIGHT_PROPERTIES_BINDING 1
#include <shaders/materials/commons.glsl>
layout(local_size_x = 1) in;
uniform sampler2D LightProjectorSamplers[16];
uniform sampler2D LightShadowmapSamplers[64];
uniform sampler2DShadow LightShadowmapCmpSamplers[64];
layout(std430) buffer Results { vec4 results[]; };
void main() {
  for (int i = 0; i < 3; ++i) {
    GpuLight l = lights[i];
    bool shadows = (l.flags & LIGHT_FLAG_SHADOWS) != 0u;
    results[i * 5 + 0] = (l.flags & LIGHT_FLAG_PROJECTOR) != 0u
        ? texelFetch(LightProjectorSamplers[l.projector_slot], ivec2(0), 0) : vec4(-1.0);
    results[i * 5 + 1] = shadows ? texelFetch(LightShadowmapSamplers[l.shadow_view_slots[0]], ivec2(0), 0) : vec4(-1.0);
    results[i * 5 + 2] = shadows ? texelFetch(LightShadowmapSamplers[l.shadow_view_slots[1]], ivec2(0), 0) : vec4(-1.0);
    results[i * 5 + 3] = shadows ? texelFetch(LightShadowmapSamplers[l.reduced_shadowmap_slot], ivec2(0), 0) : vec4(-1.0);
    // The compare array (greater-or-equal): 1 where the reference 0.3 reaches the stored depth.
    results[i * 5 + 4] = shadows
        ? vec4(texture(LightShadowmapCmpSamplers[l.shadow_view_slots[0]], vec3(0.5, 0.5, 0.3))) : vec4(-1.0);
  }
}
)";

// Every texture gets its own value, so the value the shader reads tells which texture sat at the
// slot a record named. Fields a light does not use are read too, to show which slot they fall back
// to.
TEST_F(FrameTables, AShaderFindsEachLightsTexturesAtItsSlots) {
  programs_.push_back(shaderCreateComputeProgram(
      shaderBuildGenericFromString("light_reader", kLightReader, SHADER_STAGE_COMPUTE, {})));
  ShaderProgram* program = programs_.back().get();
  ASSERT_EQ(program->failed, 0u) << Log();
  auto colour = [](const char* name, uint8_t value) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_RGBA8);
    EXPECT_NE(texture, nullptr);
    const std::vector<uint8_t> texels(2 * 2 * 4, value);
    texturetest::write_texels(texture->id, 0, 0, texels.data(), texels.size());
    texturetest::make_readable(texture->id);
    return texture;
  };
  auto depth = [](const char* name, float value) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_DEPTH32F);
    EXPECT_NE(texture, nullptr);
    ClearDepthStencil(texture, value, 0);
    texturetest::make_readable(texture->id);
    return texture;
  };
  // Two projector lights (one shadowed, with a reduced map) and a light of two views.
  Light* first = Add(entCreateLightSpot(60.0f, false, 2, 2));
  first->projector = colour("projector 0", 10);
  Light* second = Add(entCreateLightSpot(60.0f, true, 2, 2));
  second->projector = colour("projector 1", 20);
  second->shadow_maps[0] = depth("shadow 1", 0.25f);
  second->second_maps[0] = depth("reduced 1", 0.5f);
  Light* third = Add(entCreateLightDirectional(4, 4, true, 2, 2));
  third->shadow_view_count = 2;
  third->shadow_maps[0] = depth("shadow 2a", 0.75f);
  third->shadow_maps[1] = depth("shadow 2b", 0.125f);
  // Shadow slots go out in list order: the second light takes 0 for its view and 1 for its reduced
  // map, the third takes 2 and 3 for its views. Projectors count separately and take 0 and 1.
  deferredBuildLightList(Lights());
  ASSERT_EQ(FrameLightList.size(), 3u);

  GpuBuffer* results = gpubufferCreate("Results", 15 * 16);
  ASSERT_NE(results, nullptr);
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(program));
    // These records come from the same build as LightListRange, so the textures are bound at the
    // very slots the shader reads from the buffer. Mixing two builds could pair lights with the
    // wrong textures.
    BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
    BufferBindingMap buffers;
    buffers["Results"] = BufferBinding::Whole(results);
    buffers["LightPropertiesBuffer"] = LightListRange;
    ctx.BindBuffers(buffers);
    ctx.Dispatch(1, 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
  }
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(results);
  ASSERT_EQ(bytes.size(), 15u * 16);
  float values[15][4];
  std::memcpy(values, bytes.data(), sizeof(values));
  // Per light: projector, view 0, view 1, reduced map, compare against 0.3.
  const float expected[3][5] = {{10 / 255.0f, -1, -1, -1, -1},
                                {20 / 255.0f, 0.25f, 0.25f, 0.5f, 1.0f},  // one view: slot of view 1 is 0
                                {-1, 0.75f, 0.125f, 0.25f, 0.0f}};        // two views: no reduced slot (0)
  // Unused slots read slot 0, which holds 0.25 here. The compare gives 1 for the second light, as
  // 0.3 >= 0.25, and 0 for the third, as 0.3 < 0.75. The tolerance is far below one 8-bit step of
  // about 0.0039.
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(values[l * 5 + k][0], expected[l][k], 1e-5f) << "light " << l << " " << k;
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
