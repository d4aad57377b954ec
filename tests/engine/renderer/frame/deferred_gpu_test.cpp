// The deferred renderer's targets, programs and frame start on lavapipe with validation
// on, at a small render size: what deferredInit and a layer make, the plane's corners as
// the GPU holds them, the G-buffer clears on consecutive frames, what deferredRenderBegin
// attaches, and the DeferredParams record a compute pass reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h"
#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/gpu_buffer_readback.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "system/app_state.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// The size is 16:9 and small. The limit rows further down depend on it: 20 x 10 lies below it on
// both axes and 100 x 100 above.
constexpr int kWidth = 48;
constexpr int kHeight = 27;

// Keeps the renderer's globals in step with one test's lifetime: RenderSize and the shared targets
// are set before the test body, layers and the destination are made on demand, and TearDown undoes
// them in an order that keeps the device alive until its objects are gone.
class DeferredGpu : public GraphicsPasses {
 protected:
  // The order matters. The base class brings up the device and the scratch directory, the engine's
  // shaders are linked into that directory, and after that deferredInit can build its programs
  // from them.
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    // A full-size layer takes about 330 MB.
    RenderSize = {kWidth, kHeight};
    // The shared targets take their size from RenderSize at this call, so it has to be set first;
    // the first test checks that they come out at 48 x 27.
    deferredInit();
  }
  // Waits for the GPU before destroying what it may still be using, and drops the layers and the
  // destination while the device exists. CurrentRenderTargets would otherwise still point at a
  // destroyed layer, and RenderSize goes back to its default so that later tests in the same
  // process do not inherit the small size.
  void TearDown() override {
    Idle();
    for (RenderTargets* targets : layers_) deferredDestroyLayerTargets(targets);
    CurrentRenderTargets = nullptr;
    destination_.reset();
    GraphicsPasses::TearDown();  // the device reset releases what deferredInit made
    RenderSize = RenderSizeInfo{};
  }

  // Makes a layer, records it for TearDown and makes it the current one. The frame functions
  // called here take no layer argument, so a test that skips this has nothing for
  // deferredRenderBegin to work on. A second call would move the current layer to the new one.
  RenderTargets* Layer() {
    layers_.push_back(deferredCreateLayerTargets());
    CurrentRenderTargets = layers_.back();
    return layers_.back();
  }
  // Built on first use and returned again on later calls, so limits that a test sets on it last
  // until the test changes them. It has one colour attachment and no depth.
  GFXAPI::Framebuffer* Destination() {
    if (!destination_) {
      destination_ = fbCreate("destination");
      fbAttach(destination_.get(), GFXAPI::FB_SLOT_COLOR0,
               txtCreate("destination colour", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA8));
    }
    return destination_.get();
  }

  // Plain pointers owned by the fixture: a test must not destroy a layer itself, since TearDown
  // passes each entry to deferredDestroyLayerTargets.
  std::vector<RenderTargets*> layers_;
  std::unique_ptr<GFXAPI::Framebuffer> destination_;
};

// Every texel of the read-back equals the pattern (one texel's bytes).
::testing::AssertionResult AllTexels(const std::vector<uint8_t>& texels, const std::vector<uint8_t>& pattern) {
  // An empty read-back would otherwise pass without a single comparison, and a length that is not
  // a whole number of texels would let the last memcmp run past the end. A full RGBA16F target
  // gives 48 x 27 x 8 = 10368 bytes, so 1296 comparisons.
  if (texels.empty() || texels.size() % pattern.size() != 0)
    return ::testing::AssertionFailure() << texels.size() << " bytes read for texels of " << pattern.size();
  for (size_t i = 0; i < texels.size(); i += pattern.size())
    if (std::memcmp(&texels[i], pattern.data(), pattern.size()) != 0)
      return ::testing::AssertionFailure() << "texel " << i / pattern.size() << " differs";
  return ::testing::AssertionSuccess();
}

