#include "components/framework/graph_queries.h"

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include <algorithm>

#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph/graph_process.h"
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

  // Calls fn(consumer) for every link of the output, in order, while fn returns true.
  template <typename Fn>
  void ForEachConsumer(int32_t output_id, Fn&& fn) const {
    auto found = heads_.find(output_id);
    if (found == heads_.end()) return;
    for (uint32_t at = found->second.first; at != kEnd; at = next_[at])
      if (!fn(consumers_[at])) return;
  }

 private:
  static constexpr uint32_t kEnd = ~0u;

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

struct DownstreamSearch {
  const std::vector<int32_t>& filter;
  std::vector<EngineComponent*>& out;
  const ConsumerIndex& index;
  int32_t start_output = 0;
  tsl::robin_set<const EngineComponent*> on_path;
  uint32_t arrivals = 0;
  bool stopped = false;

  bool Wanted(const EngineComponent* component) const {
    return std::find(filter.begin(), filter.end(), component->type_index) != filter.end();
  }

  // Follows the links of one output; false once the budget is spent.
  bool FromOutput(int32_t output_id) {
    index.ForEachConsumer(output_id, [this](EngineComponent* consumer) { return Arrive(consumer); });
    return !stopped;
  }

  bool Arrive(EngineComponent* consumer) {
    if (++arrivals > kDownstreamVisitBudget) {
      stopped = true;
      LOG_WARNING_AT("find_downstream_components", "Downstream search from output %d stopped after %u visits",
                     start_output, kDownstreamVisitBudget);
      return false;
    }
    if (!filter.empty() && Wanted(consumer)) {
      out.push_back(consumer);
      return true;
    }
    // A link back into the current path would lead round the cycle for ever.
    if (!on_path.insert(consumer).second) return true;
    for (const OutputPin* pin : consumer->all_outputs)
      if (!FromOutput(pin->id)) break;
    on_path.erase(consumer);
    return !stopped;
  }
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
  search.start_output = output_id;
  search.FromOutput(output_id);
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
  tsl::robin_map<int32_t, EngineComponent*> producers;  // output id -> its owner
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it)
    for (const OutputPin* pin : (*it)->all_outputs) producers.try_emplace(pin->id, *it);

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
    auto found = producers.find(output_id);
    if (found == producers.end()) continue;
    EngineComponent* producer = found->second;
    if (producer == component) {
      // path holds the component, then each producer upstream of the one before it.
      cycle.push_back(component);
      for (size_t i = path.size(); i-- > 1;) cycle.push_back(path[i].component);
      return cycle;
    }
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
