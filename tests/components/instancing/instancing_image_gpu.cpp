// The image generator on lavapipe with validation on: 4 x 4 PNG images written and read
// back through the image loader drive each cell, compared with the template's C++ twin
// fed the texels; the fallbacks without images (and for a resource of another type);
// a mask row of zeros; clip and remap; the offset grid's odd rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_image.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "support/golden.h"
#include "support/golden_convert.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::read_gpu_words;

// One instance as read back from the generator's buffers: the transform is a raw copy, the colour
// is already widened from half floats so it can be compared with the C++ twin directly.
struct Cell {
  InstanceTransform transform;
  float color[4];
};

// Keeps every status text whatever its severity, so an empty list means the component reported
// nothing at all.
struct Messages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int, const std::string& text) override { got.push_back(text); }
  std::vector<std::string> got;
};

// Each test sets fields on g_, calls Run() and compares the returned cells with
// image_instancing_cell() or with numbers worked out by hand. Images reach the generator by name
// only: Png() and Float() register a texture, and a test then writes that name into an image
// field's text.
class ImageInstancingGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    fs::create_directories(dir_ / "assets" / "tests");
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancing_components_init();
    hooks_.set(&FrameworkHookTable::instancing_raytrace_scene, nullptr);
    ComponentStatusListeners.push_back(&messages_);
    g_ = static_cast<instancingimagefx*>(ComponentTypeRegistry[instancingimagefx::kTypeIndex].factory("I"));
    CurrentRoot->AddComponent(g_);
    // Four by four replicas match the 4 x 4 images, so cell id and texel index are the same
    // number: id 6 is row 1, column 2.
    g_->replicas.value[0] = 4.0f;
    g_->replicas.value[1] = 4.0f;
  }
  void TearDown() override {
    // The listener list is global and holds a plain pointer to a member of this fixture, so it
    // must be taken out before the fixture is destroyed.
    std::erase(ComponentStatusListeners, &messages_);
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    // The textures are released one by one before their resource objects are dropped, and before
    // the base TearDown runs, which therefore has to stay last.
    for (auto& resource : resources_) txtRelease(resource->texture);
    resources_.clear();
    ShaderScratchVulkanTest::TearDown();
  }

  // A 4 x 4 PNG of the texels (rgba bytes, row 0 first) written to the test's folder,
  // read back through the loader and registered as a texture resource of that name.
  GFXAPI::Texture* Png(const std::string& name, const std::vector<uint8_t>& texels) {
    // The loader is given the path relative to the assets folder, while the write below needs the
    // full path with "assets" in it.
    const std::string file = "tests/" + name + ".png";
    testsupport::RgbaImage png;
    png.width = png.height = 4;
    png.pixels = texels;
    std::string error;
    EXPECT_TRUE(testsupport::write_png_rgba(dir_ / "assets" / file, png, error)) << error;
    GFXAPI::ImagePtr image = GFXAPI::imgLoad(file);
    EXPECT_NE(image, nullptr);
    // A function that returns a value cannot use ASSERT, so a failed load is recorded by the
    // EXPECT and passed on as null for the caller's ASSERT_NE to stop the test.
    if (!image) return nullptr;
    EXPECT_EQ(image->type, GFXAPI::IMG_RGBA8);
    GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 4, 4, image->type);
    txtUpload(texture, image.get(), 0);
    Register(name, texture);
    return texture;
  }
  // A 4 x 4 rgba32f texture of one value in every channel.
  GFXAPI::Texture* Float(const std::string& name, float value) {
    GFXAPI::ImagePtr image = imgCreate(4, 4, GFXAPI::IMG_RGBA32F);
    auto* floats = reinterpret_cast<float*>(image->pixels);
    // 64 floats are 16 texels of 4 channels.
    for (int i = 0; i < 64; ++i) floats[i] = value;
    GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 4, 4, image->type);
    txtUpload(texture, image.get(), 0);
    Register(name, texture);
    return texture;
  }
  // The registry receives a raw pointer and resources_ keeps the ownership. Moving the unique_ptr
  // does not move the object, so the registered address stays valid until TearDown clears the
  // list.
  void Register(const std::string& name, GFXAPI::Texture* texture) {
    auto resource = std::make_unique<TextureResource>();
    resource->type = PinTypeTexture;
    resource->name = name;
    resource->texture = texture;
    register_resource(name, resource.get());
    resources_.push_back(std::move(resource));
  }

  // One run, waited for; the cells by hash (the cell id).
  std::map<uint32_t, Cell> Run() {
    g_->Generate();
    // The buffers are read on the CPU next, so the submitted work has to be finished first.
    vkQueueWaitIdle(vulkanState().graphics_queue);
    EXPECT_FALSE(g_->code.program_failed) << g_->code.status_text << Log();
    // Word 3 is the number of instances produced, which falls below the number of cells when the
    // mask drops some. Only that many leading records are read.
    const uint32_t n = read_gpu_words(g_->set()->params_buffer)[3];
    const std::vector<uint8_t> transforms = read_gpu_buffer(g_->set()->transforms);
    const std::vector<uint8_t> colors = read_gpu_buffer(g_->set()->colors);
    const std::vector<uint32_t> hashes = read_gpu_words(g_->set()->hash);
    std::map<uint32_t, Cell> cells;
    for (uint32_t i = 0; i < n; ++i) {
      Cell cell;
      std::memcpy(&cell.transform, transforms.data() + i * sizeof(InstanceTransform), sizeof(InstanceTransform));
      for (int k = 0; k < 4; ++k) {
        uint16_t half;
        // A colour takes 8 bytes, four 16-bit halves, so channel 2 of instance 1 starts at byte 1
        // * 8 + 2 * 2 = 12.
        std::memcpy(&half, colors.data() + i * 8 + k * 2, 2);
        cell.color[k] = testsupport::half_to_float(half);
      }
      // Keying by hash keeps the checks independent of the slot an instance landed in. A repeated
      // id would silently overwrite the earlier cell in the map, so it is reported here first.
      EXPECT_EQ(cells.count(hashes[i]), 0u) << "cell " << hashes[i] << " twice";
      cells[hashes[i]] = cell;
    }
    return cells;
  }
  // The tolerance covers the transform only. Colours have a fixed, wider one because they went
  // through half floats, whose steps just below 1 are about 0.0005.
  static void Expect(const Cell& got, const ImageInstancingCell& want, float tolerance) {
    const float* rows[3] = {got.transform.m0, got.transform.m1, got.transform.m2};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(rows[r][c], want.rows[r][c], tolerance) << "row " << r << " column " << c;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.color[k], want.color[k], 2e-3f) << "colour " << k;
  }

  instancingimagefx* g_ = nullptr;
  Messages messages_;
  std::vector<std::unique_ptr<TextureResource>> resources_;
  testsupport::HookScope<FrameworkHookTable> hooks_{FrameworkHooks()};
};

