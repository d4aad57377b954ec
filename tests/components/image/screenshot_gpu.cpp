// The screenshot effect on lavapipe with validation on, at an internal size of 64 x 36
// (a 256 x 144 supersampled image): the chain's image passes through unchanged, frames
// accumulate into the supersampled image as a CPU reference says, "Reset" and
// "Screenshot" work as one process-wide flag and one whole file, and failures leave
// neither a half-written file nor a stale image in the chain. One test runs at the full
// internal size of 1920 x 1080.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/image/screenshot.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/entity.h"
#include "support/golden_convert.h"
#include "support/golden_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/png_fixture.h"
#include "support/shader_scratch.h"
#include "support/test_dirs.h"
#include "system/app_state.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;
using Texel = std::array<float, 4>;

constexpr uint32_t kFrameWidth = 64;
constexpr uint32_t kFrameHeight = 36;
constexpr uint32_t kScale = postscreenshotfx::kScale;
constexpr uint32_t kWide = kFrameWidth * kScale;
constexpr uint32_t kHigh = kFrameHeight * kScale;

// Texel values a half float holds exactly.
float as_half(float value) { return imgHalfToFloat(imgFloatToHalf(value)); }

class ScreenshotPasses : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    saved_size_ = RenderSize;
    RenderSize.width = kFrameWidth;
    RenderSize.height = kFrameHeight;
    postscreenshotfx::reset_requested = false;
    image_components_init();
  }
  void TearDown() override {
    effects_.clear();
    for (Texture* texture : textures_) txtRelease(texture);
    postscreenshotfx::reset_requested = false;
    RenderSize = saved_size_;
    GraphicsPasses::TearDown();
  }

  // The repository's shaders as the asset folder's.
  void UseRepositoryShaders() {
    testsupport::link_source_shaders(dir_);
  }

  postscreenshotfx* Effect(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[postscreenshotfx::kTypeIndex].factory(name);
    auto* effect = dynamic_cast<postscreenshotfx*>(made);
    EXPECT_NE(effect, nullptr) << name;
    effects_.emplace_back(made);
    return effect;
  }

  // An rgba16f frame whose texel (x, y) is texel(x, y), row 0 at the top.
  Texture* Frame(const std::string& name, uint32_t width, uint32_t height,
                 const std::function<Texel(uint32_t, uint32_t)>& texel) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA16F);
    EXPECT_NE(texture, nullptr) << name;
    if (!texture) return nullptr;
    textures_.push_back(texture);
    std::vector<uint16_t> halves;
    halves.reserve(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (float value : texel(x, y)) halves.push_back(imgFloatToHalf(value));
    texturetest::write_texels(texture->id, 0, 0, halves.data(), halves.size() * 2);
    return texture;
  }
  Texture* Uniform(const std::string& name, const Texel& value) {
    return Frame(name, kFrameWidth, kFrameHeight, [&](uint32_t, uint32_t) { return value; });
  }

  static std::vector<float> Floats(const std::vector<uint8_t>& bytes) {
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
  }
  // The supersampled image as floats, rgba per texel, row 0 first.
  static std::vector<float> Accumulated(const postscreenshotfx* effect) {
    return Floats(Read(effect->supersampled, VK_IMAGE_ASPECT_COLOR_BIT));
  }
  static std::vector<float> HalfTexels(Texture* texture) {
    return testsupport::half_floats(Read(texture, VK_IMAGE_ASPECT_COLOR_BIT));
  }

  // One apply through the effect's published record, as the output buffer calls it.
  void Apply(postscreenshotfx* effect, Texture* source, Texture* target, float jitter_x = 0.0f,
             float jitter_y = 0.0f) {
    camera_.projection[2] = jitter_x;
    camera_.projection[6] = jitter_y;
    GFXAPI::Framebuffer* src = Framebuffer({source});
    GFXAPI::Framebuffer* dst = Framebuffer({target});
    auto* record = static_cast<PostCallbacks*>(effect->post->value);
    record->prepare(&camera_, Timestep{});
    record->apply(&camera_, src, dst, Renderer::Pass(0), Timestep{});
  }

  Camera camera_;
  std::vector<std::unique_ptr<EngineComponent>> effects_;
  std::vector<Texture*> textures_;
  RenderSizeInfo saved_size_;
};

