/*
 * Sets up and tears down Vulkan for the process: instance, GPU choice, logical device, graphics
 * queue, descriptor pool and memory allocator, kept in one file-wide state that the accessors
 * read. vulkanSetupDevice asks the GPU what it supports, records that as capabilities and traits,
 * and builds the device's feature chain and extension list from them. The rest is waiting: fence
 * waits run in short slices so that a quit signal can end them, and whatever the GPU may still be
 * using is then handed to the abandoned list. That list is released after a later successful queue
 * wait, or at shutdown before the device goes.
 */
#include "system/vulkan/vulkan_device.h"

#include <vk_mem_alloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "system/cmdline.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/vulkan/abandoned_work.h"
#include "system/vulkan/hooks.h"
#include "system/vulkan/vulkan_features.h"

namespace {
// Filled step by step by create_instance and vulkanSetupDevice. After a set-up that returned false
// it holds what was made so far, and vulkanShutdownDevice takes it down field by field.
VulkanState Vulkan;
// The optional features of vulkan_features.h the current device enabled.
bool buffer_float_atomic_add = false;
constexpr const char* kSource = "VulkanDevice";
// 100 seconds, the limit SubmitAndWait gives a one-shot submission when no quit signal cuts the
// wait short.
constexpr uint64_t kFenceTimeoutNs = 100000000000ull;
}  // namespace

VulkanState& vulkanState() { return Vulkan; }

// The device check matters because set-up writes the flag before it creates the device: until
// Vulkan.device is set the answer stays false.
bool vulkanHasBufferFloatAtomicAdd() { return Vulkan.device && buffer_float_atomic_add; }

// Null before set-up has published the device and again after shutdown, so callers can test the
// handle instead of the state.
VkDevice vulkanDevice() { return Vulkan.device ? Vulkan.device->logical_device : VK_NULL_HANDLE; }

std::string vulkanResultName(VkResult result) {
  switch (result) {
// Turns the enumerator into its text without the VK_ prefix: VK_ERROR_DEVICE_LOST gives
// "ERROR_DEVICE_LOST". A code that is not listed here comes out as "UNKNOWN_ERROR".
#define SV_RESULT(name) \
  case VK_##name:       \
    return #name;
    SV_RESULT(NOT_READY)
    SV_RESULT(TIMEOUT)
    SV_RESULT(EVENT_SET)
    SV_RESULT(EVENT_RESET)
    SV_RESULT(INCOMPLETE)
    SV_RESULT(ERROR_OUT_OF_HOST_MEMORY)
    SV_RESULT(ERROR_OUT_OF_DEVICE_MEMORY)
    SV_RESULT(ERROR_INITIALIZATION_FAILED)
    SV_RESULT(ERROR_DEVICE_LOST)
    SV_RESULT(ERROR_MEMORY_MAP_FAILED)
    SV_RESULT(ERROR_LAYER_NOT_PRESENT)
    SV_RESULT(ERROR_EXTENSION_NOT_PRESENT)
    SV_RESULT(ERROR_FEATURE_NOT_PRESENT)
    SV_RESULT(ERROR_INCOMPATIBLE_DRIVER)
    SV_RESULT(ERROR_TOO_MANY_OBJECTS)
    SV_RESULT(ERROR_FORMAT_NOT_SUPPORTED)
    SV_RESULT(ERROR_SURFACE_LOST_KHR)
    SV_RESULT(ERROR_NATIVE_WINDOW_IN_USE_KHR)
    SV_RESULT(SUBOPTIMAL_KHR)
    SV_RESULT(ERROR_OUT_OF_DATE_KHR)
    SV_RESULT(ERROR_INCOMPATIBLE_DISPLAY_KHR)
    SV_RESULT(ERROR_VALIDATION_FAILED_EXT)
    SV_RESULT(ERROR_INVALID_SHADER_NV)
#undef SV_RESULT
    default:
      return "UNKNOWN_ERROR";
  }
}

// Vulkan's error codes are negative and its status codes positive. An error therefore ends the
// process here, while a status such as VK_INCOMPLETE (5) is printed and the caller carries on.
void vulkanCheckResult(VkResult result) {
  if (result == VK_SUCCESS) return;
  std::fprintf(stderr, "[vulkan] Error: VkResult = %d\n", static_cast<int>(result));
  if (result < 0) std::exit(static_cast<int>(result));
}

// Does not return. The message goes to both the log and stderr, and stdout is flushed so that the
// GPU list printed during set-up is not lost behind it.
void vulkanFatalExit(const std::string& message, int exit_code) {
  LOG_ERROR("%s", message.c_str());
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::exit(exit_code);
}

// Despite the word it prints, this does not end the program: it returns false and leaves the
// decision to the caller. Only VK_SUCCESS counts as true, so a positive status such as VK_TIMEOUT
// is reported as well.
bool vulkanReportResult(VkResult result, const char* source, int line) {
  if (result == VK_SUCCESS) return true;
  std::printf("Fatal : VkResult is \"%s\" in %s at line %d\n", vulkanResultName(result).c_str(), source, line);
  std::fflush(stdout);
  return false;
}