// The element type is written out at the call because it decides the width: four uint16_t values
// make the 8 bytes of an RGBA16F texel, one uint32_t the 4 bytes of an R32UI texel. The bytes are
// in host order, as memcpy leaves them.
template <typename T>
std::vector<uint8_t> bytes_of(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// Half-float 1.0: the exponent field holds 15, the bias is 15 and the mantissa is zero, which
// gives 2^0.
constexpr uint16_t kHalfOne = 0x3C00;

// Looks at what SetUp's deferredInit left behind, with no layer made, then builds and initialises
// again and expects the same objects.
TEST_F(DeferredGpu, InitMakesTheSharedTargetsProgramsAndPlaneOnce) {
  struct TargetRow {
    const char* name;
    GFXAPI::Texture* texture;
    GFXAPI::ImageType type;
    // Null skips the attachment checks for that row. Linear depth and emissive, for example, are
    // attached later, by deferredRenderBegin.
    GFXAPI::Framebuffer* framebuffer;  // the one it is attached to at creation
    // Depth sits in slot 0 and the first colour target in slot 2, as the two wireframe rows show.
    int32_t slot;
  } rows[] = {
      {"txtWireframeColor", DeferredShared.wireframe_color, GFXAPI::IMG_RGBA8, DeferredShared.wireframe.get(), 2},
      {"txtWireframeDepth", DeferredShared.wireframe_depth, GFXAPI::IMG_DEPTH32F, DeferredShared.wireframe.get(), 0},
      {"txtDeferredLinearDepth", DeferredShared.linear_depth_texture, GFXAPI::IMG_R32F, nullptr, 0},
      {"txtDeferredEmissive", DeferredShared.emissive, GFXAPI::IMG_RGBA16F, nullptr, 0},
      {"txtTempRGBA16F", DeferredShared.temp_rgba16f, GFXAPI::IMG_RGBA16F, nullptr, 0},
      {"SSRSource", DeferredShared.ssr_source_texture, GFXAPI::IMG_RGBA16F, DeferredShared.ssr_source.get(), 2},
      {"SSRDest", DeferredShared.ssr_dest_texture, GFXAPI::IMG_RGBA16F, DeferredShared.ssr_dest.get(), 2},
      {"BlendedParticles", DeferredShared.blended_particles, GFXAPI::IMG_RGBA16F, DeferredShared.particles.get(), 2},
  };
  for (const TargetRow& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.texture, nullptr);
    EXPECT_EQ(row.texture->name, row.name);
    EXPECT_EQ(row.texture->type, row.type);
    EXPECT_EQ(row.texture->width, static_cast<uint32_t>(kWidth));
    EXPECT_EQ(row.texture->height, static_cast<uint32_t>(kHeight));
    if (row.framebuffer) {
      EXPECT_EQ(row.framebuffer->attachments[row.slot].texture, row.texture);
      // A cleared dirty flag means that the attachments set at creation have been applied, so the
      // first use has no pending change to apply.
      EXPECT_FALSE(row.framebuffer->dirty) << "applied";
    }
  }
  EXPECT_EQ(DeferredShared.linear_depth->name, "deferred_linear_depth");
  EXPECT_EQ(DeferredShared.particles->name, "deferred_particles");
  EXPECT_EQ(DeferredShared.wireframe->name, "fbWireframe");

  // The program pointers are fetched once, while this table is built. The end of the test relies
  // on that when it compares them with what the second build leaves.
  struct ProgramRow {
    const char* what;
    ShaderProgram* program;
    bool compute;
  } programs[] = {
      {"image-based lighting", lightingProgram(LightingProgram::Ibl), false},
      {"merge of ray-traced results", lightingProgram(LightingProgram::MergeRaytrace), true},
      {"multi-light lighting", lightingProgram(LightingProgram::Multilight), false},
      {"volumetric lighting", lightingProgram(LightingProgram::Volumetrics), false},
      {"depth downsampling", shadowDownsampleProgram(), false},
      {"composite", compositeProgram(false), true},
      {"simple composite", compositeProgram(true), true},
      {"TAA resolve, luminance weighted", taaProgram(TaaProgram::LuminanceWeighted), true},
      {"TAA resolve A", taaProgram(TaaProgram::Plain), true},
      {"TAA resolve B", taaProgram(TaaProgram::PlainSecond), true},
      {"copy to stencil", rtStencilProgram(), false},
  };
  std::vector<int32_t> ids;
  for (const ProgramRow& row : programs) {
    SCOPED_TRACE(row.what);
    ASSERT_NE(row.program, nullptr) << Log();
    EXPECT_EQ(row.program->failed, 0u);
    // The two checks together allow one kind per program: a compute program has no fragment stage,
    // and a graphics program has one and no compute stage.
    EXPECT_EQ(row.program->compute != nullptr, row.compute);
    EXPECT_EQ(row.program->fragment != nullptr, !row.compute);
    // Ids are stored in table order, so the later loop can pair them with the rows by a running
    // index.
    ids.push_back(row.program->id);
  }
  EXPECT_EQ(compositeProgram(true)->defines.at("COMPOSITE_SIMPLE"), "1");
  EXPECT_EQ(taaProgram(TaaProgram::LuminanceWeighted)->defines.at("TAA_LUMINANCE_WEIGHTING"), "1");
  EXPECT_TRUE(taaProgram(TaaProgram::Plain)->defines.empty());
  EXPECT_TRUE(taaProgram(TaaProgram::PlainSecond)->defines.empty());
  // Both have an empty define list, so nothing in their defines tells them apart; sharing one
  // object between them would pass the two checks above and fail here.
  EXPECT_NE(taaProgram(TaaProgram::Plain), taaProgram(TaaProgram::PlainSecond)) << "two programs";

  ASSERT_NE(DeferredPlane, nullptr);
  // The index is found by name and checked before use, as a negative value would index in front of
  // the attribute array.
  const int32_t plane_attribute = geomFindAttributeIndex(DeferredPlane, "VTXDeferredProjectionPlane");
  ASSERT_GE(plane_attribute, 0);
  EXPECT_EQ(DeferredPlane->attributes[plane_attribute].builtin_id, 6);
  EXPECT_EQ(DeferredPlane->attributes[plane_attribute].component_type, 0);
  // Three components for each of four vertices give 12 floats, the 48 bytes that the plane corner
  // test reads back.
  EXPECT_EQ(DeferredPlane->attributes[plane_attribute].component_count, 3);
  EXPECT_EQ(DeferredPlane->vertex_count, 4u);

  // No frame has filled the light list or the material table yet, so both ranges must still be in
  // their empty state: no buffer, size zero and an offset of all ones.
  for (const GpuTransientRange* range : {&LightListRange, &MaterialTableRange}) {
    EXPECT_EQ(range->buffer, nullptr);
    EXPECT_EQ(range->size, 0u);
    EXPECT_EQ(range->offset, 0xFFFFFFFFu);
    // The conversion to a binding carries the empty state along: the unsigned offset 0xFFFFFFFF
    // becomes -1, the value that marks a binding with nothing behind it.
    const BufferBinding binding = *range;
    EXPECT_EQ(binding.offset, -1) << "the empty binding";
  }

  // A second build (and a second init) keeps everything as it is.
  GeometryInformation* plane = DeferredPlane;
  GFXAPI::Texture* emissive = DeferredShared.emissive;
  deferredBuildPrograms();
  deferredInit();
  EXPECT_EQ(DeferredPlane, plane);
  EXPECT_EQ(DeferredShared.emissive, emissive);
  size_t i = 0;
  for (const ProgramRow& row : programs) {
    // Ids are compared as well as pointers because a rebuilt program could be allocated at the
    // address of the old one.
    EXPECT_EQ(row.program->id, ids[i++]) << row.what;
  }
  // Asks the lookup again, since the table still holds the pointers from before the second build.
  EXPECT_EQ(lightingProgram(LightingProgram::Ibl), programs[0].program);
}

