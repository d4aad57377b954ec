// Graphics passes on lavapipe with validation on: programs built from GLSL draw into
// small framebuffers (rgba8, rgba8ui, depth, depth with stencil) through dynamic
// rendering; every result is read back and checked pixel by pixel where it matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"
#include "support/texture_gpu_util.h"

namespace {

using namespace graphicstest;

// Positions come from a storage buffer bound by name; the colour from a uniform block.
const char* kVertex = R"(#version 460
layout(std430) readonly buffer Positions { vec4 positions[]; };
void main() {
  gl_Position = positions[gl_VertexIndex];
  gl_PointSize = 1.0;
}
)";
// The block is one vec4, 16 bytes in std140, so four tightly packed floats from the CPU fill it
// exactly. Both uniform and storage blocks carry no binding number here; tests bind them by the
// block names Positions and DrawParams.
const char* kFragment = R"(#version 460
layout(std140) uniform DrawParams { vec4 colour; };
layout(location = 0) out vec4 outColor;
void main() { outColor = colour; }
)";
// One float and one integer target.
const char* kFragmentTwoTargets = R"(#version 460
layout(std140) uniform DrawParams { vec4 colour; };
layout(location = 0) out vec4 outColor;
layout(location = 1) out uvec4 outInteger;
void main() {
  outColor = colour;
  outInteger = uvec4(1, 2, 3, 4);
}
)";
// Both outputs get the same colour, so a difference between the two images can only come from how
// each attachment is written, not from the shader.
const char* kFragmentTwoColours = R"(#version 460
layout(std140) uniform DrawParams { vec4 colour; };
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outSecond;
void main() {
  outColor = colour;
  outSecond = colour;
}
)";

// Winding and culling are checked through one buffer that holds the same triangle twice. Each row
// picks a copy by its first vertex, and the target is cleared before each drawn row, so a culled
// triangle shows as an all-black image instead of leaving the previous row's red behind.
TEST_F(GraphicsPasses, ATriangleCoversTheLowerLeftHalfWithTheVerticalAxisUp) {
  ShaderProgram* program = Program("tri", kVertex, kFragment);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  // Counter-clockwise with +Y up: front-facing; the same corners clockwise: back-facing.
  Vertices(0, {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}});
  // These corners sit at elements 3 to 5. In Vulkan gl_VertexIndex includes the first vertex of
  // the draw, so a row with first 3 reads them without any change of binding.
  Vertices(3, {{-1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, -1, 0.5f, 1}});
  struct Row {
    const char* what;
    uint32_t first;
    GFXAPI::CullMode cull;
    bool drawn;
    bool unsupported_flags;  // conservative rasterisation and shading rate: nothing on this device
  } rows[] = {
      {"counter-clockwise, back faces culled", 0, GFXAPI::CullMode::Back, true, false},
      {"clockwise, back faces culled", 3, GFXAPI::CullMode::Back, false, false},
      {"clockwise, front faces culled", 3, GFXAPI::CullMode::Front, true, false},
      {"clockwise, no culling", 3, GFXAPI::CullMode::None, true, false},
      {"flags the device lacks", 0, GFXAPI::CullMode::None, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ClearColour(colour, {{0, 0, 0, 0}});
    RenderState state;  // the default state: no depth attachment here, so no depth test
    state.cull_mode = row.cull;
    if (row.unsupported_flags) {
      // The row is only meaningful where neither feature exists: the flags must then be ignored
      // and the triangle come out as usual. One supported feature is enough to pass the row over,
      // since coverage could then differ at the edge.
      if (vulkanState().caps.conservative_rasterization || vulkanState().caps.fragment_shading_rate)
        continue;  // they would take effect here
      state.conservative_raster = true;
      state.variable_shading_rate = true;
    }
    Pass(program, fb, state, DrawTopology::Triangles, row.first, 3, {1, 0, 0, 1});
    const std::vector<uint8_t> texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        if (x == y) continue;  // centres on the diagonal edge
        // A pixel centre lies at (2x+1)/kSize - 1 across and 1 - (2y+1)/kSize up, because row 0 is
        // the top. The slanted edge is where the two add up to 0, and their sum is 2(x-y)/kSize,
        // so x < y is the filled side. Pixel (2,12) is inside and (12,2) is not.
        const bool inside = row.drawn && x < y;  // below the diagonal: the lower left
        ASSERT_EQ(Pixel(texels, x, y), inside ? kRed : kBlack) << "pixel " << x << "," << y;
      }
    }
  }
  // The last operation on the image was the read-back, so the tracked layout must be that of a
  // copy source. A later pass relies on this record to choose its transition.
  EXPECT_EQ(txtGet(colour->id)->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // Every pass above pushed a render state; depth 0 shows that each one was popped again, for the
  // culled rows as well.
  EXPECT_EQ(GFXAPI::RenderStateStackDepth(), 0u);
}

