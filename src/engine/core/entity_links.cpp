/*
 * Bridges entity code to the component graph: components are looked up by instance id, and a pose
 * is stored through the owner's own variables.
 */
#include "engine/core/entity_links.h"

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

EngineComponent* entity_find_component_by_id(ComponentGroup* root, int instance_id) {
  return root ? find_component_by_id(root, instance_id) : nullptr;
}

EngineComponent* entity_find_owner_in_current_project(EngineComponent* owner) {
  return owner ? entity_find_component_by_id(CurrentRoot, owner->instance_id) : nullptr;
}

bool entity_write_owner_transform(EngineComponent* owner, const float position[3],
                                  const float rotation_degrees[3]) {
  Cvar* pos = nullptr;
  Cvar* rot = nullptr;
  Cvar* scale = nullptr;
  // All three pointers start null, and a true answer may leave position or rotation null; that
  // part is then skipped and the result stays true. The scale is fetched but not written.
  if (!owner || !owner->GetTransformVariables(&pos, &rot, &scale)) return false;
  CvarTreeNode* node = owner->GetVariablesNode();
  if (pos) {
    for (int i = 0; i < 3; ++i) pos->value[i] = position[i];
    CvarTreeNotifyChanged(node, pos);
  }
  if (rot) {
    for (int i = 0; i < 3; ++i) rot->value[i] = rotation_degrees[i];
    CvarTreeNotifyChanged(node, rot);
  }
  return true;
}