// Checks names and formats in two tables, one for textures reached by index and one for those
// reached through a framebuffer, and gathers the textures in one list so that the device's image
// records can be checked in a single pass at the end.
TEST_F(DeferredGpu, LayerTargetsExistInTheirFormatsWithTheUsesThePassesNeed) {
  RenderTargets* layer = Layer();
  struct Row {
    int32_t index;
    const char* name;
    GFXAPI::ImageType type;
  } rows[] = {
      {RT_DEPTH0, "txtDeferredDepth0", GFXAPI::IMG_DEPTH32F_STENCIL8},
      {RT_DEPTH1, "txtDeferredDepth1", GFXAPI::IMG_DEPTH32F_STENCIL8},
      {RT_COLOR0, "txtDeferredColor0", GFXAPI::IMG_RGBA16F},
      {RT_COLOR1, "txtDeferredColor1", GFXAPI::IMG_RGBA16F},
      {RT_NORMAL_ATTRIBUTE, "txtDeferredNormalAttribute", GFXAPI::IMG_R32UI},
      {RT_METALNESS_ROUGHNESS_MATERIAL_TAGS, "txtDeferredMetalnessRoughnessMaterialTags", GFXAPI::IMG_RGBA16UI},
      {RT_GLOBAL_SHADOWS, "txtDeferredGlobalShadows", GFXAPI::IMG_RGBA16F},
      {RT_HBAO, "txtDeferredHBAO", GFXAPI::IMG_R16F},
      {RT_VOLUMETRIC_LIGHTS, "txtDeferredVolumetricLights", GFXAPI::IMG_RGBA16F},
      {RT_FINAL_COMPOSITE0, "FinalComposite0", GFXAPI::IMG_RGBA16F},
      {RT_FINAL_COMPOSITE1, "FinalComposite1", GFXAPI::IMG_RGBA16F},
      {RT_DEBUG0, "Debug0", GFXAPI::IMG_RGBA8},
      {RT_DEBUG1, "Debug1", GFXAPI::IMG_RGBA8},
  };
  // Ends up with 31 textures: 13 from the table above, 10 found through the framebuffers and 8
  // shared ones.
  std::vector<GFXAPI::Texture*> all;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GFXAPI::Texture* texture = layer->Texture(row.index);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->name, row.name);
    EXPECT_EQ(texture->type, row.type);
    all.push_back(texture);
  }

  struct FramebufferRow {
    int32_t index;
    const char* name;
    // An empty list means that the framebuffer exists with nothing attached. Targets that
    // alternate between frames cannot be fixed at creation, so deferredRenderBegin attaches them.
    std::vector<std::pair<int32_t, const char*>> attached;  // slot, texture name
  } framebuffers[] = {
      {RT_FB_DEEP, "deferred_deep", {}},
      {RT_FB_DEEP_SHADOW, "deferred_deep_shadow", {}},
      {RT_FB_HBAO, "deferred_hbao", {}},
      {RT_FB_PARTICLES, "deferred_particles", {}},
      {RT_FB_VOLUMETRIC_LIGHTS, "deferred_volumetric_lights", {}},
      {RT_FB_VOXEL_LIGHTING0, "deferred_voxel_lighting0", {{2, "VXLighting0"}, {3, "VXOcclusion0"}}},
      {RT_FB_VOXEL_LIGHTING1, "deferred_voxel_lighting1", {{2, "VXLighting1"}, {3, "VXOcclusion1"}}},
      {RT_FB_VOLUMETRIC_FOG0, "deferred_volumetric_fog_0", {{2, "VolumetricFog0"}}},
      {RT_FB_VOLUMETRIC_FOG1, "deferred_volumetric_fog_1", {{2, "VolumetricFog1"}}},
      {RT_FB_RAYTRACE0, "deferred_raytrace0", {{2, "Raytrace0"}, {3, "RaytraceHitInfo0"}}},
      {RT_FB_RAYTRACE1, "deferred_raytrace1", {{2, "Raytrace1"}, {3, "RaytraceHitInfo1"}}},
  };
  for (const FramebufferRow& row : framebuffers) {
    SCOPED_TRACE(row.name);
    GFXAPI::Framebuffer* fb = layer->Framebuffer(row.index);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->name, row.name);
    // The occupied slots are counted because the loop over the expected names would not notice an
    // extra attachment in some other slot.
    int32_t attached = 0;
    for (const GFXAPI::FramebufferAttachment& a : fb->attachments) attached += a.texture != nullptr;
    EXPECT_EQ(attached, static_cast<int32_t>(row.attached.size()));
    for (const auto& [slot, name] : row.attached) {
      GFXAPI::Texture* texture = fb->attachments[slot].texture;
      ASSERT_NE(texture, nullptr) << name;
      EXPECT_EQ(texture->name, name);
      // rfind with position 0 is a prefix test: RaytraceHitInfo0 matches and must be an integer
      // format, while Raytrace0 does not match and must be half float.
      EXPECT_EQ(texture->type, std::string(name).rfind("RaytraceHitInfo", 0) == 0 ? GFXAPI::IMG_RGBA8UI
                                                                                   : GFXAPI::IMG_RGBA16F);
      all.push_back(texture);
    }
    // The fog and ray-trace framebuffers are applied at creation; the voxel-lighting
    // pass applies its own when it first draws.
    const bool voxel = row.index == RT_FB_VOXEL_LIGHTING0 || row.index == RT_FB_VOXEL_LIGHTING1;
    if (!row.attached.empty() && !voxel) {
      EXPECT_FALSE(fb->dirty) << "applied";
      EXPECT_EQ(fb->render_width, kWidth);
    }
  }
  // Starting at 0 means that the first deferredRenderBegin makes member 1 current, which the clear
  // test counts on for its frame 0.
  EXPECT_EQ(layer->ping_pong, 0);
  EXPECT_EQ(layer->camera.fov, 90.0f);
  EXPECT_EQ(layer->previous_camera.far_plane, 10000.0f);

  for (GFXAPI::Texture* texture : {DeferredShared.wireframe_color, DeferredShared.wireframe_depth,
                                   DeferredShared.linear_depth_texture, DeferredShared.emissive,
                                   DeferredShared.temp_rgba16f, DeferredShared.ssr_source_texture,
                                   DeferredShared.ssr_dest_texture, DeferredShared.blended_particles})
    all.push_back(texture);
  for (GFXAPI::Texture* texture : all) {
    SCOPED_TRACE(texture->name);
    // The checks so far read the engine's own texture objects; this record describes the Vulkan
    // image behind the id.
    const GFXAPI::TextureImage* record = txtGet(texture->id);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->format, VK_FORMAT_UNDEFINED);
    EXPECT_EQ(record->width, static_cast<uint32_t>(kWidth));
    const bool depth = texture->type == GFXAPI::IMG_DEPTH32F || texture->type == GFXAPI::IMG_DEPTH32F_STENCIL8;
    // Depth formats are asked for sampling and depth attachment use. Colour formats also need the
    // storage bit, without which Vulkan does not allow a shader to write them as storage images.
    const VkImageUsageFlags needed =
        VK_IMAGE_USAGE_SAMPLED_BIT |
        (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
               : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    // Masking with the needed bits lets an image carry further uses, such as transfer, without
    // failing.
    EXPECT_EQ(record->usage & needed, needed) << std::hex << record->usage;
  }
}

