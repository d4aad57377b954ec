// The deferred lighting stage on lavapipe with validation on, at a small render size.
// A test program writes the G-buffer through the shared encode functions (a surface
// whose view depth changes along the row, with albedo, normal, metalness, roughness,
// emission and tags); the stage lights it; the lit colour is read back and compared
// texel by texel with a CPU evaluation of the same lobe, decoded from the G-buffer as
// the GPU holds it.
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
#include "engine/api/texture_upload.h"
#include "engine/core/entity.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/raytrace/raytrace_outputs.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "support/gbuffer_fill.h"
#include "support/gbuffer_normal.h"
#include "support/golden_convert.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/test_components.h"
#include "system/app_state.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// Not a multiple of the merge's 8 x 8 groups in either direction.
constexpr int kWidth = 20;
constexpr int kHeight = 13;

// --- Small vector algebra for the CPU reference ---------------------------------------

struct V3 {
  // Doubles keep the reference's own rounding far below the half-float tolerance it is compared
  // with. The zero default matters too: V3{} serves as black, and as the eye position in tests
  // whose camera stays at the origin.
  double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
// Component by component, for tinting one colour with another; the scalar product is dot.
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
// The argument must not be zero: 1 / length would then be infinite and the components NaN. aim
// picks its up vector so as not to hit this case.
V3 normalize(V3 a) { return a * (1.0 / length(a)); }

// --- The G-buffer writer --------------------------------------------------------------

// View depth z0 + dz x column over the first `columns` columns; the rest stays empty.
constexpr const char* kFillFragment = R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(std140) uniform GBufferFill {
  vec4 albedo;
  vec4 normal;
  vec4 emissive;
  vec4 surface;  // metalness, roughness, view z at column 0, view z step per column
  vec4 camera;   // near, far, filled columns
  uvec4 tags;
};
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
void main() {
  if (gl_FragCoord.x >= camera.z) discard;
  float z = surface.z + surface.w * floor(gl_FragCoord.x);
  float n = camera.x, f = camera.y;
  gl_FragDepth = f / (f - n) - n * f / ((f - n) * z);
  outAlbedo = albedo;
  outNormal = gbuffer_pack_normal(normal.xyz);
  outMaterial = gbuffer_pack_material(surface.x, surface.y, 0u, tags.x);
  outEmissive = emissive;
}
)";

// Mirrors the std140 block in kFillFragment and is bound as raw bytes, so the order and sizes must
// stay the same on both sides. Each member is a group of four 32-bit values, which std140 places
// every 16 bytes without padding, just as C++ does.
struct GBufferFill {
  float albedo[4] = {0.8f, 0.5f, 0.3f, 1.0f};
  // Points back at the camera, which looks along +z. It need not be unit length here, because the
  // reference takes its normal from the packed value read back and not from this one.
  float normal[4] = {0.2f, 0.3f, -1.0f, 0.0f};
  float emissive[4] = {0.05f, 0.1f, 0.0f, 1.0f};
  // With 17 filled columns the view depth runs from 4.0 at column 0 to 5.6 at column 16, so
  // neighbouring columns see a light at different distances and angles.
  float surface[4] = {0.25f, 0.5f, 4.0f, 0.1f};
  // Near and far must equal the planes SetUp gives the camera: the shader encodes depth with
  // these, ReadGBuffer decodes it with the camera's. The last three columns are discarded, which
  // leaves empty texels for the tests to check as black.
  float camera[4] = {0.1f, 100.0f, kWidth - 3, 0.0f};
  // The fill shader packs only the first word as the surface's tag mask.
  uint32_t tags[4] = {};
};

// --- The G-buffer as the CPU reads it back --------------------------------------------

struct Texel {
  // Stays true for texels nothing was drawn to; ReadGBuffer then leaves the other fields at their
  // defaults, so they must not be read.
  bool empty = true;
  V3 p;  // world position
  double view_z = 0;
  V3 n, albedo, emissive;
  double metalness = 0, roughness = 0;
  uint32_t tags = 0;
};

V3 unpack_normal(uint32_t packed) {
  const std::array<double, 3> n = testsupport::decode_gbuffer_normal(packed);
  return V3{n[0], n[1], n[2]};
}

// The index counts half floats, not bytes or texels: channel c of rgba16f texel i is at i * 4 + c.
// The copy avoids reading a 16-bit value through a byte pointer.
float half_at(const std::vector<uint8_t>& bytes, size_t index) {
  uint16_t h;
  std::memcpy(&h, &bytes[index * 2], 2);
  return testsupport::half_to_float(h);
}

// --- The lobe: GGX, height-correlated Smith, Schlick; Lambert diffuse -----------------

V3 f0_of(const Texel& s) {
  // Blends a fixed 4 % reflectance for dielectrics with the albedo for metals. Metalness 0.25 and
  // an albedo of 0.8 give 0.04 x 0.75 + 0.8 x 0.25 = 0.23.
  return V3{0.04, 0.04, 0.04} * (1.0 - s.metalness) + s.albedo * s.metalness;
}

// Returns the lobe already multiplied by the cosine at the surface, so callers multiply by
// radiance only. Roughness is a separate argument because a light may scale it, and the value
// stored in the texel must not change for the next light.
V3 brdf_cos(const Texel& s, V3 v, V3 l, double roughness) {
  const V3 n = s.n;
  const double nl = dot(n, l);
  if (nl <= 0) return {};
  // The small floor keeps the visibility denominator away from zero when the surface is seen
  // edge-on or from behind.
  const double nv = std::max(dot(n, v), 1e-4);
  const V3 h = normalize(v + l);
  // The floor keeps the highlight finite on a mirror-like surface. Roughness is squared once to
  // give alpha and once more for a2: 0.5 becomes 0.25, then 0.0625.
  double alpha = std::max(roughness, 0.03);
  alpha *= alpha;
  const double a2 = alpha * alpha;
  const double nh = std::max(dot(n, h), 0.0);
  const double dd = nh * nh * (a2 - 1.0) + 1.0;
  const double d = a2 / (M_PI * dd * dd);
  // This term already contains the division by 4 x nl x nv of the microfacet formula, so the
  // return line multiplies d, vis and f without dividing again.
  const double vis = 0.5 / (nl * std::sqrt(nv * nv * (1 - a2) + a2) + nv * std::sqrt(nl * nl * (1 - a2) + a2));
  const double fw = std::pow(1.0 - std::clamp(dot(v, h), 0.0, 1.0), 5.0);
  const V3 f0 = f0_of(s);
  const V3 f = f0 + (V3{1, 1, 1} - f0) * fw;
  // Diffuse light gets only what the Fresnel term does not reflect, and fades out with metalness;
  // a pure metal has none.
  const V3 diffuse = (V3{1, 1, 1} - f) * s.albedo * ((1.0 - s.metalness) / M_PI);
  return (diffuse + f * (d * vis)) * nl;
}

// Needs e0 < e1, since equal edges divide by zero. Input outside the edges is clamped to 0 or 1.
double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Light arriving at p from a listed record (directional, point or spot; no area).
struct Arrival {
  // The direction l is a unit vector from the surface towards the light. The radiance is what
  // arrives before the surface cosine, which brdf_cos applies. When lit is false the radiance is
  // zero and callers skip the light.
  V3 l, radiance;
  bool lit = true;
};

