#include "components/framework/graph_queries.h"

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include <algorithm>

#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "system/log.h"

namespace {

// Every link of the current project by the output it comes from: for one output id
// the consuming components in the tree walk's order, once per link (inputs and their
// links in order). Built once per search instead of walking the tree at every step.
// The storage is reused from call to call (main thread only, never re-entered).
class ConsumerIndex {
 public:
  void Build(ComponentGroup* root) {
    heads_.clear();
    consumers_.clear();
    next_.clear();
    if (!root) return;
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
      EngineComponent* component = *it;
      for (const InputPin* pin : component->all_inputs)
        for (int32_t output_id : pin->connections) Append(output_id, component);
    }
  }

  static constexpr uint32_t kEnd = ~0u;

  // The output's links in order: First gives the place of the first (kEnd: none), Next
  // the one after a place, At the consumer at a place.
  uint32_t First(int32_t output_id) const {
    auto found = heads_.find(output_id);
    return found == heads_.end() ? kEnd : found->second.first;
  }
  uint32_t Next(uint32_t at) const { return next_[at]; }
  EngineComponent* At(uint32_t at) const { return consumers_[at]; }

 private:
  void Append(int32_t output_id, EngineComponent* component) {
    const uint32_t at = static_cast<uint32_t>(consumers_.size());
    consumers_.push_back(component);
    next_.push_back(kEnd);
    auto [slot, inserted] = heads_.try_emplace(output_id, at, at);
    if (!inserted) {
      next_[slot->second.second] = at;
      slot.value().second = at;
    }
  }

  tsl::robin_map<int32_t, std::pair<uint32_t, uint32_t>> heads_;  // first and last link
  std::vector<EngineComponent*> consumers_;
  std::vector<uint32_t> next_;
};

// Depth first from the output along its links, with a stack of its own: a chain of any
// length is followed without exhausting the call stack.
struct DownstreamSearch {
  const std::vector<int32_t>& filter;
  std::vector<EngineComponent*>& out;
  const ConsumerIndex& index;
  tsl::robin_set<const EngineComponent*> on_path;
  uint32_t arrivals = 0;

  bool Wanted(const EngineComponent* component) const {
    return std::find(filter.begin(), filter.end(), component->type_index) != filter.end();
  }

  // A component whose outputs are being followed (none for the start), the output
  // being followed and the place of its next link.
  struct Step {
    const EngineComponent* component;
    size_t output;
    uint32_t link;
  };

  void From(int32_t start_output) {
    std::vector<Step> path = {{nullptr, 0, index.First(start_output)}};
    while (!path.empty()) {
      Step& step = path.back();
      if (step.link == ConsumerIndex::kEnd) {
        const EngineComponent* component = step.component;
        if (component && ++step.output < component->all_outputs.size()) {
          step.link = index.First(component->all_outputs[step.output]->id);
          continue;
        }
        if (component) on_path.erase(component);
        path.pop_back();
        continue;
      }
      EngineComponent* consumer = index.At(step.link);
      step.link = index.Next(step.link);
      if (++arrivals > kDownstreamVisitBudget) {
        LOG_WARNING_AT("find_downstream_components", "Downstream search from output %d stopped after %u visits",
                       start_output, kDownstreamVisitBudget);
        return;
      }
      if (!filter.empty() && Wanted(consumer)) {
        out.push_back(consumer);
        continue;
      }
      // A link back into the current path would lead round the cycle for ever.
      if (!on_path.insert(consumer).second) continue;
      const std::vector<OutputPin*>& outputs = consumer->all_outputs;
      path.push_back({consumer, 0, outputs.empty() ? ConsumerIndex::kEnd : index.First(outputs.front()->id)});
    }
  }
};

// Which components lie on a cycle of links (the "child" inputs not followed), found once
// while the links stay as they are (GraphLinksSteady) instead of once per question: a
// burst of rebuilds along a chain then costs what the chain holds. Strongly connected
// components of the links, found depth first with a stack of its own.
class CycleMembers {
 public:
  // Null outside a GraphLinksSteady scope: the links may change between questions.
  static const CycleMembers* Steady() {
    static CycleMembers members;
    const uint64_t epoch = graph_links_steady_epoch();
    if (epoch == 0 || !CurrentRoot) return nullptr;
    if (members.epoch_ != epoch || members.shape_ != graph_shape_generation() || members.root_ != CurrentRoot) {
      members.Find(CurrentRoot);
      members.epoch_ = epoch;
      members.shape_ = graph_shape_generation();
      members.root_ = CurrentRoot;
    }
    return &members;
  }

