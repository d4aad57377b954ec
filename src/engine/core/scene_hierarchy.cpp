#include "engine/core/scene_hierarchy.h"

#include <unordered_map>

namespace {
// unordered_map keeps references to its elements valid across insertions.
std::unordered_map<EngineComponent*, SceneHierarchyNode>& hierarchy() {
  static std::unordered_map<EngineComponent*, SceneHierarchyNode> map;
  return map;
}
}  // namespace

SceneHierarchyNode& scene_hierarchy_get_node(EngineComponent* component) {
  return hierarchy()[component];
}

SceneHierarchyNode* scene_hierarchy_find_node(EngineComponent* component) {
  auto it = hierarchy().find(component);
  return it == hierarchy().end() ? nullptr : &it->second;
}

void scene_hierarchy_clear() { hierarchy().clear(); }