// The layer size is set by hand and no frame is started, so the corners depend on these numbers
// and on the camera alone. The small render size plays no part.
TEST_F(DeferredGpu, PlaneCornersReachTheGpu) {
  RenderTargets* layer = Layer();
  layer->width = 1920;
  layer->height = 1080;
  Camera camera;
  camera.fov = 90.0f;
  // The near plane is 2 while the corners are expected at z = -1, so the plane lies at unit
  // distance whatever the near plane is.
  camera.near_plane = 2.0f;
  deferredSetLayerCamera(camera);
  EXPECT_EQ(layer->camera.near_plane, 2.0f) << "the layer camera is a copy";

  GpuBuffer* buffer =
      DeferredPlane->attribute_buffers[geomFindAttributeIndex(DeferredPlane, "VTXDeferredProjectionPlane")];
  // The vertex buffer itself is read back, so this also covers the upload that
  // deferredSetLayerCamera has to make after changing the corners.
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(buffer, 0, 48);
  ASSERT_EQ(bytes.size(), 48u);
  float corners[12];
  std::memcpy(corners, bytes.data(), sizeof(corners));
  // With a 90 degree field of view the half height at distance 1 is tan(45°) = 1, and the half
  // width is 1920 / 1080 = 1.7778. The corners run bottom left, bottom right, top right, top left.
  const float expected[12] = {-1.7778f, -1, -1, 1.7778f, -1, -1, 1.7778f, 1, -1, -1.7778f, 1, -1};
  // The tolerance covers the rounded literal: 1.7778 is about 0.00002 away from 16 / 9.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(corners[i], expected[i], 1e-4f) << "float " << i;
}

