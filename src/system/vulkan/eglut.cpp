#include "system/vulkan/eglut.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/log.h"
#include "system/platform.h"
#include "system/quit_signal.h"
#include "system/vulkan/hooks.h"
#include "system/vulkan/window_placement.h"

// The window library's X connection and the window's X id. Declared here rather than
// through its native-access header, which needs the XRandR development headers besides.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

bool SwapchainRebuildPending = false;
SwapchainWindowRecord SwapchainWindow;
EglutWindowState EglutWindow;
VulkanSetupOptions EglutDeviceOptions;

namespace {

// How long one try to acquire an image waits before the quit signal is looked at.
constexpr uint64_t kAcquireSliceNs = 20000000ull;  // 20 ms

// Set when a swapchain image has been acquired and drawn, cleared by its present: a
// present without an acquired image would hand the engine an image it does not own.
bool ImageReadyForPresent = false;
// The semaphore the submission that drew the acquired image signals; the present waits
// on it.
VkSemaphore PresentWaitSemaphore = VK_NULL_HANDLE;
// Set once the display or the window's surface is gone; never cleared in a run (a test
// that opens a new window resets it).
std::atomic<bool> DisplayLost{false};

// Debug names of the window's own images, when the instance has debug utils (the entry
// point is looked up here: the graphics layer's, above this one, is out of reach).
void name_image(VkImage image, const std::string& name) {
  if (!vulkanState().caps.debug_utils) return;
  auto set_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
      vkGetInstanceProcAddr(vulkanState().instance, "vkSetDebugUtilsObjectNameEXT"));
  if (!set_name) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = VK_OBJECT_TYPE_IMAGE;
  info.objectHandle = reinterpret_cast<uint64_t>(image);
  info.pObjectName = name.c_str();
  set_name(vulkanDevice(), &info);
}

// --- Window callbacks -------------------------------------------------------------------

void eglutOnGlfwError(int code, const char* text) { std::fprintf(stderr, "Glfw Error %d: %s\n", code, text); }

void eglutOnMouseButton(GLFWwindow* window, int button, int action, int) {
  const VulkanHookTable& hooks = VulkanHooks();
  if (hooks.mouse_captured && hooks.mouse_captured()) return;
  if (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT) return;
  if (action == GLFW_REPEAT) return;
  EglutWindow.mouse_state = action == GLFW_PRESS ? 4 : 3;
  double x = 0;
  double y = 0;
  glfwGetCursorPos(window, &x, &y);
  if (hooks.mouse_button)
    hooks.mouse_button(button == GLFW_MOUSE_BUTTON_LEFT ? 0 : 2, EglutWindow.mouse_state, static_cast<int>(x),
                       static_cast<int>(y));
}

void eglutOnFileDrop(GLFWwindow*, int count, const char** paths) {
  if (!VulkanHooks().file_dropped) return;
  for (int i = 0; i < count; ++i) VulkanHooks().file_dropped(paths[i]);
}

// Xlib's own handlers for a broken connection print a line and exit the process, which
// would skip the exit saves. These only record the loss and return: the connection is
// then marked dead and Xlib leaves it alone, and the frame loop ends at its next check.
int eglutOnDisplayIOError(Display*) {
  DisplayLost = true;
  return 0;
}
void eglutOnDisplayIOErrorExit(Display*, void*) { DisplayLost = true; }

// An acquire or present that says the surface or the device is gone, or any result
// once the display is gone, ends the drawing for good.
bool surface_gone(VkResult result) {
  if (result == VK_ERROR_SURFACE_LOST_KHR || result == VK_ERROR_DEVICE_LOST) DisplayLost = true;
  return DisplayLost;
}

void eglutOnChar(GLFWwindow*, unsigned int) {}

void eglutOnCursorPos(GLFWwindow*, double, double) {}

// --- Server times of the button events a poll dispatches -----------------------------------

// One pointer-button event waiting for the window, numbered as the window library
// numbers buttons (X buttons 4 to 7 are the wheel, which it reports as scrolling).
struct ButtonStamp {
  int button = 0;
  int action = 0;
  uint32_t server_ms = 0;
};
struct ButtonStampScan {
  Window window = 0;
  std::vector<ButtonStamp>* stamps = nullptr;
};
// The stamps noted before the poll that is running, and the next one a callback may take.
std::vector<ButtonStamp> PendingButtonStamps;
size_t NextButtonStamp = 0;
bool Polling = false;

