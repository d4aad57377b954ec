/*
 * Gives components and pins their ids, creates and frees a component's pins, and resolves links
 * that are stored only as output pin ids. A new pin goes into an owning list or slot first, then
 * RebuildPinLists copies the pointers into all_inputs and all_outputs, which name lookup, linking
 * and sorting read. Changing an owning list without that rebuild leaves those readers with old
 * pointers. Many of the virtual functions are empty defaults for derived classes to override.
 */
#include "engine/core/engine_component.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"
#include "system/log.h"

// The shift leaves room for 1024 ids per second of clock time: a run started 10 seconds later
// begins 10240 higher, so it repeats an earlier run's uuids only if that run made more than 10240
// of them.
std::atomic<int64_t> UuidCounter{static_cast<int64_t>(std::time(nullptr)) << 10};
int32_t InstanceIdCounter = 1;

uint64_t uuid_generate() { return static_cast<uint64_t>(UuidCounter.fetch_add(1)); }
int32_t instance_id_generate() { return InstanceIdCounter++; }

InputPin::InputPin(const std::string& name, const std::vector<int32_t>& accepted_types,
                   bool several_links)
    : id(instance_id_generate()), several_links(several_links), name(name),
      accepted_types(accepted_types) {}

// `bound` must not be null. Name and accepted types are replaced but existing connections stay, so
// links already made to a placeholder pin from AddVariablePin(nullptr) survive the binding.
void InputPin::BindVariable(Cvar* bound) {
  variable = bound;
  name = bound->name;
  accepted_types = {bound->type == CvarTypeResource ? bound->resource_type : static_cast<int32_t>(PinTypeValue)};
}

OutputPin::OutputPin(const std::string& name, int32_t type)
    : id(instance_id_generate()), type(type), name(name) {}

EngineComponent::EngineComponent(int32_t type_index, const std::string& name)
    : type_index(type_index), instance_id(instance_id_generate()), uuid(uuid_generate()),
      name(name) {}

// Frees pins through the owning lists and slots only; all_inputs and all_outputs hold the same
// pointers, so deleting through them too would free a pin twice. The entity resource goes before
// its pin, because it is reached through the pin's value.
EngineComponent::~EngineComponent() {
  for (InputPin* pin : declared_inputs) delete pin;
  for (InputPin* pin : dynamic_inputs) delete pin;
  for (OutputPin* pin : declared_outputs) delete pin;
  for (OutputPin* pin : dynamic_outputs) delete pin;
  delete child_pin;
  if (entity_pin) entity_resource_destroy(static_cast<Resource*>(entity_pin->value));
  delete entity_pin;
  graph_shape_changed();
}

bool EngineComponent::GetTransformVariables(Cvar**, Cvar**, Cvar**) { return false; }
bool EngineComponent::GetItemTransformVariables(int, Cvar**, Cvar**, Cvar**) { return false; }

std::string EngineComponent::GetTypeName() {
  if (type_index < 0 || type_index >= kComponentTypeCount) return std::string();
  return ComponentTypeRegistry[type_index].type_name;
}

InputPin* EngineComponent::FindInputPin(const std::string& pin_name) {
  for (InputPin* pin : all_inputs) {
    if (pin->name == pin_name) return pin;
  }
  return nullptr;
}

// Links to the first pin of that name. An id already linked is not added again but still answers
// true; false means that no pin has the name. Pin types and several_links are not checked here.
bool EngineComponent::ConnectInputInternal(const std::string& pin_name, int32_t output_id) {
  for (InputPin* pin : all_inputs) {
    if (pin->name != pin_name) continue;
    auto& links = pin->connections;
    if (std::find(links.begin(), links.end(), output_id) == links.end()) links.push_back(output_id);
    return true;
  }
  LOG_WARNING("No pin %s found in component %s", pin_name.c_str(), name.c_str());
  return false;
}

void EngineComponent::InputsChanged() {}
void EngineComponent::ApplyVariables() {}
void EngineComponent::Process(FrameRenderLists*, Timestep) {}
void EngineComponent::RegisterRenderTasks(FrameRenderLists*, std::vector<RenderStageEntry>&) {}
void EngineComponent::VariableChanged(Cvar*) {}
bool EngineComponent::VariableResourceReplaced(Cvar*, Resource*, Resource*) { return false; }

void EngineComponent::UpdateVariableExposure(Cvar* variable) {
  if (!variable) return;
  if (variable->graph_exposed) {
    // Uuid 0 stands for none, so a variable gets its uuid on first exposure and keeps it on later
    // ones.
    if (variable->uuid == 0) variable->uuid = uuid_generate();
    AddVariablePin(variable);
    return;
  }
  auto bound = std::find_if(all_inputs.begin(), all_inputs.end(),
                            [&](InputPin* pin) { return pin->variable == variable; });
  if (bound == all_inputs.end()) return;
  // A declared pin can also be bound to the variable, so the pin is looked up among the dynamic
  // ones before anything is deleted.
  auto dynamic = std::find(dynamic_inputs.begin(), dynamic_inputs.end(), *bound);
  if (dynamic == dynamic_inputs.end()) return;  // only exposure pins are removed
  delete *dynamic;
  dynamic_inputs.erase(dynamic);
  // Until this rebuild, all_inputs still holds the deleted pin.
  RebuildPinLists();
}

