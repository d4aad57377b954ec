// The texture processors on lavapipe with validation on: the merge's three operations
// with factors, bases, image scales and a flipped source against a CPU reference and
// goldens, its feedback over frames, the zeros of a new image, the release of its image
// when source 1 goes; the custom processor's default program against the source read
// back, its output level, its exported flip flag and listeners, and the output formats
// "Type" gives both (an unsupported one builds nothing and dispatches nothing).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/custom_shader_sources.h"
#include "components/image/image_components.h"
#include "components/image/texproc_custom.h"
#include "components/image/texproc_merge.h"
#include "engine/api/command_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "support/golden.h"
#include "support/golden_convert.h"
#include "support/golden_readback.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "support/test_components.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// Counts the resources it hears of.
struct ModifiedCounter : ResourceModifiedListener {
  void ResourceModified(Resource* resource) override { heard.push_back(resource); }
  std::vector<Resource*> heard;
};

// An rgba8 picture as floats 0..1, sampled like the merge's sampler: linear, repeating,
// texel centres at half-integers.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  std::array<double, 4> Texel(int x, int y) const {
    x = ((x % static_cast<int>(width)) + width) % width;
    y = ((y % static_cast<int>(height)) + height) % height;
    const uint8_t* t = &bytes[(size_t{static_cast<uint32_t>(y)} * width + x) * 4];
    return {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0};
  }
  std::array<double, 4> Sample(double u, double v) const {
    const double x = u * width - 0.5, y = v * height - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    std::array<double, 4> out{};
    const auto a = Texel(x0, y0), b = Texel(x0 + 1, y0), c = Texel(x0, y0 + 1), d = Texel(x0 + 1, y0 + 1);
    for (int i = 0; i < 4; ++i)
      out[i] = (a[i] * (1 - fx) + b[i] * fx) * (1 - fy) + (c[i] * (1 - fx) + d[i] * fx) * fy;
    return out;
  }
};

Picture pattern(uint32_t width, uint32_t height, uint32_t seed) {
  Picture picture{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* t = &picture.bytes[(size_t{y} * width + x) * 4];
      t[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      t[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      t[2] = static_cast<uint8_t>(((x / 2 + y / 2 + seed) % 2) * 200 + 20);
      t[3] = static_cast<uint8_t>(255 - ((x * 7 + y * 13 + seed * 31) % 128));
    }
  }
  return picture;
}

class TexprocGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
  }
  void TearDown() override {
    Idle();
    project_contexts_reset_for_tests();  // the processors before the textures they read
    for (Texture* texture : textures_) txtRelease(texture);
    GraphicsPasses::TearDown();
  }

  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    EXPECT_NE(made, nullptr) << name;
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  Texture* MakeTexture(const std::string& name, uint32_t width, uint32_t height, GFXAPI::ImageType type,
                       const void* bytes = nullptr, size_t size = 0) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, type);
    EXPECT_NE(texture, nullptr) << name;
    if (!texture) return nullptr;
    textures_.push_back(texture);
    if (bytes) texturetest::write_texels(texture->id, 0, 0, bytes, size);
    return texture;
  }
  TexturePublisher* Publish(const std::string& name, Texture* texture, int32_t pin_type = PinTypeTexture) {
    auto* publisher = new TexturePublisher(name, texture, pin_type);
    CurrentRoot->AddComponent(publisher);
    return publisher;
  }
  TexturePublisher* PublishPicture(const std::string& name, const Picture& picture, bool flip_y = false) {
    Texture* texture = MakeTexture(name, picture.width, picture.height, GFXAPI::IMG_RGBA8, picture.bytes.data(),
                                   picture.bytes.size());
    texture->flip_y = flip_y;
    return Publish(name, texture);
  }
  static void Link(InputPin* input, const OutputPin* output, EngineComponent* consumer) {
    input->connections = {output->id};
    consumer->OnInputConnected(input->id);
  }
  static std::vector<uint8_t> Bytes(const Texture* texture) {
    Idle();
    return testsupport::read_texture(texture->id);
  }

  std::vector<Texture*> textures_;
};

// ---- Merge ----

