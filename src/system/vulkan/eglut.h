#pragma once
// The window layer: the window, its Vulkan surface and swapchain, the user interface's
// platform side, and the frame loop that calls the application's frame callback and
// presents.
// - eglutCreateWindow opens everything once (0 when there is no window or no Vulkan);
//   start-up then installs DisplayCallback and, in editor mode, MouseCallback.
// - eglutMainLoop runs until QuitRequested (window closed, SIGINT or SIGTERM, ESC in
//   player mode, or the frame callback); each iteration ends with
//   GFXAPI::DeviceContext::BeginFrame.
// - A swapchain that is out of date or suboptimal is rebuilt at the top of the next
//   iteration; a zero-sized window keeps the rebuild pending and presents nothing.
// - Player mode shows the colour image of the current project's last camera-image
//   resource that is not a layer. With "-record" each presented frame is copied back
//   and written as "!frames/frame{0:08}.png" by worker tasks while the next frames
//   render; at most two frames per hardware thread are in flight (their pixel buffers
//   are reused), and the loop waits for the rest when it ends.
// - Main thread only (the recorded-frame writers aside); the window callbacks run while
//   the loop polls events.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "system/vulkan/vulkan_device.h"

struct GLFWwindow;
struct ImDrawData;
namespace GFXAPI {
struct Texture;
}

int eglutCreateWindow();
void eglutMainLoop();
// Presents one frame at once from PresentSourceOverride (a loading image before the loop).
void eglutPostRedisplay();
// Player output into the next swapchain image: the texture's whole mip 0 scaled onto the
// whole swapchain image (linear filtering when the sizes differ). The submission waits
// for the acquired image and signals the semaphore the present then waits on. Nothing is
// acquired for a texture that cannot be blitted (not a transfer source, integer, depth).
void eglutBlitPresentSource(GFXAPI::Texture* texture);
// Editor output into the next swapchain image: clears to the window record's clear value
// and draws the user interface's draw data.
void eglutRenderEditorFrame(ImDrawData* draw_data);
void eglutPresentFrame();
// Copies the swapchain image just drawn into destination as RGBA8 of the swapchain's
// size (width x height x 4 bytes), bottom row first as imgSavePNG takes it; waits for
// the copy.
void eglutCopySwapchainImage(uint8_t* destination);
// True when the foreground window belongs to this process.
bool isProcessForeground();
// (Re)creates the swapchain for the surface at the given size (used when the surface
// leaves the extent open).
void vulkanSetupSwapchain(VkSurfaceKHR surface, int width, int height);
// Tears the window, the user interface and the device down (tests only; the program
// keeps them until it exits).
void eglutDestroyWindow();

extern std::function<void()> DisplayCallback;
extern std::function<void(int button, int event, int x, int y)> MouseCallback;
extern bool QuitRequested;
extern bool SwapchainRebuildPending;
extern int32_t PresentCounter;
extern GFXAPI::Texture* PresentSourceOverride;

// The swapchain record: one frame per swapchain image, one semaphore pair per slot
// (image count + 1 slots).
struct SwapchainFrame {
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};
struct SwapchainSemaphores {
  VkSemaphore image_acquired = VK_NULL_HANDLE;
  VkSemaphore render_complete = VK_NULL_HANDLE;
};
struct SwapchainWindowRecord {
  int width = 0;
  int height = 0;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSurfaceFormatKHR surface_format{};
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
  bool use_dynamic_rendering = true;
  VkClearValue clear_value{};
  uint32_t frame_index = 0;
  uint32_t image_count = 0;
  uint32_t semaphore_count = 0;
  uint32_t semaphore_index = 0;
  std::vector<SwapchainFrame> frames;
  std::vector<SwapchainSemaphores> semaphores;
};
extern SwapchainWindowRecord SwapchainWindow;

// The window and its sizes.
struct EglutWindowState {
  GLFWwindow* window = nullptr;
  int configured_width = 1920;
  int configured_height = 1080;
  int present_width = 0;
  int present_height = 0;
  int mouse_state = 0;  // 4 pressed, 3 released
};
extern EglutWindowState EglutWindow;

// Extra device set-up for the window path (tests add the validation layer here); the
// instance extensions are the window library's.
extern VulkanSetupOptions EglutDeviceOptions;
