// The particle and ribbon generators on the CPU: their rows, variables and pins, the
// blocks they fill (as offset tables), the ribbon's thread count, the window walk and
// fade twins the templates follow, the warnings for missing or wrong sources, the
// particle task's dependency and the container brought up to date once per frame.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_particles.h"
#include "components/instancing/instancing_ribbon.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/test_components.h"

namespace {

struct Warnings : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override { got.emplace_back(severity, text); }
  std::vector<std::pair<int, std::string>> got;
};

// Publishes a resource of any type on an output of any pin type.
class ValuePublisher : public OneOutputComponent {
 public:
  ValuePublisher(const std::string& name, int32_t pin_type, Resource* value) : OneOutputComponent(114, name) {
    Publish("out", pin_type, value);
  }
};

// The bytes of a block as int32 words (offset / 4).
template <typename Block>
std::vector<int32_t> words(const Block& block) {
  std::vector<int32_t> out(sizeof(Block) / 4);
  std::memcpy(out.data(), &block, sizeof(Block));
  return out;
}

class ParticleRibbonInstancing : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancing_components_init();
    particle_components_init();
    ComponentStatusListeners.push_back(&warnings_);
  }
  void TearDown() override {
    std::erase(ComponentStatusListeners, &warnings_);
    for (int row : {12, 14, 17, 20, 21, 22, 46, 50}) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  // A container whose record claims max_particles (no device: its buffers are not made,
  // so the count is written into the record directly). Its lifecycle pass is marked done
  // and never cleared (its Process is not called): a pass needs a device.
  particlecontainerfx* Container(uint32_t max_particles) {
    auto* container = Make<particlecontainerfx>("C");
    container->buffers.max_particles = max_particles;
    container->lifecycle_done = true;
    return container;
  }
  static void Link(EngineComponent* to, InputPin* pin, int32_t output_id) {
    pin->connections = {output_id};
    to->OnInputConnected(pin->id);
  }
  int Count(int severity, const std::string& text) const {
    int n = 0;
    for (const auto& [s, t] : warnings_.got) n += (s == severity && t == text) ? 1 : 0;
    return n;
  }
  Warnings warnings_;
};

// --- Rows, variables, pins -------------------------------------------------------------------

