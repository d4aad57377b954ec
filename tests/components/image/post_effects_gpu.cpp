// The tone mapper, colour mixer, simple 2D image and glow on lavapipe with validation on:
// each effect runs through its own callbacks over small float images, and every output
// texel is compared with a CPU reference of the formula its shader states.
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

#include "components/image/image_components.h"
#include "components/image/post_color_mixer.h"
#include "components/image/post_glow.h"
#include "components/image/post_simple_image_2d.h"
#include "components/image/post_tonemap.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "support/texture_gpu_util.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;
using Rgba = std::array<float, 4>;

// An image on the CPU: rows from the top, four floats per texel.
struct Picture {
  // Texels are stored row by row, so in an 8 wide picture (3, 2) is index 2 * 8 + 3 = 19. at()
  // checks no bounds; callers keep x below width and y below height.
  uint32_t width = 0, height = 0;
  std::vector<Rgba> texels;
  Rgba& at(uint32_t x, uint32_t y) { return texels[y * width + x]; }
  const Rgba& at(uint32_t x, uint32_t y) const { return texels[y * width + x]; }
};

Picture picture(uint32_t width, uint32_t height, const std::function<Rgba(uint32_t, uint32_t)>& fill) {
  Picture p{width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) p.texels.push_back(fill(x, y));
  return p;
}

// Bilinear sampling with clamp-to-edge addressing, as the glow's passes sample.
Rgba sample_bilinear(const Picture& p, float u, float v) {
  // Texel centres lie at half steps, hence the 0.5: u = 0.5 over a width of 8 gives fx = 3.5, an
  // even mix of texels 3 and 4.
  const float fx = u * p.width - 0.5f, fy = v * p.height - 0.5f;
  // floor and not a cast to int, because fx can be negative: at -0.5 the left texel must be -1
  // with a weight of 0.5, and the clamp below then reads texel 0 for it.
  const float x0 = std::floor(fx), y0 = std::floor(fy);
  const float tx = fx - x0, ty = fy - y0;
  auto texel = [&](int x, int y) {
    const int w = int(p.width), h = int(p.height);
    return p.at(uint32_t(std::clamp(x, 0, w - 1)), uint32_t(std::clamp(y, 0, h - 1)));
  };
  Rgba out{};
  for (int c = 0; c < 4; ++c) {
    const float top = texel(int(x0), int(y0))[c] * (1 - tx) + texel(int(x0) + 1, int(y0))[c] * tx;
    const float bottom = texel(int(x0), int(y0) + 1)[c] * (1 - tx) + texel(int(x0) + 1, int(y0) + 1)[c] * tx;
    out[c] = top * (1 - ty) + bottom * ty;
  }
  return out;
}

