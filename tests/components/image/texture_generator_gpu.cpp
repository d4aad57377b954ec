// The depth and tag generators on lavapipe with validation on, at a render size of
// 64 x 32, over layer targets and camera images the tests fill themselves: outputs
// against CPU references of the formulas the shaders state, the depth image's camera
// for the dispatch and the layer camera unchanged after it, inputs that leave the image
// as it was, and a class whose program is missing while the frame goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/image/texgen_from_depth.h"
#include "components/image/texgen_mask_from_depth.h"
#include "components/image/texgen_mask_from_tags.h"
#include "components/image/texture_generator.h"
#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/golden_convert.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "system/app_state.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// Both sides are multiples of 8, so the generators' 8 x 8 groups, 8 across and 4 down, reach every
// texel. The last test leaves this grid on purpose.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;

// A camera as the scene update leaves it, looking along +z from z = -2.
Camera make_camera(float fov, float near_plane, float far_plane) {
  Camera camera;
  camera.fov = fov;
  camera.near_plane = near_plane;
  camera.far_plane = far_plane;
  camera.aspect = static_cast<float>(kWidth) / kHeight;
  camera.position[2] = -2.0f;
  // Works from the fields set above, so it comes after them, and the view matrix comes last
  // because it is the inverse of the world matrix.
  entSetupTransformation(&camera);
  matInverseRigid3x4(camera.world, camera.view);
  return camera;
}

// The view depth of a depth value through the projection (row-major P[r * 4 + c]):
// z = (P[2][3] - d P[3][3]) / (d P[3][2] - P[2][2]).
float view_depth(const Camera& camera, float d) {
  // The matrix is stored row by row, so m[10], m[11], m[14] and m[15] are P[2][2], P[2][3],
  // P[3][2] and P[3][3]. The formula is depth_of solved for z, and the two must stay inverses of
  // each other, since the tests store depths with one and read them back with the other.
  const Matrix& p = camera.projection;
  return (p.m[11] - d * p.m[15]) / (d * p.m[14] - p.m[10]);
}
// The depth value the camera's projection gives a view depth z.
float depth_of(const Camera& camera, float z) {
  const Matrix& p = camera.projection;
  return (p.m[10] * z + p.m[11]) / (p.m[14] * z + p.m[15]);
}

bool same_camera(const Camera& a, const Camera& b) {
  // Bytes are compared without a tolerance: the camera has to be put back as a copy, and one
  // computed again with slightly different matrices would count as changed.
  return std::memcmp(a.projection.m, b.projection.m, sizeof(a.projection.m)) == 0 &&
         std::memcmp(a.world.m, b.world.m, sizeof(a.world.m)) == 0 && a.fov == b.fov &&
         a.near_plane == b.near_plane && a.far_plane == b.far_plane;
}