Arrival arrival(const GpuLight& g, V3 p) {
  Arrival a;
  const V3 colour{g.colour[0], g.colour[1], g.colour[2]};
  a.radiance = colour * g.intensity;
  const V3 dir = normalize({g.direction[0], g.direction[1], g.direction[2]});
  // Directional lights return before position, range and cone are looked at, so they have no
  // falloff. The record's direction is the way the light travels, hence the sign change.
  if (g.flags & kGpuLightDirectional) {
    a.l = dir * -1.0;
    return a;
  }
  const V3 to = V3{g.position[0], g.position[1], g.position[2]} - p;
  const double d = length(to);
  a.l = to * (1.0 / d);
  // A range of zero or less means no distance falloff: t stays 0 and the power below yields 1.
  const double t = g.range > 0 ? d / g.range : 0.0;
  // Leaving here keeps the base of the power below positive; past the range it would be negative,
  // and a fractional exponent would give NaN.
  if (t >= 1.0) return {a.l, {}, false};
  // At a quarter of the range with a falloff power of 2 the light keeps 0.75 x 0.75 = 0.5625 of
  // its radiance.
  a.radiance = a.radiance * std::pow(1.0 - t, g.falloff_power);
  if (g.flags & kGpuLightSpot) {
    const double c = dot(a.l * -1.0, dir);
    // These are cosines, so a smaller value is farther from the axis, and everything at or below
    // the cone's cosine is outside.
    if (c <= g.cone_cosine) return {a.l, {}, false};
    // The edge fades in over the first tenth of the span between the cone's cosine and 1. For a
    // cone cosine of 0.9 the ramp runs from 0.9 to 0.91, and c = 0.905 gets half the light.
    a.radiance = a.radiance * smoothstep(g.cone_cosine, g.cone_cosine + 0.1 * (1.0 - g.cone_cosine), c);
  }
  return a;
}

// A light's world frame looking along forward from position.
void aim(Light* light, V3 position, V3 forward) {
  // Comes first because the loop below then writes all sixteen entries of the world matrix.
  entSetupTransformation(light);
  const V3 z = normalize(forward);
  // When forward is nearly vertical, the y axis is almost parallel to it and the cross product
  // below shrinks towards zero, which normalize cannot handle; the x axis takes over then.
  const V3 up = std::fabs(z.y) > 0.9 ? V3{1, 0, 0} : V3{0, 1, 0};
  // The order of the two cross products fixes the handedness: forward (0, 0, 1) yields x = (1, 0,
  // 0) and y = (0, 1, 0), an unrotated frame.
  const V3 x = normalize(cross(up, z));
  const V3 y = cross(z, x);
  const V3 columns[4] = {x, y, z, position};
  for (int c = 0; c < 4; ++c) {
    light->world.at(0, c) = static_cast<float>(columns[c].x);
    light->world.at(1, c) = static_cast<float>(columns[c].y);
    light->world.at(2, c) = static_cast<float>(columns[c].z);
    light->world.at(3, c) = c == 3 ? 1.0f : 0.0f;
  }
  // The view matrix is derived from the finished world matrix, so this has to follow the loop.
  matInverseRigid3x4(light->world, light->view);
  // Covers the first shadow view only; a light with more views needs its further projections set
  // by the test, as the cascade test does.
  light->shadow_projections[0] = light->projection;
}