// One context runs three passes in turn, and the cache entry fetched in the first is watched
// through the others. Its pipeline slots fill on demand: 0 for triangles, 1 for points, 2 for
// lines, while 3 serves wireframe only where the polygon mode cannot be set dynamically.
TEST_F(GraphicsPasses, WireframePointsAndLinesShareOnePipelinePerTopologyClass) {
  ShaderProgram* program = Program("topologies", kVertex, kFragment);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  Vertices(0, {{-0.75f, -0.75f, 0.5f, 1}, {0.75f, -0.75f, 0.5f, 1}, {-0.75f, 0.75f, 0.5f, 1}});
  // The three centres must match the coordinates tested in the pixel loop at the end. None of them
  // lies in row 10, which the line takes, so no pixel is claimed by both draws.
  Vertices(3, {pixel_centre(3, 5), pixel_centre(12, 1), pixel_centre(7, 14)});
  // Only the height is taken from pixel_centre: the line runs through the centres of row 10 from
  // one side of the target to the other.
  Vertices(6, {{-1.0f, pixel_centre(0, 10)[1], 0.5f, 1}, {1.0f, pixel_centre(0, 10)[1], 0.5f, 1}});

  ClearColour(colour, {{0, 0, 0, 0}});
  CommandContext ctx;
  ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
  // The pointer stays comparable over the later passes because program, framebuffer and state are
  // the same each time, and those lead to the same entry.
  PipelineCacheEntry* entry = ctx.GetPipelineEntry();
  BindAndDraw(ctx, DrawTopology::Triangles, 0, 3, {1, 0, 0, 1});
  const VkPipeline triangles = entry->graphics_pipelines[0];
  EXPECT_NE(triangles, VK_NULL_HANDLE);
  // Beginning the pass or drawing triangles must not create pipelines for other topology classes;
  // slot 1 stays null until the first point draw.
  EXPECT_EQ(entry->graphics_pipelines[1], VK_NULL_HANDLE);
  ctx.EndRender();
  const uint32_t filled = CountLit(Read(colour, VK_IMAGE_ASPECT_COLOR_BIT));

  ClearColour(colour, {{0, 0, 0, 0}});
  ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
  BindAndDraw(ctx, DrawTopology::TrianglesWireframe, 0, 3, {1, 0, 0, 1});
  // The wireframe draw only changed the polygon mode of the triangle pipeline.
  EXPECT_EQ(ctx.GetPipelineEntry(), entry);
  EXPECT_EQ(entry->graphics_pipelines[0], triangles);
  // This holds where the polygon mode is dynamic state. With a baked polygon mode the wireframe
  // draw would fill slot 3, as the last test of the file checks.
  EXPECT_EQ(entry->graphics_pipelines[3], VK_NULL_HANDLE);
  ctx.EndRender();
  const std::vector<uint8_t> wire = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  const uint32_t outlined = CountLit(wire);
  EXPECT_GT(outlined, 10u);
  // The filled count from the first pass is the upper bound: if the polygon mode had not taken
  // effect, both counts would be equal.
  EXPECT_LT(outlined, filled);
  EXPECT_EQ(Pixel(wire, 5, 10), kBlack) << "inside the triangle";
  // The edge at x = -0.75 lies kSize / 8 pixels from the left, which is a boundary between two
  // columns when kSize is a multiple of 8. Rounding may light either neighbour, so both are
  // accepted.
  EXPECT_TRUE(Pixel(wire, 2, 8) == kRed || Pixel(wire, 1, 8) == kRed) << "on its left edge";

  ClearColour(colour, {{0, 0, 0, 0}});
  ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
  BindAndDraw(ctx, DrawTopology::Points, 3, 3, {0, 1, 0, 1});
  EXPECT_NE(entry->graphics_pipelines[1], VK_NULL_HANDLE);
  // The second topology is drawn inside the same open pass, so the pipeline has to change between
  // two draws without ending the rendering.
  BindAndDraw(ctx, DrawTopology::Lines, 6, 2, {0, 0, 1, 1});
  EXPECT_NE(entry->graphics_pipelines[2], VK_NULL_HANDLE);
  ctx.EndRender();
  const std::vector<uint8_t> texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const bool point = (x == 3 && y == 5) || (x == 12 && y == 1) || (x == 7 && y == 14);
      if (point) {
        EXPECT_EQ(Pixel(texels, x, y), kGreen) << "point " << x << "," << y;
      } else if (y == 10 && x > 0 && x + 1 < kSize) {
        // The first and last pixels of row 10 match no branch and stay unchecked, because whether
        // the ends of a line are lit depends on the rasterisation rules at its endpoints.
        EXPECT_EQ(Pixel(texels, x, y), kBlue) << "line " << x;
      } else if (y != 10) {
        EXPECT_EQ(Pixel(texels, x, y), kBlack) << "pixel " << x << "," << y;
      }
    }
  }
}

// One draw with blending on writes a float and an integer target together. Vulkan does not allow
// blending on integer formats, so the blend setting of the pass has to be applied per attachment,
// and dropped for the second one.
TEST_F(GraphicsPasses, IntegerTargetsNeverBlend) {
  ShaderProgram* program = Program("two targets", kVertex, kFragmentTwoTargets);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  Texture* integer = Target("integer", GFXAPI::IMG_RGBA8UI);
  GFXAPI::Framebuffer* fb = Framebuffer({colour, integer});
  Vertices(0, {{-1, -1, 0.5f, 1}, {3, -1, 0.5f, 1}, {-1, 3, 0.5f, 1}});  // covers everything
  ClearColour(colour, {{64.0f / 255.0f, 0, 0, 1}});
  VkClearColorValue seven{};
  // A non-zero start value makes blending visible: adding it to the shader's 1, 2, 3, 4 would give
  // 8, 9, 10, 11, while a plain write leaves 1, 2, 3, 4.
  for (uint32_t& v : seven.uint32) v = 7;
  ClearColour(integer, seven);
  RenderState state = NoDepthNoCull();
  state.blend_op = GFXAPI::BlendOp::Add;  // factors one and one
  Pass(program, fb, state, DrawTopology::Triangles, 0, 3, {64.0f / 255.0f, 0, 0, 0});

  const std::vector<uint8_t> blended = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  const std::vector<uint8_t> written = Read(integer, VK_IMAGE_ASPECT_COLOR_BIT);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      // Red is 64/255 from the clear plus 64/255 from the draw, so 128; alpha is 1 from the clear
      // plus 0, so 255. Without blending the pixel would be 64, 0, 0, 0.
      ASSERT_EQ(Pixel(blended, x, y), (std::array<uint8_t, 4>{128, 0, 0, 255})) << x << "," << y;
      ASSERT_EQ(Pixel(written, x, y), (std::array<uint8_t, 4>{1, 2, 3, 4})) << x << "," << y;
    }
  }
}

