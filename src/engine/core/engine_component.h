#pragma once
// The base of every effect component, its pins and the two id counters.
// - Components never hold pointers to each other: an input pin lists the ids of the
//   output pins it is linked to, and every lookup goes through the current project's
//   group tree (component_group.h). Id 0 and uuid 0 stand for none.
// - A component owns its pins, its name and its tags; its variables are members of the
//   derived class, registered into the component's own variable branch.
// - The all-inputs and all-outputs lists are derived (RebuildPinLists): declared pins,
//   then dynamic pins (exposed variables), then the "child" input / "entity" output.
//   Everything outside the component reads those two lists.
// - Instance ids are valid for one run; uuids persist in graph.json.
// Main thread only; the uuid counter alone is atomic (groups and variables share it).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/timestep.h"
#include "engine/core/non_assignable.h"

struct Cvar;
class CvarTreeNode;
class ComponentGroup;
struct Resource;
struct FrameRenderLists;
struct RenderStageEntry;

// Starts at the time in seconds shifted left by 10; each new uuid is the value before
// an atomic increment.
extern std::atomic<int64_t> UuidCounter;
uint64_t uuid_generate();

// Starts at 1; components and pins share it, so no object has id 0.
extern int32_t InstanceIdCounter;
int32_t instance_id_generate();

// Ties outputs, accepted inputs and resources together.
enum PinType : int32_t {
  PinTypeUntyped = 0,  // passes on whatever is linked (the multiplexer)
  PinTypeEnvironmentMap = 2,
  PinTypeEffectEntity = 4,
  PinTypeObjects = 5,
  PinTypeLight = 6,
  PinTypeCamera = 7,
  PinTypeValue = 8,
  PinTypeParticles = 9,
  PinTypeParticleModifier = 11,
  PinTypeInstances = 12,
  PinTypePostEffect = 13,
  PinTypeCameraImage = 14,
  PinTypeTexture = 15,
  PinTypeVertexModifier = 16,
  PinTypeMaterial = 17,
  PinTypeSceneFile = 18,
  PinTypeGradient = 19,
  PinTypeInstanceModifier = 20,
  PinTypeEntity = 21,
  PinTypeModifierFactor = 22,
  PinTypeOperatorValue = 23,
};

class InputPin {
 public:
  InputPin(const std::string& name, const std::vector<int32_t>& accepted_types, bool several_links);

  // Makes the pin drive `variable`: it takes the variable's name and accepts what can
  // set it (its resource type, or any value).
  void BindVariable(Cvar* variable);

  Cvar* variable = nullptr;  // the exposed variable this pin drives, if any
  int32_t id;
  // Set: a link made in the editor is appended (no duplicates) and the list kept in
  // node order; clear: a new link replaces the list. Loading always appends.
  bool several_links;
  std::string name;
  std::vector<int32_t> accepted_types;
  std::vector<int32_t> connections;  // output pin ids, in the order they are consumed
};

// Output flag bits read by the node editor.
enum OutputPinFlags : uint32_t {
  OutputPinFlagPreview = 1,        // draw a preview of the pin's texture on the node
  OutputPinFlagSquarePreview = 2,  // ... square instead of the texture's aspect
};

class OutputPin {
 public:
  OutputPin(const std::string& name, int32_t type);

  int32_t id;
  uint32_t flags = 0;
  int32_t type;
  std::string name;
  void* value = nullptr;  // what the output publishes, owned by the component
};

class EngineComponent : public NonAssignable {
 public:
  // Load states while the graph loader resolves components.
  enum LoadState : int32_t { NotResolved = 0, Resolving = 2, Resolved = 4 };

  EngineComponent(int32_t type_index, const std::string& name);

  // The virtual operations, in their fixed order.
  virtual CvarTreeNode* GetVariablesNode() = 0;
  virtual bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale);
  virtual bool GetItemTransformVariables(int item, Cvar** position, Cvar** rotation, Cvar** scale);
  virtual void OnInputConnected(int32_t input_pin_id) = 0;
  virtual void OnInputDisconnected(int32_t input_pin_id) = 0;
  virtual std::string GetTypeName();
  virtual InputPin* FindInputPin(const std::string& name);
  virtual bool ConnectInputInternal(const std::string& pin_name, int32_t output_id);
  virtual void InputsChanged();
  virtual void ApplyVariables();
  virtual void Process(FrameRenderLists* lists, Timestep timestep);
  virtual void RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages);
  virtual void VariableChanged(Cvar* variable);
  virtual bool VariableResourceReplaced(Cvar* variable, Resource* old_resource, Resource* new_resource);
  virtual void UpdateVariableExposure(Cvar* variable);
  virtual void InputChanged(int32_t input_pin_id);
  virtual void SetEntityIndex(int index);
  virtual void GetResourceName();
  virtual bool IsOnDemand();
  virtual bool IsEnabled();
  virtual std::vector<int32_t> GetSubItems();
  virtual ~EngineComponent();

  OutputPin* AddOutputPin(const std::string& name, int32_t type);
  // The scene-hierarchy pins; null when the component has no transform.
  InputPin* AddChildPin();
  OutputPin* AddEntityPin();
  // The dynamic input of an exposed variable (null: bound later by the loader).
  InputPin* AddVariablePin(Cvar* variable);
  void RebuildPinLists();
  // The component whose "child" input is linked to this component's "entity" output,
  // searched in the current project.
  EngineComponent* FindParent();
  // Hands a message to every status listener; gives the component a uuid first.
  void ReportMessage(int severity, const std::string& text);
  // Orders each input's links by the vertical node position of the linked components,
  // top first; true when an order changed.
  bool SortInputsByNodePosition(ComponentGroup* root);

  int32_t frame_stamp = 0;
  int32_t type_index;
  int32_t load_state = NotResolved;
  int32_t instance_id;
  bool selected = false;
  bool highlighted = false;
  bool break_request = false;
  bool effectively_enabled = false;
  bool pinned = false;
  uint64_t uuid;
  std::string name;
  std::vector<InputPin*> declared_inputs;
  std::vector<OutputPin*> declared_outputs;
  std::vector<InputPin*> dynamic_inputs;
  std::vector<OutputPin*> dynamic_outputs;
  std::vector<InputPin*> all_inputs;
  std::vector<OutputPin*> all_outputs;
  std::vector<std::string> tags;
  InputPin* child_pin = nullptr;
  OutputPin* entity_pin = nullptr;
  float node_position[2] = {0.0f, 0.0f};
};

// Tells the component that owns the variable branch (or the nearest owning ancestor)
// that the variable changed; nothing when no branch above has an owner.
void CvarTreeNotifyChanged(CvarTreeNode* node, Cvar* variable);
// Calls InputChanged of every component of the current project, once per input pin
// linked to that output. The news travels in bursts (graph/graph_notices.h): within one,
// a component answers once, after the components upstream of it, however many paths
// lead to it, and news that comes back round a cycle of links is not passed on again.
void notify_output_changed(int32_t output_id);
// The value of the output with that id anywhere under the root (may itself be null).
void* find_output_value_by_id(ComponentGroup* root, int32_t output_id);