// Holds one small layer whose G-buffer, lights and settings each test chooses. The order is fixed:
// Fill draws the surface and decodes it into gbuffer_, Add and aim describe the lights, Render
// builds the frame's light list and records the stage, and only then do FrameLightRecords and the
// lit target hold anything to compare. MatchesEverywhere checks the target against a callback,
// usually Direct. Much of the renderer's state is global, so TearDown has to undo whatever SetUp
// or a test points at fixture memory.
class LightingPassGpu : public GraphicsPasses {
 public:
  // Kept for the test; the light list is built from every light added.
  Light* Add(Light* light) {
    // The fixture takes ownership; the returned pointer is good until lights_ is cleared. Tests
    // index FrameLightRecords in the order in which lights were added.
    lights_.emplace_back(light);
    return light;
  }

 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    const fs::path assets = fs::path(SOLVANE_SOURCE_DIR) / "assets";
    // The links give the scratch folder the source tree's shaders and internal data before the
    // renderer's set-up calls below run.
    fs::create_directory_symlink(assets / "shaders", dir_ / "assets" / "shaders");
    fs::create_directory_symlink(assets / "internal", dir_ / "assets" / "internal");
    // Must be set before the layer's targets are created; every loop over read-back texels assumes
    // targets of exactly this size.
    RenderSize = {kWidth, kHeight};
    deferredInit();
    materialsCreateLookupTextures();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    Camera& camera = layer_->camera;
    camera.fov = 60.0f;
    camera.near_plane = 0.1f;
    camera.far_plane = 100.0f;
    camera.aspect = static_cast<float>(kWidth) / kHeight;
    // No test moves the camera afterwards, and several use the origin as the eye position.
    entSetupTransformation(&camera);
    matInverseRigid3x4(camera.world, camera.view);
    // A failed assertion leaves SetUp at once, with pushed_ still false, so TearDown pops the
    // framebuffer only if one was really pushed.
    ASSERT_TRUE(deferredRenderBegin(layer_->Framebuffer(RT_FB_DEEP_SHADOW)));
    pushed_ = true;
    deferredClearRenderBuffers();
    // Ambient occlusion off: full visibility; no voxel occlusion.
    ClearFloat(attached(layer_->Framebuffer(RT_FB_HBAO), 2), {1, 1, 1, 1});
    ClearFloat(attached(layer_->CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0), 3), {0, 0, 0, 0});
    CurrentRegistry = &registry_;
  }
  void TearDown() override {
    // The GPU must be done with the frame before anything it may still use is destroyed below.
    Idle();
    CurrentRegistry = nullptr;
    TagIndexMap.clear();
    // The registry holds plain pointers, so the resources the tests added are deleted by hand and
    // the map is emptied, leaving no dangling entries behind.
    for (auto& [name, resource] : registry_.resources) delete resource;
    registry_.resources.clear();
    if (pushed_) fbPop();
    // The frame's tables were built from the lights, so they are reset before the lights go.
    deferredResetFrameTables();
    lights_.clear();
    // A test may have pointed these globals at its own textures; they are cleared before the
    // textures are released.
    RaytraceOutputs = RaytraceOutputImages{};
    CurrentRaytracer = nullptr;
    for (GFXAPI::Texture* texture : textures_) txtRelease(texture);
    deferredDestroyLayerTargets(layer_);
    CurrentRenderTargets = nullptr;
    GraphicsPasses::TearDown();
    RenderSize = RenderSizeInfo{};
  }

  // A null framebuffer gives a null texture, which ClearFloat turns into a test failure instead of
  // a crash.
  static GFXAPI::Texture* attached(GFXAPI::Framebuffer* framebuffer, int32_t slot) {
    return framebuffer ? framebuffer->attachments[slot].texture : nullptr;
  }

  void ClearFloat(GFXAPI::Texture* texture, std::array<float, 4> colour) {
    ASSERT_NE(texture, nullptr);
    CommandContext ctx;
    ctx.BeginRender();
    txtClear(ctx, texture->id, 0, colour.data());
    ctx.EndRender();
  }

  void Fill(const GBufferFill& fill) {
    // Built on the first call and reused by later ones in the same test.
    if (!fill_program_) fill_program_ = Program("gbuffer fill", testsupport::kFullscreenTriangleVertex, kFillFragment);
    ASSERT_NE(fill_program_, nullptr);
    BufferBindingMap buffers;
    buffers["GBufferFill"] = BufferBinding::CpuData(&fill, sizeof(fill));
    ASSERT_TRUE(testsupport::gbuffer_fill(fill_program_, layer_->Framebuffer(RT_FB_DEEP), buffers));
    // The draw has to be complete before the read-back. Reading the targets back, instead of
    // reusing the values in fill, gives the CPU reference the same quantised inputs that the
    // lighting shaders see.
    Idle();
    ReadGBuffer();
  }

  // Decodes the G-buffer as the GPU holds it, with world positions from the read depth.
  void ReadGBuffer() {
    GFXAPI::Framebuffer* deep = layer_->Framebuffer(RT_FB_DEEP);
    const auto depth = testsupport::read_texture(attached(deep, 0)->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
    const auto albedo = testsupport::read_texture(attached(deep, 2)->id);
    const auto normal = testsupport::read_texture(attached(deep, 3)->id);
    const auto material = testsupport::read_texture(attached(deep, 4)->id);
    const auto emissive = testsupport::read_texture(attached(deep, 5)->id);
    // Checks the assumed layouts before the loop indexes by them: 4 bytes a texel for depth, 8 for
    // the material's four 16-bit words.
    ASSERT_EQ(depth.size(), kWidth * kHeight * 4u);
    ASSERT_EQ(material.size(), kWidth * kHeight * 8u);
    const Camera& camera = layer_->camera;
    // The field of view is vertical and in degrees; the horizontal extent follows from multiplying
    // by the aspect ratio.
    const double t = std::tan(camera.fov / 180.0 * M_PI / 2.0);
    const double a = static_cast<double>(kWidth) / kHeight;
    // Every texel starts out empty, so nothing survives from an earlier Fill.
    gbuffer_.assign(kWidth * kHeight, Texel{});
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = static_cast<size_t>(y * kWidth + x);
        Texel& s = gbuffer_[i];
        uint32_t packed;
        std::memcpy(&packed, &normal[i * 4], 4);
        // The top bit of the packed normal marks a texel without a surface.
        s.empty = (packed & 0x80000000u) != 0;
        if (s.empty) continue;
        float d;
        std::memcpy(&d, &depth[i * 4], 4);
        const double n = camera.near_plane, f = camera.far_plane;
        // Solves the fill shader's depth formula for z. With near 0.1 and far 100, z = 4 is stored
        // as about 0.97598, and 10 / (100 - 0.97598 x 99.9) brings back 4.
        s.view_z = n * f / (f - d * (f - n));
        // Row 0 is clip y = +1: the graphics passes draw with a flipped viewport.
        const double u = (x + 0.5) / kWidth * 2.0 - 1.0, v = 1.0 - (y + 0.5) / kHeight * 2.0;
        // Scaling the ray by view depth, not by distance, is right because its z component is 1.
        const V3 view{u * t * a * s.view_z, v * t * s.view_z, s.view_z};
        const Matrix& w = camera.world;
        s.p = {w.at(0, 0) * view.x + w.at(0, 1) * view.y + w.at(0, 2) * view.z + w.at(0, 3),
               w.at(1, 0) * view.x + w.at(1, 1) * view.y + w.at(1, 2) * view.z + w.at(1, 3),
               w.at(2, 0) * view.x + w.at(2, 1) * view.y + w.at(2, 2) * view.z + w.at(2, 3)};
        s.n = unpack_normal(packed);
        s.albedo = {half_at(albedo, i * 4), half_at(albedo, i * 4 + 1), half_at(albedo, i * 4 + 2)};
        s.emissive = {half_at(emissive, i * 4), half_at(emissive, i * 4 + 1), half_at(emissive, i * 4 + 2)};
        uint16_t m[4];
        std::memcpy(m, &material[i * 8], 8);
        // Metalness is the low byte and roughness the high byte of the first word, so both come
        // back as multiples of 1/255: a written 0.5 does not return as exactly 0.5, and the
        // reference must use the stored value.
        s.metalness = (m[0] & 0xFF) / 255.0;
        s.roughness = ((m[0] >> 8) & 0xFF) / 255.0;
        // The 32-bit tag mask is split over the last two words, low half first.
        s.tags = static_cast<uint32_t>(m[2]) | (static_cast<uint32_t>(m[3]) << 16);
      }
    }
  }

  std::vector<Light*> Lights() const {
    std::vector<Light*> out;
    for (const auto& light : lights_) out.push_back(light.get());
    return out;
  }

  void Render(const std::string& envmap = "no such map") {
    // The list must exist before the stage is recorded, and it is rebuilt on every call, so a test
    // can change lights or settings and render again. The default map name matches no resource,
    // which selects the black fallback cube.
    deferredBuildLightList(Lights());
    {
      // The inner scope closes the context before Idle waits for its work.
      GFXAPI::ScopedPlainContext ctx;
      lightingRecord(ctx, {Timestep{1.0f, 0.016f, false}, envmap, &settings_, layer_->Framebuffer(RT_FB_DEEP)});
    }
    Idle();
  }

  // One rgba16f target, texel by texel, as floats.
  static std::vector<std::array<float, 4>> ReadRgba16f(GFXAPI::Texture* texture) {
    const auto bytes = testsupport::read_texture(texture->id);
    std::vector<std::array<float, 4>> out(bytes.size() / 8);
    for (size_t i = 0; i < out.size(); ++i)
      for (int c = 0; c < 4; ++c) out[i][c] = half_at(bytes, i * 4 + c);
    return out;
  }
  // Despite its name, this target holds the stage's lit colour.
  std::vector<std::array<float, 4>> Lit() { return ReadRgba16f(layer_->Texture(RT_GLOBAL_SHADOWS)); }

  // Every texel of the lit colour against the expected radiance (rgb), within half-float
  // precision and the GPU's single-precision arithmetic.
  ::testing::AssertionResult MatchesEverywhere(const std::function<V3(const Texel&, int, int)>& expected) {
    // Stops at the first texel that differs and reports it. Only rgb is compared, not alpha.
    const auto lit = Lit();
    if (lit.size() != static_cast<size_t>(kWidth * kHeight)) return ::testing::AssertionFailure() << "read " << lit.size();
    int compared = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const Texel& s = gbuffer_[y * kWidth + x];
        // Empty texels must be black, so a pass that writes outside the surface fails here as
        // well.
        const V3 e = s.empty ? V3{} : expected(s, x, y);
        const double want[3] = {e.x, e.y, e.z};
        for (int c = 0; c < 3; ++c) {
          const double got = lit[y * kWidth + x][c];
          // An absolute and a relative part: an expected 0 may be off by 0.002, an expected 1 by
          // 0.006.
          if (std::fabs(got - want[c]) > 2e-3 + 4e-3 * std::fabs(want[c]))
            return ::testing::AssertionFailure() << "texel (" << x << ", " << y << ") channel " << c << ": " << got
                                                 << ", expected " << want[c];
        }
        ++compared;
      }
    }
    return ::testing::AssertionSuccess() << compared << " texels";
  }

  // What the stage computes for a texel from the listed lights, with the emission.
  V3 Direct(const Texel& s, const std::function<double(int, const Texel&)>& visibility = nullptr) const {
    const V3 eye{layer_->camera.world.at(0, 3), layer_->camera.world.at(1, 3), layer_->camera.world.at(2, 3)};
    const V3 v = normalize(eye - s.p);
    // The emission is added once, whatever the number of lights, so with no lights it is the whole
    // result.
    V3 sum = s.emissive;
    for (size_t i = 0; i < FrameLightList.size(); ++i) {
      const GpuLight& g = FrameLightRecords[i];
      // One shared bit between the light's mask and the surface's tags is enough to exclude the
      // light.
      if (g.lighting_exclusion_mask & s.tags) continue;
      const Arrival a = arrival(g, s.p);
      if (!a.lit) continue;
      // Scales the roughness for this light alone; a modifier of 0.5 on a roughness of 0.5 gives
      // 0.25.
      const double r = std::clamp(s.roughness * g.roughness_modifier, 0.0, 1.0);
      V3 c = a.radiance * brdf_cos(s, v, a.l, r);
      if (visibility) c = c * visibility(static_cast<int>(i), s);
      sum = sum + c;
    }
    return sum;
  }

  RenderTargets* layer_ = nullptr;
  bool pushed_ = false;
  ShaderProgram* fill_program_ = nullptr;
  std::vector<Texel> gbuffer_;
  std::vector<std::unique_ptr<Light>> lights_;
  std::vector<GFXAPI::Texture*> textures_;
  ResourceRegistry registry_;
  SceneRenderSettings settings_;
};