// Gives a test a project, a set of layer targets and a render size of its own, and helpers to fill
// inputs, run a generator and read its image back. What the helpers create is noted in the
// fixture's lists and released in TearDown, so the tests need not free it.
class TextureGeneratorGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    // RenderSize is global, so the old value is kept for TearDown. The new one must be in place
    // before generators are made, as their images take their size from it.
    saved_size_ = RenderSize;
    RenderSize = {static_cast<int>(kWidth), static_cast<int>(kHeight)};
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
    layer_ = deferredCreateLayerTargets();
    // The generators find their layer through this global, both its camera and the target with the
    // tags.
    CurrentRenderTargets = layer_;
    // The layer renders with a camera of its own, unlike every depth image's.
    layer_->camera = make_camera(90.0f, 0.1f, 1000.0f);
  }
  void TearDown() override {
    // Waits for the device first, since what is released below may still be used by submitted
    // work. After that the order goes from user to used: the project, the camera image records it
    // registered, the textures those records point to, and finally the layer targets.
    Idle();
    TagIndexMap.clear();
    project_contexts_reset_for_tests();  // the generators go with the project
    for (CameraImageResource* record : camera_images_) delete record;
    for (Texture* texture : textures_) txtRelease(texture);
    // Cleared before the targets are destroyed, so the global does not point at freed ones.
    CurrentRenderTargets = nullptr;
    deferredDestroyLayerTargets(layer_);
    RenderSize = saved_size_;
    GraphicsPasses::TearDown();
  }

  // Unlike a texture processor, a generator has its image as soon as the factory returns, and that
  // is expected here. The expectations do not end the test, so the result can still be null and
  // the tests assert it before use.
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    EXPECT_NE(made, nullptr) << name;
    CurrentRoot->AddComponent(made);
    auto* generator = dynamic_cast<T*>(made);
    EXPECT_NE(generator ? generator->image() : nullptr, nullptr) << name;
    return generator;
  }

  // A 32-bit depth texture whose texel (x, y) holds depth(x, y), row 0 at the top.
  Texture* DepthTexture(const std::function<float(uint32_t, uint32_t)>& depth) {
    Texture* texture = txtCreate("test depth", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_DEPTH32F);
    EXPECT_NE(texture, nullptr);
    if (!texture) return nullptr;
    textures_.push_back(texture);
    // Row by row with no gaps, so texel (x, y) lies at y * 64 + x. The copy region below leaves
    // the buffer's row length at 0, which Vulkan takes as tightly packed, and the whole comes to
    // 8192 bytes.
    std::vector<float> values;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) values.push_back(depth(x, y));
    testsupport::HostBuffer staging(values.size() * sizeof(float));
    std::memcpy(staging.mapped, values.data(), values.size() * sizeof(float));
    GFXAPI::TextureImage* record = txtGet(texture->id);
    testsupport::run_commands([&](VkCommandBuffer cmd) {
      // The transition has to be recorded ahead of the copy, which names the transfer layout as
      // the one the image is in. The batch goes back once its barriers are in the command buffer.
      BarrierBatch batch = barrierBatchAcquire(cmd);
      AddDepthStencilTransition(batch, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                                true, false);
      barrierBatchRecord(batch, cmd);
      barrierBatchRelease(batch);
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
      region.imageExtent = {kWidth, kHeight, 1};
      vkCmdCopyBufferToImage(cmd, staging.buffer, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    });
    return texture;
  }

  // A camera image "name" in the current registry with the depth texture and a copy of
  // the camera (none when camera is null).
  CameraImageResource* CameraImage(const std::string& name, Texture* depth, const Camera* camera) {
    auto* record = new CameraImageResource();
    init_camera_resource(record, name, camera);
    // Set after the init call, so a record asked for without a camera ends up with none, which is
    // the case where the dispatch keeps the layer camera.
    if (!camera) record->camera = nullptr;
    record->second_target = depth;
    register_resource(name, record);
    // The fixture owns the record, the registry just refers to it; TearDown deletes it after the
    // project is gone.
    camera_images_.push_back(record);
    return record;
  }

  // Every texel of the image set to value (r16f as halves, r8 as bytes).
  static void Fill(Texture* image, float value) {
    // Tests fill the image with a value the generator would not write, so a texel it skipped shows
    // up. In r8 the value is rounded to the nearest step: 0.4 becomes 102 and 0.5 becomes 128, and
    // expectations on untouched texels have to use 102 / 255 and not 0.4.
    if (image->type == GFXAPI::IMG_R16F) {
      std::vector<uint16_t> halves(size_t{image->width} * image->height, imgFloatToHalf(value));
      texturetest::write_texels(image->id, 0, 0, halves.data(), halves.size() * 2);
    } else {
      std::vector<uint8_t> bytes(size_t{image->width} * image->height,
                                 static_cast<uint8_t>(std::lround(value * 255.0f)));
      texturetest::write_texels(image->id, 0, 0, bytes.data(), bytes.size());
    }
  }
  // The image's texels as floats, row 0 first.
  static std::vector<float> Texels(Texture* image) {
    // The dispatch may still be running, so the image is read after the device has finished.
    Idle();
    const std::vector<uint8_t> bytes = testsupport::read_texture(image->id);
    if (image->type == GFXAPI::IMG_R16F) return testsupport::half_floats(bytes);
    std::vector<float> values;
    for (uint8_t b : bytes) values.push_back(b / 255.0f);
    return values;
  }

  RenderTargets* layer_ = nullptr;
  std::vector<CameraImageResource*> camera_images_;
  std::vector<Texture*> textures_;
  RenderSizeInfo saved_size_;
};