void EngineComponent::InputChanged(int32_t) {}
void EngineComponent::SetEntityIndex(int) {}
void EngineComponent::GetResourceName() {}
bool EngineComponent::IsOnDemand() { return true; }
bool EngineComponent::IsEnabled() { return true; }
std::vector<int32_t> EngineComponent::GetSubItems() { return {}; }

OutputPin* EngineComponent::AddOutputPin(const std::string& pin_name, int32_t type) {
  auto* pin = new OutputPin(pin_name, type);
  declared_outputs.push_back(pin);
  RebuildPinLists();
  return pin;
}

InputPin* EngineComponent::AddChildPin() {
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  // The three variables are not used; the call only tests whether the component has a transform.
  if (!GetTransformVariables(&position, &rotation, &scale)) return nullptr;
  if (child_pin) return child_pin;  // one "child" input per component
  child_pin = new InputPin("child", {PinTypeEntity}, true);
  RebuildPinLists();
  return child_pin;
}

OutputPin* EngineComponent::AddEntityPin() {
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  if (!GetTransformVariables(&position, &rotation, &scale)) return nullptr;
  if (entity_pin) return entity_pin;  // one "entity" output per component
  entity_pin = new OutputPin("entity", PinTypeEntity);
  entity_pin->value = entity_resource_create(this);
  RebuildPinLists();
  return entity_pin;
}

// A resource variable gets a pin for one link of its own resource type, any other variable a pin
// for several value links. Null gives a "<dummy>" pin that BindVariable can complete later.
InputPin* EngineComponent::AddVariablePin(Cvar* variable) {
  bool resource = variable && variable->type == CvarTypeResource;
  InputPin* pin = resource ? new InputPin(variable->name, {variable->resource_type}, false)
                           : new InputPin(variable ? variable->name : "<dummy>", {PinTypeValue}, true);
  pin->variable = variable;
  dynamic_inputs.push_back(pin);
  RebuildPinLists();
  return pin;
}

void EngineComponent::RebuildPinLists() {
  all_inputs = declared_inputs;
  all_inputs.insert(all_inputs.end(), dynamic_inputs.begin(), dynamic_inputs.end());
  if (child_pin) all_inputs.push_back(child_pin);
  all_outputs = declared_outputs;
  all_outputs.insert(all_outputs.end(), dynamic_outputs.begin(), dynamic_outputs.end());
  if (entity_pin) all_outputs.push_back(entity_pin);
  graph_shape_changed();
}

// The link is stored on the parent's side: its child input lists the id of this entity pin. If
// several components list it, the first in iteration order is returned.
EngineComponent* EngineComponent::FindParent() {
  if (!entity_pin) return nullptr;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    InputPin* child = (*it)->child_pin;
    if (!child) continue;
    const auto& links = child->connections;
    if (std::find(links.begin(), links.end(), entity_pin->id) != links.end()) return *it;
  }
  return nullptr;
}

void EngineComponent::ReportMessage(int severity, const std::string& text) {
  // Listeners receive the uuid and not the component, so 0 would tell them nothing about the
  // sender.
  if (uuid == 0) uuid = uuid_generate();
  for (ComponentStatusListener* listener : ComponentStatusListeners) {
    listener->OnComponentStatus(uuid, severity, text);
  }
}

// Rewrites the connections in place and notifies nobody, so the caller has to act on a true
// result.
bool EngineComponent::SortInputsByNodePosition(ComponentGroup* root) {
  bool changed = false;
  for (InputPin* pin : all_inputs) {
    if (pin->connections.size() < 2) continue;
    // Links whose owner cannot be found keep their order after the placed ones.
    auto height = [&](int32_t output_id) {
      EngineComponent* owner = find_component_by_pin_id(root, output_id);
      return owner ? owner->node_position[1] : std::numeric_limits<float>::infinity();
    };
    std::vector<std::pair<float, int32_t>> keyed;
    for (int32_t id : pin->connections) keyed.push_back({height(id), id});
    // Only heights are compared, so stability keeps links of equal height, the infinite ones
    // included, in their present order. Links 7, 8, 9 at heights 40, 10 and unknown become 8, 7,
    // 9.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) {
      if (pin->connections[i] != keyed[i].second) {
        changed = true;
        pin->connections[i] = keyed[i].second;
      }
    }
  }
  return changed;
}

void* find_output_value_by_id(ComponentGroup* root, int32_t output_id) {
  OutputPin* pin = find_output_pin_by_id(root, output_id);
  return pin ? pin->value : nullptr;
}

void CvarTreeNotifyChanged(CvarTreeNode* node, Cvar* variable) {
  if (!node) return;
  // The owner sits on a component's top branch, so a variable in a nested branch reaches its
  // component by climbing through the parents.
  EngineComponent* owner = node->owner ? node->owner : CvarTreeFindOwner(node->parent);
  if (owner) owner->VariableChanged(variable);
}