// Renders one light at a time over the same G-buffer, so a mismatch points at a single light type.
// The spot row also scales the roughness, and the directional row uses unequal colour channels so
// that a swapped channel shows.
TEST_F(LightingPassGpu, EachLightTypeMatchesTheCpuLobeTexelByTexel) {
  struct Row {
    const char* what;
    std::function<void(LightingPassGpu&)> add;
  } rows[] = {
      {"directional",
       [](LightingPassGpu& t) {
         Light* light = t.Add(entCreateLightDirectional(10, 10, false, 16, 16));
         light->intensity = 2.0f;
         light->colour[1] = 0.9f;
         light->colour[2] = 0.8f;
         aim(light, {0, 0, 0}, {0.3, -0.4, 1.0});
       }},
      {"point",
       [](LightingPassGpu& t) {
         Light* light = t.Add(entCreateLightPoint(8.0f, false, false, 16, 16));
         light->intensity = 5.0f;
         light->falloff_power = 2.0f;
         aim(light, {0.5, 0.6, 3.0}, {0, 0, 1});
       }},
      {"spot, edge of the cone inside the image",
       [](LightingPassGpu& t) {
         Light* light = t.Add(entCreateLightSpot(40.0f, false, 16, 16));
         light->intensity = 4.0f;
         light->far_plane = 10.0f;
         light->roughness_modifier = 0.5f;
         aim(light, {0, 0.5, 1.0}, {0.2, -0.5, 4.0});
       }},
  };
  Fill(GBufferFill{});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lights_.clear();
    row.add(*this);
    Render();
    EXPECT_TRUE(MatchesEverywhere([&](const Texel& s, int, int) { return Direct(s); }));
  }
  // The spot light's cone leaves part of the surface unlit: the row tests an edge.
  const auto lit = Lit();
  // The lit target still holds the spot row, the last one rendered. A texel whose red is within
  // 0.001 of its own emission counts as unlit; the count must lie strictly between 0 and the 17 x
  // 13 = 221 filled texels.
  int emission_only = 0;
  for (int i = 0; i < kWidth * kHeight; ++i)
    if (!gbuffer_[i].empty && std::fabs(lit[i][0] - gbuffer_[i].emissive.x) < 1e-3) ++emission_only;
  EXPECT_GT(emission_only, 0) << "texels outside the cone";
  EXPECT_LT(emission_only, (kWidth - 3) * kHeight) << "texels inside the cone";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(LightingPassGpu, ZeroLightsRunEveryPassAndLeaveOnlyTheEmission) {
  Fill(GBufferFill{});
  // Marks that only a pass that ran overwrites.
  ClearFloat(layer_->Texture(RT_VOLUMETRIC_LIGHTS), {7, 7, 7, 7});
  ClearFloat(layer_->Texture(RT_GLOBAL_SHADOWS), {7, 7, 7, 7});
  Render();
  EXPECT_TRUE(FrameLightList.empty());
  EXPECT_TRUE(MatchesEverywhere([](const Texel& s, int, int) { return s.emissive; }));
  for (const auto& texel : ReadRgba16f(layer_->Texture(RT_VOLUMETRIC_LIGHTS))) {
    // Colour 0 and alpha 1 both differ from the mark of 7, so the pass must have written them.
    ASSERT_EQ(texel[0], 0.0f) << "the volumetric pass wrote no light";
    ASSERT_EQ(texel[3], 1.0f);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Two lights exclude different tags and the surface carries only the first one's, so a stage that
// ignored the masks, or applied any mask to any surface, would fail.
TEST_F(LightingPassGpu, ExcludedLightsLeaveTaggedSurfacesAlone) {
  // The mask is built from this table, so it has to be filled before tags_mask_from_text is
  // called. TearDown empties it again.
  TagIndexMap = {{"glass", 0}, {"metal", 1}};
  GBufferFill fill;
  fill.tags[0] = tags_mask_from_text("glass");
  // A zero mask would exclude nothing, and the test would no longer exercise the rule.
  ASSERT_NE(fill.tags[0], 0u);
  Fill(fill);
  Light* excluded = Add(entCreateLightDirectional(10, 10, false, 16, 16));
  excluded->intensity = 3.0f;
  excluded->lighting_exclusion_tags = "glass";
  aim(excluded, {0, 0, 0}, {0, 0, 1});
  Light* other = Add(entCreateLightDirectional(10, 10, false, 16, 16));
  other->intensity = 1.0f;
  other->lighting_exclusion_tags = "metal";
  aim(other, {0, 0, 0}, {0.2, 0.1, 1});
  Render();
  ASSERT_EQ(FrameLightRecords[0].lighting_exclusion_mask, fill.tags[0]);
  // Only the second light reaches the surface.
  EXPECT_TRUE(MatchesEverywhere([&](const Texel& s, int, int) {
    const V3 eye{0, 0, 0};
    const GpuLight& g = FrameLightRecords[1];
    const Arrival a = arrival(g, s.p);
    // Written out from the second record instead of calling Direct, so that the exclusion rule in
    // Direct is not used to confirm itself.
    return s.emissive + a.radiance * brdf_cos(s, normalize(eye - s.p), a.l, s.roughness);
  }));
}

// A test-made shadow map over the lower-left half of a directional light's view: the
// surface darkens where the map's occluder covers it, away from the diagonal that the
// compare filter softens.
TEST_F(LightingPassGpu, ShadowMapDarkensTheOccludedTexels) {
  Fill(GBufferFill{});
  Light* light = Add(entCreateLightDirectional(16, 16, true, 32, 32));
  light->intensity = 2.0f;
  light->near_plane = 0.1f;
  light->far_plane = 50.0f;
  aim(light, {0, 0, 0}, {0, 0, 1});
  GFXAPI::Texture* map = txtCreate("shadow map", GFXAPI::TEXTURE_KIND_2D, 32, 32, GFXAPI::IMG_DEPTH32F);
  ASSERT_NE(map, nullptr);
  textures_.push_back(map);
  // Depth 1 everywhere means no occluder; the triangle drawn next lowers half of the map.
  ClearDepthStencil(map, 1.0f, 0);
  {
    // An occluder at depth 0.001 over the half of the view below its diagonal.
    ShaderProgram* occluder = Program("occluder", R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.001, 1.0);
}
)",
                                      "#version 460\nvoid main() {}\n");
    // Not made current: the lighting stage draws into the current framebuffer.
    std::unique_ptr<GFXAPI::Framebuffer> fb = fbCreate("shadow map fb");
    fbAttach(fb.get(), GFXAPI::FB_SLOT_DEPTH, map);
    fbUpdate(fb.get());
    RenderState state;
    // With culling off, the triangle's winding does not matter.
    state.cull_mode = GFXAPI::CullMode::None;
    state.depth_compare = GFXAPI::CompareOp::Always;
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(occluder, fb.get(), state));
    ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
    ctx.EndRender();
    Idle();
    texturetest::make_readable(map->id);
  }
  light->shadow_maps[0] = map;
  Render();
  const GpuLight& g = FrameLightRecords[0];
  // Without the flag the light would cast no shadow, and the comparison below would fail for a
  // reason harder to find.
  ASSERT_NE(g.flags & kGpuLightShadows, 0u);
  // The diagonal in the map's clip space: x + y < 0 is occluded. Texels within three map
  // texels of it are left out: the surface filter reaches a little over two across it.
  auto side = [&](const Texel& s) {
    const Matrix& m = g.view_projection_products[0];
    const double cx = m.at(0, 0) * s.p.x + m.at(0, 1) * s.p.y + m.at(0, 2) * s.p.z + m.at(0, 3);
    const double cy = m.at(1, 0) * s.p.x + m.at(1, 1) * s.p.y + m.at(1, 2) * s.p.z + m.at(1, 3);
    // Signed distance from the line x + y = 0, negative on the occluded side. Clip space spans 2
    // over 32 texels, so one texel is 0.0625: a point at (0.2, 0.2) lies 0.283 away, about 4.5
    // texels.
    return (cx + cy) / std::sqrt(2.0) / (2.0 / 32.0);  // in map texels
  };
  const auto lit = Lit();
  int dark = 0, bright = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const Texel& s = gbuffer_[i];
    if (s.empty) continue;
    const double d = side(s);
    if (std::fabs(d) < 3.0) continue;
    const V3 expected = d < 0 ? s.emissive : Direct(s);
    SCOPED_TRACE(i);
    EXPECT_NEAR(lit[i][0], expected.x, 2e-3 + 4e-3 * expected.x);
    EXPECT_NEAR(lit[i][2], expected.z, 2e-3 + 4e-3 * expected.z);
    (d < 0 ? dark : bright)++;
  }
  // Guards against a light frame or skip band that leaves too few texels on either side to prove
  // anything.
  EXPECT_GT(dark, 10);
  EXPECT_GT(bright, 10);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Two cascades: the near one sees no occluder, the far one is all occluder; the split
