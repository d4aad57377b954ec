// The particles and ribbon emitters and the particle accelerator on lavapipe, validation
// on: the particles emitter's block (defaults, edits, the rotating seed), births only from qualifying sources (against the C++ twins of the selection rules,
// with a Set factor on "mf" shutting them off), births on the source rings with failed
// tries costing no unit of the budget, the ribbon emitter's block, texts, bindings and message
// for every input state, two ribbon emitters on one container, and the accelerator's
// whole history in one frame against a CPU integration, its clamps, counts and warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/particles/particle_accelerator.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/particle_source_emitters.h"
#include "components/particles/primitive_emitters.h"
#include "components/particles/ribbon_records.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/gpu_buffer_readback.h"
#include "support/particle_twins.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "system/event_log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

struct Particle {
  float pos[3];
  uint32_t word;
  float age;
  float lifetime;
  uint32_t color;
  bool alive() const { return (word & 0x80000000u) != 0; }
  uint32_t generation() const { return word & 0x7fffffffu; }
};

class TextProducer : public OneOutputComponent {
 public:
  TextProducer(const std::string& name, Resource* value) : OneOutputComponent(114, name) {
    Publish("modifier", PinTypeParticleModifier, value);
  }
};

struct StatusCalls : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    calls.push_back({severity, text});
  }
  int Count(const std::string& text) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.second == text; }));
  }
  std::vector<std::pair<int, std::string>> calls;
};

// Slots 0..15 are sources held still: alive (generation 1), age 0.5 x (id % 4) of a
// 2-second life, at (id, 10 + id, 0). The other slots are left to the emitters.
const char* const kStillSources = R"(
	if (id < 16u)
	{
		p.state.word = PARTICLE_ALIVE_BIT | 1u;
		p.state.age = 0.5 * float(id % 4u);
		p.state.lifetime = 2.0;
		p.state.color = packUnorm4x8(vec4(1.0));
		p.pos = vec3(float(id), 10.0 + float(id), 0.0);
	}
)";

// Slots 0..11 live for good on curved paths: born at (id, 0, 0), then moved by their
// age; the others are never born.
const char* const kCurvedPaths = R"(
	if (id < 12u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
			p.state.age = 0.0;
			p.state.lifetime = 1000.0;
			p.state.color = packUnorm4x8(vec4(1.0));
		}
		float a = p.state.age;
		p.pos = vec3(float(id) + 0.3 * sin(a * 7.0), 2.0 * a, 0.5 * cos(a * 5.0));
	}
)";

// Slots 0..7 born at (id, 0, 0) (after a reset too), then moved up by (1 + id) per
// second of simulated time, step by step.
const char* const kRisingSlots = R"(
	if (id < 8u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
			p.state.age = 0.0;
			p.state.lifetime = 100.0;
			p.state.color = packUnorm4x8(vec4(1.0));
			p.pos = vec3(float(id), 0.0, 0.0);
		}
		else
		{
			p.pos.y += lifecycle_params.time_step * float(1u + id);
		}
	}
)";

class SourcesOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    modifier_components_init();
    ribbon_records_init();
    ribbon_records_begin_frame();
    // Stand-in roots (programs without stages): these tests draw no ribbon.
    for (const char* root : {"flat_ribbon_particle", "voxelization_ribbon_partitioning"}) {
      programs_.push_back(std::make_unique<ShaderProgram>());
      programs_.push_back(std::make_unique<ShaderProgram>());
      RootMaterialRegistry::Register(root, 0, programs_[programs_.size() - 2].get(), programs_.back().get());
    }
    EventLog::Clear();
    ComponentStatusListeners.push_back(&status_);
  }
  void TearDown() override {
    ComponentStatusListeners.erase(std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &status_));
    FrameItemList.clear();
    for (int row : {12, 13, 14, 17, 18, 19, 20, 21, 22, modifierfactorsetfx::kTypeIndex})
      component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    RootMaterialRegistry::Clear();
    programs_.clear();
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
  particlecontainerfx* Container(const std::string& name, int max_particles) {
    auto* c = Make<particlecontainerfx>(name);
    c->max_particles.value[0] = static_cast<float>(max_particles);
    c->ApplyVariables();
    return c;
  }
  static void Link(particlecontainerfx* container, OutputPin* output) {
    container->modifier_input()->connections.push_back(output->id);
    container->InputChanged(container->modifier_input()->id);
  }
  static void Connect(EngineComponent* to, InputPin* input, OutputPin* output) {
    input->connections = {output->id};
    to->OnInputConnected(input->id);
  }
  void LinkText(particlecontainerfx* container, const char* call) {
    auto resource = std::make_unique<ParticleModifierResource>("text");
    init_particle_modifier_resource(*resource, "text", call, "", nullptr);
    auto* producer = new TextProducer("text" + std::to_string(resources_.size()), resource.get());
    resources_.push_back(std::move(resource));
    CurrentRoot->AddComponent(producer);
    Link(container, producer->out);
  }
  particlerendererribbonfx* RibbonOn(const std::string& name, particlecontainerfx* container, float segments) {
    auto* ribbon = Make<particlerendererribbonfx>(name);
    ribbon->segments.value[0] = segments;
    ribbon->sampling_time.value[0] = 0.01f;
    if (container) Connect(ribbon, ribbon->particles_input(), container->particles_output());
    else ribbon->ApplyVariables();
    return ribbon;
  }

  // One frame: the producers' Process and items (Geometry pass), then each container's
  // first reader.
  void Frame(const std::vector<EngineComponent*>& producers, const std::vector<particlecontainerfx*>& containers,
             float delta) {
    time_ += delta;
    ++FrameNumber;
    const Timestep step{time_, delta, false};
    ribbon_records_begin_frame();
    FrameRenderLists lists;
    for (EngineComponent* e : producers) e->Process(&lists, step);
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
    FrameItemList.clear();
    for (particlecontainerfx* c : containers) {
      c->Process(nullptr, step);
      c->UpdateForRendering(false);
    }
  }
  // A frame of a container followed by a forced snapshot of its ribbon renderer.
  void RibbonFrame(particlecontainerfx* c, particlerendererribbonfx* ribbon, float delta) {
    time_ += delta;
    const Timestep step{time_, delta, false};
    c->Process(nullptr, step);
    c->UpdateForRendering(false);
    ribbon->SnapshotParticles(step, true);
  }

  static std::vector<Particle> Read(const particlecontainerfx* c) {
    const std::vector<uint8_t> states = testsupport::read_gpu_buffer(c->buffers.states, 0, c->buffers.states->size);
    const std::vector<uint8_t> positions =
        testsupport::read_gpu_buffer(c->buffers.positions, 0, c->buffers.positions->size);
    std::vector<Particle> out(c->buffers.max_particles);
    for (uint32_t i = 0; i < out.size(); ++i) {
      std::memcpy(out[i].pos, positions.data() + 12 * i, 12);
      std::memcpy(&out[i].word, states.data() + 16 * i, 16);
    }
    return out;
  }
  template <typename T>
  static std::vector<T> Values(const GpuBuffer* buffer) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(buffer, 0, buffer->size);
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
  static float FloatAt(const uint8_t* block, uint32_t at) {
    float v;
    std::memcpy(&v, block + at, 4);
    return v;
  }
  static int32_t IntAt(const uint8_t* block, uint32_t at) {
    int32_t v;
    std::memcpy(&v, block + at, 4);
    return v;
  }
  int WarningLines(const std::string& what) const {
    int n = 0;
    const std::string log = Log();
    size_t start = 0;
    while (start < log.size()) {
      const size_t end = log.find('\n', start);
      const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.find("\x1b[33m") != std::string::npos && line.find(what) != std::string::npos) ++n;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return n;
  }

  float time_ = 0.0f;
  StatusCalls status_;
  std::vector<std::unique_ptr<Resource>> resources_;
  std::vector<std::unique_ptr<ShaderProgram>> programs_;
};