// The three weights add up to 1, so a grey has itself as its luma and saturation changes leave it
// alone.
float luma(const Rgba& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// The HDR test frame: every texel differs, values from 0 to about 4, alpha below 1.
Picture test_frame(uint32_t width, uint32_t height) {
  return picture(width, height, [](uint32_t x, uint32_t y) {
    // In the 8 x 4 frame red runs from 0.05 to 3.55, so the tone curves are tested both below and
    // above 1. Alpha depends on the row alone and differs from 1, which shows whether an effect
    // keeps it.
    return Rgba{0.05f + 0.5f * x, 0.1f + 0.9f * y + 0.03f * x, 0.02f + 0.25f * ((x + 2 * y) % 7), 0.25f + 0.1f * y};
  });
}

class PostEffectsGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
  }
  void TearDown() override {
    // Components go first, while the project context and the graphics they were made under still
    // exist; the base fixture is torn down last.
    components_.clear();
    project_contexts_reset_for_tests();
    GraphicsPasses::TearDown();
  }

  template <typename T>
  T* Make(const std::string& name) {
    // components_ owns the new component, so the returned pointer is good until TearDown. The cast
    // gives null if the factory under this index builds another type.
    components_.emplace_back(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    T* effect = dynamic_cast<T*>(components_.back().get());
    EXPECT_NE(effect, nullptr) << name;
    return effect;
  }

  Texture* Upload(const std::string& name, const Picture& p) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, p.width, p.height, GFXAPI::IMG_RGBA32F);
    EXPECT_NE(texture, nullptr) << name;
    if (!texture) return nullptr;
    // A texel of IMG_RGBA32F has the layout of Rgba, four 32-bit floats, so the rows are copied as
    // they are: 8 x 4 texels make 512 bytes.
    texturetest::write_texels(texture->id, 0, 0, p.texels.data(), p.texels.size() * sizeof(Rgba));
    return texture;
  }
  Texture* Blank(const std::string& name, uint32_t width, uint32_t height) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA32F);
    EXPECT_NE(texture, nullptr) << name;
    if (texture) ClearColour(texture, {{0.0f, 0.0f, 0.0f, 0.0f}});
    return texture;
  }
  static Picture Download(Texture* texture) {
    const std::vector<uint8_t> bytes = Read(texture, VK_IMAGE_ASPECT_COLOR_BIT);
    Picture p{texture->width, texture->height, std::vector<Rgba>(texture->width * texture->height)};
    EXPECT_EQ(bytes.size(), p.texels.size() * sizeof(Rgba));
    // The smaller of the two sizes is copied: a mismatch is reported by the check above but does
    // not run past either buffer.
    std::memcpy(p.texels.data(), bytes.data(), std::min(bytes.size(), p.texels.size() * sizeof(Rgba)));
    return p;
  }

  // Runs the effect from a source picture into a blank target of the same size.
  Picture Apply(PostEffect* effect, const Picture& source) {
    Texture* in = Upload("source", source);
    Texture* out = Blank("target", source.width, source.height);
    if (!in || !out) return {};
    GFXAPI::Framebuffer* src = Framebuffer({in});
    GFXAPI::Framebuffer* dst = Framebuffer({out});
    effect->callbacks()->apply(nullptr, src, dst, Renderer::Pass(0), Timestep{});
    Picture result = Download(out);
    txtRelease(in);
    txtRelease(out);
    return result;
  }

  // Every texel within tolerance of the reference; names the first one that is not.
  static void ExpectNear(const Picture& got, const Picture& expected, float tolerance, const std::string& what) {
    ASSERT_EQ(got.texels.size(), expected.texels.size()) << what;
    for (uint32_t y = 0; y < got.height; ++y)
      for (uint32_t x = 0; x < got.width; ++x)
        for (int c = 0; c < 4; ++c) {
          const float e = expected.at(x, y)[c], g = got.at(x, y)[c];
          // The margin grows with the value: with 2e-4 and an expected 3 it is 8e-4, and near zero
          // it is 2e-4 itself. A tolerance of 0 demands equality.
          ASSERT_NEAR(g, e, tolerance * (1.0f + std::fabs(e))) << what << ": texel (" << x << ", " << y
                                                              << ") channel " << c;
        }
  }

  std::vector<std::unique_ptr<EngineComponent>> components_;
};

// --- Tone mapping -------------------------------------------------------------------

float uncharted_partial(float v) {
  // The last term takes away the value of the fraction at v = 0, 0.004 / 0.06 = 0.02 / 0.3, so
  // black stays black.
  return (v * (0.15f * v + 0.05f) + 0.004f) / (v * (0.15f * v + 0.5f) + 0.06f) - 0.02f / 0.3f;
}

float tone_curve(int32_t type, float x) {
  switch (type) {
    case 1:
      // Without the clamp large inputs would pass 1, since the ratio tends to 2.51 / 2.43, about
      // 1.03.
      return std::clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
    case 2:
      // Dividing by the curve at 11.2 sets the white point: the input is doubled, so x = 5.6 comes
      // out as 1 and brighter input goes above it.
      return uncharted_partial(2.0f * x) / uncharted_partial(11.2f);
    case 3:
      return x / (1.0f + x);
    case 4: {
      const float v = std::max(x - 0.004f, 0.0f);
      return v * (6.2f * v + 0.5f) / (v * (6.2f * v + 1.7f) + 0.06f);
    }
    default:
      return std::min(x, 1.0f);
  }
}