// distance decides per texel.
TEST_F(LightingPassGpu, CascadesArePickedBySplitDistance) {
  GBufferFill fill;
  fill.surface[2] = 3.0f;  // view z 3.0 .. 4.6 over the filled columns
  Fill(fill);
  Light* light = Add(entCreateLightDirectional(40, 40, true, 8, 8));
  light->intensity = 1.5f;
  light->far_plane = 50.0f;
  aim(light, {0, 0, -1}, {0.1, 0, 1});
  light->shadow_view_count = 2;
  // Both cascades share one projection, so the contents of the two maps are the only thing that
  // tells them apart.
  light->shadow_projections[1] = light->projection;
  // Lies between the depths of two columns, 3.8 at column 8 and 3.9 at column 9, so rounding in
  // the decoded depth cannot move a texel to the other cascade.
  const double split = 3.85;
  light->cascade_far[0] = static_cast<float>(split);
  light->cascade_far[1] = 100.0f;
  for (int v = 0; v < 2; ++v) {
    GFXAPI::Texture* map = txtCreate("cascade", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_DEPTH32F);
    ASSERT_NE(map, nullptr);
    textures_.push_back(map);
    // Depth 1 leaves the near cascade fully lit; depth 0 puts an occluder in front of everything
    // in the far one.
    ClearDepthStencil(map, v == 0 ? 1.0f : 0.0f, 0);
    texturetest::make_readable(map->id);
    light->shadow_maps[v] = map;
  }
  Render();
  EXPECT_TRUE(MatchesEverywhere([&](const Texel& s, int, int) {
    return s.view_z <= split ? Direct(s) : s.emissive;
  }));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Renders first without a map and then with a uniform cube, with no lights and the emission set to
// zero, so whatever is read back comes from the environment alone.
TEST_F(LightingPassGpu, EnvironmentLightFollowsTheSplitSum) {
  GBufferFill fill;
  fill.emissive[0] = fill.emissive[1] = fill.emissive[2] = 0.0f;
  Fill(fill);
  // Without a map: the black fallback cube, and no light at all.
  Render();
  GFXAPI::Texture* fallback = deferredEnvMapFallback();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->name, "EnvMapFallback");
  EXPECT_EQ(fallback->kind, GFXAPI::TEXTURE_KIND_CUBE);
  EXPECT_TRUE(MatchesEverywhere([](const Texel&, int, int) { return V3{}; }));

  // A uniform cube of radiance c: the diffuse part is c x albedo (unless metal), the
  // specular part c x (F0 x scale + bias) of the split-sum table.
  GFXAPI::Texture* cube = txtCreate("uniform cube", GFXAPI::TEXTURE_KIND_CUBE, 4, 4, GFXAPI::IMG_RGBA16F);
  ASSERT_NE(cube, nullptr);
  textures_.push_back(cube);
  GFXAPI::ImagePtr face = imgCreate(4, 4, GFXAPI::IMG_RGBA16F);
  const uint16_t c_half[4] = {0x3C00, 0x3800, 0x3400, 0x3C00};  // 1, 0.5, 0.25, 1
  for (int i = 0; i < 16; ++i) std::memcpy(face->pixels + i * 8, c_half, 8);
  // All six faces are alike, so the result does not depend on which direction the shader samples.
  for (int layer = 0; layer < 6; ++layer) txtUpload(cube, face.get(), layer);
  add_envmap_resource(&registry_, "sky", cube, nullptr);
  settings_.envmap_intensity = 2.0f;
  Render("sky");
  const V3 c{1.0, 0.5, 0.25};
  const std::vector<uint8_t> table = [] {
    // Two half floats, 4 bytes, for each of the 256 x 256 entries.
    std::vector<uint8_t> bytes(256 * 256 * 4);
    FILE* f = std::fopen((fs::path(SOLVANE_SOURCE_DIR) / "assets/internal/brdf_256_256_halffloat.raw").c_str(), "rb");
    if (f) {
      const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      if (got != bytes.size()) bytes.clear();
    }
    return bytes;
  }();
  ASSERT_FALSE(table.empty());
  // The table bilinearly, as the sampler reads it.
  auto split_sum = [&](double nv, double r) {
    // Texel centres sit at half steps: 0.5 maps to 127.5, an equal mix of columns 127 and 128. At
    // 0 and 1 the clamps below hold the lookup on the first and last texel, as clamped sampling
    // does.
    const double fx = std::clamp(nv, 0.0, 1.0) * 256 - 0.5, fy = std::clamp(r, 0.0, 1.0) * 256 - 0.5;
    const int x0 = std::clamp(static_cast<int>(std::floor(fx)), 0, 255), y0 = std::clamp(static_cast<int>(std::floor(fy)), 0, 255);
    const int x1 = std::min(x0 + 1, 255), y1 = std::min(y0 + 1, 255);
    const double ax = std::clamp(fx - x0, 0.0, 1.0), ay = std::clamp(fy - y0, 0.0, 1.0);
    auto at = [&](int x, int y, int k) { return static_cast<double>(half_at(table, (y * 256 + x) * 2 + k)); };
    std::array<double, 2> out{};
    for (int k = 0; k < 2; ++k)
      out[k] = (at(x0, y0, k) * (1 - ax) + at(x1, y0, k) * ax) * (1 - ay) + (at(x0, y1, k) * (1 - ax) + at(x1, y1, k) * ax) * ay;
    return out;
  };
  EXPECT_TRUE(MatchesEverywhere([&](const Texel& s, int, int) {
    const V3 v = normalize(V3{} - s.p);
    const auto ab = split_sum(std::clamp(dot(s.n, v), 0.0, 1.0), s.roughness);
    const V3 f0 = f0_of(s);
    const V3 specular = f0 * ab[0] + V3{ab[1], ab[1], ab[1]};
    // The diffuse part has no division by pi, because the cosine integral of a uniform environment
    // cancels it. The final 2.0 is the envmap_intensity set above.
    return (s.albedo * (1.0 - s.metalness) + specular) * c * 2.0;
  }));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Walks each pixel's view ray on the CPU to see whether it enters the cone, then requires exactly
// zero light or some light; the amount itself is not checked.
TEST_F(LightingPassGpu, VolumetricLightScattersOnlyInsideTheCone) {
  Fill(GBufferFill{});
  Light* light = Add(entCreateLightSpot(20.0f, false, 16, 16));
  light->intensity = 3.0f;
  light->far_plane = 20.0f;
  light->volumetric = true;
  aim(light, {-1.5, 0, 2.0}, {0, 0, 1});
  settings_.volumetric_light_strength = 1.0f;
  settings_.volumetric_light_density = 0.5f;
  settings_.volumetric_light_max_height = 1000.0f;
  Render();
  ASSERT_EQ(FrameLightRecords[0].flags & kGpuLightVolumetric, kGpuLightVolumetric);
  const auto volumetric = ReadRgba16f(layer_->Texture(RT_VOLUMETRIC_LIGHTS));
  // A view ray that never meets the cone gathers nothing; one down the cone's axis does.
  const GpuLight& g = FrameLightRecords[0];
  const V3 apex{g.position[0], g.position[1], g.position[2]};
  const V3 axis{g.direction[0], g.direction[1], g.direction[2]};
  const Camera& camera = layer_->camera;
  const double t = std::tan(camera.fov / 180.0 * M_PI / 2.0), a = static_cast<double>(kWidth) / kHeight;
  int inside = 0, outside = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The camera sits unrotated at the origin, so this view-space direction can be used as a
      // world direction.
      const V3 dir = normalize({((x + 0.5) / kWidth * 2 - 1) * t * a, (1 - (y + 0.5) / kHeight * 2) * t, 1.0});
      // Does any point of the ray, up to the surface (or past the light's range over
      // empty pixels), fall inside the cone (with a margin)?
      const Texel& s = gbuffer_[y * kWidth + x];
      // By the triangle inequality no point within the light's range is farther from the eye than
      // the apex distance plus the range, so the walk misses nothing over empty pixels.
      const double end = s.empty ? length(apex) + g.range : length(s.p);
      bool meets = false, near_edge = false;
      for (double along = 0.015; along < end; along += 0.015) {
        const V3 q = dir * along;
        const V3 to = q - apex;
        const double d = length(to);
        if (d <= 0) continue;
        const double c = dot(to * (1.0 / d), axis);
        // The two margins leave a band in between: a ray that gets within 0.02 of the cone's
        // cosine without passing it by 0.01 counts as neither inside nor outside, as the shader's
        // sampling may go either way there.
        if (c > g.cone_cosine + 0.01) meets = true;
        if (c > g.cone_cosine - 0.02) near_edge = true;
      }
      const float value = volumetric[y * kWidth + x][0];
      if (!near_edge) {
        EXPECT_EQ(value, 0.0f) << "(" << x << ", " << y << ") outside the cone";
        ++outside;
      } else if (meets) {
        EXPECT_GT(value, 0.0f) << "(" << x << ", " << y << ") through the cone";
        ++inside;
      }
    }
  }
  EXPECT_GT(inside, 0);
  EXPECT_GT(outside, 0);

  // The second render has to overwrite the light left by the first one with zero.
  settings_.volumetric_light_strength = 0.0f;
  Render();
  for (const auto& texel : ReadRgba16f(layer_->Texture(RT_VOLUMETRIC_LIGHTS))) ASSERT_EQ(texel[0], 0.0f);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// With no ray tracer present, the merge reads 1 x 1 images in place of real results. The strength