TEST_F(ScreenshotPasses, TheFactoryMakesTwoButtonsTheProgramAndAClearedImageFourTimesTheRenderSize) {
  UseRepositoryShaders();
  postscreenshotfx* effect = Effect("Shot");
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->type_index, 63);

  const std::vector<Cvar*>& variables = effect->GetVariablesNode()->variables;
  ASSERT_EQ(variables.size(), 2u);
  const char* names[] = {"Screenshot", "Reset"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(variables[i]->name, names[i]);
    EXPECT_EQ(variables[i]->type, 2) << names[i];
    EXPECT_EQ(variables[i]->value[0], 0.0f) << names[i];
  }
  EXPECT_EQ(variables[0], &effect->screenshot);
  EXPECT_EQ(variables[1], &effect->reset);
  ASSERT_EQ(effect->all_outputs.size(), 1u);
  EXPECT_EQ(effect->post->name, "post");
  EXPECT_EQ(effect->post->type, PinTypePostEffect);
  EXPECT_TRUE(effect->all_inputs.empty());

  ASSERT_NE(effect->program, nullptr);
  EXPECT_EQ(effect->program->failed, 0u) << EventLog::Text();
  ASSERT_NE(effect->supersampled, nullptr);
  EXPECT_EQ(effect->supersampled->width, kWide);
  EXPECT_EQ(effect->supersampled->height, kHigh);
  EXPECT_EQ(effect->supersampled->type, GFXAPI::IMG_RGBA32F);
  EXPECT_EQ(effect->supersampled->mips, 1);
  EXPECT_EQ(effect->supersampled->layers, 1);
  EXPECT_EQ(txtGet(effect->supersampled->id)->name, "Shot/supersampled");
  // Made cleared: every value, the weight included, is 0.
  const std::vector<float> values = Accumulated(effect);
  ASSERT_EQ(values.size(), size_t{kWide} * kHigh * 4);
  EXPECT_EQ(std::count(values.begin(), values.end(), 0.0f), static_cast<long>(values.size()));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// With no button pressed dst receives src exactly; when the sizes differ only the part
