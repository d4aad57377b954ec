#pragma once
// The frame's item list: what components drew this frame, for the editor's picking and
// wireframe overlays, which match items to components by instance id and keep those of
// the current project.
// - Components push items while they process; the frame driver empties the list at the
//   start of every driven frame.
// - A pushed item belongs to the project current at the push.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.h"

class EngineComponent;
class ProjectContext;

struct FrameItem {
  std::string name;  // empty but for a camera's item, which carries the component's name
  int32_t component = 0;  // instance id of the component that drew it
  int32_t index = -1;     // sub-item, -1 for the whole component
  ProjectContext* project = nullptr;
  void* owner = nullptr;  // the Camera the item was drawn with, or null
  // What every push hands in: the item's local transform (its own placement below its
  // parent in the scene hierarchy) and its world matrix (the hierarchy's result).
  Matrix local{};
  Matrix world{};
  uint8_t bounds[24] = {};  // the caller's bounds record, copied as it is
  int32_t value = 0;
  bool highlighted = false;
  bool pushed = false;  // false for frameitemPushSelf
};
extern std::vector<FrameItem> FrameItemList;

// Appends an item of the current project; highlighted when the component is selected
// or highlighted. The reference is valid until the next push. bounds: 24 bytes or null.
FrameItem& frameitemPush(EngineComponent* component, int32_t index, void* owner, const Matrix& local,
                         const Matrix& world, const void* bounds, int32_t value);
void frameitemPushComponent(EngineComponent* component, void* owner, const Matrix& local,
                            const Matrix& world, const void* bounds, int32_t value);
// Index -1, value 0, highlighted only when selected, not counted as pushed.
void frameitemPushSelf(EngineComponent* component, void* owner, const Matrix& local, const Matrix& world,
                       const void* bounds);
// Removes the items of that project, keeping the order of the others.
void frameitems_remove_project(ProjectContext* context);
