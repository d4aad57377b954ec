#include "components/framework/multiplexer_component.h"

#include <algorithm>
#include <cmath>

#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity_resource.h"
#include "engine/core/project_context.h"

void multiplexer_component_init() {
  ComponentTypeRegistry[multiplexercomponent::kTypeIndex].factory = multiplexercomponent::Create;
}

EngineComponent* multiplexercomponent::Create(const std::string& name) { return new multiplexercomponent(name); }

multiplexercomponent::multiplexercomponent(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterInt(&selected, "Selected", 0);
    CvarTreeRegisterText(&selected_name, "Selected Name", "");
    selected.keyframeable = true;
    selected_name.unsaved = true;  // follows the selection: nothing of the user's
  }
  node_.owner = this;

  input_ = new InputPin("ec", {PinTypeUntyped}, true);
  declared_inputs.push_back(input_);
  RebuildPinLists();
  output_ = AddOutputPin("ec", PinTypeUntyped);
}

multiplexercomponent::~multiplexercomponent() = default;

int multiplexercomponent::SelectedLink() const {
  // Converting a NaN, an infinity or anything beyond the int range is undefined: such a
  // value designates no link, like any other out of range.
  const float wanted = selected.value[0];
  if (!std::isfinite(wanted)) return -1;
  const double k = std::trunc(static_cast<double>(wanted));  // -0.5 gives the first link
  if (k < 0.0 || k >= static_cast<double>(input_->connections.size())) return -1;
  return static_cast<int>(k);
}

bool multiplexercomponent::CheckForwarded() {
  if (forwarded_ == 0) return false;
  // The record is compared, never read: once its owner is gone only the link list and
  // the pin lookup can be trusted.
  const auto& links = input_->connections;
  OutputPin* source = nullptr;
  if (std::find(links.begin(), links.end(), forwarded_) != links.end()) {
    source = find_output_pin_by_id(CurrentRoot, forwarded_);
  }
  void* now = source ? source->value : nullptr;
  if (now == output_->value) return false;
  output_->value = now;
  if (!now) forwarded_ = 0;
  return true;
}

void multiplexercomponent::OnInputConnected(int32_t) {
  // A link made or removed may move every link after it: the consumers look again.
  CheckForwarded();
  notify_output_changed(output_->id);
}

void multiplexercomponent::Process(FrameRenderLists*, Timestep) {
  if (CheckForwarded()) notify_output_changed(output_->id);

  const int k = SelectedLink();
  if (k < 0) return;  // the output and the name stay as they were
  const int32_t id = input_->connections[static_cast<size_t>(k)];
  OutputPin* source = find_output_pin_by_id(CurrentRoot, id);
  output_->value = source ? source->value : nullptr;
  forwarded_ = output_->value ? id : 0;
  if (!source || !source->value || source->type != PinTypeEntity) return;
  // The pin type, not the record, says it is an entity: any record may come through.
  const auto* entity = static_cast<const EntityResource*>(static_cast<Resource*>(source->value));
  if (entity->component) selected_name.text = entity->component->name;
}

void multiplexercomponent::VariableChanged(Cvar* variable) {
  if (variable != &selected) return;
  bool changed = CheckForwarded();
  const int k = SelectedLink();
  if (k >= 0 && find_output_value_by_id(CurrentRoot, input_->connections[static_cast<size_t>(k)]) != output_->value) {
    changed = true;
  }
  if (changed) notify_output_changed(output_->id);
}