// The whole 48-byte block after Process, for the defaults and for edits; the budget
// carries its fractions from frame to frame (pending), emission_count does not.
TEST_F(SourcesOnDevice, ParticlesEmitterBlock) {
  using namespace particles_source_block;
  auto* e = Make<particleemitterparticlesfx>("P");
  ASSERT_EQ(e->params_buffer()->size, 48u);
  EXPECT_EQ(e->resource().params_buffer, e->params_buffer());
  const uint8_t* block = e->params_buffer()->cpu_data.get();
  const int frame_number = FrameNumber;
  FrameNumber = 7;
  FrameRenderLists lists;
  e->Process(&lists, Timestep{1.0f, 0.015625f, false});
  EXPECT_EQ(FloatAt(block, kColor), 1.0f);
  EXPECT_EQ(FloatAt(block, kColor + 12), 1.0f);
  EXPECT_EQ(FloatAt(block, kLifetime), 10.0f);
  EXPECT_EQ(FloatAt(block, kLifetimeRandomness), 0.2f);
  EXPECT_EQ(FloatAt(block, kEmissionCount), 7.8125f);
  EXPECT_EQ(FloatAt(block, kSeed), 57.0f) << "Rotate Seed is on by default";
  EXPECT_EQ(IntAt(block, kPending), 7);
  EXPECT_EQ(e->budget().carry, 0.8125);
  EXPECT_EQ(FloatAt(block, kThreshold), 0.5f);
  EXPECT_EQ(FloatAt(block, kMinElapsed), 0.0f);
  EXPECT_EQ(FloatAt(block, kMinRemaining), 0.0f);
  ASSERT_EQ(lists.items.size(), 1u);
  EXPECT_EQ(lists.items[0].owner, e);
  lists.items[0].callback(nullptr, matIdentity(), 0, Timestep{});  // does nothing
  EXPECT_EQ(e->resource().extra_buffers.count("{Name}"), 1u);
  EXPECT_EQ(e->resource().extra_blocks.count("INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_{Name}"), 1u);
  EXPECT_EQ(e->resource().extra_blocks.count("INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}"), 1u);

  e->color.value[0] = 0.25f;
  e->lifetime.value[0] = 3.0f;
  e->lifetime_randomness.value[0] = 0.75f;
  e->emission_rate.value[0] = 160.0f;
  e->modifier_factor_threshold.value[0] = 0.125f;
  e->min_elapsed_lifetime.value[0] = 1.5f;
  e->min_remaining_lifetime.value[0] = 2.5f;
  e->seed.value[0] = 12.0f;
  e->rotate_seed.value[0] = 0.0f;
  int32_t total = 0;
  for (int frame = 0; frame < 3; ++frame) {
    e->Process(nullptr, Timestep{1.0f, 0.015625f, false});
    total += IntAt(block, kPending);
    EXPECT_EQ(FloatAt(block, kEmissionCount), 2.5f);
  }
  EXPECT_EQ(total, 8) << "2.5 a frame after a carry of 0.8125: 3, 2, 3";
  EXPECT_EQ(FloatAt(block, kColor), 0.25f);
  EXPECT_EQ(FloatAt(block, kLifetime), 3.0f);
  EXPECT_EQ(FloatAt(block, kLifetimeRandomness), 0.75f);
  EXPECT_EQ(FloatAt(block, kSeed), 12.0f);
  EXPECT_EQ(FloatAt(block, kThreshold), 0.125f);
  EXPECT_EQ(FloatAt(block, kMinElapsed), 1.5f);
  EXPECT_EQ(FloatAt(block, kMinRemaining), 2.5f);
  // What the device holds is the block as written.
  const std::vector<uint8_t> uploaded = testsupport::read_gpu_buffer(e->params_buffer(), 0, kSize);
  EXPECT_EQ(std::memcmp(uploaded.data(), block, kSize), 0);
  FrameNumber = frame_number;
}

// "Rotate Seed" off: the seed is "Seed" whatever the frame; on: "Seed" plus the frame
// counter's low 20 bits, the same again 1,048,576 frames later.
TEST_F(SourcesOnDevice, RotatingSeed) {
  auto* e = Make<particleemitterparticlesfx>("P");
  const int frame_number = FrameNumber;
  e->seed.value[0] = 3.0f;
  const uint8_t* block = e->params_buffer()->cpu_data.get();
  struct Row {
    float rotate;
    int frame;
    float seed;
  };
  for (const Row& r : {Row{0, 0, 3}, Row{0, 999999, 3}, Row{0, 1 << 20, 3}, Row{1, 0, 3}, Row{1, 5, 8},
                       Row{1, (1 << 20) + 5, 8}, Row{1, (1 << 20) - 1, 3 + 1048575.0f}, Row{1, 1 << 20, 3},
                       Row{1, (3 << 20) + 100, 103}}) {
    SCOPED_TRACE(r.frame);
    e->rotate_seed.value[0] = r.rotate;
    FrameNumber = r.frame;
    e->Process(nullptr, Timestep{1.0f, 0.01f, false});
    EXPECT_EQ(FloatAt(block, particles_source_block::kSeed), r.seed);
  }
  FrameNumber = frame_number;
}

