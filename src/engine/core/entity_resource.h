#pragma once
// The entity resource (pin type 21, named "<ECResource>") that a component's "entity"
// output publishes: the resource head followed by the component it stands for. The
// component owns it and destroys it with its pins.
#include "engine/core/resource.h"

class EngineComponent;

struct EntityResource : Resource {
  EngineComponent* component = nullptr;
};

Resource* entity_resource_create(EngineComponent* component);
void entity_resource_destroy(Resource* resource);
