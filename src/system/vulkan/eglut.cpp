#include "system/vulkan/eglut.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "editor/ui.h"
#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/image/image.h"
#include "engine/api/readback_image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_transition.h"
#include "engine/api/ui_renderer.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/log.h"
#include "system/platform.h"
#include "system/quit_signal.h"
#include "system/task_threads.h"

std::function<void()> DisplayCallback;
std::function<void(int, int, int, int)> MouseCallback;
bool QuitRequested = false;
bool SwapchainRebuildPending = false;
int32_t PresentCounter = 0;
GFXAPI::Texture* PresentSourceOverride = nullptr;
SwapchainWindowRecord SwapchainWindow;
EglutWindowState EglutWindow;
VulkanSetupOptions EglutDeviceOptions;

namespace {

// Set when a swapchain image has been acquired and drawn, cleared by its present: a
// present without an acquired image would hand the engine an image it does not own.
bool ImageReadyForPresent = false;
// The semaphore the submission that drew the acquired image signals; the present waits
// on it.
VkSemaphore PresentWaitSemaphore = VK_NULL_HANDLE;

constexpr int kRecordWidth = 1920;
constexpr int kRecordHeight = 1080;

VkDevice device() { return vulkanState().device->logical_device; }

// --- Window callbacks -------------------------------------------------------------------

void eglutOnGlfwError(int code, const char* text) { std::fprintf(stderr, "Glfw Error %d: %s\n", code, text); }

void eglutOnMouseButton(GLFWwindow* window, int button, int action, int) {
  if (ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse) return;
  if (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT) return;
  if (action == GLFW_REPEAT) return;
  EglutWindow.mouse_state = action == GLFW_PRESS ? 4 : 3;
  double x = 0;
  double y = 0;
  glfwGetCursorPos(window, &x, &y);
  if (MouseCallback)
    MouseCallback(button == GLFW_MOUSE_BUTTON_LEFT ? 0 : 2, EglutWindow.mouse_state, static_cast<int>(x),
                  static_cast<int>(y));
}

void eglutOnFileDrop(GLFWwindow*, int count, const char** paths) {
  if (!DroppedFileList) return;
  for (int i = 0; i < count; ++i) DroppedFileList->emplace_back(paths[i]);
}

void eglutOnChar(GLFWwindow*, unsigned int) {}
void eglutOnCursorPos(GLFWwindow*, double, double) {}

// --- Swapchain ----------------------------------------------------------------------------

void destroy_swapchain_frames() {
  for (SwapchainFrame& frame : SwapchainWindow.frames) {
    vkDestroyFence(device(), frame.fence, nullptr);
    vkFreeCommandBuffers(device(), frame.command_pool, 1, &frame.command_buffer);
    vkDestroyCommandPool(device(), frame.command_pool, nullptr);
    vkDestroyImageView(device(), frame.view, nullptr);
  }
  for (SwapchainSemaphores& pair : SwapchainWindow.semaphores) {
    vkDestroySemaphore(device(), pair.image_acquired, nullptr);
    vkDestroySemaphore(device(), pair.render_complete, nullptr);
  }
  SwapchainWindow.frames.clear();
  SwapchainWindow.semaphores.clear();
}

// Creates the swapchain at the given size (the surface's own extent wins when it has
// one), replacing the previous one, with one frame record per image.
void create_or_resize_swapchain(int width, int height) {
  SwapchainWindowRecord& wd = SwapchainWindow;
  VkSwapchainKHR old_swapchain = wd.swapchain;
  vulkanCheckResult(vkDeviceWaitIdle(device()));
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
  vulkanCheckResult(vkCreateSwapchainKHR(device(), &info, nullptr, &wd.swapchain));
  if (old_swapchain) vkDestroySwapchainKHR(device(), old_swapchain, nullptr);

  vulkanCheckResult(vkGetSwapchainImagesKHR(device(), wd.swapchain, &wd.image_count, nullptr));
  std::vector<VkImage> images(wd.image_count);
  vulkanCheckResult(vkGetSwapchainImagesKHR(device(), wd.swapchain, &wd.image_count, images.data()));
  wd.frames.resize(wd.image_count);
  for (uint32_t i = 0; i < wd.image_count; ++i) {
    SwapchainFrame& frame = wd.frames[i];
    frame.image = images[i];
    std::printf("backbuffer:0x%p\n", reinterpret_cast<void*>(images[i]));
    GFXAPI::SetDebugName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(images[i]),
                         fmt::format("Backbuffer {0}", i).c_str());
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = images[i];
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = wd.surface_format.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vulkanCheckResult(vkCreateImageView(device(), &view, nullptr, &frame.view));
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool.queueFamilyIndex = vulkanState().graphics_queue_family;
    vulkanCheckResult(vkCreateCommandPool(device(), &pool, nullptr, &frame.command_pool));
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = frame.command_pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vulkanCheckResult(vkAllocateCommandBuffers(device(), &alloc, &frame.command_buffer));
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    vulkanCheckResult(vkCreateFence(device(), &fence, nullptr, &frame.fence));
  }
  wd.semaphore_count = wd.image_count + 1;
  wd.semaphores.resize(wd.semaphore_count);
  for (SwapchainSemaphores& pair : wd.semaphores) {
    VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    vulkanCheckResult(vkCreateSemaphore(device(), &semaphore, nullptr, &pair.image_acquired));
    vulkanCheckResult(vkCreateSemaphore(device(), &semaphore, nullptr, &pair.render_complete));
  }
  wd.frame_index = 0;
  wd.semaphore_index = 0;
  std::fflush(stdout);
}