// Junk in every target, then a frame start and the clears: the current member of each
// pair reads the cleared value and the previous member keeps its junk.
TEST_F(DeferredGpu, ClearsTheGBufferOfTheCurrentPairMembersOnConsecutiveFrames) {
  RenderTargets* layer = Layer();
  // The ray-trace colours are reached through slot 2 of their framebuffers. The array index equals
  // the pair index, so raytrace[current] is the member that this frame clears.
  GFXAPI::Texture* raytrace[2] = {layer->Framebuffer(RT_FB_RAYTRACE0)->attachments[2].texture,
                                  layer->Framebuffer(RT_FB_RAYTRACE1)->attachments[2].texture};
  const float junk[4] = {0.5f, 0.25f, 0.75f, 0.125f};
  const uint32_t junk_uint[4] = {7, 7, 7, 7};
  // The junk colour as half floats. The four values are exact in that format, so bytes can be
  // compared: 0.75 is 1.5 x 2^-1, exponent field 14 and half the mantissa range, which makes
  // 0x3A00.
  const std::vector<uint8_t> junk_half = bytes_of<uint16_t>({0x3800, 0x3400, 0x3A00, 0x3000});
  const std::vector<uint8_t> black_opaque = bytes_of<uint16_t>({0, 0, 0, kHalfOne});
  const std::vector<uint8_t> zero_half = bytes_of<uint16_t>({0, 0, 0, 0});

  // Two frames make each member of a pair current once: member 1 on frame 0 and member 0 on frame
  // 1.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    {
      CommandContext ctx;
      ctx.BeginRender();
      // Both members are refilled on each frame. Without that, the previous colour on frame 1
      // would still hold the clear of frame 0 and the check for untouched junk would fail.
      for (GFXAPI::Texture* texture :
           {layer->Texture(RT_COLOR0), layer->Texture(RT_COLOR1), layer->Texture(RT_GLOBAL_SHADOWS), raytrace[0],
            raytrace[1], DeferredShared.blended_particles, DeferredShared.emissive})
        txtClear(ctx, texture->id, 0, junk);
      // These two have unsigned integer formats, and Vulkan takes the clear value of such an image
      // as integers, so they go through the integer clear with junk of their own.
      for (GFXAPI::Texture* texture : {layer->Texture(RT_NORMAL_ATTRIBUTE),
                                       layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS)})
        txtClearInteger(ctx, texture->id, 0, junk_uint);
      ctx.EndRender();
    }
    // Depth 0.25 and stencil 9 differ from the cleared 1.0 and 0, so both a missed clear and a
    // clear of the wrong member show up.
    ClearDepthStencil(layer->Texture(RT_DEPTH0), 0.25f, 9);
    ClearDepthStencil(layer->Texture(RT_DEPTH1), 0.25f, 9);

    // Must come before the clears: it flips the pair, which decides the members they hit, and it
    // leaves the destination pushed until the fbPop below.
    ASSERT_TRUE(deferredRenderBegin(Destination()));
    const int current = layer->ping_pong;
    EXPECT_EQ(current, frame == 0 ? 1 : 0) << "flipped once per frame";
    // Empties the log so that the error count below covers the clears and not the set-up before
    // them.
    log_reset_for_tests();
    deferredClearRenderBuffers();
    fbPop();
    // Zero after one pop shows that the clears left the framebuffer stack as they found it.
    EXPECT_EQ(fbStackDepth(), 0);
    EXPECT_EQ(ErrorLines(), 0) << Log();

    // The table has to be built after the flip, because Current and Previous are resolved while
    // its rows are filled.
    struct Row {
      const char* what;
      GFXAPI::Texture* texture;
      // Depth and stencil of one image are read in separate rows: Vulkan copies one aspect at a
      // time, giving a 4-byte float per texel for depth and a single byte for stencil.
      VkImageAspectFlagBits aspect;
      std::vector<uint8_t> texel;
    } rows[] = {
        {"current depth", layer->Current(RT_DEPTH0), VK_IMAGE_ASPECT_DEPTH_BIT, bytes_of<float>({1.0f})},
        {"current stencil", layer->Current(RT_DEPTH0), VK_IMAGE_ASPECT_STENCIL_BIT, {0}},
        {"current colour", layer->Current(RT_COLOR0), VK_IMAGE_ASPECT_COLOR_BIT, black_opaque},
        {"blended particles", DeferredShared.blended_particles, VK_IMAGE_ASPECT_COLOR_BIT, black_opaque},
        {"emissive", DeferredShared.emissive, VK_IMAGE_ASPECT_COLOR_BIT, zero_half},
        {"normals", layer->Texture(RT_NORMAL_ATTRIBUTE), VK_IMAGE_ASPECT_COLOR_BIT,
         bytes_of<uint32_t>({0x80000000u})},
        {"material tags", layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), VK_IMAGE_ASPECT_COLOR_BIT,
         bytes_of<uint16_t>({0, 0, 0, 0})},
        {"global shadows", layer->Texture(RT_GLOBAL_SHADOWS), VK_IMAGE_ASPECT_COLOR_BIT, zero_half},
        {"current ray-trace colour", raytrace[current], VK_IMAGE_ASPECT_COLOR_BIT, black_opaque},
        // The previous frame's members are left alone.
        {"previous depth", layer->Previous(RT_DEPTH0), VK_IMAGE_ASPECT_DEPTH_BIT, bytes_of<float>({0.25f})},
        {"previous stencil", layer->Previous(RT_DEPTH0), VK_IMAGE_ASPECT_STENCIL_BIT, {9}},
        {"previous colour", layer->Previous(RT_COLOR0), VK_IMAGE_ASPECT_COLOR_BIT, junk_half},
        {"previous ray-trace colour", raytrace[1 - current], VK_IMAGE_ASPECT_COLOR_BIT, junk_half},
    };
    for (const Row& row : rows) {
      EXPECT_TRUE(AllTexels(Read(row.texture, row.aspect), row.texel)) << row.what;
    }
  }
}

