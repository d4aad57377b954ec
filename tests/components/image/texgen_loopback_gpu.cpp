// The audio loopback generator on lavapipe with validation on: the image it uploads
// against its CPU history after frames of a tone fed through the capture callback, one
// ring for two generators, rebuilds that clear the history, a size the device refuses,
// and a run whose capture device never opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "components/image/image_components.h"
#include "components/image/texgen_loopback.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "support/golden_convert.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "system/audio_loopback.h"
#include "system/audio_analyser.h"

namespace {

using namespace graphicstest;

// Feeds 1024 stereo frames of a sine that peaks in the given bin.
void feed_tone(int bin) {
  // The sine makes exactly bin whole cycles in the 1024 frames, which puts its peak in that bin of
  // the spectrum. Each sample is pushed twice, for left and right, so the vector holds 2048 floats
  // while the callback is given the count of frames, 1024.
  std::vector<float> frames;
  for (uint32_t i = 0; i < kSpectrumWindow; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * bin * i / 1024.0));
    frames.push_back(v);
    frames.push_back(v);
  }
  audioLoopbackDataCallback(nullptr, nullptr, frames.data(), kSpectrumWindow);
}

int peak_of_row(const std::vector<float>& texels, uint32_t width, uint32_t row) {
  // Texels past the last bin hold no spectrum, so a wider row is searched only up to
  // kSpectrumBins. The first largest value wins, which means an all-zero row reports 0; a test
  // that expects another bin cannot pass on an empty image.
  const float* begin = texels.data() + size_t{row} * width;
  return static_cast<int>(std::max_element(begin, begin + std::min(width, kSpectrumBins)) - begin);
}

// Each test picks a capture device, makes generators, feeds tones by hand and calls
// UpdateSpectrumTexture once per wanted row. The result is then compared between the CPU history
// and the texture read back from the device.
class TexgenLoopbackGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    project_contexts_reset_for_tests();
    // A current context has to exist before a generator is made, because Make adds it to
    // CurrentRoot.
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
  }
  void TearDown() override {
    // Waits for submitted work first, since it may still use the images that go away with the
    // contexts. The test device is removed only after the generators are gone.
    Idle();
    project_contexts_reset_for_tests();
    audioLoopbackUseDeviceForTests({});
    GraphicsPasses::TearDown();
  }

  // Capture that opens and starts (no thread: the test feeds the callback), started
  // before the first frame as an earlier generator would have; or capture that never
  // opens, left to the first frame to try.
  static void UseDevice(bool opens) {
    AudioLoopbackDeviceOps ops;
    // Captured by value: the stored function is called after UseDevice has returned.
    ops.open = [opens] { return opens; };
    ops.start = [] { return true; };
    ops.close = [] {};
    audioLoopbackUseDeviceForTests(ops);
    // This start is the single attempt that the tests with a working device expect from
    // audioLoopbackAttempts; the generators' frames must add none. A failed assertion here leaves
    // only this helper, not the test.
    if (opens) { ASSERT_NE(audioLoopbackStart(), nullptr); }
  }

  texgenloopbackfx* Make(const char* name, float width, float height) {
    EngineComponent* made = ComponentTypeRegistry[texgenloopbackfx::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    auto* generator = dynamic_cast<texgenloopbackfx*>(made);
    generator->width.value[0] = width;
    generator->height.value[0] = height;
    // The assignments alone do not touch the image. This call rebuilds it at the new size, so the
    // tests begin with an empty history of width x height.
    generator->ApplyVariables();
    return generator;
  }

  static std::vector<uint8_t> Bytes(const texgenloopbackfx* generator) {
    // The upload must have finished before the texture is read back.
    Idle();
    return testsupport::read_texture(generator->image()->id);
  }
  static std::vector<uint8_t> CpuBytes(const texgenloopbackfx* generator) {
    const GFXAPI::Image* image = generator->cpu_image();
    // Returns a copy, so later frames and rebuilds do not change what a test has already taken.
    return std::vector<uint8_t>(image->pixels, image->pixels + image->SizeBytes());
  }
  static std::vector<float> Texels(const texgenloopbackfx* generator) {
    // Only meaningful while the image is r16f, as the bytes are read as half floats.
    return testsupport::half_floats(Bytes(generator));
  }
  static bool AllZero(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  }
};