// Loop step: rebuild after a resize, only once the window has a size again.
void rebuild_swapchain_if_sized() {
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(EglutWindow.window, &width, &height);
  if (width <= 0 || height <= 0) return;
  create_or_resize_swapchain(width, height);
  SwapchainWindow.frame_index = 0;
  SwapchainRebuildPending = false;
}

void image_barrier(VkCommandBuffer command_buffer, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                   VkPipelineStageFlags dst_stage) {
  BarrierBatch batch = barrierBatchAcquire(command_buffer);
  batch.src_stages = src_stage;
  batch.dst_stages = dst_stage;
  if (VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch)) {
    barrier->srcAccessMask = src_access;
    barrier->dstAccessMask = dst_access;
    barrier->oldLayout = from;
    barrier->newLayout = to;
    barrier->image = image;
    barrier->subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  }
  barrierBatchRecord(batch, command_buffer);
  barrierBatchRelease(batch);
}

// --- Player output and recording ----------------------------------------------------------

// Player mode's output: the colour image of the last camera-image resource (in the
// current project's name order) that is not a layer resource.
GFXAPI::Texture* eglutFindPresentSource() {
  if (!CurrentRegistry) return nullptr;
  GFXAPI::Texture* source = nullptr;
  for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kCameraImage)) {
    const auto* camera = dynamic_cast<const CameraImageResource*>(resource);
    if (camera && !camera->is_layer) source = camera->output_image;
  }
  return source;
}

// One recorded frame, written on a worker thread. The task owns its path and pixels
// (bottom row first, as imgSavePNG takes them).
struct RecordedFrameTask {
  std::string path;
  int32_t width = 0;
  int32_t height = 0;
  std::shared_ptr<uint8_t[]> pixels;
  void operator()() const {
    std::printf("dumping frame to:%s\n", path.c_str());
    imgSavePNG(path, pixels.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  }
};

// The recorded frames in flight. At most `limit` frames are being encoded at once and
// their pixel buffers are recycled, so memory stays flat however long the recording
// runs; the loop waits only when every slot is busy (encoding slower than rendering),
// and no frame is ever dropped.
class RecordedFrameQueue {
 public:
  RecordedFrameQueue(tbb::task_arena& arena, int limit) : arena_(arena), limit_(std::max(limit, 1)) {}
  ~RecordedFrameQueue() { WaitAll(); }

