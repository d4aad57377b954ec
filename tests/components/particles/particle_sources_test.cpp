// The particles and ribbon emitters and the particle accelerator without a device: their
// rows, variables and pins, the ribbon emitter without inputs, the twins' selection
// rules, the accelerator's clamps and what its Process registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "components/particles/particle_accelerator.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_source_emitters.h"
#include "components/particles/primitive_emitters.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/particle_twins.h"
#include "support/test_components.h"
#include "system/event_log.h"

namespace {


struct Messages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    calls.push_back({severity, text});
  }
  std::vector<std::pair<int, std::string>> calls;
};

class ParticleSourcesOnCpu : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    ComponentStatusListeners.push_back(&messages_);
  }
  void TearDown() override {
    ComponentStatusListeners.erase(std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &messages_));
    for (int row : {12, 13, 14, 17, 18, 19, 20, 21, 22}) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  Messages messages_;
};

TEST_F(ParticleSourcesOnCpu, RowsVariablesAndPins) {
  struct Variable {
    std::string label;
    float value;
    float min, max;
    bool keyframable;
  };
  struct Row {
    int32_t index;
    const char* type_name;
    const char* display;
    std::vector<Variable> variables;
    std::vector<std::pair<std::string, std::vector<int32_t>>> inputs;
    std::vector<std::string> outputs;
  };
  const Row rows[] = {
      {18, "ParticleEmitterParticles", "Particle Emitter: Particles",
       {{"Emission Rate", 500, 0, 10000, true}, {"Min Elapsed Lifetime", 0, 0, 60, false},
        {"Min Remaining Lifetime", 0, 0, 60, false}, {"Modifier Factor Threshold", 0.5f, 0, 1, false},
        {"Lifetime", 10, 0, 1000, true}, {"Lifetime Randomness", 0.2f, 0, 1, false}, {"Color", 1, 0, 0, false},
        {"Seed", 50, 0, 100, false}, {"Rotate Seed", 1, 0, 0, false}},
       {{"mf", {PinTypeModifierFactor}}},
       {"modifier"}},
      {19, "ParticleEmitterRibbon", "Particle Emitter: Ribbon",
       {{"Emission Rate", 500, 0, 10000, true}, {"Modifier Factor Threshold", 0.5f, 0, 1, true},
        {"Min Remaining Lifetime", 1, 0, 20, true}, {"Min Elapsed Lifetime", 1, 0, 20, true},
        {"Lifetime", 10, 0, 1000, false}, {"Lifetime Randomness", 0.2f, 0, 1, false}, {"Color", 1, 0, 0, false},
        {"Seed", 50, 0, 100, false}},
       {{"mf", {PinTypeModifierFactor}}, {"particles", {PinTypeParticles}}, {"ribbon renderer", {PinTypeEntity}}},
       {"modifier"}},
      {13, "ParticleAccelerator", "Particle Accelerator",
       {{"Time Step", 0.1f, 0, 1, false}, {"Steps Per Snapshot", 1, 0, 0, false},
        {"Additional Iterations", 0, 0, 0, false}},
       {{"particles", {PinTypeParticles}}, {"ribbon renderer", {PinTypeEntity}}},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[r.index];
    EXPECT_EQ(info.type_name, r.type_name);
    EXPECT_EQ(info.display_name, r.display);
    EXPECT_EQ(info.category, 2);
    ASSERT_NE(info.factory, nullptr);
    EngineComponent* made = info.factory(std::string("N") + r.type_name);
    CurrentRoot->AddComponent(made);
    EXPECT_EQ(made->type_index, r.index);
    const std::vector<Cvar*>& variables = made->GetVariablesNode()->variables;
    ASSERT_EQ(variables.size(), r.variables.size());
    for (size_t i = 0; i < variables.size(); ++i) {
      SCOPED_TRACE(r.variables[i].label);
      EXPECT_EQ(variables[i]->name, r.variables[i].label);
      EXPECT_FLOAT_EQ(variables[i]->value[0], r.variables[i].value);
      EXPECT_EQ(variables[i]->keyframeable, r.variables[i].keyframable);
      if (r.variables[i].max > r.variables[i].min) {
        EXPECT_EQ(variables[i]->min, r.variables[i].min);
        EXPECT_EQ(variables[i]->max, r.variables[i].max);
      }
      if (r.variables[i].label == "Color") {
        EXPECT_FALSE(variables[i]->show_alpha);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(variables[i]->value[c], 1.0f);
      }
    }
    ASSERT_EQ(made->declared_inputs.size(), r.inputs.size());
    for (size_t i = 0; i < r.inputs.size(); ++i) {
      EXPECT_EQ(made->declared_inputs[i]->name, r.inputs[i].first);
      EXPECT_EQ(made->declared_inputs[i]->accepted_types, r.inputs[i].second);
      // "mf" appends links; the others take one, a new link replacing the old.
      EXPECT_EQ(made->declared_inputs[i]->several_links, r.inputs[i].first == "mf");
    }
    std::vector<std::string> outputs;
    for (const OutputPin* out : made->declared_outputs) outputs.push_back(out->name);
    EXPECT_EQ(outputs, r.outputs);
    for (const OutputPin* out : made->declared_outputs) EXPECT_EQ(out->type, PinTypeParticleModifier);
  }
  auto* particles = Make<particleemitterparticlesfx>("P");
  auto* ribbon = Make<particleemitterribbonfx>("R");
  EXPECT_EQ(particles->resource().name, "particleemitterparticlesfx/P");
  EXPECT_EQ(ribbon->resource().name, "particleemitterribbonfx/R");
  particles->ApplyVariables();
  ribbon->ApplyVariables();
  EXPECT_NE(particles->resource().paramsCode.find("#include_multiple <shaders/emitters/particles_emitter_inl.comp>"),
            std::string::npos);
  EXPECT_NE(ribbon->resource().paramsCode.find("#include <shaders/emitters/ribbon_emitter_inl.comp>"),
            std::string::npos);
  // A ribbon try is made on a copy: only a try that found a point claims a birth.
  EXPECT_NE(ribbon->resource().callCode.find("prt_birth_claim_try(found, {Name}_params.pending)"), std::string::npos);
  // The container gives each such claim a region of its try record.
  EXPECT_EQ(ribbon->resource().birth_try_calls, 1u);
  EXPECT_EQ(particles->resource().birth_try_calls, 0u);
  EXPECT_FALSE(Make<particleacceleratorfx>("X")->IsOnDemand());
}

// Without a device nothing can be lent by a renderer, so the ribbon emitter's CPU cases
// are those without a usable input: no links, a container alone, a renderer input on a
// component of another type. Each: a budget of 0 (no carry), no texts, the message once
// per frame, and both input hooks notify the container. (The blocks need a device: see
// particle_sources_gpu.cpp.)
TEST_F(ParticleSourcesOnCpu, RibbonEmitterWithoutUsableInputs) {
  auto* container = Make<particlecontainerfx>("C");
  auto* primitive = Make<particleemitterprimitivefx>("Prim");
  struct Case {
    const char* what;
    bool container;
    bool other_entity;
  };
  int round = 0;
  for (const Case& k : {Case{"no links", false, false}, Case{"container alone", true, false},
                        Case{"renderer input on another type", true, true}}) {
    SCOPED_TRACE(k.what);
    auto* e = Make<particleemitterribbonfx>("R" + std::to_string(round++));
    e->ApplyVariables();
    ASSERT_FALSE(e->resource().callCode.empty());
    EXPECT_EQ(e->resource().birth_try_calls, 1u);
    if (k.container) e->particles_input()->connections = {container->particles_output()->id};
    if (k.other_entity) e->renderer_input()->connections = {primitive->AddEntityPin()->id};
    messages_.calls.clear();
    for (int frame = 0; frame < 3; ++frame) {
      FrameRenderLists lists;
      e->Process(&lists, Timestep{1.0f, 1.0f, false});
      EXPECT_EQ(lists.items.size(), 1u);
    }
    EXPECT_EQ(e->budget().pending, 0);
    EXPECT_EQ(e->budget().carry, 0.0);
    EXPECT_EQ(e->budget().emission_count, 500.0f);
    EXPECT_TRUE(e->resource().callCode.empty());
    EXPECT_TRUE(e->resource().paramsCode.empty());
    EXPECT_EQ(e->resource().birth_try_calls, 0u);
    EXPECT_EQ(messages_.calls, (std::vector<std::pair<int, std::string>>(3, {2, kRequiredInputMessage})));
    EXPECT_EQ(e->linked_renderer(), nullptr);
    // The resource stays published; the container is told of a connection change once
    // (the emitter's two notices of it are one burst).
    container->modifier_input()->connections = {e->output()->id};
    EventLog::Clear();
    e->OnInputDisconnected(e->particles_input()->id);
    const std::string heard = EventLog::Text();
    int rebuilds = 0;
    for (size_t at = heard.find("Rebuild program initiated"); at != std::string::npos;
         at = heard.find("Rebuild program initiated", at + 1))
      ++rebuilds;
    EXPECT_EQ(rebuilds, 1);
    container->modifier_input()->connections.clear();
  }
}

// The twins walk the same chain: a slot whose every try lands on itself or on a dead or
// young source stays dead; with all sources qualifying, the first try wins.
TEST(ParticleSourceTwins, SelectionRules) {
  uint8_t block[56] = {};
  const float seed = 50.0f, lifetime = 10.0f, randomness = 0.5f, threshold = 0.5f;
  std::memcpy(block + particles_source_block::kSeed, &seed, 4);
  std::memcpy(block + particles_source_block::kLifetime, &lifetime, 4);
  std::memcpy(block + particles_source_block::kLifetimeRandomness, &randomness, 4);
  std::memcpy(block + particles_source_block::kThreshold, &threshold, 4);
  const float min_elapsed = 1.0f, min_remaining = 2.0f;
  std::memcpy(block + particles_source_block::kMinElapsed, &min_elapsed, 4);
  std::memcpy(block + particles_source_block::kMinRemaining, &min_remaining, 4);

  struct Life {
    const char* what;
    SourceLife life;
    bool qualifies;
  };
  for (const Life& l : {Life{"dead", {false, 5, 10}, false}, Life{"too young", {true, 0.5f, 10}, false},
                        Life{"elapsed exactly", {true, 1, 10}, true}, Life{"remaining exactly", {true, 8, 10}, true},
                        Life{"too old", {true, 8.5f, 10}, false}}) {
    SCOPED_TRACE(l.what);
    EXPECT_EQ(source_life_qualifies(l.life, min_elapsed, min_remaining), l.qualifies);
    const SourceBirth birth =
        particles_emitter_pick(block, 3, 1, 1000, [&](uint32_t) { return l.life; }, [](uint32_t) { return 1.0f; });
    EXPECT_EQ(birth.born, l.qualifies);
    if (birth.born) {
      EXPECT_NE(birth.source, 3u);
      EXPECT_GE(birth.lifetime, 5.0f);
      EXPECT_LE(birth.lifetime, 10.0f);
    }
  }
  // The factor must reach the threshold.
  const SourceLife good{true, 5, 10};
  EXPECT_TRUE(particles_emitter_pick(block, 3, 1, 64, [&](uint32_t) { return good; }, [](uint32_t) { return 0.5f; }).born);
  EXPECT_FALSE(
      particles_emitter_pick(block, 3, 1, 64, [&](uint32_t) { return good; }, [](uint32_t) { return 0.49f; }).born);
  // A container of one slot has no source but the slot itself; none at all for 0.
  EXPECT_FALSE(particles_emitter_pick(block, 0, 1, 1, [&](uint32_t) { return good; }, [](uint32_t) { return 1.0f; }).born);
  EXPECT_FALSE(particles_emitter_pick(block, 0, 1, 0, [&](uint32_t) { return good; }, [](uint32_t) { return 1.0f; }).born);
  // Only one live source among many: at most eight tries, so most slots miss it.
  int hits = 0;
  for (uint32_t id = 0; id < 1000; ++id)
    hits += particles_emitter_pick(block, id, 1, 1000, [&](uint32_t s) { return s == 7 ? good : SourceLife{}; },
                                   [](uint32_t) { return 1.0f; })
                .born;
  EXPECT_LT(hits, 30);
  // The ribbon twin: no point on the ring means no birth; the point comes back.
  const SourceBirth none = ribbon_emitter_pick(
      block, 3, 1, 16, [&](uint32_t) { return good; }, [](uint32_t, float, float*) { return false; },
      [](const float*) { return 1.0f; });
  EXPECT_FALSE(none.born);
  const SourceBirth some = ribbon_emitter_pick(
      block, 3, 1, 16, [&](uint32_t) { return good; },
      [](uint32_t ring, float u, float* out) {
        out[0] = static_cast<float>(ring);
        out[1] = u;
        out[2] = 0.0f;
        return true;
      },
      [](const float*) { return 1.0f; });
  ASSERT_TRUE(some.born);
  EXPECT_EQ(some.position[0], static_cast<float>(some.source));
  EXPECT_GE(some.position[1], 0.0f);
  EXPECT_LT(some.position[1], 1.0f);
}

// --- The accelerator ----------------------------------------------------------------------

TEST(ParticleAcceleratorPlan, ClampsTable) {
  struct Row {
    float segments, steps, additional;
    int32_t plan_segments, plan_steps, plan_additional;
    bool capped;
  };
  const Row rows[] = {
      {16, 1, 0, 16, 1, 0, false},      {16, -1, 0, 16, 16, 0, false},   {16, 0, 0, 16, 1, 0, false},
      {16, 17, 0, 16, 16, 0, false},    {16, 16, 0, 16, 16, 0, false},   {16, 2.9f, 0, 16, 2, 0, false},
      {1, 1, 0, 2, 1, 0, false},        {300, 1, 0, 256, 1, 0, false},   {2.2f, 1, 0, 3, 1, 0, false},
      {16, 1, -3, 16, 1, 0, false},     {16, 1, 3.7f, 16, 1, 3, false},  {16, 1, 1024, 16, 1, 1024, false},
      {16, 1, 5000, 16, 1, 1024, true}, {16, 1, 1e6f, 16, 1, 1024, true},
      // With the most steps, additional iterations keep the frame at 4096 lifecycle steps.
      {16, 16, 300, 16, 16, 240, true}, {256, 16, 10, 256, 16, 0, true},
      {256, 4, 2000, 256, 4, 768, true}, {256, 3, 0, 256, 3, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.segments << " " << r.steps << " " << r.additional);
    const AcceleratorPlan plan = particle_accelerator_plan(r.segments, r.steps, r.additional);
    EXPECT_EQ(plan.segments, r.plan_segments);
    EXPECT_EQ(plan.steps, r.plan_steps);
    EXPECT_EQ(plan.additional, r.plan_additional);
    EXPECT_EQ(plan.additional_capped, r.capped);
    EXPECT_EQ(plan.Snapshots(), r.plan_segments + r.plan_additional);
    EXPECT_EQ(plan.LifecycleSteps(), (r.plan_segments + r.plan_additional) * r.plan_steps);
    EXPECT_LE(plan.LifecycleSteps(), kAcceleratorMaxLifecycleSteps);
  }
}

// Process appends one task (owner, no dependencies) and nothing else; the task runs
// nothing at delta 0 or with an input missing or of another kind.
TEST_F(ParticleSourcesOnCpu, AcceleratorTaskAndDisabledFrames) {
  auto* x = Make<particleacceleratorfx>("X");
  auto* container = Make<particlecontainerfx>("C");
  auto* primitive = Make<particleemitterprimitivefx>("Prim");
  FrameRenderLists lists;
  x->Process(&lists, Timestep{1.0f, 0.1f, false});
  ASSERT_EQ(lists.tasks.size(), 1u);
  EXPECT_TRUE(lists.items.empty());
  EXPECT_EQ(lists.tasks[0].owner, x);
  EXPECT_TRUE(lists.tasks[0].dependencies.empty());

  struct Case {
    const char* what;
    std::vector<int32_t> particles, renderer;
    float delta;
  };
  for (const Case& k : {Case{"no inputs", {}, {}, 0.1f},
                        Case{"renderer missing", {container->particles_output()->id}, {}, 0.1f},
                        Case{"renderer of another type", {container->particles_output()->id},
                             {primitive->AddEntityPin()->id}, 0.1f},
                        Case{"particles from no container", {primitive->output()->id}, {primitive->AddEntityPin()->id},
                             0.1f},
                        Case{"delta 0", {container->particles_output()->id}, {primitive->AddEntityPin()->id}, 0.0f}}) {
    SCOPED_TRACE(k.what);
    x->particles_input()->connections = k.particles;
    x->renderer_input()->connections = k.renderer;
    x->last_steps = -1;
    lists.tasks[0].callback(nullptr, Timestep{1.0f, k.delta, false});
    EXPECT_EQ(x->last_steps, 0);
    EXPECT_EQ(x->last_snapshots, 0);
  }
  EXPECT_TRUE(messages_.calls.empty());
}

}  // namespace