struct MergeRow {
  const char* name;  // also the golden's
  float operation;
  float factor1, base1, factor2, base2;
  std::array<float, 2> scale1, scale2;
  bool flip2;
};

// The merge's result for an output texel, clamped as the rgba8 image stores it.
std::array<double, 4> merge_reference(const MergeRow& row, const Picture& s1, const Picture& s2, uint32_t x,
                                      uint32_t y, uint32_t width, uint32_t height) {
  const double u = (x + 0.5) / width, v = (y + 0.5) / height;
  const auto a = s1.Sample(u * row.scale1[0], v * row.scale1[1]);
  const auto b = s2.Sample(u * row.scale2[0], (row.flip2 ? 1.0 - v : v) * row.scale2[1]);
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const double pa = a[i] * row.factor1 + row.base1, pb = b[i] * row.factor2 + row.base2;
    const double r = row.operation >= 2 ? pa * pb : row.operation >= 1 ? pa + pb : pb;
    out[i] = std::clamp(r, 0.0, 1.0) * 255.0;
  }
  return out;
}

// Gives the merge the row's operation, factors, bases and image scales.
void set_merge_row(texprocessmergefx* merge, const MergeRow& row) {
  merge->operation.value[0] = row.operation;
  merge->source1_factor.value[0] = row.factor1;
  merge->source1_base.value[0] = row.base1;
  merge->source2_factor.value[0] = row.factor2;
  merge->source2_base.value[0] = row.base2;
  merge->source1_image_scale.value[0] = row.scale1[0];
  merge->source1_image_scale.value[1] = row.scale1[1];
  merge->source2_image_scale.value[0] = row.scale2[0];
  merge->source2_image_scale.value[1] = row.scale2[1];
}

// The texels of a merged rgba8 picture further than 2.5 of 255 from the CPU reference
// (texels past the last whole group, from covered_w and covered_h on: not zero); the
// first five are reported.
int wrong_texels(const std::vector<uint8_t>& out, const MergeRow& row, const Picture& s1, const Picture& s2,
                 uint32_t w, uint32_t h, uint32_t covered_w = ~0u, uint32_t covered_h = ~0u) {
  int wrong = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool covered = x < covered_w && y < covered_h;
      const auto expected = covered ? merge_reference(row, s1, s2, x, y, w, h) : std::array<double, 4>{};
      for (int c = 0; c < 4; ++c) {
        const uint8_t got = out[(size_t{y} * w + x) * 4 + c];
        if (std::fabs(got - expected[c]) > 2.5 && wrong++ < 5)
          ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": " << int(got) << ", expected "
                        << expected[c];
      }
    }
  }
  return wrong;
}