  // A pixel buffer of the size for the next frame, once a slot is free.
  std::shared_ptr<uint8_t[]> Acquire(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    slot_free_.wait(lock, [&] { return in_flight_ < limit_; });
    ++in_flight_;
    if (bytes != buffer_bytes_) {
      free_buffers_.clear();
      buffer_bytes_ = bytes;
    }
    if (free_buffers_.empty()) return std::shared_ptr<uint8_t[]>(new uint8_t[bytes]());
    std::shared_ptr<uint8_t[]> buffer = std::move(free_buffers_.back());
    free_buffers_.pop_back();
    return buffer;
  }

  // Hands the task to the workers; its buffer comes back when it is written.
  void Submit(RecordedFrameTask task) {
    arena_.execute([&] {
      tasks_.run([this, task = std::move(task)] {
        task();
        Release(task.pixels);
      });
    });
  }

  void WaitAll() {
    arena_.execute([&] { tasks_.wait(); });
  }

  int InFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_flight_;
  }

 private:
  void Release(const std::shared_ptr<uint8_t[]>& buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    --in_flight_;
    // Sized for the current frames only; a buffer of an older size is dropped.
    if (buffer && free_buffers_.size() < static_cast<size_t>(limit_)) free_buffers_.push_back(buffer);
    slot_free_.notify_one();
  }

  tbb::task_arena& arena_;
  tbb::task_group tasks_;
  const int limit_;
  std::mutex mutex_;
  std::condition_variable slot_free_;
  int in_flight_ = 0;
  size_t buffer_bytes_ = 0;
  std::vector<std::shared_ptr<uint8_t[]>> free_buffers_;
};

// The host-visible copy of the swapchain image that recording reads; made on first
// use, made again when the swapchain size changes, kept until the window goes.
ReadbackImage SwapchainCopy;

void destroy_swapchain_copy() { readbackImageDestroy(SwapchainCopy); }

void ensure_swapchain_copy(int width, int height) {
  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t h = static_cast<uint32_t>(height);
  if (SwapchainCopy.image && SwapchainCopy.width == w && SwapchainCopy.height == h) return;
  destroy_swapchain_copy();
  std::string error;
  if (!readbackImageCreate(SwapchainCopy, w, h, error))
    vulkanFatalExit(error.empty() ? "Could not make the swapchain copy" : error, 10);
}

// A present source the blit cannot read is reported once, not every frame.
int32_t RefusedPresentSourceId = 0;

