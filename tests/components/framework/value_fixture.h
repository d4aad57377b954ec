#pragma once
// The value component tests' fixture: a current project, the value factories installed
// as start-up installs them, and a consumer that the graph processes every frame (it is
// not on demand) and that notes what it saw of its "position" variable when it ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/framework/value_components.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "support/component_graph_fixture.h"
#include "support/test_components.h"

class ConsumerComponent : public TestComponent {
 public:
  explicit ConsumerComponent(const std::string& name) : TestComponent(name, component_type_find("Null")) {}

  bool IsOnDemand() override { return false; }
  void Process(FrameRenderLists*, Timestep) override {
    seen.push_back({position.value[0], position.value[1], position.value[2]});
  }

  std::vector<std::vector<float>> seen;  // "position" at each Process
};

inline EngineComponent* make_consumer(const std::string& name) { return new ConsumerComponent(name); }

class ValueTest : public CoreTest {
 protected:
  static constexpr int kValueRows[] = {35, 36, 37, 38, 39, 40};

  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
    value_components_init();
    component_type_set_factory_for_tests(component_type_find("Null"), make_consumer);
  }
  void TearDown() override {
    for (int row : kValueRows) component_type_set_factory_for_tests(row, nullptr);
    component_type_set_factory_for_tests(component_type_find("Null"), nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // A component of the class's type made through the type table, in the current root.
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }

  ConsumerComponent* MakeConsumer(const std::string& name) {
    auto* consumer = new ConsumerComponent(name);
    CurrentRoot->AddComponent(consumer);
    return consumer;
  }

  // Exposes the variable as the editor does and links the pin to the value's output.
  static InputPin* Link(EngineComponent* consumer, Cvar& variable, ValueComponent* value) {
    variable.graph_exposed = true;
    consumer->UpdateVariableExposure(&variable);
    InputPin* pin = consumer->FindInputPin(variable.name);
    pin->connections.push_back(value->all_outputs.front()->id);
    return pin;
  }

  // Loads the text as the project loader does (through the file, so that a graph held
  // only in part would be marked) into the current project.
  void Load(const std::string& text) { testsupport::load_project_graph(dir_, text); }

  // The first component of the current root's tree with this name, as T (null if none).
  template <typename T>
  T* Named(const std::string& name) {
    return testsupport::find_named<T>(name);
  }

  ProjectContext* project_ = nullptr;
};
