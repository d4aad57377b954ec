// The composite and its temporal resolve on lavapipe with validation on, at a small
// render size: known images written into every input, the final image checked texel
// by texel against a CPU evaluation of the same combination; the targets nothing wrote
// at their "off" values; the program by mode; the view mode only for the project the
// timeline presents; "SSRDest" cleared while reflections are off; a blend factor of 1
// leaving the resolve's temporary alone; the resolve against the previous final image,
// its neighbourhood clamp, reprojection with a moved camera, and a still scene
// converging to the image without anti-aliasing.
#include "engine/renderer/passes/composite/composite_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/hooks.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "support/gbuffer_normal.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/texture_gpu_util.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;
using Rgba = std::array<float, 4>;
using Image = std::vector<Rgba>;

// Not multiples of 8: the last work groups are partial.
constexpr int kWidth = 20;
constexpr int kHeight = 12;
// Images here are row-major arrays of this many texels, 20 x 12 = 240: texel i lies at column i %
// kWidth, row i / kWidth.
constexpr int kTexels = kWidth * kHeight;
// One depth for the whole target. The CPU side rebuilds view positions from this constant, and in
// the resolve test it makes a sideways camera move shift every pixel by the same amount.
constexpr float kDepth = 0.97f;

// Deterministic values in [0, 1) per texel, channel and image.
float noise(int texel, int channel, int salt) {
  // The products wrap modulo 2^32, which is well defined for unsigned values, so a given texel,
  // channel and salt yield the same number on every run.
  uint32_t v = static_cast<uint32_t>(texel) * 73856093u ^ static_cast<uint32_t>(channel) * 19349663u ^
               static_cast<uint32_t>(salt) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  // Keeps the low 16 bits, so the largest result is 65535 / 65536 and 1 is never reached.
  return static_cast<float>(v & 0xFFFFu) / 65536.0f;
}

// Takes a value through the 16-bit format the float targets store. The CPU reference then starts
// from the number the shader reads, and an upload followed by a read back can be compared exactly.
float half_round(float v) { return imgHalfToFloat(imgFloatToHalf(v)); }
// The same for 8-bit targets: clamp, then snap to a 255th. 0.5 becomes 127.5, rounds to 128 and
// comes back as 0.50196.
float byte_round(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; }

// Colour channels run from 0 to scale. A negative alpha_scale, the default, gives alpha the same
// range; pattern(7, 1.5f, 1.0f) keeps alpha within 0 to 1 while colour goes up to 1.5.
Image pattern(int salt, float scale, float alpha_scale = -1.0f) {
  Image image(kTexels);
  for (int i = 0; i < kTexels; ++i)
    for (int c = 0; c < 4; ++c) {
      const float s = c == 3 && alpha_scale >= 0.0f ? alpha_scale : scale;
      image[i][c] = half_round(noise(i, c, salt) * s);
    }
  return image;
}

Image uniform_image(const Rgba& value) { return Image(kTexels, value); }

void upload_half(GFXAPI::Texture* texture, const Image& image) {
  // A null texture records a fatal failure but leaves only this helper: the calling test carries
  // on, without the upload.
  ASSERT_NE(texture, nullptr);
  std::vector<uint16_t> halves;
  for (const Rgba& t : image)
    for (float v : t) halves.push_back(imgFloatToHalf(v));
  texturetest::write_texels(texture->id, 0, 0, halves.data(), halves.size() * 2);
}

void upload_bytes(GFXAPI::Texture* texture, const Image& image) {
  ASSERT_NE(texture, nullptr);
  std::vector<uint8_t> bytes;
  for (const Rgba& t : image)
    for (float v : t) bytes.push_back(static_cast<uint8_t>(std::lround(byte_round(v) * 255.0f)));
  texturetest::write_texels(texture->id, 0, 0, bytes.data(), bytes.size());
}

// Waits until the work submitted to the graphics queue has finished. It does not cover commands
// that are still being recorded.
void idle() { vkQueueWaitIdle(vulkanState().graphics_queue); }

Image read_half(GFXAPI::Texture* texture) {
  idle();
  const std::vector<uint8_t> bytes = testsupport::read_texture(texture->id);
  // Eight bytes per texel, four halves. The size comes from the bytes read, not from kTexels, so a
  // target of the wrong size shows up as a size mismatch in Near.
  Image image(bytes.size() / 8);
  for (size_t i = 0; i < image.size(); ++i)
    for (int c = 0; c < 4; ++c) {
      uint16_t h;
      std::memcpy(&h, &bytes[i * 8 + c * 2], 2);
      image[i][c] = imgHalfToFloat(h);
    }
  return image;
}

// The first texel whose channels differ by more than the tolerance (absolute plus
// relative to the expected value), or success.
::testing::AssertionResult Near(const Image& got, const Image& want, float tolerance) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " texels read, " << want.size() << " expected";
  // Alpha is left out of the comparison, so reference images may carry any fourth channel.
  for (size_t i = 0; i < got.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      // With a tolerance of 0.004 and an expected value of 2, the limit is 0.004 + 0.002 * 2 =
      // 0.008. The relative part allows for half floats getting coarser as values grow.
      const float limit = tolerance + 0.002f * std::fabs(want[i][c]);
      // Written as a negated "within the limit", so a NaN read back from the GPU counts as a
      // difference; a plain "greater than" would let it pass.
      if (!(std::fabs(got[i][c] - want[i][c]) <= limit))
        return ::testing::AssertionFailure() << "texel (" << i % kWidth << ", " << i / kWidth << ") channel " << c
                                             << ": " << got[i][c] << ", expected " << want[i][c];
    }
  return ::testing::AssertionSuccess();
}

