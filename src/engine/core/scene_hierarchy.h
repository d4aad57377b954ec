#pragma once
// The scene hierarchy of the current project frame: one node per component that
// placed itself this frame, with its world matrix and a pointer to its own transform.
// - The renderer's scene frame clears it at the start of every project frame and
//   fills it; until the renderer resolves parents, nodes are filled by whoever
//   registers a transform.
// - It lives here, below the renderer, because the core reads it during the rest of
//   the frame: the camera controller follows an owner's node and
//   get_component_transform copies one.
// Main thread only.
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