// Sources of every kind of life: only slots whose age reaches 0.4 s and whose remaining
// life reaches 0.9 s (id % 4 of 1 or 2) give births, each exactly where the twin says,
// at the source's place, with the block's colour and the twin's lifetime. A Set factor
// of 0 on "mf" (threshold 0.5) shuts every birth off; a Set factor of 1 changes nothing.
TEST_F(SourcesOnDevice, ParticlesEmitterBirthsOnlyFromQualifyingSources) {
  struct Case {
    const char* what;
    float set_value;  // < 0: no factor
  };
  int round = 0;
  for (const Case& k : {Case{"no factor", -1.0f}, Case{"Set 1", 1.0f}, Case{"Set 0", 0.0f}}) {
    SCOPED_TRACE(k.what);
    const std::string tag = std::to_string(round++);
    particlecontainerfx* c = Container("C" + tag, 64);
    LinkText(c, kStillSources);
    auto* e = Make<particleemitterparticlesfx>("E" + tag);
    e->min_elapsed_lifetime.value[0] = 0.4f;
    e->min_remaining_lifetime.value[0] = 0.9f;
    e->lifetime_randomness.value[0] = 0.5f;
    e->color.value[0] = 0.0f;  // (0, 1, 1, 1)
    std::vector<EngineComponent*> producers = {e};
    if (k.set_value >= 0.0f) {
      auto* set = Make<modifierfactorsetfx>("Set" + tag);
      set->value.value[0] = k.set_value;
      set->ApplyVariables();
      Connect(e, e->mf_input(), set->output());
      producers.insert(producers.begin(), set);
    }
    Link(c, e->output());

    // The sources settle with no budget, then every dead slot (48) gets a try.
    e->emission_rate.value[0] = 0.0f;
    Frame(producers, {c}, 0.1f);
    const std::vector<Particle> settled = Read(c);
    ASSERT_EQ(std::count_if(settled.begin(), settled.end(), [](const Particle& p) { return p.alive(); }), 16);
    e->emission_rate.value[0] = 1000.0f;
    Frame(producers, {c}, 0.1f);
    ASSERT_FALSE(c->program()->failed);
    const std::vector<Particle> after = Read(c);
    const uint8_t* block = e->params_buffer()->cpu_data.get();
    ASSERT_EQ(IntAt(block, particles_source_block::kPending), 100);

    int births = 0, expected_births = 0;
    for (uint32_t id = 16; id < 64; ++id) {
      SCOPED_TRACE(id);
      const SourceBirth twin = particles_emitter_pick(
          block, id, 1, 64,
          [](uint32_t s) {
            if (s >= 16) return SourceLife{};
            return SourceLife{true, 0.5f * static_cast<float>(s % 4), 2.0f};
          },
          [&](uint32_t) { return k.set_value >= 0.0f ? k.set_value : 1.0f; });
      const Particle& p = after[id];
      ASSERT_EQ(p.alive(), twin.born);
      expected_births += twin.born;
      if (!p.alive()) continue;
      ++births;
      EXPECT_TRUE(twin.source % 4 == 1 || twin.source % 4 == 2) << twin.source;
      EXPECT_EQ(p.pos[0], static_cast<float>(twin.source));
      EXPECT_EQ(p.pos[1], 10.0f + static_cast<float>(twin.source));
      EXPECT_NEAR(p.lifetime, twin.lifetime, 1e-5f);
      EXPECT_EQ(p.age, 0.0f);
      EXPECT_EQ(p.color, 0xffffff00u);
    }
    if (k.set_value == 0.0f) {
      EXPECT_EQ(births, 0);
    } else {
      EXPECT_GT(births, 24) << "eight tries at one chance in two rarely all miss";
    }
    EXPECT_EQ(births, expected_births);
  }
}