// Depths of a scene between 0.6 and 19 units away with background (depth 1) in the
// corner texels x + y < 4, as the camera's projection stores them.
std::function<float(uint32_t, uint32_t)> scene_depths(const Camera& camera) {
  // The camera is captured by value because the returned function is used after the caller's
  // reference may have gone.
  return [camera](uint32_t x, uint32_t y) {
    if (x + y < 4) return 1.0f;
    // The nearest texel of the scene, (0, 4), is 0.68 units away and the farthest, (63, 31),
    // 18.86, so the scene lies between the planes of a camera with near 0.5 and far 20. Ten texels
    // in the corner are background.
    return depth_of(camera, 0.6f + 0.28f * static_cast<float>(x) + 0.02f * static_cast<float>(y));
  };
}

// Compares the ramp with a CPU reference that undoes the projection of the camera the row names.
// The layer camera differs in angle and planes, so using the wrong one gives other view depths,
// and it is checked after each dispatch because the generator swaps the image's camera in for a
// while.
TEST_F(TextureGeneratorGpu, FromDepthMapsTheViewDepthOfTheImagesCameraAndRestoresTheLayerCamera) {
  const Camera image_camera = make_camera(60.0f, 0.5f, 20.0f);
  Texture* depth = DepthTexture(scene_depths(image_camera));
  CameraImage("with camera", depth, &image_camera);
  CameraImage("without camera", depth, nullptr);
  auto* generator = Make<texgenfromdepthfx>("Depth");
  ASSERT_NE(generator, nullptr);
  ASSERT_NE(generator->image(), nullptr);
  EXPECT_EQ(generator->image()->type, GFXAPI::IMG_R16F);
  EXPECT_EQ(generator->image()->width, kWidth);
  EXPECT_EQ(generator->image()->height, kHeight);
  EXPECT_EQ(generator->image()->name, "Depth:Output");

  struct Row {
    const char* image;
    float depth_min, depth_max;
    const Camera* reference;  // whose matrices turn depth into view depth
  } rows[] = {
      {"with camera", 2.0f, 10.0f, &image_camera},
      {"with camera", 10.0f, 2.0f, &image_camera},  // passed unchanged: the ramp runs the other way
      {"with camera", 0.0f, 1.0f, &image_camera},
      // A camera image without a camera: the dispatch keeps the layer camera.
      {"without camera", 0.0f, 1000.0f, &layer_->camera},
  };
  // A copy, not a reference: it has to keep the state from before the first dispatch, while the
  // last row reads the live layer camera through its pointer.
  const Camera layer_before = layer_->camera;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.image) + " " + std::to_string(row.depth_min) + ".." + std::to_string(row.depth_max));
    generator->depth_image.text = row.image;
    generator->depth_min.value[0] = row.depth_min;
    generator->depth_max.value[0] = row.depth_max;
    Fill(generator->image(), 0.25f);
    generator->Generate(Timestep{});
    EXPECT_TRUE(same_camera(layer_->camera, layer_before)) << "the layer camera changed";

    const std::vector<float> texels = Texels(generator->image());
    ASSERT_EQ(texels.size(), size_t{kWidth} * kHeight);
    const auto depths = scene_depths(image_camera);
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const float z = view_depth(*row.reference, depths(x, y));
        // Texel (20, 10) is 6.4 units away: limits 2 and 10 give 4.4 / 8 = 0.55, and the swapped
        // limits give -3.6 / -8 = 0.45. Background gets no special case; at depth 1 it lies on the
        // far plane and is clamped like the rest.
        const float expected = std::clamp((z - row.depth_min) / (row.depth_max - row.depth_min), 0.0f, 1.0f);
        const float got = texels[y * kWidth + x];
        // The allowance covers the rounding to half floats and the precision lost in turning depth
        // back into distance. The counter sits behind the comparison, so it counts wrong texels
        // alone, and after five of them the messages stop while the counting goes on.
        if (std::fabs(got - expected) > 2e-3f + expected * 1e-3f && wrong++ < 5)
          ADD_FAILURE() << "texel (" << x << ", " << y << "): " << got << ", expected " << expected;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// One row of mask-from-depth settings.