Picture tonemap_reference(const Picture& source, const TonemapParams& p) {
  Picture out = source;
  for (Rgba& texel : out.texels) {
    const Rgba s = texel;
    Rgba c{};
    for (int i = 0; i < 3; ++i) {
      const float t = tone_curve(p.type, std::max(s[i] * p.exposure, 0.0f));
      const float e = p.exponent[i];
      // An exponent that is infinite, NaN, zero or negative switches the lift, gain and power off,
      // and the curve's value goes on unchanged. NaN fails e > 0, infinity fails isfinite.
      const bool graded = e > 0.0f && std::isfinite(e);
      // The base is held at 0 or more because pow of a negative base with a fractional exponent is
      // NaN. A negative lift can push it below zero.
      const float g = graded ? std::pow(std::max(p.lift[i] + (p.gain[i] - p.lift[i]) * t, 0.0f), e) : t;
      // Contrast turns about 0.5, and its factor is the channel's own value plus the shared
      // fourth: 0.8 with 0.1 + 1.2 becomes 0.3 * 1.3 + 0.5 = 0.89.
      c[i] = (g - 0.5f) * (p.contrast[i] + p.contrast[3]) + 0.5f;
    }
    // Luma needs all three graded channels, so it waits for the first loop to finish. Saturation 0
    // then gives grey, and blend 0 gives back the source.
    const float l = luma(c);
    for (int i = 0; i < 3; ++i) {
      const float y = l + p.saturation * (c[i] - l);
      texel[i] = s[i] + p.blend * (y - s[i]);
    }
    texel[3] = s[3];
  }
  return out;
}

