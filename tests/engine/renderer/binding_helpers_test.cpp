// The renderer's binding helpers on lavapipe with validation on, through the graphics
// passes of the graphics layer: material passes, the material and light texture arrays,
// the full-screen quad and the default textures the renderer registers. Every result is
// read back from the GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/default_textures.h"
#include "engine/api/gpu_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/graphics_pass_fixture.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "support/texture_gpu_util.h"
#include "engine/core/entity.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "engine/renderer/gpu_light.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/materials/materials.h"
#include "system/log.h"

namespace {

using testsupport::fill_gpu_buffer;
using testsupport::read_gpu_words;
using namespace graphicstest;

class RendererBinding : public GraphicsPasses {};

// The full-screen pass: the quad's attributes and the parameter block by name.
const char* kQuadVertex = R"(#version 460
layout(std430) readonly buffer VTXCoords { float coords[]; } vtx_coords;
layout(std430) readonly buffer VTXUV0 { float uv0[]; } vtx_uv0;
struct BasicDeferredParams { mat4 mCamera; mat4 mModelview; mat4 mCameraPrev; mat4 mProjection; };
layout(std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };
layout(location = 0) out vec2 vTexcoord0;
void main() {
  uint i = gl_VertexIndex;
  vec3 p = vec3(vtx_coords.coords[i * 3], vtx_coords.coords[i * 3 + 1], vtx_coords.coords[i * 3 + 2]);
  gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(p, 1.0);
  vTexcoord0 = vec2(vtx_uv0.uv0[i * 2], vtx_uv0.uv0[i * 2 + 1]);
  vTexcoord0.y = 1.0 - vTexcoord0.y;
}
)";
// Sums both textures, so a second texture cleared to zero, alpha included, leaves the first one's
// texels unchanged in the output.
const char* kQuadFragment = R"(#version 460
layout(location = 0) in vec2 vTexcoord0;
uniform sampler2D s_texture0;
uniform sampler2D s_texture1;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s_texture0, vTexcoord0) + texture(s_texture1, vTexcoord0); }
)";

// Draws the quad over a target and compares the bytes with the source. The pattern differs along x
// and along y, so a mirrored, flipped or shifted quad fails the comparison, not just a missing
// one.
TEST_F(RendererBinding, AFullscreenQuadCopiesItsTextureWithTheDefaultParameters) {
  ShaderProgram* program = Program("quad", kQuadVertex, kQuadFragment);
  Texture* source = txtCreate("source", GFXAPI::TEXTURE_KIND_2D, kSize, kSize, GFXAPI::IMG_RGBA8);
  Texture* black = txtCreate("black", GFXAPI::TEXTURE_KIND_2D, kSize, kSize, GFXAPI::IMG_RGBA8);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  ASSERT_TRUE(source && black);
  std::vector<uint8_t> pattern(kSize * kSize * 4);
  for (uint32_t i = 0; i < kSize * kSize; ++i) {
    // The remainder is taken before the multiplication: texel kSize + 2 is column 2 of row 1 and
    // gets red 32 and green 16. The casts keep the low 8 bits.
    pattern[i * 4 + 0] = static_cast<uint8_t>(i % kSize * 16);  // x
    pattern[i * 4 + 1] = static_cast<uint8_t>(i / kSize * 16);  // y
    pattern[i * 4 + 2] = static_cast<uint8_t>(i);
    pattern[i * 4 + 3] = 255;
  }
  texturetest::write_texels(source->id, 0, 0, pattern.data(), pattern.size());
  ClearColour(black, {{0, 0, 0, 0}});
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  // Magenta is not what the pattern holds, so a draw that was skipped or covered part of the
  // target shows up in the readback.
  ClearColour(colour, {{1, 0, 1, 1}});

  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, RenderState{}));  // the default state: back faces culled
    // The null last argument passes no parameters of the caller's own. The vertex shader still
    // multiplies by mProjection and mModelview, so the pattern comes out texel for texel just when
    // the block bound for the quad maps it exactly onto the target, facing front under the default
    // culling.
    DrawFullscreenQuad(ctx, source, black, nullptr);
    EXPECT_TRUE(ctx.RenderingBegun());
    ctx.EndRender();
  }
  EXPECT_EQ(txtGet(source->id)->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(Read(colour, VK_IMAGE_ASPECT_COLOR_BIT), pattern);

  // A second quad in the same pass after a draw: the sampled texture is bound again and
  // the quad is found made.
  ClearColour(colour, {{1, 0, 1, 1}});
  // Drops the lines logged so far, so that the ErrorLines check below covers this second pass
  // alone.
  log_reset_for_tests();
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, RenderState{}));
    // This quad writes black plus black, which is zero. If the next draw kept this one's
    // s_texture0, the target would read back as zeros instead of the pattern.
    DrawFullscreenQuad(ctx, black, black, nullptr);
    DrawFullscreenQuad(ctx, source, black, nullptr);
    ctx.EndRender();
  }
  EXPECT_EQ(Read(colour, VK_IMAGE_ASPECT_COLOR_BIT), pattern);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Each row runs a begin that must be refused. Afterwards the log holds exactly one error line with
