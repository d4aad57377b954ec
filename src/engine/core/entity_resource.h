#pragma once
// The entity resource (pin type 21, named "<ECResource>") that a component's "entity"
// output publishes: the resource head followed by the component it stands for.
struct Resource;
class EngineComponent;

Resource* entity_resource_create(EngineComponent* component);
void entity_resource_destroy(Resource* resource);