// is set to full so that anything they contributed would show up against the direct light.
TEST_F(LightingPassGpu, MergingTheStandInsChangesNothing) {
  Fill(GBufferFill{});
  Light* light = Add(entCreateLightDirectional(10, 10, false, 16, 16));
  light->intensity = 1.0f;
  aim(light, {0, 0, 0}, {0, 0.2, 1});
  settings_.rt_strength = 1.0f;
  Render();
  const RaytraceOutputImages bound = raytraceOutputsForBinding();
  for (GFXAPI::Texture* texture :
       {bound.hit_reflection, bound.hit_transparency, bound.shaded_reflection, bound.shaded_transparency}) {
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 1u);
    EXPECT_EQ(texture->height, 1u);
  }
  EXPECT_EQ(bound.hit_reflection->type, GFXAPI::IMG_RGBA32F);
  EXPECT_EQ(bound.shaded_reflection->type, GFXAPI::IMG_RGBA16F);
  EXPECT_TRUE(MatchesEverywhere([&](const Texel& s, int, int) { return Direct(s); }));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A ray tracer's images that hit everywhere: every texel of the surface, the last row
// and column included, gets the reflection; the group count alone would leave them out.
TEST_F(LightingPassGpu, MergeReachesTheLastRowAndColumn) {
  GBufferFill fill;
  // Whole 8 x 8 groups cover only 16 of the 20 columns and 8 of the 13 rows; the rest depends on
  // the group count being rounded up.
  fill.camera[2] = kWidth;  // every column drawn
  Fill(fill);
  auto make = [&](const char* name, GFXAPI::ImageType type, const void* texel, size_t bytes) {
    GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, type);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_NE(texture, nullptr);
    GFXAPI::ImagePtr image = imgCreate(kWidth, kHeight, type);
    for (int i = 0; i < kWidth * kHeight; ++i) std::memcpy(image->pixels + i * bytes, texel, bytes);
    txtUpload(texture, image.get(), 0);
    textures_.push_back(texture);
    return texture;
  };
  const float hit[4] = {0, 0, 1, 0};  // primitive 0
  // Integers on purpose: the texel is copied as raw bits into a float image, and the all-ones last
  // word marks a miss where the reflection has primitive 0.
  const uint32_t no_hit[4] = {0, 0, 0, 0xFFFFFFFFu};
  const uint16_t reflection[4] = {0x3C00, 0x3C00, 0x3C00, 0x3C00};  // 1, alpha 1
  RaytraceOutputs.hit_reflection = make("hit reflection", GFXAPI::IMG_RGBA32F, hit, 16);
  RaytraceOutputs.hit_transparency = make("hit transparency", GFXAPI::IMG_RGBA32F, no_hit, 16);
  RaytraceOutputs.shaded_reflection = make("shaded reflection", GFXAPI::IMG_RGBA16F, reflection, 8);
  // The images are the frame's own only while the frame has a ray tracer.
  TestComponent tracer("tracer", kRaytracerTypeIndex);
  // Points at an object on this test's stack, so it is set back to null before the test ends.
  CurrentRaytracer = &tracer;
  settings_.rt_strength = 0.5f;
  Render();
  // No lights are added, and the reflection is 1 everywhere, so what is merged is just F0 times
  // the strength of 0.5.
  EXPECT_TRUE(MatchesEverywhere([&](const Texel& s, int, int) { return s.emissive + f0_of(s) * 0.5; }));
  // A frame without a ray tracer merges nothing, though the images still hold results.
  CurrentRaytracer = nullptr;
  Render();
  EXPECT_TRUE(MatchesEverywhere([&](const Texel& s, int, int) { return s.emissive; }));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A rectangular area light against a brute-force integral of the lobe over its
