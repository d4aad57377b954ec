#include "system/vulkan/abandoned_work.h"

#include <utility>
#include <vector>

namespace {

std::vector<AbandonedRelease>& kept() {
  static std::vector<AbandonedRelease> releases;  // main thread only
  return releases;
}

}  // namespace

void vulkanAbandonUntilIdle(AbandonedRelease release) {
  if (release) kept().push_back(std::move(release));
}

void vulkanAbandonFenceUntilIdle(VkFence fence) {
  if (fence == VK_NULL_HANDLE) return;
  vulkanAbandonUntilIdle([fence](VkDevice device) { vkDestroyFence(device, fence, nullptr); });
}

size_t vulkanAbandonedCount() { return kept().size(); }

void vulkanReleaseAbandoned(VkDevice device) {
  // Taken out first: a release must not find itself on the list again.
  std::vector<AbandonedRelease> releases = std::move(kept());
  kept().clear();
  if (device == VK_NULL_HANDLE) return;
  for (AbandonedRelease& release : releases) release(device);
}
