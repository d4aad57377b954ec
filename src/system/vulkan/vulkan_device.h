#pragma once
// The Vulkan device layer: the instance, the chosen GPU, the logical device with the
// extensions and features the renderer relies on, its queues, the memory allocator,
// and the error conventions every Vulkan caller shares.
// - vulkanSetupDevice brings all of it up once; it runs with a window (the window
//   library's instance extensions) or headless (no window, no surface) for tests and
//   benchmarks. The graphics layer takes the device over in its own init
//   (GFXAPI::InitDeviceContext), which the caller runs right after the set-up. The
//   program never tears it down; vulkanShutdownDevice exists so tests can bring a fresh
//   device up per test, and runs the shutdown hooks of the layers above first.
// - Checked calls (VK_CHECKED) print one "Fatal : VkResult is ..." line on standard
//   output and carry on; vulkanCheckResult ends the program on a negative result.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

#include "system/vulkan/device_traits.h"

// Swapchain minimum image count; every per-frame ring has MinImageCount + 1 slots.
inline constexpr uint32_t MinImageCount = 2;
inline constexpr uint32_t FrameSlotCount = MinImageCount + 1;

// The result's enumerator name without "VK_", or "UNKNOWN_ERROR".
std::string vulkanResultName(VkResult result);
// Non-zero: "[vulkan] Error: VkResult = %d" on standard error; negative ends the program.
void vulkanCheckResult(VkResult result);
// Shows the message (standard error and the log stand in for a message box) and exits.
[[noreturn]] void vulkanFatalExit(const std::string& message, int exit_code);
// The checked-call report: for a failed result prints
// "Fatal : VkResult is \"NAME\" in <source> at line <line>" on standard output.
// Returns true on success.
bool vulkanReportResult(VkResult result, const char* source, int line);
#define VK_CHECKED(source, call) vulkanReportResult((call), (source), __LINE__)

// Waits the main thread does on the GPU, kept short once the program is asked to end.
// A frame can keep the GPU busy for a long time (lavapipe runs it on the CPU), and a
// wait without end would keep a quit signal (system/quit_signal.h) from being acted on.
// They wait in slices of a few milliseconds and give up, with VK_TIMEOUT, once
// `timeout_ns` has passed or a quit signal has come and the GPU's patience is over
// (vulkanQuitPatienceOver); VK_SUCCESS when the work is done, other results as the
// driver gives them. A caller that got VK_TIMEOUT must not reuse or destroy what the GPU
// may still read or write (the fence, its command buffers): the program is ending, and
// it hands them to vulkanAbandonUntilIdle (abandoned_work.h) instead.
// True once a quit signal has come and 2 s have passed since a wait first saw it: work
// that finished within them ended as it would have, and whatever is left is not waited
// for any more. Main thread only.
bool vulkanQuitPatienceOver();
// vulkanWaitForFenceOrQuit: the fence signalled.
VkResult vulkanWaitForFenceOrQuit(VkDevice device, VkFence fence, uint64_t timeout_ns);
// vulkanQueueIdleOrQuit: everything submitted to the queue so far has completed (an
// empty submission's fence stands for it); what earlier waits gave up on is released
// then (vulkanReleaseAbandoned).
VkResult vulkanQueueIdleOrQuit(VkDevice device, VkQueue queue, uint64_t timeout_ns);
// Called before making or destroying an image view or a pipeline, and before a present.
// On a device whose driver waits for its queue there (DeviceTraits::driver_waits_for_queue)
// it waits for the graphics queue in slices, so that the call finds the queue idle;
// false when a quit signal came first: the call is to be left out. True at once elsewhere.
bool vulkanQueueQuietForDriver();

// The wrapper of the physical and the logical device.
class VulkanDevice {
 public:
  explicit VulkanDevice(VkPhysicalDevice physical);
  ~VulkanDevice();
  VulkanDevice(const VulkanDevice&) = delete;
  VulkanDevice& operator=(const VulkanDevice&) = delete;