// rectangle (the part above each texel's horizon): the diffuse part (Lambert) matches
// closely; the specular part is the fitted approximation of the lookup tables and is
// allowed a wider margin.
TEST_F(LightingPassGpu, AreaLightMatchesAnIntegralOverItsRectangle) {
  GBufferFill fill;
  fill.surface[0] = 0.0f;  // dielectric
  fill.surface[1] = 0.8f;
  Fill(fill);
  Light* light = Add(entCreateLightSpot(170.0f, false, 16, 16));
  light->area = true;
  light->intensity = 3.0f;
  // Large and close: from many texels part of it lies below the surface's horizon.
  light->dimensions[0] = 3.0f;
  light->dimensions[1] = 2.0f;
  // The rectangle lies at z = 3.6 and faces away from the camera, 0.4 in front of the nearest
  // column of the surface.
  aim(light, {0.3, -0.2, 3.6}, {0, 0, 1});
  Render();
  const GpuLight& g = FrameLightRecords[0];
  ASSERT_EQ(g.area, 1u);
  const V3 centre{g.position[0], g.position[1], g.position[2]};
  const V3 facing{g.direction[0], g.direction[1], g.direction[2]};
  // Half extents, so that u and w below run from -1 to 1 across the rectangle.
  const V3 ex = V3{g.right[0], g.right[1], g.right[2]} * (g.dimensions[0] * 0.5);
  const V3 ey = V3{g.up[0], g.up[1], g.up[2]} * (g.dimensions[1] * 0.5);
  const auto lit = Lit();
  int compared = 0, straddling = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const Texel& s = gbuffer_[i];
    if (s.empty) continue;
    const V3 v = normalize(V3{} - s.p);
    V3 diffuse, specular;
    bool above = true;
    constexpr int kCells = 48;
    for (int a = 0; a < kCells; ++a) {
      for (int b = 0; b < kCells; ++b) {
        const double u = (a + 0.5) / kCells * 2 - 1, w = (b + 0.5) / kCells * 2 - 1;
        const V3 q = centre + ex * u + ey * w;
        const V3 to = q - s.p;
        const double d = length(to);
        const V3 l = to * (1.0 / d);
        const double emit = dot(l * -1.0, facing);
        const double nl = dot(s.n, l);
        // One sample at or below the horizon is enough to count the texel as one that sees the
        // light cut off.
        if (nl <= 0) above = false;
        if (emit <= 0 || nl <= 0) continue;
        const double area = 4.0 * length(ex) * length(ey) / (kCells * kCells);
        // Turns the cell's area into the solid angle it covers from the texel. The full area is 4
        // x 1.5 x 1 = 6, split over 48 x 48 = 2304 cells.
        const double solid = emit * area / (d * d);
        diffuse = diffuse + s.albedo * (nl / M_PI * solid * g.intensity);
        // The specular lobe alone: brdf_cos without its diffuse term.
        Texel black = s;
        // Black albedo removes the diffuse term but not the highlight, because at metalness 0 the
        // reflectance stays at 0.04.
        black.albedo = {};
        specular = specular + brdf_cos(black, v, l, s.roughness) * (solid * g.intensity);
      }
    }
    straddling += above ? 0 : 1;
    const double want[3] = {diffuse.x + specular.x, diffuse.y + specular.y, diffuse.z + specular.z};
    const double d3[3] = {diffuse.x, diffuse.y, diffuse.z}, s3[3] = {specular.x, specular.y, specular.z};
    const double e3[3] = {s.emissive.x, s.emissive.y, s.emissive.z};
    // The margin adds 1 % of the diffuse part and 15 % of the specular part, so the fitted
    // approximation gets its slack only where the highlight contributes.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(lit[i][c] - e3[c], want[c], 2e-3 + 0.01 * d3[c] + 0.15 * s3[c]) << "texel " << i << " channel " << c;
    ++compared;
  }
  EXPECT_EQ(compared, (kWidth - 3) * kHeight);
  EXPECT_GT(straddling, 0) << "texels that see the light cut by their horizon";
  EXPECT_LT(straddling, compared);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A spot light's projected image tints what it lights, by its projected image