GFXAPI::TextureImage* blittable_source(GFXAPI::Texture* texture) {
  GFXAPI::TextureImage* record = texture ? txtGet(texture->id) : nullptr;
  if (!record) return nullptr;
  const GFXAPI::ImageTypeInfo* info = GFXAPI::imgFindImageTypeInfo(record->type);
  const bool readable = (record->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) &&
                        (txtFormatFeatures(record->format) & VK_FORMAT_FEATURE_BLIT_SRC_BIT) && info &&
                        !info->integer && !info->depth && !info->stencil && !record->volume;
  if (readable) return record;
  if (RefusedPresentSourceId != record->id) {
    RefusedPresentSourceId = record->id;
    LOG_ERROR_AT("eglutBlitPresentSource", "Texture %s cannot be blitted to the window", record->name.c_str());
  }
  return nullptr;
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

int eglutCreateWindow() {
  glfwSetErrorCallback(eglutOnGlfwError);
  if (!glfwInit()) return 0;

  EglutWindow.configured_width = RequestedWindowSize.width;
  EglutWindow.configured_height = RequestedWindowSize.height;
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* window = nullptr;
  if (cmdline_has_option("-ui") || cmdline_has_option("-win")) {
    window = glfwCreateWindow(EglutWindow.configured_width, EglutWindow.configured_height, "Rendering Window",
                              nullptr, nullptr);
    if (window && cmdline_get_value_index("-left") != 0)
      glfwSetWindowPos(window, std::atoi(cmdline_get_option_value("-left").c_str()), 30);
    EglutWindow.present_width = EglutWindow.configured_width;
    EglutWindow.present_height = EglutWindow.configured_height;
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
  GFXAPI::InitDeviceContext();

  VkSurfaceKHR surface = VK_NULL_HANDLE;
  vulkanCheckResult(glfwCreateWindowSurface(vulkanState().instance, window, nullptr, &surface));
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  vulkanSetupSwapchain(surface, width, height);

  // User interface: the library's context and GLFW back end, our own Vulkan renderer.
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForVulkan(window, true);
  if (!GFXAPI::GetUiRenderer().Init(SwapchainWindow.surface_format.format)) {
    std::fprintf(stderr, "[vulkan] Error: user interface renderer could not be created\n");
    std::exit(1);
  }

  uiSetup();

  // Font atlas upload through the current swapchain frame's command buffer.
  SwapchainFrame& frame = SwapchainWindow.frames[SwapchainWindow.frame_index];
  vulkanCheckResult(vkResetCommandPool(device(), frame.command_pool, 0));
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vulkanCheckResult(vkBeginCommandBuffer(frame.command_buffer, &begin));
  GFXAPI::GetUiRenderer().RecordFontUpload(frame.command_buffer);
  vulkanCheckResult(vkEndCommandBuffer(frame.command_buffer));
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame.command_buffer;
  vulkanCheckResult(vkQueueSubmit(vulkanState().graphics_queue, 1, &submit, VK_NULL_HANDLE));
  vulkanCheckResult(vkDeviceWaitIdle(device()));
  GFXAPI::GetUiRenderer().FinishFontUpload();
  return 1;
}

void eglutDestroyWindow() {
  if (vulkanState().device) vkDeviceWaitIdle(device());
  if (ImGui::GetCurrentContext()) {
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  if (vulkanState().device) {
    destroy_swapchain_copy();
    GFXAPI::GetUiRenderer().Shutdown();
    destroy_swapchain_frames();
    if (SwapchainWindow.swapchain) vkDestroySwapchainKHR(device(), SwapchainWindow.swapchain, nullptr);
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
  RefusedPresentSourceId = 0;
  QuitRequested = false;
  PresentCounter = 0;
}

// --- Frame output ----------------------------------------------------------------------------

void eglutRenderEditorFrame(ImDrawData* draw_data) {
  SwapchainWindowRecord& wd = SwapchainWindow;
  SwapchainSemaphores& semaphores = wd.semaphores[wd.semaphore_index];
  VkResult result = vkAcquireNextImageKHR(device(), wd.swapchain, UINT64_MAX, semaphores.image_acquired,
                                          VK_NULL_HANDLE, &wd.frame_index);
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    SwapchainRebuildPending = true;
    return;
  }
  vulkanCheckResult(result);

  SwapchainFrame& frame = wd.frames[wd.frame_index];
  vulkanCheckResult(vkWaitForFences(device(), 1, &frame.fence, VK_TRUE, UINT64_MAX));
  vulkanCheckResult(vkResetFences(device(), 1, &frame.fence));
  vulkanCheckResult(vkResetCommandPool(device(), frame.command_pool, 0));
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vulkanCheckResult(vkBeginCommandBuffer(frame.command_buffer, &begin));

  // A freshly acquired image holds nothing worth keeping: it is cleared to the window
  // record's clear value, then the user interface is drawn over it.
  image_barrier(frame.command_buffer, frame.image, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = frame.view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.clearValue = wd.clear_value;
  VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
  rendering.renderArea = {{0, 0}, {static_cast<uint32_t>(wd.width), static_cast<uint32_t>(wd.height)}};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &attachment;
  vkCmdBeginRendering(frame.command_buffer, &rendering);
  GFXAPI::GetUiRenderer().RenderDrawData(draw_data, frame.command_buffer, wd.frame_index);
  vkCmdEndRendering(frame.command_buffer);
  image_barrier(frame.command_buffer, frame.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  vulkanCheckResult(vkEndCommandBuffer(frame.command_buffer));

  // One submission waits for the image, signals the present's semaphore and the frame's
  // fence (the fence guards the frame's command buffer and the renderer's buffers).
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &semaphores.image_acquired;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame.command_buffer;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &semaphores.render_complete;
  vulkanCheckResult(vkQueueSubmit(vulkanState().graphics_queue, 1, &submit, frame.fence));
  PresentWaitSemaphore = semaphores.render_complete;
  ImageReadyForPresent = true;
}

void eglutBlitPresentSource(GFXAPI::Texture* texture) {
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRender()) return;
  GFXAPI::TextureImage* record = blittable_source(texture);
  if (!record) {
    ctx.EndRender();
    return;
  }
  SwapchainWindowRecord& wd = SwapchainWindow;
  SwapchainSemaphores& semaphores = wd.semaphores[wd.semaphore_index];
  VkResult result = vkAcquireNextImageKHR(device(), wd.swapchain, UINT64_MAX, semaphores.image_acquired,
                                          VK_NULL_HANDLE, &wd.frame_index);
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    SwapchainRebuildPending = true;
    ctx.EndRender();
    return;
  }
  vulkanCheckResult(result);
  SwapchainFrame& frame = wd.frames[wd.frame_index];
  vulkanCheckResult(vkWaitForFences(device(), 1, &frame.fence, VK_TRUE, UINT64_MAX));
  vulkanCheckResult(vkResetFences(device(), 1, &frame.fence));

  TransitionTexture(ctx, record, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
  VkCommandBuffer cmd = ctx.CommandBuffer();
  image_barrier(cmd, frame.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  // The texture's own size onto the swapchain's: scaled with linear filtering when they
  // differ, copied texel for texel otherwise.
  const int32_t source_width = static_cast<int32_t>(record->width);
  const int32_t source_height = static_cast<int32_t>(record->height);
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {source_width, source_height, 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstOffsets[1] = {wd.width, wd.height, 1};
  const bool same_size = source_width == wd.width && source_height == wd.height;
  const bool can_filter =
      (txtFormatFeatures(record->format) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
  vkCmdBlitImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                 !same_size && can_filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  image_barrier(cmd, frame.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  // The present waits on exactly the semaphore this submission signals.
  ctx.EndRenderSubmitSync(semaphores.image_acquired, semaphores.render_complete, frame.fence);
  PresentWaitSemaphore = semaphores.render_complete;
  ImageReadyForPresent = true;
}

void eglutCopySwapchainImage(uint8_t* destination) {
  SwapchainWindowRecord& wd = SwapchainWindow;
  if (!destination || wd.frames.empty()) return;
  ensure_swapchain_copy(wd.width, wd.height);
  VulkanDevice* vulkan_device = vulkanState().device;
  VkCommandBuffer cmd = vulkan_device->BeginOneShotCommands(vulkan_device->command_pool);
  const VkImage swapchain_image = wd.frames[wd.frame_index].image;
  const VkPipelineStageFlags transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
  image_barrier(cmd, swapchain_image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_ACCESS_MEMORY_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT, transfer, transfer);
  // A blit converts the swapchain's format (BGRA on most surfaces) to RGBA8.
  readbackImageRecordBlit(cmd, SwapchainCopy, swapchain_image, transfer, VK_ACCESS_MEMORY_READ_BIT);
  image_barrier(cmd, swapchain_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT, transfer, transfer);
  vulkan_device->SubmitAndWait(cmd, vulkanState().graphics_queue, vulkan_device->command_pool);
  // Bottom row first, the order imgSavePNG turns back into a picture the right way up.
  readbackImageRead(SwapchainCopy, destination);
}

void eglutPresentFrame() {
  if (SwapchainRebuildPending || !ImageReadyForPresent) return;
  SwapchainWindowRecord& wd = SwapchainWindow;
  ImageReadyForPresent = false;
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &PresentWaitSemaphore;
  info.swapchainCount = 1;
  info.pSwapchains = &wd.swapchain;
  info.pImageIndices = &wd.frame_index;
  VkResult result = vkQueuePresentKHR(vulkanState().graphics_queue, &info);
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    SwapchainRebuildPending = true;
    return;
  }
  vulkanCheckResult(result);
  wd.semaphore_index = (wd.semaphore_index + 1) % wd.semaphore_count;
}

bool isProcessForeground() {
  int64_t owner = platform_foreground_process_id();
  return owner >= 0 && owner == platform_current_process_id();
}

void eglutPostRedisplay() {
  if (!PresentSourceOverride) {
    LOG_WARNING("No present source override present. PostRedisplay() is a no-op in this case");
    return;
  }
  if (SwapchainRebuildPending) rebuild_swapchain_if_sized();
  FlushCurrentContext();
  eglutBlitPresentSource(PresentSourceOverride);
  ++PresentCounter;
  eglutPresentFrame();
  GFXAPI::GetDeviceContext()->BeginFrame();
  PresentSourceOverride = nullptr;
}

// --- The frame loop ---------------------------------------------------------------------------

void eglutMainLoop() {
  // Recorded frames are encoded by these workers while the next frames render. The
  // request is lowered to what the scheduler allows (beyond that it would be ignored,
  // with a warning on stderr).
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  tbb::task_arena scheduler(task_threads_allowed(hardware - 1 + 16));
  // Two frames per hardware thread may wait or encode at once: enough that a frame's
  // encoding overlaps the next frames' rendering, few enough that memory stays flat.
  RecordedFrameQueue recorded_frames_queue(scheduler, 2 * hardware);
  int32_t recorded_frames = 0;

  const bool editor = cmdline_has_option("-ui");
  const bool record = cmdline_has_option("-record");
  const bool limit_high = cmdline_has_option("-limit_bg_activity_high");
  const bool limit_low = cmdline_has_option("-limit_bg_activity_low");

  while (!QuitRequested) {
    bool minimized = false;
    bool drawn = false;
    glfwPollEvents();
    // A SIGINT or SIGTERM counts as closing the window.
    if (glfwWindowShouldClose(EglutWindow.window) || quit_signal_received()) QuitRequested = true;
    if (SwapchainRebuildPending) rebuild_swapchain_if_sized();

    if (DisplayCallback) DisplayCallback();
    FlushCurrentContext();

    if (editor) {
      ui_draw_frame();
      // The textures the editor shows are made shader-readable here once textures and
      // command contexts exist (UiTextureSet stays empty until then).
      FlushCurrentContext();
      ImGui::Render();
      ImDrawData* draw_data = ImGui::GetDrawData();
      minimized = draw_data->DisplaySize.x <= 0.0f || draw_data->DisplaySize.y <= 0.0f;
      SwapchainWindow.clear_value.color = {{0.45f, 0.55f, 0.6f, 1.0f}};
      if (!minimized) {
        eglutRenderEditorFrame(draw_data);
        drawn = true;
      }
    } else if (GFXAPI::Texture* source = eglutFindPresentSource()) {
      eglutBlitPresentSource(source);
      drawn = true;
      if (glfwGetKey(EglutWindow.window, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
        std::printf("ESC\n");
        QuitRequested = true;
      }
      // Only an image this iteration acquired and drew is copied back (an out-of-date
      // swapchain skips the frame).
      if (record && ImageReadyForPresent) {
        RecordedFrameTask task;
        task.width = SwapchainWindow.width;
        task.height = SwapchainWindow.height;
        task.pixels = recorded_frames_queue.Acquire(static_cast<size_t>(task.width) * task.height * 4);
        if (recorded_frames == 0) {
          std::error_code ignored;
          std::filesystem::create_directories("!frames", ignored);
        }
        task.path = fmt::format("!frames/frame{0:08}.png", recorded_frames++);
        eglutCopySwapchainImage(task.pixels.get());
        recorded_frames_queue.Submit(std::move(task));
      }
    }

    const bool image_drawn = ImageReadyForPresent;
    ++PresentCounter;
    if (drawn) eglutPresentFrame();

    // A frame that drew nothing waited on no fence: what it submitted may still run when
    // BeginFrame reuses the slot's command buffers three frames on, so it finishes here.
    if (!image_drawn) vulkanCheckResult(vkQueueWaitIdle(vulkanState().graphics_queue));

    if (limit_high && !isProcessForeground()) platform_sleep_ms(99);
    if (limit_low && !isProcessForeground()) platform_sleep_ms(66);

    GFXAPI::GetDeviceContext()->EndFrame();
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  recorded_frames_queue.WaitAll();
  vulkanCheckResult(vkDeviceWaitIdle(device()));
}