// Xlib calls this for every queued event; it only looks (false: nothing is taken out of
// the queue), so the window library dispatches the same events afterwards.
Bool note_button_event(Display*, XEvent* event, XPointer argument) {
  auto* scan = reinterpret_cast<ButtonStampScan*>(argument);
  if ((event->type != ButtonPress && event->type != ButtonRelease) || event->xbutton.window != scan->window)
    return False;
  const unsigned int x_button = event->xbutton.button;
  int button = -1;
  if (x_button == Button1) button = GLFW_MOUSE_BUTTON_LEFT;
  else if (x_button == Button2) button = GLFW_MOUSE_BUTTON_MIDDLE;
  else if (x_button == Button3) button = GLFW_MOUSE_BUTTON_RIGHT;
  else if (x_button > 7) button = static_cast<int>(x_button) - static_cast<int>(Button1) - 4;
  if (button < 0) return False;
  scan->stamps->push_back(
      {button, event->type == ButtonPress ? GLFW_PRESS : GLFW_RELEASE, static_cast<uint32_t>(event->xbutton.time)});
  return False;
}

// Notes the server times of the button events already read from the connection or
// waiting on it, in the order the poll will dispatch them.
void note_waiting_button_events() {
  PendingButtonStamps.clear();
  NextButtonStamp = 0;
  Display* display = glfwGetX11Display();
  if (!display || !EglutWindow.window || DisplayLost) return;
  ButtonStampScan scan{glfwGetX11Window(EglutWindow.window), &PendingButtonStamps};
  XEvent unused;
  XCheckIfEvent(display, &unused, note_button_event, reinterpret_cast<XPointer>(&scan));
}

// --- Swapchain ----------------------------------------------------------------------------

void destroy_swapchain_frames() {
  for (SwapchainFrame& frame : SwapchainWindow.frames) {
    vkDestroyFence(vulkanDevice(), frame.fence, nullptr);
    vkFreeCommandBuffers(vulkanDevice(), frame.command_pool, 1, &frame.command_buffer);
    vkDestroyCommandPool(vulkanDevice(), frame.command_pool, nullptr);
    vkDestroyImageView(vulkanDevice(), frame.view, nullptr);
  }
  for (SwapchainSemaphores& pair : SwapchainWindow.semaphores) {
    vkDestroySemaphore(vulkanDevice(), pair.image_acquired, nullptr);
    vkDestroySemaphore(vulkanDevice(), pair.render_complete, nullptr);
  }
  SwapchainWindow.frames.clear();
  SwapchainWindow.semaphores.clear();
}