// The rows share one layer and one destination without a reset, so the pair index runs 0, 1, 0
// before the three calls and each row starts from what the last one left.
TEST_F(DeferredGpu, RenderBeginAttachesTheFrameTargetsAndTakesTheDestinationSize) {
  RenderTargets* layer = Layer();
  struct Row {
    const char* what;
    // Zero stands for no limit. Otherwise the smaller of limit and attachment size wins on each
    // axis: 20 x 10 is taken as it is, 100 x 100 falls back to 48 x 27.
    uint32_t width_limit, height_limit;
    int32_t width, height;
  } rows[] = {
      {"no limit", 0, 0, kWidth, kHeight},
      {"smaller limits", 20, 10, 20, 10},
      {"limits above the render size", 100, 100, kWidth, kHeight},
  };
  Camera camera_before;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GFXAPI::Framebuffer* destination = Destination();
    destination->width_limit = row.width_limit;
    destination->height_limit = row.height_limit;
    // The field of view becomes 30, 31 and 30 over the rows, so it differs from the row before; a
    // previous camera that was not refreshed would be caught.
    layer->camera.fov = 30.0f + static_cast<float>(layer->ping_pong);
    camera_before = layer->camera;
    const int32_t index_before = layer->ping_pong;

    ASSERT_TRUE(deferredRenderBegin(destination));
    // On success the caller owns the pop. The fbPop at the end of the loop keeps this depth at 1
    // for the next row.
    EXPECT_EQ(fbStackDepth(), 1) << "the destination stays pushed";
    EXPECT_EQ(fbGetCurrent(), destination);
    EXPECT_EQ(layer->ping_pong, 1 - index_before);
    EXPECT_EQ(layer->previous_camera.fov, camera_before.fov);
    EXPECT_EQ(layer->width, row.width);
    EXPECT_EQ(layer->height, row.height);

    // One depth texture serves the G-buffer, particle and deep-shadow framebuffers. It is fetched
    // after the flip, like the current colour in the table below.
    GFXAPI::Texture* depth = layer->Current(RT_DEPTH0);
    GFXAPI::Texture* normals = layer->Texture(RT_NORMAL_ATTRIBUTE);
    GFXAPI::Texture* tags = layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
    GFXAPI::Texture* emissive = DeferredShared.emissive;
    struct Slot {
      GFXAPI::Framebuffer* fb;
      int32_t slot;
      GFXAPI::Texture* texture;
      // The particle framebuffer shares normals, tags and emissive with the G-buffer but has
      // writing off in those slots, so drawing particles changes its own colour and not the
      // G-buffer's.
      bool write;
    } slots[] = {
        {layer->Framebuffer(RT_FB_DEEP), 0, depth, true},
        {layer->Framebuffer(RT_FB_DEEP), 2, layer->Current(RT_COLOR0), true},
        {layer->Framebuffer(RT_FB_DEEP), 3, normals, true},
        {layer->Framebuffer(RT_FB_DEEP), 4, tags, true},
        {layer->Framebuffer(RT_FB_DEEP), 5, emissive, true},
        {DeferredShared.particles.get(), 0, depth, true},
        {DeferredShared.particles.get(), 2, DeferredShared.blended_particles, true},
        {DeferredShared.particles.get(), 3, normals, false},
        {DeferredShared.particles.get(), 4, tags, false},
        {DeferredShared.particles.get(), 5, emissive, false},
        {layer->Framebuffer(RT_FB_DEEP_SHADOW), 0, depth, true},
        {layer->Framebuffer(RT_FB_DEEP_SHADOW), 2, layer->Texture(RT_GLOBAL_SHADOWS), true},
        {layer->Framebuffer(RT_FB_HBAO), 2, layer->Texture(RT_HBAO), true},
        {layer->Framebuffer(RT_FB_VOLUMETRIC_LIGHTS), 2, layer->Texture(RT_VOLUMETRIC_LIGHTS), true},
        {DeferredShared.linear_depth.get(), 2, DeferredShared.linear_depth_texture, true},
    };
    for (const Slot& s : slots) {
      SCOPED_TRACE(s.fb->name + " slot " + std::to_string(s.slot));
      EXPECT_EQ(s.fb->attachments[s.slot].texture, s.texture);
      EXPECT_EQ(s.fb->attachments[s.slot].write, s.write);
    }
    EXPECT_EQ(layer->Framebuffer(RT_FB_PARTICLES)->attachments[0].texture, nullptr) << "the layer's own is unused";
    fbPop();
  }
  EXPECT_EQ(fbStackDepth(), 0);
}