TEST_F(TexgenLoopbackGpu, UploadedImageIsTheCpuHistoryOfTheFedTone) {
  UseDevice(true);
  EngineComponent* made = ComponentTypeRegistry[texgenloopbackfx::kTypeIndex].factory("Spectrum");
  CurrentRoot->AddComponent(made);
  auto* generator = dynamic_cast<texgenloopbackfx*>(made);
  ASSERT_NE(generator, nullptr);
  // Made at 512 x 512 r16f; the pin gets its value at the first rebuild.
  ASSERT_NE(generator->image(), nullptr);
  EXPECT_EQ(generator->image()->width, 512u);
  EXPECT_EQ(generator->image()->type, GFXAPI::IMG_R16F);
  EXPECT_EQ(generator->output->value, nullptr);
  EXPECT_EQ(generator->output->flags, uint32_t{OutputPinFlagPreview});
  generator->height.value[0] = 3;
  generator->ApplyVariables();
  EXPECT_NE(generator->output->value, nullptr);
  ASSERT_EQ(generator->image()->height, 3u);

  feed_tone(10);
  // Each update adds one row from the newest samples, so it has to run between the two tones; a
  // single update after both would leave the tone of bin 10 without a row.
  generator->UpdateSpectrumTexture();
  feed_tone(100);
  generator->UpdateSpectrumTexture();
  const std::vector<uint8_t> bytes = Bytes(generator);
  EXPECT_EQ(bytes, CpuBytes(generator));
  const std::vector<float> texels = testsupport::half_floats(bytes);
  // The newest row is on top: bin 100, fed last, is in row 0 and bin 10 has moved down to row 1.
  // Row 2 begins at texel 2 x 512 = 1024 and is still zero after two updates.
  EXPECT_EQ(peak_of_row(texels, 512, 0), 100);
  EXPECT_EQ(peak_of_row(texels, 512, 1), 10);
  EXPECT_TRUE(std::all_of(texels.begin() + 1024, texels.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(audioLoopbackAttempts(), 1);
  EXPECT_EQ(ErrorLines(), 0);
}

TEST_F(TexgenLoopbackGpu, TwoGeneratorsShareOneRing) {
  UseDevice(true);
  texgenloopbackfx* a = Make("A", 512, 2);
  texgenloopbackfx* b = Make("B", 256, 1);
  feed_tone(37);
  // Both updates run with no tone fed in between. They see the same samples only because reading
  // the ring does not use them up.
  a->UpdateSpectrumTexture();
  b->UpdateSpectrumTexture();
  EXPECT_EQ(audioLoopbackAttempts(), 1);
  const std::vector<uint8_t> cpu_a = CpuBytes(a);
  const std::vector<uint8_t> cpu_b = CpuBytes(b);
  // Same newest samples: B's single row is the first 256 bins of A's row 0.
  EXPECT_TRUE(std::equal(cpu_b.begin(), cpu_b.end(), cpu_a.begin()));
  EXPECT_EQ(peak_of_row(Texels(b), 256, 0), 37);
  EXPECT_EQ(Bytes(a), cpu_a);
}

TEST_F(TexgenLoopbackGpu, RebuildsClearTheHistoryAndR8StaysBlack) {
  UseDevice(true);
  struct Case {
    const char* variable;
    float value;
    uint32_t width, height;
    GFXAPI::ImageType format;
  };
  const Case cases[] = {
      {"Width", 128, 128, 4, GFXAPI::IMG_R16F},
      {"Height", 2, 512, 2, GFXAPI::IMG_R16F},
      {"Type", 0, 512, 4, GFXAPI::IMG_R8},
      {"Width", -3, 1, 4, GFXAPI::IMG_R16F},  // kept at 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + std::to_string(c.value));
    texgenloopbackfx* generator = Make(c.variable, 512, 4);
    feed_tone(5);
    generator->UpdateSpectrumTexture();
    // Shows that there is a history to lose; without it the zero checks after the rebuild would
    // prove nothing.
    ASSERT_FALSE(AllZero(CpuBytes(generator)));
    Cvar* variable = std::string(c.variable) == "Width"    ? &generator->width
                     : std::string(c.variable) == "Height" ? &generator->height
                                                           : &generator->type;
    variable->value[0] = c.value;
    // The rebuild must clear both copies, the CPU history and the texture, or the next upload
    // would bring old rows back.
    generator->VariableChanged(variable);
    ASSERT_NE(generator->image(), nullptr);
    EXPECT_EQ(generator->image()->width, c.width);
    EXPECT_EQ(generator->image()->height, c.height);
    EXPECT_EQ(generator->image()->type, c.format);
    EXPECT_GE(generator->width.value[0], 1.0f);
    EXPECT_TRUE(AllZero(CpuBytes(generator)));
    EXPECT_TRUE(AllZero(Bytes(generator)));
    // Frames go on: r8 is never filled, r16f fills row 0 again.
    feed_tone(5);
    generator->UpdateSpectrumTexture();
    // In the case 1 texel wide only bin 0 is left, so that texel alone has to be non-zero.
    EXPECT_EQ(AllZero(Bytes(generator)), c.format == GFXAPI::IMG_R8);
    EXPECT_EQ(Bytes(generator), CpuBytes(generator));
  }
}

TEST_F(TexgenLoopbackGpu, RefusedSizeLeavesNoImageUntilALaterSizeIsMade) {
  UseDevice(true);
  texgenloopbackfx* generator = Make("Big", 512, 2);
  // A positive size is not limited to what the device can make, so the creation itself fails, and
  // both images are dropped together.
  generator->width.value[0] = 1.0e6f;
  generator->VariableChanged(&generator->width);
  EXPECT_EQ(generator->image(), nullptr);
  EXPECT_EQ(generator->cpu_image(), nullptr);
  feed_tone(3);
  generator->UpdateSpectrumTexture();  // nothing to do, nothing uploaded
  generator->width.value[0] = 64;
  generator->VariableChanged(&generator->width);
  ASSERT_NE(generator->image(), nullptr);
  // No new tone is fed after the resize. The one in bin 3 arrived while there was no image and
  // must still be in the ring, which keeps filling regardless of the generators.
  generator->UpdateSpectrumTexture();
  EXPECT_EQ(Bytes(generator), CpuBytes(generator));
  EXPECT_EQ(peak_of_row(Texels(generator), 64, 0), 3);
}

TEST_F(TexgenLoopbackGpu, WithoutCaptureTheImageStaysZeroAndCaptureIsTriedOnce) {
  UseDevice(false);
  texgenloopbackfx* a = Make("A", 512, 4);
  texgenloopbackfx* b = Make("B", 512, 4);
  // Four frames of two generators make eight updates, yet capture may be tried only once: the
  // failure has to be remembered and shared between generators.
  for (int frame = 0; frame < 4; ++frame) {
    feed_tone(20);  // reaches no ring
    a->UpdateSpectrumTexture();
    b->UpdateSpectrumTexture();
  }
  EXPECT_EQ(audioLoopbackAttempts(), 1);
  EXPECT_EQ(audioLoopbackAnalyser(), nullptr);
  EXPECT_TRUE(AllZero(Bytes(a)));
  EXPECT_TRUE(AllZero(CpuBytes(b)));
}

}  // namespace