// The largest colour difference over the texels both images have, alpha excluded. Tests compare it
// with 0 where a texture must hold exactly what was uploaded, which works because the patterns
// were already rounded to half.
float max_difference(const Image& a, const Image& b) {
  float worst = 0.0f;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(a[i][c] - b[i][c]));
  return worst;
}

// Rec. 709 weights, which add up to 1: a grey of 0.5 has luminance 0.5. Both the fog ceiling and
// the resolve's blend weights use it.
float luminance(const Rgba& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// Every input of the composite, as the test writes it.
struct Inputs {
  // Each pattern below has its own salt, so a shader that read one input in place of another would
  // produce a different image. Keep the salts distinct when adding an input.
  Image albedo = pattern(1, 1.0f, 1.0f);
  std::vector<uint32_t> normals;  // packed; bit 31: empty
  // Four 16-bit channels per texel. The CPU composite does not read them, so a final image that
  // depended on them would fail the comparison.
  std::vector<std::array<uint16_t, 4>> materials;
  Image shadow = pattern(2, 2.0f);
  Image hbao = pattern(3, 1.0f);  // red only
  Image ssr = pattern(4, 0.5f);
  Image voxel_lighting = pattern(5, 0.5f);
  Image voxel_occlusion = pattern(6, 1.0f);
  // Colour is the light scattered towards the camera, alpha the transmittance, hence the separate
  // alpha scale of 1.
  Image fog = pattern(7, 1.5f, 1.0f);
  Image volumetric_light = pattern(8, 0.3f);
  // Alpha is the share of the scene that stays visible behind the particles; the colour is added
  // on top without being multiplied by it.
  Image particles = pattern(9, 0.5f, 1.0f);
  // Not part of the CPU composite; its values are compared in the "Emissive" view mode.
  Image emissive = pattern(10, 3.0f);
  Image wireframe = pattern(11, 1.0f, 1.0f);  // 8-bit
  // Alpha stops at 0.6, so the scene still contributes at least 40 percent under the overlay and
  // an error in either one is visible.
  Image debug = pattern(12, 1.0f, 0.6f);      // 8-bit

  Inputs() {
    for (int i = 0; i < kTexels; ++i) {
      // Every fifth pixel has no surface; normals at 15 bits per octahedral axis.
      const uint32_t x = static_cast<uint32_t>(noise(i, 0, 20) * 32767.0f);
      // Both axes stay at or below 32766, so x fills bits 0 to 14, y bits 15 to 29, and a pixel
      // with a surface cannot set the "empty" bit 31 by accident.
      const uint32_t y = static_cast<uint32_t>(noise(i, 1, 20) * 32767.0f);
      // Texels 3, 8, 13 and so on are empty: 48 of the 240, enough to exercise both branches of
      // the composite in one image.
      normals.push_back(i % 5 == 3 ? 0x80000000u : (x | (y << 15)));
      const uint16_t metal = static_cast<uint16_t>(noise(i, 0, 21) * 255.0f);
      const uint16_t rough = static_cast<uint16_t>(noise(i, 1, 21) * 255.0f);
      // The first channel holds two bytes, metal in the low one and rough in the high one: 10 and
      // 20 pack to 10 + 20 * 256 = 5130.
      materials.push_back({static_cast<uint16_t>(metal | (rough << 8)), static_cast<uint16_t>(i % 7),
                           static_cast<uint16_t>(i * 3), 0});
    }
    // The member initialisers have already run, so the two 8-bit images can be rounded in place.
    // Without this the reference would use finer values than the textures hold.
    for (Image* image : {&wireframe, &debug})
      for (Rgba& t : *image)
        for (float& v : t) v = byte_round(v);
  }
};

// Settings under which the terms of the composite count: the strengths are neither 0 nor 1 and the
// colours differ per channel, so a dropped factor or swapped channel changes the result.
SceneRenderSettings test_settings(int32_t merge_function) {
  SceneRenderSettings s;
  const float ambient[4] = {0.2f, 0.3f, 0.4f, 1.0f};
  const float fill[4] = {0.05f, 0.04f, 0.03f, 1.0f};
  const float fog[3] = {0.5f, 0.6f, 0.7f};
  const float tint[4] = {0.9f, 1.0f, 1.1f, 1.0f};
  std::memcpy(s.ambient, ambient, sizeof(ambient));
  std::memcpy(s.fill, fill, sizeof(fill));
  std::memcpy(s.fog_color, fog, sizeof(fog));
  std::memcpy(s.tint, tint, sizeof(tint));
  s.fog_color_blend = 0.8f;
  s.fog_range = 20.0f;
  s.fog_height = 5.0f;
  s.fog_height_density = 0.5f;
  s.vx_occlusion_strength = 0.5f;
  s.vx_illumination_strength = 0.7f;
  s.occlusion_base_strength = 0.25f;
  s.ssr_strength = 0.5f;
  s.ssao_intensity = 2.0f;
  s.volumetric_fog_strength = 1.5f;
  s.volumetric_fog_intensity = 2.0f;
  // Scattered fog colour reaches up to 1.5 * 2 = 3 per channel in these tests, so some texels pass
  // this ceiling and others stay below it.
  s.luminance_ceiling = 1.5f;
  s.fog_merge_function = merge_function;
  // At exactly 1 the resolve is skipped and the composite lands directly in the final image. The
  // resolve tests lower it.
  s.taa_new_frame_blend = 1.0f;
  return s;
}

Camera test_camera(float x = 0.0f) {
  Camera camera;
  camera.fov = 60.0f;
  camera.aspect = static_cast<float>(kWidth) / static_cast<float>(kHeight);
  camera.near_plane = 0.5f;
  camera.far_plane = 50.0f;
  camera.position[0] = x;
  camera.position[1] = 3.0f;
  camera.position[2] = -2.0f;
  camera.rotation[0] = 10.0f;
  camera.rotation[1] = 20.0f;
  entSetupTransformation(&camera);
  // The view matrix is the inverse of the world matrix, so it comes after the transformation is
  // set up. Code that moves a camera later must repeat both calls, as the resolve test does.
  matInverseRigid3x4(camera.world, camera.view);
  return camera;
}

// What changes the expected image apart from the settings: whether the editor overlays are drawn
// and whether the reflection term is added.
struct Overlays {
  bool editor = false;
  bool ssr = true;
};

// The composite of one pixel as composite_inputs.glsl describes it.
Rgba reference_texel(const Inputs& in, const SceneRenderSettings& s, const DeferredParams& params, int i,
                     const Overlays& mode) {
  const int px = i % kWidth, py = i / kWidth;
  const Rgba& albedo = in.albedo[i];
  float r[3];
  const bool empty = (in.normals[i] & 0x80000000u) != 0;
  if (empty) {
    // Pixels without a surface take the albedo as it is, with no lighting and no distance fog. The
    // volumetric fog, lights, particles and tint further down still apply to them.
    for (int c = 0; c < 3; ++c) r[c] = albedo[c];
  } else {
    // Example with the test settings: hbao 0.5 squared is 0.25; a voxel occlusion of 0.4 at
    // strength 0.5 removes a fifth, leaving 0.2; the base strength then lifts it to 0.2 + 0.8 *
    // 0.25 = 0.4. Because of that last step even a fully occluded pixel keeps 0.25.
    float occlusion = std::pow(std::clamp(in.hbao[i][0], 0.0f, 1.0f), s.ssao_intensity);
    occlusion *= 1.0f - std::clamp(in.voxel_occlusion[i][0] * s.vx_occlusion_strength, 0.0f, 1.0f);
    occlusion = occlusion + (1.0f - occlusion) * s.occlusion_base_strength;
    // View position and world height of the pixel at the test depth.
    const float u = (px + 0.5f) / kWidth, v = (py + 0.5f) / kHeight;
    // Pixel centres mapped to -1..1, with the frame's jitter taken off before the unprojection.
    // Column 0 gives u = 0.025 and, before jitter, -0.95.
    const float ndc[2] = {u * 2.0f - 1.0f - params.jitter[0], v * 2.0f - 1.0f - params.jitter[1]};
    const float z = params.depth_terms[2] / (params.depth_terms[1] - kDepth * params.depth_terms[3]);
    const float view[3] = {ndc[0] * params.projection_terms[2] * z, ndc[1] * params.projection_terms[3] * z, z};
    const Matrix& w = params.camera_world;
    const float world_y = w.at(1, 0) * view[0] + w.at(1, 1) * view[1] + w.at(1, 2) * view[2] + w.at(1, 3);
    const float distance = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
    // Example: at distance 20 the distance fog is 1 - 1/e = 0.632. At height 5 the height term is
    // 0.368, which at density 0.5 scales by 0.684, and the blend of 0.8 gives 0.346. Heights below
    // 0 count as 0, so fog does not thicken further under the ground plane.
    const float distance_fog = 1.0f - std::exp(-distance / s.fog_range);
    const float height_fog = std::exp(-std::max(world_y, 0.0f) / s.fog_height);
    const float fog = std::clamp(distance_fog * (1.0f + (height_fog - 1.0f) * s.fog_height_density) *
                                     s.fog_color_blend, 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c) {
      // Occlusion dims the ambient term alone. Direct light, fill, voxel lighting and reflections
      // are added at their own strength.
      float colour = in.shadow[i][c] + albedo[c] * (s.ambient[c] * occlusion + s.fill[c]) +
                     in.voxel_lighting[i][c] * s.vx_illumination_strength +
                     (mode.ssr ? in.ssr[i][c] * s.ssr_strength : 0.0f);
      r[c] = colour + (s.fog_color[c] - colour) * fog;
    }
  }
  // Raising to a power keeps both ends fixed, 0 opaque and 1 clear, and changes what lies between:
  // 0.25 to the power 1.5 is 0.125.
  const float transmittance = std::pow(std::clamp(in.fog[i][3], 0.0f, 1.0f), s.volumetric_fog_strength);
  float scattered[3];
  for (int c = 0; c < 3; ++c) scattered[c] = in.fog[i][c] * s.volumetric_fog_intensity;
  const float l = luminance({scattered[0], scattered[1], scattered[2], 0.0f});
  // Scales the three channels by one factor, so the hue is kept: a luminance of 3 against a
  // ceiling of 1.5 halves the colour.
  if (l > s.luminance_ceiling)
    for (float& c : scattered) c *= s.luminance_ceiling / l;
  Rgba out{0, 0, 0, 1};
  for (int c = 0; c < 3; ++c) {
    float colour = s.fog_merge_function == 1 ? r[c] * transmittance + scattered[c] * (1.0f - transmittance)
                                             : scattered[c] + (r[c] - scattered[c]) * transmittance;
    // The order matters from here on. Volumetric light is added after the fog and so is not dimmed
    // by it, particles then cover both, and the tint applies to the sum.
    colour += in.volumetric_light[i][c];
    colour = colour * in.particles[i][3] + in.particles[i][c];
    colour *= s.tint[c];
    if (mode.editor) {
      // The wireframe lies behind the scene (its depth is the cleared 1): dimmed.
      colour += (in.wireframe[i][c] - colour) * std::clamp(in.wireframe[i][3] * 0.3f, 0.0f, 1.0f);
      // Drawn after the tint, so overlay colours are not tinted. An alpha of 1 replaces the scene
      // completely, which the program test relies on.
      colour += (in.debug[i][c] - colour) * in.debug[i][3];
    }
    out[c] = colour;
  }
  return out;
}

Image reference(const Inputs& in, const SceneRenderSettings& s, const Camera& camera, const Overlays& mode) {
  DeferredParams params;
  // The same camera is passed twice, as the composite itself needs no camera motion. One set of
  // parameters serves all texels of the image.
  deferredFillParams(params, camera, camera, kWidth, kHeight);
  Image image(kTexels);
  for (int i = 0; i < kTexels; ++i) image[i] = reference_texel(in, s, params, i, mode);
  return image;
}

// The hook is a plain function without arguments, so what it returns has to live outside the
// fixture. Tests point this at local objects; SetUp resets it so that no test sees a project of an
// earlier one.
ProjectContext* presented_project = nullptr;
ProjectContext* presented() { return presented_project; }

// Each test follows the same sequence: choose the mode, BeginFrame, Write, then Composite. The
// fixture owns the layer's targets and sets the globals the pass reads.
class CompositePass : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    // Set before the two calls that create targets: neither takes a size, and the tests expect
    // textures of exactly kTexels texels.
    RenderSize = {kWidth, kHeight};
    deferredInit();
    Mode(false);
    DeferredScreenSpaceReflections = true;
    MainViewMode = 0;
    presented_project = nullptr;
    renderer_hooks_.set(&RendererHookTable::timeline_project, presented);
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
  }
  void TearDown() override {
    // The GPU may still be using the layer's textures; they can be destroyed only once it is idle.
    Idle();
    deferredDestroyLayerTargets(layer_);
    CurrentRenderTargets = nullptr;
    CurrentProject = nullptr;
    // Released here because a member's destructor would run after the base fixture has already
    // been torn down.
    destination_.reset();
    GraphicsPasses::TearDown();
    // These are globals shared with other tests in the same process, so the small size and the
    // mode must not outlive the fixture.
    RenderSize = RenderSizeInfo{};
    Mode(false);
    DeferredScreenSpaceReflections = false;
    MainViewMode = 0;
  }

  static void Mode(bool editor) {
    cmdline_store(editor ? std::vector<std::string>{"solvane", "-ui"} : std::vector<std::string>{"solvane"});
  }

  // A new project frame with the camera: the ping-pong index flips.
  void BeginFrame(const Camera& camera) {
    // Created on first use and kept for the later frames of the same test.
    if (!destination_) {
      destination_ = fbCreate("destination");
      fbAttach(destination_.get(), GFXAPI::FB_SLOT_COLOR0,
               txtCreate("destination colour", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA8));
    }
    ASSERT_TRUE(deferredRenderBegin(destination_.get()));
    fbPop();
    // Assigned after the frame has begun. The resolve test begins two frames in a row and counts
    // on the first camera having become the previous one by then; assigning it earlier would
    // overwrite that camera.
    layer_->camera = camera;
  }

  void Write(const Inputs& in) {
    // Call this after BeginFrame. Current() follows the ping-pong index, so inputs written before
    // the flip would end up in the previous frame's textures.
    RenderTargets& t = *layer_;
    upload_half(t.Current(RT_COLOR0), in.albedo);
    texturetest::write_texels(t.Texture(RT_NORMAL_ATTRIBUTE)->id, 0, 0, in.normals.data(), in.normals.size() * 4);
    texturetest::write_texels(t.Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS)->id, 0, 0, in.materials.data(),
                              in.materials.size() * 8);
    upload_half(t.Texture(RT_GLOBAL_SHADOWS), in.shadow);
    // One half per texel, 480 bytes in all, so this target cannot go through upload_half, which
    // writes four channels.
    std::vector<uint16_t> hbao;
    for (const Rgba& v : in.hbao) hbao.push_back(imgFloatToHalf(v[0]));
    texturetest::write_texels(t.Texture(RT_HBAO)->id, 0, 0, hbao.data(), hbao.size() * 2);
    upload_half(DeferredShared.ssr_dest_texture, in.ssr);
    upload_half(t.CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0)->attachments[2].texture, in.voxel_lighting);
    upload_half(t.CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0)->attachments[3].texture, in.voxel_occlusion);
    upload_half(t.CurrentFramebuffer(RT_FB_VOLUMETRIC_FOG0)->attachments[2].texture, in.fog);
    upload_half(t.Texture(RT_VOLUMETRIC_LIGHTS), in.volumetric_light);
    upload_half(DeferredShared.blended_particles, in.particles);
    upload_half(DeferredShared.emissive, in.emissive);
    upload_bytes(DeferredShared.wireframe_color, in.wireframe);
    upload_bytes(t.Current(RT_DEBUG0), in.debug);
    ClearDepthStencil(t.Current(RT_DEPTH0), kDepth, 0);
  }

  Image Composite(const SceneRenderSettings& settings) {
    {
      // The inner block closes the context before read_half waits on the queue. Reading while it
      // was still open would miss the commands just recorded.
      GFXAPI::ScopedPlainContext ctx;
      compositeRecord(ctx, {&settings, Timestep{1.0f, 0.01f, false}});
    }
    // The result is here on both paths: written directly at a blend factor of 1, otherwise by the
    // resolve.
    return read_half(layer_->Current(RT_FINAL_COMPOSITE0));
  }

  RenderTargets* layer_ = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> destination_;
  testsupport::HookScope<RendererHookTable> renderer_hooks_{RendererHooks()};
};

