#pragma once
// Where entities and the camera controller reach into the component graph and the
// variable tree. Kept in one place so that the rest of the entity code depends only
// on these few calls. Main thread only.
class ComponentGroup;
class EngineComponent;

// The component with that instance id in the group tree, or null.
EngineComponent* entity_find_component_by_id(ComponentGroup* root, int instance_id);
// The component in the current project's root group that has the same instance id
// as owner, or null when the current project has none.
EngineComponent* entity_find_owner_in_current_project(EngineComponent* owner);
// Writes a pose into the owner's position and rotation variables and announces each
// change on the owner's variable branch, the position first. False when the owner
// has no transform variables.
bool entity_write_owner_transform(EngineComponent* owner, const float position[3],
                                  const float rotation_degrees[3]);