// No images: colour, scale and mask read white, rotation and displacement "DummyBlack";
// a name that holds another kind of resource warns and falls back the same way.
TEST_F(ImageInstancingGpu, FallbacksWithoutImages) {
  GFXAPI::Texture* black = image_instancing_dummy_black();
  ASSERT_NE(black, nullptr);
  EXPECT_EQ(black->name, "DummyBlack");
  EXPECT_EQ(black->width, 1u);
  EXPECT_EQ(black->type, GFXAPI::IMG_RGBA8);
  // This resource lives on the stack while the registry refers to it, hence the removal at the end
  // of the test.
  ObjectListResource objects;
  std::vector<Object*> none;
  init_object_resource(&objects, "not a texture", none);
  register_resource("not a texture", &objects);

  const struct {
    const char* what;
    const char* name;
  } rows[] = {{"no names", ""}, {"absent", "nowhere"}, {"of another type", "not a texture"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // All five fields get the same name, so every image takes its fallback in the same run.
    for (Cvar* image : {&g_->color_image, &g_->scale_image, &g_->rotation_image, &g_->displacement_image,
                        &g_->mask_image})
      image->text = row.name;
    // The expected texture comes from the generator's own image table, so each slot is checked
    // against the fallback declared for it.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(g_->BoundImage(i), kImageInstancingImages[i].fallback == ImageInstancingFallback::White
                                       ? txtGetFallbackWhite()
                                       : black)
          << kImageInstancingImages[i].binding;
    g_->rotation_factor.value[1] = 90.0f;    // black: no turn
    g_->displacement_factor.value[2] = 5.0f;  // black: no displacement
    const std::map<uint32_t, Cell> cells = Run();
    ASSERT_EQ(cells.size(), 16u) << "a white mask keeps every cell";
    for (const auto& [id, cell] : cells) {
      SCOPED_TRACE(id);
      // Rotation and displacement stay at the zeros of the initialiser, which stand for black;
      // only the three images with a white fallback are set to one.
      ImageInstancingSamples white_black{};
      for (int k = 0; k < 4; ++k)
        white_black.color[k] = white_black.scale[k] = white_black.mask[k] = 1.0f;
      Expect(cell, image_instancing_cell(g_->Params(), id, white_black), 1e-5f);
      EXPECT_NEAR(cell.transform.m0[0], 1.0f, 1e-6f) << "scale 0 + 1 x white";
      EXPECT_NEAR(cell.transform.m2[3], 0.0f, 1e-6f) << "displacement 0 + 5 x black";
    }
  }
  EXPECT_NE(Log().find("not a texture"), std::string::npos) << "the mistyped lookup warns";
  // The registry entry goes first, then the object, so no lookup can find a destroyed resource.
  remove_resource(&objects);
  resource_destroy(&objects);
}

