// The depth of field, the displacement and the chromatic aberration on lavapipe with
// validation on, over small fixed images made in the test: a 128 x 72 checker as src,
// a stepped depth ramp (view distance growing from left to right) as the layer's
// depth target. Pictures are checked against goldens; the autofocus state against a
// CPU reference of the measurement; effects that cannot draw pass src through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/image/post_aberration.h"
#include "components/image/post_depth_of_field.h"
#include "components/image/post_displace.h"
#include "engine/api/image/image.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/frame_command_buffer.h"
#include "support/golden.h"
#include "support/golden_convert.h"
#include "support/golden_readback.h"
#include "support/gpu_buffer_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr uint32_t kLensWidth = 128;
constexpr uint32_t kLensHeight = 72;
constexpr float kNear = 0.5f;
constexpr float kFar = 100.0f;

// The view distance of a column: constant over blocks of 8 columns that straddle the
// autofocus grid's sample positions (x = 32, 64, 96 lie inside blocks), so nearest
// sampling at those positions is unambiguous.
float column_distance(uint32_t x) { return 1.0f + static_cast<float>((x + 4) / 8) * (19.0f / 16.0f); }
float depth_of_distance(float z) { return (kFar - kNear * kFar / z) / (kFar - kNear); }
// The shader's way back, in the same single precision.
float distance_of_depth(float d) { return (kNear * kFar) / (kFar - d * (kFar - kNear)); }

// What the autofocus pass measures: points x points nearest samples on a grid spanning
// the area around the centre, then the nearest and the mean mixed by the bias.
float measured_focus(int points, float area, float bias) {
  float nearest = kFar;
  float total = 0.0f;
  for (int y = 0; y < points; ++y) {
    for (int x = 0; x < points; ++x) {
      const float cell = points == 1 ? 0.5f : static_cast<float>(x) / static_cast<float>(points - 1);
      const float u = 0.5f + (cell - 0.5f) * area;
      const uint32_t column = std::min(static_cast<uint32_t>(u * kLensWidth), kLensWidth - 1);
      const float z = distance_of_depth(depth_of_distance(column_distance(column)));
      nearest = std::min(nearest, z);
      total += z;
    }
  }
  const float mean = total / static_cast<float>(points * points);
  return nearest + (mean - nearest) * bias;
}

struct DynamicState {
  float focus_distance;
  float measured_distance;
  uint32_t updates;
  uint32_t reserved;
};

class LensEffectsGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
    camera_.fov = 60.0f;
    camera_.near_plane = kNear;
    camera_.far_plane = kFar;
  }
  void TearDown() override {
    CurrentRenderTargets = nullptr;
    components_.clear();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    for (Texture* texture : textures_) txtRelease(texture);
    txtMarkAllCachedFree();
    GraphicsPasses::TearDown();
  }

  template <typename T>
  T* Make(const std::string& name) {
    components_.emplace_back(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    return dynamic_cast<T*>(components_.back().get());
  }

  // A displacement whose offset, radial and colour-separation strengths all move pixels.
  postdisplacefx* MovingDisplacement() {
    auto* displace = Make<postdisplacefx>("X");
    displace->offset_strength.value[0] = 0.4f;
    displace->offset_strength.value[1] = -0.3f;
    displace->radial_strength.value[0] = 0.5f;
    displace->radial_strength.value[1] = 0.7f;
    displace->color_separation.value[0] = 3.0f;
    return displace;
  }

  Texture* Image(const std::string& name, GFXAPI::ImageType type) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, kLensWidth, kLensHeight, type);
    EXPECT_NE(texture, nullptr) << name;
    textures_.push_back(texture);
    return texture;
  }

  // An rgba16f image from a colour per pixel.
  template <typename F>
  Texture* HalfImage(const std::string& name, F colour) {
    Texture* texture = Image(name, GFXAPI::IMG_RGBA16F);
    std::vector<uint16_t> texels(kLensWidth * kLensHeight * 4);
    for (uint32_t y = 0; y < kLensHeight; ++y) {
      for (uint32_t x = 0; x < kLensWidth; ++x) {
        const std::array<float, 4> c = colour(x, y);
        for (int i = 0; i < 4; ++i) texels[(y * kLensWidth + x) * 4 + i] = imgFloatToHalf(c[i]);
      }
    }
    texturetest::write_texels(texture->id, 0, 0, texels.data(), texels.size() * 2);
    return texture;
  }
  // An rgba8 image from a colour per pixel; with a scale above 1, each pixel's colour
  // covers scale x scale texels of an image that many times larger.
  template <typename F>
  Texture* ByteImage(const std::string& name, F colour, uint32_t scale = 1) {
    const uint32_t width = kLensWidth * scale, height = kLensHeight * scale;
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA8);
    EXPECT_NE(texture, nullptr) << name;
    textures_.push_back(texture);
    std::vector<uint8_t> texels(width * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const std::array<uint8_t, 4> c = colour(x / scale, y / scale);
        std::memcpy(&texels[(y * width + x) * 4], c.data(), 4);
      }
    }
    texturetest::write_texels(texture->id, 0, 0, texels.data(), texels.size());
    return texture;
  }

  Texture* Checker() {
    return HalfImage("checker", [](uint32_t x, uint32_t y) -> std::array<float, 4> {
      const bool odd = ((x / 8) + (y / 8)) % 2;
      return odd ? std::array<float, 4>{0.9f, 0.8f, 0.2f, 1.0f} : std::array<float, 4>{0.1f, 0.2f, 0.6f, 1.0f};
    });
  }

  // The layer's targets with the depth ramp as this frame's depth.
  void LayerTargets() {
    Texture* depth = Image("txtDeferredDepth0", GFXAPI::IMG_DEPTH32F);
    std::vector<float> values(kLensWidth * kLensHeight);
    for (uint32_t y = 0; y < kLensHeight; ++y)
      for (uint32_t x = 0; x < kLensWidth; ++x) values[y * kLensWidth + x] = depth_of_distance(column_distance(x));
    GFXAPI::TextureImage* record = txtGet(depth->id);
    testsupport::HostBuffer staging(values.size() * 4);
    std::memcpy(staging.mapped, values.data(), values.size() * 4);
    testsupport::run_commands([&](VkCommandBuffer cmd) {
      BarrierBatch batch = barrierBatchAcquire(cmd);
      AddDepthStencilTransition(batch, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                                true, false);
      barrierBatchRecord(batch, cmd);
      barrierBatchRelease(batch);
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
      region.imageExtent = {kLensWidth, kLensHeight, 1};
      vkCmdCopyBufferToImage(cmd, staging.buffer, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    });
    targets_ = std::make_unique<RenderTargets>();
    targets_->textures[RT_DEPTH0] = depth;
    targets_->textures[RT_DEPTH1] = depth;
    targets_->camera = camera_;
    CurrentRenderTargets = targets_.get();
  }

  // src over the image, dst over a fresh target the chain would hand.
  void Frame(Texture* source) {
    target_ = Image("target", GFXAPI::IMG_RGBA16F);
    ClearColour(target_, {{1.0f, 0.0f, 1.0f, 1.0f}});
    src_ = Framebuffer({source});
    dst_ = Framebuffer({target_});
  }

  // Prepare and apply in one command buffer, as the output buffer's frame task records
  // them: the draws read what the effect's compute step wrote with no hand barrier.
  void Apply(PostEffect* effect, Camera* camera, float delta = 1.0f / 60.0f) {
    testsupport::FrameCommandBuffer frame;
    effect->callbacks()->prepare(camera, Timestep{time_, delta, false});
    effect->callbacks()->apply(camera, src_, dst_, Renderer::Pass(0), Timestep{time_, delta, false});
    time_ += delta;
  }

  static DynamicState State(const postdepthoffieldfx* dof) {
    DynamicState state{};
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(dof->dynamic_params(), 0, sizeof(state));
    if (bytes.size() == sizeof(state)) std::memcpy(&state, bytes.data(), sizeof(state));
    return state;
  }

  std::vector<uint8_t> Bytes(Texture* texture) { return Read(texture, VK_IMAGE_ASPECT_COLOR_BIT); }
  // Over every channel of two rgba16f images.
  float LargestDifference(Texture* a, Texture* b) {
    const std::vector<float> x = testsupport::half_floats(Bytes(a));
    const std::vector<float> y = testsupport::half_floats(Bytes(b));
    if (x.size() != y.size()) return 1e9f;
    float largest = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) largest = std::max(largest, std::fabs(x[i] - y[i]));
    return largest;
  }
  testsupport::RgbaImage Picture(Texture* texture) {
    Idle();
    return testsupport::read_golden_image(texture->id);
  }

  // A texture resource the effects can name.
  void Publish(const std::string& name, Texture* texture) {
    auto record = std::make_unique<TextureResource>();
    record->type = PinTypeTexture;
    record->texture = texture;
    CurrentRegistry->Insert(name, record.get());
    published_.push_back(std::move(record));
  }

  Camera camera_;
  std::unique_ptr<RenderTargets> targets_;
  std::vector<std::unique_ptr<EngineComponent>> components_;
  std::vector<std::unique_ptr<TextureResource>> published_;
  std::vector<Texture*> textures_;
  GFXAPI::Framebuffer* src_ = nullptr;
  GFXAPI::Framebuffer* dst_ = nullptr;
  Texture* target_ = nullptr;
  float time_ = 1.0f;
};