// The failing call has to undo its own push, bring back the framebuffer that was current and leave
// the layer's size alone.
TEST_F(DeferredGpu, ADestinationThatCannotBeCurrentIsReportedAndPopped) {
  RenderTargets* layer = Layer();
  // A successful start first gives the layer its 48 x 27 size, so that the last two checks have a
  // known value to find unchanged.
  ASSERT_TRUE(deferredRenderBegin(Destination()));
  fbPop();
  GFXAPI::Framebuffer* before = Destination();
  // Binding makes the framebuffer current without adding to the stack, which is why the depth can
  // be 0 at the end while this one is still current.
  fbBind(before);
  auto empty = fbCreate("nothing_attached");
  log_reset_for_tests();

  // After a false return there is nothing for the caller to pop: the depth is checked to be 0
  // already.
  EXPECT_FALSE(deferredRenderBegin(empty.get()));
  const std::string log = Log();
  EXPECT_NE(log.find("[deferredRenderBegin"), std::string::npos) << log;
  EXPECT_NE(log.find("Destination framebuffer nothing_attached not valid"), std::string::npos) << log;
  EXPECT_EQ(ErrorLines(), 0) << "an information line";
  // The sequence is the ANSI code for yellow text, which marks a warning line in the log.
  EXPECT_EQ(Count(log, "\x1b[33m"), 0) << "not a warning";
  EXPECT_EQ(fbStackDepth(), 0);
  EXPECT_EQ(fbGetCurrent(), before) << "the framebuffer current before";
  EXPECT_EQ(layer->width, kWidth) << "the layer's size stays";
  EXPECT_EQ(layer->height, kHeight);
}

// Copies every word of DeferredParams into a buffer, matrices element by element in the
// order the CPU stores them (row by row).
constexpr const char* kParamsProbe = R"(#version 460
#include <shaders/materials/commons_deferred.glsl>
layout(local_size_x = 1) in;
layout(std430) buffer ParamsOut { float words[]; };
uint k = 0;
void put(float v) { words[k++] = v; }
void put(mat4 m) { for (int r = 0; r < 4; ++r) for (int c = 0; c < 4; ++c) put(m[c][r]); }
void main() {
  put(deferred_params.mProjection);
  put(deferred_params.mProjectionPrev);
  put(deferred_params.mCameraWorld);
  put(deferred_params.mCameraWorldPrev);
  put(deferred_params.mViewInverse);
  put(deferred_params.mViewPrev);
  for (int i = 0; i < 3; ++i) put(deferred_params.vCameraPosition[i]);
  put(deferred_params._unused0);
  for (int i = 0; i < 4; ++i) put(deferred_params.vProjectionParams[i]);
  for (int i = 0; i < 4; ++i) put(deferred_params.vProjectionParams2[i]);
  for (int i = 0; i < 4; ++i) put(deferred_params.vNearFarParams[i]);
  for (int i = 0; i < 2; ++i) put(deferred_params.vOutputSize[i]);
  for (int i = 0; i < 2; ++i) put(deferred_params.vOutputInvSize[i]);
  for (int i = 0; i < 2; ++i) put(deferred_params.vJitter[i]);
}
)";

// Fills a camera with values that depend on the base and the element index, so a wrong word can be
// traced to its source. Base 2 gives fov 42, near 0.5, far 102, projection[3] = 3.5, world[3] =
// 1.25 and position 2, 4, 6.
Camera numbered_camera(float base) {
  Camera camera;
  camera.fov = 40.0f + base;
  camera.near_plane = 0.25f * base;
  camera.far_plane = 100.0f + base;
  for (int i = 0; i < 16; ++i) {
    camera.projection[i] = base + 0.5f * static_cast<float>(i);
    camera.world[i] = base - 0.25f * static_cast<float>(i);
  }
  // The view is a real rotation and not a run of numbers like the other two matrices: evenly
  // stepped elements make a singular 4 x 4 matrix, and the record carries a view inverse. The
  // offset is set afterwards, in row 0, column 3.
  matFromEulerDegrees(camera.view, 10.0f * base, 20.0f, 0.0f);
  camera.view[3] = base;
  for (int i = 0; i < 3; ++i) camera.position[i] = base * static_cast<float>(i + 1);
  return camera;
}

// Uses three different cameras so that a mix-up shows: base 1 as the previous camera, base 2 as
// the layer's and base 3 as the one passed in.
TEST_F(DeferredGpu, DispatchHandsTheShaderTheCpuRecord) {
  RenderTargets* layer = Layer();
  const Camera previous = numbered_camera(1.0f);
  const Camera layer_camera = numbered_camera(2.0f);
  const Camera given = numbered_camera(3.0f);
  layer->camera = previous;
  ASSERT_TRUE(deferredRenderBegin(Destination()));  // previous becomes the previous camera
  fbPop();
  // Replaced after the frame start and without another flip, so the layer now holds base 2 as its
  // camera and base 1 as its previous camera.
  layer->camera = layer_camera;

  programs_.push_back(
      shaderCreateComputeProgram(shaderBuildGenericFromString("params probe", kParamsProbe, SHADER_STAGE_COMPUTE, {})));
  ShaderProgram* program = programs_.back().get();
  ASSERT_EQ(program->failed, 0u) << Log();
  // The probe writes 6 x 16 matrix elements and 22 further floats, 118 words or 472 bytes. A field
  // added to DeferredParams needs a matching put at the same place in the probe, or the comparison
  // below shifts.
  GpuBuffer* out = gpubufferCreate("ParamsOut", sizeof(DeferredParams));
  ASSERT_NE(out, nullptr);

  struct Row {
    const char* what;
    const Camera* camera;
    // Kept apart from the pointer because the first row passes null, which makes deferredDispatch
    // fall back to the layer's camera.
    const Camera& expected_camera;
    // Neither size equals the 48 x 27 target, so the output size in the record has to come from
    // the dispatch arguments.
    uint32_t width, height;
  } rows[] = {
      {"the layer camera", nullptr, layer_camera, 256, 144},
      {"a given camera", &given, given, 37, 19},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_reset_for_tests();
    {
      CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRenderCompute(program));
      BufferBindingMap buffers;
      buffers["ParamsOut"] = BufferBinding::Whole(out);
      // The map names just the probe's output; the parameter record is bound by deferredDispatch
      // itself. The probe's write index starts at zero in each invocation, so however many run
      // they store the same words.
      deferredDispatch(ctx, row.width, row.height, 1, 1, row.camera, {}, buffers);
      ctx.EndRender();
    }
    EXPECT_EQ(ErrorLines(), 0) << Log();
    DeferredParams expected;
    // The expected record comes from the engine's own fill function, so this test covers the way
    // to the shader, meaning layout, matrix order and choice of camera, and not the arithmetic of
    // the fields.
    deferredFillParams(expected, row.expected_camera, previous, row.width, row.height);
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(out, 0, sizeof(DeferredParams));
    ASSERT_EQ(bytes.size(), sizeof(DeferredParams));
    for (size_t offset = 0; offset < sizeof(DeferredParams); offset += 4) {
      float gpu, cpu;
      std::memcpy(&gpu, &bytes[offset], 4);
      std::memcpy(&cpu, reinterpret_cast<const uint8_t*>(&expected) + offset, 4);
      // Exact equality is right here because the floats are copied and not recomputed; the offset
      // in the message leads to the field.
      EXPECT_EQ(gpu, cpu) << "offset " << offset;
    }
  }
  gpubufferRelease(out);
}