struct MaskRow {
  const char* what;
  // The band starts at base and is range wide, measured in units with worldspace on and as a share
  // of the way from near to far plane with it off.
  float base, range;
  bool repeat;
  // Takes effect with repeat on; at 0 the band is not repeated even then.
  float interval;
  // Limits on the measure itself, not on the repeated remainder, so they cut the whole pattern at
  // both ends.
  float depth_min, depth_max;
  bool worldspace, invert, background;
};

// The mask the shader's formula gives, or -1 where the measure lies within float noise
// of a band edge.
float mask_reference(const MaskRow& row, const Camera& camera, float d) {
  // Background is settled before the band is looked at, so invert does not touch it: with
  // background off it stays 0 in an inverted mask too.
  if (d >= 1.0f) return row.background ? 1.0f : 0.0f;
  const float z = view_depth(camera, d);
  // With planes at 0.5 and 20, a view depth of 6.4 becomes 5.9 / 19.5, about 0.30.
  const float m = row.worldspace ? z : (z - camera.near_plane) / (camera.far_plane - camera.near_plane);
  float r = m - row.base;
  // Rounding down keeps the remainder between 0 and the interval, in front of the base as well.
  // With base 1 and interval 4, depth 10 gives 9 - 8 = 1, inside a range of 1.5; depth 11.5 gives
  // 2.5, outside; depth 0.68 gives -0.32 + 4 = 3.68, also outside.
  if (row.repeat && row.interval > 0.0f) r -= row.interval * std::floor(r / row.interval);
  // The GPU computes the same measure with slightly different rounding, so at an edge either
  // answer may be right. The margin grows with the measure, because world space values have a
  // coarser float step than shares below 1.
  const float eps = 1e-4f * std::max(1.0f, std::fabs(m));
  for (float edge : {0.0f, row.range, row.repeat ? row.interval : -1.0f})
    if (std::fabs(r - edge) < eps) return -1.0f;
  if (std::fabs(m - row.depth_min) < eps || std::fabs(m - row.depth_max) < eps) return -1.0f;
  bool selected = r >= 0.0f && r < row.range && m >= row.depth_min && m <= row.depth_max;
  if (row.invert) selected = !selected;
  return selected ? 1.0f : 0.0f;
}