// Five triangles at different depths share one position buffer. The first pass draws three of them
// in an order that needs the test to sort them, the second overwrites both results with the test
// off, and the last passes check how clip-space z maps to stored depth.
TEST_F(GraphicsPasses, TheDepthTestKeepsTheNearerSurface) {
  ShaderProgram* program = Program("depth", kVertex, kFragment);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  Texture* depth = Target("depth", GFXAPI::IMG_DEPTH32F);
  GFXAPI::Framebuffer* fb = Framebuffer({colour, depth});
  // Two corners lie at 3, outside the clip volume, so a single triangle covers the whole target
  // and no inner edge leaves pixels in doubt.
  auto full = [](float z) {
    return std::vector<std::array<float, 4>>{{-1, -1, z, 1}, {3, -1, z, 1}, {-1, 3, z, 1}};
  };
  Vertices(0, full(0.5f));
  Vertices(3, full(0.7f));
  Vertices(6, {{-1, -1, 0.3f, 1}, {1, -1, 0.3f, 1}, {-1, 1, 0.3f, 1}});  // lower-left half, nearest
  Vertices(9, full(0.9f));
  Vertices(12, full(0.0f));

  ClearColour(colour, {{0, 0, 0, 0}});
  // The far value 1.0 lets the first surface at 0.5 pass a less-or-equal compare everywhere.
  ClearDepthStencil(depth, 1.0f, 0);
  RenderState state;
  state.cull_mode = GFXAPI::CullMode::None;  // the default compare: less or equal, test and write on
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, state));
    EXPECT_TRUE(ctx.GetPipelineEntry()->depth_attachment_used);
    EXPECT_FALSE(ctx.GetPipelineEntry()->stencil_attachment_used);
    // Checked before any draw: beginning the pass has already moved the depth image to the layout
    // for depth writes and recorded it.
    EXPECT_EQ(txtGet(depth->id)->layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    BindAndDraw(ctx, DrawTopology::Triangles, 0, 3, {1, 0, 0, 1});
    // Here 0.7 is compared with the stored 0.5 and fails, so neither colour nor depth changes.
    // Drawing this one first would hide nothing and the test would prove less.
    BindAndDraw(ctx, DrawTopology::Triangles, 3, 3, {0, 1, 0, 1});  // behind: hidden
    BindAndDraw(ctx, DrawTopology::Triangles, 6, 3, {0, 0, 1, 1});  // in front where it covers
    ctx.EndRender();
  }
  std::vector<uint8_t> texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  std::vector<uint8_t> depths = Read(depth, VK_IMAGE_ASPECT_DEPTH_BIT);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      if (x == y) continue;
      // In the lower left 0.3 beat 0.5, so blue and 0.3 remain; in the upper right the first
      // surface survives with red and 0.5.
      const bool near = x < y;
      ASSERT_EQ(Pixel(texels, x, y), near ? kBlue : kRed) << x << "," << y;
      ASSERT_FLOAT_EQ(Depth(depths, x, y), near ? 0.3f : 0.5f) << x << "," << y;
    }
  }

  // Depth test off, write on: the pipeline still writes depth with a test that always passes.
  state.depth_test = false;
  // The surface at 0.9 lies behind everything stored, so a compare still in force would reject it
  // in both halves. In Vulkan a disabled depth test also disables depth writes, hence the need for
  // an enabled test that passes everything.
  Pass(program, fb, state, DrawTopology::Triangles, 9, 3, {0, 1, 0, 1});
  texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  depths = Read(depth, VK_IMAGE_ASPECT_DEPTH_BIT);
  EXPECT_EQ(Pixel(texels, 2, 12), kGreen);
  EXPECT_FLOAT_EQ(Depth(depths, 2, 12), 0.9f);
  // This pixel held 0.5 and the one at (2,12) held 0.3; both now read 0.9, so the write happened
  // over either earlier surface.
  EXPECT_FLOAT_EQ(Depth(depths, 12, 2), 0.9f);

  // Clip-space depth from -1 to 1: z 0 lands half way.
  struct Row {
    GFXAPI::DepthRange mode;
    float expected;
  } rows[] = {{GFXAPI::DepthRange::ZeroToOne, 0.0f}, {GFXAPI::DepthRange::MinusOneToOne, 0.5f}};
  for (const Row& row : rows) {
    // GTEST_SKIP leaves the whole test, not just this row. The zero-to-one row comes first in the
    // table, so it has been checked by then.
    if (row.mode == GFXAPI::DepthRange::MinusOneToOne && !vulkanState().caps.depth_clip_control)
      GTEST_SKIP() << "no depth clip control";
    // Needed before each row: the first one stores 0.0, and the 0.5 expected from the second would
    // fail the default less-or-equal compare against it.
    ClearDepthStencil(depth, 1.0f, 0);
    RenderState ranged;
    ranged.cull_mode = GFXAPI::CullMode::None;
    ranged.depth_range_mode = row.mode;
    Pass(program, fb, ranged, DrawTopology::Triangles, 12, 3, {1, 1, 1, 1});
    depths = Read(depth, VK_IMAGE_ASPECT_DEPTH_BIT);
    EXPECT_FLOAT_EQ(Depth(depths, 5, 5), row.expected) << "depth range mode " << static_cast<int32_t>(row.mode);
  }
}

