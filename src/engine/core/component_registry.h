#pragma once
// The table of every component type: the name stored in graph.json, the category that
// groups and colours it in the editor, the editor's display name and the factory.
// - 135 rows in a fixed order: a row's index is the type index every component of that
//   type carries, so rows are never added, removed or reordered.
// - Names, categories and display names are built before main runs. The component
//   families live above the core, so each installs its factories into its own rows
//   from its start-up function, before any project loads; read-only after that, and
//   then any thread may read it.
// - A row without a factory names a type that cannot be created; the graph loader
//   skips stored components of such types like unknown ones.
#include <array>
#include <cstdint>
#include <string>

class EngineComponent;

enum ComponentCategory : int32_t {
  ComponentCategoryValues = 0,
  ComponentCategoryObjects = 1,
  ComponentCategoryParticles = 2,
  ComponentCategoryImages = 3,
  ComponentCategoryMisc = 4,
  ComponentCategoryInstancing = 5,
  ComponentCategoryResources = 6,
  ComponentCategoryLight = 7,
  ComponentCategoryCamera = 8,
  ComponentCategoryModifierFactors = 9,
  ComponentCategoryOperators = 10,
};

// Makes a new component of the row's type with the given name (the caller owns it):
// constructs the base with the row's index, registers the variables in a new top branch
// named after the component and creates the declared pins.
using ComponentFactory = EngineComponent* (*)(const std::string& name);

struct ComponentTypeInfo {
  std::string type_name;  // as stored in graph.json; compared exactly
  int32_t category = 0;   // a ComponentCategory
  std::string display_name;
  ComponentFactory factory = nullptr;

  // The node colour: hue category / 10.75, saturation 0.4, the given brightness; alpha 1.
  std::array<float, 4> GetColor(float brightness) const;
};

constexpr int kComponentTypeCount = 135;
extern ComponentTypeInfo ComponentTypeRegistry[kComponentTypeCount];

// The row whose type name equals the argument exactly (same length, same bytes), or -1.
int component_type_find(const std::string& type_name);

// Test hook: installs a factory into a row (rows of types not built yet have none).
void component_type_set_factory_for_tests(int index, ComponentFactory factory);
