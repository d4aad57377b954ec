#include "engine/core/graph_index.h"

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"

namespace {

// More roots than this at once (groups made for a paste, subgroups asked about) and the
// indexes are dropped rather than kept growing.
constexpr size_t kMaxIndexedRoots = 8;

// Where the index found a component or a group: the group whose list held it, and its
// place in that list.
struct Place {
  ComponentGroup* group = nullptr;
  uint32_t at = 0;
};

class RootIndex {
 public:
  explicit RootIndex(ComponentGroup* root) { Build(root); }

  void Build(ComponentGroup* root) {
    root_ = root;
    pins_.clear();
    components_.clear();
    places_.clear();
    group_places_.clear();
    absent_pins_.clear();
    absent_components_.clear();
    if (!root) return;
    // Groups and components in the walk's order (a group's own components, then each
    // child's subtree): the first owner of an id in that order is the walk's answer.
    std::vector<ComponentGroup*> pending = {root};
    while (!pending.empty()) {
      ComponentGroup* group = pending.back();
      pending.pop_back();
      for (uint32_t at = 0; at < group->components.size(); ++at) {
        EngineComponent* component = group->components[at];
        places_.try_emplace(component, Place{group, at});
        components_.try_emplace(component->instance_id, component);
        for (InputPin* pin : component->all_inputs) pins_.try_emplace(pin->id, GraphPinOwner{component, pin, nullptr});
        for (OutputPin* pin : component->all_outputs) {
          pins_.try_emplace(pin->id, GraphPinOwner{component, nullptr, pin});
        }
      }
      for (uint32_t at = static_cast<uint32_t>(group->child_groups.size()); at-- > 0;) {
        ComponentGroup* child = group->child_groups[at];
        group_places_.try_emplace(child, Place{group, at});
        pending.push_back(child);
      }
    }
  }

  // Found: the owner, as the index holds it; else null with `known_absent` telling
  // whether a walk already failed to find it.
  const GraphPinOwner* Pin(int32_t pin_id, bool& known_absent) const {
    auto found = pins_.find(pin_id);
    known_absent = found == pins_.end() && absent_pins_.count(pin_id) != 0;
    return found == pins_.end() ? nullptr : &found->second;
  }
  EngineComponent* Component(int32_t instance_id, bool& known_absent) const {
    auto found = components_.find(instance_id);
    known_absent = found == components_.end() && absent_components_.count(instance_id) != 0;
    return found == components_.end() ? nullptr : found->second;
  }
  void PinAbsent(int32_t pin_id) { absent_pins_.insert(pin_id); }
  void ComponentAbsent(int32_t instance_id) { absent_components_.insert(instance_id); }

  // Whether the component is still where the index found it, in a group still where it
  // was, up to the root: a list edited by hand since shows here. As many steps as the
  // groups nest.
  bool StillInTree(EngineComponent* component) const {
    auto place = places_.find(component);
    if (place == places_.end()) return false;
    ComponentGroup* group = place->second.group;
    if (place->second.at >= group->components.size() || group->components[place->second.at] != component) return false;
    while (group != root_) {
      auto above = group_places_.find(group);
      if (above == group_places_.end()) return false;
      const Place& in = above->second;
      if (in.at >= in.group->child_groups.size() || in.group->child_groups[in.at] != group) return false;
      group = in.group;
    }
    return true;
  }