// Creates the swapchain at the given size (the surface's own extent wins when it has
// one), replacing the previous one, with one frame record per image. False (nothing
// changed) when a quit signal cut short the wait for the frames still using the old one.
bool create_or_resize_swapchain(int width, int height) {
  SwapchainWindowRecord& wd = SwapchainWindow;
  VkSwapchainKHR old_swapchain = wd.swapchain;
  const VkResult idle = vulkanQueueIdleOrQuit(vulkanDevice(), vulkanState().graphics_queue, UINT64_MAX);
  if (idle == VK_TIMEOUT) return false;
  vulkanCheckResult(idle);
  vulkanCheckResult(vkDeviceWaitIdle(vulkanDevice()));
  destroy_swapchain_frames();
  ImageReadyForPresent = false;

  VkSurfaceCapabilitiesKHR caps;
  vulkanCheckResult(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vulkanState().physical_device, wd.surface, &caps));
  uint32_t image_count = MinImageCount;
  if (image_count < caps.minImageCount) image_count = caps.minImageCount;
  if (caps.maxImageCount != 0 && image_count > caps.maxImageCount) image_count = caps.maxImageCount;

  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = wd.surface;
  info.minImageCount = image_count;
  info.imageFormat = wd.surface_format.format;
  info.imageColorSpace = wd.surface_format.colorSpace;
  if (caps.currentExtent.width == 0xFFFFFFFFu) {
    info.imageExtent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  } else {
    info.imageExtent = caps.currentExtent;
  }
  wd.width = static_cast<int>(info.imageExtent.width);
  wd.height = static_cast<int>(info.imageExtent.height);
  info.imageArrayLayers = 1;
  // Transfer source: recording copies presented frames back.
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                          ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                          : caps.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = wd.present_mode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = old_swapchain;
  vulkanCheckResult(vkCreateSwapchainKHR(vulkanDevice(), &info, nullptr, &wd.swapchain));
  if (old_swapchain) vkDestroySwapchainKHR(vulkanDevice(), old_swapchain, nullptr);

  vulkanCheckResult(vkGetSwapchainImagesKHR(vulkanDevice(), wd.swapchain, &wd.image_count, nullptr));
  std::vector<VkImage> images(wd.image_count);
  vulkanCheckResult(vkGetSwapchainImagesKHR(vulkanDevice(), wd.swapchain, &wd.image_count, images.data()));
  wd.frames.resize(wd.image_count);
  for (uint32_t i = 0; i < wd.image_count; ++i) {
    SwapchainFrame& frame = wd.frames[i];
    frame.image = images[i];
    std::printf("backbuffer:0x%p\n", reinterpret_cast<void*>(images[i]));
    name_image(images[i], fmt::format("Backbuffer {0}", i));
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = images[i];
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = wd.surface_format.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vulkanCheckResult(vkCreateImageView(vulkanDevice(), &view, nullptr, &frame.view));
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool.queueFamilyIndex = vulkanState().graphics_queue_family;
    vulkanCheckResult(vkCreateCommandPool(vulkanDevice(), &pool, nullptr, &frame.command_pool));
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = frame.command_pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vulkanCheckResult(vkAllocateCommandBuffers(vulkanDevice(), &alloc, &frame.command_buffer));
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    vulkanCheckResult(vkCreateFence(vulkanDevice(), &fence, nullptr, &frame.fence));
  }
  wd.semaphore_count = wd.image_count + 1;
  wd.semaphores.resize(wd.semaphore_count);
  for (SwapchainSemaphores& pair : wd.semaphores) {
    VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    vulkanCheckResult(vkCreateSemaphore(vulkanDevice(), &semaphore, nullptr, &pair.image_acquired));
    vulkanCheckResult(vkCreateSemaphore(vulkanDevice(), &semaphore, nullptr, &pair.render_complete));
  }
  wd.frame_index = 0;
  wd.semaphore_index = 0;
  std::fflush(stdout);
  return true;
}

}  // namespace

// --- Device and window set-up ---------------------------------------------------------------