TEST_F(TextureGeneratorGpu, MaskFromDepthSelectsTheBandsTheCpuReferenceSelects) {
  const Camera image_camera = make_camera(60.0f, 0.5f, 20.0f);
  Texture* depth = DepthTexture(scene_depths(image_camera));
  CameraImage("scene", depth, &image_camera);
  auto* generator = Make<texgenmaskfromdepthfx>("Mask");
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->image()->type, GFXAPI::IMG_R8);
  generator->depth_image.text = "scene";

  // The defaults select shares 0.5 to 0.6, which is 10.25 to 12.2 units here, and the near band
  // 2.45 to 5.375 units. In world space 5 to 8 units are selected, and the limit cuts that at 6.5.
  // Repeating gives 1 to 2.5, 5 to 6.5 and so on, while a zero interval leaves the first of these.
  const MaskRow rows[] = {
      {"defaults", 0.5f, 0.1f, false, 0.2f, 0.0f, 1.0f, false, false, false},
      {"a near band", 0.1f, 0.15f, false, 0.2f, 0.0f, 1.0f, false, false, false},
      {"world space", 5.0f, 3.0f, false, 0.2f, 0.0f, 1000.0f, true, false, false},
      {"world space, limited", 5.0f, 3.0f, false, 0.2f, 0.0f, 6.5f, true, false, false},
      {"repeated every 4 units", 1.0f, 1.5f, true, 4.0f, 0.0f, 1000.0f, true, false, false},
      {"repeat without interval", 1.0f, 1.5f, true, 0.0f, 0.0f, 1000.0f, true, false, false},
      {"inverted", 0.1f, 0.15f, false, 0.2f, 0.0f, 1.0f, false, true, false},
      {"with background", 0.1f, 0.15f, false, 0.2f, 0.0f, 1.0f, false, false, true},
      {"inverted with background", 0.1f, 0.15f, false, 0.2f, 0.0f, 1.0f, false, true, true},
  };
  const Camera layer_before = layer_->camera;
  const auto depths = scene_depths(image_camera);
  for (const MaskRow& row : rows) {
    SCOPED_TRACE(row.what);
    generator->base_depth.value[0] = row.base;
    generator->depth_range.value[0] = row.range;
    generator->repeat.value[0] = row.repeat ? 1.0f : 0.0f;
    generator->repeat_interval.value[0] = row.interval;
    generator->depth_min.value[0] = row.depth_min;
    generator->depth_max.value[0] = row.depth_max;
    generator->worldspace.value[0] = row.worldspace ? 1.0f : 0.0f;
    generator->invert.value[0] = row.invert ? 1.0f : 0.0f;
    generator->include_background.value[0] = row.background ? 1.0f : 0.0f;
    // Stored as 128 / 255, neither of the two mask values, so a texel the dispatch did not write
    // fails the comparison.
    Fill(generator->image(), 0.5f);
    generator->Generate(Timestep{});
    EXPECT_TRUE(same_camera(layer_->camera, layer_before)) << "the layer camera changed";

    const std::vector<float> texels = Texels(generator->image());
    ASSERT_EQ(texels.size(), size_t{kWidth} * kHeight);
    int wrong = 0, selected = 0, compared = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const float expected = mask_reference(row, image_camera, depths(x, y));
        // Texels too close to an edge are neither compared nor counted, so the totals below speak
        // of decided texels.
        if (expected < 0.0f) continue;
        ++compared;
        const float got = texels[y * kWidth + x];
        selected += got > 0.5f;
        // Exact comparison works here, as the mask values 0 and 1 are stored in r8 without
        // rounding.
        if (got != expected && wrong++ < 5)
          ADD_FAILURE() << "texel (" << x << ", " << y << "): " << got << ", expected " << expected;
      }
    }
    EXPECT_EQ(wrong, 0);
    // Keeps the edge rule honest: at least 1844 of the 2048 texels must have been compared, so a
    // margin that grew too wide would fail the test instead of hiding errors.
    EXPECT_GT(compared, static_cast<int>(kWidth * kHeight * 9 / 10));
    // Every row selects some texels and leaves some out, so it tests something.
    EXPECT_GT(selected, 0);
    EXPECT_LT(selected, compared);
  }
}

