#include "engine/core/graph/graph_process.h"

#include <fmt/format.h>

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

// The components whose inputs are being processed, innermost last.
std::vector<EngineComponent*>& in_progress() {
  static std::vector<EngineComponent*> stack;
  return stack;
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
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    for (OutputPin* pin : (*it)->all_outputs) {
      if (pin->id != output_id) continue;
      if (!pin->value) return nullptr;
      if (pin->type != expected_type && pin->type != PinTypeUntyped) return nullptr;
      return static_cast<Resource*>(pin->value);
    }
  }
  return nullptr;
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
  auto& active = in_progress();
  active.push_back(component);

  std::vector<InputPin*> pins = component->all_inputs;
  for (InputPin* pin : pins) {
    std::vector<int32_t> links = pin->connections;
    for (int32_t id : links) {
      EngineComponent* owner = find_component_by_pin_id(CurrentRoot, id);
      if (!owner || owner->frame_stamp == frame) continue;
      if (std::find(active.begin(), active.end(), owner) != active.end()) {
        report_cycle(component, owner, id);
        continue;
      }
      process_component(lists, owner, timestep, frame);
    }
  }

  for (InputPin* pin : pins) {
    if (!pin->variable) continue;
    if (accepts(pin, PinTypeValue)) {
      pull_value(component, pin);
    } else {
      pull_resource(component, pin);
    }
  }

  component->Process(lists, timestep);
  component->frame_stamp = frame;
  active.pop_back();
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