TEST_F(PostEffectsGpu, ToneMappingMatchesItsFormulaForEveryCurveAndGrade) {
  const Picture frame = test_frame(8, 4);
  struct Row {
    const char* what;
    int32_t type;
    std::function<void(posttonemapfx*)> set;
  } rows[] = {
      {"Simple", 0, {}},
      {"ACES", 1, {}},
      {"Uncharted", 2, {}},
      {"Reinhardt", 3, {}},
      {"Haarm", 4, {}},
      {"graded ACES", 1,
       [](posttonemapfx* t) {
         const float lift[4] = {0.02f, 0.0f, -0.01f, 0.03f}, gamma[4] = {0.0f, 0.05f, 0.0f, 0.1f},
                     gain[4] = {0.1f, 0.0f, 0.0f, 0.2f}, contrast[4] = {0.1f, 0.0f, -0.1f, 1.2f};
         std::memcpy(t->lift.value, lift, sizeof(lift));
         std::memcpy(t->gamma.value, gamma, sizeof(gamma));
         std::memcpy(t->gain.value, gain, sizeof(gain));
         std::memcpy(t->contrast.value, contrast, sizeof(contrast));
         t->exposure.value[0] = 1.7f;
         t->saturation.value[0] = 0.4f;
         t->blend.value[0] = 0.6f;
       }},
      // Degenerate grades: E infinite, E NaN, E negative. The frame stays finite.
      {"gain alpha -0.5", 3, [](posttonemapfx* t) { t->gain.value[3] = -0.5f; }},
      {"lift alpha 0.6", 0, [](posttonemapfx* t) { t->lift.value[3] = 0.6f; }},
      {"gain alpha -0.7", 4, [](posttonemapfx* t) { t->gain.value[3] = -0.7f; }},
  };
  for (const Row& row : rows) {
    posttonemapfx* effect = Make<posttonemapfx>(row.what);
    ASSERT_TRUE(effect->program && !effect->program->failed) << Log();
    effect->type.value[0] = float(row.type);
    if (row.set) row.set(effect);
    const Picture got = Apply(effect, frame);
    for (const Rgba& texel : got.texels)
      for (float value : texel) ASSERT_TRUE(std::isfinite(value)) << row.what;
    // Params wants a framebuffer for its size, so one is made with just the frame's 8 x 4 set. The
    // reference uses the effect's own parameters: the comparison covers the shader's arithmetic
    // and not the step from variables to parameters.
    auto dst = fbCreate("size");
    dst->render_width = 8;
    dst->render_height = 4;
    ExpectNear(got, tonemap_reference(frame, effect->Params(dst.get())), 2e-4f, row.what);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// --- Colour mixer -------------------------------------------------------------------

Picture mixer_reference(const Picture& source, const ColorMixerParams& p) {
  Picture out = source;
  // hue_shift counts whole turns, so 0.25 is a quarter turn of 90 degrees.
  const float a = 6.28318530718f * p.hue_shift;
  const float k = 0.57735026919f;
  for (Rgba& texel : out.texels) {
    const Rgba s = texel;
    float m[3];
    for (int r = 0; r < 3; ++r) m[r] = p.rows[r][0] * s[0] + p.rows[r][1] * s[1] + p.rows[r][2] * s[2];
    // With k = 1 / sqrt(3) the grey axis (k, k, k) has unit length; this is its cross product with
    // the mixed colour, and the loop below rotates the colour about that axis. A quarter turn
    // takes pure red to about (0.33, 0.91, -0.24): nothing is clamped, and greys stay put.
    const float cross[3] = {k * (m[2] - m[1]), k * (m[0] - m[2]), k * (m[1] - m[0])};
    const float along = k * (m[0] + m[1] + m[2]);
    for (int c = 0; c < 3; ++c) texel[c] = m[c] * std::cos(a) + cross[c] * std::sin(a) + k * along * (1 - std::cos(a));
  }
  return out;
}

TEST_F(PostEffectsGpu, ColourMixerMatchesItsRowsAndHueShift) {
  const Picture frame = test_frame(8, 4);
  struct Row {
    const char* what;
    float rows[3][3];
    float hue;
  } rows[] = {
      {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.0f},
      {"rows", {{0.2f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.3f}, {0.0f, 2.0f, 1.5f}}, 0.0f},
      {"hue shift", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.25f},
      {"rows and hue shift", {{0.0f, 0.0f, 1.0f}, {0.5f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}}, -0.6f},
  };
  for (const Row& row : rows) {
    postcolormixerfx* effect = Make<postcolormixerfx>(row.what);
    ASSERT_TRUE(effect->program && !effect->program->failed) << Log();
    // Weight [r][c] says how much of source channel c goes into output channel r: in the table's
    // second entry, output red is 0.2 * red + 0.5 * green.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) effect->weights[r][c].value[0] = row.rows[r][c];
    effect->hue_shift.value[0] = row.hue;
    ColorMixerParams params{};
    effect->Params(nullptr, params);
    const Picture got = Apply(effect, frame);
    ExpectNear(got, mixer_reference(frame, params), 2e-5f, row.what);
    // No rounding is allowed for this row: unit weights and a turn of 0 have to hand back the
    // frame itself.
    if (std::string(row.what) == "identity") ExpectNear(got, frame, 0.0f, "identity is exact");
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// --- Simple 2D image ------------------------------------------------------------------

// The reference: colour(x, y) is the image texel under frame texel (x, y) (zero outside
// a clamped image), mask(x, y) the mask's red there.
Picture simple_image_reference(const Picture& source, const SimpleImage2DParams& p,
                               const std::function<Rgba(uint32_t, uint32_t)>& colour,
                               const std::function<float(uint32_t, uint32_t)>& mask) {
  Picture out = source;
  for (uint32_t y = 0; y < source.height; ++y)
    for (uint32_t x = 0; x < source.width; ++x) {
      const Rgba& s = source.at(x, y);
      const Rgba texel = colour(x, y);
      Rgba c;
      // Alpha goes through the colour remap too, and operation 3 uses that remapped value, while
      // color_as_alpha below takes the image's alpha before it.
      for (int i = 0; i < 4; ++i) c[i] = texel[i] * p.color_value_scale + p.color_value_base;
      const float l = luma(c);
      for (int i = 0; i < 3; ++i) c[i] = l + p.saturation * (c[i] - l);
      const float raw = p.color_as_alpha ? texel[3] : mask(x, y);
      // The mask has its own remap: 0.5 with a scale of 1.5 and a base of -0.2 gives 0.55.
      // Wherever the clamped result is 0, each operation returns the source.
      const float a = std::clamp(raw * p.alpha_value_scale + p.alpha_value_base, 0.0f, 1.0f);
      Rgba& o = out.at(x, y);
      for (int i = 0; i < 3; ++i) {
        switch (p.operation) {
          case 1: o[i] = s[i] + c[i] * a; break;
          case 2: o[i] = s[i] + (s[i] * c[i] - s[i]) * a; break;
          case 3: o[i] = s[i] + (c[i] - s[i]) * a * c[3]; break;
          case 4: o[i] = s[i] + (1.0f - 2.0f * s[i]) * a; break;
          default: o[i] = s[i] + (c[i] - s[i]) * a; break;
        }
      }
      o[3] = s[3];
    }
  return out;
}

// Where frame texel (x, y) of the 8 x 4 frame lands in the images, for the placements the
// rows use; every one lands on texel centres, so filtering does not blur the reference.
enum class Placement {
  Same,      // untransformed image of the frame's aspect: texel (x, y)
  Shifted,   // translated a quarter of the width: texel (x - 2, y)
  HalfTurn,  // rotated by 180 degrees: texel (7 - x, 3 - y)
  Square,    // a 4 x 4 image keeps its aspect, centred: texel (x - 2, y)
};

TEST_F(PostEffectsGpu, SimpleImageMatchesEveryOperationTransformAndRemap) {
  const Picture frame = test_frame(8, 4);
  const Picture image = picture(8, 4, [](uint32_t x, uint32_t y) {
    return Rgba{0.1f * x, 1.0f - 0.2f * y, 0.5f, 0.3f + 0.08f * x};
  });
  const Picture square = picture(4, 4, [](uint32_t x, uint32_t y) {
    return Rgba{0.2f * y, 0.25f * x, 1.0f, 0.9f};
  });
  const Picture mask = picture(8, 4, [](uint32_t x, uint32_t y) { return Rgba{0.125f * x + 0.05f * y, 0, 0, 1}; });
  Texture* image_texture = Upload("image", image);
  Texture* square_texture = Upload("square", square);
  Texture* mask_texture = Upload("mask", mask);
  ASSERT_TRUE(image_texture && square_texture && mask_texture);
  // The registry does not own its records: these live as long as the test.
  TextureResource records[3];
  const char* names[3] = {"image", "square", "mask"};
  Texture* textures[3] = {image_texture, square_texture, mask_texture};
  for (int i = 0; i < 3; ++i) {
    records[i].type = PinTypeTexture;
    records[i].texture = textures[i];
    CurrentRegistry->Insert(names[i], &records[i]);
  }

  struct Row {
    const char* what;
    int32_t operation;
    std::function<void(postsimpleimage2dfx*)> set;
    Placement placement;
  } rows[] = {
      {"Replace", 0, {}, Placement::Same},
      {"Add", 1, {}, Placement::Same},
      {"Multiply", 2, {}, Placement::Same},
      {"Blend", 3, {}, Placement::Same},
      {"Negative", 4, {}, Placement::Same},
      {"remapped and desaturated", 0,
       [](postsimpleimage2dfx* e) {
         e->color_value_scale.value[0] = 2.0f;
         e->color_value_base.value[0] = -0.1f;
         e->alpha_value_scale.value[0] = 1.5f;
         e->alpha_value_base.value[0] = -0.2f;
         e->saturation.value[0] = 0.25f;
       },
       Placement::Same},
      {"colour as alpha", 3, [](postsimpleimage2dfx* e) { e->color_as_alpha.value[0] = 1.0f; }, Placement::Same},
      {"translated, clamped", 0, [](postsimpleimage2dfx* e) { e->color_translation.value[0] = 0.25f; },
       Placement::Shifted},
      {"translated, repeating", 1,
       [](postsimpleimage2dfx* e) {
         e->color_translation.value[0] = 0.25f;
         e->color_repeat.value[0] = 1.0f;
       },
       Placement::Shifted},
      {"half a turn", 0, [](postsimpleimage2dfx* e) { e->color_rotation.value[0] = 180.0f; }, Placement::HalfTurn},
      // Unlinked: the mask keeps its own (identity) transform while the image turns.
      {"half a turn, mask unlinked", 0,
       [](postsimpleimage2dfx* e) {
         e->color_rotation.value[0] = 180.0f;
         e->link_alpha.value[0] = 0.0f;
       },
       Placement::HalfTurn},
      {"square image keeps its aspect", 0, [](postsimpleimage2dfx* e) { e->color_texture.text = "square"; },
       Placement::Square},
  };
  for (const Row& row : rows) {
    postsimpleimage2dfx* effect = Make<postsimpleimage2dfx>(row.what);
    ASSERT_TRUE(effect->program && !effect->program->failed) << Log();
    // The common images and operation are set before row.set runs, so that a row can replace them,
    // as the square one does.
    effect->color_texture.text = "image";
    effect->alpha_texture.text = "mask";
    effect->operation.value[0] = float(row.operation);
    if (row.set) row.set(effect);
    auto src = fbCreate("size");
    src->render_width = 8;
    src->render_height = 4;
    SimpleImage2DParams params{};
    TextureBindingMap bindings;
    // Called directly to get the parameters the reference needs; the bindings are not looked at.
    // The source's 8 x 4 size goes in because the image is fitted to the frame's aspect.
    effect->Prepare(src.get(), params, bindings);

    const Picture& colour_image = row.placement == Placement::Square ? square : image;
    // Image texel under frame texel (x, y) for a transform of that placement; false
    // outside the image.
    auto place = [&](Placement placement, const Picture& of, uint32_t x, uint32_t y, bool repeat, uint32_t& ix,
                     uint32_t& iy) {
      int px = int(x), py = int(y);
      if (placement == Placement::Shifted || placement == Placement::Square) px -= 2;
      if (placement == Placement::HalfTurn) px = 7 - px, py = 3 - py;
      // The width is added first since % keeps the sign in C++: -2 must become 6 and not stay -2.
      if (repeat) px = (px + int(of.width)) % int(of.width);
      // Only x is tested, as no placement moves y out of range: 3 - y stays within 0 to 3.
      if (px < 0 || px >= int(of.width)) return false;
      ix = uint32_t(px), iy = uint32_t(py);
      return true;
    };
    const bool linked = effect->link_alpha.value[0] > 0.5f;
    auto colour = [&](uint32_t x, uint32_t y) {
      // ix and iy stay unset when place returns false, so they are read only on the true branch;
      // outside the image the colour is zero in all four channels.
      uint32_t ix, iy;
      return place(row.placement, colour_image, x, y, params.color_repeat, ix, iy) ? colour_image.at(ix, iy)
                                                                                     : Rgba{0, 0, 0, 0};
    };
    auto mask_red = [&](uint32_t x, uint32_t y) {
      // The mask has the frame's aspect: the square image's placement is the identity there.
      Placement placement = linked ? row.placement : Placement::Same;
      if (placement == Placement::Square) placement = Placement::Same;
      uint32_t ix, iy;
      // The mask does not repeat even when the image does. A linked mask shifted by two columns
      // reads 0 in columns 0 and 1, in the repeating row as well.
      return place(placement, mask, x, y, false, ix, iy) ? mask.at(ix, iy)[0] : 0.0f;
    };
    const Picture got = Apply(effect, frame);
    ExpectNear(got, simple_image_reference(frame, params, colour, mask_red), 2e-5f, row.what);
  }
  // The registry holds the addresses of the local records, so the names are removed before these
  // go out of scope.
  for (const char* name : names) CurrentRegistry->resources.erase(name);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(PostEffectsGpu, SimpleImageWithoutTexturesComposesTheWhiteTexture) {
  postsimpleimage2dfx* effect = Make<postsimpleimage2dfx>("white");
  TextureBindingMap bindings;
  SimpleImage2DParams params{};
  auto src = fbCreate("size");
  src->render_width = 8;
  src->render_height = 4;
  effect->Prepare(src.get(), params, bindings);
  // With no texture named, both samplers must be bound to the one shared white texture.
  GFXAPI::Texture* white = txtGetFallbackWhite();
  ASSERT_NE(white, nullptr);
  for (const char* name : {"sImageColor", "sImageAlpha"}) {
    ASSERT_EQ(bindings.at(name).elements.size(), 1u) << name;
    EXPECT_EQ(bindings.at(name).elements[0].id, white->id) << name;
  }
  // "Replace" with a white image under a white mask: white over the whole frame.
  const Picture frame = test_frame(8, 4);
  const Picture got = Apply(effect, frame);
  Picture expected = frame;
  for (Rgba& texel : expected.texels) texel = {1.0f, 1.0f, 1.0f, texel[3]};
  ExpectNear(got, expected, 1e-6f, "white");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// --- Glow -------------------------------------------------------------------------------

// The glow's passes on the CPU: half-size blur passes with the threshold on the first,
// then the merge.
Picture glow_reference(const Picture& source, const float threshold[3], const float tint[3], int passes) {
  Picture current = source;
  const uint32_t hw = glow_half_size(source.width), hh = glow_half_size(source.height);
  for (int k = 0; k < passes; ++k) {
    // Pass 0 samples texel centres; later passes are offset by half a half-size texel, to +0.5 and
    // -0.5 in turn. With bilinear filtering each offset averages a 2 x 2 block, and the
    // alternating signs keep the glow from drifting to one side.
    const float o = k == 0 ? 0.0f : (k % 2 == 1 ? 0.5f : -0.5f);
    Picture next = picture(hw, hh, [&](uint32_t x, uint32_t y) {
      // At an even size pass 0 lands between four source texels: for x = 0 and hw = 16, u = 0.5 /
      // 16 is position 1.0 in a 32 wide source, the border of texels 0 and 1.
      const Rgba tap = sample_bilinear(current, (x + 0.5f + o) / hw, (y + 0.5f + o) / hh);
      Rgba out{0, 0, 0, 1};
      // The threshold comes off once, in the first pass; taking it off again would dim the glow
      // with every pass.
      for (int c = 0; c < 3; ++c) out[c] = std::max(tap[c] - (k == 0 ? threshold[c] : 0.0f), 0.0f);
      return out;
    });
    current = next;
  }
  // An odd last pass leaves the image half a texel off, which the merge takes back: two passes end
  // on +0.5, so d = -0.5, while three passes cancel out and d = 0.
  const float d = (passes - 1) % 2 == 1 ? -0.5f : 0.0f;
  Picture out = source;
  for (uint32_t y = 0; y < source.height; ++y)
    for (uint32_t x = 0; x < source.width; ++x) {
      const Rgba g = sample_bilinear(current, (x + 0.5f) / source.width + d / hw, (y + 0.5f) / source.height + d / hh);
      for (int c = 0; c < 3; ++c) out.at(x, y)[c] += tint[c] * g[c];
    }
  return out;
}

TEST_F(PostEffectsGpu, GlowOfOneBrightSpotSpreadsSymmetricallyAndLeavesTheDarkAlone) {
  // 32 x 32, dark but for a bright 2 x 2 spot over one half-size texel, (16, 16) to (17, 17).
  const Picture frame = picture(32, 32, [](uint32_t x, uint32_t y) {
    // The spot covers exactly half-size texel 8, since 16 / 2 and 17 / 2 both give 8 in whole
    // numbers, so the blur starts from a single texel and must spread evenly.
    const bool spot = (x == 16 || x == 17) && (y == 16 || y == 17);
    return spot ? Rgba{4.0f, 2.0f, 1.0f, 1.0f} : Rgba{0.05f, 0.05f, 0.05f, 0.5f};
  });
  struct Row {
    const char* what;
    float passes;
    int32_t expected_passes;
  } rows[] = {{"one pass", 1.0f, 1}, {"two passes", 2.0f, 2}, {"three passes", 3.0f, 3}, {"six passes", 6.0f, 6}};
  for (const Row& row : rows) {
    postglowfx* glow = Make<postglowfx>(row.what);
    ASSERT_TRUE(glow->blur_program && !glow->blur_program->failed) << Log();
    ASSERT_TRUE(glow->merge_program && !glow->merge_program->failed) << Log();
    glow->passes.value[0] = row.passes;
    const float tint[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    std::memcpy(glow->color.value, tint, sizeof(tint));
    glow->intensity.value[0] = 2.0f;
    const Picture got = Apply(glow, frame);
    ASSERT_NE(glow->temp1, nullptr);
    EXPECT_EQ(glow->temp1->width, 16u);
    EXPECT_EQ(glow->temp2->height, 16u);

    const float scaled_tint[3] = {2.0f, 1.0f, 0.5f};
    const Picture expected = glow_reference(frame, glow->threshold.value, scaled_tint, row.expected_passes);
    ExpectNear(got, expected, 4e-3f, row.what);
    // Symmetric about the spot's centre, across both axes and the diagonal.
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 2; x < 32; ++x)
        for (int c = 0; c < 3; ++c) {
          // 16 and 17 mirror each other and 2 goes with 31; columns 0 and 1 would map to 33 and
          // 32, outside the frame, so x starts at 2.
          const uint32_t mx = 33 - x;  // mirror of x about 16.5
          ASSERT_NEAR(got.at(x, y)[c], got.at(mx, y)[c], 2e-3f) << row.what << " (" << x << ", " << y << ")";
          ASSERT_NEAR(got.at(x, y)[c], got.at(y, x)[c], 2e-3f) << row.what << " (" << x << ", " << y << ")";
        }
    // The merge adds the glow at the spot and around it; far away the frame is untouched.
    EXPECT_GT(got.at(16, 16)[0], frame.at(16, 16)[0] + 0.5f) << row.what;
    EXPECT_GT(got.at(15, 16)[0], frame.at(15, 16)[0] + 0.01f) << row.what;
    // Column 13 is three texels from the spot, which fewer passes need not reach, as each blur
    // pass adds half a half-size texel of spread on each side.
    if (row.expected_passes >= 6) {
      EXPECT_GT(got.at(13, 16)[0], frame.at(13, 16)[0] + 0.01f) << row.what;
    }
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        // Skips the square within 9 texels of (16, 16), where glow may fall. Outside it the sum
        // must be exact, so the glow there has to be zero and not merely small.
        if (std::abs(int(x) - 16) < 10 && std::abs(int(y) - 16) < 10) continue;
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(got.at(x, y)[c], frame.at(x, y)[c]) << row.what << " (" << x << ", " << y << ") " << c;
      }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Half sizes decide, not the source size: widths 8 and 9 both halve to 4, so the odd row keeps its
// images. A side of 1 stays 1, because an image of size 0 could not be made.
TEST_F(PostEffectsGpu, GlowRemakesItsHalfSizeImagesOnlyWhenTheSourceSizeChanges) {
  postglowfx* glow = Make<postglowfx>("sizes");
  struct Row {
    const char* what;
    uint32_t width, height;
    bool remade;
    uint32_t half_width, half_height;
  } rows[] = {
      {"first", 8, 4, true, 4, 2},      {"same size", 8, 4, false, 4, 2}, {"odd width", 9, 4, false, 4, 2},
      {"other size", 6, 6, true, 3, 3}, {"one pixel", 1, 1, true, 1, 1},  {"one pixel again", 1, 1, false, 1, 1},
  };
  int32_t previous = 0;
  for (const Row& row : rows) {
    const Picture frame = test_frame(row.width, row.height);
    Apply(glow, frame);
    ASSERT_TRUE(glow->temp1 && glow->temp2) << row.what;
    EXPECT_EQ(glow->temp1->width, row.half_width) << row.what;
    EXPECT_EQ(glow->temp1->height, row.half_height) << row.what;
    EXPECT_EQ(glow->temp2->width, row.half_width) << row.what;
    EXPECT_EQ(glow->temp1->id != previous, row.remade) << row.what;
    previous = glow->temp1->id;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(PostEffectsGpu, AnEffectThatCannotDrawPassesTheImageOn) {
  const Picture frame = test_frame(8, 4);
  posttonemapfx* tonemap = Make<posttonemapfx>("no program");
  // Dropping the program leaves the effect with nothing to draw with; the zero tolerance then asks
  // for an exact copy.
  tonemap->program.reset();
  ExpectNear(Apply(tonemap, frame), frame, 0.0f, "tone mapping");
  postglowfx* glow = Make<postglowfx>("no blur");
  // The merge program stays, so this covers the case where one of the glow's two programs is
  // missing.
  glow->blur_program.reset();
  ExpectNear(Apply(glow, frame), frame, 0.0f, "glow");
  postsimpleimage2dfx* image = Make<postsimpleimage2dfx>("no image program");
  image->program.reset();
  ExpectNear(Apply(image, frame), frame, 0.0f, "simple image");
  postcolormixerfx* mixer = Make<postcolormixerfx>("no mixer program");
  mixer->program.reset();
  ExpectNear(Apply(mixer, frame), frame, 0.0f, "colour mixer");
}

}  // namespace