TEST_F(TextureGeneratorGpu, DepthGeneratorsWithoutAUsableDepthImageLeaveTheirImageAsItWas) {
  const Camera image_camera = make_camera(60.0f, 0.5f, 20.0f);
  // A registered record with a camera but a null depth texture: the lookup succeeds, and the
  // generator has to stop at the missing texture.
  CameraImage("no depth", nullptr, &image_camera);
  add_texture_resource(CurrentRegistry, "a texture", nullptr);
  auto* from_depth = Make<texgenfromdepthfx>("Depth");
  auto* mask = Make<texgenmaskfromdepthfx>("Mask");
  ASSERT_NE(from_depth, nullptr);
  ASSERT_NE(mask, nullptr);
  struct Row {
    const char* what;
    const char* name;
  } rows[] = {
      {"empty", ""},
      {"not registered", "nothing of that name"},
      {"another pin type", "a texture"},
      {"a camera image without depth", "no depth"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    from_depth->depth_image.text = row.name;
    mask->depth_image.text = row.name;
    // With background included, a generator that took missing depth for empty background would
    // write 1 into the mask, which the old value of 0.4 would reveal.
    mask->include_background.value[0] = 1.0f;
    // 0.75 is exact as a half float, so this image can be compared for equality, while the r8 mask
    // is compared with its rounded value, 102 / 255.
    Fill(from_depth->image(), 0.75f);
    Fill(mask->image(), 0.4f);
    from_depth->Generate(Timestep{});
    mask->Generate(Timestep{});
    for (float texel : Texels(from_depth->image())) ASSERT_EQ(texel, 0.75f);
    for (float texel : Texels(mask->image())) ASSERT_FLOAT_EQ(texel, 102.0f / 255.0f);
  }
  EXPECT_NE(Log().find("Resource <a texture> found but with different type. Found: 15, requested: 14"),
            std::string::npos);
  // The registry keeps the unowned texture record; free it with the test.
  Resource* texture = get_by_name_type("a texture", PinTypeTexture);
  // Out of the registry before the delete, so the project reset in TearDown does not come across a
  // freed record.
  remove_resource(texture);
  delete texture;
}

TEST_F(TextureGeneratorGpu, MaskFromTagsMarksTheTexelsWhoseTagsShareABitWithTheMask) {
  // Tag bits per texel: column x carries bit (x % 8), row y also bit (16 + y % 4); the
  // top-left 8 x 8 carry none (nothing tagged drawn there).
  auto tag_bits = [](uint32_t x, uint32_t y) -> uint32_t {
    if (x < 8 && y < 8) return 0u;
    // Texel (11, 9) gets column bit 3 and row bit 17, together 0x20008. Column bits lie in the low
    // half of the word and row bits in the high half, so both halves are put to the test.
    return (1u << (x % 8)) | (1u << (16 + y % 4));
  };
  std::vector<uint16_t> material;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t bits = tag_bits(x, y);
      // The 32 tag bits are split over two 16-bit channels, the low half in the third and the high
      // half in the fourth: 0x20008 is stored as 0x0008 and 0x0002. The first two channels are not
      // zero, so reading one of them as tags would mark texels in the untagged corner, for
      // instance in the row with bit 1.
      material.insert(material.end(), {uint16_t(0x3322), uint16_t(7), uint16_t(bits & 0xFFFF), uint16_t(bits >> 16)});
    }
  }
  Texture* tags_target = layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
  ASSERT_NE(tags_target, nullptr);
  texturetest::write_texels(tags_target->id, 0, 0, material.data(), material.size() * 2);

  auto* generator = Make<texgenmaskfromtagsfx>("Tags");
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->image()->type, GFXAPI::IMG_R8);
  // 34 tags: "t33" has bit 1 as "t1" has, "t48" and "t16" share bit 16.
  TagIndices many;
  // The index is the tag's number, and its bit is the index modulo 32: 33 falls on bit 1 and 48 on
  // bit 16.
  for (int i = 0; i < 50; ++i) many["t" + std::to_string(i)] = i;
  struct Row {
    const char* what;
    std::string text;
    uint32_t mask;
  } rows[] = {
      {"one column bit", "t3", 1u << 3},
      {"a row bit", "t17", 1u << 17},
      {"two lines", "t0\nt18", (1u << 0) | (1u << 18)},
      {"a tag past 32 selects what shares its bit", "t33", 1u << 1},
      {"no known tag: all zero", "nothing", 0u},
      {"a trailing space: no match", "t3 ", 0u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TagIndexMap = many;
    generator->tags.text = row.text;
    Fill(generator->image(), 0.5f);
    generator->Generate(Timestep{});
    const std::vector<float> texels = Texels(generator->image());
    ASSERT_EQ(texels.size(), size_t{kWidth} * kHeight);
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        // One shared bit is enough. With the mask for "t0" and "t18", texel (0, 8) is selected by
        // its column alone and (1, 10) by its row alone, while a mask of 0 selects nothing.
        const float expected = (tag_bits(x, y) & row.mask) != 0 ? 1.0f : 0.0f;
        if (texels[y * kWidth + x] != expected && wrong++ < 5)
          ADD_FAILURE() << "texel (" << x << ", " << y << "): " << texels[y * kWidth + x] << ", expected "
                        << expected;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(TextureGeneratorGpu, AClassWithoutItsProgramLeavesItsImageAndTheFrameGoesOn) {
  const Camera image_camera = make_camera(60.0f, 0.5f, 20.0f);
  CameraImage("scene", DepthTexture(scene_depths(image_camera)), &image_camera);
  auto* working = Make<texgenfromdepthfx>("Depth");
  ASSERT_NE(working, nullptr);
  working->depth_image.text = "scene";
  // Equal to the camera's far plane, so the background corner, 20 units away, must come out as 1
  // and gives the last check a value it can rely on.
  working->depth_max.value[0] = 20.0f;

  // The tags class is first made while its program file is gone.
  const fs::path program = dir_ / "assets" / "shaders";
  // Removes this one entry without descending into it, so the shader sources behind the link stay.
  // A real folder without the program takes its place. The working generator was made before this
  // point, while its program could still be found.
  fs::remove(program);
  fs::create_directories(program / "post");
  auto* missing = Make<texgenmaskfromtagsfx>("Tags");
  ASSERT_NE(missing, nullptr);
  const ShaderProgram* failed =
      component_program_set(texgenmaskfromtagsfx::kClassName).Find(texgenmaskfromtagsfx::kProgramPath, {});
  // Either outcome counts as missing: no program at all, or one marked as failed.
  EXPECT_TRUE(!failed || failed->failed != 0u);

  // Different starting values for opposite expectations: the first image must keep its 0.2, stored
  // as 51 / 255, and the second starts at 0, so a large value in it can come from its dispatch
  // alone.
  Fill(missing->image(), 0.2f);
  Fill(working->image(), 0.0f);
  // The frame's tasks in their order, inside the frame's context.
  {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    // The generator without a program goes first, so if it upset the frame's recording, the one
    // after it would suffer and the last check would notice.
    missing->Generate(Timestep{});
    working->Generate(Timestep{});
    frame.EndRender();
  }
  for (float texel : Texels(missing->image())) ASSERT_FLOAT_EQ(texel, 51.0f / 255.0f);
  const std::vector<float> written = Texels(working->image());
  EXPECT_GT(*std::max_element(written.begin(), written.end()), 0.5f) << "the next generator did not run";
}

TEST_F(TextureGeneratorGpu, GroupCountsAreTruncatedSoASizeOffTheGridLeavesItsEdges) {
  // Changed after SetUp has made the layer targets and before the generator is made: the
  // generator's image is 44 x 20 while the layer stays 64 x 32. TearDown puts the saved size back.
  RenderSize = {44, 20};  // 5 x 2 groups: columns 40 to 43 and rows 16 to 19 stay as they were
  Texture* tags_target = layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
  // Sized for the layer target, four channels per texel, and not for the smaller output. With no
  // tag bit set anywhere, a texel the dispatch reaches becomes 0.
  const std::vector<uint16_t> untagged(size_t{kWidth} * kHeight * 4, 0);
  texturetest::write_texels(tags_target->id, 0, 0, untagged.data(), untagged.size() * 2);
  auto* generator = Make<texgenmaskfromtagsfx>("Tags");
  ASSERT_NE(generator, nullptr);
  ASSERT_EQ(generator->image()->width, 44u);
  // Index 0 gives a mask with bit 0 set, so the zeros come from untagged texels and not from an
  // empty mask.
  TagIndexMap = {{"any", 0}};
  generator->tags.text = "any";
  Fill(generator->image(), 0.6f);
  generator->Generate(Timestep{});
  const std::vector<float> texels = Texels(generator->image());
  ASSERT_EQ(texels.size(), 44u * 20u);
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 44; ++x) {
      const float expected = x < 40 && y < 16 ? 0.0f : 153.0f / 255.0f;  // the layer's tags are 0
      // Rows of this image are 44 texels apart, not kWidth. The filled 0.6 is stored as 153, which
      // is what the edges beyond the last full group must still hold.
      ASSERT_FLOAT_EQ(texels[y * 44 + x], expected) << "texel (" << x << ", " << y << ")";
    }
  }
}

}  // namespace