TEST_F(TexprocGpu, MergeOperationsAgainstTheCpuReferenceAndGoldens) {
  constexpr uint32_t kW = 128, kH = 72;
  const Picture s1 = pattern(kW, kH, 0);
  const Picture s2 = pattern(16, 8, 1);
  TexturePublisher* p1 = PublishPicture("source 1", s1);
  TexturePublisher* p2 = PublishPicture("source 2", s2, true);
  auto* merge = Make<texprocessmergefx>("Merge");
  ASSERT_NE(merge, nullptr);
  Link(merge->source1_pin, p1->out, merge);
  Link(merge->source2_pin, p2->out, merge);
  ASSERT_NE(merge->image(), nullptr);
  EXPECT_EQ(merge->image()->width, kW);
  EXPECT_EQ(merge->image()->height, kH);
  EXPECT_EQ(merge->image()->type, GFXAPI::IMG_RGBA8);

  const MergeRow rows[] = {
      {"replace_flipped_tiled", 0.0f, 1.0f, 0.0f, 0.8f, 0.1f, {1.0f, 1.0f}, {3.0f, 2.0f}, true},
      {"add_scaled", 1.0f, 0.5f, 0.0f, 0.5f, 0.0f, {2.0f, 1.0f}, {1.0f, 1.0f}, true},
      {"multiply_bases", 2.0f, 1.5f, -0.2f, -1.0f, 1.0f, {1.0f, 0.5f}, {2.0f, 3.0f}, true},
  };
  for (const MergeRow& row : rows) {
    SCOPED_TRACE(row.name);
    set_merge_row(merge, row);
    merge->Generate();
    ASSERT_NE(merge->program(), nullptr);
    ASSERT_EQ(merge->program()->failed, 0u) << Log();
    const std::vector<uint8_t> out = Bytes(merge->image());
    ASSERT_EQ(out.size(), size_t{kW} * kH * 4);
    EXPECT_EQ(wrong_texels(out, row, s1, s2, kW, kH), 0);
    EXPECT_GOLDEN(testsupport::read_golden_image(merge->image()->id), row.name);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_EQ(Count(Log(), "VUID"), 0) << Log();
}

// Sources of the output's size at scale 1 are fetched texel for texel: the same result
// as the filtered reads at texel centres, upright and flipped, beside a scaled source.
TEST_F(TexprocGpu, MergeOfSourcesOfTheOutputSizeAgainstTheCpuReference) {
  constexpr uint32_t kW = 40, kH = 24;
  const Picture s1 = pattern(kW, kH, 0);
  const Picture s2 = pattern(kW, kH, 1);
  const MergeRow rows[] = {
      {"both_per_texel", 1.0f, 0.5f, 0.1f, 0.5f, 0.0f, {1.0f, 1.0f}, {1.0f, 1.0f}, false},
      {"both_per_texel_flipped", 2.0f, 1.5f, -0.2f, -1.0f, 1.0f, {1.0f, 1.0f}, {1.0f, 1.0f}, true},
      {"source1_scaled", 1.0f, 0.5f, 0.0f, 0.5f, 0.0f, {2.0f, 1.0f}, {1.0f, 1.0f}, true},
      {"source2_scaled", 0.0f, 1.0f, 0.0f, 0.8f, 0.1f, {1.0f, 1.0f}, {1.0f, 3.0f}, false},
  };
  for (const MergeRow& row : rows) {
    SCOPED_TRACE(row.name);
    TexturePublisher* p1 = PublishPicture(std::string("source 1 ") + row.name, s1);
    TexturePublisher* p2 = PublishPicture(std::string("source 2 ") + row.name, s2, row.flip2);
    auto* merge = Make<texprocessmergefx>(std::string("Merge ") + row.name);
    Link(merge->source1_pin, p1->out, merge);
    Link(merge->source2_pin, p2->out, merge);
    ASSERT_NE(merge->image(), nullptr);
    set_merge_row(merge, row);
    merge->Generate();
    ASSERT_EQ(merge->program()->failed, 0u) << Log();
    const std::vector<uint8_t> out = Bytes(merge->image());
    ASSERT_EQ(out.size(), size_t{kW} * kH * 4);
    EXPECT_EQ(wrong_texels(out, row, s1, s2, kW, kH), 0);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_EQ(Count(Log(), "VUID"), 0) << Log();
}

// Where the device's subgroups number a group's invocations in order (the CPU rasteriser)
// the merge hands out its texels in row order; on a device of any other kind in 8 x 8 tiles. Both write the same values to the same texels (the CPU
// reference's), and neither touches the columns and rows past the last whole group.
TEST_F(TexprocGpu, MergeInRowOrderWritesWhatTilesWrite) {
  constexpr uint32_t kW = 100, kH = 60;  // 12 x 7 groups cover 96 x 56
  const Picture s1 = pattern(kW, kH, 0);
  const Picture s2 = pattern(kW, kH, 1);
  const MergeRow rows[] = {
      {"add_per_texel", 1.0f, 0.5f, 0.1f, 0.5f, 0.0f, {1.0f, 1.0f}, {1.0f, 1.0f}, true},
      {"multiply_sampled", 2.0f, 1.5f, -0.2f, -1.0f, 1.0f, {2.0f, 1.0f}, {1.0f, 3.0f}, false},
  };
  DeviceTraits& traits = vulkanState().traits;
  ASSERT_TRUE(traits.cpu_device && traits.subgroups_in_invocation_order) << "these tests run on lavapipe";
  const DeviceTraits lavapipe = traits;
  for (const MergeRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> out[2];
    for (int tiles = 0; tiles < 2; ++tiles) {
      const std::string name = std::string(row.name) + (tiles ? " tiles" : " rows");
      TexturePublisher* p1 = PublishPicture("source 1 " + name, s1);
      TexturePublisher* p2 = PublishPicture("source 2 " + name, s2, row.flip2);
      auto* merge = Make<texprocessmergefx>("Merge " + name);
      Link(merge->source1_pin, p1->out, merge);
      Link(merge->source2_pin, p2->out, merge);
      ASSERT_NE(merge->image(), nullptr);
      set_merge_row(merge, row);
      // The device is taken for a GPU while the tiled program is chosen and recorded.
      if (tiles) traits = deviceTraitsFrom(VkPhysicalDeviceProperties{}, 32, true);
      merge->Generate();
      traits = lavapipe;
      ASSERT_EQ(merge->program()->failed, 0u) << Log();
      out[tiles] = Bytes(merge->image());
      ASSERT_EQ(out[tiles].size(), size_t{kW} * kH * 4);
      EXPECT_EQ(wrong_texels(out[tiles], row, s1, s2, kW, kH, 96, 56), 0) << (tiles ? "tiles" : "rows");
    }
    EXPECT_TRUE(out[0] == out[1]) << "row order and tiles differ";
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_EQ(Count(Log(), "VUID"), 0) << Log();
}

// A new image holds zeros: the feedback's first frame reads them and the texels past
// the last whole group stay zero; each frame adds source 1 again.
TEST_F(TexprocGpu, FeedbackAccumulatesOverFramesFromZero) {
  constexpr uint32_t kW = 100, kH = 60;
  std::vector<uint8_t> bytes(size_t{kW} * kH * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 51);  // 0.2
  Texture* texture = MakeTexture("constant", kW, kH, GFXAPI::IMG_RGBA8, bytes.data(), bytes.size());
  TexturePublisher* p1 = Publish("constant", texture);
  auto* merge = Make<texprocessmergefx>("Feedback");
  merge->type.value[0] = 2.0f;  // "Override as RGBA16F"
  merge->operation.value[0] = 1.0f;
  merge->output_as_source2.value[0] = 1.0f;
  Link(merge->source1_pin, p1->out, merge);  // no second link needed
  ASSERT_NE(merge->image(), nullptr);
  EXPECT_EQ(merge->image()->type, GFXAPI::IMG_RGBA16F);
  EXPECT_EQ(texproc_groups(merge->image()->width), 12u);
  EXPECT_EQ(texproc_groups(merge->image()->height), 7u);

  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    merge->Generate();
    const std::vector<float> out = testsupport::half_floats(Bytes(merge->image()));
    ASSERT_EQ(out.size(), size_t{kW} * kH * 4);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const bool written = x < 96 && y < 56;
        const float* t = &out[(size_t{y} * kW + x) * 4];
        const float expected = written ? frame * 0.2f : 0.0f;
        ASSERT_NEAR(t[0], expected, 0.004f * frame) << "(" << x << ", " << y << ")";
        ASSERT_NEAR(t[3], written ? frame * 1.0f : 0.0f, 0.004f * frame) << "(" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Source 1 goes: the merge's image is released and a consumer of its output hears of
// it (here a custom processor, which then loses its source and its own image).
TEST_F(TexprocGpu, UnlinkingSource1ReleasesTheImageAndTellsConsumers) {
  const Picture s1 = pattern(16, 16, 0);
  TexturePublisher* p1 = PublishPicture("source 1", s1);
  auto* merge = Make<texprocessmergefx>("Merge");
  merge->export_image.value[0] = 1.0f;
  Link(merge->source1_pin, p1->out, merge);
  ASSERT_NE(merge->image(), nullptr);
  ASSERT_NE(merge->resource(), nullptr);
  auto* consumer = Make<texprocesscustomfx>("Consumer");
  Link(consumer->source_pin, merge->output, consumer);
  ASSERT_NE(consumer->image(), nullptr);

  merge->source1_pin->connections.clear();
  merge->OnInputDisconnected(merge->source1_pin->id);
  EXPECT_EQ(merge->image(), nullptr);
  EXPECT_EQ(merge->resource(), nullptr);
  EXPECT_EQ(merge->output->value, nullptr);
  EXPECT_EQ(CurrentRegistry->resources.count("texprocessmergefx/Merge/Color"), 0u);
  EXPECT_EQ(consumer->image(), nullptr) << "the consumer was not told";
  merge->Generate();  // nothing to do, nothing recorded
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// ---- Custom ----

TEST_F(TexprocGpu, DefaultCustomProgramCopiesRedIntoEveryChannel) {
  constexpr uint32_t kW = 40, kH = 24;
  std::vector<uint8_t> bytes(size_t{kW} * kH * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 37 + i / 4 * 11) % 256);
  Texture* texture = MakeTexture("noise", kW, kH, GFXAPI::IMG_RGBA8, bytes.data(), bytes.size());
  TexturePublisher* source = Publish("noise", texture);
  auto* custom = Make<texprocesscustomfx>("Custom");
  Link(custom->source_pin, source->out, custom);
  ASSERT_NE(custom->image(), nullptr);
  custom->Generate();
  ASSERT_NE(custom->program(), nullptr);
  ASSERT_EQ(custom->program()->failed, 0u) << Log();
  const std::vector<uint8_t> in = Bytes(texture);
  const std::vector<uint8_t> out = Bytes(custom->image());
  ASSERT_EQ(out.size(), in.size());
  for (size_t texel = 0; texel < size_t{kW} * kH; ++texel)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(out[texel * 4 + c], in[texel * 4]) << "texel " << texel << " channel " << c;
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_EQ(Count(Log(), "VUID"), 0) << Log();
}

// Two custom processors recorded into one command buffer, the second reading what the
// first wrote. Neither records a barrier of its own: the second one's bind waits for the
// first one's storage write (a missing wait is a synchronization-validation error, which
// fails the test at tear-down), and it reads the first one's output, red everywhere.
TEST_F(TexprocGpu, ChainedProcessorsWithoutBarriersOfTheirOwnReadWhatTheFirstWrote) {
  constexpr uint32_t kW = 40, kH = 24;
  std::vector<uint8_t> bytes(size_t{kW} * kH * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 53 + i / 4 * 7) % 256);
  Texture* texture = MakeTexture("chain source", kW, kH, GFXAPI::IMG_RGBA8, bytes.data(), bytes.size());
  TexturePublisher* source = Publish("chain source", texture);
  auto* first = Make<texprocesscustomfx>("First");
  Link(first->source_pin, source->out, first);
  first->export_image.value[0] = 1.0f;
  first->VariableChanged(&first->export_image);
  ASSERT_NE(first->resource(), nullptr);
  auto* second = Make<texprocesscustomfx>("Second");
  Link(second->source_pin, first->output, second);
  ASSERT_NE(second->image(), nullptr);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    {
      GFXAPI::CommandContext both;  // both processors nest into its one command buffer
      ASSERT_TRUE(both.BeginRender());
      first->Generate();
      second->Generate();
      both.EndRender();
    }
    const std::vector<uint8_t> in = Bytes(texture);
    const std::vector<uint8_t> out = Bytes(second->image());
    ASSERT_EQ(out.size(), in.size());
    for (size_t texel = 0; texel < size_t{kW} * kH; ++texel)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(out[texel * 4 + c], in[texel * 4]) << "texel " << texel << " channel " << c;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_EQ(Count(Log(), "VUID"), 0) << Log();
}

// The output at "Input LOD": the source's size shifted down; a program reading the
// level the block names sees that level of the source.
TEST_F(TexprocGpu, CustomOutputAtAnInputLevelReadsThatLevel) {
  Texture* texture = txtCreateWithMips("mips", GFXAPI::TEXTURE_KIND_2D, 64, 32, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  textures_.push_back(texture);
  for (uint32_t mip = 0; mip < static_cast<uint32_t>(texture->mips); ++mip) {
    const uint32_t w = std::max(64u >> mip, 1u), h = std::max(32u >> mip, 1u);
    std::vector<uint8_t> level(size_t{w} * h * 4, static_cast<uint8_t>(mip * 40));
    texturetest::write_texels(texture->id, mip, 0, level.data(), level.size());
  }
  TexturePublisher* source = Publish("mips", texture);
  auto* custom = Make<texprocesscustomfx>("Level");
  custom->input_lod.value[0] = 2.0f;
  std::string program = TexProcessCustomDefaultProgram;
  const std::string fetch = "texelFetch(sSource, pixel, 0).r";
  program.replace(program.find(fetch), fetch.size(), "texelFetch(sSource, pixel, texture_process_params.lod).r");
  custom->program_text.text = program;
  Link(custom->source_pin, source->out, custom);
  ASSERT_NE(custom->image(), nullptr);
  EXPECT_EQ(custom->image()->width, 16u);
  EXPECT_EQ(custom->image()->height, 8u);
  custom->Generate();
  ASSERT_EQ(custom->program()->failed, 0u) << Log();
  for (uint8_t value : Bytes(custom->image())) ASSERT_EQ(value, 80);

  custom->input_lod.value[0] = 14.0f;  // used as 10: 1 x 1, no group dispatched
  custom->VariableChanged(&custom->input_lod);
  EXPECT_EQ(custom->image()->width, 1u);
  EXPECT_EQ(custom->image()->height, 1u);
  custom->Generate();
  EXPECT_EQ(Bytes(custom->image()), std::vector<uint8_t>(4, 0)) << "a new image is zero and no group ran";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(TexprocGpu, ExportedCustomOutputTakesTheFlipAndTellsListeners) {
  const Picture picture = pattern(16, 8, 0);
  TexturePublisher* source = PublishPicture("flipped", picture, true);
  auto* custom = Make<texprocesscustomfx>("Custom");
  ModifiedCounter counter;
  CurrentRegistry->modified_listeners.push_back(&counter);
  Link(custom->source_pin, source->out, custom);
  EXPECT_TRUE(counter.heard.empty()) << "not exported: nothing registered";
  custom->export_image.value[0] = 1.0f;
  custom->VariableChanged(&custom->export_image);
  ASSERT_NE(custom->resource(), nullptr);
  ASSERT_EQ(counter.heard.size(), 1u);
  EXPECT_EQ(counter.heard[0], static_cast<Resource*>(custom->resource()));
  EXPECT_FALSE(custom->image()->flip_y) << "made upright";
  EXPECT_EQ(custom->Params(static_cast<TextureResource*>(static_cast<Resource*>(source->out->value))->texture).source.flip_y, 1);
  custom->Generate();
  EXPECT_TRUE(custom->image()->flip_y);
  // No change: no new image, nobody told again; losing the source tells no one.
  custom->OnInputConnected(custom->source_pin->id);
  EXPECT_EQ(counter.heard.size(), 1u);
  custom->source_pin->connections.clear();
  custom->OnInputDisconnected(custom->source_pin->id);
  EXPECT_EQ(custom->image(), nullptr);
  EXPECT_EQ(counter.heard.size(), 1u);
  CurrentRegistry->modified_listeners.clear();

  // Not exported, the output stays upright.
  custom->export_image.value[0] = 0.0f;
  Link(custom->source_pin, source->out, custom);
  custom->Generate();
  EXPECT_FALSE(custom->image()->flip_y);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// "Type" over each source format, for both processors: the format made, whether the
// program builds, whether the pass writes. Formats no shader can store give
// "<unsupported>" or are skipped: nothing is dispatched and nothing crashes.
TEST_F(TexprocGpu, OutputFormatsFollowTypeAndUnsupportedOnesDispatchNothing) {
  const struct {
    const char* what;
    GFXAPI::ImageType source;
    float type;
    GFXAPI::ImageType made;
    bool builds;
    bool written;
  } rows[] = {
      {"inherit rgba8", GFXAPI::IMG_RGBA8, 0.0f, GFXAPI::IMG_RGBA8, true, true},
      {"inherit r16f", GFXAPI::IMG_R16F, 0.0f, GFXAPI::IMG_R16F, true, true},
      {"inherit rgba16f", GFXAPI::IMG_RGBA16F, 0.0f, GFXAPI::IMG_RGBA16F, true, true},
      {"override rgba8 over r16f", GFXAPI::IMG_R16F, 1.0f, GFXAPI::IMG_RGBA8, true, true},
      {"override rgba16f", GFXAPI::IMG_RGBA8, 2.0f, GFXAPI::IMG_RGBA16F, true, true},
      {"override r8", GFXAPI::IMG_RGBA8, 3.0f, GFXAPI::IMG_R8, true, true},
      {"override r32f", GFXAPI::IMG_RGBA8, 5.0f, GFXAPI::IMG_R32F, true, true},
      {"inherit a depth-stencil source", GFXAPI::IMG_DEPTH32F_STENCIL8, 0.0f, GFXAPI::IMG_DEPTH32F_STENCIL8, false,
       false},
      {"inherit a depth source", GFXAPI::IMG_DEPTH32F, 0.0f, GFXAPI::IMG_DEPTH32F, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Texture* texture = MakeTexture(row.what, 16, 8, row.source);
    ASSERT_NE(texture, nullptr);
    if (!GFXAPI::imgFindImageTypeInfo(row.source)->depth) {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      txtClear(ctx, texture->id, 0, one);
      ctx.EndRender();
    }
    TexturePublisher* source = Publish(row.what, texture);
    auto* merge = Make<texprocessmergefx>(std::string("Merge ") + row.what);
    auto* custom = Make<texprocesscustomfx>(std::string("Custom ") + row.what);
    merge->type.value[0] = row.type;
    custom->type.value[0] = row.type;
    merge->output_as_source2.value[0] = 1.0f;  // source 1 plus the new image's zeros
    merge->operation.value[0] = 1.0f;
    Link(merge->source1_pin, source->out, merge);
    Link(custom->source_pin, source->out, custom);
    for (TextureProcessor* processor : {static_cast<TextureProcessor*>(merge), static_cast<TextureProcessor*>(custom)}) {
      SCOPED_TRACE(processor->class_name());
      ASSERT_NE(processor->image(), nullptr);
      EXPECT_EQ(processor->image()->type, row.made);
      processor->Generate();
      ShaderProgram* program = processor == merge ? merge->program() : custom->program();
      ASSERT_NE(program, nullptr);
      EXPECT_EQ(program->failed == 0, row.builds) << Log();
      if (GFXAPI::imgFindImageTypeInfo(row.made)->depth) continue;
      const std::vector<uint8_t> out = Bytes(processor->image());
      bool any = false;
      for (uint8_t byte : out) any = any || byte != 0;
      EXPECT_EQ(any, row.written);
    }
  }
  EXPECT_EQ(Count(Log(), "VUID"), 0) << Log();
}

// "Inherit" keeps following the source: a source of another type makes a new image, and
// the custom program is built again for its format (its storage format must match).
TEST_F(TexprocGpu, ANewSourceTypeRebuildsTheCustomProgramForItsFormat) {
  Texture* rgba8 = MakeTexture("rgba8", 16, 8, GFXAPI::IMG_RGBA8);
  Texture* r16f = MakeTexture("r16f", 16, 8, GFXAPI::IMG_R16F);
  for (Texture* texture : {rgba8, r16f}) {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    txtClear(ctx, texture->id, 0, half);
    ctx.EndRender();
  }
  TexturePublisher* a = Publish("a", rgba8);
  TexturePublisher* b = Publish("b", r16f);
  auto* custom = Make<texprocesscustomfx>("Custom");
  Link(custom->source_pin, a->out, custom);
  custom->Generate();
  ASSERT_EQ(custom->program()->defines["OUTPUT_FORMAT"], "rgba8");
  Link(custom->source_pin, b->out, custom);
  ASSERT_EQ(custom->image()->type, GFXAPI::IMG_R16F);
  custom->Generate();
  EXPECT_EQ(custom->program()->defines["OUTPUT_FORMAT"], "r16f");
  for (float value : testsupport::half_floats(Bytes(custom->image()))) ASSERT_EQ(value, 0.5f);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
