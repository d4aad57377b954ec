#include "engine/core/graph/graph_process.h"

#include <fmt/format.h>
#include <tsl/robin_set.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/camera_controller.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/hooks.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/value_output.h"
#include "system/log.h"

int32_t GraphFrameCounter = 0;
int FrameNumber = 0;

namespace {

// Processing one component, as far as it has got: its inputs as they were when it
// began, the pin being looked at and that pin's links as they were when it began.
struct Processing {
  EngineComponent* component;
  std::vector<InputPin*> pins;
  size_t pin = 0;
  std::vector<int32_t> links;
  size_t link = 0;
};

// The components whose inputs are being processed (a Process may process others).
tsl::robin_set<const EngineComponent*>& in_progress() {
  static tsl::robin_set<const EngineComponent*> waiting;
  return waiting;
}

// Components on a cycle that their family reported already (uuids).
std::set<uint64_t>& family_reported() {
  static std::set<uint64_t> members;
  return members;
}

// Once per run for each (consumer, link), so a cyclic graph does not flood the log; a link
// between two members of a cycle their family reported is left to that report.
void report_cycle(EngineComponent* consumer, EngineComponent* producer, int32_t output_id) {
  static std::set<std::pair<uint64_t, int32_t>> reported;
  if (family_reported().count(consumer->uuid) && family_reported().count(producer->uuid)) return;
  if (!reported.insert({consumer->uuid, output_id}).second) return;
  LOG_WARNING(
      "Graph cycle: <%s> feeds <%s> (output %d) while waiting for its own inputs; "
      "that link is not followed",
      producer->name.c_str(), consumer->name.c_str(), output_id);
}

bool accepts(const InputPin* pin, int32_t type) {
  return std::find(pin->accepted_types.begin(), pin->accepted_types.end(), type) != pin->accepted_types.end();
}

void pull_value(EngineComponent* component, InputPin* pin) {
  Cvar* variable = pin->variable;
  std::vector<int32_t> links = pin->connections;
  for (int32_t id : links) {
    Resource* published = graph_output_resource(CurrentRoot, id, PinTypeValue);
    if (!published || published->type != PinTypeValue) continue;
    const auto* value = static_cast<const ValueOutput*>(published);
    float before[3] = {variable->value[0], variable->value[1], variable->value[2]};
    size_t count = value->values.size();
    if (count >= 1 && count <= 3) {
      for (size_t i = 0; i < count; ++i) {
        if (value->mask & (1 << i)) variable->value[i] = value->values[i];
      }
    }
    bool changed = false;
    for (int i = 0; i < 3; ++i) changed |= !(before[i] == variable->value[i]);  // NaN differs
    if (changed) CvarTreeNotifyChanged(component->GetVariablesNode(), variable);
  }
}

void pull_resource(EngineComponent* component, InputPin* pin) {
  Cvar* variable = pin->variable;
  if (pin->connections.empty()) return;
  Resource* published = graph_output_resource(CurrentRoot, pin->connections.front(), variable->resource_type);
  if (!published || published->name == variable->text) return;
  Resource* old_resource = get_by_name(variable->text);
  variable->text = published->name;
  component->VariableResourceReplaced(variable, old_resource, published);
  CvarTreeNotifyChanged(component->GetVariablesNode(), variable);
}

}  // namespace

void graph_cycle_reported(const std::vector<EngineComponent*>& members) {
  for (const EngineComponent* component : members) family_reported().insert(component->uuid);
}

Resource* graph_output_resource(ComponentGroup* root, int32_t output_id, int32_t expected_type) {
  OutputPin* pin = find_output_pin_by_id(root, output_id);
  if (!pin || !pin->value) return nullptr;
  if (pin->type != expected_type && pin->type != PinTypeUntyped) return nullptr;
  return static_cast<Resource*>(pin->value);
}

void process_graph_frame(FrameRenderLists* lists, Timestep timestep) {
  ++GraphFrameCounter;
  std::vector<EngineComponent*> roots;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    roots.push_back(*it);
  }
  for (EngineComponent* component : roots) {
    if (!component->IsOnDemand()) process_component(lists, component, timestep, GraphFrameCounter);
  }
}

void process_component(FrameRenderLists* lists, EngineComponent* component, Timestep timestep, int frame) {
  if (component->frame_stamp == frame) return;
  auto& waiting = in_progress();
  // Depth first in the order of the inputs and their links, with a stack of its own: a
  // graph may chain any number of components.
  std::vector<Processing> chain;
  auto begin = [&](EngineComponent* c) {
    waiting.insert(c);
    Processing begun{c, c->all_inputs};
    if (!begun.pins.empty()) begun.links = begun.pins.front()->connections;
    chain.push_back(std::move(begun));
  };
  begin(component);
  while (!chain.empty()) {
    Processing& current = chain.back();
    if (current.link < current.links.size()) {
      const int32_t id = current.links[current.link++];
      EngineComponent* owner = find_component_by_pin_id(CurrentRoot, id);
      if (!owner || owner->frame_stamp == frame) continue;
      if (waiting.count(owner)) {
        report_cycle(current.component, owner, id);
        continue;
      }
      begin(owner);  // `current` is not used past this point
      continue;
    }
    if (++current.pin < current.pins.size()) {
      current.links = current.pins[current.pin]->connections;
      current.link = 0;
      continue;
    }
    EngineComponent* ready = current.component;
    const std::vector<InputPin*> pins = std::move(current.pins);
    chain.pop_back();
    for (InputPin* pin : pins) {
      if (!pin->variable) continue;
      if (accepts(pin, PinTypeValue)) {
        pull_value(ready, pin);
      } else {
        pull_resource(ready, pin);
      }
    }
    ready->Process(lists, timestep);
    ready->frame_stamp = frame;
    waiting.erase(ready);
  }
}

void scene_select_active_camera(const ActiveSceneView& view) {
  SceneEntityLists& scene = *view.scene;
  if (scene.cameras.empty()) return;  // a scene player always has its own camera

  // Floor, then clamp to the list; NaN selects the first camera.
  double wanted = std::floor(static_cast<double>(view.camera_idx->value[0]));
  size_t last = scene.cameras.size() - 1;
  size_t index = 0;
  if (wanted >= static_cast<double>(last)) {
    index = last;
  } else if (wanted > 0.0) {
    index = static_cast<size_t>(wanted);
  }
  Camera* active = scene.cameras[index];
  scene.active_camera = active;
  view.controller->followed_camera = active;
  if (index == 0) {
    active->fov = view.fov->value[0];
    active->near_plane = view.near_plane->value[0];
    active->far_plane = view.far_plane->value[0];
  }
  active->split_weight = view.shadowsplit->value[0];
  *view.view_name = fmt::format("Camera:{0}", active->name);
}

void scene_update_active_camera() {
  ActiveSceneView player;
  if (!CoreHooks().active_scene || !CoreHooks().active_scene(player)) return;
  SceneEntityLists& scene = *player.scene;
  if (scene.cameras.empty()) return;

  scene_select_active_camera(player);
  entUpdateSceneTransformations(&scene);
  player.controller->Update();
  scene.active_camera = player.controller->camera;

  scene.active_camera->projection.m[2] += player.camera_jitter[0];
  scene.active_camera->projection.m[6] += player.camera_jitter[1];
}