// The stencil is used as a mask over two passes: the first writes only stencil in the left half,
// the second covers the target but draws only where the mask matches. A third pass then separates
// the stencil-write flag from the stencil test.
TEST_F(GraphicsPasses, TheStencilMarksPixelsThatALaterPassTests) {
  ShaderProgram* program = Program("stencil", kVertex, kFragment);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  Texture* depth_stencil = Target("depth_stencil", GFXAPI::IMG_DEPTH32F_STENCIL8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour, depth_stencil});
  Vertices(0, {{-1, -1, 0.5f, 1}, {0, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {0, 1, 0.5f, 1}});  // left half, a strip
  Vertices(4, {{-1, -1, 0.5f, 1}, {3, -1, 0.5f, 1}, {-1, 3, 0.5f, 1}});
  ClearColour(colour, {{0, 0, 0, 0}});
  ClearDepthStencil(depth_stencil, 1.0f, 0);

  // Mark: stencil replaced by 1 where the left half is drawn; no colour, depth untouched.
  RenderState mark = NoDepthNoCull();
  mark.stencil_test = true;
  mark.stencil_compare = GFXAPI::CompareOp::Always;
  mark.stencil_pass_op = GFXAPI::StencilOp::Replace;
  mark.stencil_ref = 1;
  // With colour writes off the left half stays black after this pass, so green found there later
  // must come from the second pass, and red anywhere would mean the flag was ignored.
  mark.color_write = false;
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, mark));
    const GFXAPI::TextureImage* record = txtGet(depth_stencil->id);
    // The two aspects of one image are tracked apart. The stencil is written, while the depth is
    // unused by this state and goes to a read-only layout, which is why only the stencil counts as
    // attached in the entry.
    EXPECT_EQ(record->stencil_layout, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL);
    EXPECT_FALSE(ctx.GetPipelineEntry()->depth_attachment_used);
    EXPECT_TRUE(ctx.GetPipelineEntry()->stencil_attachment_used);
    BindAndDraw(ctx, DrawTopology::TriangleStrip, 0, 4, {1, 0, 0, 1});
    ctx.EndRender();
  }
  // Test: only where the stencil equals 1.
  RenderState test = NoDepthNoCull();
  test.stencil_test = true;
  test.stencil_compare = GFXAPI::CompareOp::Equal;
  test.stencil_ref = 1;
  // The triangle covers the whole target, so the black right half is the work of the stencil
  // compare alone: 0 is stored there and the reference is 1.
  Pass(program, fb, test, DrawTopology::Triangles, 4, 3, {0, 1, 0, 1});

  const std::vector<uint8_t> texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  const std::vector<uint8_t> stencil = Read(depth_stencil, VK_IMAGE_ASPECT_STENCIL_BIT);
  const std::vector<uint8_t> depths = Read(depth_stencil, VK_IMAGE_ASPECT_DEPTH_BIT);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const bool left = x < kSize / 2;
      ASSERT_EQ(stencil[y * kSize + x], left ? 1 : 0) << x << "," << y;
      ASSERT_EQ(Pixel(texels, x, y), left ? kGreen : kBlack) << x << "," << y;
      // Both passes drew at depth 0.5, so the cleared 1.0 shows that neither wrote depth.
      ASSERT_FLOAT_EQ(Depth(depths, x, y), 1.0f);
    }
  }

  // Only the stencil-write flag: the stencil aspect is attached, its test stays off.
  ClearDepthStencil(depth_stencil, 1.0f, 0);
  RenderState write_only = NoDepthNoCull();
  write_only.stencil_write = true;
  write_only.stencil_compare = GFXAPI::CompareOp::Always;
  write_only.stencil_pass_op = GFXAPI::StencilOp::Replace;
  write_only.stencil_ref = 5;
  Pass(program, fb, write_only, DrawTopology::Triangles, 4, 3, {0, 0, 1, 1});
  EXPECT_EQ(Read(depth_stencil, VK_IMAGE_ASPECT_STENCIL_BIT)[3 * kSize + 3], 0) << "no test, no stencil operation";
  // This pixel is in the right half, which was black until now. Blue proves that the draw itself
  // ran, so the stencil value 0 does not come from a skipped draw.
  EXPECT_EQ(Pixel(Read(colour, VK_IMAGE_ASPECT_COLOR_BIT), 12, 3), kBlue);
}