// The mended clears: what the composite samples before any pass has written it reads
// as "nothing" (fog transmittance 1, everything else 0, the wireframe depth far).
TEST_F(CompositePass, UnwrittenInputsStartAtTheirOffValues) {
  struct Row {
    const char* what;
    GFXAPI::Texture* texture;
    float value;
  } rows[] = {
      {"fog 0", layer_->Framebuffer(RT_FB_VOLUMETRIC_FOG0)->attachments[2].texture, 1.0f},
      {"fog 1", layer_->Framebuffer(RT_FB_VOLUMETRIC_FOG1)->attachments[2].texture, 1.0f},
      {"voxel lighting 0", layer_->Framebuffer(RT_FB_VOXEL_LIGHTING0)->attachments[2].texture, 0.0f},
      {"voxel lighting 1", layer_->Framebuffer(RT_FB_VOXEL_LIGHTING1)->attachments[2].texture, 0.0f},
      {"voxel occlusion 0", layer_->Framebuffer(RT_FB_VOXEL_LIGHTING0)->attachments[3].texture, 0.0f},
      {"voxel occlusion 1", layer_->Framebuffer(RT_FB_VOXEL_LIGHTING1)->attachments[3].texture, 0.0f},
      {"debug 0", layer_->Texture(RT_DEBUG0), 0.0f},
      {"debug 1", layer_->Texture(RT_DEBUG1), 0.0f},
      {"wireframe colour", DeferredShared.wireframe_color, 0.0f},
      {"SSRDest", DeferredShared.ssr_dest_texture, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NE(row.texture, nullptr);
    // No frame is begun and nothing is written in this test, so the textures still hold what their
    // creation left in them.
    Idle();
    const std::vector<uint8_t> bytes = testsupport::read_texture(row.texture->id);
    ASSERT_EQ(bytes.size() % kTexels, 0u);
    // The texel size tells the format apart: 1920 bytes over 240 texels is 8, four halves;
    // otherwise the channels are compared as bytes, where 1 becomes 255.
    const size_t texel = bytes.size() / kTexels;
    std::vector<uint8_t> expected(texel);
    if (texel == 8) {
      const uint16_t h = imgFloatToHalf(row.value);
      for (int c = 0; c < 4; ++c) std::memcpy(&expected[c * 2], &h, 2);
    } else {
      std::fill(expected.begin(), expected.end(), static_cast<uint8_t>(row.value * 255.0f));
    }
    for (size_t i = 0; i < bytes.size(); i += texel)
      ASSERT_EQ(std::memcmp(&bytes[i], expected.data(), texel), 0) << "texel " << i / texel;
  }
  const std::vector<uint8_t> depth =
      testsupport::read_texture(DeferredShared.wireframe_depth->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
  ASSERT_EQ(depth.size(), static_cast<size_t>(kTexels) * 4);
  for (int i = 0; i < kTexels; ++i) {
    float d;
    std::memcpy(&d, &depth[i * 4], 4);
    ASSERT_EQ(d, 1.0f) << "wireframe depth texel " << i;
  }
}

// Known images in every input against the CPU evaluation, per program and fog merge
// function. Player mode runs the simple program (no overlays), "-ui" the full one.
TEST_F(CompositePass, FinalImageMatchesTheCpuComposite) {
  struct Row {
    const char* what;
    bool editor;
    int32_t merge_function;
  } rows[] = {
      {"player, fog blended by density", false, 0},
      {"player, fog in-scattering added", false, 1},
      {"editor, view mode 0: overlays", true, 0},
  };
  const Inputs in;
  const Camera camera = test_camera();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Mode(row.editor);
    // Every row starts a new frame, which flips the ping-pong index, so the inputs have to be
    // written again into the textures that are now current.
    BeginFrame(camera);
    Write(in);
    const SceneRenderSettings settings = test_settings(row.merge_function);
    const Image got = Composite(settings);
    EXPECT_TRUE(Near(got, reference(in, settings, camera, {row.editor, true}), 0.004f));
    EXPECT_EQ(ErrorLines(), 0) << Log();
  }
}

// The program follows the mode: the debug overlay, which only the full program draws,
// shows in editor mode and not in player mode, whatever else is the same.
TEST_F(CompositePass, PlayerModeUsesTheSimpleProgramEditorModeTheFullOne) {
  Inputs in;
  // Opaque magenta: where the full program draws the overlay, the result is (1, 0, 1) whatever the
  // scene beneath it looks like.
  in.debug = uniform_image({1.0f, 0.0f, 1.0f, 1.0f});
  const Camera camera = test_camera();
  const SceneRenderSettings settings = test_settings(0);
  Mode(false);
  BeginFrame(camera);
  Write(in);
  const Image player = Composite(settings);
  EXPECT_TRUE(Near(player, reference(in, settings, camera, {false, true}), 0.004f));
  // No new frame and no new upload: both composites read the same inputs, so the mode is the one
  // thing that differs between them.
  Mode(true);
  const Image editor = Composite(settings);
  for (const Rgba& t : editor) {
    ASSERT_NEAR(t[0], 1.0f, 1e-3f);
    ASSERT_NEAR(t[1], 0.0f, 1e-3f);
  }
}

TEST_F(CompositePass, ViewModeReachesOnlyThePresentedProjectInEditorMode) {
  ProjectContext presented_one, other;
  struct Row {
    const char* what;
    bool editor;
    ProjectContext* presented;
    ProjectContext* rendered;
    int32_t expected;
  } rows[] = {
      {"editor, the presented project", true, &presented_one, &presented_one, 7},
      {"editor, another layer", true, &presented_one, &other, 0},
      {"editor, nothing presented", true, nullptr, &presented_one, 0},
      {"editor, no project rendered", true, &presented_one, nullptr, 0},
      {"player mode", false, &presented_one, &presented_one, 0},
  };
  // Any value other than 0 would do for the table: it must come back unchanged in the first row
  // and as 0 in the others.
  MainViewMode = 7;
  for (const Row& row : rows) {
    Mode(row.editor);
    presented_project = row.presented;
    EXPECT_EQ(deferredCompositeViewMode(row.rendered), row.expected) << row.what;
  }

  // On the GPU: the albedo view for the presented project, the composite for another.
  Inputs in;
  const Camera camera = test_camera();
  const SceneRenderSettings settings = test_settings(0);
  Mode(true);
  MainViewMode = 1;
  presented_project = &presented_one;
  BeginFrame(camera);
  Write(in);
  // Both composites run in the same frame on the same inputs; switching the rendered project alone
  // turns the view mode on.
  CurrentProject = &other;
  EXPECT_TRUE(Near(Composite(settings), reference(in, settings, camera, {true, true}), 0.004f)) << "another layer";
  CurrentProject = &presented_one;
  EXPECT_TRUE(Near(Composite(settings), in.albedo, 0.001f)) << "the presented project";
}

// "Albedo", "Emissive" and "Normals" show a decode of the G-buffer as read back.
TEST_F(CompositePass, ViewModesShowTheGBufferDecoded) {
  ProjectContext project;
  Mode(true);
  presented_project = &project;
  CurrentProject = &project;
  Inputs in;
  const Camera camera = test_camera();
  BeginFrame(camera);
  Write(in);
  const SceneRenderSettings settings = test_settings(0);

  const std::vector<uint8_t> normal_bytes = testsupport::read_texture(layer_->Texture(RT_NORMAL_ATTRIBUTE)->id);
  ASSERT_EQ(normal_bytes.size(), static_cast<size_t>(kTexels) * 4);
  Image normals(kTexels);
  for (int i = 0; i < kTexels; ++i) {
    uint32_t packed;
    std::memcpy(&packed, &normal_bytes[i * 4], 4);
    // Empty pixels hold no normal to decode, and the view is expected to show them black.
    if (testsupport::gbuffer_pixel_is_empty(packed)) {
      normals[i] = {0, 0, 0, 1};
      continue;
    }
    const std::array<double, 3> n = testsupport::decode_gbuffer_normal(packed);
    // Maps -1..1 to 0..1, so a component of 0 shows as 0.5 and -1 as 0.
    for (int c = 0; c < 3; ++c) normals[i][c] = static_cast<float>(n[c]) * 0.5f + 0.5f;
  }
  struct Row {
    const char* what;
    int32_t mode;
    Image expected;
  } rows[] = {
      {"Albedo", 1, read_half(layer_->Current(RT_COLOR0))},
      {"Emissive", 2, read_half(DeferredShared.emissive)},
      {"Normals", 3, normals},
  };
  for (const Row& row : rows) {
    MainViewMode = row.mode;
    EXPECT_TRUE(Near(Composite(settings), row.expected, 0.002f)) << row.what;
  }
}

// With reflections off "SSRDest" is cleared before the composite reads it; with them on
// it is read as written.
TEST_F(CompositePass, ReflectionsOffClearSsrDestAndAddNothing) {
  const Inputs in;
  const Camera camera = test_camera();
  const SceneRenderSettings settings = test_settings(0);
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "reflections on" : "reflections off");
    DeferredScreenSpaceReflections = on;
    BeginFrame(camera);
    // Reflections are written in both rounds. In the second one a zero "SSRDest" can therefore
    // only come from the pass clearing it, not from a missing upload.
    Write(in);
    EXPECT_TRUE(Near(Composite(settings), reference(in, settings, camera, {false, on}), 0.004f));
    const Image ssr = read_half(DeferredShared.ssr_dest_texture);
    EXPECT_EQ(max_difference(ssr, on ? in.ssr : uniform_image({0, 0, 0, 0})), 0.0f);
  }
}