// --- VulkanDevice ---------------------------------------------------------------------

VulkanDevice::VulkanDevice(VkPhysicalDevice physical) : physical_device(physical) {
  // The constructor only reads what the GPU offers; no logical device exists until CreateDevice.
  // The lists are fetched with Vulkan's usual pair of calls, the first for the count and the
  // second to fill the storage.
  vkGetPhysicalDeviceProperties(physical, &properties);
  vkGetPhysicalDeviceFeatures(physical, &features);
  vkGetPhysicalDeviceMemoryProperties(physical, &memory_properties);
  uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  queue_family_properties.resize(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, queue_family_properties.data());
  uint32_t ext_count = 0;
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, nullptr);
  std::vector<VkExtensionProperties> extensions(ext_count);
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, extensions.data());
  for (const auto& ext : extensions) supported_extensions.emplace_back(ext.extensionName);
}

// The pool belongs to the logical device and must go before it. Both checks are needed because
// CreateDevice may not have been called or may have failed, leaving null handles.
VulkanDevice::~VulkanDevice() {
  if (command_pool) vkDestroyCommandPool(logical_device, command_pool, nullptr);
  if (logical_device) vkDestroyDevice(logical_device, nullptr);
}

// Looks for a specialised family first and falls back to the first one with a requested bit. With
// family 0 graphics, compute and transfer, family 1 transfer alone and family 2 compute and
// transfer, a compute request gives 2, a transfer request 1 and a graphics request 0. Throws when
// nothing matches.
uint32_t VulkanDevice::PickQueueFamily(VkQueueFlags flags) const {
  const uint32_t count = static_cast<uint32_t>(queue_family_properties.size());
  if (flags & VK_QUEUE_COMPUTE_BIT) {
    for (uint32_t i = 0; i < count; ++i) {
      VkQueueFlags f = queue_family_properties[i].queueFlags;
      if ((f & VK_QUEUE_COMPUTE_BIT) && !(f & VK_QUEUE_GRAPHICS_BIT)) return i;
    }
  }
  if (flags & VK_QUEUE_TRANSFER_BIT) {
    for (uint32_t i = 0; i < count; ++i) {
      VkQueueFlags f = queue_family_properties[i].queueFlags;
      if ((f & VK_QUEUE_TRANSFER_BIT) && !(f & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT))) return i;
    }
  }
  // One shared bit is enough here, so a request that combines several flags may get a family that
  // has only some of them.
  for (uint32_t i = 0; i < count; ++i)
    if (queue_family_properties[i].queueFlags & flags) return i;
  throw std::runtime_error("Could not find a matching queue family index");
}

