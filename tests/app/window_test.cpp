// The window as start-up opens it (window, swapchain, user interface), the editor's frame
// and the main loop, under Xvfb with the validation layer on.
#include <gtest/gtest.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <vk_mem_alloc.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_loop.h"
#include "app/window_setup.h"
#include "engine/api/editor_frame.h"
#include "engine/api/grd_context.h"
#include "engine/api/ui_renderer.h"
#include "support/app_window.h"
#include "support/gpu_readback.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"
#include "system/vulkan/eglut.h"

namespace {

// The tests' pixel positions are laid out for this size: the text window reaches to (300, 220) and
// a background pixel is read at (310, 10).
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Opens a real window for each test and closes it afterwards. Derived fixtures choose the command
// line by setting options_ in their constructor, which runs before SetUp.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> args{"solvane"};
    args.insert(args.end(), options_.begin(), options_.end());
    // Stored before the window opens, because opening it depends on options such as "-left" and
    // "-novsync".
    cmdline_store(args);
    // A fatal failure here makes the framework skip the test's body, but TearDown still runs.
    ASSERT_TRUE(window_.Open(kWidth, kHeight));
  }
  void TearDown() override {
    window_.Close();
    // Reported after the close, so that messages raised while things are destroyed count too.
    window_.ReportValidationErrors();
  }

  std::vector<std::string> options_{"-ui"};
  testsupport::AppWindow window_;
};

class PlacedWindowTest : public WindowTest {
 public:
  // Assigned in the body because options_ belongs to the base class and cannot be named in this
  // constructor's initializer list.
  PlacedWindowTest() { options_ = {"-ui", "-left", "200", "-novsync"}; }
};

// "-left" past the screen's right edge (Xvfb's whole screen is the work area): the
// window is held within it, with one line saying where it went.
class WindowPastTheEdgeTest : public WindowTest {
 protected:
  WindowPastTheEdgeTest() { options_ = {"-ui", "-left", "1800"}; }
  // The folder and the log come first: the line about the window's place is written while the
  // window opens, and the test reads it from dir_.
  void SetUp() override {
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_reset_for_tests();
    WindowTest::SetUp();
  }
  // The reverse of SetUp: the window closes and the log is reset while the scratch folder is still
  // the working folder, and only then is the old one restored.
  void TearDown() override {
    WindowTest::TearDown();
    log_reset_for_tests();
    cwd_.reset();
  }
  // Declared before cwd_, so it is built first and destroyed last.
  std::filesystem::path dir_ = testsupport::fresh_dir();
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
};

// The player's "-win" window asked larger than the screen keeps its size (its picture
// then runs off the screen), with one line saying so.
class PlayerWindowLargerThanTheScreenTest : public WindowPastTheEdgeTest {
 protected:
  // The base constructor has already set "-left 1800"; this assignment replaces it.
  PlayerWindowLargerThanTheScreenTest() { options_ = {"-win"}; }
  // Repeats the base steps instead of calling them, since the base SetUp would open a 320x240
  // window. The inherited TearDown still fits.
  void SetUp() override {
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_reset_for_tests();
    std::vector<std::string> args{"solvane"};
    args.insert(args.end(), options_.begin(), options_.end());
    cmdline_store(args);
    ASSERT_TRUE(window_.Open(2560, 1440));
  }
};

// Copies a swapchain image (in present layout, after its frame's fence) into BGRA/RGBA bytes.
std::vector<uint8_t> read_swapchain_image(uint32_t index) {
  VulkanDevice* device = vulkanState().device;
  const SwapchainFrame& frame = SwapchainWindow.frames[index];
  // Four bytes a pixel, so 320x240 needs 307200 bytes. The cast comes first so that the product is
  // worked out in 64 bits.
  const VkDeviceSize size = static_cast<VkDeviceSize>(SwapchainWindow.width) * SwapchainWindow.height * 4;
  testsupport::HostBuffer host(size);

  VkCommandBuffer cmd = device->BeginOneShotCommands(device->command_pool);
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  // There are no writes left to wait for, as the caller has waited on the frame's fence; this
  // barrier is here for the layout change.
  barrier.srcAccessMask = 0;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  // Must be the layout the image is really in. Giving UNDEFINED would allow the driver to throw
  // the picture away.
  barrier.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = frame.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
  // Row length and image height stay zero, which means tightly packed rows: pixel (x, y) starts at
  // byte (y * width + x) * 4.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {static_cast<uint32_t>(SwapchainWindow.width), static_cast<uint32_t>(SwapchainWindow.height),
                        1};
  vkCmdCopyImageToBuffer(cmd, frame.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host.buffer, 1, &region);
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  barrier.dstAccessMask = 0;
  // Back to the present layout, because the caller still has to present this image.
  barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
  device->SubmitAndWait(cmd, vulkanState().graphics_queue, device->command_pool);

  // Makes the device's writes visible to the host where the memory is not coherent; it has to
  // follow the wait above.
  host.invalidate();
  // Copied out because host, and its mapping with it, ends with this function.
  return std::vector<uint8_t>(host.mapped, host.mapped + size);
}