// A blend factor of exactly 1 runs only the composite: it writes the final image at i,
// the resolve's temporary keeps its sentinel and the previous final image is untouched.
TEST_F(CompositePass, BlendFactorOneRunsOnlyTheComposite) {
  const Inputs in;
  const Camera camera = test_camera();
  const SceneRenderSettings settings = test_settings(0);
  BeginFrame(camera);
  Write(in);
  // 7 is exact in half precision, so an untouched temporary reads back with a difference of
  // exactly 0.
  const Image sentinel = uniform_image({7.0f, 7.0f, 7.0f, 7.0f});
  const Image previous = pattern(30, 1.0f);
  upload_half(DeferredShared.temp_rgba16f, sentinel);
  upload_half(layer_->Previous(RT_FINAL_COMPOSITE0), previous);
  EXPECT_TRUE(Near(Composite(settings), reference(in, settings, camera, {false, true}), 0.004f));
  EXPECT_EQ(max_difference(read_half(DeferredShared.temp_rgba16f), sentinel), 0.0f) << "temporary untouched";
  EXPECT_EQ(max_difference(read_half(layer_->Previous(RT_FINAL_COMPOSITE0)), previous), 0.0f);
}

TEST_F(CompositePass, GroupsCoverTheFinalImage) {
  EXPECT_EQ(deferredCompositeGroups(1920), 240u);
  EXPECT_EQ(deferredCompositeGroups(1080), 135u);
  // Sizes are divided by 8 and rounded up: 20 pixels need 3 groups, the last one half used.
  // Rounding down would leave the right and bottom edges unwritten.
  EXPECT_EQ(deferredCompositeGroups(kWidth), 3u);
  EXPECT_EQ(deferredCompositeGroups(1), 1u);
}

