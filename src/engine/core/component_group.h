#pragma once
// A node of a project's component graph. Only the fields a new project's root needs
// exist so far; children and components arrive with the component graph.
#include <cstdint>
#include <string>

class ComponentGroup {
 public:
  uint64_t uuid = 0;
  std::string name;
  bool enabled = true;
  bool open = true;
  bool gizmo = true;
};
