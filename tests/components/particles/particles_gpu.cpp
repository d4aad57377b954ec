// The particle container with the primitive and screen emitters on lavapipe, validation
// on: buffers and capacity, the rebuild countdown, the emitters' blocks, births against
// the C++ twin (exactly min(pending, dead slots) of them, in slot order and emitter
// order when two emitters share a container), ageing and death, reset,
// position history, readers within a frame, a factor that follows an emitter, and a
// producer whose text does not compile.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/snippet_templates.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/primitive_emitters.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/particle_twins.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "support/test_dirs.h"
#include "system/event_log.h"

namespace {

struct State {
  uint32_t word;
  float age;
  float lifetime;
  uint32_t color;
  bool alive() const { return (word & 0x80000000u) != 0; }
  uint32_t generation() const { return word & 0x7fffffffu; }
};
static_assert(sizeof(State) == 16);

// Publishes a value of its own on a "modifier"-kind output.
class Producer : public OneOutputComponent {
 public:
  Producer(const std::string& name, int32_t pin_type, Resource* value) : OneOutputComponent(114, name) {
    Publish("modifier", pin_type, value);
  }
};

class StatusLog : public ComponentStatusListener {
 public:
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    messages.push_back({severity, text});
  }
  std::vector<std::pair<int, std::string>> messages;
};

class ParticlesOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    EventLog::Clear();
    ComponentStatusListeners.push_back(&status_);
  }
  void TearDown() override {
    ComponentStatusListeners.erase(std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &status_));
    FrameItemList.clear();
    for (int row : {12, 14, 17}) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    resources_.clear();
    ShaderScratchVulkanTest::TearDown();
  }

  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    T* typed = dynamic_cast<T*>(made);
    typed->ApplyVariables();
    return typed;
  }
  particlecontainerfx* Container(int max_particles) {
    particlecontainerfx* c = Make<particlecontainerfx>("C");
    c->max_particles.value[0] = static_cast<float>(max_particles);
    c->ApplyVariables();
    return c;
  }
  void Link(particlecontainerfx* container, OutputPin* output) {
    container->modifier_input()->connections.push_back(output->id);
    container->InputChanged(container->modifier_input()->id);
  }
  // A producer of test texts linked to the container; try_calls: the claims of its call
  // text whose try can fail.
  OutputPin* LinkTexts(particlecontainerfx* container, int32_t pin_type, const std::string& call,
                       const std::string& params, uint32_t try_calls = 0) {
    Resource* value = nullptr;
    if (pin_type == PinTypeParticleModifier) {
      auto r = std::make_unique<ParticleModifierResource>("probe");
      init_particle_modifier_resource(*r, "probe", call, params, nullptr);
      r->birth_try_calls = try_calls;
      value = r.get();
      resources_.push_back(std::move(r));
    } else {
      auto s = std::make_unique<ModifierSnippet>(pin_type, "factor");
      s->callCode = call;
      s->paramsCode = params;
      value = s.get();
      resources_.push_back(std::move(s));
    }
    auto* producer = new Producer("producer" + std::to_string(resources_.size()), pin_type, value);
    CurrentRoot->AddComponent(producer);
    Link(container, producer->out);
    return producer->out;
  }

  // One frame as the scene driver runs it: emitters first (their items called in
  // `passes` passes), then the container and its first reader.
  void Frame(particlecontainerfx* container, const std::vector<particleemitterfx*>& emitters, float delta,
             bool rewound = false, int passes = 1) {
    time_ += delta;
    const Timestep step{time_, delta, rewound};
    // Emitters and lifecycle in one command buffer: the lifecycle reads what the
    // emitters wrote with no hand barrier between them.
    testsupport::FrameCommandBuffer frame;
    FrameRenderLists lists;
    for (particleemitterfx* e : emitters) e->Process(&lists, step);
    for (int pass = 0; pass < passes; ++pass)
      for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
    FrameItemList.clear();
    container->Process(nullptr, step);
    container->UpdateForRendering(false);
  }

  static std::vector<State> States(const particlecontainerfx* c) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(c->buffers.states);
    std::vector<State> out(bytes.size() / sizeof(State));
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(State));
    return out;
  }
  static std::vector<float> Positions(const GpuBuffer* buffer) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(buffer);
    std::vector<float> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  static int Alive(const std::vector<State>& states) {
    return static_cast<int>(std::count_if(states.begin(), states.end(), [](const State& s) { return s.alive(); }));
  }

  float time_ = 0.0f;
  StatusLog status_;
  std::vector<std::unique_ptr<Resource>> resources_;
};