// Bit i of allowed_type_bits stands for memory type i, the layout Vulkan uses in memoryTypeBits.
// With 0b1010 allowed, types 0 and 2 are passed over, and type 3 is returned if type 1 lacks host
// access. Coherent memory is demanded so that mapped writes need no explicit flush. Throws when no
// type fits.
uint32_t VulkanDevice::PickHostMemoryType(uint32_t allowed_type_bits) const {
  const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  for (uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
    if ((allowed_type_bits & (1u << i)) && (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted)
      return i;
  }
  throw std::runtime_error("Could not find a matching memory type");
}

bool VulkanDevice::HasExtension(const std::string& name) const {
  for (const auto& ext : supported_extensions)
    if (ext == name) return true;
  return false;
}

// Creates the logical device with one queue in each family used, then a command pool for the
// graphics family. feature_chain may be null; otherwise its structures must stay alive until this
// returns. A failed device creation is handed back as the result, with no logical device left
// behind.
VkResult VulkanDevice::CreateDevice(const VkPhysicalDeviceFeatures& enabled, std::vector<const char*> extensions,
                                    void* feature_chain) {
  queue_family_indices.graphics = PickQueueFamily(VK_QUEUE_GRAPHICS_BIT);
  queue_family_indices.compute = PickQueueFamily(VK_QUEUE_COMPUTE_BIT);
  queue_family_indices.transfer = queue_family_indices.graphics;

  static const float priority = 0.0f;
  std::vector<VkDeviceQueueCreateInfo> queues;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = queue_family_indices.graphics;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  queues.push_back(queue);
  // Vulkan wants each queue family listed once in the create info, so compute gets an entry of its
  // own only when it lies in a different family from graphics.
  if (queue_family_indices.compute != queue_family_indices.graphics) {
    queue.queueFamilyIndex = queue_family_indices.compute;
    queues.push_back(queue);
  }

  // Added here for each device, so callers leave it out of their own list.
  extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // Vulkan does not allow pEnabledFeatures together with a VkPhysicalDeviceFeatures2 in the pNext
  // chain. With a chain, the core features therefore travel inside features2, which becomes its
  // head.
  if (feature_chain) {
    features2.features = enabled;
    features2.pNext = feature_chain;
    info.pNext = &features2;
  } else {
    info.pEnabledFeatures = &enabled;
  }
  if (HasExtension("VK_EXT_debug_marker")) {
    extensions.push_back("VK_EXT_debug_marker");
    debug_marker = true;
  }
  // This only names the missing extension. It stays in the list, and vkCreateDevice then refuses
  // with VK_ERROR_EXTENSION_NOT_PRESENT, which alone would not say which one it was.
  for (const char* name : extensions) {
    if (!HasExtension(name))
      std::fprintf(stderr, "Enabled device extension \"%s\" is not present at device level\n", name);
  }
  info.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
  info.pQueueCreateInfos = queues.data();
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();

  enabled_features = enabled;
  if (VkResult result = vkCreateDevice(physical_device, &info, nullptr, &logical_device); result != VK_SUCCESS) {
    // Keeps the destructor from destroying a handle that was never validly created.
    logical_device = VK_NULL_HANDLE;
    return result;
  }

  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool.queueFamilyIndex = queue_family_indices.graphics;
  // Lets a command buffer from this pool be reset and recorded again on its own, without resetting
  // the whole pool.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  VK_CHECKED(kSource, vkCreateCommandPool(logical_device, &pool, nullptr, &command_pool));
  return VK_SUCCESS;
}

// Returns a buffer that is already recording, or null when the allocation fails. SubmitAndWait
// ends, submits and frees it, and must be given the same pool.
VkCommandBuffer VulkanDevice::BeginOneShotCommands(VkCommandPool pool) {
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  if (!VK_CHECKED(kSource, vkAllocateCommandBuffers(logical_device, &alloc, &command_buffer)))
    return VK_NULL_HANDLE;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  VK_CHECKED(kSource, vkBeginCommandBuffer(command_buffer, &begin));
  return command_buffer;
}

// Blocks until the GPU has run the buffer, which is used up whatever the outcome: it is freed here
// or, after a timeout, once the queue is idle. A null buffer submits nothing and gives true. False
// after a wait means the work was not seen to finish.
bool VulkanDevice::SubmitAndWait(VkCommandBuffer command_buffer, VkQueue queue, VkCommandPool pool) {
  if (command_buffer == VK_NULL_HANDLE) return true;
  VK_CHECKED(kSource, vkEndCommandBuffer(command_buffer));
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &command_buffer;
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  VK_CHECKED(kSource, vkCreateFence(logical_device, &fence_info, nullptr, &fence));
  VK_CHECKED(kSource, vkQueueSubmit(queue, 1, &submit, fence));
  const VkResult waited = vulkanWaitForFenceOrQuit(logical_device, fence, kFenceTimeoutNs);
  // Reached when the quit patience ran out or after the full 100 seconds. The handles are captured
  // by value because the release runs after this call has returned, so the pool has to outlive it.
  if (waited == VK_TIMEOUT) {
    // The queue may still run the buffer and signal the fence: both go once it is idle.
    vulkanAbandonUntilIdle([fence, pool, command_buffer](VkDevice device) {
      vkDestroyFence(device, fence, nullptr);
      vkFreeCommandBuffers(device, pool, 1, &command_buffer);
    });
    return false;
  }
  VK_CHECKED(kSource, waited);
  vkDestroyFence(logical_device, fence, nullptr);
  vkFreeCommandBuffers(logical_device, pool, 1, &command_buffer);
  return waited == VK_SUCCESS;
}

namespace {

// Short enough that a quit signal is seen at once, long enough that a waiting main
// thread costs nothing.
constexpr uint64_t kWaitSliceNs = 20000000ull;  // 20 ms
// What a program asked to end still gives the GPU, from the first wait that saw the
// signal: work that finishes by then (start-up's uploads, a short frame) ends as it would
// have, and only a longer one is left behind.
constexpr auto kQuitPatience = std::chrono::seconds(2);

// Waits for the fence in 20 ms steps. The limit is checked after each step, so it is rounded up: a
// timeout of 50 ms is compared at about 20, 40 and 60 ms and ends at the third. Even a timeout of
// 0 waits one step. Results other than VK_TIMEOUT, errors included, are returned at once.
VkResult wait_in_slices(VkDevice device, VkFence fence, uint64_t timeout_ns, bool give_up_on_quit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const VkResult result = vkWaitForFences(device, 1, &fence, VK_TRUE, kWaitSliceNs);
    if (result != VK_TIMEOUT) return result;
    // Checked after the fence, so work that finished during the last step still counts as done
    // although the program is quitting.
    if (give_up_on_quit && vulkanQuitPatienceOver()) return VK_TIMEOUT;
    const uint64_t waited = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    if (waited >= timeout_ns) return VK_TIMEOUT;
  }
}

// Waits for the queue by way of a fence instead of vkQueueWaitIdle, which takes no timeout and
// could not be left on a quit signal.
VkResult queue_idle(VkDevice device, VkQueue queue, uint64_t timeout_ns, bool give_up_on_quit) {
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  VkResult result = vkCreateFence(device, &fence_info, nullptr, &fence);
  if (result != VK_SUCCESS) return result;
  // A submission without command buffers signals once everything before it completed.
  result = vkQueueSubmit(queue, 0, nullptr, fence);
  // The submission failed, so nothing will signal the fence and it can be destroyed right away,
  // unlike after a timeout.
  if (result != VK_SUCCESS) {
    vkDestroyFence(device, fence, nullptr);
    return result;
  }
  result = wait_in_slices(device, fence, timeout_ns, give_up_on_quit);
  if (result == VK_TIMEOUT) {
    // The queue may still signal it: it goes with what other waits gave up on.
    vulkanAbandonFenceUntilIdle(fence);
    return result;
  }
  // Any result but a timeout ends the fence's use here. The abandoned work is released only on
  // success, because an error does not show that the earlier submissions completed.
  vkDestroyFence(device, fence, nullptr);
  // Everything submitted before this wait is done, also what earlier waits gave up on.
  if (result == VK_SUCCESS) vulkanReleaseAbandoned(device);
  return result;
}

}  // namespace

