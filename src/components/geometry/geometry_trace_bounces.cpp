/*
 * Sets up variables, two pins and an object record that stays private to the component, and queues
 * a render item that does no work. The constructor builds all of this state; afterwards only a
 * rename alters the record, and Process reads none of it.
 */
#include "components/geometry/geometry_trace_bounces.h"

#include <fmt/format.h>

#include <vector>

#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/math.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

EngineComponent* geometrytracebouncesfx::Create(const std::string& name) { return new geometrytracebouncesfx(name); }

void geometry_trace_bounces_register_type() {
  ComponentTypeRegistry[geometrytracebouncesfx::kTypeIndex].factory = geometrytracebouncesfx::Create;
}

geometrytracebouncesfx::geometrytracebouncesfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  node_.owner = this;
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterBool(&export_, "Export", 0.0f);
    CvarTreeRegisterResource(&source_instances, "Source Instances", "", PinTypeInstances);
    CvarTreeRegisterInt(&bounces, "Bounces", 4);
    CvarTreeRegisterFloat(&max_distance, "Max Distance", 500.0f, 1.0f, 1000.0f);
    bounces.keyframeable = true;
    max_distance.keyframeable = true;
  }
  output_ = AddOutputPin("obj", PinTypeObjects);
  instances_ = new InputPin("inst", {PinTypeInstances}, false);
  declared_inputs.push_back(instances_);
  RebuildPinLists();
  // One entry without an object, as the interface has it; kept off the pin and the registry.
  std::vector<Object*> one_empty(1, nullptr);
  // ResourceName uses the component name, which the base constructor has already set by now.
  init_object_resource(&resource_, ResourceName(), one_empty);
}

// Empties a list of pointers whose single entry is null, so no Object is deleted here.
geometrytracebouncesfx::~geometrytracebouncesfx() { resource_.objects.clear(); }

// A component called "Bounce" gives "geometrytracebouncesfx/Bounce/Object".
std::string geometrytracebouncesfx::ResourceName() const { return fmt::format("{0}/{1}/Object", kClassName, name); }

void geometrytracebouncesfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  // The callback captures nothing, so it does not depend on this component's state when the item
  // runs.
  push_component_item(lists, this, matIdentity(), [](Camera*, const Matrix&, int32_t, Timestep) {});
}

void geometrytracebouncesfx::GetResourceName() {
  // Never registered: only the record's name changes (no registry entry to move, and
  // so none of another component's to touch).
  resource_.name = ResourceName();
  // Consumers are told even though the pin has no value; the check covers a call made before the
  // constructor has added the pin.
  if (output_) notify_output_changed(output_->id);
}