TEST_F(ParticleRibbonInstancing, RowsVariablesAndPins) {
  struct Row {
    int32_t type_index;
    const char* type_name;
    const char* display_name;
    const char* source;
    int32_t source_type;
    std::vector<std::pair<std::string, float>> variables;  // name, default
  } rows[] = {
      {46, "InstancingParticles", "Instancing: Particles", "particles", PinTypeParticles,
       {{"Instances", 1000}, {"First Particle", 0}, {"Skip Particle", 1}, {"Fade InOut Lifetime", 1}, {"seed", 50},
        {"Debug", 0}}},
      {50, "InstancingRibbon", "Instancing: Ribbon", "fx_ent", PinTypeEntity,
       {{"Instances", 1000}, {"First Ribbons", 0}, {"Skip Ribbons", 1}, {"Skip Segments", 1}, {"Debug", 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[row.type_index];
    EXPECT_EQ(info.type_name, std::string(row.type_name));
    EXPECT_EQ(info.display_name, std::string(row.display_name));
    EXPECT_EQ(info.category, 5);
    ASSERT_NE(info.factory, nullptr);
    auto* g = dynamic_cast<InstancingGenerator*>(info.factory(row.type_name));
    ASSERT_NE(g, nullptr);
    CurrentRoot->AddComponent(g);
    CvarTreeNode* node = g->GetVariablesNode();
    EXPECT_EQ(node->owner, g);
    ASSERT_EQ(node->variables.size(), row.variables.size());
    for (size_t i = 0; i < row.variables.size(); ++i) {
      EXPECT_EQ(node->variables[i]->name, row.variables[i].first);
      if (row.variables[i].first != "Debug") { EXPECT_EQ(node->variables[i]->value[0], row.variables[i].second); }
    }
    EXPECT_TRUE(node->variables.back()->unsaved) << "the status is never saved";
    EXPECT_EQ(g->status, node->variables.back());
    ASSERT_EQ(g->declared_inputs.size(), 3u);
    EXPECT_EQ(g->declared_inputs[0]->name, "spawn_mf");
    EXPECT_EQ(g->declared_inputs[1]->name, "im");
    EXPECT_EQ(g->declared_inputs[2]->name, row.source);
    EXPECT_EQ(g->declared_inputs[2]->accepted_types, std::vector<int32_t>{row.source_type});
    EXPECT_EQ(g->output()->name, "inst");
    EXPECT_EQ(g->resource().name, std::string(row.type_name) + "/internal");
    EXPECT_EQ(g->set()->params.buffer_capacity, 1000) << "the set starts at \"Instances\"";
  }
}

// --- Blocks ----------------------------------------------------------------------------------

// Offsets 4 and 8 carry "First Particle" and "Skip Particle" as typed (a stride of 0
// too); offset 12 is 0 until a container is found in the run, then its capacity,
// whatever "Instances" asks.
TEST_F(ParticleRibbonInstancing, ParticleBlockOffsets) {
  auto* g = Make<instancingparticlesfx>("P");
  struct Row {
    float first, skip, seed, fade, instances;
    bool linked;
    std::vector<int32_t> expected;  // offsets 0, 4, 8, 12 (16 is the float)
  } rows[] = {
      {10, 3, 50, 1, 1000, false, {50, 10, 3, 0}},
      {10, 0, 7.9f, 2.5f, 1000, false, {7, 10, 0, 0}},
      {10, 3, 50, 1, 1000, true, {50, 10, 3, 777}},
      {-4.7f, -2, 0, 0, 5, true, {0, -4, -2, 777}},
      {1e30f, -1e30f, 100, 10, 2e6f, true,
       {100, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 777}},
  };
  particlecontainerfx* container = Container(777);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.first << " " << row.skip << " linked " << row.linked);
    g->first_particle.value[0] = row.first;
    g->skip_particle.value[0] = row.skip;
    g->seed.value[0] = row.seed;
    g->fade_lifetime.value[0] = row.fade;
    g->instances.value[0] = row.instances;
    g->source_input()->connections.clear();
    if (row.linked) g->source_input()->connections = {container->particles_output()->id};
    g->Generate();
    const std::vector<int32_t> got = words(g->block);
    EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + 4), row.expected);
    EXPECT_EQ(g->block.fade_lifetime, row.fade);
    EXPECT_EQ(static_cast<float>(g->set()->params.buffer_capacity), std::min(row.instances, 1048576.0f))
        << "the set follows \"Instances\" alone";
  }
}

// Offsets 0 to 8 come from the variables ("Skip Segments" at least 1); 12 to 20 stay 0
// without a valid renderer.
TEST_F(ParticleRibbonInstancing, RibbonBlockWithoutAValidRenderer) {
  auto* g = Make<instancingribbonfx>("R");
  struct Row {
    float first, skip, skip_segments;
    std::vector<int32_t> expected;
  } rows[] = {
      {0, 1, 1, {0, 1, 1, 0, 0, 0}},
      {5, 3, 4, {5, 3, 4, 0, 0, 0}},
      {2.9f, 0, 0, {2, 0, 1, 0, 0, 0}},
      {-1, -2, -7, {-1, -2, 1, 0, 0, 0}},
  };
  particlecontainerfx* container = Container(16);  // a linked component that is not a ribbon renderer
  for (const bool linked : {false, true}) {
    if (linked) g->source_input()->connections = {container->particles_output()->id};
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.first << " " << row.skip << " " << row.skip_segments << " " << linked);
      g->first_ribbons.value[0] = row.first;
      g->skip_ribbons.value[0] = row.skip;
      g->skip_segments.value[0] = row.skip_segments;
      g->Generate();
      EXPECT_EQ(words(g->block), row.expected);
    }
  }
  EXPECT_EQ(g->dispatches, 0u);
}