// Two halves of a quad are drawn by two indirect draws after a single bind, then the same is tried
// with direct indexed draws. The first kind leaves the bindings in place, the second uses them up,
// so a caller must bind again before each direct draw.
TEST_F(GraphicsPasses, IndirectDrawsKeepTheirBindingsAndPlainDrawsDoNot) {
  ShaderProgram* program = Program("indirect", kVertex, kFragment);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  Vertices(0, {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}});
  GpuBuffer* indices = gpubufferCreateIndex("Indices", 6 * 4);
  ASSERT_NE(indices, nullptr);
  // The first three indices form the lower-left triangle and the last three the upper-right one;
  // they share the corners 1 and 2.
  const uint32_t index_data[6] = {0, 1, 2, 2, 1, 3};
  gpubufferUploadNow(indices, 0, sizeof(index_data), index_data);
  // Two parameter records: the lower-left triangle, then the upper-right one.
  const GpuTransientRange range = gpuringAllocIndirect(2 * sizeof(VkDrawIndexedIndirectCommand));
  ASSERT_NE(range.buffer, nullptr);
  // The fields are index count, instance count, first index, vertex offset and first instance. The
  // second record differs only in first index 3, which skips the first triangle.
  const VkDrawIndexedIndirectCommand commands[2] = {{3, 1, 0, 0, 0}, {3, 1, 3, 0, 0}};
  {
    CommandContext upload;
    upload.BeginRender();
    // The records go into their own context, closed before the drawing one opens, so the write is
    // recorded ahead of the draws that read them.
    gpubufferUpdateRange(upload, range.buffer, range.offset, sizeof(commands), commands);
    upload.EndRender();
  }

  ClearColour(colour, {{0, 0, 0, 0}});
  const Colour red{1, 0, 0, 1};
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
    BufferBindingMap buffers;
    buffers["Positions"] = BufferBinding::Whole(positions_);
    buffers["DrawParams"] = BufferBinding::CpuData(red.data(), sizeof(red));
    ctx.BindBuffers(buffers);
    ctx.DrawIndexedIndirect(DrawTopology::Triangles, indices, range, 0);
    // Both names are still bound after the draw, which is what lets the next indirect draw run
    // without another BindBuffers.
    EXPECT_EQ(ctx.BoundNameCount(), 2u);
    // The last argument is a byte offset within the range, not a record number: one record is five
    // 32-bit values, so the second starts at byte 20.
    ctx.DrawIndexedIndirect(DrawTopology::Triangles, indices, range, sizeof(VkDrawIndexedIndirectCommand));
    ctx.EndRender();
  }
  std::vector<uint8_t> texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) ASSERT_EQ(Pixel(texels, x, y), kRed) << x << "," << y;

  // Two indexed draws with one set of binds: the second is reported and skipped.
  ClearColour(colour, {{0, 0, 0, 0}});
  // The log is emptied so that the error count at the end covers only the two direct draws.
  log_reset_for_tests();
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
    BufferBindingMap buffers;
    buffers["Positions"] = BufferBinding::Whole(positions_);
    buffers["DrawParams"] = BufferBinding::CpuData(red.data(), sizeof(red));
    ctx.BindBuffers(buffers);
    ctx.DrawIndexed(DrawTopology::Triangles, indices, 3, 1);
    EXPECT_EQ(ctx.BoundNameCount(), 0u);
    // All six indices would cover the full target, so the upper-right corner would turn red if
    // this draw were carried out with nothing bound.
    ctx.DrawIndexed(DrawTopology::Triangles, indices, 6, 1);
    ctx.EndRender();
  }
  texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  EXPECT_EQ(Pixel(texels, 2, 12), kRed);
  EXPECT_EQ(Pixel(texels, 12, 2), kBlack) << "the second draw was skipped";
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Missing:<Positions>"), 1);
  EXPECT_EQ(Count(log, "Missing:<DrawParams>"), 1);
  // Both missing names are reported in a single error line, so a skipped draw costs one line
  // however many bindings it lacks.
  EXPECT_EQ(ErrorLines(), 1) << log;
}

// Per-draw uniform blocks (CPU data through the frame ring, or a range of a buffer) are
// bound with dynamic offsets: draws and passes of one program that bind the same
// buffers and differ only in their blocks use the same descriptor sets, and each draw
// still reads its own block.
TEST_F(GraphicsPasses, DrawsDifferingInTheirUniformBlocksShareSetsAndReadTheirOwn) {
  // Each row records its two draws twice, in separate passes and then together in one. All four
  // must end up with the same descriptor sets, while the two corners of the image tell which block
  // each draw read.
  ShaderProgram* program = Program("blocks", kVertex, kFragment);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  // The lower-left triangle, then the upper-right one.
  Vertices(0, {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, -1, 0.5f, 1}, {1, 1, 0.5f, 1},
               {-1, 1, 0.5f, 1}});
  const uint32_t alignment =
      static_cast<uint32_t>(vulkanState().device->properties.limits.minUniformBufferOffsetAlignment);
  // The offset must be a multiple of the device limit and leave room for the first 16-byte block.
  // The limit is a power of two, so the larger of the two values meets both: a limit of 64 gives
  // 64 and a buffer of 80 bytes, a limit of 4 gives 16 and 32 bytes.
  const uint32_t second = std::max<uint32_t>(alignment, 16);
  GpuBuffer* blocks = gpubufferCreate("Blocks", second + 16);
  ASSERT_NE(blocks, nullptr);
  const Colour blue{0, 0, 1, 1}, white{1, 1, 1, 1};
  gpubufferUploadNow(blocks, 0, sizeof(blue), blue.data());
  gpubufferUploadNow(blocks, second, sizeof(white), white.data());

  struct Draw {
    BufferBinding block;
    uint32_t first_vertex;
  };
  const Colour red{1, 0, 0, 1}, green{0, 1, 0, 1};
  // In the buffer row the first draw takes the higher offset and the second takes 0. A draw that
  // ignored its dynamic offset would read blue for both, and the lower-left corner would not be
  // white.
  const struct Row {
    const char* label;
    Draw draws[2];
    std::array<uint8_t, 4> lower_left, upper_right;
  } rows[] = {
      {"CPU data", {{BufferBinding::CpuData(red.data(), 16), 0}, {BufferBinding::CpuData(green.data(), 16), 3}},
       kRed, {0, 255, 0, 255}},
      {"buffer ranges", {{BufferBinding(blocks, 16, static_cast<int32_t>(second)), 0}, {BufferBinding(blocks, 16, 0), 3}},
       {255, 255, 255, 255}, {0, 0, 255, 255}},
  };
  for (const Row& row : rows) {
    ClearColour(colour, {{0, 0, 0, 0}});
    std::vector<std::vector<VkDescriptorSet>> sets;
    // Each draw in a pass of its own, as the renderers record them, and both in one pass.
    for (int pass = 0; pass < 2; ++pass) {
      CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
      BufferBindingMap buffers;
      buffers["Positions"] = BufferBinding::Whole(positions_);
      buffers["DrawParams"] = row.draws[pass].block;
      ctx.BindBuffers(buffers);
      ctx.Draw(DrawTopology::Triangles, row.draws[pass].first_vertex, 3, 1);
      sets.push_back(ctx.DescriptorSets());
      ctx.EndRender();
    }
    {
      CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
      for (const Draw& draw : row.draws) {
        BufferBindingMap buffers;
        buffers["Positions"] = BufferBinding::Whole(positions_);
        buffers["DrawParams"] = draw.block;
        ctx.BindBuffers(buffers);
        ctx.Draw(DrawTopology::Triangles, draw.first_vertex, 3, 1);
        sets.push_back(ctx.DescriptorSets());
      }
      ctx.EndRender();
    }
    // Entry 0 comes from the first separate pass; the other three are compared with it, which
    // covers sharing between passes and within one.
    for (size_t i = 1; i < sets.size(); ++i) EXPECT_EQ(sets[i], sets[0]) << row.label << ", draw " << i;
    const std::vector<uint8_t> texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
    EXPECT_EQ(Pixel(texels, 2, 12), row.lower_left) << row.label;
    EXPECT_EQ(Pixel(texels, 12, 2), row.upper_right) << row.label;
    EXPECT_EQ(ErrorLines(), 0) << row.label << "\n" << Log();
  }
  gpubufferRelease(blocks);
}

