#pragma once
// A project's component graph as a tree of groups. Groups only organise the editor's
// view; links between components ignore group borders.
// - A group owns its child groups and its components.
// - Both walks are depth first, pre-order, children in list order, without recursion:
//   ComponentTreeIterator yields a group's own components, then those of each child
//   group's subtree (groups with nothing in them are skipped); GroupTreeIterator yields
//   the root, then each child group followed by its subtree. The walk order decides
//   processing, saving and which component a lookup finds first.
// - A walk holds positions inside the groups' lists: the tree must not change while a
//   walk is in progress (collect first, change afterwards).
// - The look-ups by pin id and by instance id answer through an index of the tree
//   (graph_index.h), as a walk would; code that edits the group lists by hand, rather
//   than through AddComponent and AddGroup, tells it with graph_shape_changed().
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

class EngineComponent;
class OutputPin;

class ComponentGroup {
 public:
  ComponentGroup() = default;
  ~ComponentGroup();
  ComponentGroup(const ComponentGroup&) = delete;
  ComponentGroup& operator=(const ComponentGroup&) = delete;

  void AddComponent(EngineComponent* component);
  // A new child group with a new uuid, enabled, open and gizmo enabled.
  ComponentGroup* AddGroup(const std::string& name);
  // This group's own components of that type, in order (child groups not included).
  std::vector<EngineComponent*> GetComponentsOfType(int32_t type_index);
  // Sets every component's effectively-enabled flag from the enabled flags of the
  // groups that enclose it (this one included) and the given flag of the outside.
  void PropagateEnabled(bool enabled_outside);

  uint64_t uuid = 0;     // "group_uuid"
  std::string name;      // "group_name"
  bool enabled = true;   // "group_is_enabled"
  bool open = true;      // "group_is_open": unfolded in the editor
  bool gizmo = true;     // "group_is_gizmo_enabled": manipulators for its components
  std::vector<ComponentGroup*> child_groups;
  std::vector<EngineComponent*> components;
};

class ComponentTreeIterator {
 public:
  struct Entry {
    ComponentGroup* group;
    size_t next_child;
    bool operator==(const Entry&) const = default;
  };

  static ComponentTreeIterator begin(ComponentGroup* root);
  static ComponentTreeIterator end();

  EngineComponent* operator*() const { return *current_; }
  ComponentTreeIterator& operator++();
  bool operator==(const ComponentTreeIterator& other) const;
  bool operator!=(const ComponentTreeIterator& other) const { return !(*this == other); }
  ComponentTreeIterator copy() const { return *this; }
  bool valid() const { return valid_; }

 private:
  void Settle();

  // A vector: an empty one allocates nothing, so end() and finished walks cost no heap
  // traffic (lookups walk the tree many times a frame).
  std::vector<Entry> stack_;
  std::vector<EngineComponent*>::iterator current_{};
  std::vector<EngineComponent*>::iterator end_{};
  bool valid_ = false;
};

class GroupTreeIterator {
 public:
  static GroupTreeIterator begin(ComponentGroup* root);

  ComponentGroup* operator*() const { return current_; }
  GroupTreeIterator& operator++();
  bool valid() const { return valid_; }

 private:
  std::vector<ComponentTreeIterator::Entry> stack_;
  ComponentGroup* current_ = nullptr;
  bool valid_ = false;
};

EngineComponent* find_component_by_id(ComponentGroup* root, int32_t instance_id);
EngineComponent* find_component_by_uuid(ComponentGroup* root, uint64_t uuid);
// The component that owns an input or an output with that id.
EngineComponent* find_component_by_pin_id(ComponentGroup* root, int32_t pin_id);
// The output with that id under the root, or null.
OutputPin* find_output_pin_by_id(ComponentGroup* root, int32_t output_id);
ComponentGroup* find_group_by_uuid(ComponentGroup* root, uint64_t uuid);
// Whether a component of the current project owns an output with that id.
bool graph_has_output_id(int32_t id);
