#pragma once
// The scene hierarchy of the current project frame: one node per component that
// placed itself this frame, with its world matrix and a pointer to its own transform.
// - The renderer's scene frame clears it at the start of every project frame and
//   fills it from the frame's render items, parents and look-at targets resolved.
// - It lives here, below the renderer, because the core reads it during the rest of
//   the frame: the camera controller follows an owner's node and
//   get_component_transform copies one.
// Main thread only.
#include <unordered_map>

#include "engine/core/math.h"

class EngineComponent;

struct SceneHierarchyNode {
  Matrix world{};               // parent world times own transform
  Matrix* transform = nullptr;  // the component's own transform (its render item's)
};

// Keyed by component pointer; its nodes stay where they are while the map grows, so
// pointers to them and into the items they point at stay valid.
using SceneHierarchyMap = std::unordered_map<EngineComponent*, SceneHierarchyNode>;

// The current project frame's hierarchy.
SceneHierarchyMap& scene_hierarchy_map();
// Finds the component's node, inserting an empty one when it has none. The
// reference stays valid until the hierarchy is cleared.
SceneHierarchyNode& scene_hierarchy_get_node(EngineComponent* component);
// Finds the component's node without inserting; null when it has none this frame.
SceneHierarchyNode* scene_hierarchy_find_node(EngineComponent* component);
// Forgets every node (start of a project frame); the map keeps its storage.
void scene_hierarchy_clear();
