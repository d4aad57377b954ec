/*
 * Keeps one node map in a function-local static, built on first use, which the functions here
 * share.
 */
#include "engine/core/scene_hierarchy.h"

namespace {
SceneHierarchyMap& hierarchy() {
  static SceneHierarchyMap map;
  return map;
}
}  // namespace

SceneHierarchyMap& scene_hierarchy_map() { return hierarchy(); }

SceneHierarchyNode& scene_hierarchy_get_node(EngineComponent* component) {
  // A node inserted here has a null transform until the caller sets it.
  return hierarchy()[component];
}

SceneHierarchyNode* scene_hierarchy_find_node(EngineComponent* component) {
  auto it = hierarchy().find(component);
  return it == hierarchy().end() ? nullptr : &it->second;
}

void scene_hierarchy_clear() { hierarchy().clear(); }
