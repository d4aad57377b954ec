#pragma once
// The graph's listener on a project's resource registry: it forwards resource changes
// and replacements to the components whose variables or inputs use the resource.
// - One instance for the whole run, registered once with each project's registry when
//   its graph has been loaded, never removed. It holds no data and works on the
//   current project's graph, so the project must be current when the registry calls it.
// Main thread only.
#include "engine/core/resource_registry.h"

class GraphManager : public ResourceModifiedListener, public ResourceReplacedListener {
 public:
  // Every component (walk order): VariableChanged for each resource variable naming the
  // resource, then InputChanged for each input linked to an output publishing it.
  void ResourceModified(Resource* resource) override;
  // VariableResourceReplaced for each resource variable naming the old resource; the
  // variable keeps its resource name.
  void ResourceReplaced(Resource* old_resource, Resource* new_resource) override;
};

extern GraphManager GlobalGraphManager;