// --- Twins of the templates ------------------------------------------------------------------

TEST(InstancingTwins, RibbonThreadsPerKeptSegments) {
  struct Row {
    uint32_t count;
    int32_t segments, skip;
    uint32_t threads;
  } rows[] = {
      {1000, 128, 4, 31},     // 32 kept segments a ribbon
      {1000, 128, 1000, 1000},  // more than the segments: one kept segment, count threads
      {1000, 128, 0, 7},      // 0 counts as 1: 128 kept
      {1000, 128, -3, 7},
      {1000, 128, 1, 7},
      {1000, 2, 1, 500},
      {1048576, 256, 1, 4096},
      {0, 16, 1, 0},
      {5, 16, 1, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ribbon_instancing_threads(row.count, row.segments, row.skip), row.threads)
        << row.count << " " << row.segments << " " << row.skip;
}

TEST(InstancingTwins, WindowWalk) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Row {
    uint32_t k;
    int32_t first, stride, limit;
    int64_t index;
  } rows[] = {
      {0, 10, 3, 100, 10}, {5, 10, 3, 100, 25}, {30, 10, 3, 100, -1},  // 100: at the limit
      {29, 10, 3, 100, 97}, {1000, 4, 0, 100, 4},  {7, 4, 0, 4, -1},             // stride 0 reads first
      {3, 10, -3, 100, 1},  {4, 10, -3, 100, -1},  {0, -1, 1, 100, -1},  {1, -1, 1, 100, 0},
      {2, kMax, kMax, kMax, -1},  // would wrap in 32 bits
      {1, kMin, kMin, kMax, -1},  {1048575, 0, kMax, kMax, -1}, {1, kMax, kMin, 100, -1}, {0, 0, 1, 0, -1},
  };
  for (const Row& row : rows)
    EXPECT_EQ(instancing_window_index(row.k, row.first, row.stride, row.limit), row.index)
        << row.k << " " << row.first << " " << row.stride << " " << row.limit;
}

TEST(InstancingTwins, FadeOverALife) {
  struct Row {
    float age, lifetime, fade, scale;
  } rows[] = {
      {0.0f, 4.0f, 1.0f, 0.0f},  {0.25f, 4.0f, 1.0f, 0.25f}, {2.0f, 4.0f, 1.0f, 1.0f}, {3.5f, 4.0f, 1.0f, 0.5f},
      {4.0f, 4.0f, 1.0f, 0.0f},  {5.0f, 4.0f, 1.0f, 0.0f},   {1.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, -2.0f, 1.0f},
      {0.5f, 1.0f, 10.0f, 0.05f},  // both ends overlap: the smaller wins
  };
  for (const Row& row : rows)
    EXPECT_FLOAT_EQ(particles_instancing_fade(row.age, row.lifetime, row.fade), row.scale)
        << row.age << " " << row.lifetime << " " << row.fade;
}

// --- Sources and messages --------------------------------------------------------------------

// Nothing linked, or a value that is not a container's particles: the warning on every
// run, no dispatch, the status left as it was.
TEST_F(ParticleRibbonInstancing, ParticleWarningsForMissingOrWrongSources) {
  auto* g = Make<instancingparticlesfx>("P");
  g->debug.text = "Instances:12";
  Resource foreign(PinTypeParticles, "foreign");  // a type-9 head without a container behind it
  Resource texture(PinTypeTexture, "texture");
  auto* untyped = new ValuePublisher("U", PinTypeUntyped, &texture);
  auto* wrong_head = new ValuePublisher("W", PinTypeParticles, &foreign);
  CurrentRoot->AddComponent(untyped);
  CurrentRoot->AddComponent(wrong_head);
  const std::vector<int32_t> links[] = {{}, {untyped->out->id}, {wrong_head->out->id}, {123456}};
  int expected = 0;
  for (const auto& link : links) {
    g->source_input()->connections = link;
    for (int frame = 0; frame < 2; ++frame) {
      g->Generate();
      ++expected;
      EXPECT_EQ(Count(1, kInstancingNoParticleContainer), expected);
    }
  }
  EXPECT_EQ(g->dispatches, 0u);
  EXPECT_EQ(g->debug.text, "Instances:12");
  EXPECT_EQ(g->block.max_particles, 0);
  g->source_input()->connections = {Container(64)->particles_output()->id};
  g->Generate();
  EXPECT_EQ(Count(1, kInstancingNoParticleContainer), expected) << "a container silences it";
  EXPECT_EQ(g->dispatches, 1u);
}

