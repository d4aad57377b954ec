#include "engine/core/entity_links.h"

#include "engine/core/project_context.h"

// The component graph's lookups and the variable tree's notifications are not
// linked in yet: until then no component is ever found, so cameras with an owner
// follow their own world matrix.

EngineComponent* entity_find_component_by_id(ComponentGroup* root, int instance_id) {
  // To become: return root ? find_component_by_id(root, instance_id) : nullptr;
  return nullptr;
}

EngineComponent* entity_find_owner_in_current_project(EngineComponent* owner) {
  // To become: return owner ? entity_find_component_by_id(CurrentRoot, owner->instance_id) :
  // nullptr;
  return nullptr;
}

bool entity_write_owner_transform(EngineComponent* owner, const float position[3],
                                  const float rotation_degrees[3]) {
  // To become:
  //   Cvar *pos = nullptr, *rot = nullptr, *scale = nullptr;
  //   if (!owner || !owner->GetTransformVariables(&pos, &rot, &scale)) return false;
  //   CvarTreeNode* node = owner->GetVariablesNode();
  //   if (pos) { copy position into pos->value; CvarTreeNotifyChanged(node, pos); }
  //   if (rot) { copy rotation_degrees into rot->value; CvarTreeNotifyChanged(node, rot); }
  //   return true;
  return false;
}