// False until a quit signal has arrived and for 2 seconds after the first call that notices it.
// That moment is kept for the rest of the run, so all waits share one allowance: if one wait uses
// 1.5 s of it, the next has about 0.5 s, and later ones give up after a single 20 ms step.
bool vulkanQuitPatienceOver() {
  static std::optional<std::chrono::steady_clock::time_point> first_seen;  // main thread only
  if (!quit_signal_received()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!first_seen) first_seen = now;
  return now - *first_seen >= kQuitPatience;
}

// VK_TIMEOUT means the GPU may still signal the fence, so the caller must neither destroy nor
// reset it then.
VkResult vulkanWaitForFenceOrQuit(VkDevice device, VkFence fence, uint64_t timeout_ns) {
  return wait_in_slices(device, fence, timeout_ns, true);
}

VkResult vulkanQueueIdleOrQuit(VkDevice device, VkQueue queue, uint64_t timeout_ns) {
  return queue_idle(device, queue, timeout_ns, true);
}

// True means the caller may go on. That is so at once on a device without the
// driver_waits_for_queue trait, or with no device or queue. Otherwise it waits with no practical
// time limit, so false comes from a quit signal whose patience has run out. A wait that fails with
// an error also gives true.
bool vulkanQueueQuietForDriver() {
  const VulkanState& state = vulkanState();
  if (!state.traits.driver_waits_for_queue || !state.device || !state.graphics_queue) return true;
  return queue_idle(state.device->logical_device, state.graphics_queue, UINT64_MAX, true) != VK_TIMEOUT;
}

// --- Device set-up ----------------------------------------------------------------------