// The resolve, from the composite in "txtTempRGBA16F" and the history "FinalComposite"
// at 1 - i, as the CPU computes it: the history read where the pixel lay in the
// previous frame, clamped to the current 3 x 3 neighbourhood (mean +- gamma sigma,
// widened to the pixel), blended with luminance weights.
struct ResolveCase {
  // The share of the new frame before the luminance weights; gamma is the half width of the
  // history clamp in standard deviations.
  float blend;
  float gamma;
  int shift;  // pixels the image moved right since the previous frame
};

Image reference_resolve(const Image& current, const Image& history, const ResolveCase& k) {
  Image out(kTexels);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int i = y * kWidth + x;
      const Rgba& c = current[i];
      // With a shift of 3, the pixel at column 10 lay at column 7 in the previous frame. Columns 0
      // to 2 had no place on screen and keep the current colour.
      const int hx = x - k.shift;
      if (hx < 0 || hx >= kWidth) {
        out[i] = c;
        continue;
      }
      const Rgba& h = history[y * kWidth + hx];
      Rgba clamped{};
      for (int ch = 0; ch < 3; ++ch) {
        float sum = 0, squares = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // At the borders the edge texel is repeated, so nine samples are summed at every pixel
            // and the division by 9 holds.
            const int sx = std::clamp(x + dx, 0, kWidth - 1), sy = std::clamp(y + dy, 0, kHeight - 1);
            const float v = current[sy * kWidth + sx][ch];
            sum += v;
            squares += v * v;
          }
        const float mean = sum / 9.0f;
        // Rounding can make the variance of a flat neighbourhood slightly negative; the max keeps
        // the square root from returning NaN.
        const float sigma = std::sqrt(std::max(squares / 9.0f - mean * mean, 0.0f));
        // Widened so the pixel's own colour is inside the range. With gamma 0, a mean of 0.4 and a
        // pixel of 0.6, the range is 0.4 to 0.6 and a history of 0.9 is pulled to 0.6.
        const float low = std::min(mean - k.gamma * sigma, c[ch]);
        const float high = std::max(mean + k.gamma * sigma, c[ch]);
        clamped[ch] = std::clamp(h[ch], low, high);
      }
      // Bright colours weigh less. At blend 0.5, a black pixel gets 0.5 and a history of luminance
      // 1 gets 0.25, so the history contributes a third; dividing by the sum below keeps the
      // overall brightness.
      const float wc = k.blend / (1.0f + luminance(c));
      const float wh = (1.0f - k.blend) / (1.0f + luminance(clamped));
      for (int ch = 0; ch < 3; ++ch) out[i][ch] = (c[ch] * wc + clamped[ch] * wh) / (wc + wh);
    }
  return out;
}