TEST_F(ParticlesOnDevice, BuffersFollowCapacityAndHistory) {
  particlecontainerfx* c = Make<particlecontainerfx>("C");
  EXPECT_EQ(c->buffers.max_particles, 30000u);
  EXPECT_EQ(c->buffers.states->size, 30000u * 16);

  c->max_particles.value[0] = 30.0f;
  c->ApplyVariables();
  EXPECT_EQ(c->buffers.max_particles, 30u);
  EXPECT_EQ(c->buffers.positions->size, 64u * 12);
  EXPECT_EQ(c->buffers.states->size, 64u * 16);
  EXPECT_EQ(c->buffers.previous_positions, nullptr);

  c->position_history.value[0] = 1.0f;
  c->VariableChanged(&c->position_history);
  ASSERT_NE(c->buffers.previous_positions, nullptr);
  EXPECT_EQ(c->buffers.previous_positions->size, 64u * 12);
  EXPECT_EQ(gpubufferFindAllocation(c->buffers.previous_positions->id)->name, "ParticlePositionsPrev");

  // A change empties the system.
  auto* screen = Make<particleemitterscreenfx>("S");
  Link(c, screen->output());
  Frame(c, {screen}, 1.0f);
  EXPECT_EQ(Alive(States(c)), 30);
  c->max_particles.value[0] = 65.0f;
  c->VariableChanged(&c->max_particles);
  EXPECT_EQ(c->buffers.states->size, 65u * 16);
  EXPECT_EQ(Alive(States(c)), 0);
  for (float x : Positions(c->buffers.positions)) ASSERT_EQ(x, 0.0f);

  // Nonsense counts, each with a line naming the component and the value: -5 is written
  // back as 0 (buffers of 64, nothing dispatched); 10^9 is cut to what one storage
  // binding holds.
  c->max_particles.value[0] = -5.0f;
  c->VariableChanged(&c->max_particles);
  EXPECT_EQ(c->max_particles.value[0], 0.0f);
  EXPECT_EQ(c->buffers.max_particles, 0u);
  EXPECT_EQ(c->buffers.states->size, 64u * 16);
  EXPECT_NE(Log().find("C: \"max particles\" -5 is out of range ("), std::string::npos) << Log();
  Frame(c, {screen}, 1.0f);
  EXPECT_EQ(c->last_groups, 0u);
  EXPECT_EQ(Alive(States(c)), 0);

  c->max_particles.value[0] = 1e9f;
  c->VariableChanged(&c->max_particles);
  const uint32_t fits = particlecontainerfx::MaxCapacity();
  EXPECT_EQ(fits, vulkanState().device->properties.limits.maxStorageBufferRange / 16);
  EXPECT_EQ(c->buffers.max_particles, fits);
  EXPECT_EQ(c->buffers.states->size, uint64_t{fits} * 16);
  EXPECT_NE(Log().find(fmt::format("C: \"max particles\" 1000000000 is out of range (0 to {0}); {0} is used", fits)),
            std::string::npos)
      << Log();
}

// A change is compiled once, at the next reader's call; a 100-frame run builds once.
TEST_F(ParticlesOnDevice, RebuildCountdown) {
  particlecontainerfx* c = Container(64);
  ASSERT_NE(c->program(), nullptr);
  EXPECT_EQ(c->rebuild_countdown, 1);
  const std::string rebuilt = "Rebuild shader. Inject particle modifiers";
  auto* screen = Make<particleemitterscreenfx>("S");
  Frame(c, {screen}, 0.01f);
  EXPECT_EQ(Count(EventLog::Text(), rebuilt), 1);
  EXPECT_EQ(c->rebuild_countdown, 0);

  Link(c, screen->output());
  EXPECT_EQ(Count(EventLog::Text(), "Rebuild program initiated"), 1);
  EXPECT_EQ(c->rebuild_countdown, 1);
  EXPECT_EQ(Count(EventLog::Text(), rebuilt), 1);
  const int32_t program_before = c->program()->id;
  for (int frame = 0; frame < 100; ++frame) Frame(c, {screen}, 0.01f);
  EXPECT_EQ(Count(EventLog::Text(), rebuilt), 2);
  EXPECT_NE(c->program()->id, program_before);
  EXPECT_NE(c->program()->defines.at("INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK").find("particle_emitter_screen_emit(VM0_params"),
            std::string::npos);
  EXPECT_EQ(Count(Log(), "current modifier block:p:<"), 2);
  EXPECT_GT(Alive(States(c)), 0);
  // The statistics program is built with the first container and dispatched by no one:
  // it must still compile.
  EXPECT_EQ(shaderBuildCompute(kStatisticsProgramPath, ShaderDefines{})->failed, 0u) << Log();
}

// A link of a kind the input does not take (a hand-edited graph) is reported and left
// out; the particles go on.
TEST_F(ParticlesOnDevice, AWrongKindLinkIsReported) {
  particlecontainerfx* c = Container(64);
  auto* screen = Make<particleemitterscreenfx>("S");
  auto texture = std::make_unique<Resource>(PinTypeTexture, "texture");
  auto* source = new Producer("T", PinTypeTexture, texture.get());
  CurrentRoot->AddComponent(source);
  Link(c, source->out);
  Link(c, screen->output());
  screen->emission_rate.value[0] = 10.0f;
  Frame(c, {screen}, 1.0f);
  ASSERT_EQ(status_.messages.size(), 1u);
  EXPECT_EQ(status_.messages[0].first, 2);
  EXPECT_NE(status_.messages[0].second.find("the output \"modifier\" linked to \"modifier\" is neither"),
            std::string::npos)
      << status_.messages[0].second;
  EXPECT_EQ(Alive(States(c)), 10);
  resources_.push_back(std::move(texture));
}

