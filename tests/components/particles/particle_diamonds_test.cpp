// A chain of particle containers in diamonds, loaded as the project loader loads it:
// each level's two ribbon emitters take the container before them and both feed the
// next container, so the paths from the first container double at every level. Loading
// and a change at the head cost what the chain holds: every container is told once, and
// schedules its rebuild once ("Rebuild program initiated" in the event log).
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <string>

#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "system/event_log.h"

namespace particle_diamonds_cpu {

// Container "C0" (output 1000), then per level i: ribbon emitters "Ai" and "Bi" on the
// particles of C(i-1), and container "Ci" taking both on "modifier".
std::string diamond_chain(int levels) {
  std::string components =
      R"({"type": "ParticleContainer", "name": "C0", "id": 1, "uuid": 1, "outputs": [{"id": 1000}]})";
  for (int i = 1; i <= levels; ++i) {
    const int base = 1000 * (i + 1);
    components += fmt::format(
        R"(,
  {{"type": "ParticleEmitterRibbon", "name": "A{i}", "id": {a}, "uuid": {a}, "outputs": [{{"id": {ao}}}],
   "inputs": [{{"name": "particles", "outputs": [{prev}]}}]}},
  {{"type": "ParticleEmitterRibbon", "name": "B{i}", "id": {b}, "uuid": {b}, "outputs": [{{"id": {bo}}}],
   "inputs": [{{"name": "particles", "outputs": [{prev}]}}]}},
  {{"type": "ParticleContainer", "name": "C{i}", "id": {c}, "uuid": {c}, "outputs": [{{"id": {co}}}],
   "inputs": [{{"name": "modifier", "outputs": [{ao}, {bo}]}}]}})",
        fmt::arg("i", i), fmt::arg("a", base + 1), fmt::arg("b", base + 2), fmt::arg("c", base + 3),
        fmt::arg("ao", base + 11), fmt::arg("bo", base + 12), fmt::arg("co", base), fmt::arg("prev", base - 1000));
  }
  return R"({"components": [)" + components + "]}";
}

size_t rebuilds_initiated() {
  const std::string& text = EventLog::Text();
  size_t count = 0;
  for (size_t at = text.find("Rebuild program initiated"); at != std::string::npos;
       at = text.find("Rebuild program initiated", at + 1))
    ++count;
  return count;
}

class ParticleDiamonds : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    for (int row = 0; row < kComponentTypeCount; ++row) factories_[row] = ComponentTypeRegistry[row].factory;
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    EventLog::Clear();
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    for (int row = 0; row < kComponentTypeCount; ++row) component_type_set_factory_for_tests(row, factories_[row]);
    EventLog::Clear();
    CoreTest::TearDown();
  }

  std::array<ComponentFactory, kComponentTypeCount> factories_{};
};

TEST_F(ParticleDiamonds, EachContainerIsToldOnceWhenTheChainLoadsAndWhenItsHeadChanges) {
  constexpr int kLevels = 16;  // 2^16 paths from C0 to the last container
  testsupport::write_file(dir_ / "assets/projects/p/graph.json", diamond_chain(kLevels));
  GraphManagerLoadState state;
  state.Init();
  ComponentGroup* loaded = LoadFile(&state, "projects/p/graph.json");
  ASSERT_NE(loaded, nullptr) << log_text();
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  state.Clear();
  // C1 .. C16 take emitters; C0 takes nothing and hears nothing.
  EXPECT_EQ(rebuilds_initiated(), static_cast<size_t>(kLevels));

  particlecontainerfx* head = nullptr;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it)
    if ((*it)->name == "C0") head = dynamic_cast<particlecontainerfx*>(*it);
  ASSERT_NE(head, nullptr);
  EventLog::Clear();
  head->max_particles.value[0] = 64.0f;
  head->VariableChanged(&head->max_particles);
  EXPECT_EQ(rebuilds_initiated(), static_cast<size_t>(kLevels));
}

}  // namespace particle_diamonds_cpu