// 4 x 4 images per cell against their texels: scale in colour sampling, rotation and
// displacement in luminance, colour half mixed in; mask row 2 zero removes that row.
TEST_F(ImageInstancingGpu, CellsFollowTheTexels) {
  std::vector<uint8_t> scale(64), rotation(64), color(64), displacement(64), mask(64, 255);
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 3; ++k) {
      // The step of 40 between channels makes them differ, so sampling luminance instead of colour
      // would not match. Large sums wrap in the byte: texel 15, channel 2 gives 240 + 80 = 320,
      // stored as 64. The expected values read the same array, so the wrap does no harm.
      scale[i * 4 + k] = static_cast<uint8_t>(16 * i + 40 * k);
      color[i * 4 + k] = static_cast<uint8_t>((37 * i + 90 * k) % 256);
      // Equal channels make the luminance the texel value itself.
      rotation[i * 4 + k] = static_cast<uint8_t>(15 * i);
      displacement[i * 4 + k] = static_cast<uint8_t>(255 - 16 * i);
    }
    scale[i * 4 + 3] = rotation[i * 4 + 3] = displacement[i * 4 + 3] = 255;
    // Alpha changes from texel to texel as well, from 200 down to 185, so the fourth colour
    // channel is tested too.
    color[i * 4 + 3] = static_cast<uint8_t>(200 - i);
  }
  // Texels 8 to 11 lose their colour channels but keep alpha 255, so a mask read from alpha would
  // wrongly keep the row.
  for (int x = 0; x < 4; ++x) mask[(2 * 4 + x) * 4 + 0] = mask[(2 * 4 + x) * 4 + 1] = mask[(2 * 4 + x) * 4 + 2] = 0;
  ASSERT_NE(Png("scale", scale), nullptr);
  ASSERT_NE(Png("rotation", rotation), nullptr);
  ASSERT_NE(Png("color", color), nullptr);
  ASSERT_NE(Png("displacement", displacement), nullptr);
  ASSERT_NE(Png("mask", mask), nullptr);
  g_->scale_image.text = "scale";
  g_->scale_sampling.value[0] = 1.0f;  // colour
  g_->rotation_image.text = "rotation";
  g_->color_image.text = "color";
  g_->color_sampling.value[0] = 1.0f;
  g_->color_factor.value[0] = 0.5f;
  g_->displacement_image.text = "displacement";
  g_->mask_image.text = "mask";
  g_->base_scale.value[0] = 0.25f;
  g_->scale_factor.value[1] = 2.0f;
  g_->rotation_factor.value[1] = 90.0f;
  g_->base_rotation.value[2] = 10.0f;
  g_->displacement_factor.value[2] = 3.0f;

  const std::map<uint32_t, Cell> cells = Run();
  EXPECT_EQ(cells.size(), 12u) << "row 2 masked out";
  const ImageInstancingParams p = g_->Params();
  // The loop covers all 16 ids and not just the cells returned, so a masked cell that spawned, or
  // a kept one that went missing, fails at its own id.
  for (uint32_t id = 0; id < 16; ++id) {
    SCOPED_TRACE(id);
    ImageInstancingSamples s{};
    for (int k = 0; k < 4; ++k) {
      // An 8-bit texel reads as byte / 255, so a byte of 51 arrives as 0.2.
      s.scale[k] = scale[id * 4 + k] / 255.0f;
      s.rotation[k] = rotation[id * 4 + k] / 255.0f;
      s.color[k] = color[id * 4 + k] / 255.0f;
      s.displacement[k] = displacement[id * 4 + k] / 255.0f;
      s.mask[k] = mask[id * 4 + k] / 255.0f;
    }
    const ImageInstancingCell want = image_instancing_cell(p, id, s);
    ASSERT_EQ(cells.count(id), want.spawned ? 1u : 0u);
    if (want.spawned) Expect(cells.at(id), want, 2e-3f);
  }
  EXPECT_TRUE(messages_.got.empty());
}