// A second container is fed along the rings of a ribbon renderer: every birth lies on its
// source ring's polyline where the twin puts it, slots whose tries all failed stay dead,
// and each failed try is given back: with more dead slots than the budget, the budget's
// 20 births go to the first 20 slots, in slot order, whose try finds a point.
TEST_F(SourcesOnDevice, RibbonEmitterBirthsOnRingsAndGivesFailedTriesBack) {
  constexpr uint32_t kSegments = 8;
  particlecontainerfx* a = Container("A", 64);
  LinkText(a, kCurvedPaths);
  particlerendererribbonfx* ribbon = RibbonOn("R", a, kSegments);
  for (int f = 0; f < 12; ++f) RibbonFrame(a, ribbon, 1.0f / 30.0f);

  particlecontainerfx* b = Container("B", 64);
  auto* e = Make<particleemitterribbonfx>("E");
  Connect(e, e->particles_input(), a->particles_output());
  Connect(e, e->renderer_input(), ribbon->AddEntityPin());
  e->min_elapsed_lifetime.value[0] = 0.1f;
  e->min_remaining_lifetime.value[0] = 1.0f;
  // A budget of 20 for 64 dead slots, some of whose tries find no ring point.
  e->emission_rate.value[0] = 200.0f;
  Link(b, e->output());

  const std::vector<Particle> sources = Read(a);
  const std::vector<uint32_t> rings = Values<uint32_t>(ribbon->history().states);
  const std::vector<float> points = Values<float>(ribbon->history().positions);
  Frame({e}, {b}, 0.1f);
  ASSERT_TRUE(b->program() && !b->program()->failed);
  EXPECT_EQ(status_.calls.size(), 0u);
  const uint8_t* block = e->params_buffer()->cpu_data.get();
  const int32_t budget = IntAt(block, ribbon_source_block::kPending);
  ASSERT_EQ(budget, 20);
  ASSERT_EQ(IntAt(block, ribbon_source_block::kSourceMaxParticles), 64);

  auto life_of = [&](uint32_t r) {
    return SourceLife{sources[r].alive(), sources[r].age, sources[r].lifetime};
  };
  // The ring's recorded points from the newest, straight between neighbours.
  auto ring_point = [&](uint32_t r, uint32_t age) {
    const uint32_t first = (rings[r * 2 + 1] >> 16) % kSegments;
    const uint32_t slot = (first + kSegments - age % kSegments) % kSegments;
    return &points[(r * kSegments + slot) * 3];
  };
  auto point_of = [&](uint32_t r, float u, float* out) {
    float generation;
    std::memcpy(&generation, &rings[r * 2], 4);
    if (generation != static_cast<float>(sources[r].generation() & 0xffffffu)) return false;
    const uint32_t recorded = std::min(rings[r * 2 + 1] & 0xffffu, kSegments);
    if (recorded == 0) return false;
    if (recorded == 1) {
      std::memcpy(out, ring_point(r, 0), 12);
      return true;
    }
    const float x = u * static_cast<float>(recorded - 1);
    const uint32_t k = std::min(static_cast<uint32_t>(x), recorded - 2);
    const float t = x - static_cast<float>(k);
    for (int c = 0; c < 3; ++c) out[c] = ring_point(r, k)[c] * (1.0f - t) + ring_point(r, k + 1)[c] * t;
    return true;
  };

  // In slot order, every slot whose try finds a point is born until the budget is used:
  // a failed try costs no unit, so the budget is used whole.
  const std::vector<Particle> born = Read(b);
  int births = 0, failures = 0;
  for (uint32_t id = 0; id < 64; ++id) {
    SCOPED_TRACE(id);
    const SourceBirth twin =
        ribbon_emitter_pick(block, id, 1, 64, life_of, point_of, [](const float*) { return 1.0f; });
    if (births == budget) {
      ASSERT_FALSE(born[id].alive()) << "born past the budget";
      continue;
    }
    ASSERT_EQ(born[id].alive(), twin.born);
    if (!twin.born) {
      ++failures;
      continue;
    }
    ++births;
    ASSERT_LT(twin.source, 12u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(born[id].pos[c], twin.position[c], 1e-4f) << "axis " << c;
    // On the ring's polyline: within a segment's bounding box, near its line.
    bool on_polyline = false;
    for (uint32_t k = 0; k + 1 < kSegments && !on_polyline; ++k) {
      const float* p0 = ring_point(twin.source, k);
      const float* p1 = ring_point(twin.source, k + 1);
      float d[3], w[3];
      for (int c = 0; c < 3; ++c) d[c] = p1[c] - p0[c], w[c] = born[id].pos[c] - p0[c];
      const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      float t = dd > 0 ? (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd : 0.0f;
      t = std::clamp(t, 0.0f, 1.0f);
      float dist2 = 0;
      for (int c = 0; c < 3; ++c) dist2 += (w[c] - t * d[c]) * (w[c] - t * d[c]);
      on_polyline = dist2 < 1e-8f;
    }
    EXPECT_TRUE(on_polyline);
  }
  EXPECT_EQ(births, budget);
  EXPECT_GT(failures, 0) << "12 live rings of 64: some slots before the last birth must miss all eight tries";
  // Births are claimed in slot order, not taken from the block: the budget stays as
  // uploaded.
  const std::vector<int32_t> after = Values<int32_t>(e->params_buffer());
  EXPECT_EQ(after[ribbon_source_block::kPending / 4], budget);
}

// The ribbon emitter's block, texts and bindings for every state of its inputs, over two
// frames each: "source_max_particles" keeps its last value whenever no source count of 1
// or more was seen; the message comes once per frame exactly when an input is missing.
TEST_F(SourcesOnDevice, RibbonEmitterInputStates) {
  particlecontainerfx* a = Container("A", 64);
  particlecontainerfx* empty = Container("Empty", 0);
  particlerendererribbonfx* ribbon = RibbonOn("R", a, 4);
  particlerendererribbonfx* lonely = RibbonOn("Lonely", nullptr, 4);
  auto* primitive = Make<particleemitterprimitivefx>("Prim");

  struct Case {
    const char* what;
    particlecontainerfx* source;
    OutputPin* renderer;
    int32_t pending;
    int32_t source_max;  // 77: untouched
    bool texts;
    int messages;
  };
  const std::vector<Case> cases = {
      {"both inputs at rate 0", a, ribbon->AddEntityPin(), 1, 64, true, 0},
      {"particles missing", nullptr, ribbon->AddEntityPin(), 0, 77, false, 2},
      {"renderer missing", a, nullptr, 0, 77, false, 2},
      {"renderer of another type", a, primitive->AddEntityPin(), 0, 77, false, 2},
      {"source of 0 particles", empty, ribbon->AddEntityPin(), 0, 77, true, 0},
      {"renderer without a container", a, lonely->AddEntityPin(), 0, 64, false, 0},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto* e = Make<particleemitterribbonfx>("E" + std::to_string(round++));
    ASSERT_EQ(e->params_buffer()->size, 56u);
    e->emission_rate.value[0] = 0.0f;
    if (k.source) Connect(e, e->particles_input(), k.source->particles_output());
    if (k.renderer) Connect(e, e->renderer_input(), k.renderer);
    const int32_t marker = 77;
    std::memcpy(e->params_buffer()->cpu_data.get() + ribbon_source_block::kSourceMaxParticles, &marker, 4);
    status_.calls.clear();
    for (int f = 0; f < 2; ++f) {
      ribbon_records_begin_frame();
      time_ += 0.1f;
      FrameRenderLists lists;
      e->Process(&lists, Timestep{time_, 0.1f, false});
      ASSERT_EQ(lists.items.size(), 1u);
      EXPECT_EQ(lists.items[0].owner, e);
    }
    const uint8_t* block = e->params_buffer()->cpu_data.get();
    EXPECT_EQ(IntAt(block, ribbon_source_block::kPending), k.pending);
    EXPECT_EQ(IntAt(block, ribbon_source_block::kSourceMaxParticles), k.source_max);
    EXPECT_EQ(Values<int32_t>(e->params_buffer())[ribbon_source_block::kPending / 4], k.pending) << "uploaded";
    EXPECT_EQ(!e->resource().callCode.empty(), k.texts);
    EXPECT_EQ(!e->resource().paramsCode.empty(), k.texts);
    EXPECT_EQ(status_.Count(kRequiredInputMessage), k.messages);
    for (const auto& call : status_.calls) EXPECT_EQ(call.first, 2);
    const BufferBindingMap& extra = e->resource().extra_buffers;
    EXPECT_EQ(extra.count("{Name}"), 1u);
    if (k.texts) {
      // Everything BindRibbonStates lends, under its own names; the four the text declares among them.
      BufferBindingMap lent;
      particlerendererribbonfx::BindRibbonStates(ribbon, lent, "ribbon_emitter_{}");
      for (const auto& [name, binding] : lent) EXPECT_EQ(extra.count(name), 1u) << name;
      for (const char* name : {"ribbon_emitter_RibbonRenderParamsBuffer", "ribbon_emitter_ParticleStatesData",
                               "ribbon_emitter_RibbonPositionsData", "ribbon_emitter_RibbonStatesData"})
        ASSERT_EQ(extra.count(name), 1u) << name;
      EXPECT_EQ(extra.at("ribbon_emitter_ParticleStatesData").Buffer(), a->buffers.states);
      EXPECT_EQ(extra.at("ribbon_emitter_RibbonStatesData").Buffer(), ribbon->history().states);
      EXPECT_EQ(extra.size(), lent.size() + 1);
    } else {
      EXPECT_EQ(extra.size(), 1u);
    }
  }
}

// Two ribbon emitters on one container declare the fixed blocks twice: the rebuild fails,
// the container says so and the program it had keeps emitting from the first one, with
// a try record for that program's one call whose try can fail.
TEST_F(SourcesOnDevice, SecondRibbonEmitterFailsTheRebuild) {
  particlecontainerfx* a = Container("A", 64);
  LinkText(a, kCurvedPaths);
  particlerendererribbonfx* ribbon = RibbonOn("R", a, 6);
  for (int f = 0; f < 10; ++f) RibbonFrame(a, ribbon, 1.0f / 30.0f);

  particlecontainerfx* b = Container("B", 64);
  b->max_lifetime.value[0] = 0.15f;  // births die within two frames: there are always dead slots
  std::vector<particleemitterribbonfx*> emitters;
  for (const char* name : {"E1", "E2"}) {
    auto* e = Make<particleemitterribbonfx>(name);
    Connect(e, e->particles_input(), a->particles_output());
    Connect(e, e->renderer_input(), ribbon->AddEntityPin());
    e->min_elapsed_lifetime.value[0] = 0.0f;
    e->emission_rate.value[0] = 300.0f;
    emitters.push_back(e);
  }
  Link(b, emitters[0]->output());
  Frame({emitters[0]}, {b}, 0.1f);
  ASSERT_FALSE(b->program()->failed);
  const ShaderProgram* program = b->program();
  const auto alive = [&] {
    const std::vector<Particle> all = Read(b);
    return std::count_if(all.begin(), all.end(), [](const Particle& p) { return p.alive(); });
  };
  EXPECT_GT(alive(), 0);
  EXPECT_TRUE(status_.calls.empty());

  Link(b, emitters[1]->output());
  Frame({emitters[0], emitters[1]}, {b}, 0.1f);
  ASSERT_EQ(status_.calls.size(), 1u);
  EXPECT_EQ(status_.calls[0].first, 2);
  EXPECT_EQ(status_.calls[0].second.rfind("Particle program not rebuilt, the previous one keeps running", 0), 0u)
      << status_.calls[0].second;
  EXPECT_EQ(b->program(), program);
  // Two more frames on the old program: births go on.
  Frame({emitters[0], emitters[1]}, {b}, 0.1f);
  const auto first = alive();
  Frame({emitters[0], emitters[1]}, {b}, 0.1f);
  EXPECT_GT(first, 0);
  EXPECT_GT(alive(), 0);
  EXPECT_EQ(b->last_try_regions, 1u);
}

// --- The accelerator ----------------------------------------------------------------------

class AcceleratorOnDevice : public SourcesOnDevice {
 protected:
  struct Rig {
    particlecontainerfx* container;
    particlerendererribbonfx* ribbon;
    particleacceleratorfx* accelerator;
  };
  Rig Build(const std::string& tag, float segments) {
    Rig rig;
    rig.container = Container("C" + tag, 64);
    LinkText(rig.container, kRisingSlots);
    rig.ribbon = RibbonOn("R" + tag, rig.container, segments);
    rig.accelerator = Make<particleacceleratorfx>("X" + tag);
    Connect(rig.accelerator, rig.accelerator->particles_input(), rig.container->particles_output());
    Connect(rig.accelerator, rig.accelerator->renderer_input(), rig.ribbon->AddEntityPin());
    return rig;
  }
  // The frame as the scene driver runs it: Process registers the task, the frame runs it.
  void Run(Rig& rig, float delta) {
    time_ += delta;
    const Timestep step{time_, delta, false};
    FrameRenderLists lists;
    rig.container->Process(&lists, step);
    rig.accelerator->Process(&lists, step);
    ASSERT_EQ(lists.tasks.size(), 1u);
    EXPECT_EQ(lists.tasks[0].owner, rig.accelerator);
    EXPECT_TRUE(lists.tasks[0].dependencies.empty());
    // As in a driven frame, the passes record into the frame's command buffer: a capped
    // frame is one submission, not thousands.
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    lists.tasks[0].callback(nullptr, step);
    frame.EndRender();
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

// Six segments, two steps a snapshot, one additional snapshot: 14 steps and 7 snapshots
// fill every live ring (6 entries) with the positions of a CPU integration of the fixed
// step, whatever the container held before (the first step resets it); the next frame
// rebuilds the same history; a frame of delta 0 or wrong inputs does nothing.
TEST_F(AcceleratorOnDevice, FillsTheWholeHistoryInOneFrame) {
  Rig rig = Build("", 6.0f);
  rig.accelerator->time_step.value[0] = 0.05f;
  rig.accelerator->steps_per_snapshot.value[0] = 2.0f;
  rig.accelerator->additional_iterations.value[0] = 1.0f;
  // The container has run on its own for a while: far from where a reset starts.
  for (int f = 0; f < 5; ++f) RibbonFrame(rig.container, rig.ribbon, 0.5f);
  const uint32_t dispatches_before = rig.ribbon->snapshot_dispatches;

  // snapshot i follows step 2i + 1; a particle born at step 1 has moved 2i times by then.
  auto expected_y = [](uint32_t id, int snapshot) {
    float y = 0.0f;
    for (int s = 0; s < 2 * snapshot; ++s) y += 0.05f * static_cast<float>(1 + id);
    return y;
  };
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    Run(rig, 1.0f / 60.0f);
    EXPECT_EQ(rig.accelerator->last_steps, 14);
    EXPECT_EQ(rig.accelerator->last_snapshots, 7);
    EXPECT_EQ(rig.ribbon->snapshot_dispatches, dispatches_before + 7u * (frame + 1));
    EXPECT_TRUE(rig.container->lifecycle_done);
    EXPECT_FLOAT_EQ(rig.container->timestep.time, time_ + 13 * 0.05f);
    EXPECT_EQ(rig.container->timestep.delta, 0.05f);

    const std::vector<uint32_t> rings = Values<uint32_t>(rig.ribbon->history().states);
    const std::vector<float> points = Values<float>(rig.ribbon->history().positions);
    for (uint32_t id = 0; id < 64; ++id) {
      SCOPED_TRACE(id);
      const uint32_t info = rings[id * 2 + 1];
      if (id >= 8) {
        EXPECT_EQ(info & 0xffffu, 0u);
        continue;
      }
      ASSERT_EQ(info & 0xffffu, 6u);
      const uint32_t first = info >> 16;
      for (uint32_t age = 0; age < 6; ++age) {
        const uint32_t slot = (first + 6 - age) % 6;
        const float* p = &points[(id * 6 + slot) * 3];
        EXPECT_EQ(p[0], static_cast<float>(id));
        EXPECT_NEAR(p[1], expected_y(id, 6 - static_cast<int>(age)), 1e-5f) << "age " << age;
        EXPECT_EQ(p[2], 0.0f);
      }
    }
  }

  // Delta 0: nothing runs, the history stays.
  const int32_t snapshots = rig.ribbon->history().snapshots;
  Run(rig, 0.0f);
  EXPECT_EQ(rig.accelerator->last_steps, 0);
  EXPECT_EQ(rig.ribbon->history().snapshots, snapshots);
  // A renderer input on another kind of component disables it, silently.
  auto* primitive = Make<particleemitterprimitivefx>("Prim");
  Connect(rig.accelerator, rig.accelerator->renderer_input(), primitive->AddEntityPin());
  Run(rig, 1.0f / 60.0f);
  EXPECT_EQ(rig.accelerator->last_steps, 0);
  EXPECT_EQ(rig.ribbon->history().snapshots, snapshots);
  EXPECT_TRUE(status_.calls.empty());
}

// An emitter's budget is the frame's, however many lifecycle steps the accelerator runs:
// a screen emitter at 600 per second and 1/60 s (10) under 16 snapshots of one step
// gives 10 births a frame, not 10 in each of the 15 steps after the reset; the next
// frame (new budget, particles reset) gives 10 again.
TEST_F(AcceleratorOnDevice, AnEmitterSpendsItsBudgetOnceAFrame) {
  Rig rig;
  rig.container = Container("C", 256);
  auto* screen = Make<particleemitterscreenfx>("S");
  screen->emission_rate.value[0] = 600.0f;
  Link(rig.container, screen->output());
  rig.ribbon = RibbonOn("R", rig.container, 16.0f);
  rig.accelerator = Make<particleacceleratorfx>("X");
  Connect(rig.accelerator, rig.accelerator->particles_input(), rig.container->particles_output());
  Connect(rig.accelerator, rig.accelerator->renderer_input(), rig.ribbon->AddEntityPin());
  constexpr float kDelta = 1.0f / 60.0f;
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    // The emitter writes its block as the scene driver calls its item, then the frame runs.
    const Timestep step{time_ + kDelta, kDelta, false};
    FrameRenderLists lists;
    screen->Process(&lists, step);
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
    FrameItemList.clear();
    Run(rig, kDelta);
    ASSERT_EQ(rig.accelerator->last_steps, 16);
    const int32_t budget = IntAt(screen->params_buffer()->cpu_data.get(), primitive_block::kPending);
    EXPECT_GE(budget, 9);
    EXPECT_LE(budget, 10);
    const std::vector<Particle> particles = Read(rig.container);
    const int alive =
        static_cast<int>(std::count_if(particles.begin(), particles.end(), [](const Particle& p) { return p.alive(); }));
    EXPECT_EQ(alive, budget);
  }
}

// Steps and snapshots per frame follow the clamps; 5,000 additional iterations run as
// 1,024 with one warning per component, however many frames (the -3 of an earlier row,
// read as 0, had its own line, its range held to the steps of the longest history).
TEST_F(AcceleratorOnDevice, ClampsAndTheCapOnAdditionalIterations) {
  struct Row {
    float segments, steps, additional;
    int32_t snapshots, lifecycle_steps;
  };
  Rig rig = Build("", 2.0f);
  for (const Row& r : {Row{1, -1, 0, 2, 32}, Row{1, 0, 0, 2, 2}, Row{3, 17, -3, 3, 48}, Row{2, 3, 2, 4, 12}}) {
    SCOPED_TRACE(r.steps);
    rig.ribbon->segments.value[0] = r.segments;
    rig.ribbon->VariableChanged(&rig.ribbon->segments);
    rig.accelerator->steps_per_snapshot.value[0] = r.steps;
    rig.accelerator->additional_iterations.value[0] = r.additional;
    Run(rig, 1.0f / 60.0f);
    EXPECT_EQ(rig.accelerator->last_snapshots, r.snapshots);
    EXPECT_EQ(rig.accelerator->last_steps, r.lifecycle_steps);
  }
  Rig other = Build("2", 2.0f);
  for (Rig* each : {&rig, &other}) {
    each->ribbon->segments.value[0] = 2.0f;
    each->ribbon->VariableChanged(&each->ribbon->segments);
    each->accelerator->steps_per_snapshot.value[0] = 1.0f;
    each->accelerator->additional_iterations.value[0] = 5000.0f;
  }
  for (int f = 0; f < 2; ++f) {
    Run(rig, 1.0f / 60.0f);
    EXPECT_EQ(rig.accelerator->last_snapshots, 2 + 1024);
    EXPECT_EQ(rig.accelerator->last_steps, 2 + 1024);
  }
  EXPECT_EQ(WarningLines("\"Additional Iterations\" 5000 is out of range (0 to 1024); 1024 is used"), 1);
  // There with the most steps: additional iterations keep the frame at 4096 steps.
  EXPECT_EQ(
      WarningLines("\"Additional Iterations\" -3 is out of range (0 to 253 for 3 segments of 16 steps); 0 is used"), 1);
  Run(other, 1.0f / 60.0f);
  EXPECT_EQ(WarningLines("\"Additional Iterations\" 5000 is out of range"), 2);
  EXPECT_EQ(rig.accelerator->additional_iterations.value[0], 5000.0f) << "the user's value stays";
}

}  // namespace
