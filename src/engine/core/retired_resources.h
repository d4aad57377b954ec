#pragma once
// Resource records taken out of a project's registry while others may still hold them
// (an output pin that published one, a listener told of a replacement): the registry
// owns none of its records, so a record erased from the map would otherwise be freed
// too early or never. A retired record is kept for its registry and freed when the
// registry's project goes (project_contexts_reset_for_tests; in the program projects
// live until the process ends, so the records do too, reachable). Its payload (textures,
// objects) stays its maker's. Main thread only.
#include <cstddef>

class ResourceRegistry;
struct Resource;

// Erases the first entry holding resource (name order) from the registry's map and keeps
// the record; a record the map does not hold is kept all the same, one kept twice is
// kept once. Nothing for null.
void resource_retire(ResourceRegistry* registry, Resource* resource);
// How many records are kept for the registry.
size_t resource_retired_count(const ResourceRegistry* registry);
// Frees the records kept for the registry (its project is going).
void resource_retired_free(const ResourceRegistry* registry);
