/*
 * Publishes one set of material variables as a named resource and tells its consumers when it
 * changes. The constructor sets up the material, the slot's defaults, the tree entries and the
 * resource in that order, since registration reads both the material and the defaults. Later
 * changes come in through ApplyVariables and VariableChanged, which hand the shader text to the
 * material, copy the switches into the resource and notify the registry, at once or through a
 * countdown that Process runs down.
 */
#include "components/framework/material_component.h"

#include "components/framework/pass_name.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/materials/material.h"
#include "system/data_file.h"


namespace {
// Used both at creation and on renaming. Slots refer to the resource by this full text, so a
// changed prefix leaves names already entered unresolved.
constexpr const char* kResourcePrefix = "Material Nodes/";
constexpr const char* kExportFilter = "Material Files(*.mat.json)";

}  // namespace

void material_component_init() {
  ComponentTypeRegistry[materialnode::kTypeIndex].factory = materialnode::Create;
}

// The caller owns the result and must keep slot alive as long as the resource can be found,
// because the resource holds a bare pointer to it.
MaterialResource* add_material_resource(const std::string& name, MaterialSlot* slot) {
  auto* resource = new MaterialResource;
  resource->type = resource_type::kMaterial;
  resource->name = name;
  resource->slot = slot;
  resource->override_textures = true;
  resource->override_texture_mapping = true;
  resource->override_properties = true;
  resource->override_color = true;
  resource->override_shader = true;
  if (CurrentRegistry) CurrentRegistry->Insert(name, resource);
  return resource;
}

EngineComponent* materialnode::Create(const std::string& name) { return new materialnode(name); }

materialnode::materialnode(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  // The slot's own material: a private clone of the "flat" root (a plain material of
  // that name when the roots are not built, so the component still works on its own).
  if (Material* root = findRootMaterial("flat")) {
    material_ = Material::CloneFromRoot(root);
  } else {
    material_ = std::make_unique<Material>("flat");
  }
  slot_.material = material_.get();
  {
    ScopedCvarBranch branch(&node_);
    material_slot_set_defaults(&slot_, kMaterialSlotShowTerminateRaytracing);
    CvarTreeRegisterButton(&export_to_json, "Export to JSON");
    CvarTreeRegisterButton(&trigger_resource_update, "Trigger Resource Update");
    material_slot_register_variables(&slot_);
    CvarTreeRegisterBool(&override_properties, "Override Properties", 1);
    CvarTreeRegisterBool(&override_color, "Override Color", 1);
    CvarTreeRegisterBool(&override_textures, "Override Textures", 1);
    CvarTreeRegisterBool(&override_texture_mapping, "Override Texture Mapping", 1);
    CvarTreeRegisterBool(&override_shader, "Override Shader", 1);
  }
  node_.owner = this;

  OutputPin* mat = AddOutputPin("mat", PinTypeMaterial);
  // Kept because another project may be current when the component is destroyed, and the entry has
  // to leave the registry it went into.
  registry_ = CurrentRegistry;
  owned_resource_.reset(add_material_resource(kResourcePrefix + name, &slot_));
  resource_ = owned_resource_.get();
  mat->value = static_cast<Resource*>(resource_);
}

materialnode::~materialnode() {
  // Renderers naming "Material Nodes/..." must not find this slot once it is gone: drop
  // the entry (when it still holds this resource) and let the consumers resolve again.
  if (registry_) {
    // The pointer is compared as well as the name: if the name was taken at creation, the entry
    // found belongs to another resource and must stay.
    auto it = registry_->resources.find(resource_->name);
    bool erased = false;
    if (it != registry_->resources.end() && it->second == resource_) {
      registry_->resources.erase(it);
      erased = true;
    } else {
      // Renamed while another project was current: the entry kept its old key.
      for (auto entry = registry_->resources.begin(); entry != registry_->resources.end(); ++entry) {
        if (entry->second == resource_) {
          registry_->resources.erase(entry);
          erased = true;
          break;
        }
      }
    }
    // The resource is still alive for the listeners here, as members are destroyed after this
    // body. One that was never registered is not announced.
    if (erased) registry_->NotifyModified(resource_);
  }
}

// Resolving reads the flags on the resource, not these variables, so a switch has no effect until
// this has run.
void materialnode::CopySwitches() {
  resource_->override_textures = override_textures.IsOn();
  resource_->override_texture_mapping = override_texture_mapping.IsOn();
  resource_->override_properties = override_properties.IsOn();
  resource_->override_color = override_color.IsOn();
  resource_->override_shader = override_shader.IsOn();
}

void materialnode::NotifyConsumers() {
  if (registry_) registry_->NotifyModified(resource_);
}

void materialnode::ApplyVariables() {
  material_->SetShader(slot_.shader.text);
  CopySwitches();
  if (override_shader.IsOn()) NotifyConsumers();
  // Replaces any longer countdown still running, so the next Process notifies even with Override
  // Shader off.
  notify_countdown_ = 1;
}

void materialnode::VariableChanged(Cvar* variable) {
  if (variable == &slot_.shader) {
    // Each further edit starts the count again at 50.
    notify_countdown_ = kShaderEditCountdown;
    material_->SetShader(slot_.shader.text);
  } else if (variable == &export_to_json) {
    if (FrameworkHooks().export_prompt) FrameworkHooks().export_prompt(ExportRequest());
  } else if (variable == &trigger_resource_update) {
    NotifyConsumers();
  }
  CopySwitches();
  // The second test covers switching Override Shader off: IsOn is false by then, yet consumers
  // still have to return to their own text.
  if (override_shader.IsOn() || variable == &override_shader) NotifyConsumers();
}

void materialnode::Process(FrameRenderLists*, Timestep) {
  // A count of 1 notifies in this call and ends at 0, where nothing more happens; a count of 50
  // therefore notifies in the 50th call.
  if (notify_countdown_ >= 1) {
    const bool last = notify_countdown_ == 1;
    --notify_countdown_;
    if (last) NotifyConsumers();
  }
}

void materialnode::GetResourceName() { resRename(resource_, kResourcePrefix + name); }

SavePromptRequest materialnode::ExportRequest() const {
  SavePromptRequest request;
  request.instance_id = instance_id;
  request.filter = kExportFilter;
  request.default_path = dataGetFullPath(name + ".mat.json");
  return request;
}
