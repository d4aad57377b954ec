/*
 * Moves a registry entry along when its resource is renamed, and formats pass names; the registry
 * lookup must run before the name changes, since the old name is the key.
 */
#include "components/framework/pass_name.h"

#include <fmt/format.h>

#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"

void resRename(Resource* resource, std::string new_name) {
  if (!resource) return;
  if (!CurrentRegistry) {
    resource->name = std::move(new_name);
    return;
  }
  auto& resources = CurrentRegistry->resources;
  auto it = resources.find(resource->name);
  if (it == resources.end()) {
    resource->name = std::move(new_name);
    return;
  }
  resources.erase(it);
  resource->name = std::move(new_name);
  // Insert, or take over the entry that already holds the new name.
  resources[resource->name] = resource;
}

std::string fxFormatPassName(const char* format, const char* class_name, std::string component_name) {
  // The pattern arrives at run time, so fmt checks it here and not while compiling.
  return fmt::format(fmt::runtime(format), class_name, component_name);
}