// Storage buffers are bound with dynamic offsets too: draws that read other ranges of one
// buffer (records a frame ring hands out one after another) use the same descriptor sets,
// and each reads its own range.
TEST_F(GraphicsPasses, DrawsReadingOtherRangesOfOneStorageBufferShareSetsAndReadTheirOwn) {
  // The program and the uniform block stay the same for both draws; only the range bound to
  // Positions moves.
  ShaderProgram* program = Program("ranges", kVertex, kFragment);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  const uint32_t alignment =
      static_cast<uint32_t>(vulkanState().device->properties.limits.minStorageBufferOffsetAlignment);
  const uint32_t triangle_bytes = 3 * 16;
  // One triangle takes 48 bytes, and 64 is the next power of two, so the larger of 64 and the
  // device limit is both aligned and past the first triangle. A limit of 16 gives 64; a limit of
  // 256 gives 256 and a buffer of 304 bytes.
  const uint32_t second = std::max<uint32_t>(alignment, 64);
  GpuBuffer* ranges = gpubufferCreate("Ranges", second + triangle_bytes);
  ASSERT_NE(ranges, nullptr);
  const std::array<float, 12> lower_left{-1, -1, 0.5f, 1, 1, -1, 0.5f, 1, -1, 1, 0.5f, 1};
  const std::array<float, 12> upper_right{1, -1, 0.5f, 1, 1, 1, 0.5f, 1, -1, 1, 0.5f, 1};
  gpubufferUploadNow(ranges, 0, triangle_bytes, lower_left.data());
  gpubufferUploadNow(ranges, second, triangle_bytes, upper_right.data());
  const Colour red{1, 0, 0, 1};
  ClearColour(colour, {{0, 0, 0, 0}});
  std::vector<std::vector<VkDescriptorSet>> sets;
  for (const uint32_t offset : {0u, second}) {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
    BufferBindingMap buffers;
    buffers["Positions"] = BufferBinding(ranges, triangle_bytes, static_cast<int32_t>(offset));
    buffers["DrawParams"] = BufferBinding::CpuData(red.data(), 16);
    ctx.BindBuffers(buffers);
    // Both draws start at vertex 0, so the shader reads positions 0 to 2 each time and only the
    // offset of the binding decides which triangle appears.
    ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
    sets.push_back(ctx.DescriptorSets());
    ctx.EndRender();
  }
  EXPECT_EQ(sets[1], sets[0]);
  const std::vector<uint8_t> texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  EXPECT_EQ(Pixel(texels, 2, 12), kRed);
  // If the second draw had reused the first range, it would have drawn the lower-left triangle
  // again and left this corner black.
  EXPECT_EQ(Pixel(texels, 12, 2), kRed);
  EXPECT_EQ(ErrorLines(), 0) << Log();
  gpubufferRelease(ranges);
}