// A 2x2 texture of one colour, shown by the user interface through its descriptor set.
struct SolidTexture {
  // These four handles belong to the object and go in its destructor. A descriptor set made from
  // them does not, and is removed separately.
  VkImage image = VK_NULL_HANDLE;
  VmaAllocation allocation = nullptr;
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;

  explicit SolidTexture(uint32_t rgba) {
    VkDevice dev = vulkanState().device->logical_device;
    VmaAllocator allocator = vulkanState().allocator;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {2, 2, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // TRANSFER_DST is for the clear that fills the image, SAMPLED for the user interface's shader.
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo alloc{};
    alloc.usage = VMA_MEMORY_USAGE_AUTO;
    // EXPECT because the framework's ASSERT macros return from the function, which does not
    // compile in a constructor.
    EXPECT_EQ(vmaCreateImage(allocator, &info, &alloc, &image, &allocation, nullptr), VK_SUCCESS);
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = info.format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(dev, &view_info, nullptr, &view);
    // The zero defaults mean nearest filtering and repeat addressing; with all texels alike, any
    // filter gives the same colour.
    VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    vkCreateSampler(dev, &sampler_info, nullptr, &sampler);

    VulkanDevice* device = vulkanState().device;
    VkCommandBuffer cmd = device->BeginOneShotCommands(device->command_pool);
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // The old contents may be lost, since the clear writes every texel.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    VkClearColorValue color{};
    // Red is in the lowest byte: 0xFF00FF00 gives the bytes 00, FF, 00, FF for c = 0 to 3, so (0,
    // 1, 0, 1), opaque green.
    for (int c = 0; c < 4; ++c) color.float32[c] = ((rgba >> (8 * c)) & 0xFF) / 255.0f;
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Clearing fills the image without a staging buffer.
    vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
    // Makes the clear's result visible to fragment shaders and leaves the image in the layout that
    // AddTexture is told of.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &barrier);
    device->SubmitAndWait(cmd, vulkanState().graphics_queue, device->command_pool);
  }
  // The device must have finished with the texture by now. As a local of the test it goes before
  // TearDown closes the window.
  ~SolidTexture() {
    VkDevice dev = vulkanState().device->logical_device;
    vkDestroySampler(dev, sampler, nullptr);
    vkDestroyImageView(dev, view, nullptr);
    vmaDestroyImage(vulkanState().allocator, image, allocation);
  }
};

TEST_F(WindowTest, WindowSwapchainAndUserInterfaceAreSetUp) {
  ASSERT_NE(EglutWindow.window, nullptr);
  EXPECT_EQ(EglutWindow.present_width, kWidth);
  EXPECT_EQ(EglutWindow.present_height, kHeight);
  EXPECT_EQ(SwapchainWindow.width, kWidth);
  EXPECT_EQ(SwapchainWindow.height, kHeight);
  EXPECT_EQ(SwapchainWindow.surface_format.format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(SwapchainWindow.surface_format.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
  EXPECT_EQ(SwapchainWindow.present_mode, VK_PRESENT_MODE_FIFO_KHR);
  // The driver may create more images than the minimum asked for.
  EXPECT_GE(SwapchainWindow.image_count, MinImageCount);
  // One more than the images, because a semaphore must be handed to the acquire before it is known
  // which image comes back.
  EXPECT_EQ(SwapchainWindow.semaphore_count, SwapchainWindow.image_count + 1);
  EXPECT_EQ(SwapchainWindow.frames.size(), SwapchainWindow.image_count);
  EXPECT_TRUE(GFXAPI::GetUiRenderer().IsReady());
  EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
  EXPECT_NE(vulkanState().device, nullptr);
}

// "-ui": the image is cleared to (0.45, 0.55, 0.6) and the user interface is drawn over it
// by our renderer: a filled rectangle, a user texture and a text window.
TEST_F(WindowTest, EditorFrameClearsAndDrawsTheUserInterface) {
  SolidTexture green(0xFF00FF00u);  // A B G R from the high byte: opaque green
  // The returned set serves as the texture's id in AddImage below and is given back at the end of
  // the test.
  VkDescriptorSet green_set = GFXAPI::GetUiRenderer().AddTexture(green.sampler, green.view,
                                                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  ASSERT_NE(green_set, VK_NULL_HANDLE);

  // A bare user-interface frame: the editor's own menu bar and windows would cover the
  // pixels read below.
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  // The foreground list is drawn over every window, so nothing can hide these two shapes.
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(ImVec2(40, 40), ImVec2(80, 80), IM_COL32(255, 0, 0, 255));
  draw->AddImage(reinterpret_cast<ImTextureID>(green_set), ImVec2(120, 40), ImVec2(160, 80));
  ImGui::SetNextWindowPos(ImVec2(200, 120));
  ImGui::SetNextWindowSize(ImVec2(100, 100));
  ImGui::Begin("Solvane");
  ImGui::Text("Hello");
  ImGui::End();
  ImGui::Render();
  // Set before the frame is rendered, as the clear at its start uses it.
  SwapchainWindow.clear_value.color = {{0.45f, 0.55f, 0.6f, 1.0f}};
  // Renders without presenting, which leaves a gap in which the image can be read.
  eglutRenderEditorFrame(ImGui::GetDrawData());
  // A pending rebuild would mean that there is no finished picture to read.
  ASSERT_FALSE(SwapchainRebuildPending);
  const uint32_t index = SwapchainWindow.frame_index;
  VkDevice dev = vulkanState().device->logical_device;
  // The limit is in nanoseconds: ten seconds. Reading before the fence could catch a half-drawn
  // image.
  ASSERT_EQ(vkWaitForFences(dev, 1, &SwapchainWindow.frames[index].fence, VK_TRUE, 10000000000ull), VK_SUCCESS);
  std::vector<uint8_t> pixels = read_swapchain_image(index);
  // Presented only after the read, because from then on the image belongs to the presentation
  // engine until it is acquired again.
  eglutPresentFrame();

  auto bgra = [&](int x, int y) {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * SwapchainWindow.width + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Times 255 and rounded: 0.6 gives 153, 0.55 gives 140.25 and so 140, 0.45 gives 114.75 and so
  // 115.
  const std::vector<int> clear{153, 140, 115, 255};  // 0.6, 0.55, 0.45 in B, G, R
  EXPECT_EQ(bgra(5, 5), clear);
  EXPECT_EQ(bgra(310, 10), clear);
  // The middle of the red rectangle; red is the third byte in BGRA.
  EXPECT_EQ(bgra(60, 60), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(bgra(140, 60), (std::vector<int>{0, 255, 0, 255}));
  // The window's body (dark style) differs from the clear colour; its title bar shows text.
  EXPECT_NE(bgra(250, 200), clear);
  // Counts near-white pixels in the text window's 100x100 area. The clear colour cannot count, as
  // its brightest channel is 153.
  int lit = 0;
  for (int y = 120; y < 220; ++y)
    for (int x = 200; x < 300; ++x) lit += bgra(x, y)[0] > 200 && bgra(x, y)[1] > 200 && bgra(x, y)[2] > 200;
  EXPECT_GT(lit, 5);  // white glyph pixels of the text

  // The last frame may still be using the set and the texture, so the device must be idle before
  // either goes.
  vkDeviceWaitIdle(dev);
  GFXAPI::GetUiRenderer().RemoveTexture(green_set);
}

TEST_F(WindowTest, LoopRunsFramesAdvancesSlotsAndEndsWhenTheCallbackQuits) {
  GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
  // A marker in the slot in use at the start. It must be gone once the loop has come round to that
  // slot again.
  ctx->deferred_buffer_releases[ctx->release_slot].push_back(42);
  EXPECT_EQ(window_.RunLoop(5), 5);
  EXPECT_TRUE(QuitRequested);
  EXPECT_EQ(PresentCounter, 5);
  // Three slots take turns: from 0, five frames go through 1, 2, 0, 1 and end at 2. Slot 0 was
  // reached again on the way, so its list is empty.
  EXPECT_EQ(ctx->release_slot, 5u % 3u);
  EXPECT_EQ(ctx->frame.command_slot, 5u % 3u);
  EXPECT_TRUE(ctx->deferred_buffer_releases[0].empty());
  // With three images and four semaphores, for example, five presents leave the index at 1.
  EXPECT_EQ(SwapchainWindow.semaphore_index, 5u % SwapchainWindow.semaphore_count);  // five presents
}

TEST_F(WindowTest, ClosingTheWindowEndsTheLoopAfterThatIteration) {
  int frames = 0;
  // Runs eglutMainLoop directly, without RunLoop's frame limit, and so needs a bound of its own.
  DisplayCallback = [&] {
    if (++frames == 3) glfwSetWindowShouldClose(EglutWindow.window, GLFW_TRUE);
    if (frames >= 50) QuitRequested = true;  // bound, should the close be lost
  };
  eglutMainLoop();
  // The close is seen at the next poll; that iteration still runs to its end.
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(PresentCounter, 4);
}

TEST_F(WindowTest, ResizeRebuildsTheSwapchain) {
  int resized_at = 0;
  // The window system applies the new size some time later, so the loop watches for it and gives
  // up after 400 frames.
  int frames = window_.RunLoop(400, [&](int frame) {
    if (frame == 2) glfwSetWindowSize(EglutWindow.window, 400, 300);
    // Zero stands for "not yet", which no real value can be mistaken for, as only frames after 2
    // are recorded.
    if (frame > 2 && SwapchainWindow.width == 400 && SwapchainWindow.height == 300 && !resized_at)
      resized_at = frame;
    // If the new size appears at frame 6, the loop ends at frame 9.
    return resized_at && frame >= resized_at + 3;  // a few frames on the new swapchain
  });
  // Fewer than 400 shows that the callback ended the loop, not the limit.
  EXPECT_LT(frames, 400);
  EXPECT_EQ(SwapchainWindow.width, 400);
  EXPECT_EQ(SwapchainWindow.height, 300);
  EXPECT_FALSE(SwapchainRebuildPending);
}

// "-left" moves the window to (value, 30); "-novsync" asks for immediate presentation,
// which the Xvfb surface offers.
TEST_F(PlacedWindowTest, LeftPlacesTheWindowAndNoVsyncPresentsImmediately) {
  int x = 0;
  int y = 0;
  glfwGetWindowPos(EglutWindow.window, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 30);
  EXPECT_EQ(SwapchainWindow.present_mode, VK_PRESENT_MODE_IMMEDIATE_KHR);
  // Three frames show that the loop also presents in this mode.
  EXPECT_EQ(window_.RunLoop(3), 3);
}

TEST_F(WindowPastTheEdgeTest, LeftPastTheScreensEdgeKeepsTheWindowOnTheScreen) {
  int screen_x = 0, screen_y = 0, screen_width = 0, screen_height = 0;
  glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &screen_x, &screen_y, &screen_width, &screen_height);
  // Guards the test's premise: 1800 itself lies on the screen, and it is the window's width that
  // would carry it over the edge.
  ASSERT_GT(screen_width, 1800) << "the tests' screen";
  int x = 0;
  int y = 0;
  glfwGetWindowPos(EglutWindow.window, &x, &y);
  // Flush with the right edge: on a work area 1920 wide starting at 0, x is 1920 - 320 = 1600,
  // where the asked place would have ended at 2120.
  EXPECT_EQ(x, screen_x + screen_width - kWidth);
  EXPECT_EQ(y, 30);
  const std::string log = testsupport::read_file(dir_ / "app_log.txt");
  EXPECT_NE(log.find("Window 320x240 placed at (" + std::to_string(x) + ", 30), not (1800, 30): it stays within "
                     "the screen's work area"),
            std::string::npos)
      << log;
}

TEST_F(PlayerWindowLargerThanTheScreenTest, SaysPartOfThePictureIsOffTheScreen) {
  int screen_x = 0, screen_y = 0, screen_width = 0, screen_height = 0;
  glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &screen_x, &screen_y, &screen_width, &screen_height);
  // On a screen at least this wide, the width would not run over.
  ASSERT_LT(screen_width, 2560) << "the tests' screen";
  // A position is moved to fit, but a size is kept as asked.
  EXPECT_EQ(EglutWindow.present_width, 2560);
  EXPECT_EQ(EglutWindow.present_height, 1440);
  const std::string log = testsupport::read_file(dir_ / "app_log.txt");
  EXPECT_NE(log.find("Window 2560x1440 is larger than the screen's work area " + std::to_string(screen_width) + "x" +
                     std::to_string(screen_height) +
                     ": part of the picture is off the screen; play full screen (without -win) to see all of it"),
            std::string::npos)
      << log;
}

TEST_F(WindowTest, PostRedisplayWithoutOverrideOnlyWarns) {
  auto dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  // This fixture stays in the old working folder, so the test changes folder itself and resets the
  // log there before the warning is written.
  log_reset_for_tests();
  // Taken before the call, to show afterwards that neither a present nor a slot change happened.
  const uint32_t slot = GFXAPI::GetDeviceContext()->release_slot;
  eglutPostRedisplay();
  EXPECT_EQ(PresentCounter, 0);
  EXPECT_EQ(GFXAPI::GetDeviceContext()->release_slot, slot);
  std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("\"No present source override present. PostRedisplay() is a no-op in this case\""),
            std::string::npos)
      << log;
  // Done while cwd still holds the scratch folder; the old folder returns when the test ends,
  // before the window closes.
  log_reset_for_tests();
}

}  // namespace