// intensity; a falloff gradient replaces the power falloff by the gradient's colour at
// distance / range.
TEST_F(LightingPassGpu, ProjectorAndFalloffGradientColourTheLight) {
  Fill(GBufferFill{});
  GFXAPI::Texture* image = txtCreate("projected", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(image, nullptr);
  textures_.push_back(image);
  GFXAPI::ImagePtr pixels = imgCreate(4, 4, GFXAPI::IMG_RGBA8);
  // Every pixel is the same, so the tint does not depend on where in the image a texel projects.
  for (int i = 0; i < 16; ++i) {
    pixels->pixels[i * 4] = 255;
    pixels->pixels[i * 4 + 1] = 51;
    pixels->pixels[i * 4 + 2] = 102;
    pixels->pixels[i * 4 + 3] = 255;
  }
  txtUpload(image, pixels.get(), 0);
  texturetest::make_readable(image->id);

  GradientData gradient;
  gradient.entries = {{1.0f, 0.2f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.3f, 1.0f, 1.0f, 1.0f}};
  // Baking assigns the row that the light's record carries, so it has to happen before Render
  // builds the light list.
  gradientBakeTexture({&gradient});
  ASSERT_GE(gradient.texture_row, 0);
  uint16_t row[kGradientTextureWidth * 4];
  // The same row computed on the CPU, which gradient_at filters linearly around texel centres as
  // the sampler does.
  gradientBakeRow(gradient, row);
  auto gradient_at = [&](double t) {
    const double fx = std::clamp(t, 0.0, 1.0) * kGradientTextureWidth - 0.5;
    const int x0 = std::clamp(static_cast<int>(std::floor(fx)), 0, kGradientTextureWidth - 1);
    const int x1 = std::min(x0 + 1, kGradientTextureWidth - 1);
    const double ax = std::clamp(fx - x0, 0.0, 1.0);
    auto at = [&](int x, int k) { return static_cast<double>(testsupport::half_to_float(row[x * 4 + k])); };
    return V3{at(x0, 0) * (1 - ax) + at(x1, 0) * ax, at(x0, 1) * (1 - ax) + at(x1, 1) * ax,
              at(x0, 2) * (1 - ax) + at(x1, 2) * ax};
  };

  Light* spot = Add(entCreateLightSpot(100.0f, false, 16, 16));
  spot->intensity = 2.0f;
  spot->far_plane = 20.0f;
  spot->projector = image;
  spot->projected_image_intensity = 1.5f;
  aim(spot, {0, 0, 0.5}, {0, 0, 1});
  Light* point = Add(entCreateLightPoint(9.0f, false, false, 16, 16));
  point->intensity = 3.0f;
  point->falloff_gradient = &gradient;
  aim(point, {-0.5, 0.4, 3.0}, {0, 0, 1});
  Render();
  ASSERT_NE(FrameLightRecords[0].flags & kGpuLightProjector, 0u);
  ASSERT_EQ(FrameLightRecords[1].falloff_gradient_row, gradient.texture_row);
  // The byte values become 1, 0.2 and 0.4, then 1.5, 0.3 and 0.6 after the projected image
  // intensity.
  const V3 tint = V3{1.0, 51 / 255.0, 102 / 255.0} * 1.5;
  EXPECT_TRUE(MatchesEverywhere([&](const Texel& s, int, int) {
    const V3 v = normalize(V3{} - s.p);
    V3 sum = s.emissive;
    const GpuLight& g0 = FrameLightRecords[0];
    const Arrival a = arrival(g0, s.p);
    if (a.lit) sum = sum + a.radiance * tint * brdf_cos(s, v, a.l, s.roughness);
    const GpuLight& g1 = FrameLightRecords[1];
    const V3 pos{g1.position[0], g1.position[1], g1.position[2]};
    const double d = length(pos - s.p);
    // Not taken from arrival, which would apply the power falloff that the gradient replaces.
    if (d < g1.range) {
      const V3 l = (pos - s.p) * (1.0 / d);
      const V3 radiance = V3{g1.colour[0], g1.colour[1], g1.colour[2]} * g1.intensity * gradient_at(d / g1.range);
      sum = sum + radiance * brdf_cos(s, v, l, s.roughness);
    }
    return sum;
  }));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A resource of the map's name but another type falls back to the black cube, after the
// registry's type warning.
TEST_F(LightingPassGpu, AMistypedMapFallsBackToBlack) {
  GBufferFill fill;
  fill.emissive[0] = fill.emissive[1] = fill.emissive[2] = 0.0f;
  Fill(fill);
  GFXAPI::Texture* white = txtCreate("plain texture", GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_RGBA8);
  ASSERT_NE(white, nullptr);
  textures_.push_back(white);
  add_texture_resource(&registry_, "sky", white);
  // Non-zero, so that a black result can only come from the fallback cube and not from the
  // intensity.
  settings_.envmap_intensity = 1.0f;
  Render("sky");
  EXPECT_TRUE(MatchesEverywhere([](const Texel&, int, int) { return V3{}; }));
  EXPECT_NE(Log().find("Resource <sky> found but with different type"), std::string::npos) << Log();
}

// Without the base lighting program that pass is skipped; the passes after it still run.
TEST_F(LightingPassGpu, AMissingProgramSkipsItsPassOnly) {
  Fill(GBufferFill{});
  ClearFloat(layer_->Texture(RT_GLOBAL_SHADOWS), {7, 7, 7, 7});
  ClearFloat(layer_->Texture(RT_VOLUMETRIC_LIGHTS), {7, 7, 7, 7});
  // A failed program cannot begin, as a missing one.
  ShaderProgram* multilight = lightingProgram(LightingProgram::Multilight);
  ASSERT_NE(multilight, nullptr);
  const uint32_t failed = multilight->failed;
  multilight->failed = 1;
  Render();
  // Restored before the first assertion that could leave the test, so the program is not left
  // marked as failed.
  multilight->failed = failed;
  for (const auto& texel : Lit()) ASSERT_EQ(texel[0], 7.0f) << "the base pass did not run";
  for (const auto& texel : ReadRgba16f(layer_->Texture(RT_VOLUMETRIC_LIGHTS)))
    ASSERT_EQ(texel[0], 0.0f) << "the volumetric pass ran";
}

// Needs no device: the record is computed from plain structs, with a different value for nearly
// every input so that mixed-up fields are noticed.
TEST(LightingParams, RecordHoldsJitterSizesCountAndRatio) {
  Camera camera;
  // Elements 2 and 6 of the projection are where the jitter is taken from.
  camera.projection[2] = 0.125f;
  camera.projection[6] = -0.25f;
  auto gbuffer = std::make_unique<GFXAPI::Framebuffer>();
  gbuffer->render_width = 40;
  gbuffer->render_height = 30;
  auto raytrace = std::make_unique<GFXAPI::Framebuffer>();
  raytrace->render_width = 40;
  raytrace->render_height = 30;
  // The ratio is the limit over the render width, 20 / 40 = 0.5.
  raytrace->width_limit = 20;
  SceneRenderSettings settings;
  settings.envmap_intensity = 0.75f;
  settings.rt_strength = 0.5f;
  const DeferredRenderLightsParams p = deferredLightsParams(camera, gbuffer.get(), raytrace.get(), 3, settings);
  EXPECT_EQ(p.jitter[0], 0.125f);
  EXPECT_EQ(p.jitter[1], -0.25f);
  EXPECT_EQ(p.deep_size[0], 40.0f);
  EXPECT_EQ(p.deep_size[1], 30.0f);
  EXPECT_EQ(p.light_count, 3);
  EXPECT_EQ(p.envmap_intensity, 0.75f);
  EXPECT_EQ(p.raytrace_width_ratio, 0.5f) << "a half-width ray-trace framebuffer";
  EXPECT_EQ(p.rt_strength, 0.5f);
  // Without a ray-trace framebuffer the ratio is 0, and there is no division by a missing width.
  EXPECT_EQ(deferredLightsParams(camera, gbuffer.get(), nullptr, 0, settings).raytrace_width_ratio, 0.0f);
}

}  // namespace
