#pragma once
// The scene hierarchy of the current project frame: one node per component that
// placed itself this frame, with its world matrix and a pointer to its own transform.
// Stand-in until the renderer resolves parents: the map is kept and cleared here, and
// nodes are filled by whoever registers a transform. Main thread only.
#include "engine/core/math.h"

class EngineComponent;

struct SceneHierarchyNode {
  Matrix world{};               // parent world times own transform
  Matrix* transform = nullptr;  // the component's own transform (its render item's)
};

// Finds the component's node, inserting an empty one when it has none. The
// reference stays valid until the hierarchy is cleared.
SceneHierarchyNode& scene_hierarchy_get_node(EngineComponent* component);
// Finds the component's node without inserting; null when it has none this frame.
SceneHierarchyNode* scene_hierarchy_find_node(EngineComponent* component);
// Forgets every node (start of a project frame).
void scene_hierarchy_clear();