  // The set of components that lead back to each other, or kNone when the component is
  // on no cycle.
  static constexpr uint32_t kNone = ~0u;
  uint32_t SetOf(const EngineComponent* component) const {
    auto found = set_of_.find(component);
    return found == set_of_.end() ? kNone : found->second;
  }

 private:
  void Find(ComponentGroup* root) {
    set_of_.clear();
    std::vector<EngineComponent*> components;
    tsl::robin_map<const EngineComponent*, uint32_t> place;
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
      if (place.try_emplace(*it, static_cast<uint32_t>(components.size())).second) components.push_back(*it);
    }
    // Each component's producers, by place.
    std::vector<std::vector<uint32_t>> producers(components.size());
    std::vector<bool> feeds_itself(components.size(), false);
    for (uint32_t at = 0; at < components.size(); ++at) {
      EngineComponent* c = components[at];
      for (const InputPin* pin : c->all_inputs) {
        if (pin == c->child_pin) continue;
        for (int32_t output_id : pin->connections) {
          const GraphPinOwner owner = graph_index_find_pin(root, output_id);
          if (!owner.output) continue;
          auto found = place.find(owner.component);
          if (found == place.end()) continue;
          if (found->second == at) feeds_itself[at] = true;
          producers[at].push_back(found->second);
        }
      }
    }
    // Tarjan's algorithm.
    constexpr uint32_t kUnseen = ~0u;
    std::vector<uint32_t> order(components.size(), kUnseen), low(components.size(), 0);
    std::vector<bool> on_stack(components.size(), false);
    std::vector<uint32_t> stack;
    struct Visit {
      uint32_t at;
      size_t next;
    };
    std::vector<Visit> visits;
    uint32_t counter = 0, sets = 0;
    for (uint32_t start = 0; start < components.size(); ++start) {
      if (order[start] != kUnseen) continue;
      visits.push_back({start, 0});
      order[start] = low[start] = counter++;
      stack.push_back(start);
      on_stack[start] = true;
      while (!visits.empty()) {
        Visit& visit = visits.back();
        const uint32_t at = visit.at;
        if (visit.next < producers[at].size()) {
          const uint32_t to = producers[at][visit.next++];
          if (order[to] == kUnseen) {
            order[to] = low[to] = counter++;
            stack.push_back(to);
            on_stack[to] = true;
            visits.push_back({to, 0});  // `visit` is not used past this point
          } else if (on_stack[to]) {
            low[at] = std::min(low[at], order[to]);
          }
          continue;
        }
        visits.pop_back();
        if (!visits.empty()) low[visits.back().at] = std::min(low[visits.back().at], low[at]);
        if (low[at] != order[at]) continue;
        // `at` heads a set: it and everything above it on the stack.
        size_t first = stack.size();
        while (stack[--first] != at) {
        }
        const bool cycle = stack.size() - first > 1 || feeds_itself[at];
        for (size_t i = first; i < stack.size(); ++i) {
          on_stack[stack[i]] = false;
          if (cycle) set_of_.emplace(components[stack[i]], sets);
        }
        stack.resize(first);
        ++sets;
      }
    }
  }

  uint64_t epoch_ = 0;
  uint64_t shape_ = 0;
  ComponentGroup* root_ = nullptr;
  tsl::robin_map<const EngineComponent*, uint32_t> set_of_;
};

ConsumerIndex& consumer_index() {
  static ConsumerIndex index;
  return index;
}

}  // namespace

const std::vector<int32_t>& renderer_type_filter() {
  // Primitive, Meshrenderer, ParticleRendererBlended, ParticleRendererInstanced,
  // ParticleRendererRibbon, ParticleRendererTrails.
  static const std::vector<int32_t> filter = {53, 1, 21, 20, 22, 23};
  return filter;
}

bool find_downstream_components(const std::vector<int32_t>& filter, int32_t output_id,
                                std::vector<EngineComponent*>& out) {
  ConsumerIndex& index = consumer_index();
  index.Build(CurrentRoot);
  DownstreamSearch search{filter, out, index};
  search.From(output_id);
  return !out.empty();
}