// Pipeline barriers interrupt dynamic rendering, so each barrier call has to close it and the
// following draw has to open it again with the old contents loaded. One context stays open over
// all the rounds.
TEST_F(GraphicsPasses, BarriersEndRenderingAndTheNextDrawKeepsWhatWasDrawn) {
  ShaderProgram* program = Program("barriers", kVertex, kFragment);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  Vertices(0, {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}});
  Vertices(3, {{1, 1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, -1, 0.5f, 1}});
  ClearColour(colour, {{0, 0, 0, 0}});
  CommandContext ctx;
  ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
  // The lambdas hold the context and the texture pointer by reference and run while both are
  // alive. The empty lists are part of the rule: a barrier call without any resource ends the
  // rendering too.
  const std::vector<std::function<void()>> barriers = {
      [&] { ctx.BarrierTexture(colour->id); },
      [&] { ctx.BarrierTextures({colour->id}); },
      [&] { ctx.BarrierTextures({}); },
      [&] { ctx.BarrierBoundResources(); },
      [&] { ctx.BarrierBoundBuffers(); },
      [&] { ctx.BarrierBuffers({}); },
  };
  for (size_t i = 0; i < barriers.size(); ++i) {
    // Even rounds draw the lower-left triangle and odd rounds the upper-right one. Each draw binds
    // anew and restarts the rendering that the barrier before it ended.
    BindAndDraw(ctx, DrawTopology::Triangles, i % 2 == 0 ? 0 : 3, 3, {1, 0, 0, 1});
    EXPECT_TRUE(ctx.RenderingBegun());
    barriers[i]();
    EXPECT_FALSE(ctx.RenderingBegun()) << "barrier " << i;
  }
  // Only the upper-right half is covered this time. Had the restart cleared the attachment, the
  // lower-left half would be black instead of keeping the red of an earlier round.
  BindAndDraw(ctx, DrawTopology::Triangles, 3, 3, {0, 1, 0, 1});
  ctx.EndRender();
  const std::vector<uint8_t> texels = Read(colour, VK_IMAGE_ASPECT_COLOR_BIT);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      if (x != y) {
        ASSERT_EQ(Pixel(texels, x, y), x < y ? kRed : kGreen) << x << "," << y;
      }
    }
  }
}

// After one draw that needs no bindings, a table of failing cases runs against a cleared target.
// Each case must log one error line with its own text, leave the image black and leave no render
// state on the stack.
TEST_F(GraphicsPasses, ProgramsWithoutBindingsDrawAndFailuresSkipWithOneErrorLine) {
  ShaderProgram* fixed = Program("fixed", kVertexFixed, kFragmentFixed);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  ClearColour(colour, {{0, 0, 0, 0}});
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(fixed, fb, NoDepthNoCull()));
    ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
    ctx.EndRender();
  }
  EXPECT_EQ(Pixel(Read(colour, VK_IMAGE_ASPECT_COLOR_BIT), 2, 12), (std::array<uint8_t, 4>{255, 255, 0, 255}));

  struct Row {
    const char* what;
    std::function<void()> run;
    const char* message;
  };
  // The fragment source is cut off on purpose. A failed build still returns a program object,
  // marked by its failed field, so callers have to look at that and not only at the pointer.
  std::unique_ptr<ShaderProgram> failed = shaderBuildProgramFromStrings("broken", kVertex, "#version 460\nvoid main( {", {});
  ASSERT_NE(failed->failed, 0u);
  // A vertex stage alone builds without failing; the combination is refused only when a draw asks
  // for a pipeline.
  std::unique_ptr<ShaderProgram> no_fragment = shaderCreateGraphicsProgram(
      shaderBuildGenericFromString("vertex only", kVertexFixed, SHADER_STAGE_VERTEX, {}), nullptr, nullptr, nullptr);
  ASSERT_EQ(no_fragment->failed, 0u);
  const std::vector<Row> rows = {
      {"failed program",
       [&] {
         CommandContext ctx;
         // A refused begin pushes no render state. The EndRender after it must be harmless and add
         // no second error line, since the table allows just one.
         EXPECT_FALSE(ctx.BeginRenderGfx(failed.get(), fb, RenderState{}));
         EXPECT_EQ(GFXAPI::RenderStateStackDepth(), 0u);
         ctx.EndRender();
       },
       "failed to build"},
      {"no pipeline can be made",
       [&] {
         CommandContext ctx;
         ASSERT_TRUE(ctx.BeginRenderGfx(no_fragment.get(), fb, NoDepthNoCull()));
         ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
         // The missing pipeline is found before the rendering is opened, so the failed draw leaves
         // nothing to close.
         EXPECT_FALSE(ctx.RenderingBegun());
         ctx.EndRender();
       },
       "unsupported stage combination"},
      {"incomplete bindings",
       [&] {
         ShaderProgram* program = Program("bound", kVertex, kFragment);
         CommandContext ctx;
         ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
         BufferBindingMap buffers;
         buffers["Positions"] = BufferBinding::Whole(positions_);
         ctx.BindBuffers(buffers);
         // Only Positions was bound, and DrawParams is the second name the program needs, which
         // gives the 1 of 2 in the message.
         ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
         ctx.EndRender();
       },
       "Draw skipped: 1 of 2 bindings"},
      {"topology outside the table",
       [&] {
         CommandContext ctx;
         ASSERT_TRUE(ctx.BeginRenderGfx(fixed, fb, NoDepthNoCull()));
         // The cast makes a value beyond the known topologies, so it must be rejected before it is
         // used to look anything up.
         ctx.Draw(static_cast<DrawTopology>(7), 0, 3, 1);
         ctx.EndRender();
       },
       "no draw topology 7"},
      {"graphics pass inside a graphics pass",
       [&] {
         CommandContext outer;
         ASSERT_TRUE(outer.BeginRenderGfx(fixed, fb, NoDepthNoCull()));
         CommandContext inner;
         // The inner context is refused while the outer one keeps its state, so a single EndRender
         // on the outer brings the stack back to 0.
         EXPECT_FALSE(inner.BeginRenderGfx(fixed, fb, NoDepthNoCull()));
         outer.EndRender();
       },
       "cannot begin inside an open graphics pass"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Without the reset, the error line of the previous row would be counted again here.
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

// The current state is read at each nesting level: the defaults with no graphics pass open, the
// pass's own state inside it, and the defaults again afterwards. Plain passes around or within it
// leave the stack alone.
TEST_F(GraphicsPasses, TheRenderStateStackFollowsOpenGraphicsPasses) {
  ShaderProgram* fixed = Program("fixed", kVertexFixed, kFragmentFixed);
  Texture* colour = Target("colour", GFXAPI::IMG_RGBA8);
  GFXAPI::Framebuffer* fb = Framebuffer({colour});
  const RenderState defaults = GFXAPI::CurrentRenderState();
  EXPECT_EQ(defaults.cull_mode, GFXAPI::CullMode::Back);
  EXPECT_EQ(defaults.depth_compare, GFXAPI::CompareOp::LessOrEqual);
  EXPECT_TRUE(defaults.depth_test && defaults.depth_write && defaults.color_write);
  // As a signed value -1 has all bits set, so by default no stencil bit is masked out.
  EXPECT_EQ(defaults.stencil_mask, -1);

  RenderState state = NoDepthNoCull();
  // The default reference is 0, so 9 tells the pushed state from the default one in the checks
  // below.
  state.stencil_ref = 9;
  CommandContext frame;
  ASSERT_TRUE(frame.BeginRender());
  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderGfx(fixed, fb, state));
    EXPECT_EQ(GFXAPI::CurrentRenderState().stencil_ref, 9);
    {
      CommandContext nested;  // plain passes may nest in a graphics pass
      ASSERT_TRUE(nested.BeginRender());
      EXPECT_EQ(GFXAPI::CurrentRenderState().stencil_ref, 9);
      nested.EndRender();
    }
    pass.EndRender();
  }
  EXPECT_EQ(GFXAPI::RenderStateStackDepth(), 0u);
  // The plain outer context is still open here, so the return to 0 comes from ending the graphics
  // pass and not from the end of all recording.
  EXPECT_EQ(GFXAPI::CurrentRenderState().stencil_ref, 0);
  frame.EndRender();
}