// the row's message, the target is still dark and no render state is left on the stack.
TEST_F(RendererBinding, MaterialPassesThatCannotBeginSkipWithOneErrorLine) {
  ShaderProgram* fixed = Program("fixed", kVertexFixed, kFragmentFixed);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  // Gives the material a program for the Deferred pass and none for the Shadowmap pass: the first
  // row fails on that gap, while the second row's outer pass can begin.
  Material material("plain", 0, fixed, nullptr);
  struct Row {
    const char* what;
    std::function<void()> run;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"material without a program for the pass",
       [&] {
         CommandContext ctx;
         EXPECT_FALSE(BeginRenderGfxMaterial(ctx, &material, Renderer::Shadowmap, fb, RenderState{}));
       },
       "has no usable program for pass 1"},
      {"graphics pass inside a graphics pass",
       [&] {
         CommandContext outer;
         RenderState state = NoDepthNoCull();
         state.stencil_ref = 3;  // a state no pass used yet: the entry is new and named after the material
         ASSERT_TRUE(BeginRenderGfxMaterial(outer, &material, Renderer::Deferred, fb, state));
         EXPECT_EQ(outer.GetPipelineEntry()->name, "plain");
         CommandContext inner;
         // The refusal must leave the outer pass usable. Just outer is ended, because inner did
         // not open a pass; the stack depth check after the row expects 0.
         EXPECT_FALSE(inner.BeginRenderGfx(fixed, fb, NoDepthNoCull()));
         outer.EndRender();
       },
       "cannot begin inside an open graphics pass"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The log and the target are reset per row, so the single error line, the message and the dark
    // pixels cannot come from the row before.
    log_reset_for_tests();
    ClearColour(colour, {{0, 0, 0, 0}});
    row.run();
    const std::string log = Log();
    EXPECT_EQ(ErrorLines(), 1) << log;
    EXPECT_NE(log.find(row.message), std::string::npos) << log;
    EXPECT_EQ(CountLit(Read(colour, VK_IMAGE_ASPECT_COLOR_BIT)), 0u);
    EXPECT_EQ(GFXAPI::RenderStateStackDepth(), 0u);
  }
}

// The renderer's texture arrays, read back through a compute pass: material textures
// at their list positions, light textures at the elements their records name.
const char* kArrayReader = R"(#version 460
layout(local_size_x = 1) in;
uniform sampler2D material_textures[4];
uniform sampler3D material_textures_3d[4];
uniform sampler2D LightProjectorSamplers[4];
uniform sampler2DShadow LightShadowmapCmpSamplers[4];
uniform sampler2D LightShadowmapSamplers[4];
layout(std430) buffer Results { vec4 results[]; };
layout(std140) uniform Elements { ivec4 elements; };
void main() {
  results[0] = texelFetch(material_textures[elements.x], ivec2(0), 0);
  results[1] = texelFetch(material_textures[elements.y], ivec2(0), 0);
  results[2] = texelFetch(material_textures_3d[elements.z], ivec3(0), 0);
  results[3] = texelFetch(LightProjectorSamplers[3], ivec2(0), 0);
  results[4] = vec4(texture(LightShadowmapCmpSamplers[1], vec3(0.5, 0.5, 0.5)));
  results[5] = texelFetch(LightShadowmapSamplers[1], ivec2(0), 0);
}
)";