// clip_01 clamps a sample (a float image of 3) before its remap; the remap applies to
// every sample, the mask's too.
TEST_F(ImageInstancingGpu, ClipAndRemap) {
  ASSERT_NE(Float("bright", 3.0f), nullptr);
  g_->scale_image.text = "bright";
  g_->mask_image.text = "bright";
  g_->mask_image.remap_from = 0.0f;
  g_->mask_image.remap_to = 0.1f;  // 3 -> 0.3: at or below one half, nothing spawns
  EXPECT_TRUE(Run().empty());

  // With this range the mask sample stays 3, above one half, so every cell spawns and the rows
  // below vary the scale image alone.
  g_->mask_image.remap_to = 1.0f;
  // The result is from + sample * (to - from), after the optional clamp. Row three clamps 3 to 1
  // and gives 0.5 + 1 * 1 = 1.5; row four keeps 3 and, with a reversed range, gives 1 - 3 = -2.
  const struct {
    int clip;
    float from, to, scale;
  } rows[] = {{0, 0.0f, 1.0f, 3.0f}, {1, 0.0f, 1.0f, 1.0f}, {1, 0.5f, 1.5f, 1.5f}, {0, 1.0f, 0.0f, -2.0f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "clip " << row.clip << " remap " << row.from << " .. " << row.to);
    g_->scale_image.clip_01 = row.clip;
    g_->scale_image.remap_from = row.from;
    g_->scale_image.remap_to = row.to;
    const std::map<uint32_t, Cell> cells = Run();
    ASSERT_EQ(cells.size(), 16u);
    // The image holds one value everywhere, so any cell will do. Base scale 0 and factor 1 leave
    // the remapped sample itself on the diagonal.
    EXPECT_NEAR(cells.begin()->second.transform.m0[0], row.scale, 1e-5f);
    EXPECT_NEAR(cells.begin()->second.transform.m1[1], row.scale, 1e-5f);
  }
}

// The offset grid moves odd rows half a cell along the plane's first axis; "Replicas"
// (0, 5) is a 1 x 5 grid.
TEST_F(ImageInstancingGpu, GridsAndCounts) {
  // 8 by 4 over 4 x 4 cells makes each cell 2 wide and 1 high, with the first centre at -4 + 1 =
  // -3 and -2 + 0.5 = -1.5.
  g_->dimensions.value[0] = 8.0f;
  g_->dimensions.value[1] = 4.0f;
  for (int pattern = 0; pattern < 2; ++pattern) {
    g_->grid_pattern.value[0] = static_cast<float>(pattern);
    const std::map<uint32_t, Cell> cells = Run();
    ASSERT_EQ(cells.size(), 16u);
    for (const auto& [id, cell] : cells) {
      // Cell 5 is row 1, column 1: -3 + 2 = -1 on the plain grid, and 0 once the odd row is
      // shifted by 1.
      const float shift = (pattern == 1 && (id / 4) % 2 == 1) ? 1.0f : 0.0f;  // half of a 2-wide cell
      EXPECT_NEAR(cell.transform.m0[3], -3.0f + 2.0f * static_cast<float>(id % 4) + shift, 1e-5f) << id;
      EXPECT_NEAR(cell.transform.m1[3], -1.5f + static_cast<float>(id / 4), 1e-5f) << id;
    }
  }
  // A replica count of zero is taken as one, so the grid has 1 * 5 cells and not 0 * 5.
  g_->replicas.value[0] = 0.0f;
  g_->replicas.value[1] = 5.0f;
  EXPECT_EQ(Run().size(), 5u);
  EXPECT_EQ(g_->set()->count, 5u);
}

}  // namespace
