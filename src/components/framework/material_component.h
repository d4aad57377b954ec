#pragma once
// The material component: one material defined once and applied to any number of
// renderers. It holds a MaterialSlot and publishes it as a material resource (pin type
// 17) named "Material Nodes/<component name>"; a renderer slot naming that resource in
// its "Material Override" takes colours, properties, textures, texture mapping and the
// shader text from it, as far as the five Override switches allow.
// - The resource is registered in the project current at creation; when that name is
//   taken the older resource stays registered and this one is only the pin's value.
//   The component erases its own entry from that registry when it goes (and tells the
//   listeners), so no renderer reads a freed slot.
// - Consumers are told through the registry's modified listeners: at once for every
//   variable change while Override Shader is on, and after a countdown for shader text
//   (50 processings after an edit, so a text being typed is not rebuilt per keystroke;
//   1 after the variables were applied).
// - "Export to JSON" asks the editor, through the framework's export_prompt hook
//   (components/framework/hooks.h, with SavePromptRequest), for a path to save the
//   component's variable branch to ("*.mat.json"); without an editor nothing happens.
//   The request names the component by instance id.
// - material_component_init installs the factory; start-up calls it before any project
//   loads. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/framework/hooks.h"
#include "components/framework/material_slot.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/resource.h"

struct Material;
class ResourceRegistry;

void material_component_init();


// A new material resource for the slot, all switches on, inserted into the current
// registry under name; returned even when the name was taken (then unregistered).
MaterialResource* add_material_resource(const std::string& name, MaterialSlot* slot);

class materialnode : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 54;
  // Frames of processing between a shader text edit and the consumers hearing of it.
  static constexpr int32_t kShaderEditCountdown = 50;

  static EngineComponent* Create(const std::string& name);
  explicit materialnode(const std::string& name);
  ~materialnode() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  void GetResourceName() override;

  MaterialResource* resource() const { return resource_; }
  MaterialSlot& slot() { return slot_; }
  int32_t notify_countdown() const { return notify_countdown_; }
  // The export request "Export to JSON" sends (also what the prompt offers).
  SavePromptRequest ExportRequest() const;

  Cvar override_shader;
  Cvar override_properties;
  Cvar override_color;
  Cvar override_textures;
  Cvar override_texture_mapping;

 private:
  void CopySwitches();
  void NotifyConsumers();

  std::unique_ptr<MaterialResource> owned_resource_;
  MaterialResource* resource_ = nullptr;
  ResourceRegistry* registry_ = nullptr;  // where the resource was registered, or null
  MaterialSlot slot_;
  std::unique_ptr<Material> material_;
  int32_t notify_countdown_ = 0;

 public:
  Cvar export_to_json;
  Cvar trigger_resource_update;

 private:
  CvarTreeNode node_;
};