namespace {

// Among the loader's extensions, or those of the given layer.
bool instance_has_extension(const char* name, const char* layer = nullptr) {
  uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(layer, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vkEnumerateInstanceExtensionProperties(layer, &count, extensions.data());
  for (const auto& ext : extensions)
    if (std::strcmp(ext.extensionName, name) == 0) return true;
  return false;
}

// Appends a structure to the end of a pNext chain.
template <typename T>
void chain_append(void*& head, void*& tail, T& next) {
  // Needed because some structures are chained twice, first to query features and then to request
  // them. Without the reset, clock or fsr would pull the structures that followed them in the
  // query into the device's chain.
  next.pNext = nullptr;
  if (!head) {
    head = &next;
  } else {
    // Every chainable Vulkan structure starts with sType and pNext, which is what makes this cast
    // work. Appending A, B and C leaves head at A, A pointing to B, B to C, and tail at C. The
    // chain holds plain addresses, so the structures must outlive its use.
    static_cast<VkBaseOutStructure*>(tail)->pNext = reinterpret_cast<VkBaseOutStructure*>(&next);
  }
  tail = &next;
}

// Creates the instance and, when a callback is given and debug utils are available, its messenger.
// The handles go into Vulkan, where vulkanShutdownDevice finds them.
bool create_instance(const VulkanSetupOptions& options) {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Vandrel";
  app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  app.pEngineName = "Quorral";
  app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  app.apiVersion = VK_API_VERSION_1_3;

  std::vector<const char*> extensions = options.instance_extensions;
  extensions.push_back(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);
  // The device always enables the swapchain extension, which needs the surface one; a
  // headless set-up has no window library to ask for it.
  bool has_surface = false;
  for (const char* name : extensions) has_surface |= std::strcmp(name, VK_KHR_SURFACE_EXTENSION_NAME) == 0;
  if (!has_surface && instance_has_extension(VK_KHR_SURFACE_EXTENSION_NAME))
    extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
  // Debug names and labels need debug utils; drivers list it almost everywhere.
  Vulkan.caps.debug_utils = instance_has_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (Vulkan.caps.debug_utils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

  VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  // This description serves twice: chained to the instance it covers messages from
  // vkCreateInstance and vkDestroyInstance themselves, and later it creates the messenger for the
  // time in between.
  messenger.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger.pfnUserCallback = options.debug_callback;
  messenger.pUserData = options.debug_user_data;
  const bool watch = options.debug_callback && Vulkan.caps.debug_utils;

  // Synchronization checks are a feature of the validation layer, asked for through its
  // own extension; without the layer there is nothing to ask.
  const VkValidationFeatureEnableEXT sync_check = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
  VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = &sync_check;
  bool sync_validation = false;
  if (options.synchronization_validation)
    for (const char* layer : options.layers)
      sync_validation = sync_validation || instance_has_extension(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME, layer);
  if (sync_validation) extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);

  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  void* chain_head = nullptr;
  void* chain_tail = nullptr;
  if (watch) chain_append(chain_head, chain_tail, messenger);
  if (sync_validation) chain_append(chain_head, chain_tail, features);
  info.pNext = chain_head;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<uint32_t>(options.layers.size());
  info.ppEnabledLayerNames = options.layers.data();
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkResult result = vkCreateInstance(&info, nullptr, &Vulkan.instance);
  vulkanCheckResult(result);
  // Error codes have already ended the process in vulkanCheckResult; this handles a positive
  // status.
  if (result != VK_SUCCESS) return false;

  if (watch) {
    // An extension function has to be fetched from the instance. The lookup may give null, in
    // which case set-up goes on without a messenger.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(Vulkan.instance, "vkCreateDebugUtilsMessengerEXT"));
    // The instance's chain ran through it; the messenger of its own stands alone.
    messenger.pNext = nullptr;
    if (create) create(Vulkan.instance, &messenger, nullptr, &Vulkan.messenger);
  }
  return true;
}

// Prints the GPU list and picks: the last "-gpu_name" match, else the first discrete GPU,
// else device 0.
VkPhysicalDevice choose_gpu(const std::vector<VkPhysicalDevice>& devices) {
  // Goes over the GPUs twice, first to print them all and settle the override, then to pick,
  // because a later match may still replace an earlier one.
  std::printf("GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\n");
  const bool has_pattern = cmdline_get_value_index("-gpu_name") != 0;
  const std::string pattern = cmdline_get_option_value("-gpu_name");
  int chosen_override = -1;
  for (size_t i = 0; i < devices.size(); ++i) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(devices[i], &props);
    // A plain substring test. When GPUs 0 and 2 both match, both are announced as the override and
    // 2 is kept.
    if (has_pattern && std::strstr(props.deviceName, pattern.c_str())) {
      std::printf("GPU Override to %s\n", props.deviceName);
      chosen_override = static_cast<int>(i);
    }
    std::printf("GPU:%d %s\n", static_cast<int>(i), props.deviceName);
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(devices[i], &props);
    // With an override only its index counts, whatever the device type; without one the first
    // discrete GPU wins.
    const bool pick = chosen_override >= 0 ? static_cast<int>(i) == chosen_override
                                           : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    if (pick) {
      std::printf("Running on:%s\n", props.deviceName);
      return devices[i];
    }
  }
  // Reached when no pattern matched and no GPU is discrete, for example on a machine with
  // integrated graphics alone. The list must not be empty, which vulkanSetupDevice checks before
  // calling.
  return devices[0];
}

}  // namespace