 private:
  ComponentGroup* root_ = nullptr;
  tsl::robin_map<int32_t, GraphPinOwner> pins_;
  tsl::robin_map<int32_t, EngineComponent*> components_;
  tsl::robin_map<const EngineComponent*, Place> places_;
  tsl::robin_map<const ComponentGroup*, Place> group_places_;
  tsl::robin_set<int32_t> absent_pins_;
  tsl::robin_set<int32_t> absent_components_;
};

struct Indexes {
  uint64_t generation = 1;
  uint64_t built_for = 0;  // the generation the indexes below were made in
  tsl::robin_map<ComponentGroup*, RootIndex> by_root;
};

Indexes& indexes() {
  static Indexes all;
  return all;
}

RootIndex& index_of(ComponentGroup* root) {
  Indexes& all = indexes();
  if (all.built_for != all.generation) {
    all.by_root.clear();
    all.built_for = all.generation;
  }
  auto found = all.by_root.find(root);
  if (found != all.by_root.end()) return found.value();
  if (all.by_root.size() >= kMaxIndexedRoots) all.by_root.clear();
  return all.by_root.try_emplace(root, root).first.value();
}

// The pin as the owner's lists hold it now, the owner still in the tree (the index may
// be older than a list edited by hand).
bool still_owns(const RootIndex& index, const GraphPinOwner& hit, int32_t pin_id) {
  const EngineComponent* c = hit.component;
  if (!index.StillInTree(hit.component)) return false;
  // The pin is read only once the owner's list shows it is still there.
  if (hit.input) {
    return std::find(c->all_inputs.begin(), c->all_inputs.end(), hit.input) != c->all_inputs.end() &&
           hit.input->id == pin_id;
  }
  return std::find(c->all_outputs.begin(), c->all_outputs.end(), hit.output) != c->all_outputs.end() &&
         hit.output->id == pin_id;
}

GraphPinOwner walk_for_pin(ComponentGroup* root, int32_t pin_id) {
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    for (InputPin* pin : (*it)->all_inputs) {
      if (pin->id == pin_id) return {*it, pin, nullptr};
    }
    for (OutputPin* pin : (*it)->all_outputs) {
      if (pin->id == pin_id) return {*it, nullptr, pin};
    }
  }
  return {};
}

int g_steady_depth = 0;
uint64_t g_steady_epoch = 0;
uint64_t g_steady_count = 0;

}  // namespace

void graph_shape_changed() { ++indexes().generation; }

uint64_t graph_shape_generation() { return indexes().generation; }

GraphPinOwner graph_index_find_pin(ComponentGroup* root, int32_t pin_id) {
  // No pin has id 0: a dead link.
  if (!root || pin_id == 0) return {};
  RootIndex& index = index_of(root);
  bool known_absent = false;
  if (const GraphPinOwner* hit = index.Pin(pin_id, known_absent)) {
    if (still_owns(index, *hit, pin_id)) return *hit;
    // The tree changed without telling: the index is made again, and then answers.
    index.Build(root);
    hit = index.Pin(pin_id, known_absent);
    if (hit) return *hit;
    index.PinAbsent(pin_id);
    return {};
  }
  if (known_absent) return {};
  // Not in the index: a walk answers, and the index is made again when the walk finds
  // what it lacks.
  const GraphPinOwner walked = walk_for_pin(root, pin_id);
  if (walked.component) {
    index.Build(root);
  } else {
    index.PinAbsent(pin_id);
  }
  return walked;
}

EngineComponent* graph_index_find_component(ComponentGroup* root, int32_t instance_id) {
  if (!root) return nullptr;
  RootIndex& index = index_of(root);
  bool known_absent = false;
  if (EngineComponent* hit = index.Component(instance_id, known_absent)) {
    if (index.StillInTree(hit)) return hit;
    index.Build(root);
    hit = index.Component(instance_id, known_absent);
    if (hit) return hit;
    index.ComponentAbsent(instance_id);
    return nullptr;
  }
  if (known_absent) return nullptr;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    if ((*it)->instance_id == instance_id) {
      index.Build(root);
      return *it;
    }
  }
  index.ComponentAbsent(instance_id);
  return nullptr;
}

GraphLinksSteady::GraphLinksSteady() {
  if (g_steady_depth++ == 0) g_steady_epoch = ++g_steady_count;
}

GraphLinksSteady::~GraphLinksSteady() {
  if (--g_steady_depth == 0) g_steady_epoch = 0;
}

uint64_t graph_links_steady_epoch() { return g_steady_epoch; }