std::vector<Matrix> find_downstream_renderer_transforms(int32_t output_id) {
  std::vector<EngineComponent*> found;
  find_downstream_components(renderer_type_filter(), output_id, found);
  std::vector<Matrix> transforms;
  transforms.reserve(found.size());
  for (EngineComponent* renderer : found) {
    EngineComponent* component = find_component_by_id(CurrentRoot, renderer->instance_id);
    // A renderer that placed no item this frame has no node, or a node without a transform.
    const SceneHierarchyNode* node = component ? scene_hierarchy_find_node(component) : nullptr;
    if (node && node->transform) transforms.push_back(*node->transform);
  }
  return transforms;
}

std::vector<EngineComponent*> find_connected_components_in_group(ComponentGroup* group, int32_t type_index,
                                                                 int32_t output_id) {
  std::vector<EngineComponent*> connected;
  if (!group) return connected;
  for (EngineComponent* component : group->components) {
    if (type_index != kAnyComponentType && component->type_index != type_index) continue;
    const bool linked = std::any_of(component->all_inputs.begin(), component->all_inputs.end(), [&](const InputPin* pin) {
      return std::find(pin->connections.begin(), pin->connections.end(), output_id) != pin->connections.end();
    });
    if (linked) connected.push_back(component);
  }
  return connected;
}

std::vector<EngineComponent*> find_cycle_through(EngineComponent* component) {
  std::vector<EngineComponent*> cycle;
  if (!component || !CurrentRoot) return cycle;
  // While the links stay as they are, a component on no cycle is known at once, and the
  // search keeps to the components that may lead back (no other can).
  const CycleMembers* members = CycleMembers::Steady();
  const uint32_t set = members ? members->SetOf(component) : CycleMembers::kNone;
  if (members && set == CycleMembers::kNone) return cycle;

  // Depth first against the flow, without recursion (a hostile file may chain any number
  // of components). A component is entered once: one that did not lead back before will
  // not now.
  struct Step {
    EngineComponent* component;
    size_t pin = 0;
    size_t link = 0;
  };
  std::vector<Step> path = {{component}};
  tsl::robin_set<const EngineComponent*> entered = {component};
  while (!path.empty()) {
    Step& step = path.back();
    const std::vector<InputPin*>& pins = step.component->all_inputs;
    while (step.pin < pins.size() &&
           (pins[step.pin] == step.component->child_pin || step.link >= pins[step.pin]->connections.size())) {
      ++step.pin;
      step.link = 0;
    }
    if (step.pin == pins.size()) {
      path.pop_back();
      continue;
    }
    const int32_t output_id = pins[step.pin]->connections[step.link++];
    const GraphPinOwner owner = graph_index_find_pin(CurrentRoot, output_id);
    if (!owner.output) continue;
    EngineComponent* producer = owner.component;
    if (producer == component) {
      // path holds the component, then each producer upstream of the one before it.
      cycle.push_back(component);
      for (size_t i = path.size(); i-- > 1;) cycle.push_back(path[i].component);
      return cycle;
    }
    if (members && members->SetOf(producer) != set) continue;
    if (entered.insert(producer).second) path.push_back({producer});
  }
  return cycle;
}

bool feeds_instance_modifier_input(int32_t output_id) {
  for (const EngineComponent* component : find_connected_components_in_group(CurrentRoot, kAnyComponentType, output_id))
    for (const InputPin* pin : component->all_inputs)
      if (std::find(pin->accepted_types.begin(), pin->accepted_types.end(), PinTypeInstanceModifier) !=
          pin->accepted_types.end())
        return true;
  return false;
}

SubItemRange linked_entity_sub_items(const InputPin* pin) {
  SubItemRange range;
  if (!pin || pin->connections.empty()) return range;
  auto* entity =
      static_cast<EntityResource*>(graph_output_resource(CurrentRoot, pin->connections.front(), PinTypeEntity));
  // An untyped output passes the lookup with whatever it forwards: check the head too.
  if (!entity || entity->type != PinTypeEntity || !entity->component) return range;
  const std::vector<int32_t> items = entity->component->GetSubItems();
  if (items.empty()) return range;
  range.first = items.front();
  range.count = static_cast<int32_t>(items.size());
  return range;
}