// The full-screen quad's own parameter block, for callers that bind none, is the record
// without a camera: a fragment of the quad copies what it was given.
constexpr const char* kQuadVertex = R"(#version 460
#include <shaders/materials/commons_deferred.glsl>
layout(std430) readonly buffer VTXCoords { float coords[]; } vtx_coords;
layout(std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };
void main() {
  uint i = gl_VertexIndex;
  vec3 p = vec3(vtx_coords.coords[i * 3], vtx_coords.coords[i * 3 + 1], vtx_coords.coords[i * 3 + 2]);
  gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(p, 1.0);
}
)";
// Writes from pixel (0, 0) alone, so one fragment stores each word while the others just output
// white. Matrices go out row by row, since GLSL indexes the column first. The total is 4 x 16 + 12
// = 76 words, 304 bytes.
constexpr const char* kQuadParamsProbe = R"(#version 460
#include <shaders/materials/commons_deferred.glsl>
layout(std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };
layout(std430) buffer ParamsOut { float words[]; };
layout(location = 0) out vec4 outColor;
uint k = 0;
void put(float v) { words[k++] = v; }
void put(mat4 m) { for (int r = 0; r < 4; ++r) for (int c = 0; c < 4; ++c) put(m[c][r]); }
void main() {
  outColor = vec4(1.0);
  if (ivec2(gl_FragCoord.xy) != ivec2(0, 0)) return;
  put(basic_params.mCamera);
  put(basic_params.mModelview);
  put(basic_params.mCameraPrev);
  put(basic_params.mProjection);
  for (int i = 0; i < 4; ++i) put(basic_params.vProjectionParams[i]);
  for (int i = 0; i < 4; ++i) put(basic_params.vNearFarParams[i]);
  for (int i = 0; i < 3; ++i) put(basic_params.vCameraPosition[i]);
  put(basic_params.fHasCamera);
}
)";

TEST_F(DeferredGpu, TheFullscreenQuadsDefaultParametersAreTheRecordWithoutACamera) {
  // The vertex stage places the quad with the projection and modelview of the same block. The
  // block must therefore put the quad over pixel (0, 0), or the probe stores nothing.
  ShaderProgram* program = Program("quad params", kQuadVertex, kQuadParamsProbe);
  GFXAPI::Framebuffer* fb = Framebuffer({Target("colour", GFXAPI::IMG_RGBA8)});
  GpuBuffer* out = gpubufferCreate("ParamsOut", sizeof(BasicDeferredParams));
  ASSERT_NE(out, nullptr);
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
    // BasicDeferredParamsBuffer is left out of the map on purpose: that is the case in which
    // DrawFullscreenQuad has to supply the block.
    BufferBindingMap buffers;
    buffers["ParamsOut"] = BufferBinding::Whole(out);
    ctx.BindBuffers(buffers);
    DrawFullscreenQuad(ctx, nullptr);
    ctx.EndRender();
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
  BasicDeferredParams expected;
  deferredFillBasicParams(expected, nullptr);
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(out, 0, sizeof(BasicDeferredParams));
  ASSERT_EQ(bytes.size(), sizeof(BasicDeferredParams));
  // Stricter than comparing floats, because 0.0 and -0.0 are equal as floats but differ in their
  // bytes. The loop after it gives the offset of a difference in value.
  EXPECT_EQ(std::memcmp(bytes.data(), &expected, sizeof(expected)), 0) << "byte for byte";
  for (size_t offset = 0; offset < sizeof(BasicDeferredParams); offset += 4) {
    float gpu, cpu;
    std::memcpy(&gpu, &bytes[offset], 4);
    std::memcpy(&cpu, reinterpret_cast<const uint8_t*>(&expected) + offset, 4);
    EXPECT_EQ(gpu, cpu) << "offset " << offset;
  }
  gpubufferRelease(out);
}

}  // namespace
