#include "engine/core/entity_resource.h"

// Stand in for the entity resource until the resource head exists: no resource is made,
// so an "entity" output publishes null.
Resource* entity_resource_create(EngineComponent*) { return nullptr; }
void entity_resource_destroy(Resource*) {}