void vulkanSetupSwapchain(VkSurfaceKHR surface, int width, int height) {
  VkBool32 supported = VK_FALSE;
  const VulkanState& vulkan = vulkanState();
  vkGetPhysicalDeviceSurfaceSupportKHR(vulkan.physical_device, vulkan.graphics_queue_family, surface, &supported);
  if (!supported) {
    std::fprintf(stderr, "Error no WSI support on physical device 0\n");
    std::exit(-1);
  }
  SwapchainWindow.surface = surface;

  uint32_t format_count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(vulkanState().physical_device, surface, &format_count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(format_count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(vulkanState().physical_device, surface, &format_count, formats.data());
  const VkFormat requested[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                                VK_FORMAT_R8G8B8_UNORM};
  const VkColorSpaceKHR space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  VkSurfaceFormatKHR chosen = formats.empty() ? VkSurfaceFormatKHR{requested[0], space} : formats[0];
  if (formats.size() == 1 && formats[0].format == VK_FORMAT_UNDEFINED) {
    chosen = {requested[0], space};
  } else {
    bool found = false;
    for (VkFormat want : requested) {
      for (const VkSurfaceFormatKHR& offered : formats) {
        if (offered.format == want && offered.colorSpace == space) {
          chosen = offered;
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  SwapchainWindow.surface_format = chosen;

  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  if (cmdline_has_option("-novsync")) {
    std::printf("VSync Disabled...\n");
    uint32_t mode_count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(vulkanState().physical_device, surface, &mode_count, nullptr);
    std::vector<VkPresentModeKHR> modes(mode_count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(vulkanState().physical_device, surface, &mode_count, modes.data());
    if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end())
      mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
  }
  SwapchainWindow.present_mode = mode;
  SwapchainWindow.use_dynamic_rendering = true;
  create_or_resize_swapchain(width, height);
}

namespace {

// The editor's window on a screen smaller than the size asked for: each side taken no
// larger than the primary monitor's work area (the screen less the panels a desktop
// keeps), so that every window of the editor's layout, made for the window it gets, can
// be reached even where no window manager shrinks a window to the screen. One line names
// both sizes. Nothing changes when the monitor reports no work area.
// The primary monitor's work area; false when there is no monitor or it reports none.
bool primary_work_area(int& x, int& y, int& width, int& height) {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (!monitor) return false;
  glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
  return width > 0 && height > 0;
}

void fit_editor_window_to_work_area(int& width, int& height) {
  int x = 0, y = 0, work_width = 0, work_height = 0;
  if (!primary_work_area(x, y, work_width, work_height) || (width <= work_width && height <= work_height)) return;
  const int fitted_width = std::min(width, work_width);
  const int fitted_height = std::min(height, work_height);
  LOG_INFO("Window %dx%d is larger than the screen's work area %dx%d: the editor's window is %dx%d", width, height,
           work_width, work_height, fitted_width, fitted_height);
  width = fitted_width;
  height = fitted_height;
}

// The player's "-win" window keeps the size asked even where the screen is smaller, so
// part of the picture is then off the screen: one line says so, and how to see it all.
void report_player_window_larger_than_screen(int width, int height) {
  int x = 0, y = 0, work_width = 0, work_height = 0;
  if (!primary_work_area(x, y, work_width, work_height) || (width <= work_width && height <= work_height)) return;
  LOG_WARNING("Window %dx%d is larger than the screen's work area %dx%d: part of the picture is off the screen; "
              "play full screen (without -win) to see all of it",
              width, height, work_width, work_height);
}

// The desktop's monitors as the placement reads them: each one's place and current size,
// and its work area (0 by 0 when it reports none).
std::vector<MonitorArea> desktop_monitors() {
  std::vector<MonitorArea> areas;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; monitors && i < count; ++i) {
    MonitorArea area;
    glfwGetMonitorPos(monitors[i], &area.screen.x, &area.screen.y);
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) {
      area.screen.width = mode->width;
      area.screen.height = mode->height;
    }
    glfwGetMonitorWorkarea(monitors[i], &area.work.x, &area.work.y, &area.work.width, &area.work.height);
    areas.push_back(area);
  }
  return areas;
}

// "-left" places a window's left edge at its value and its top at 30, held inside the
// work area of the monitor that point lies on (window_placement.h), so that a window
// can be put on a second monitor and no part of one that fits is moved off its screen
// (the editor's windows at its edges would be out of reach); one line says where it went
// when it had to be moved.
void place_window_from_left_option(GLFWwindow* window, int width, int height) {
  if (cmdline_get_value_index("-left") == 0) return;
  const int asked_x = std::atoi(cmdline_get_option_value("-left").c_str());
  const int asked_y = 30;
  const WindowPlacement placement = place_window_on_monitors(asked_x, asked_y, width, height, desktop_monitors());
  if (placement.moved) {
    LOG_INFO("Window %dx%d placed at (%d, %d), not (%d, %d): it stays within the screen's work area %dx%d at (%d, %d)",
             width, height, placement.x, placement.y, asked_x, asked_y, placement.area.width, placement.area.height,
             placement.area.x, placement.area.y);
  }
  glfwSetWindowPos(window, placement.x, placement.y);
}

}  // namespace

int eglutCreateWindow() {
  glfwSetErrorCallback(eglutOnGlfwError);
  if (!glfwInit()) return 0;
  DisplayLost = false;
  XSetIOErrorHandler(eglutOnDisplayIOError);
  XSetIOErrorExitHandler(glfwGetX11Display(), eglutOnDisplayIOErrorExit, nullptr);

  EglutWindow.configured_width = RequestedWindowSize.width;
  EglutWindow.configured_height = RequestedWindowSize.height;
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* window = nullptr;
  if (app_is_editor() || cmdline_has_option("-win")) {
    // The player's "-win" window keeps the size asked.
    int width = EglutWindow.configured_width;
    int height = EglutWindow.configured_height;
    if (app_is_editor()) {
      fit_editor_window_to_work_area(width, height);
    } else {
      report_player_window_larger_than_screen(width, height);
    }
    window = glfwCreateWindow(width, height, "Rendering Window", nullptr, nullptr);
    if (window) place_window_from_left_option(window, width, height);
    EglutWindow.present_width = width;
    EglutWindow.present_height = height;
  } else {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (cmdline_has_option("-fs")) {
      window = glfwCreateWindow(EglutWindow.configured_width, EglutWindow.configured_height, "Rendering Window",
                                monitor, nullptr);
      EglutWindow.present_width = EglutWindow.configured_width;
      EglutWindow.present_height = EglutWindow.configured_height;
    } else if (monitor) {
      const GLFWvidmode* mode = glfwGetVideoMode(monitor);
      glfwWindowHint(GLFW_RED_BITS, mode->redBits);
      glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
      glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
      glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
      window = glfwCreateWindow(mode->width, mode->height, "Rendering Window", monitor, nullptr);
      EglutWindow.present_width = mode->width;
      EglutWindow.present_height = mode->height;
    }
    if (window) glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
  }
  if (!window) {
    glfwTerminate();
    return 0;
  }
  EglutWindow.window = window;

  glfwSetCharCallback(window, eglutOnChar);
  glfwSetMouseButtonCallback(window, eglutOnMouseButton);
  glfwSetCursorPosCallback(window, eglutOnCursorPos);
  glfwSetDropCallback(window, eglutOnFileDrop);

  if (!glfwVulkanSupported()) {
    std::printf("GLFW: Vulkan Not Supported\n");
    return 0;
  }
  VulkanSetupOptions options = EglutDeviceOptions;
  uint32_t extension_count = 0;
  const char** extensions = glfwGetRequiredInstanceExtensions(&extension_count);
  options.instance_extensions.assign(extensions, extensions + extension_count);
  if (!vulkanSetupDevice(options)) return 0;
  return 1;
}

void eglutCreateSwapchain() {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  vulkanCheckResult(glfwCreateWindowSurface(vulkanState().instance, EglutWindow.window, nullptr, &surface));
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(EglutWindow.window, &width, &height);
  vulkanSetupSwapchain(surface, width, height);
}

void eglutDestroyWindow() {
  if (vulkanState().device) {
    vkDeviceWaitIdle(vulkanDevice());
    destroy_swapchain_frames();
    if (SwapchainWindow.swapchain) vkDestroySwapchainKHR(vulkanDevice(), SwapchainWindow.swapchain, nullptr);
  }
  if (SwapchainWindow.surface) vkDestroySurfaceKHR(vulkanState().instance, SwapchainWindow.surface, nullptr);
  SwapchainWindow = SwapchainWindowRecord{};
  vulkanShutdownDevice();
  if (EglutWindow.window) glfwDestroyWindow(EglutWindow.window);
  glfwTerminate();
  EglutWindow = EglutWindowState{};
  SwapchainRebuildPending = false;
  ImageReadyForPresent = false;
  PresentWaitSemaphore = VK_NULL_HANDLE;
}

// --- Events -----------------------------------------------------------------------------------

namespace {

// Runs the events the window library hands over in `dispatch`, with the button events'
// server times noted for the callbacks.
template <class Dispatch>
bool dispatch_events(Dispatch dispatch) {
  note_waiting_button_events();
  Polling = true;
  dispatch();
  Polling = false;
  PendingButtonStamps.clear();
  NextButtonStamp = 0;
  return glfwWindowShouldClose(EglutWindow.window);
}

}  // namespace

bool eglutPollEvents() {
  return dispatch_events([] { glfwPollEvents(); });
}

bool eglutWaitEvents(double timeout_seconds) {
  if (!(timeout_seconds > 0.0)) return eglutPollEvents();
  return dispatch_events([timeout_seconds] { glfwWaitEventsTimeout(timeout_seconds); });
}

double eglutRefreshInterval() {
  constexpr double kDefault = 1.0 / 60.0;
  GLFWmonitor* monitor = EglutWindow.window ? glfwGetWindowMonitor(EglutWindow.window) : nullptr;
  if (!monitor) monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  // Anything outside what displays run at is a monitor that does not know its rate.
  if (!mode || mode->refreshRate < 20 || mode->refreshRate > 500) return kDefault;
  return 1.0 / mode->refreshRate;
}

bool eglutButtonEventServerTime(int glfw_button, int glfw_action, uint32_t* server_ms) {
  if (!Polling) return false;
  // The oldest noted event of this button and action; events noted before it that no
  // callback claimed (none are expected) are passed over.
  for (size_t i = NextButtonStamp; i < PendingButtonStamps.size(); ++i) {
    const ButtonStamp& stamp = PendingButtonStamps[i];
    if (stamp.button != glfw_button || stamp.action != glfw_action) continue;
    NextButtonStamp = i + 1;
    *server_ms = stamp.server_ms;
    return true;
  }
  return false;
}

bool eglutDisplayLost() { return DisplayLost; }

bool isProcessForeground() {
  int64_t owner = platform_foreground_process_id();
  return owner >= 0 && owner == platform_current_process_id();
}

// --- Images: acquire, draw, present ----------------------------------------------------------

void eglutRebuildSwapchainIfSized() {
  if (DisplayLost) return;
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(EglutWindow.window, &width, &height);
  if (width <= 0 || height <= 0) return;
  if (!create_or_resize_swapchain(width, height)) return;  // the program is ending
  SwapchainWindow.frame_index = 0;
  SwapchainRebuildPending = false;
}

bool eglutAcquireImage(SwapchainImage& image) {
  if (DisplayLost) return false;
  SwapchainWindowRecord& wd = SwapchainWindow;
  SwapchainSemaphores& semaphores = wd.semaphores[wd.semaphore_index];
  // An image comes free once the frames before it are presented, which waits on their
  // GPU work: waited for in slices, so that a quit signal ends the wait.
  VkResult result = VK_TIMEOUT;
  for (;;) {
    result = vkAcquireNextImageKHR(vulkanDevice(), wd.swapchain, kAcquireSliceNs, semaphores.image_acquired,
                                   VK_NULL_HANDLE, &wd.frame_index);
    if (result != VK_TIMEOUT && result != VK_NOT_READY) break;
    if (vulkanQuitPatienceOver()) return false;
  }
  if (surface_gone(result)) return false;
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    SwapchainRebuildPending = true;
    return false;
  }
  vulkanCheckResult(result);
  SwapchainFrame& frame = wd.frames[wd.frame_index];
  const VkResult waited = vulkanWaitForFenceOrQuit(vulkanDevice(), frame.fence, UINT64_MAX);
  if (waited == VK_TIMEOUT) return false;  // a quit signal: nothing more is drawn
  vulkanCheckResult(waited);
  vulkanCheckResult(vkResetFences(vulkanDevice(), 1, &frame.fence));
  image.frame = &frame;
  image.acquired = semaphores.image_acquired;
  image.render_complete = semaphores.render_complete;
  return true;
}

void eglutImageSubmitted() {
  PresentWaitSemaphore = SwapchainWindow.semaphores[SwapchainWindow.semaphore_index].render_complete;
  ImageReadyForPresent = true;
}

bool eglutImageReadyForPresent() { return ImageReadyForPresent; }

void eglutPresentFrame() {
  if (SwapchainRebuildPending || !ImageReadyForPresent || DisplayLost) return;
  // The program is ending: the image is not shown.
  if (!vulkanQueueQuietForDriver()) return;
  SwapchainWindowRecord& wd = SwapchainWindow;
  ImageReadyForPresent = false;
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &PresentWaitSemaphore;
  info.swapchainCount = 1;
  info.pSwapchains = &wd.swapchain;
  info.pImageIndices = &wd.frame_index;
  VkResult result = vkQueuePresentKHR(vulkanState().graphics_queue, &info);
  if (surface_gone(result)) return;
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    SwapchainRebuildPending = true;
    return;
  }
  vulkanCheckResult(result);
  wd.semaphore_index = (wd.semaphore_index + 1) % wd.semaphore_count;
}