// The block after the item's calls, on the CPU copy and the device alike.
TEST_F(ParticlesOnDevice, EmitterBlocks) {
  auto* primitive = Make<particleemitterprimitivefx>("P");
  auto* screen = Make<particleemitterscreenfx>("S");
  primitive->primitive.value[0] = 1.0f;
  primitive->perimeter_only.value[0] = 1.0f;
  primitive->size.value[1] = 3.0f;
  primitive->color.value[1] = 0.25f;
  primitive->emission_rate.value[0] = 0.0f;
  screen->emission_rate.value[0] = 120.0f;
  Matrix handed = matIdentity();
  handed.at(0, 3) = 7.0f;
  const Timestep step{1.0f, 0.1f, false};
  primitive->Process(nullptr, step);
  screen->Process(nullptr, step);
  primitive->RenderCallback(nullptr, handed, Renderer::Shadowmap, step);
  screen->RenderCallback(nullptr, handed, Renderer::Shadowmap, step);

  auto f = [](float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  std::vector<uint32_t> expected_primitive(32, 0), expected_screen(32, 0);
  for (int i = 0; i < 16; ++i) expected_primitive[i] = expected_screen[i] = f(handed[i]);
  const float prim_words[] = {1, 0.25f, 1, 1, 0.5f, 1.5f, 0.5f};
  for (int i = 0; i < 7; ++i) expected_primitive[16 + i] = f(prim_words[i]);
  expected_primitive[23] = 1;  // perimeter_only
  expected_primitive[24] = 1;  // cube
  expected_primitive[25] = f(10.0f);
  expected_primitive[26] = f(0.2f);
  expected_primitive[27] = f(0.0f);  // 0.1 x 0
  expected_primitive[28] = f(50.0f);
  expected_primitive[29] = 1;  // never below 1
  const float screen_words[] = {1, 1, 1, 1, 0.5f, 0.5f, 0.5f};
  for (int i = 0; i < 7; ++i) expected_screen[16 + i] = f(screen_words[i]);
  expected_screen[25] = f(10.0f);
  expected_screen[26] = f(0.2f);
  expected_screen[27] = f(0.1f * 120.0f);
  expected_screen[28] = f(50.0f);
  expected_screen[29] = 12;
  for (auto [emitter, expected] : {std::pair<particleemitterfx*, const std::vector<uint32_t>*>{primitive, &expected_primitive},
                                   {screen, &expected_screen}}) {
    SCOPED_TRACE(emitter->class_name());
    GpuBuffer* buffer = emitter->params_buffer();
    ASSERT_EQ(buffer->size, 128u);
    EXPECT_EQ(testsupport::words_of(std::vector<uint8_t>(buffer->cpu_data.get(), buffer->cpu_data.get() + 128)),
              *expected);
    EXPECT_EQ(testsupport::read_gpu_words(buffer), *expected);
    EXPECT_EQ(emitter->resource().params_buffer, buffer);
  }
}

// Every birth against the twin, for each shape: position, lifetime, colour, generation;
// and the shape itself (inside, or on the surface with "perimeter only").
TEST_F(ParticlesOnDevice, BirthsMatchTheTwinForEveryShape) {
  struct Case {
    const char* what;
    bool screen;
    int primitive;
    bool perimeter;
  };
  const Case cases[] = {{"sphere", false, 0, false},
                        {"sphere surface", false, 0, true},
                        {"cube", false, 1, false},
                        {"cube surface", false, 1, true},
                        {"screen", true, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particlecontainerfx* c = Container(64);
    particleemitterfx* emitter = nullptr;
    if (k.screen) {
      auto* s = Make<particleemitterscreenfx>("E");
      s->emission_rate.value[0] = 64.0f;
      s->size.value[0] = 4.0f;
      s->color.value[0] = 0.5f;
      emitter = s;
    } else {
      auto* p = Make<particleemitterprimitivefx>("E");
      p->emission_rate.value[0] = 64.0f;
      p->primitive.value[0] = static_cast<float>(k.primitive);
      p->perimeter_only.value[0] = k.perimeter ? 1.0f : 0.0f;
      const float position[3] = {1, 2, 3}, rotation[3] = {10, 30, 0}, radius[3] = {2, 1, 1}, size[3] = {1, 2, 3};
      for (int a = 0; a < 3; ++a) {
        p->position.value[a] = position[a];
        p->rotation.value[a] = rotation[a];
        p->radius.value[a] = radius[a];
        p->size.value[a] = size[a];
      }
      emitter = p;
    }
    Link(c, emitter->output());
    Frame(c, {emitter}, 1.0f);
    const uint8_t* block = emitter->params_buffer()->cpu_data.get();
    Matrix matrix, inverse;
    std::memcpy(&matrix, block, 64);
    matInverseAffine(matrix, inverse);
    float half[3];
    std::memcpy(half, block + primitive_block::kHalfSize, 12);
    const std::vector<State> states = States(c);
    const std::vector<float> positions = Positions(c->buffers.positions);
    ASSERT_EQ(Alive(states), 64);
    for (uint32_t id = 0; id < 64; ++id) {
      SCOPED_TRACE(id);
      const State& s = states[id];
      EXPECT_EQ(s.generation(), 1u);
      EXPECT_EQ(s.age, 0.0f);
      const ParticleBirth twin = primitive_emitter_birth(block, id, 1, k.screen);
      EXPECT_NEAR(s.lifetime, twin.lifetime, 1e-5f);
      EXPECT_GE(s.lifetime, 8.0f - 1e-5f);
      EXPECT_LE(s.lifetime, 10.0f);
      EXPECT_EQ(s.color, k.screen ? 0xffffff80u : 0xffffffffu);
      float local[3];
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(positions[id * 3 + a], twin.position[a], 1e-4f);
        const float* row = &inverse.m[a * 4];
        local[a] = (row[0] * positions[id * 3] + row[1] * positions[id * 3 + 1] + row[2] * positions[id * 3 + 2] +
                    row[3]) / half[a];
      }
      const float length = std::sqrt(local[0] * local[0] + local[1] * local[1] + local[2] * local[2]);
      const float extent = std::max({std::fabs(local[0]), std::fabs(local[1]), std::fabs(local[2])});
      if (!k.screen && k.primitive == 0) {
        if (k.perimeter) EXPECT_NEAR(length, 1.0f, 1e-4f);
        else EXPECT_LE(length, 1.0f + 1e-4f);
      } else if (!k.screen && k.perimeter) {
        EXPECT_NEAR(extent, 1.0f, 1e-4f);
      } else {
        EXPECT_LE(extent, 1.0f + 1e-4f);
      }
    }
    // Slots beyond max_particles are never touched.
    for (size_t id = 64; id < states.size(); ++id) EXPECT_FALSE(states[id].alive());
  }
}

// With d dead slots and a budget of P, exactly min(P, d) are born; the next generation
// of a slot lands elsewhere.
TEST_F(ParticlesOnDevice, BirthsAreTheSmallerOfBudgetAndDeadSlots) {
  particlecontainerfx* c = Container(64);
  auto* screen = Make<particleemitterscreenfx>("S");
  Link(c, screen->output());
  struct Step {
    float rate;
    int alive;
  };
  for (const Step& step : {Step{40, 40}, Step{10, 50}, Step{100, 64}, Step{5, 64}}) {
    SCOPED_TRACE(step.rate);
    screen->emission_rate.value[0] = step.rate;
    Frame(c, {screen}, 1.0f);
    EXPECT_EQ(Alive(States(c)), step.alive);
  }
}

// Two emitters feed one container whose dead slots lie scattered over many groups (the
// particles of one burst dying of age by their own lifetimes): the first linked emitter
// fills the first dead slots in slot order, the second the next ones, each slot as the
// emitter's twin places it, and every other slot is left as it was. A second run from
// the same state gives the same bytes. (With births taken from a shared counter in
// whatever order invocations arrive, the slots differ from run to run.)
TEST_F(ParticlesOnDevice, TwoEmittersFillDeadSlotsInSlotOrderAndRunsRepeat) {
  constexpr uint32_t kSlots = 5000;  // 79 groups, the last one partly past the end
  constexpr int kFirstBudget = 1000, kSecondBudget = 700;
  constexpr float kStep = 8.0f;
  particlecontainerfx* c = Container(kSlots);
  c->max_lifetime.value[0] = 100.0f;
  auto* first = Make<particleemitterscreenfx>("First");
  auto* second = Make<particleemitterprimitivefx>("Second");
  first->size.value[0] = 3.0f;
  first->lifetime_randomness.value[0] = 0.4f;  // lives of 6 to 10 s: about half end at 8 s
  second->position.value[1] = 5.0f;
  Link(c, first->output());
  Link(c, second->output());

  std::vector<State> burst;
  auto run = [&](std::vector<uint8_t>& states, std::vector<uint8_t>& positions) {
    c->ApplyVariables();  // fresh, empty buffers
    first->emission_rate.value[0] = 2.0f * kSlots;
    second->emission_rate.value[0] = 0.0f;
    Frame(c, {first, second}, 1.0f);
    burst = States(c);
    ASSERT_EQ(Alive(burst), static_cast<int>(kSlots));
    first->emission_rate.value[0] = kFirstBudget / kStep;
    second->emission_rate.value[0] = kSecondBudget / kStep;
    Frame(c, {first, second}, kStep);
    states = testsupport::read_gpu_buffer(c->buffers.states);
    positions = testsupport::read_gpu_buffer(c->buffers.positions);
  };
  std::vector<uint8_t> states_bytes, positions_bytes;
  run(states_bytes, positions_bytes);
  const std::vector<State> states = States(c);
  const std::vector<float> positions = Positions(c->buffers.positions);

  // The CPU's account: the slots dead after ageing, in index order, the first budget to
  // the first emitter, the next to the second.
  int rank = 0, born_first = 0, born_second = 0;
  for (uint32_t id = 0; id < kSlots; ++id) {
    SCOPED_TRACE(id);
    const State& s = states[id];
    if (burst[id].age + kStep < burst[id].lifetime) {
      ASSERT_TRUE(s.alive());
      ASSERT_EQ(s.generation(), 1u);
      continue;
    }
    const int r = rank++;
    if (r >= kFirstBudget + kSecondBudget) {
      ASSERT_FALSE(s.alive());
      ASSERT_EQ(s.generation(), 1u);
      continue;
    }
    ASSERT_TRUE(s.alive());
    ASSERT_EQ(s.generation(), 2u);
    const bool by_first = r < kFirstBudget;
    (by_first ? born_first : born_second) += 1;
    const particleemitterfx* emitter = by_first ? static_cast<particleemitterfx*>(first) : second;
    const ParticleBirth twin = primitive_emitter_birth(emitter->params_buffer()->cpu_data.get(), id, 2, by_first);
    for (int a = 0; a < 3; ++a) ASSERT_NEAR(positions[id * 3 + a], twin.position[a], 1e-4f) << "axis " << a;
    ASSERT_NEAR(s.lifetime, twin.lifetime, 1e-5f);
  }
  EXPECT_EQ(born_first, kFirstBudget);
  EXPECT_EQ(born_second, kSecondBudget);
  EXPECT_GT(rank, kFirstBudget + kSecondBudget) << "the budgets must leave dead slots over";
  EXPECT_LT(rank, static_cast<int>(kSlots)) << "some of the burst must live on";

  std::vector<uint8_t> states_again, positions_again;
  run(states_again, positions_again);
  EXPECT_TRUE(states_again == states_bytes);
  EXPECT_TRUE(positions_again == positions_bytes);
}

// Ageing by time_step (delta x animation speed), death at the lifetime or at max
// lifetime, reset on rewind (only with "Reset On Rewind") and through force.
TEST_F(ParticlesOnDevice, AgeingDeathAndReset) {
  particlecontainerfx* c = Container(64);
  auto* screen = Make<particleemitterscreenfx>("S");
  screen->lifetime.value[0] = 2.5f;
  screen->lifetime_randomness.value[0] = 0.0f;
  Link(c, screen->output());
  screen->emission_rate.value[0] = 64.0f;
  Frame(c, {screen}, 1.0f);
  screen->emission_rate.value[0] = 0.0f;
  c->animation_speed.value[0] = 0.5f;
  Frame(c, {screen}, 2.0f);  // age 1
  std::vector<State> states = States(c);
  EXPECT_EQ(Alive(states), 64);
  EXPECT_EQ(states[5].age, 1.0f);
  c->animation_speed.value[0] = 1.0f;
  Frame(c, {screen}, 1.0f);  // age 2
  EXPECT_EQ(Alive(States(c)), 64);
  Frame(c, {screen}, 1.0f);  // age 3: past 2.5
  states = States(c);
  EXPECT_EQ(Alive(states), 0);
  EXPECT_EQ(states[5].generation(), 1u);

  // max lifetime bounds a long life.
  screen->lifetime.value[0] = 100.0f;
  c->max_lifetime.value[0] = 1.5f;
  screen->emission_rate.value[0] = 64.0f;
  Frame(c, {screen}, 1.0f);
  EXPECT_EQ(States(c)[5].generation(), 2u);
  screen->emission_rate.value[0] = 0.0f;
  Frame(c, {screen}, 1.0f);  // age 1
  EXPECT_EQ(Alive(States(c)), 64);
  Frame(c, {screen}, 1.0f);  // age 2
  EXPECT_EQ(Alive(States(c)), 0);

  // Rewind resets only with the flag; force always.
  c->max_lifetime.value[0] = 100.0f;
  screen->emission_rate.value[0] = 64.0f;
  Frame(c, {screen}, 1.0f);
  screen->emission_rate.value[0] = 0.0f;
  Frame(c, {screen}, 0.0f, true);
  EXPECT_EQ(Alive(States(c)), 64);
  c->reset_on_rewind.value[0] = 1.0f;
  Frame(c, {screen}, 0.0f, true);
  EXPECT_EQ(c->last_params.reset, 1);
  EXPECT_EQ(Alive(States(c)), 0);
  c->reset_on_rewind.value[0] = 0.0f;
  screen->emission_rate.value[0] = 64.0f;
  Frame(c, {screen}, 1.0f);
  EXPECT_EQ(Alive(States(c)), 64);
  c->lifecycle_done = false;
  c->UpdateForRendering(true);
  EXPECT_EQ(Alive(States(c)), 0);
}

// An emitter whose try can fail, then one whose try cannot, on 64 dead slots: the first
// (budget 10, slots with id % 3 != 0 find a source) gets its 10 births, in slot order,
// its failed tries costing nothing; its run ends at its last birth, and the second
// (budget 5) takes the next 5 dead slots. A second frame brings new budgets: the same
// again over the slots still dead.
TEST_F(ParticlesOnDevice, FailedTriesCostNoUnitAndTheNextEmitterFollows) {
  particlecontainerfx* c = Container(64);
  LinkTexts(c, PinTypeParticleModifier,
            "\n\n{\n\tint left = prt_birth_claim_try((id % 3u) != 0u && !prt_is_alive(p.state), 10);\n\tif (left > "
            "0)\n\t{\n\t\tp.state = prt_born(p.state, 100.0, vec4(1.0));\n\t\tp.pos.x = 1.0;\n\t}\n}\n\n",
            "", 1);
  LinkTexts(c, PinTypeParticleModifier,
            "\n\n{\n\tint left = prt_birth_claim(!prt_is_alive(p.state), 5);\n\tif (left > 0)\n\t{\n\t\tp.state = "
            "prt_born(p.state, 100.0, vec4(1.0));\n\t\tp.pos.x = 2.0;\n\t}\n}\n\n",
            "");
  struct Expected {
    std::vector<uint32_t> first, second;
  };
  const Expected frames[] = {
      {{1, 2, 4, 5, 7, 8, 10, 11, 13, 14}, {15, 16, 17, 18, 19}},
      {{20, 22, 23, 25, 26, 28, 29, 31, 32, 34}, {35, 36, 37, 38, 39}},
  };
  std::vector<float> emitter_of(64, 0.0f);
  for (const Expected& expected : frames) {
    SCOPED_TRACE(expected.first.front());
    for (uint32_t id : expected.first) emitter_of[id] = 1.0f;
    for (uint32_t id : expected.second) emitter_of[id] = 2.0f;
    Frame(c, {}, 0.5f);
    const std::vector<State> states = States(c);
    const std::vector<float> positions = Positions(c->buffers.positions);
    for (uint32_t id = 0; id < 64; ++id) {
      SCOPED_TRACE(id);
      EXPECT_EQ(states[id].alive(), emitter_of[id] != 0.0f);
      if (emitter_of[id] != 0.0f) {
        EXPECT_EQ(positions[id * 3], emitter_of[id]);
      }
    }
  }
}

// Four producers whose tries can fail and one whose cannot, on 64 dead slots, with the
// device's own binding and with one of 1024 bytes, where the try record (a 256-byte
// head and 256 bytes a call) holds three of the four calls. Past the record the fourth
// claims as a plain claim does: its run is its budget of ranks, a failed try leaving its
// slot unborn, and the next emitter follows that run. Either way every birth moves with
// the step, and one line tells of the calls without a region however many frames follow.
TEST_F(ParticlesOnDevice, TryCallsPastWhatOneBindingHoldsClaimPlainly) {
  // Budget, slots whose try finds a source, and the x each birth is marked with.
  auto fallible = [](int budget, const char* found, int mark) {
    return fmt::format(
        "\n\n{{\n\tint left = prt_birth_claim_try(({1}) && !prt_is_alive(p.state), {0});\n\tif (left > 0)\n\t{{"
        "\n\t\tp.state = prt_born(p.state, 100.0, vec4(1.0));\n\t\tp.pos.x = {2}.0;\n\t}}\n}}\n\n",
        budget, found, mark);
  };
  struct Row {
    const char* what;
    uint32_t binding;  // 0: the device's own
    std::vector<std::vector<uint32_t>> born;  // by mark 1..5
    int lines;
  };
  const Row rows[] = {
      {"every call has a region", 0,
       {{1, 2, 4, 5, 7, 8, 10, 11, 13, 14}, {16, 18, 20, 22, 24}, {25, 26, 27}, {28, 29, 31, 32, 34, 35}, {36, 37}},
       0},
      {"three regions fit", 1024,
       {{1, 2, 4, 5, 7, 8, 10, 11, 13, 14}, {16, 18, 20, 22, 24}, {25, 26, 27}, {28, 29, 31, 32}, {34, 35}},
       1},
  };
  VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
  const uint32_t own = limits.maxStorageBufferRange;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    const size_t log_mark = Log().size();
    particlecontainerfx* c = Container(64);
    LinkTexts(c, PinTypeParticleModifier, fallible(10, "(id % 3u) != 0u", 1), "", 1);
    LinkTexts(c, PinTypeParticleModifier, fallible(5, "(id % 2u) == 0u", 2), "", 1);
    LinkTexts(c, PinTypeParticleModifier, fallible(3, "true", 3), "", 1);
    LinkTexts(c, PinTypeParticleModifier, fallible(6, "(id % 3u) != 0u", 4), "", 1);
    LinkTexts(c, PinTypeParticleModifier,
              "\n\n{\n\tint left = prt_birth_claim(!prt_is_alive(p.state), 2);\n\tif (left > 0)\n\t{\n\t\tp.state "
              "= prt_born(p.state, 100.0, vec4(1.0));\n\t\tp.pos.x = 5.0;\n\t}\n}\n\n",
              "");
    LinkTexts(c, PinTypeParticleModifier, "\n\tif (prt_is_alive(p.state))\n\t\tp.pos.y += lifecycle_params.time_step;\n",
              "");
    if (row.binding) limits.maxStorageBufferRange = row.binding;
    Frame(c, {}, 0.5f);
    const std::vector<State> born = States(c);
    Frame(c, {}, 0.5f);
    limits.maxStorageBufferRange = own;
    EXPECT_EQ(c->last_try_regions, row.binding ? 3u : 4u);

    std::vector<int> mark_of(64, 0);
    for (size_t m = 0; m < row.born.size(); ++m)
      for (uint32_t id : row.born[m]) mark_of[id] = static_cast<int>(m) + 1;
    const std::vector<State> states = States(c);
    const std::vector<float> positions = Positions(c->buffers.positions);
    for (uint32_t id = 0; id < 64; ++id) {
      SCOPED_TRACE(id);
      ASSERT_EQ(born[id].alive(), mark_of[id] != 0);
      if (mark_of[id] == 0) continue;
      ASSERT_TRUE(states[id].alive());
      EXPECT_EQ(states[id].generation(), 1u);
      EXPECT_EQ(positions[id * 3], static_cast<float>(mark_of[id]));
      EXPECT_EQ(positions[id * 3 + 1], 1.0f) << "a birth of the first frame, moved by both steps";
    }
    EXPECT_EQ(Count(Log().substr(log_mark),
                    "C: the birth try record holds 3 of the 4 calls whose try can fail (256 bytes each, one binding "
                    "spans 1024)"),
              row.lines)
        << Log().substr(log_mark);
  }
}

