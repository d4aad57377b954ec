#pragma once
// Listeners on components: status messages a component reports (the editor shows them
// on its node and in the event log) and selections made outside the node editor (the
// timeline). The core calls the lists; the editor appends its listeners once at
// set-up, so both lists stay empty in player mode. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

class ComponentStatusListener {
 public:
  virtual ~ComponentStatusListener() = default;
  // severity 2 is an error.
  virtual void OnComponentStatus(uint64_t component_uuid, int severity, const std::string& text) = 0;
};

class ComponentSelectionListener {
 public:
  virtual ~ComponentSelectionListener() = default;
  virtual void OnComponentSelection(uint64_t component_uuid, bool selected) = 0;
};

extern std::vector<ComponentStatusListener*> ComponentStatusListeners;
extern std::vector<ComponentSelectionListener*> ComponentSelectionListeners;
