// Generators whose input comes back round from their own "inst": every generator tells
// its consumers when an input changes, so a link made in the editor on such a ring
// passes the news round once and ends, and a consumer off the ring still hears it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_generator.h"
#include "components/scene/scene_components.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "support/component_graph_fixture.h"
#include "support/test_components.h"

namespace {

class InstancingCycles : public ComponentGraphTest {
 protected:
  void SetUp() override {
    ComponentGraphTest::SetUp();
    scene_components_init();
    instancing_components_init();
  }
};

TEST_F(InstancingCycles, ALinkClosingARingOfGeneratorsPassesTheChangeRoundOnce) {
  struct Row {
    const char* label;
    const char* components;
    const char* closing;  // the generator whose first input is linked again, as the editor links
    const char* pin;
  } rows[] = {
      {"a trace-bounces generator linked to itself",
       R"({"type": "InstancingTraceBounces", "name": "g0", "id": 1, "uuid": 9001, "outputs": [{"id": 500}],
           "inputs": [{"name": "inst", "outputs": [500]}]})",
       "g0", "inst"},
      {"two trace-bounces generators feeding each other",
       R"({"type": "InstancingTraceBounces", "name": "g0", "id": 1, "uuid": 9001, "outputs": [{"id": 500}],
           "inputs": [{"name": "inst", "outputs": [510]}]},
          {"type": "InstancingTraceBounces", "name": "g1", "id": 2, "uuid": 9002, "outputs": [{"id": 510}],
           "inputs": [{"name": "inst", "outputs": [500]}]})",
       "g1", "inst"},
      {"a light generator whose source is its own set",
       R"({"type": "InstancingLight", "name": "g0", "id": 1, "uuid": 9001, "outputs": [{"id": 500}],
           "inputs": [{"name": "fx_ent", "outputs": [500]}]})",
       "g0", "fx_ent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    Load(std::string(R"({"components": [)") + row.components + "]}");
    EngineComponent* g0 = Named("g0");
    EngineComponent* closing = Named(row.closing);
    ASSERT_TRUE(g0 && closing);
    // Off the ring: a consumer of g0's set.
    auto* after = new TestComponent("after");
    CurrentRoot->AddComponent(after);
    after->declared_inputs[0]->connections = {g0->all_outputs.front()->id};

    InputPin* pin = closing->FindInputPin(row.pin);
    ASSERT_TRUE(pin && pin->connections.size() == 1u);
    closing->OnInputConnected(pin->id);
    EXPECT_FALSE(after->changed.empty()) << "the consumer off the ring heard the change";
    EXPECT_LE(after->changed.size(), 2u) << "once per round the news made";
    if (auto* generator = dynamic_cast<InstancingGenerator*>(closing)) {
      EXPECT_EQ(generator->rebuild_countdown, 1);
    }
  }
}

}  // namespace