// When the births cannot be ranked (here: the scan step's program does not build) the
// pass still runs: the particles a text producer keeps alive age and move, the screen
// emitter's budget gives no birth, and one line says so however many frames follow.
TEST_F(ParticlesOnDevice, WithoutBirthRanksParticlesAgeAndMoveAndOneLineSaysSo) {
  // A copy of the source tree's shaders in the asset folder, but for a broken scan step.
  namespace fs = std::filesystem;
  const fs::path shaders = dir_ / "assets" / "shaders";
  fs::remove(shaders);
  fs::copy(fs::path(SOLVANE_SOURCE_DIR) / "assets" / "shaders", shaders, fs::copy_options::recursive);
  testsupport::write_file(shaders / "particles" / "particle_births_scan.comp", "#version 460\nnot a program\n");

  particlecontainerfx* c = Container(64);
  ASSERT_NE(c->program(), nullptr);
  // Slots 0..7 are born by the text itself (no budget) and rise by the step afterwards.
  LinkTexts(c, PinTypeParticleModifier,
            "\n\tif (id < 8u)\n\t{\n\t\tif (!prt_is_alive(p.state))\n\t\t\tp.state = prt_born(p.state, 100.0, "
            "vec4(1.0));\n\t\telse\n\t\t\tp.pos.y += lifecycle_params.time_step;\n\t}\n",
            "");
  auto* screen = Make<particleemitterscreenfx>("S");
  screen->emission_rate.value[0] = 6400.0f;
  Link(c, screen->output());
  for (int f = 0; f < 3; ++f) Frame(c, {screen}, 0.5f);

  const std::vector<State> states = States(c);
  const std::vector<float> positions = Positions(c->buffers.positions);
  for (uint32_t id = 0; id < 64; ++id) {
    SCOPED_TRACE(id);
    if (id >= 8) {
      EXPECT_FALSE(states[id].alive()) << "born without ranks";
      continue;
    }
    ASSERT_TRUE(states[id].alive());
    EXPECT_EQ(states[id].generation(), 1u);
    EXPECT_EQ(states[id].age, 1.0f);
    EXPECT_EQ(positions[id * 3 + 1], 1.0f);
  }
  EXPECT_EQ(Count(Log(), "C: no particle is born: the birth ranking programs did not build; the particles age and move"),
            1);
}

