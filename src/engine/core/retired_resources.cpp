/*
 * Moves records from a registry's map into a process-wide table, keyed by the registry's address,
 * that owns them until that registry's entry is erased.
 */
#include "engine/core/retired_resources.h"

#include <map>
#include <memory>
#include <vector>

#include "engine/core/resource_registry.h"

namespace {

// Kept by registry; reachable for the process's life like the projects themselves.
std::map<const ResourceRegistry*, std::vector<std::unique_ptr<Resource>>>& retired_records() {
  static auto* kept = new std::map<const ResourceRegistry*, std::vector<std::unique_ptr<Resource>>>();
  return *kept;
}

}  // namespace

void resource_retire(ResourceRegistry* registry, Resource* resource) {
  if (!registry || !resource) return;
  for (auto it = registry->resources.begin(); it != registry->resources.end(); ++it) {
    // Only the map entry goes; the record stays valid for those still pointing at it.
    if (it->second == resource) {
      registry->resources.erase(it);
      break;
    }
  }
  std::vector<std::unique_ptr<Resource>>& kept = retired_records()[registry];
  // Two unique_ptrs to one record would delete it twice.
  for (const auto& record : kept) {
    if (record.get() == resource) return;
  }
  // The table owns the record from here on, so it must come from new and nobody else may delete
  // it.
  kept.emplace_back(resource);
}

size_t resource_retired_count(const ResourceRegistry* registry) {
  auto found = retired_records().find(registry);
  return found == retired_records().end() ? 0 : found->second.size();
}

void resource_retired_free(const ResourceRegistry* registry) { retired_records().erase(registry); }
