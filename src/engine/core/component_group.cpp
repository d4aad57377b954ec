/*
 * Implements the group tree: ownership, the enabled flags, two walks without recursion, and the
 * look-ups. Both iterators keep a stack of groups, each with the index of the child to visit next,
 * and resume from its top. Look-ups by uuid walk the tree to the first match, while those by
 * instance or pin id ask the graph index. Changes to the lists made here therefore end with
 * graph_shape_changed.
 */
#include "engine/core/component_group.h"

#include <utility>

#include "engine/core/engine_component.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"

// Deleting a child group runs this same destructor, so the whole subtree goes. The parent's
// child_groups is not touched: whoever deletes a single group must take it out of that list too.
ComponentGroup::~ComponentGroup() {
  for (EngineComponent* component : components) delete component;
  for (ComponentGroup* group : child_groups) delete group;
  graph_shape_changed();
}

// Takes ownership, so a component may be added once and to one group only; a second entry would be
// deleted twice.
void ComponentGroup::AddComponent(EngineComponent* component) {
  components.push_back(component);
  graph_shape_changed();
}

ComponentGroup* ComponentGroup::AddGroup(const std::string& group_name) {
  auto* group = new ComponentGroup();
  group->uuid = uuid_generate();
  group->name = group_name;
  child_groups.push_back(group);
  graph_shape_changed();
  return group;
}

std::vector<EngineComponent*> ComponentGroup::GetComponentsOfType(int32_t type_index) {
  std::vector<EngineComponent*> result;
  for (EngineComponent* component : components) {
    if (component->type_index == type_index) result.push_back(component);
  }
  return result;
}

void ComponentGroup::PropagateEnabled(bool enabled_outside) {
  std::vector<std::pair<ComponentGroup*, bool>> pending{{this, enabled_outside}};
  while (!pending.empty()) {
    auto [group, outside] = pending.back();
    pending.pop_back();
    // A disabled group switches off everything below it: an enabled grandchild under a disabled
    // child receives outside = false. The groups' own flags stay as they are, so enabling the
    // child and propagating again restores the rest.
    bool effective = outside && group->enabled;
    for (EngineComponent* component : group->components) component->effectively_enabled = effective;
    for (ComponentGroup* child : group->child_groups) pending.push_back({child, effective});
  }
}

ComponentTreeIterator ComponentTreeIterator::begin(ComponentGroup* root) {
  ComponentTreeIterator it;
  it.valid_ = root != nullptr;
  if (!root) return it;
  it.stack_.push_back({root, 0});
  it.current_ = root->components.begin();
  it.end_ = root->components.end();
  it.Settle();
  return it;
}

ComponentTreeIterator ComponentTreeIterator::end() { return ComponentTreeIterator(); }

ComponentTreeIterator& ComponentTreeIterator::operator++() {
  if (!valid_) return *this;
  ++current_;
  Settle();
  return *this;
}

// Moves on while the top group has no component left: into the next child group that
// holds anything, or back up to the parent once every child was visited.
void ComponentTreeIterator::Settle() {
  while (valid_ && current_ == end_) {
    Entry& top = stack_.back();
    if (top.next_child < top.group->child_groups.size()) {
      // The index is advanced before push_back, which may reallocate the stack and leave top
      // dangling.
      ComponentGroup* child = top.group->child_groups[top.next_child++];
      if (!child->components.empty() || !child->child_groups.empty()) {
        stack_.push_back({child, 0});
        // A child with only subgroups starts with current_ equal to end_, so the loop goes
        // straight on into its children.
        current_ = child->components.begin();
        end_ = child->components.end();
      }
      continue;
    }
    stack_.pop_back();
    if (stack_.empty()) {
      valid_ = false;
      current_ = end_ = {};
    }
  }
}

bool ComponentTreeIterator::operator==(const ComponentTreeIterator& other) const {
  // Finished walks are all equal, whatever tree they came from.
  if (!valid_ || !other.valid_) return valid_ == other.valid_;
  // The stacks are compared first: equal stacks mean the same top group, and only iterators of the
  // same list may be compared.
  return stack_ == other.stack_ && current_ == other.current_;
}

GroupTreeIterator GroupTreeIterator::begin(ComponentGroup* root) {
  GroupTreeIterator it;
  it.valid_ = root != nullptr;
  if (!root) return it;
  it.stack_.push_back({root, 0});
  it.current_ = root;
  return it;
}

GroupTreeIterator& GroupTreeIterator::operator++() {
  while (valid_) {
    ComponentTreeIterator::Entry& top = stack_.back();
    if (top.next_child < top.group->child_groups.size()) {
      ComponentGroup* child = top.group->child_groups[top.next_child++];
      // A group without children needs no stack entry. With A (holding A1) and B under the root,
      // the walk yields root, A, A1, B.
      if (!child->child_groups.empty()) stack_.push_back({child, 0});
      current_ = child;
      return *this;
    }
    stack_.pop_back();
    if (stack_.empty()) {
      valid_ = false;
      current_ = nullptr;
    }
  }
  return *this;
}

namespace {
template <typename Match>
EngineComponent* find_component(ComponentGroup* root, Match match) {
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    if (match(*it)) return *it;
  }
  return nullptr;
}
}  // namespace

EngineComponent* find_component_by_id(ComponentGroup* root, int32_t instance_id) {
  return graph_index_find_component(root, instance_id);
}

EngineComponent* find_component_by_uuid(ComponentGroup* root, uint64_t uuid) {
  return find_component(root, [&](EngineComponent* c) { return c->uuid == uuid; });
}

EngineComponent* find_component_by_pin_id(ComponentGroup* root, int32_t pin_id) {
  return graph_index_find_pin(root, pin_id).component;
}

OutputPin* find_output_pin_by_id(ComponentGroup* root, int32_t output_id) {
  return graph_index_find_pin(root, output_id).output;
}

ComponentGroup* find_group_by_uuid(ComponentGroup* root, uint64_t uuid) {
  for (auto it = GroupTreeIterator::begin(root); it.valid(); ++it) {
    if ((*it)->uuid == uuid) return *it;
  }
  return nullptr;
}

bool graph_has_output_id(int32_t id) { return find_output_pin_by_id(CurrentRoot, id) != nullptr; }