// With a history the buffers swap at every step that advances time and not at delta 0;
// the particles keep their positions either way.
TEST_F(ParticlesOnDevice, PositionHistorySwapsOnlyWhenTimeAdvances) {
  particlecontainerfx* c = Container(64);
  c->position_history.value[0] = 1.0f;
  c->VariableChanged(&c->position_history);
  auto* screen = Make<particleemitterscreenfx>("S");
  Link(c, screen->output());
  screen->emission_rate.value[0] = 64.0f;
  Frame(c, {screen}, 1.0f);
  const std::vector<float> born = Positions(c->buffers.positions);
  screen->emission_rate.value[0] = 0.0f;
  struct Step {
    float delta;
    bool swaps;
  };
  for (const Step& step : {Step{1.0f, true}, Step{0.0f, false}, Step{0.5f, true}}) {
    SCOPED_TRACE(step.delta);
    GpuBuffer* positions = c->buffers.positions;
    GpuBuffer* previous = c->buffers.previous_positions;
    Frame(c, {screen}, step.delta);
    EXPECT_EQ(c->buffers.positions, step.swaps ? previous : positions);
    EXPECT_EQ(c->buffers.previous_positions, step.swaps ? positions : previous);
    EXPECT_EQ(c->last_params.has_position_history, 1);
    const std::vector<float> now = Positions(c->buffers.positions);
    for (size_t i = 0; i < 64 * 3; ++i) ASSERT_EQ(now[i], born[i]) << i;
  }
}