TEST_F(CompositePass, ResolveBlendsThePreviousFinalImageReprojectedAndClamped) {
  const ResolveCase cases[] = {
      {0.5f, 100.0f, 0},  // a wide clamp: the plain weighted blend
      {0.25f, 0.0f, 0},   // the history held to the neighbourhood mean and the pixel
      {0.5f, 1.0f, 0},
      {0.5f, 100.0f, 3},  // the camera moved: the history read three pixels to the left
  };
  const Inputs in;
  for (const ResolveCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "blend " << k.blend << " gamma " << k.gamma << " shift " << k.shift);
    // The previous frame: the camera k.shift pixels' worth to the right at the test
    // depth, so every point of the plane moved k.shift pixels to the right on screen.
    const Camera now = test_camera();
    DeferredParams params;
    deferredFillParams(params, now, now, kWidth, kHeight);
    const float z = params.depth_terms[2] / (params.depth_terms[1] - kDepth * params.depth_terms[3]);
    // The width of one pixel in view units at the test depth: -1..1 is 2 wide and spans kWidth
    // pixels, and the projection term times z turns that into view space.
    const float pixel = 2.0f * params.projection_terms[2] * z / kWidth;
    Camera before = now;
    // Column 0 of the world matrix is the camera's right axis. Moving by whole pixels puts the
    // history lookup on texel centres, so the reference can read a single texel.
    for (int r = 0; r < 3; ++r) before.position[r] += now.world.at(r, 0) * pixel * static_cast<float>(k.shift);
    entSetupTransformation(&before);
    matInverseRigid3x4(before.world, before.view);

    BeginFrame(before);
    BeginFrame(now);  // the layer's previous camera is now "before"
    Write(in);
    const Image history = pattern(31, 2.0f);
    // Uploaded after both frames have begun, when Previous() refers to the texture the resolve
    // will read as history.
    upload_half(layer_->Previous(RT_FINAL_COMPOSITE0), history);
    SceneRenderSettings settings = test_settings(0);
    settings.taa_new_frame_blend = k.blend;
    settings.taa_neighborhood_clamp_gamma = k.gamma;
    const Image resolved = Composite(settings);
    // The resolve is checked against the GPU's own composite, so small deviations of the composite
    // do not add to those of the resolve.
    const Image current = read_half(DeferredShared.temp_rgba16f);
    EXPECT_TRUE(Near(current, reference(in, settings, now, {false, true}), 0.004f)) << "the composite went to "
                                                                                        "the temporary";
    EXPECT_TRUE(Near(resolved, reference_resolve(current, history, k), 0.004f));
    EXPECT_EQ(max_difference(read_half(layer_->Previous(RT_FINAL_COMPOSITE0)), history), 0.0f)
        << "the history is only read";
    EXPECT_EQ(ErrorLines(), 0) << Log();
  }
}