// The ribbon generator warns for anything but a ribbon renderer's entity.
TEST_F(ParticleRibbonInstancing, RibbonWarningsForMissingOrWrongSources) {
  auto* g = Make<instancingribbonfx>("R");
  auto* container = Container(8);
  Resource texture(PinTypeTexture, "texture");
  Resource bare(PinTypeEntity, "bare");  // a type-21 head that is no entity record
  auto* untyped = new ValuePublisher("U", PinTypeUntyped, &texture);
  auto* wrong_head = new ValuePublisher("W", PinTypeEntity, &bare);
  CurrentRoot->AddComponent(untyped);
  CurrentRoot->AddComponent(wrong_head);
  const std::vector<int32_t> links[] = {
      {}, {container->particles_output()->id}, {untyped->out->id}, {wrong_head->out->id}};
  int expected = 0;
  for (const auto& link : links) {
    g->source_input()->connections = link;
    g->Generate();
    EXPECT_EQ(Count(1, kInstancingNoRibbonRenderer), ++expected);
  }
  EXPECT_EQ(g->dispatches, 0u);
}

// The particle task waits for its source's Geometry stage when the source registered a
// render item this frame; a container registers none, and a task waiting for a stage
// that never comes would be left out of the frame, so it has no dependency then. The
// ribbon task never has one.
TEST_F(ParticleRibbonInstancing, TaskDependencies) {
  auto* p = Make<instancingparticlesfx>("P");
  auto* r = Make<instancingribbonfx>("R");
  particlecontainerfx* container = Container(32);
  // A stand-in source whose output is linked to "particles" and that pushes an item.
  Resource particles(PinTypeParticles, "drawn");
  auto* drawn = new ValuePublisher("D", PinTypeParticles, &particles);
  CurrentRoot->AddComponent(drawn);

  struct Row {
    const char* what;
    std::vector<int32_t> link;
    bool item_pushed;
    EngineComponent* waited_for;
  } rows[] = {
      {"nothing linked", {}, false, nullptr},
      {"a container", {container->particles_output()->id}, false, nullptr},
      {"a source with an item", {drawn->out->id}, true, drawn},
      {"a source with an extra item", {drawn->out->id}, true, drawn},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    p->source_input()->connections = row.link;
    FrameRenderLists lists;
    if (row.item_pushed) {
      RenderItem item;
      item.owner = drawn;
      (std::string(row.what).find("extra") != std::string::npos ? lists.extra_items : lists.items).push_back(item);
    }
    container->Process(&lists, Timestep{});
    p->Process(&lists, Timestep{});
    r->Process(&lists, Timestep{});
    ASSERT_EQ(lists.tasks.size(), 2u);
    EXPECT_EQ(lists.tasks[0].owner, p);
    if (row.waited_for) {
      ASSERT_EQ(lists.tasks[0].dependencies.size(), 1u);
      EXPECT_EQ(lists.tasks[0].dependencies[0].owner, row.waited_for);
      EXPECT_EQ(lists.tasks[0].dependencies[0].pass, 3);
    } else {
      EXPECT_TRUE(lists.tasks[0].dependencies.empty());
    }
    EXPECT_EQ(lists.tasks[1].owner, r);
    EXPECT_TRUE(lists.tasks[1].dependencies.empty());
  }
}

}  // namespace