// Rounded up, so every slot below max particles runs; slots above it never do.
TEST_F(ParticlesOnDevice, EverySlotBelowMaxParticlesSimulates) {
  for (int max : {30, 65}) {
    SCOPED_TRACE(max);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particlecontainerfx* c = Container(max);
    auto* screen = Make<particleemitterscreenfx>("S");
    screen->emission_rate.value[0] = 1000.0f;
    Link(c, screen->output());
    Frame(c, {screen}, 1.0f);
    EXPECT_EQ(c->last_groups, static_cast<uint32_t>((max + 63) / 64));
    const std::vector<State> states = States(c);
    for (int id = 0; id < static_cast<int>(states.size()); ++id) EXPECT_EQ(states[id].alive(), id < max) << id;
  }
}

// More groups than the device takes along x run in rows, every slot once: a plain claim
// (budget 10) then a try that finds a source in even slots, on 200 dead slots (4 groups)
// with the device's own count and with counts of 1 and 3 (the last row partly past the
// slots).
TEST_F(ParticlesOnDevice, GroupsPastTheDeviceCountRunInRows) {
  struct Row {
    uint32_t most;  // 0: the device's own
    uint32_t x, y;
  };
  VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
  const uint32_t own = limits.maxComputeWorkGroupCount[0];
  for (const Row& row : {Row{0, 4, 1}, Row{1, 1, 4}, Row{3, 3, 2}}) {
    SCOPED_TRACE(row.most);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particlecontainerfx* c = Container(200);
    LinkTexts(c, PinTypeParticleModifier,
              "\n\n{\n\tint left = prt_birth_claim(!prt_is_alive(p.state), 10);\n\tif (left > 0)\n\t{\n\t\tp.state "
              "= prt_born(p.state, 100.0, vec4(1.0));\n\t\tp.pos.x = 5.0;\n\t}\n}\n\n",
              "");
    LinkTexts(c, PinTypeParticleModifier,
              "\n\n{\n\tint left = prt_birth_claim_try((id % 2u) == 0u && !prt_is_alive(p.state), 1000);\n\tif (left "
              "> 0)\n\t{\n\t\tp.state = prt_born(p.state, 100.0, vec4(1.0));\n\t\tp.pos.x = 7.0;\n\t}\n}\n\n",
              "", 1);
    if (row.most) limits.maxComputeWorkGroupCount[0] = row.most;
    Frame(c, {}, 0.5f);
    limits.maxComputeWorkGroupCount[0] = own;
    EXPECT_EQ(c->last_groups, 4u);
    EXPECT_EQ(c->last_grid[0], row.x);
    EXPECT_EQ(c->last_grid[1], row.y);
    const std::vector<State> states = States(c);
    const std::vector<float> positions = Positions(c->buffers.positions);
    for (uint32_t id = 0; id < states.size(); ++id) {
      SCOPED_TRACE(id);
      const float mark = id >= 200 ? 0.0f : id < 10 ? 5.0f : id % 2 == 0 ? 7.0f : 0.0f;
      ASSERT_EQ(states[id].alive(), mark != 0.0f);
      if (mark != 0.0f) {
        EXPECT_EQ(states[id].generation(), 1u);
        EXPECT_EQ(positions[id * 3], mark);
      }
    }
  }
}

