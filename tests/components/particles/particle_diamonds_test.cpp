// A chain of particle containers in diamonds, loaded as the project loader loads it:
// each level's two ribbon emitters take the container before them and both feed the
// next container, so the paths from the first container double at every level. Loading
// and a change at the head cost what the chain holds: every container is told once, and
// schedules its rebuild once ("Rebuild program initiated" in the event log).
#include <gtest/gtest.h>

#include <string>

#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "support/component_graph_fixture.h"
#include "support/diamond_graphs.h"
#include "system/event_log.h"

namespace particle_diamonds_cpu {

size_t rebuilds_initiated() {
  const std::string& text = EventLog::Text();
  size_t count = 0;
  for (size_t at = text.find("Rebuild program initiated"); at != std::string::npos;
       at = text.find("Rebuild program initiated", at + 1))
    ++count;
  return count;
}

class ParticleDiamonds : public ComponentGraphTest {
 protected:
  void SetUp() override {
    ComponentGraphTest::SetUp();
    particle_components_init();
    EventLog::Clear();
  }
  void TearDown() override {
    ComponentGraphTest::TearDown();
    EventLog::Clear();
  }
};

TEST_F(ParticleDiamonds, EachContainerIsToldOnceWhenTheChainLoadsAndWhenItsHeadChanges) {
  constexpr int kLevels = 16;  // 2^16 paths from C0 to the last container
  ASSERT_NO_FATAL_FAILURE(
      Load(R"({"components": [)" + testsupport::diamond_container_components(kLevels) + "]}"));
  // C1 .. C16 take emitters; C0 takes nothing and hears nothing.
  EXPECT_EQ(rebuilds_initiated(), static_cast<size_t>(kLevels));

  auto* head = Named<particlecontainerfx>("C0");
  ASSERT_NE(head, nullptr);
  EventLog::Clear();
  head->max_particles.value[0] = 64.0f;
  head->VariableChanged(&head->max_particles);
  EXPECT_EQ(rebuilds_initiated(), static_cast<size_t>(kLevels));
}

}  // namespace particle_diamonds_cpu