// Fills each colour texture with its own byte value and reads the arrays back in a compute pass,
// so a result tells which texture sat at the element the shader read.
TEST_F(RendererBinding, MaterialTexturesAndLightSamplersLandAtTheirElements) {
  // programs_ owns the program; the raw pointer taken below is valid while its entry stays there.
  programs_.push_back(
      shaderCreateComputeProgram(shaderBuildGenericFromString("arrays", kArrayReader, SHADER_STAGE_COMPUTE, {})));
  ShaderProgram* program = programs_.back().get();
  ASSERT_EQ(program->failed, 0u);
  // All four channels get the same byte, so value 10 samples as 10 / 255. The null check is an
  // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  auto filled = [](const char* name, int32_t kind, uint8_t value) {
    Texture* texture = txtCreate(name, kind, 2, 2, GFXAPI::IMG_RGBA8);
    EXPECT_NE(texture, nullptr);
    const std::vector<uint8_t> texels(2 * 2 * 4, value);
    texturetest::write_texels(texture->id, 0, 0, texels.data(), texels.size());
    return texture;
  };
  Texture* first = filled("first", GFXAPI::TEXTURE_KIND_2D, 10);
  Texture* volume = filled("volume", GFXAPI::TEXTURE_KIND_VOLUME, 20);
  Texture* second = filled("second", GFXAPI::TEXTURE_KIND_2D, 30);
  Texture* projector = filled("projector", GFXAPI::TEXTURE_KIND_2D, 40);
  Texture* shadow = txtCreate("shadow", GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_DEPTH32F);
  ASSERT_NE(shadow, nullptr);
  // The shader compares reference 0.5 with this stored 0.25 and the test expects 1.0, which a
  // greater-type comparison gives; a less-type one would give 0. The plain sampler array reads the
  // same map as 0.25.
  ClearDepthStencil(shadow, 0.25f, 0);
  texturetest::make_readable(projector->id);
  texturetest::make_readable(shadow->id);

  MaterialTextureList materials;
  // Element k is the list's own position k, counted over both kinds.
  const int32_t at[3] = {materials.Add(first, false), materials.Add(second, false), materials.Add(volume, false)};

  // One light feeds three arrays: its projector goes to LightProjectorSamplers[3], and its one
  // shadow map goes to element 1 of both the comparing and the plain shadow map arrays. The slots
  // come from the record, not from the light's position 0 in the list, and the shader reads those
  // elements as constants.
  Light light;
  light.projector = projector;
  light.shadowcasting = true;
  light.shadow_view_count = 1;
  light.shadow_maps[0] = shadow;
  GpuLight record;
  record.projector_slot = 3;
  record.shadow_view_slots[0] = 1;
  const std::vector<Light*> lights = {&light};

  // Six vec4 results of 16 bytes each in std430, 96 bytes in all.
  GpuBuffer* results = gpubufferCreate("Results", 6 * 16);
  ASSERT_NE(results, nullptr);
  // The order of the Add calls makes at {0, 1, 2}, so the shader reads material_textures[0],
  // material_textures[1] and material_textures_3d[2]. The volume stays at 2 although it is the
  // sole 3D texture. The fourth integer fills up the ivec4 and is not read.
  const int32_t elements[4] = {at[0], at[1], at[2], 0};
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(program));
    BindMaterialTextures(ctx, materials);
    BindLightSamplers(ctx, lights, &record);
    BufferBindingMap buffers;
    buffers["Results"] = BufferBinding::Whole(results);
    buffers["Elements"] = BufferBinding::CpuData(elements, sizeof(elements));
    ctx.BindBuffers(buffers);
    // Five sampler arrays plus Results and Elements. The arrays count as one name each, however
    // many elements they have.
    EXPECT_EQ(ctx.BoundNameCount(), 7u);
    ctx.Dispatch(1, 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
  }
  EXPECT_EQ(txtGet(first->id)->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(results);
  ASSERT_EQ(bytes.size(), 6u * 16);
  float values[6][4];
  std::memcpy(values, bytes.data(), sizeof(values));
  // The first four are the fill bytes in the shader's reading order, where volume (20) comes after
  // second (30). Then follow the comparison result and the raw depth. One byte step is about
  // 0.0039, far above the tolerance, so neighbouring fill values cannot be confused.
  const float expected[6] = {10 / 255.0f, 30 / 255.0f, 20 / 255.0f, 40 / 255.0f, 1.0f, 0.25f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(values[i][0], expected[i], 1e-5f) << "result " << i;

  // Empty lists still satisfy every declared array name.
  CommandContext ctx;
  ASSERT_TRUE(ctx.BeginRenderCompute(program));
  BindMaterialTextures(ctx, {});
  BindLightSamplers(ctx, {}, nullptr);
  // The same five array names as above, without the two buffers, which this pass does not bind. No
  // dispatch is made; the count is what is checked.
  EXPECT_EQ(ctx.BoundNameCount(), 5u);
  ctx.EndRender();
}

// Compute passes that write one flag word, read back after everything submitted.
class RendererDefaultTextures : public GraphicsPasses {
 protected:
  // Differs from the 1 and 2 that the first test shader can write, so finding it after a pass
  // means the dispatch did not run.
  static constexpr uint32_t kSentinel = 0xDEADBEEFu;

  // Compiles the source and leaves ownership with programs_. A failed compile is recorded with
  // EXPECT and the pointer is still returned, so the calling test carries on.
  ShaderProgram* Compute(const std::string& name, const std::string& source) {
    programs_.push_back(
        shaderCreateComputeProgram(shaderBuildGenericFromString(name, source, SHADER_STAGE_COMPUTE, {})));
    ShaderProgram* program = programs_.back().get();
    EXPECT_EQ(program->failed, 0u) << name;
    return program;
  }
};

// Neither texture is passed to a bind call. BindBuffers names just the Flag buffer, and the two
// declared samplers must be filled from the registered defaults along with it.
TEST_F(RendererDefaultTextures, GradientsAndCurvesAreBoundWithoutBeingNamed) {
  materialsCreateLookupTextures();  // the renderer registers the lookup tables, gradients and curves
  ShaderProgram* program = Compute("defaults", R"(#version 460
layout(local_size_x = 1) in;
layout(std430) buffer Flag { uint flag; };
uniform sampler2D s_Gradients;
uniform sampler2D s_Curves;
void main() {
  float g = textureLod(s_Gradients, vec2(0.5), 0.0).a;
  float c = textureLod(s_Curves, vec2(0.5), 0.0).r;
  flag = (g == 12345.0 && c == 54321.0) ? 2u : 1u;
}
)");
  // Declares a lookup table whose data file this asset folder lacks: it is bound, zero.
  ShaderProgram* lookup = Compute("lookup", R"(#version 460
layout(local_size_x = 1) in;
layout(std430) buffer Flag { uint flag; };
uniform sampler2D s_BRDF;
void main() { flag = uint(textureLod(s_BRDF, vec2(0.5), 0.0).r) + 1u; }
)");
  ASSERT_TRUE(program && lookup);
  GpuBuffer* flag = gpubufferCreate("Flag", 16);
  fill_gpu_buffer(flag, kSentinel);
  BufferBindingMap buffers;
  buffers["Flag"] = BufferBinding::Whole(flag);
  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(program));
    // This dispatch accounts for the single Missing:<s_Gradients> line counted below. The second
    // one, made after BindBuffers, must not add another.
    pass.Dispatch(1, 1, 1);  // no Bind call: the defaults are not bound either
    pass.BindBuffers(buffers);
    // Flag plus the two default textures that came in with it.
    EXPECT_EQ(pass.BoundNameCount(), 3u);
    const uint32_t flags = pass.GetPipelineEntry()->default_texture_flags;
    // Compares the whole value, so an additional bit in the entry's flags fails as well as a
    // missing one.
    EXPECT_EQ(flags, DEFAULT_TEXTURES_CHECKED | DEFAULT_TEXTURES_DECLARED);
    pass.Dispatch(1, 1, 1);
    pass.BarrierBoundResources();
    pass.EndRender();
  }
  // The shader writes 1 unless both samples equal two exact constants, and that test keeps both
  // samplers in use. The 1 therefore shows that the second dispatch ran, as the first was skipped.
  EXPECT_EQ(read_gpu_words(flag)[0], 1u);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Missing:<s_Gradients>"), 1) << log;
  EXPECT_EQ(defaultTextureMap().count("s_Gradients"), 1u);
  EXPECT_EQ(defaultTextureMap().count("s_Curves"), 1u);

  // The first pass left 1 in the buffer, which is also the value expected from the next shader.
  // Without this refill a skipped dispatch would pass unnoticed.
  fill_gpu_buffer(flag, kSentinel);
  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(lookup));
    pass.BindBuffers(buffers);
    pass.Dispatch(1, 1, 1);
    pass.EndRender();
  }
  EXPECT_EQ(Log().find("Missing:<s_BRDF>"), std::string::npos) << Log();
  // A table that samples as zero gives uint(0.0) + 1, which is 1.
  EXPECT_EQ(read_gpu_words(flag)[0], 1u);
  gpubufferRelease(flag);
}

}  // namespace