// The first reader of a frame advances the particles, later ones only bind; with
// "External Update" no reader does.
TEST_F(ParticlesOnDevice, ReadersWithinAFrame) {
  particlecontainerfx* c = Container(64);
  auto* screen = Make<particleemitterscreenfx>("S");
  Link(c, screen->output());
  screen->emission_rate.value[0] = 64.0f;
  Frame(c, {screen}, 1.0f);
  screen->emission_rate.value[0] = 0.0f;
  Frame(c, {screen}, 1.0f);
  c->UpdateForRendering(false);
  c->UpdateForRendering(false);
  EXPECT_EQ(States(c)[3].age, 1.0f);
  c->external_update.value[0] = 1.0f;
  Frame(c, {screen}, 1.0f);
  c->UpdateForRendering(false);
  EXPECT_EQ(States(c)[3].age, 1.0f);
  // A driver clears the flag itself and advances as often as it wants.
  c->lifecycle_done = false;
  c->UpdateForRendering(false);
  EXPECT_EQ(States(c)[3].age, 2.0f);
}

// A factor linked after an emitter reads the particle's position (the position line);
// linked first it reads what the slot held before the pass.
TEST_F(ParticlesOnDevice, AFactorAfterAnEmitterSeesTheParticle) {
  const std::string factor = "\n\tmodifier_factor.factor = modifier_factor.position.x + 100.0;\n";
  const std::string store = "\n\tif (prt_is_alive(p.state))\n\t\tp.pos.y = modifier_factor.factor;\n";
  for (bool factor_first : {false, true}) {
    SCOPED_TRACE(factor_first);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particlecontainerfx* c = Container(64);
    auto* screen = Make<particleemitterscreenfx>("S");
    screen->emission_rate.value[0] = 64.0f;
    screen->size.value[0] = 8.0f;
    if (factor_first) LinkTexts(c, PinTypeModifierFactor, factor, "");
    Link(c, screen->output());
    if (!factor_first) LinkTexts(c, PinTypeModifierFactor, factor, "");
    LinkTexts(c, PinTypeParticleModifier, store, "");
    Frame(c, {screen}, 1.0f);
    ASSERT_EQ(Alive(States(c)), 64) << Log();
    const std::vector<float> positions = Positions(c->buffers.positions);
    for (int id = 0; id < 64; ++id) {
      const float x = positions[id * 3];
      EXPECT_FLOAT_EQ(positions[id * 3 + 1], factor_first ? 100.0f : x + 100.0f) << id;
    }
  }
}

