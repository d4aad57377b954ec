#pragma once
// Projects with animatable components for the timeline's tests: each component has a
// float, two 3-vectors and a colour in a child branch, and records every variable it
// is told changed together with the project current at that moment.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/timeline_hooks.h"
#include "timeline/sequencer.h"

class AnimatedComponent : public EngineComponent {
 public:
  explicit AnimatedComponent(const std::string& name, int type_index = 114)
      : EngineComponent(type_index, name), node_(name, nullptr), child_("look", &node_) {
    {
      ScopedCvarBranch branch(&node_);
      CvarTreeRegisterFloat(&level, "level", 0.0f, 0, 10);
      const float zero[3] = {0, 0, 0};
      CvarTreeRegisterVec3(&position, "position", zero);
      CvarTreeRegisterVec3(&rotation, "rotation", zero);
    }
    node_.children.push_back(&child_);
    {
      ScopedCvarBranch branch(&child_);
      const float white[4] = {1, 1, 1, 1};
      CvarTreeRegisterColor(&tint, "tint", white);
    }
    node_.owner = this;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void VariableChanged(Cvar* variable) override { changes.emplace_back(variable, CurrentProject); }

  Cvar level, position, rotation, tint;
  // {variable, project current when told}
  std::vector<std::pair<Cvar*, ProjectContext*>> changes;

 private:
  CvarTreeNode node_;
  CvarTreeNode child_;
};

class TimelineTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
  }
  void TearDown() override {
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // A project appended to the list and made current.
  static ProjectContext* AddProject(const std::string& name) {
    ProjectContext* project = ProjectContext::Create(name);
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    return project;
  }
  // A component in the project's root group (or the given group), owned by it.
  static AnimatedComponent* AddComponent(ProjectContext* project, const std::string& name,
                                         ComponentGroup* group = nullptr) {
    auto* component = new AnimatedComponent(name);
    (group ? group : project->root.get())->AddComponent(component);
    return component;
  }
  static void SetKey(AnimatedComponent* component, Cvar* variable, int frame, float x, float y = 0, float z = 0,
                  float w = 0) {
    const float value[4] = {x, y, z, w};
    Sequencer::SetKeyframe(component, variable, frame, value);
  }
  testsupport::TimelineHooksScope timeline_hooks_;  // destroyed variables lose their tracks
};

inline void PrintTo(const FrameRange& range, std::ostream* out) { *out << "{" << range.first << ", " << range.last << "}"; }