  // Creates the logical device with the given core features, extensions (the swapchain
  // extension is added) and feature chain (may be null); a failure returns the result.
  VkResult CreateDevice(const VkPhysicalDeviceFeatures& enabled, std::vector<const char*> extensions,
                        void* feature_chain);
  // Throws std::runtime_error("Could not find a matching queue family index").
  uint32_t PickQueueFamily(VkQueueFlags flags) const;
  // Throws std::runtime_error("Could not find a matching memory type").
  uint32_t PickHostMemoryType(uint32_t allowed_type_bits) const;
  bool HasExtension(const std::string& name) const;
  VkCommandBuffer BeginOneShotCommands(VkCommandPool pool);
  // Ends, submits and waits (at most 100 s), then frees the buffer; nothing for null.
  // False when the work did not finish: the wait gave up (also on a quit signal, see
  // vulkanWaitForFenceOrQuit); the GPU may still use the buffer and its fence, which go
  // once a later wait finds the queue idle (vulkanAbandonUntilIdle).
  bool SubmitAndWait(VkCommandBuffer command_buffer, VkQueue queue, VkCommandPool pool);

  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice logical_device = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
  VkPhysicalDeviceFeatures enabled_features{};
  VkPhysicalDeviceMemoryProperties memory_properties{};
  std::vector<VkQueueFamilyProperties> queue_family_properties;
  std::vector<std::string> supported_extensions;
  VkCommandPool command_pool = VK_NULL_HANDLE;  // one-shot work, buffers individually resettable
  bool debug_marker = false;                    // "VK_EXT_debug_marker" enabled
  struct {
    uint32_t graphics = 0;
    uint32_t compute = 0;
    uint32_t transfer = 0;
  } queue_family_indices;
};

struct VmaAllocator_T;

// Capabilities found while the device was set up.
struct VulkanCapabilities {
  bool fragment_shading_rate = false;
  bool subgroup_size_control = false;
  bool shader_clock = false;
  bool memory_budget = false;
  bool memory_priority = false;
  bool depth_clip_control = false;
  bool conservative_rasterization = false;
  // Extended dynamic state 3: polygon mode and colour write mask set per draw; without
  // them both are baked into the graphics pipelines.
  bool dynamic_polygon_mode = false;
  bool dynamic_color_write_mask = false;
  bool buffer_device_address = true;  // core in 1.3
  bool debug_utils = false;           // instance extension enabled
  uint32_t min_subgroup_size = 0;
  uint32_t max_subgroup_size = 0;
};

// The device record: every device-level fact (instance, GPU, logical device, queue,
// memory allocator, capabilities) lives here and nowhere else. The device layer fills it
// in vulkanSetupDevice and empties it in vulkanShutdownDevice; the layers above read it
// through vulkanState() and keep only their own state beside it.
struct VulkanState {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkQueue graphics_queue = VK_NULL_HANDLE;
  uint32_t graphics_queue_family = 0xFFFFFFFFu;
  VkDescriptorPool UiDescriptorPool = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;
  VmaAllocator_T* allocator = nullptr;
  VulkanCapabilities caps;
  DeviceTraits traits;  // what passes tune to this kind of device (device_traits.h)
};
// The one device record, alive until the process ends (empty while there is no device).
// Main thread only; only the device layer (and tests forcing a capability) writes it.
VulkanState& vulkanState();
// The logical device of the device record; VK_NULL_HANDLE while there is none.
VkDevice vulkanDevice();

struct VulkanSetupOptions {
  // The window library's required instance extensions; empty when headless.
  std::vector<const char*> instance_extensions;
  // Instance layers: none for the program; tests add the validation layer.
  std::vector<const char*> layers;
  // When set, a debug messenger with this callback watches instance and device.
  PFN_vkDebugUtilsMessengerCallbackEXT debug_callback = nullptr;
  void* debug_user_data = nullptr;
  // With the validation layer among the layers: also check that every access to an
  // image or buffer is ordered after the ones it depends on (synchronization
  // validation); its hazards come through the messenger as errors.
  bool synchronization_validation = false;
};

// Instance, GPU choice ("-gpu_name"), device, queue, UI descriptor pool and memory
// allocator. A failed device creation ends the program; false when the instance or a
// GPU cannot be had.
bool vulkanSetupDevice(const VulkanSetupOptions& options);
// Waits for the device, releases what waits gave up on (abandoned_work.h), lets the
// layers above release their objects (the device_shutdown row of VulkanHooks,
// system/vulkan/hooks.h) and destroys what vulkanSetupDevice made (tests only).
void vulkanShutdownDevice();