// The order is fixed by what each step needs: instance, GPU, its properties and features, logical
// device, then descriptor pool and allocator. Returns false when there is no instance or no GPU; a
// device that cannot be created ends the process instead.
bool vulkanSetupDevice(const VulkanSetupOptions& options) {
  if (!create_instance(options)) return false;

  uint32_t gpu_count = 0;
  vkEnumeratePhysicalDevices(Vulkan.instance, &gpu_count, nullptr);
  std::vector<VkPhysicalDevice> gpus(gpu_count);
  vkEnumeratePhysicalDevices(Vulkan.instance, &gpu_count, gpus.data());
  if (gpus.empty()) {
    std::fprintf(stderr, "No Vulkan device found\n");
    return false;
  }
  Vulkan.physical_device = choose_gpu(gpus);
  std::fflush(stdout);

  uint32_t family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(Vulkan.physical_device, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(Vulkan.physical_device, &family_count, families.data());
  // Takes the first graphics family, the same one PickQueueFamily gives for a graphics request, so
  // this index and the family of Vulkan.graphics_queue agree.
  for (uint32_t i = 0; i < family_count; ++i) {
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      Vulkan.graphics_queue_family = i;
      break;
    }
  }

  auto* device = new VulkanDevice(Vulkan.physical_device);
  VulkanCapabilities& caps = Vulkan.caps;
  // At first a capability means that the extension is listed. Where a feature bit must also be
  // set, as for memory priority, the feature query below corrects it.
  caps.subgroup_size_control = device->HasExtension("VK_EXT_subgroup_size_control");
  caps.fragment_shading_rate = device->HasExtension("VK_KHR_fragment_shading_rate");
  caps.memory_budget = device->HasExtension("VK_EXT_memory_budget");
  caps.memory_priority = device->HasExtension("VK_EXT_memory_priority");
  caps.depth_clip_control = device->HasExtension("VK_EXT_depth_clip_control");
  caps.conservative_rasterization = device->HasExtension("VK_EXT_conservative_rasterization");
  // Kept local because the extension alone does not settle these: each also depends on feature
  // bits read further down.
  const bool has_shader_clock = device->HasExtension("VK_KHR_shader_clock");
  const bool has_eds3 = device->HasExtension("VK_EXT_extended_dynamic_state3");
  const bool has_atomic_float = device->HasExtension("VK_EXT_shader_atomic_float");

  // Properties, in one chain.
  uint32_t subgroup_size = 0;
  {
    VkPhysicalDeviceVulkan11Properties p11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
    VkPhysicalDeviceVulkan12Properties p12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
    VkPhysicalDeviceConservativeRasterizationPropertiesEXT conservative{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONSERVATIVE_RASTERIZATION_PROPERTIES_EXT};
    VkPhysicalDeviceFragmentShadingRatePropertiesKHR fsr{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_PROPERTIES_KHR};
    VkPhysicalDeviceSubgroupSizeControlProperties subgroup{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES};
    void* head = nullptr;
    void* tail = nullptr;
    chain_append(head, tail, p11);
    chain_append(head, tail, p12);
    // Structures of an extension are chained only when the GPU lists it, as the query may not be
    // given structures of extensions the device does not support.
    if (caps.conservative_rasterization) chain_append(head, tail, conservative);
    if (caps.fragment_shading_rate) chain_append(head, tail, fsr);
    if (caps.subgroup_size_control) chain_append(head, tail, subgroup);
    VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props2.pNext = head;
    vkGetPhysicalDeviceProperties2(Vulkan.physical_device, &props2);
    subgroup_size = p11.subgroupSize;
    // Without the extension the structure was not filled in, so the limits in caps keep their
    // defaults.
    if (caps.subgroup_size_control) {
      caps.min_subgroup_size = subgroup.minSubgroupSize;
      caps.max_subgroup_size = subgroup.maxSubgroupSize;
    }
  }

  // Features, in one chain.
  VkPhysicalDeviceShaderClockFeaturesKHR clock{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR};
  // clock, fsr and priority are declared outside the query's block because they are used again:
  // once filled in, they are chained into device creation and request exactly what the GPU
  // reported.
  VkPhysicalDeviceFragmentShadingRateFeaturesKHR fsr{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR};
  VkPhysicalDeviceMemoryPriorityFeaturesEXT priority{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PRIORITY_FEATURES_EXT};
  // The structures named as supported are only read. Separate ones carry the requests, so that
  // just the chosen features are switched on.
  VkPhysicalDeviceExtendedDynamicState3FeaturesEXT eds3_supported{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT};
  VkPhysicalDeviceSubgroupSizeControlFeatures subgroup_supported{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES};
  VkPhysicalDeviceShaderAtomicFloatFeaturesEXT atomic_float_supported{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT};
  {
    VkPhysicalDeviceScalarBlockLayoutFeatures scalar{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
    VkPhysicalDevice16BitStorageFeatures storage16{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES};
    void* head = nullptr;
    void* tail = nullptr;
    chain_append(head, tail, scalar);
    chain_append(head, tail, storage16);
    if (has_shader_clock) chain_append(head, tail, clock);
    if (caps.fragment_shading_rate) chain_append(head, tail, fsr);
    if (caps.memory_priority) chain_append(head, tail, priority);
    if (has_eds3) chain_append(head, tail, eds3_supported);
    if (caps.subgroup_size_control) chain_append(head, tail, subgroup_supported);
    if (has_atomic_float) chain_append(head, tail, atomic_float_supported);
    VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features2.pNext = head;
    vkGetPhysicalDeviceFeatures2(Vulkan.physical_device, &features2);
    // A structure that was not chained keeps its zeros, so a missing extension and a missing
    // feature bit both leave these capabilities off.
    caps.shader_clock = has_shader_clock && clock.shaderDeviceClock;
    if (!priority.memoryPriority) caps.memory_priority = false;
    caps.dynamic_polygon_mode = has_eds3 && eds3_supported.extendedDynamicState3PolygonMode;
    caps.dynamic_color_write_mask = has_eds3 && eds3_supported.extendedDynamicState3ColorWriteMask;
  }
  // Full subgroups count only when the extension is present and its feature bit is set.
  // vulkanQueueQuietForDriver reads the resulting traits.
  Vulkan.traits = deviceTraitsFrom(device->properties, subgroup_size,
                                   caps.subgroup_size_control && subgroup_supported.computeFullSubgroups);

  // These core features are requested without a check. A GPU that lacks one makes vkCreateDevice
  // fail with VK_ERROR_FEATURE_NOT_PRESENT, which ends the process below; the same goes for the
  // Vulkan 1.2 features.
  VkPhysicalDeviceFeatures enabled{};
  enabled.independentBlend = VK_TRUE;
  enabled.geometryShader = VK_TRUE;
  enabled.tessellationShader = VK_TRUE;
  enabled.depthClamp = VK_TRUE;
  enabled.fillModeNonSolid = VK_TRUE;
  enabled.vertexPipelineStoresAndAtomics = VK_TRUE;
  enabled.fragmentStoresAndAtomics = VK_TRUE;
  enabled.shaderInt64 = VK_TRUE;
  enabled.shaderInt16 = VK_TRUE;

  // The feature chain handed to device creation. Optional features stay out, with their
  // extensions, when the device lacks them.
  VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
  dynamic_rendering.dynamicRendering = VK_TRUE;
  VkPhysicalDeviceSubgroupSizeControlFeatures subgroup{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES};
  subgroup.subgroupSizeControl = VK_TRUE;
  subgroup.computeFullSubgroups = VK_TRUE;
  // Vulkan forbids chaining this structure together with the single-feature ones it covers. Scalar
  // block layout, for example, has to be requested here and not through its own structure.
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  v12.shaderBufferInt64Atomics = VK_TRUE;
  v12.shaderSharedInt64Atomics = VK_TRUE;
  v12.shaderFloat16 = VK_TRUE;
  v12.shaderInt8 = VK_TRUE;
  v12.descriptorIndexing = VK_TRUE;
  v12.descriptorBindingPartiallyBound = VK_TRUE;
  v12.samplerFilterMinmax = VK_TRUE;
  v12.scalarBlockLayout = VK_TRUE;
  v12.separateDepthStencilLayouts = VK_TRUE;
  v12.hostQueryReset = VK_TRUE;
  // The memory allocator is created with its device address flag further down, which requires this
  // feature.
  v12.bufferDeviceAddress = VK_TRUE;
  VkPhysicalDeviceExtendedDynamicState3FeaturesEXT eds3{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT};
  // Requests just the two dynamic states the GPU reported, so a device with the extension but
  // without one of them can still be created.
  eds3.extendedDynamicState3PolygonMode = caps.dynamic_polygon_mode;
  eds3.extendedDynamicState3ColorWriteMask = caps.dynamic_color_write_mask;
  VkPhysicalDeviceExtendedDynamicState2FeaturesEXT eds2{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT};
  VkPhysicalDeviceSynchronization2Features sync2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
  sync2.synchronization2 = VK_TRUE;
  VkPhysicalDeviceDepthClipControlFeaturesEXT depth_clip{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT};
  depth_clip.depthClipControl = VK_TRUE;
  // SPIR-V 1.6 compute stages declare their local size with LocalSizeId.
  VkPhysicalDeviceMaintenance4Features maintenance4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES};
  maintenance4.maintenance4 = VK_TRUE;
  VkPhysicalDeviceShaderAtomicFloatFeaturesEXT atomic_float{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT};
  atomic_float.shaderBufferFloat32Atomics = atomic_float_supported.shaderBufferFloat32Atomics;
  // Set without a check because the structure joins the chain only when the GPU reported this very
  // feature.
  atomic_float.shaderBufferFloat32AtomicAdd = VK_TRUE;

  // The chain points into this function's local variables, so CreateDevice has to be called before
  // they go out of scope.
  void* head = nullptr;
  void* tail = nullptr;
  chain_append(head, tail, dynamic_rendering);
  // Each condition in this chain must match the one that adds the extension below. A structure
  // chained without its extension, or a feature requested without support, makes the creation
  // invalid.
  if (caps.shader_clock) chain_append(head, tail, clock);
  if (caps.subgroup_size_control) chain_append(head, tail, subgroup);
  if (caps.fragment_shading_rate) chain_append(head, tail, fsr);
  chain_append(head, tail, v12);
  if (has_eds3) chain_append(head, tail, eds3);
  chain_append(head, tail, eds2);
  chain_append(head, tail, sync2);
  chain_append(head, tail, maintenance4);
  if (caps.depth_clip_control) chain_append(head, tail, depth_clip);
  if (caps.memory_priority) chain_append(head, tail, priority);
  // Float additions by atomics on storage buffers (the normal rebuild's sums): enabled
  // whenever the device has them (vulkanHasBufferFloatAtomicAdd).
  const bool atomic_float_add = has_atomic_float && atomic_float_supported.shaderBufferFloat32AtomicAdd;
  if (atomic_float_add) chain_append(head, tail, atomic_float);
  buffer_float_atomic_add = atomic_float_add;

  // These, and synchronization2 below, are required: on a GPU without one of them CreateDevice
  // prints its name and fails, and the process exits.
  std::vector<const char*> extensions = {"VK_KHR_shader_non_semantic_info", "VK_KHR_dynamic_rendering",
                                         "VK_EXT_extended_dynamic_state2"};
  if (has_eds3) extensions.push_back("VK_EXT_extended_dynamic_state3");
  if (caps.fragment_shading_rate) extensions.push_back("VK_KHR_fragment_shading_rate");
  if (caps.subgroup_size_control) extensions.push_back("VK_EXT_subgroup_size_control");
  if (caps.shader_clock) extensions.push_back("VK_KHR_shader_clock");
  // Conservative rasterization is optional: a render state asking for it is ignored without.
  if (caps.conservative_rasterization) extensions.push_back("VK_EXT_conservative_rasterization");
  extensions.push_back("VK_KHR_synchronization2");
  // The chained structures' extensions, and the budget the allocator reads.
  if (caps.depth_clip_control) extensions.push_back("VK_EXT_depth_clip_control");
  if (caps.memory_priority) extensions.push_back("VK_EXT_memory_priority");
  if (caps.memory_budget) extensions.push_back("VK_EXT_memory_budget");
  if (atomic_float_add) extensions.push_back("VK_EXT_shader_atomic_float");

  // No return path is needed after a failure, since vulkanFatalExit does not come back.
  if (VkResult result = device->CreateDevice(enabled, extensions, head); result != VK_SUCCESS) {
    vulkanFatalExit("Could not create Vulkan device: \n" + vulkanResultName(result), static_cast<int>(result));
  }
  // From here on vulkanDevice() and the other accessors see the device. It is stored only after it
  // was created, so they never hand out a half-made one. Vulkan owns it until vulkanShutdownDevice
  // deletes it.
  Vulkan.device = device;
  vkGetDeviceQueue(device->logical_device, device->queue_family_indices.graphics, 0, &Vulkan.graphics_queue);

  // The user interface's descriptor pool: every core descriptor type, sets freeable.
  {
    std::vector<VkDescriptorPoolSize> sizes;
    // The core descriptor types are numbered 0 to 10 without gaps, which is what allows the loop.
    // That makes 11 types with 1000 descriptors each, and room for 11 * 1000 = 11000 sets.
    for (int type = VK_DESCRIPTOR_TYPE_SAMPLER; type <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT; ++type)
      sizes.push_back({static_cast<VkDescriptorType>(type), 1000});
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = 1000 * static_cast<uint32_t>(sizes.size());
    pool.poolSizeCount = static_cast<uint32_t>(sizes.size());
    pool.pPoolSizes = sizes.data();
    VK_CHECKED(kSource, vkCreateDescriptorPool(device->logical_device, &pool, nullptr, &Vulkan.UiDescriptorPool));
  }

  // Memory allocator.
  {
    VmaAllocatorCreateInfo info{};
    info.physicalDevice = Vulkan.physical_device;
    info.device = device->logical_device;
    info.instance = Vulkan.instance;
    info.vulkanApiVersion = VK_API_VERSION_1_3;
    info.flags = VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
    // The allocator may use the budget query only if its extension was enabled on the device,
    // which the same capability decided above.
    if (caps.memory_budget) info.flags |= VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT;
    VmaAllocator allocator = nullptr;
    vulkanCheckResult(vmaCreateAllocator(&info, &allocator));
    Vulkan.allocator = allocator;
  }
  return true;
}

