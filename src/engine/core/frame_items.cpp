/*
 * Collects what components draw into one global list, with every push going through frameitemPush,
 * which stamps the current project on the item; frameitems_remove_project later selects by that
 * stamp.
 */
#include "engine/core/frame_items.h"

#include <cstring>

#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

std::vector<FrameItem> FrameItemList;

FrameItem& frameitemPush(EngineComponent* component, int32_t index, void* owner, const Matrix& local,
                         const Matrix& world, const void* bounds, int32_t value) {
  FrameItem& item = FrameItemList.emplace_back();
  item.component = component ? component->instance_id : 0;
  item.index = index;
  item.project = CurrentProject;
  item.owner = owner;
  item.local = local;
  item.world = world;
  // Null bounds leave the zeros from the item's initialiser.
  if (bounds) std::memcpy(item.bounds, bounds, sizeof(item.bounds));
  item.value = value;
  item.highlighted = component && (component->selected || component->highlighted);
  item.pushed = true;
  return item;
}

void frameitemPushComponent(EngineComponent* component, void* owner, const Matrix& local,
                            const Matrix& world, const void* bounds, int32_t value) {
  frameitemPush(component, -1, owner, local, world, bounds, value);
}

void frameitemPushSelf(EngineComponent* component, void* owner, const Matrix& local, const Matrix& world,
                       const void* bounds) {
  // The flags are overwritten after the shared push: a component that is highlighted but not
  // selected comes out of frameitemPush as highlighted and is turned back here.
  FrameItem& item = frameitemPush(component, -1, owner, local, world, bounds, 0);
  item.highlighted = component && component->selected;
  item.pushed = false;
}

void frameitems_remove_project(ProjectContext* context) {
  std::erase_if(FrameItemList, [context](const FrameItem& item) { return item.project == context; });
}
