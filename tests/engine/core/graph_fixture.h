#pragma once
// Component types the graph tests register in the type table, and a fixture with a
// current project and those factories installed.
// - RecordingComponent (row "Null"; row "Camera" with the child/entity pins): the test
//   component with its pins and variables, recording every call the graph makes into
//   one shared event list ("apply:B", "process:A", ...).
// - BareComponent (row "Light"): no pins, no variables.
// - The scene player is installed under row "Sceneplayer".
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "support/core_fixture.h"
#include "support/scene_hooks.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/test_components.h"

inline std::vector<std::string>& graph_events() {
  static std::vector<std::string> events;
  return events;
}

class RecordingComponent : public TestComponent {
 public:
  RecordingComponent(const std::string& name, int type_index, bool transform)
      : TestComponent(name, type_index, transform) {}

  void InputsChanged() override { graph_events().push_back("inputs:" + name); }
  void ApplyVariables() override {
    applied_amount = amount.value[0];
    graph_events().push_back("apply:" + name);
  }
  void Process(FrameRenderLists* lists, Timestep) override {
    graph_events().push_back("process:" + name);
    if (!push_item) return;
    RenderItem item;
    item.owner = this;
    item.dependencies = item_dependencies;
    item.callback = [this](Camera*, const Matrix&, int32_t, Timestep) { ++draws; };
    lists->Push(item);
  }
  // Registers through the test's hook when there is one, else a Geometry stage for
  // each of its own items of this frame.
  void RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) override {
    if (register_stages) {
      register_stages(lists, stages);
      return;
    }
    if (!push_item) return;
    for (RenderItem& item : lists->items) {
      if (item.owner != this) continue;
      RenderStageEntry entry;
      render_stage_entry_init(entry);
      entry.view = entry.projection = matIdentity();
      entry.camera = nullptr;
      entry.item = &item;
      entry.pass = Renderer::Geometry;
      stages.push_back(entry);
    }
  }
  bool IsOnDemand() override { return on_demand; }
  void VariableChanged(Cvar* variable) override {
    graph_events().push_back("changed:" + name + ":" + variable->name);
  }
  bool VariableResourceReplaced(Cvar* variable, Resource* old_resource, Resource* new_resource) override {
    graph_events().push_back("replaced:" + name + ":" + variable->name + ":" +
                             (old_resource ? old_resource->name : "-") + ">" +
                             (new_resource ? new_resource->name : "-"));
    return true;
  }

  float applied_amount = -1.0f;  // "amount" when ApplyVariables ran
  bool on_demand = false;
  bool push_item = false;
  int draws = 0;
  std::vector<RenderDependency> item_dependencies;
  std::function<void(FrameRenderLists*, std::vector<RenderStageEntry>&)> register_stages;
};

class BareComponent : public EngineComponent {
 public:
  explicit BareComponent(const std::string& name) : EngineComponent(component_type_find("Light"), name) {}
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
};

inline EngineComponent* make_recording(const std::string& name) {
  return new RecordingComponent(name, component_type_find("Null"), false);
}
inline EngineComponent* make_recording_transform(const std::string& name) {
  return new RecordingComponent(name, component_type_find("Camera"), true);
}
inline EngineComponent* make_bare(const std::string& name) { return new BareComponent(name); }
inline EngineComponent* make_sceneplayer(const std::string& name) { return sceneplayerfx::Create(name); }

class GraphTest : public CoreTest {
 protected:
  static constexpr const char* kFactoryRows[] = {"Null", "Camera", "Light", "Sceneplayer"};

  void SetUp() override {
    CoreTest::SetUp();
    graph_events().clear();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
    // First: it installs the real camera and light, which the test factories replace.
    scene_components_init();
    component_type_set_factory_for_tests(component_type_find("Null"), make_recording);
    component_type_set_factory_for_tests(component_type_find("Camera"), make_recording_transform);
    component_type_set_factory_for_tests(component_type_find("Light"), make_bare);
    component_type_set_factory_for_tests(component_type_find("Sceneplayer"), make_sceneplayer);
  }
  void TearDown() override {
    for (const char* row : kFactoryRows) component_type_set_factory_for_tests(component_type_find(row), nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // Moves the loaded groups and components into the project's root, as the project
  // loader does, and frees the emptied loader root.
  void Adopt(ComponentGroup* loaded, ProjectContext* project = nullptr) {
    adopt_loaded_graph((project ? project : project_)->root.get(), loaded);
  }

  RecordingComponent* Named(const std::string& component_name) {
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
      if ((*it)->name == component_name) return dynamic_cast<RecordingComponent*>(*it);
    }
    return nullptr;
  }

  ProjectContext* project_ = nullptr;
  testsupport::SceneHooksScope scene_hooks_;  // the frame's camera update reaches the scene player
};