// Undoes set-up in reverse, and also copes with one that stopped early, since each handle is
// tested before use.
void vulkanShutdownDevice() {
  if (Vulkan.device && Vulkan.device->logical_device) {
    // Whatever the wait answers (a lost device among them), nothing runs on the device
    // any more: what waits gave up on goes first, while the device exists.
    vkDeviceWaitIdle(Vulkan.device->logical_device);
    // Must come before the command pools are destroyed, because abandoned command buffers are
    // freed back into the pool they came from.
    vulkanReleaseAbandoned(Vulkan.device->logical_device);
  }
  // The layers above release their objects while the device and allocator still exist.
  if (VulkanHooks().device_shutdown) VulkanHooks().device_shutdown();
  // The allocator frees its memory through the device, so it goes after the hook has released the
  // objects above it and before the device is deleted.
  if (Vulkan.allocator) vmaDestroyAllocator(Vulkan.allocator);
  if (Vulkan.UiDescriptorPool)
    vkDestroyDescriptorPool(Vulkan.device->logical_device, Vulkan.UiDescriptorPool, nullptr);
  // The destructor destroys the command pool and the logical device. Deleting null does nothing,
  // which covers a set-up that found no GPU.
  delete Vulkan.device;
  // The messenger belongs to the instance and must go before it. Coming after the device, it can
  // still report problems from the device's destruction.
  if (Vulkan.messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(Vulkan.instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(Vulkan.instance, Vulkan.messenger, nullptr);
  }
  if (Vulkan.instance) vkDestroyInstance(Vulkan.instance, nullptr);
  // Clears all handles, capabilities and traits, so that the accessors report no device and
  // vulkanSetupDevice can start afresh.
  Vulkan = VulkanState{};
  buffer_float_atomic_add = false;
}
