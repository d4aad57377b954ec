/*
 * Creates and deletes entity resources; the component is only pointed to, not freed here.
 */
#include "engine/core/entity_resource.h"

Resource* entity_resource_create(EngineComponent* component) {
  auto* resource = new EntityResource;
  resource->type = 21;
  resource->name = "<ECResource>";
  resource->component = component;
  return resource;
}

void entity_resource_destroy(Resource* resource) { delete resource; }
