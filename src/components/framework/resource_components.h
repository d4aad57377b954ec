#pragma once
// The resource components: named resources turned into output pins, so the node graph
// can feed a texture or a rendered image to any texture input.
// - resourceimagebufferfx ("ResourcImageBuffer", as stored) publishes the camera image
//   named by "Image Buffer" on "img" and its colour and depth images as two texture
//   resources of its own (not registered anywhere) on "txt color" and "txt depth".
// - resourcetexturefx ("ResourceTexture") publishes the texture named by "Texture" or,
//   with "External" on, the texture "Resource Name" of the loaded project "Project
//   Name", which it then registers in the current project as
//   "external/<project>/<resource>". It holds at most one such entry, remembers the
//   registry it went into and erases it from there (not from whichever project is
//   current later) when it is replaced, when its source is gone, and when the
//   component goes.
// - Neither renames anything when the component takes another name.
// - resource_components_init installs both factories. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/resource.h"

class ResourceRegistry;

void resource_components_init();

class resourceimagebufferfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 105;
  static EngineComponent* Create(const std::string& name);
  explicit resourceimagebufferfx(const std::string& name);
  ~resourceimagebufferfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;

  TextureResource& color() { return color_; }
  TextureResource& depth() { return depth_; }

  Cvar image_buffer;  // "Image Buffer": a camera image resource (type 14)

 private:
  OutputPin* img_ = nullptr;
  OutputPin* txt_color_ = nullptr;
  OutputPin* txt_depth_ = nullptr;
  TextureResource color_;
  TextureResource depth_;
  CvarTreeNode node_;
};

class resourcetexturefx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 104;
  static EngineComponent* Create(const std::string& name);
  explicit resourcetexturefx(const std::string& name);
  ~resourcetexturefx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;

  // The texture the variables name: in the current project, or with "External" on in
  // the named loaded project (made current for the lookup only). Null when not found.
  Resource* ResolveTexture();
  // Drops the held external entry, resolves again (registering a new external entry
  // when "External" is on), publishes the result and tells the consumers.
  void Reload();

  Resource* external_resource() const { return external_.get(); }

  Cvar texture;        // "Texture": a texture resource (type 15)
  Cvar external;       // "External"
  Cvar project_name;   // "Project Name"
  Cvar resource_name;  // "Resource Name"

 private:
  // Steps of Reload before the consumers are told.
  void Resolve();
  // Erases the held external entry from the registry it went into and frees it; true
  // when an entry was erased.
  bool DropExternal();

  std::unique_ptr<Resource> external_;
  ResourceRegistry* external_registry_ = nullptr;
  OutputPin* txt_ = nullptr;
  CvarTreeNode node_;
};