// both cover is copied and the rest of dst keeps what it held.
TEST_F(ScreenshotPasses, TheChainsImagePassesThroughUnchanged) {
  UseRepositoryShaders();
  postscreenshotfx* effect = Effect("Shot");
  ASSERT_NE(effect, nullptr);
  struct Row {
    const char* what;
    uint32_t dst_width, dst_height;
  } rows[] = {
      {"equal sizes", kFrameWidth, kFrameHeight},
      {"dst larger", kFrameWidth + 8, kFrameHeight + 4},
      {"dst smaller", kFrameWidth - 8, kFrameHeight - 4},
  };
  auto source_texel = [](uint32_t x, uint32_t y) -> Texel {
    return {as_half(x / 64.0f), as_half(y / 36.0f), as_half(-0.5f + 0.125f * ((x * 7 + y * 3) % 17)), 3.0f};
  };
  const Texel kept = {0.5f, 0.25f, 0.125f, 1.0f};
  for (const Row& row : rows) {
    Texture* source = Frame(std::string("src ") + row.what, kFrameWidth, kFrameHeight, source_texel);
    Texture* target = Frame(std::string("dst ") + row.what, row.dst_width, row.dst_height,
                            [&](uint32_t, uint32_t) { return kept; });
    ASSERT_TRUE(source && target) << row.what;
    const std::vector<float> before = HalfTexels(source);
    Apply(effect, source, target, 0.001f, -0.002f);
    const std::vector<float> after = HalfTexels(target);
    ASSERT_EQ(after.size(), size_t{row.dst_width} * row.dst_height * 4) << row.what;
    int mismatches = 0;
    for (uint32_t y = 0; y < row.dst_height; ++y) {
      for (uint32_t x = 0; x < row.dst_width; ++x) {
        const bool covered = x < kFrameWidth && y < kFrameHeight;
        const Texel expected = covered ? source_texel(x, y) : kept;
        for (int c = 0; c < 4; ++c) {
          const float got = after[(size_t{y} * row.dst_width + x) * 4 + c];
          if (got != expected[c] && ++mismatches <= 5)
            ADD_FAILURE() << row.what << ": dst (" << x << ", " << y << ") channel " << c << " is " << got
                          << ", expected " << expected[c];
        }
      }
    }
    EXPECT_EQ(HalfTexels(source), before) << row.what << ": src was written";
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Zero jitter: every 4 x 4 block of the supersampled image is its frame pixel, for a
// constant frame and for one that differs in every pixel, and stays so as the same
// frame accumulates again.
TEST_F(ScreenshotPasses, WithoutJitterEachBlockIsItsFramePixel) {
  UseRepositoryShaders();
  struct Row {
    const char* what;
    std::function<Texel(uint32_t, uint32_t)> texel;
  } rows[] = {
      {"constant", [](uint32_t, uint32_t) { return Texel{0.25f, 0.5f, 0.75f, 1.0f}; }},
      {"every pixel different",
       [](uint32_t x, uint32_t y) {
         return Texel{as_half(x / 63.0f), as_half(y / 35.0f), as_half(((x * 13 + y * 5) % 11) / 10.0f), 1.0f};
       }},
  };
  for (const Row& row : rows) {
    postscreenshotfx* effect = Effect(std::string("Shot ") + row.what);
    ASSERT_NE(effect, nullptr);
    Texture* source = Frame(std::string("src ") + row.what, kFrameWidth, kFrameHeight, row.texel);
    Texture* target = Uniform(std::string("dst ") + row.what, {0, 0, 0, 0});
    for (int frames = 1; frames <= 3; ++frames) {
      Apply(effect, source, target);
      const std::vector<float> values = Accumulated(effect);
      int mismatches = 0;
      for (uint32_t y = 0; y < kHigh; ++y) {
        for (uint32_t x = 0; x < kWide; ++x) {
          const Texel expected = row.texel(x / kScale, y / kScale);
          for (int c = 0; c < 3; ++c) {
            const float got = values[(size_t{y} * kWide + x) * 4 + c];
            if (got != expected[c] && ++mismatches <= 5)
              ADD_FAILURE() << row.what << ", " << frames << " frames: (" << x << ", " << y << ") channel " << c
                            << " is " << got << ", expected " << expected[c];
          }
        }
      }
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A sharp analytic pattern (a disc edge, diagonal stripes, a checker finer than a frame
// pixel) at continuous position (u, v), 0..1 across the image, row 0 at the top. Values
// are exact in half floats.
Texel pattern(double u, double v) {
  const double du = (u - 0.45) * 16.0 / 9.0, dv = v - 0.5;
  const float disc = du * du + dv * dv < 0.09 ? 1.0f : 0.0f;
  const float stripes = std::fmod(u * 11.0 + v * 5.0, 1.0) < 0.5 ? 0.75f : 0.25f;
  const int cx = static_cast<int>(std::floor(u * kWide / 3.0)), cy = static_cast<int>(std::floor(v * kHigh / 3.0));
  const float checker = (cx + cy) % 2 == 0 ? 0.5f : 0.0f;
  return {disc, stripes, checker, 1.0f};
}

// Sixteen frames, each sampling the pattern at one of the 16 sub-pixel offsets of a 4 x 4
// grid and handed in with the jitter that places it there, accumulate to the pattern
// sampled at the supersampled pixels' centres. A neighbouring offset's sample weighs
// exp(-8) of an exact one, so a value differs by at most about 4 exp(-8) (0.0014) where
// the pattern jumps by 1 between neighbours: the tolerance is 0.002.
TEST_F(ScreenshotPasses, SixteenJitteredFramesAccumulateToThePatternSampledFourTimesAsFinely) {
  UseRepositoryShaders();
  postscreenshotfx* effect = Effect("Shot");
  ASSERT_NE(effect, nullptr);
  Texture* target = Uniform("dst", {0, 0, 0, 0});
  for (uint32_t b = 0; b < kScale; ++b) {
    for (uint32_t a = 0; a < kScale; ++a) {
      // Frame pixel (i, j) holds the pattern at supersampled pixel (4i + a, 4j + b).
      Texture* frame = Frame("frame", kFrameWidth, kFrameHeight, [&](uint32_t i, uint32_t j) {
        return pattern((i * kScale + a + 0.5) / kWide, (j * kScale + b + 0.5) / kHigh);
      });
      // Moves that sample onto frame pixel centres: clip units, x right, y up.
      const float jitter_x = (1.5f - a) / (2.0f * kFrameWidth);
      const float jitter_y = -(1.5f - b) / (2.0f * kFrameHeight);
      Apply(effect, frame, target, jitter_x, jitter_y);
    }
  }
  const std::vector<float> values = Accumulated(effect);
  float worst = 0.0f;
  uint32_t worst_x = 0, worst_y = 0;
  for (uint32_t y = 0; y < kHigh; ++y) {
    for (uint32_t x = 0; x < kWide; ++x) {
      const Texel expected = pattern((x + 0.5) / kWide, (y + 0.5) / kHigh);
      for (int c = 0; c < 3; ++c) {
        const float off = std::fabs(values[(size_t{y} * kWide + x) * 4 + c] - expected[c]);
        if (off > worst) {
          worst = off;
          worst_x = x;
          worst_y = y;
        }
      }
    }
  }
  EXPECT_LE(worst, 0.002f) << "worst at (" << worst_x << ", " << worst_y << ")";
  EXPECT_GOLDEN(testsupport::read_golden_image(effect->supersampled->id), "sixteen_frames");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The saved file: 4W x 4H, 8-bit RGB, the image's first row first, each value clamped
// to 0..1 and scaled to 0..255.
TEST_F(ScreenshotPasses, TheFileIsTheSupersampledImageAsEightBitRgbFirstRowFirst) {
  UseRepositoryShaders();
  postscreenshotfx* effect = Effect("Shot");
  ASSERT_NE(effect, nullptr);
  // Rows brighten downwards; a column band below 0 and one above 1.
  auto texel = [](uint32_t x, uint32_t y) -> Texel {
    const float red = x < 8 ? -0.75f : (x >= 56 ? 4.0f : 0.5f);
    return {red, as_half(y / 35.0f), as_half(1.0f - y / 35.0f), 1.0f};
  };
  Texture* frame = Frame("frame", kFrameWidth, kFrameHeight, texel);
  Texture* target = Uniform("dst", {0, 0, 0, 0});
  effect->screenshot.value[0] = 1.0f;
  Apply(effect, frame, target);

  imagetest::DecodedPng png;
  ASSERT_TRUE(imagetest::decode_png_file(postscreenshotfx::kFileName, png)) << Log();
  EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png.bit_depth, 8);
  ASSERT_EQ(png.width, kWide);
  ASSERT_EQ(png.height, kHigh);
  ASSERT_EQ(png.pixels.size(), size_t{kWide} * kHigh * 3);
  int mismatches = 0;
  for (uint32_t y = 0; y < kHigh; ++y) {
    for (uint32_t x = 0; x < kWide; ++x) {
      const Texel value = texel(x / kScale, y / kScale);
      for (int c = 0; c < 3; ++c) {
        const int expected = static_cast<int>(std::lround(std::clamp(value[c], 0.0f, 1.0f) * 255.0f));
        const int got = png.pixels[(size_t{y} * kWide + x) * 3 + c];
        if (std::abs(got - expected) > 1 && ++mismatches <= 5)
          ADD_FAILURE() << "file (" << x << ", " << y << ") channel " << c << " is " << got << ", expected "
                        << expected;
      }
    }
  }
  EXPECT_TRUE(testsupport::temporaries_beside(postscreenshotfx::kFileName).empty());
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The weight a frame without jitter gives supersampled pixel (x, y): its centre lies
// (x mod 4) - 1.5 and (y mod 4) - 1.5 supersampled pixels from its frame pixel's.
float unjittered_weight(uint32_t x, uint32_t y) {
  const double dx = x % kScale - 1.5, dy = y % kScale - 1.5;
  return static_cast<float>(std::exp(-8.0 * (dx * dx + dy * dy)));
}

// Red, then green with both buttons held: the file holds both frames; the restart comes
// at the next accumulation pass, which here is another component's.
TEST_F(ScreenshotPasses, ResetAndScreenshotInOneFrameAndAResetSharedByTwoComponents) {
  UseRepositoryShaders();
  postscreenshotfx* first = Effect("First");
  postscreenshotfx* second = Effect("Second");
  ASSERT_TRUE(first && second);
  Texture* red = Uniform("red", {0.75f, 0, 0, 1});
  Texture* green = Uniform("green", {0, 0.75f, 0, 1});
  Texture* blue = Uniform("blue", {0, 0, 1, 1});
  Texture* target = Uniform("dst", {0, 0, 0, 0});

  Apply(first, red, target);
  Apply(second, red, target);
  first->screenshot.value[0] = 1.0f;
  first->reset.value[0] = 1.0f;
  Apply(first, green, target);
  first->screenshot.value[0] = 0.0f;
  first->reset.value[0] = 0.0f;
  EXPECT_TRUE(postscreenshotfx::reset_requested);

  // Half red, half green everywhere: 0.375 of 255.
  imagetest::DecodedPng png;
  ASSERT_TRUE(imagetest::decode_png_file(postscreenshotfx::kFileName, png)) << Log();
  ASSERT_EQ(png.pixels.size(), size_t{kWide} * kHigh * 3);
  EXPECT_EQ((std::array<int, 3>{png.pixels[0], png.pixels[1], png.pixels[2]}), (std::array<int, 3>{96, 96, 0}));
  EXPECT_EQ(std::count(png.pixels.begin(), png.pixels.end(), 96), static_cast<long>(kWide * kHigh * 2));

  // The next pass, the second component's, restarts; the first's pass after it does not.
  Apply(second, blue, target);
  EXPECT_FALSE(postscreenshotfx::reset_requested);
  Apply(first, blue, target);

  struct Row {
    const char* what;
    postscreenshotfx* effect;
    Texel mean;
    float frames;  // the weight, in frames
  } rows[] = {
      {"second: restarted, blue only", second, {0, 0, 1}, 1},
      {"first: red, green and blue", first, {0.25f, 0.25f, 1 / 3.0f}, 3},
  };
  for (const Row& row : rows) {
    const std::vector<float> values = Accumulated(row.effect);
    int mismatches = 0;
    for (uint32_t y = 0; y < kHigh; ++y) {
      for (uint32_t x = 0; x < kWide; ++x) {
        const float* got = &values[(size_t{y} * kWide + x) * 4];
        const float weight = row.frames * unjittered_weight(x, y);
        bool ok = std::fabs(got[3] - weight) <= 1e-5f * weight;
        for (int c = 0; c < 3; ++c) ok = ok && std::fabs(got[c] - row.mean[c]) <= 1e-6f;
        if (!ok && ++mismatches <= 5)
          ADD_FAILURE() << row.what << ": (" << x << ", " << y << ") holds " << got[0] << " " << got[1] << " "
                        << got[2] << " " << got[3] << ", expected weight " << weight;
      }
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A write that cannot be done logs, keeps the old file whole and leaves no temporary
// behind; with the obstacle gone, the next apply with the button still held writes the
// file. Root ignores folder permissions, so a folder nobody may create files in is
// /proc (the working folder while the row blocks); the other row makes the rename fail.
TEST_F(ScreenshotPasses, AFailedWriteKeepsTheOldFileAndTheNextPressTriesAgain) {
  if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
  UseRepositoryShaders();
  postscreenshotfx* effect = Effect("Shot");
  ASSERT_NE(effect, nullptr);
  Texture* frame = Uniform("frame", {0.25f, 0.625f, 0.75f, 1.0f});
  Texture* target = Uniform("dst", {0, 0, 0, 0});
  const std::string file = postscreenshotfx::kFileName;
  const fs::path here = fs::current_path();
  struct Row {
    const char* what;
    std::function<void()> block;    // makes the write fail
    std::function<void()> unblock;  // takes the obstacle away
    const char* logged;             // a pattern of the line
  } rows[] = {
      {"the folder takes no new files", [] { fs::current_path("/proc"); }, [&] { fs::current_path(here); },
       "Failed to open file <temp\\.png\\.[0-9]+-[0-9]+\\.tmp> for writing"},
      {"the target is a folder with content", [&] {
         fs::remove(file);
         fs::create_directories(file + "/inside");
       },
       [&] { fs::remove_all(file); }, "Failed to write file <temp\\.png>"},
  };
  effect->screenshot.value[0] = 1.0f;
  for (const Row& row : rows) {
    testsupport::write_file(dir_ / file, "old");
    log_reset_for_tests();
    fs::remove(dir_ / "app_log.txt");
    LOG_INFO("%s", row.what);  // opens the log in the scratch folder, where it stays
    row.block();
    Apply(effect, frame, target);
    EXPECT_TRUE(std::regex_search(Log(), std::regex(row.logged))) << row.what << "\n" << Log();
    EXPECT_EQ(ErrorLines(), 1) << row.what;
    EXPECT_FALSE(fs::exists(fs::path("/proc") / file)) << row.what;
    if (fs::is_regular_file(dir_ / file)) {
      EXPECT_EQ(testsupport::read_file(dir_ / file), "old") << row.what;
    }
    EXPECT_EQ(testsupport::temporaries_beside(dir_ / file), std::vector<std::string>{}) << row.what;
    // Dst still got the image.
    EXPECT_EQ(HalfTexels(target), HalfTexels(frame)) << row.what;

    row.unblock();
    Apply(effect, frame, target);
    imagetest::DecodedPng png;
    ASSERT_TRUE(imagetest::decode_png_file(file, png)) << row.what << ": the next press wrote nothing";
    EXPECT_EQ(png.width, kWide) << row.what;
    EXPECT_EQ((std::array<int, 3>{png.pixels[0], png.pixels[1], png.pixels[2]}), (std::array<int, 3>{64, 159, 191}))
        << row.what;
  }
}

// Without a usable program (the file missing, or text that does not compile) nothing
// accumulates and no file is written, but dst still receives src.
TEST_F(ScreenshotPasses, WithoutAProgramTheImageStillPassesOnAndNothingElseHappens) {
  struct Row {
    const char* what;
    const char* text;  // null: no file
  } rows[] = {{"no file", nullptr}, {"text that does not compile", "this is not glsl\n"}};
  for (const Row& row : rows) {
    const fs::path program = dir_ / "assets" / postscreenshotfx::kProgramPath;
    fs::remove_all(dir_ / "assets" / "shaders");
    if (row.text) testsupport::write_file(program, row.text);
    postscreenshotfx* effect = Effect(std::string("Shot ") + row.what);
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(!effect->program || effect->program->failed != 0) << row.what;
    Texture* frame = Uniform(std::string("frame ") + row.what, {0.25f, 0.5f, 0.75f, 1.0f});
    Texture* target = Uniform(std::string("dst ") + row.what, {0, 0, 0, 0});
    effect->screenshot.value[0] = 1.0f;
    effect->reset.value[0] = 1.0f;
    Apply(effect, frame, target);
    EXPECT_EQ(HalfTexels(target), HalfTexels(frame)) << row.what;
    EXPECT_FALSE(fs::exists(postscreenshotfx::kFileName)) << row.what;
    EXPECT_FALSE(postscreenshotfx::reset_requested) << row.what;
    ASSERT_NE(effect->supersampled, nullptr) << row.what;
    const std::vector<float> values = Accumulated(effect);
    EXPECT_EQ(std::count(values.begin(), values.end(), 0.0f), static_cast<long>(values.size())) << row.what;
  }
}

// The full internal size: a 7680 x 4320 rgba32f image (530 MB), read back as
// 132,710,400 bytes and written as a 7680 x 4320 file.
TEST_F(ScreenshotPasses, AtTheFullInternalSizeTheFileIs7680By4320) {
  UseRepositoryShaders();
  RenderSize.width = 1920;
  RenderSize.height = 1080;
  postscreenshotfx* effect = Effect("Shot");
  ASSERT_NE(effect, nullptr);
  ASSERT_NE(effect->supersampled, nullptr) << Log();
  EXPECT_EQ(effect->supersampled->width, 7680u);
  EXPECT_EQ(effect->supersampled->height, 4320u);
  EXPECT_GE(txtGet(effect->supersampled->id)->memory_bytes, uint64_t{7680} * 4320 * 16);
  auto texel = [](uint32_t x, uint32_t y) -> Texel {
    return {x < 960 ? 1.0f : 0.0f, y < 540 ? 1.0f : 0.0f, 0.25f, 1};
  };
  Texture* frame = Frame("frame", 1920, 1080, texel);
  Texture* target = Frame("dst", 1920, 1080, [](uint32_t, uint32_t) { return Texel{0, 0, 0, 0}; });
  effect->screenshot.value[0] = 1.0f;
  Apply(effect, frame, target);

  imagetest::DecodedPng png;
  ASSERT_TRUE(imagetest::decode_png_file(postscreenshotfx::kFileName, png)) << Log();
  EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png.bit_depth, 8);
  ASSERT_EQ(png.width, 7680u);
  ASSERT_EQ(png.height, 4320u);
  // Quadrant corners, first row first.
  struct Probe {
    uint32_t x, y;
    std::array<int, 3> rgb;
  } probes[] = {{0, 0, {255, 255, 64}},
                {3839, 2159, {255, 255, 64}},
                {3840, 0, {0, 255, 64}},
                {0, 2160, {255, 0, 64}},
                {7679, 4319, {0, 0, 64}}};
  for (const Probe& probe : probes) {
    const uint8_t* p = &png.pixels[(size_t{probe.y} * 7680 + probe.x) * 3];
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), probe.rgb) << probe.x << ", " << probe.y;
  }
  EXPECT_EQ(HalfTexels(target), HalfTexels(frame));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