// A still scene with anti-aliasing settles on the image without it, from any history.
TEST_F(CompositePass, StillSceneConvergesToTheImageWithoutAntiAliasing) {
  const Inputs in;
  const Camera camera = test_camera();
  SceneRenderSettings settings = test_settings(0);
  BeginFrame(camera);
  Write(in);
  const Image without = Composite(settings);
  // Both slots are filled with unrelated images, so whichever one serves as history first is wrong
  // and the sequence has something to converge from.
  upload_half(layer_->Texture(RT_FINAL_COMPOSITE0), pattern(40, 4.0f));
  upload_half(layer_->Texture(RT_FINAL_COMPOSITE1), pattern(41, 4.0f));

  settings.taa_new_frame_blend = 0.5f;
  settings.taa_neighborhood_clamp_gamma = 1.0f;
  std::vector<float> error;
  for (int frame = 0; frame < 14; ++frame) {
    // Beginning a frame turns the image just resolved into the history of the next one, and the
    // inputs must be written again for the new index.
    BeginFrame(camera);
    Write(in);
    error.push_back(max_difference(Composite(settings), without));
  }
  // Guards the test itself: if the history had no influence the error would start near 0 and the
  // checks below would prove nothing.
  EXPECT_GT(error.front(), 0.05f) << "the first resolve still shows the history";
  // The error may not grow from frame to frame; the small slack covers half-float rounding once it
  // is close to the floor.
  for (size_t f = 1; f < error.size(); ++f) EXPECT_LE(error[f], error[f - 1] + 1e-3f) << "frame " << f;
  // At a blend of 0.5 and similar luminances about half of the remaining error goes each frame, so
  // 14 frames leave roughly 1/16384 of it.
  EXPECT_LT(error.back(), 0.01f);
}

}  // namespace
