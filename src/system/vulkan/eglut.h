#pragma once
// The window layer: the window and its callbacks, the Vulkan device made for it, the
// surface and swapchain, and acquiring and presenting swapchain images. What is drawn
// into the images (and read back from them), and the frame loop, belong to the layers
// above.
// - Opening takes two calls so that the graphics layer can set up its device context in
//   between: eglutCreateWindow makes the window and the device (0 when there is no
//   window or no Vulkan), eglutCreateSwapchain the surface and swapchain.
// - The window is the size start-up asks for (RequestedWindowSize), except the editor's
//   on a screen smaller than that: each side is then no larger than the primary
//   monitor's work area, and the log says so, naming both sizes. The player's windows
//   keep the size asked (full screen without "-fs" takes the monitor's mode).
// - "-left" puts a window's top-left corner at (value, 30) on whichever monitor that
//   point lies on, held within that monitor's work area (window_placement.h).
// - A drawing acquires an image with eglutAcquireImage, submits work that waits on the
//   image's acquired semaphore and signals its render-complete semaphore and fence, then
//   calls eglutImageSubmitted; eglutPresentFrame presents that image (only that one: a
//   present without an acquired image would hand the engine an image it does not own).
//   The acquire waits for the image and its fence in short slices and gives up (false,
//   nothing to draw) once a quit signal has arrived (system/quit_signal.h); so does the
//   wait before a present on a device that presents only a finished queue
//   (vulkanQueueQuietForDriver), which then shows nothing.
// - A swapchain that is out of date or suboptimal at an acquire or present sets
//   SwapchainRebuildPending; eglutRebuildSwapchainIfSized rebuilds it once the window
//   has a size again (a zero-sized window keeps the rebuild pending).
// - A display that goes away (its X server ends) or a surface or device reported lost
//   at an acquire or present makes eglutDisplayLost true for the rest of the run: from
//   then on nothing is acquired, presented or rebuilt, and the process goes on (Xlib's
//   own handlers, which would exit it, are replaced when the window opens) so that the
//   frame loop can end and the exit saves run.
// - Calls up into the application go through the hook slots below, filled at start-up.
// - Main thread only; the window callbacks run inside eglutPollEvents and eglutWaitEvents.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "system/vulkan/vulkan_device.h"

struct GLFWwindow;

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

// The window and its sizes: the one asked for, and the one it was made with.
struct EglutWindowState {
  GLFWwindow* window = nullptr;
  int configured_width = 1920;
  int configured_height = 1080;
  int present_width = 0;
  int present_height = 0;
  int mouse_state = 0;  // 4 pressed, 3 released
};
extern EglutWindowState EglutWindow;

// Window and device; 0 when there is no window or no Vulkan.
int eglutCreateWindow();
// The window's surface and a swapchain of the window's framebuffer size.
void eglutCreateSwapchain();
// Tears the swapchain, the surface, the device and the window down (tests only; the
// program keeps them until it exits).
void eglutDestroyWindow();

// Runs the window's pending events (the callbacks below fire here); true once the window
// was asked to close.
bool eglutPollEvents();
// As eglutPollEvents, but first sleeps until an event arrives or `timeout_seconds` have
// passed (a signal does not cut the sleep short). For a loop with nothing to present,
// which no present paces.
bool eglutWaitEvents(double timeout_seconds);
// Seconds between two refreshes of the monitor the window is on (the primary monitor
// for a window of the desktop); 1/60 when the monitor does not say.
double eglutRefreshInterval();
// When the pointer button event being dispatched happened. The window library hands
// events over only when polled, once a frame, so the time of the callback says when the
// frame began, not when the button moved. Before each poll the X server's timestamps
// of the button events waiting for the window are noted, in order; a mouse-button
// callback asks here with its button and action (GLFW's) and gets the server's time of
// that event in milliseconds (a 32-bit clock that wraps: compare by unsigned
// difference). False when the event was not waiting when the poll began (it arrived
// during the poll: its callback's own time is then close enough) or outside a poll.
bool eglutButtonEventServerTime(int glfw_button, int glfw_action, uint32_t* server_ms);
// True once the display or the window's surface is gone (see the contract above).
bool eglutDisplayLost();
// True when the foreground window belongs to this process.
bool isProcessForeground();

// (Re)creates the swapchain for the surface at the given size (used when the surface
// leaves the extent open).
void vulkanSetupSwapchain(VkSurfaceKHR surface, int width, int height);
// Rebuild after a resize, only once the window has a size again (clears
// SwapchainRebuildPending then). The old swapchain's frames are waited for first, not
// past a quit signal: the rebuild then stays pending.
void eglutRebuildSwapchainIfSized();

// The next swapchain image and the semaphores of the current slot.
struct SwapchainImage {
  SwapchainFrame* frame = nullptr;
  VkSemaphore acquired = VK_NULL_HANDLE;         // signalled when the image may be drawn
  VkSemaphore render_complete = VK_NULL_HANDLE;  // the drawing signals it, the present waits on it
};
// Acquires the next image (its index becomes SwapchainWindow.frame_index), then waits
// for its frame's fence and resets it for the drawing's submission. False when the
// swapchain is out of date or suboptimal (the rebuild is then pending) or the display is
// lost: nothing may be drawn.
bool eglutAcquireImage(SwapchainImage& image);
// The drawing of the acquired image is submitted: the next present shows it.
void eglutImageSubmitted();
// True from eglutImageSubmitted until the present that shows the image.
bool eglutImageReadyForPresent();
void eglutPresentFrame();

extern bool SwapchainRebuildPending;

// Extra device set-up for the window path (tests add the validation layer here); the
// instance extensions are the window library's.
extern VulkanSetupOptions EglutDeviceOptions;
