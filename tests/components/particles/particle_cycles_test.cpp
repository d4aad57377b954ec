// A container whose "modifier" input comes back round from its own "particles": the
// container, its emitters and the geometry attractor all tell their consumers when an
// input changes, so a link made in the editor on such a ring, or a new particle count,
// passes the news round once and ends, and a consumer off the ring still hears it.
#include <gtest/gtest.h>

#include <string>

#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "support/component_graph_fixture.h"
#include "support/test_components.h"

namespace {

class ParticleCycles : public ComponentGraphTest {
 protected:
  void SetUp() override {
    ComponentGraphTest::SetUp();
    particle_components_init();
  }
};

TEST_F(ParticleCycles, ALinkOrACountClosingARingOfParticleComponentsPassesTheChangeRoundOnce) {
  // The container "c" publishes its particles as 700; each row closes a ring on it.
  const std::string container =
      R"({"type": "ParticleContainer", "name": "c", "id": 1, "uuid": 9001, "outputs": [{"id": 700}],
          "inputs": [{"name": "modifier", "outputs": [710]}]})";
  struct Row {
    const char* label;
    const char* other;  // the component publishing 710; null: the container itself
  } rows[] = {
      {"a container linked to itself", nullptr},
      {"a geometry emitter taking the container's own particles as its entity",
       R"({"type": "ParticleEmitterGeometry", "name": "e", "id": 2, "uuid": 9002, "outputs": [{"id": 710}],
           "inputs": [{"name": "fx_ent", "outputs": [700]}]})"},
      {"a ribbon emitter on the container it emits into",
       R"({"type": "ParticleEmitterRibbon", "name": "e", "id": 2, "uuid": 9002, "outputs": [{"id": 710}],
           "inputs": [{"name": "particles", "outputs": [700]}]})"},
      {"a geometry attractor taking the container's own particles as its entity",
       R"({"type": "ParticleModifierGeometryAttractor", "name": "e", "id": 2, "uuid": 9002,
           "outputs": [{"id": 710}], "inputs": [{"name": "fx_ent", "outputs": [700]}]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    std::string self_linked = container;
    if (!row.other) self_linked.replace(self_linked.find("[710]"), 5, "[700]");
    Load(std::string(R"({"components": [)") + self_linked + (row.other ? std::string(",") + row.other : "") + "]}");
    auto* c = dynamic_cast<particlecontainerfx*>(Named("c"));
    ASSERT_NE(c, nullptr);
    if (row.other) {
      ASSERT_NE(Named("e"), nullptr) << log_text();
    }
    auto* after = new TestComponent("after");
    CurrentRoot->AddComponent(after);
    after->declared_inputs[0]->connections = {c->all_outputs.front()->id};

    InputPin* modifier = c->FindInputPin("modifier");
    ASSERT_TRUE(modifier && modifier->connections.size() == 1u);
    c->rebuild_countdown = 0;
    c->OnInputConnected(modifier->id);
    EXPECT_EQ(c->rebuild_countdown, 1);
    EXPECT_FALSE(after->changed.empty()) << "the consumer off the ring heard the link";

    after->changed.clear();
    c->max_particles.value[0] = 64.0f;
    c->VariableChanged(&c->max_particles);
    EXPECT_FALSE(after->changed.empty()) << "the consumer off the ring heard the new count";
  }
}

}  // namespace