TEST_F(LensEffectsGpu, DepthOfFieldWithFixedFocusKeepsTheFocusPlaneSharp) {
  Texture* checker = Checker();
  LayerTargets();
  Frame(checker);
  auto* dof = Make<postdepthoffieldfx>("D");
  dof->focus_point.value[0] = column_distance(64) / kFar;  // the block of columns 60 to 67
  dof->focus_scale.value[0] = 0.05f;                         // widest blur 5 units away
  Apply(dof, &camera_);

  ASSERT_NE(dof->last_coc_image(), nullptr);
  EXPECT_EQ(dof->last_coc_image()->width, kLensWidth);
  const std::vector<float> source = testsupport::half_floats(Bytes(checker));
  const std::vector<float> result = testsupport::half_floats(Bytes(target_));
  ASSERT_EQ(result.size(), source.size());
  // The largest difference to src over a column (sampling at pixel centres may round).
  auto column_difference = [&](uint32_t x) {
    float largest = 0.0f;
    for (uint32_t y = 0; y < kLensHeight; ++y)
      for (uint32_t c = 0; c < 4; ++c) {
        const size_t i = (y * kLensWidth + x) * 4 + c;
        largest = std::max(largest, std::fabs(source[i] - result[i]));
      }
    return largest;
  };
  for (uint32_t x = 60; x < 68; ++x) EXPECT_LT(column_difference(x), 0.01f) << "column " << x << " is in focus";
  for (uint32_t x : {0u, 4u, 124u, 127u}) EXPECT_GT(column_difference(x), 0.1f) << "column " << x << " is blurred";
  EXPECT_EQ(State(dof).updates, 0u) << "autofocus off leaves the state as made";
  EXPECT_GOLDEN(Picture(target_), "fixed_focus");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(LensEffectsGpu, DepthOfFieldAutofocusFollowsTheMeasuredDistance) {
  Texture* checker = Checker();
  LayerTargets();
  Frame(checker);
  auto* dof = Make<postdepthoffieldfx>("D");
  dof->focus_point.value[0] = 0.105f;
  dof->focus_scale.value[0] = 0.05f;
  dof->tracking.value[0] = 1.0f;
  dof->focus_bias.value[0] = 0.0f;           // the nearest sample
  dof->adaptation_speed.value[0] = 0.6f;     // gliding
  dof->focus_points.value[0] = 3.0f;
  dof->focus_area.value[0] = 0.5f;

  // First frame: the measurement is taken as it is.
  Apply(dof, &camera_, 0.1f);
  const float nearest = measured_focus(3, 0.5f, 0.0f);
  DynamicState state = State(dof);
  EXPECT_EQ(state.updates, 1u);
  EXPECT_FLOAT_EQ(state.measured_distance, nearest);
  EXPECT_FLOAT_EQ(state.focus_distance, nearest);

  // Later frames glide towards a new measurement: 1 - exp(-delta / 0.25) of the gap.
  dof->focus_bias.value[0] = 1.0f;  // the mean
  const float mean = measured_focus(3, 0.5f, 1.0f);
  float focus = nearest;
  for (int frame = 0; frame < 3; ++frame) {
    Apply(dof, &camera_, 0.1f);
    focus += (mean - focus) * (1.0f - std::exp(-0.1f / 0.25f));
    state = State(dof);
    EXPECT_NEAR(state.focus_distance, focus, 1e-4f) << "frame " << frame;
    EXPECT_FLOAT_EQ(state.measured_distance, mean);
  }
  EXPECT_EQ(state.updates, 4u);
  EXPECT_GOLDEN(Picture(target_), "autofocus_after_four_frames");

  // Switched off: the fixed focus again, and the next switch-on starts afresh.
  dof->tracking.value[0] = 0.0f;
  Apply(dof, &camera_);
  EXPECT_EQ(State(dof).updates, 0u);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(LensEffectsGpu, TwoDepthOfFieldComponentsKeepSeparateAutofocusStates) {
  Texture* checker = Checker();
  LayerTargets();
  Frame(checker);
  auto* near_one = Make<postdepthoffieldfx>("Near");
  auto* mean_one = Make<postdepthoffieldfx>("Mean");
  for (postdepthoffieldfx* dof : {near_one, mean_one}) dof->tracking.value[0] = 1.0f;
  near_one->focus_bias.value[0] = 0.0f;
  mean_one->focus_bias.value[0] = 1.0f;
  mean_one->focus_points.value[0] = 5.0f;
  for (int frame = 0; frame < 2; ++frame) {
    Apply(near_one, &camera_);
    Apply(mean_one, &camera_);
  }
  Apply(mean_one, &camera_);
  const DynamicState a = State(near_one);
  const DynamicState b = State(mean_one);
  EXPECT_EQ(a.updates, 2u);
  EXPECT_EQ(b.updates, 3u);
  EXPECT_FLOAT_EQ(a.measured_distance, measured_focus(3, 0.5f, 0.0f));
  EXPECT_FLOAT_EQ(b.measured_distance, measured_focus(5, 0.5f, 1.0f));
  EXPECT_NE(a.measured_distance, b.measured_distance);
  EXPECT_NE(near_one->dynamic_params(), mean_one->dynamic_params());
  EXPECT_NE(near_one->coc_framebuffer(), mean_one->coc_framebuffer());
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(LensEffectsGpu, DepthOfFieldWithoutACameraUsesTheLayerCamera) {
  Texture* checker = Checker();
  LayerTargets();
  auto* dof = Make<postdepthoffieldfx>("D");
  dof->focus_point.value[0] = 0.1f;
  dof->focus_scale.value[0] = 0.05f;

  Frame(checker);
  Apply(dof, &camera_);
  const std::vector<uint8_t> with_camera = Bytes(target_);
  Frame(checker);
  Apply(dof, nullptr);
  EXPECT_EQ(Bytes(target_), with_camera) << "the layer camera is the same camera";

  // Another layer camera gives another picture: it is the one read.
  targets_->camera.far_plane = 50.0f;
  Frame(checker);
  Apply(dof, nullptr);
  EXPECT_NE(Bytes(target_), with_camera);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The chain's src can be of another size than dst (a linked camera image of its own
// size): the CoC image follows src, the picture fills dst.
TEST_F(LensEffectsGpu, DepthOfFieldCocImageTakesTheSizeOfSrc) {
  LayerTargets();
  Texture* small = txtCreate("small", GFXAPI::TEXTURE_KIND_2D, kLensWidth / 2, kLensHeight / 2, GFXAPI::IMG_RGBA16F);
  ASSERT_NE(small, nullptr);
  textures_.push_back(small);
  ClearColour(small, {{0.25f, 0.5f, 0.75f, 1.0f}});
  Frame(small);
  auto* dof = Make<postdepthoffieldfx>("D");
  dof->focus_scale.value[0] = 0.05f;
  Apply(dof, &camera_);
  ASSERT_NE(dof->last_coc_image(), nullptr);
  EXPECT_EQ(dof->last_coc_image()->width, kLensWidth / 2);
  EXPECT_EQ(dof->last_coc_image()->height, kLensHeight / 2);
  EXPECT_EQ(dof->coc_framebuffer()->attachments[GFXAPI::FB_SLOT_COLOR0].texture, dof->last_coc_image());
  // Every pixel of dst is drawn (the magenta it was cleared to is gone).
  const std::vector<float> result = testsupport::half_floats(Bytes(target_));
  ASSERT_EQ(result.size(), size_t{kLensWidth} * kLensHeight * 4);
  for (size_t i = 0; i < result.size(); i += 4) {
    ASSERT_NEAR(result[i], 0.25f, 0.01f) << "pixel " << i / 4;
    ASSERT_NEAR(result[i + 2], 0.75f, 0.01f) << "pixel " << i / 4;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(LensEffectsGpu, DepthOfFieldWithoutRenderTargetsPassesSrcThrough) {
  Texture* checker = Checker();
  Frame(checker);
  auto* dof = Make<postdepthoffieldfx>("D");
  ASSERT_EQ(CurrentRenderTargets, nullptr);
  Apply(dof, &camera_);
  EXPECT_EQ(Bytes(target_), Bytes(checker));
  Apply(dof, nullptr);
  EXPECT_EQ(Bytes(target_), Bytes(checker));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(LensEffectsGpu, DisplacementWithAndWithoutMaskAndDisplacedImage) {
  Texture* checker = Checker();
  // Red and green as signed offsets around mid-grey, blue for the radial pull.
  Texture* displacement = ByteImage("displacement", [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    return {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(255 - y * 3), static_cast<uint8_t>((x + y) % 256), 255};
  });
  // White on the upper half as stored, flagged as stored bottom-up: it masks the lower half.
  Texture* mask = ByteImage("mask", [](uint32_t, uint32_t y) -> std::array<uint8_t, 4> {
    const uint8_t v = y < kLensHeight / 2 ? 255 : 0;
    return {v, v, v, 255};
  });
  mask->flip_y = true;
  Texture* stripes = ByteImage("stripes", [](uint32_t x, uint32_t) -> std::array<uint8_t, 4> {
    return (x / 4) % 2 ? std::array<uint8_t, 4>{240, 240, 240, 255} : std::array<uint8_t, 4>{20, 120, 40, 255};
  });
  Publish("displacement", displacement);
  Publish("mask", mask);
  Publish("stripes", stripes);

  auto* displace = Make<postdisplacefx>("X");
  displace->displacement_image.text = "displacement";
  displace->offset_strength.value[0] = 0.4f;
  displace->offset_strength.value[1] = 0.3f;
  displace->radial_strength.value[0] = 0.5f;
  displace->radial_strength.value[1] = 0.5f;
  displace->color_separation.value[0] = 3.0f;
  struct Row {
    const char* golden;
    const char* mask;
    const char* displaced;
  } rows[] = {{"displace_plain", "", ""},
              {"displace_masked", "mask", ""},
              {"displace_stripes", "", "stripes"},
              {"displace_stripes_masked", "mask", "stripes"}};
  std::vector<std::vector<uint8_t>> results;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    displace->mask.text = row.mask;
    displace->displaced_image.text = row.displaced;
    Frame(checker);
    Apply(displace, nullptr);
    EXPECT_GOLDEN(Picture(target_), row.golden);
    results.push_back(Bytes(target_));
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_NE(results[i], results[0]) << rows[i].golden;

  // Without a displacement image the default strengths leave the image as it is (up to
  // the rounding of linear filtering at pixel centres).
  auto* plain = Make<postdisplacefx>("Plain");
  Frame(checker);
  Apply(plain, nullptr);
  EXPECT_LT(LargestDifference(target_, checker), 0.002f);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Where mask or displacement image fall back to the white texture, the pass uses a
// program that takes white's constant instead of reading it: its pixels must equal those
// of the general program reading a named texture that is white everywhere.
TEST_F(LensEffectsGpu, DisplacementFallbacksGiveWhatAWhiteImageGives) {
  Texture* checker = Checker();
  Texture* white = ByteImage("white", [](uint32_t, uint32_t) -> std::array<uint8_t, 4> { return {255, 255, 255, 255}; });
  Texture* ramp = ByteImage("ramp", [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    return {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x + y), 255};
  });
  Publish("white", white);
  Publish("ramp", ramp);
  postdisplacefx* displace = MovingDisplacement();
  struct Row {
    const char* mask;          // "" for the fallback
    const char* displacement;  // "" for the fallback
    const char* same_as_mask;  // the named images giving the same pixels
    const char* same_as_displacement;
  } rows[] = {{"", "", "white", "white"},
              {"", "ramp", "white", "ramp"},
              {"ramp", "", "ramp", "white"},
              {"", "", "", "white"},
              {"", "", "white", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "mask '" << row.mask << "' displacement '" << row.displacement << "'");
    displace->mask.text = row.same_as_mask;
    displace->displacement_image.text = row.same_as_displacement;
    Frame(checker);
    Apply(displace, nullptr);
    const std::vector<uint8_t> want = Bytes(target_);
    displace->mask.text = row.mask;
    displace->displacement_image.text = row.displacement;
    Frame(checker);
    Apply(displace, nullptr);
    EXPECT_EQ(Bytes(target_), want);
  }
  // The displacement does move pixels here, so equal pictures say something.
  EXPECT_GT(LargestDifference(target_, checker), 0.1f);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A mask or displacement image of dst's size is read one texel per pixel. Its pixels
// must equal those of the filtered read of the same picture at twice the size (each
// pixel's colour on 2 x 2 texels, so the filtered read at a pixel centre averages four
// equal texels), upright and flipped. The patterns change from texel to texel, so a
// wrong row, column or orientation shows.
TEST_F(LensEffectsGpu, DisplacementImagesOfTheTargetSizeReadLikeFilteredOnes) {
  Texture* checker = Checker();
  const auto mask_pattern = [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    const uint8_t v = static_cast<uint8_t>(((x * 7 + y * 13) % 5) * 60);
    return {v, static_cast<uint8_t>(255 - v), 0, 255};
  };
  const auto displacement_pattern = [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    return {static_cast<uint8_t>(x * 37), static_cast<uint8_t>(y * 53), static_cast<uint8_t>(x * y), 255};
  };
  postdisplacefx* displace = MovingDisplacement();
  struct Row {
    bool mask, displacement, flipped;
  } rows[] = {{true, false, false}, {true, false, true}, {false, true, false}, {false, true, true}, {true, true, true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "mask " << row.mask << " displacement " << row.displacement << " flipped "
                                      << row.flipped);
    std::vector<uint8_t> results[2];
    for (uint32_t scale : {2u, 1u}) {
      const std::string suffix = std::to_string(n++);
      Texture* mask = ByteImage("mask" + suffix, mask_pattern, scale);
      Texture* displacement = ByteImage("displacement" + suffix, displacement_pattern, scale);
      mask->flip_y = displacement->flip_y = row.flipped;
      Publish("mask" + suffix, mask);
      Publish("displacement" + suffix, displacement);
      displace->mask.text = row.mask ? "mask" + suffix : "";
      displace->displacement_image.text = row.displacement ? "displacement" + suffix : "";
      Frame(checker);
      Apply(displace, nullptr);
      results[scale - 1] = Bytes(target_);
    }
    EXPECT_EQ(results[0], results[1]);
    // The displacement does move pixels here, so equal pictures say something.
    EXPECT_GT(LargestDifference(target_, checker), 0.1f);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(LensEffectsGpu, AberrationAtTwoStrengths) {
  Texture* checker = Checker();
  auto* aberration = Make<postaberrationfx>("A");
  struct Row {
    const char* golden;
    float strength, spread;
  } rows[] = {{"aberration_weak", 2.0f, 1.0f}, {"aberration_strong", 8.0f, 4.0f}};
  std::vector<std::vector<uint8_t>> results;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    aberration->strength.value[0] = row.strength;
    aberration->spread.value[0] = row.spread;
    Frame(checker);
    Apply(aberration, &camera_);
    EXPECT_GOLDEN(Picture(target_), row.golden);
    results.push_back(Bytes(target_));
  }
  EXPECT_NE(results[0], results[1]);
  // Zero strength and spread: every tap reads the pixel itself.
  aberration->strength.value[0] = 0.0f;
  aberration->spread.value[0] = 0.0f;
  Frame(checker);
  Apply(aberration, nullptr);
  EXPECT_EQ(Bytes(target_), Bytes(checker));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Templates that do not compile: each effect leaves src's image in dst.
TEST_F(LensEffectsGpu, EffectsWhoseProgramFailedPassSrcThrough) {
  fs::remove(dir_ / "assets" / "shaders");
  const fs::path shaders = dir_ / "assets" / "shaders";
  fs::create_directories(shaders / "post");
  fs::create_directories(shaders / "blur");
  fs::create_directories(shaders / "materials");
  const fs::path source_shaders = fs::path(SOLVANE_SOURCE_DIR) / "assets" / "shaders";
  fs::copy_file(source_shaders / "basic_composite.vsh", shaders / "basic_composite.vsh");
  fs::copy(source_shaders / "materials", shaders / "materials", fs::copy_options::recursive);
  for (const char* broken : {"post/single_pass_depth_of_field_coc.fsh", "post/single_pass_depth_of_field_main.fsh",
                             "post/single_pass_depth_of_field_autofocus.comp", "post/displace.fsh",
                             "blur/radial.fsh"}) {
    testsupport::write_file(shaders / broken, "#version 460\nthis is not glsl\n");
  }

  Texture* checker = Checker();
  LayerTargets();
  PostEffect* effects[] = {Make<postdepthoffieldfx>("D"), Make<postdisplacefx>("X"), Make<postaberrationfx>("A")};
  for (PostEffect* effect : effects) {
    SCOPED_TRACE(effect->PassName());
    Frame(checker);
    Apply(effect, &camera_);
    EXPECT_EQ(Bytes(target_), Bytes(checker));
  }
}

}  // namespace