// A producer whose text does not compile: the error reaches the user with the
// compiler's first message, the previous program keeps emitting, and a fix is built.
TEST_F(ParticlesOnDevice, ABrokenProducerKeepsThePreviousProgram) {
  particlecontainerfx* c = Container(64);
  auto* screen = Make<particleemitterscreenfx>("S");
  Link(c, screen->output());
  screen->emission_rate.value[0] = 10.0f;
  Frame(c, {screen}, 1.0f);
  EXPECT_EQ(Alive(States(c)), 10);
  const int32_t good_program = c->program()->id;

  OutputPin* broken = LinkTexts(c, PinTypeParticleModifier, "\n\tthis is not glsl;\n", "");
  Frame(c, {screen}, 1.0f);
  ASSERT_EQ(status_.messages.size(), 1u);
  EXPECT_EQ(status_.messages[0].first, 2);
  EXPECT_NE(status_.messages[0].second.find("Particle program not rebuilt"), std::string::npos);
  EXPECT_NE(status_.messages[0].second.find("error"), std::string::npos) << status_.messages[0].second;
  EXPECT_EQ(c->program()->id, good_program);
  EXPECT_EQ(c->program()->failed, 0u);
  EXPECT_EQ(Alive(States(c)), 20);

  // Unlinked: the next rebuild succeeds and the particles go on.
  auto& links = c->modifier_input()->connections;
  links.erase(std::find(links.begin(), links.end(), broken->id));
  c->InputChanged(c->modifier_input()->id);
  Frame(c, {screen}, 1.0f);
  EXPECT_EQ(status_.messages.size(), 1u);
  EXPECT_NE(c->program()->id, good_program);
  EXPECT_EQ(Alive(States(c)), 30);
}

}  // namespace