// Devices without extended dynamic state 3 bake polygon mode and write masks into the
// pipelines; a framebuffer slot's write flag keeps its attachment untouched either way.
TEST_F(GraphicsPasses, WriteFlagsAndWireframeWorkWithAndWithoutDynamicState) {
  // Read before the loop, because the loop overwrites both flags.
  const bool has_dynamic = vulkanState().caps.dynamic_polygon_mode && vulkanState().caps.dynamic_color_write_mask;
  for (bool dynamic : {true, false}) {
    if (dynamic && !has_dynamic) continue;
    SCOPED_TRACE(dynamic ? "dynamic" : "baked");
    // The capability flags are changed to steer the choice of path: clearing them forces baked
    // pipelines on a device that could do without. They are never set on a device that lacks
    // either feature, since that round is skipped.
    vulkanState().caps.dynamic_polygon_mode = dynamic;
    vulkanState().caps.dynamic_color_write_mask = dynamic;
    ShaderProgram* program = Program(dynamic ? "dynamic" : "baked", kVertex, kFragmentTwoColours);
    Texture* first = Target("first", GFXAPI::IMG_RGBA8);
    Texture* second = Target("second", GFXAPI::IMG_RGBA8);
    GFXAPI::Framebuffer* fb = Framebuffer({first, second});
    Vertices(0, {{-0.75f, -0.75f, 0.5f, 1}, {0.75f, -0.75f, 0.5f, 1}, {-0.75f, 0.75f, 0.5f, 1}});
    ClearColour(first, {{0, 0, 0, 0}});
    ClearColour(second, {{0, 0, 0, 0}});

    // The flag belongs to the framebuffer slot, and it is set before the pass begins because
    // beginning looks up the pipeline entry from the framebuffer.
    fb->attachments[GFXAPI::FB_SLOT_COLOR0 + 1].write = false;
    // The lambda closes its context before the hash is used. It returns a value, so it uses
    // EXPECT: the ASSERT macros need a function that returns void.
    const uint64_t masked_hash = [&] {
      CommandContext ctx;
      EXPECT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
      BindAndDraw(ctx, DrawTopology::TrianglesWireframe, 0, 3, {1, 0, 0, 1});
      PipelineCacheEntry* entry = ctx.GetPipelineEntry();
      // With dynamic state the wireframe draw uses the ordinary triangle pipeline in slot 0;
      // without it a separate pipeline with the line mode built in goes to slot 3. The other slot
      // must stay null.
      EXPECT_EQ(entry->graphics_pipelines[0] != VK_NULL_HANDLE, dynamic);
      EXPECT_EQ(entry->graphics_pipelines[3] != VK_NULL_HANDLE, !dynamic);
      ctx.EndRender();
      return entry->hash;
    }();
    const std::vector<uint8_t> outline = Read(first, VK_IMAGE_ASPECT_COLOR_BIT);
    EXPECT_EQ(Pixel(outline, 5, 10), kBlack) << "inside the triangle";
    EXPECT_GT(CountLit(outline), 10u);
    // The shader wrote red to both outputs, so an empty second image is due to the slot's write
    // flag alone.
    EXPECT_EQ(CountLit(Read(second, VK_IMAGE_ASPECT_COLOR_BIT)), 0u) << "not written";

    fb->attachments[GFXAPI::FB_SLOT_COLOR0 + 1].write = true;
    {
      CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
      // The write flags are part of the key only where the mask is baked.
      EXPECT_EQ(ctx.GetPipelineEntry()->hash == masked_hash, dynamic);
      // A filled triangle this time, so that pixel (5,10), which the outline left black, is
      // covered and can show the second target being written again.
      BindAndDraw(ctx, DrawTopology::Triangles, 0, 3, {0, 1, 0, 1});
      ctx.EndRender();
    }
    EXPECT_EQ(Pixel(Read(second, VK_IMAGE_ASPECT_COLOR_BIT), 5, 10), kGreen);
  }
}

}  // namespace
