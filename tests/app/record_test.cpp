// Player mode under Xvfb: the present source found in the current project's camera-image
// resources is blitted to the window, and "-record" writes every presented frame as a
// numbered PNG whose pixels are what the window showed.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/window_setup.h"
#include "engine/api/command_context.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "support/app_window.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/eglut.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

// The X11 window of a GLFW window (from the window library; its native header would
// pull in extension headers this test does not need).
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace {

using Pixel = std::array<uint8_t, 4>;

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kBandRows = 8;  // red rows at the top of the present source
const Pixel kRed{255, 0, 0, 255};
const Pixel kBody{51, 102, 153, 255};  // 0.2, 0.4, 0.6

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::fresh_dir();
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_set_verbose(false);
    log_reset_for_tests();
    dataSetBasePath("");
    cmdline_store({"solvane", "-win", "-record"});
    ASSERT_TRUE(window_.Open(kWidth, kHeight));
    previous_registry_ = CurrentRegistry;
    CurrentRegistry = &registry_;
  }
  void TearDown() override {
    CurrentRegistry = previous_registry_;
    for (GFXAPI::Texture* texture : textures_) txtRelease(texture);
    window_.Close();
    cmdline_store({"solvane"});
    dataSetBasePath("assets/");
    log_reset_for_tests();
    log_set_verbose(true);
    cwd_.reset();
    window_.ReportValidationErrors();
  }

  // A texture of the body colour with a red band over its top rows.
  GFXAPI::Texture* make_source(const std::string& name, uint32_t width, uint32_t height, uint32_t band_rows) {
    GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA8);
    EXPECT_NE(texture, nullptr);
    if (!texture) return nullptr;
    textures_.push_back(texture);
    const float body[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    txtClear(ctx, texture->id, 0, body);
    ctx.EndRender();
    GFXAPI::ImagePtr band = imgCreate(width, band_rows, GFXAPI::IMG_RGBA8);
    for (uint32_t i = 0; i < width * band_rows; ++i) std::memcpy(band->pixels + i * 4, kRed.data(), 4);
    txtUploadRegion(texture->id, 0, 0, width, band_rows, band.get());
    return texture;
  }

  CameraImageResource* add_camera(const std::string& name, GFXAPI::Texture* image, bool intermediate) {
    auto resource = std::make_unique<CameraImageResource>();
    init_camera_resource(resource.get(), name, nullptr);
    resource->output_image = image;
    resource->intermediate = intermediate;
    registry_.Insert(name, resource.get());
    cameras_.push_back(std::move(resource));
    return cameras_.back().get();
  }

  std::filesystem::path dir_;
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
  testsupport::AppWindow window_;
  ResourceRegistry registry_;
  ResourceRegistry* previous_registry_ = nullptr;
  std::vector<std::unique_ptr<CameraImageResource>> cameras_;
  std::vector<GFXAPI::Texture*> textures_;
};

Pixel pixel(const GFXAPI::Image& image, int x, int y) {
  const uint8_t* p = image.pixels + (static_cast<size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::string show(const Pixel& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

TEST_F(RecordTest, RecordWritesEveryFrameOfTheLastNonLayerCameraTheRightWayUp) {
  GFXAPI::Texture* shown = make_source("shown", kWidth, kHeight, kBandRows);
  GFXAPI::Texture* other = make_source("other", kWidth, kHeight, kHeight);  // all red
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(other, nullptr);
  add_camera("a camera", other, false);
  add_camera("b camera", shown, false);  // last in name order among the non-layers
  add_camera("c layer", other, true);     // layers are never shown

  EXPECT_EQ(window_.RunLoop(4), 4);
  EXPECT_EQ(PresentCounter, 4);

  for (int frame = 0; frame < 4; ++frame) {
    const std::string name = "!frames/frame0000000" + std::to_string(frame) + ".png";
    ASSERT_TRUE(std::filesystem::exists(dir_ / name)) << name;
    GFXAPI::ImagePtr image = GFXAPI::imgLoad(name);
    ASSERT_NE(image, nullptr) << name;
    ASSERT_EQ(image->width, static_cast<uint32_t>(kWidth));
    ASSERT_EQ(image->height, static_cast<uint32_t>(kHeight));
    for (int y = 0; y < kHeight; ++y) {
      const Pixel want = y < kBandRows ? kRed : kBody;
      for (int x = 0; x < kWidth; x += 5)
        ASSERT_EQ(pixel(*image, x, y), want) << name << " at " << x << "," << y << ": " << show(pixel(*image, x, y));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "!frames/frame00000004.png"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "!frames") == false);
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "!frames"))
    EXPECT_EQ(entry.path().extension(), ".png") << "no temporary file is left: " << entry.path();
}

// A present source of another size is scaled from its own extent onto the window's.
TEST_F(RecordTest, ASmallerPresentSourceIsScaledToTheWindow) {
  GFXAPI::Texture* small = make_source("small", kWidth / 2, kHeight / 2, kBandRows / 2);
  ASSERT_NE(small, nullptr);
  add_camera("camera", small, false);
  EXPECT_EQ(window_.RunLoop(2), 2);
  GFXAPI::ImagePtr image = GFXAPI::imgLoad("!frames/frame00000001.png");
  ASSERT_NE(image, nullptr);
  // Away from the band's edge the scaled picture keeps its colours.
  for (int x = 0; x < kWidth; x += 7) {
    EXPECT_EQ(pixel(*image, x, 2), kRed) << x;
    EXPECT_EQ(pixel(*image, x, kHeight - 3), kBody) << x;
    EXPECT_EQ(pixel(*image, x, kBandRows + 4), kBody) << x;
  }
}

TEST_F(RecordTest, WithoutAPresentSourceNothingIsDrawnOrRecorded) {
  add_camera("only a layer", make_source("layer", kWidth, kHeight, 1), true);
  EXPECT_EQ(window_.RunLoop(3), 3);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "!frames"));
  EXPECT_EQ(SwapchainWindow.semaphore_index, 0u) << "nothing was presented";
}

// ESC ends the player's loop once it has a picture to show (a key press delivered to
// the window like any other X event).
TEST_F(RecordTest, EscapeEndsThePlayerLoop) {
  add_camera("camera", make_source("shown", kWidth, kHeight, kBandRows), false);
  cmdline_store({"solvane", "-win"});
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window window = glfwGetX11Window(EglutWindow.window);
  int frames = 0;
  DisplayCallback = [&] {
    ++frames;
    if (frames == 3) {
      XKeyEvent key{};
      key.type = KeyPress;
      key.display = display;
      key.window = window;
      key.root = DefaultRootWindow(display);
      key.same_screen = True;
      key.keycode = XKeysymToKeycode(display, XK_Escape);
      XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
      XFlush(display);
    }
    if (frames >= 300) QuitRequested = true;  // safety net: the test fails below
  };
  testing::internal::CaptureStdout();
  eglutMainLoop();
  std::string out = testing::internal::GetCapturedStdout();
  XCloseDisplay(display);
  EXPECT_LT(frames, 300) << "ESC did not end the loop";
  EXPECT_NE(out.find("ESC\n"), std::string::npos) << out;
}

}  // namespace
