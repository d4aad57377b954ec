// The particle and ribbon generators on lavapipe, validation on, over a real particle
// container and ribbon renderer fed by a test producer whose particles sit where the
// test says: instances at the live particles of each window (none for dead ones or past
// the capacity, the produced count the live count), the fade at the start, middle and
// end of a life against its C++ twin, the container advanced once a frame by the
// generator alone, ribbon instances on the recorded points of the kept ribbons walked
// back from each ring's newest slot and turned along the segments, none from a slot's
// previous particle for a reborn one, the warnings for other entities, and a primitive
// renderer drawing both generators' instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_particles.h"
#include "components/instancing/instancing_ribbon.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/ribbon_records.h"
#include "components/particles/ribbon_renderer.h"
#include "components/scene/camera_component.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/primitive.h"
#include "components/scene/scene_components.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/golden_readback.h"
#include "support/gpu_buffer_readback.h"
#include "support/image_coverage.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/test_components.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr float kDt = 1.0f / 60.0f;

class TextProducer : public OneOutputComponent {
 public:
  TextProducer(const std::string& name, Resource* value) : OneOutputComponent(114, name) {
    Publish("modifier", PinTypeParticleModifier, value);
  }
};

struct Warnings : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    if (severity == 1) got.push_back(text);
  }
  std::vector<std::string> got;
};

// Slots 0..39 are set every pass: generation 1, alive unless id % 7 == 3, age 0.1 x id
// of a 4-second life, at (id, 0.5 id, -1). Slots 40 and up are never born.
constexpr uint32_t kSetSlots = 40;
const char* const kPlacedCall = R"(
	if (id < 40u)
	{
		p.state.word = (id % 7u == 3u) ? 1u : (PARTICLE_ALIVE_BIT | 1u);
		p.state.age = 0.1 * float(id);
		p.state.lifetime = 4.0;
		p.state.color = packUnorm4x8(vec4(1.0));
		p.pos = vec3(float(id), 0.5 * float(id), -1.0);
	}
)";
bool placed_alive(uint32_t id) { return id < kSetSlots && id % 7 != 3; }

// Slot 0 lives for ever and moves by +1 in x every lifecycle pass.
const char* const kCountingCall = R"(
	if (id == 0u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | 1u;
			p.state.lifetime = 1000.0;
			p.pos = vec3(0.0);
		}
		p.pos.x += 1.0;
	}
)";

// Slots 0..29 but every fifth (id % 5 == 4, never born) live for ever and move by
// (3, 4, 0) x their age in seconds from (id, 0, 0): a segment of the history runs along
// (3, 4, 0).
const char* const kMovingCall = R"(
	if (id < 30u && id % 5u != 4u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | 1u;
			p.state.lifetime = 1000.0;
			p.state.color = packUnorm4x8(vec4(1.0));
		}
		float a = p.state.age;
		p.pos = vec3(float(id) + 3.0 * a, 4.0 * a, 0.0);
	}
)";

template <typename T>
std::vector<T> gpu_values(const GpuBuffer* buffer) {
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(buffer);
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// What a generator's set holds after its run: the produced count and the first
// `produced` transforms and hashes.
struct Produced {
  InstanceParams params;
  std::vector<InstanceTransform> transforms;
  std::vector<uint32_t> hashes;
};
Produced produced_of(const InstancingBuffers* set) {
  Produced out;
  const std::vector<uint8_t> block = testsupport::read_gpu_buffer(set->params_buffer);
  std::memcpy(&out.params, block.data(), sizeof(out.params));
  const auto n = static_cast<size_t>(std::max(out.params.instance_count, 0));
  out.transforms = gpu_values<InstanceTransform>(set->transforms);
  out.hashes = gpu_values<uint32_t>(set->hash);
  out.transforms.resize(std::min(n, out.transforms.size()));
  out.hashes.resize(std::min(n, out.hashes.size()));
  return out;
}

class ParticleRibbonInstancingGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "instancing");
    scene_components_init();
    image_components_init();
    particle_components_init();
    instancing_components_init();
    ribbon_records_init();
    ComponentStatusListeners.push_back(&warnings_);
  }
  void TearDown() override {
    Idle();
    std::erase(ComponentStatusListeners, &warnings_);
    SceneLayerPasses::TearDown();
    for (int row : {12, 14, 17, 20, 21, 22, 46, 50}) component_type_set_factory_for_tests(row, nullptr);
    resources_.clear();
  }

  void LinkText(particlecontainerfx* container, const char* call) {
    auto resource = std::make_unique<ParticleModifierResource>("text");
    init_particle_modifier_resource(*resource, "text", call, "", nullptr);
    auto* producer = new TextProducer("text", resource.get());
    resources_.push_back(std::move(resource));
    CurrentRoot->AddComponent(producer);
    container->modifier_input()->connections.push_back(producer->out->id);
    container->InputChanged(container->modifier_input()->id);
  }
  particlecontainerfx* Container(uint32_t max_particles, const char* call) {
    auto* c = static_cast<particlecontainerfx*>(particlecontainerfx::Create("C"));
    CurrentRoot->AddComponent(c);
    c->max_particles.value[0] = static_cast<float>(max_particles);
    c->ApplyVariables();
    if (call) LinkText(c, call);
    return c;
  }
  instancingparticlesfx* Particles(particlecontainerfx* container) {
    auto* g = static_cast<instancingparticlesfx*>(instancingparticlesfx::Create("P"));
    CurrentRoot->AddComponent(g);
    if (container) {
      g->source_input()->connections = {container->particles_output()->id};
      g->OnInputConnected(g->source_input()->id);
    }
    return g;
  }
  instancingribbonfx* Ribbon(EngineComponent* source) {
    auto* g = static_cast<instancingribbonfx*>(instancingribbonfx::Create("R"));
    CurrentRoot->AddComponent(g);
    if (source) {
      source->AddEntityPin();
      g->source_input()->connections = {source->entity_pin->id};
      g->OnInputConnected(g->source_input()->id);
    }
    return g;
  }
  // One frame of a container read by the generator alone.
  void ParticleFrame(particlecontainerfx* c, instancingparticlesfx* g) {
    c->Process(nullptr, Timestep{frame_ * kDt, kDt, false});
    g->Generate();
    Idle();
    ++frame_;
  }

  void Load(const std::string& graph) {
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = DeserializeComponents(&state, graph.c_str(), "graph.json");
    ASSERT_NE(loaded, nullptr) << Log();
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
  }
  void FramesTo(int last) {
    for (; frame_ <= last; ++frame_) {
      FrameNumber = frame_;
      render_project_frame(Timestep{frame_ / 60.0f, kDt, false});
      Idle();
    }
  }
  template <typename T>
  T* Find(const std::string& name) {
    for (EngineComponent* c : CurrentRoot->components)
      if (auto* found = dynamic_cast<T*>(c); found && found->name == name) return found;
    ADD_FAILURE() << "no component " << name;
    return nullptr;
  }
  int Count(const std::string& text) const { return static_cast<int>(std::count(warnings_.got.begin(), warnings_.got.end(), text)); }

  int frame_ = 1;
  std::vector<std::unique_ptr<Resource>> resources_;
  testsupport::SceneHooksScope scene_hooks_;
  Warnings warnings_;
};

// Each window makes one instance per live particle it reaches, at the particle's
// position and faded by its age, whatever "Instances" asks beyond the capacity; dead
// particles and indices outside the container make none.
TEST_F(ParticleRibbonInstancingGpu, ParticleInstancesAtTheLiveParticlesOfTheWindow) {
  constexpr uint32_t kCapacity = 64;
  particlecontainerfx* c = Container(kCapacity, kPlacedCall);
  instancingparticlesfx* g = Particles(c);
  struct Row {
    int first, skip, instances;
    float fade;
  } rows[] = {
      {2, 3, 30, 1.0f},    // 2, 5, .. 62 (63 past the capacity: 65 ..)
      {0, 1, 1000, 1.0f},  // every slot: 1000 asked of a container of 64
      {70, -4, 30, 0.5f},  // downwards, starting past the capacity
      {-5, 2, 40, 2.0f},   // starting below 0
      {5, 0, 10, 1.0f},    // stride 0: every instance reads particle 5
      {3, 0, 10, 1.0f},    // stride 0 on a dead particle: nothing
      {0, 1, 0, 1.0f},     // none asked
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "first " << row.first << " skip " << row.skip << " instances " << row.instances);
    g->first_particle.value[0] = static_cast<float>(row.first);
    g->skip_particle.value[0] = static_cast<float>(row.skip);
    g->instances.value[0] = static_cast<float>(row.instances);
    g->fade_lifetime.value[0] = row.fade;
    ParticleFrame(c, g);
    EXPECT_EQ(g->block.max_particles, static_cast<int32_t>(kCapacity));

    // The expected instances by particle index, through the twin of the walk.
    std::map<uint32_t, int> expected;  // particle -> instances
    for (uint32_t k = 0; k < static_cast<uint32_t>(row.instances); ++k) {
      const int64_t index = instancing_window_index(k, row.first, row.skip, kCapacity);
      if (index >= 0 && placed_alive(static_cast<uint32_t>(index))) ++expected[static_cast<uint32_t>(index)];
    }
    int live = 0;
    std::map<uint32_t, uint32_t> particle_of_hash;
    for (const auto& [index, n] : expected) {
      live += n;
      particle_of_hash[particles_instancing_hash(index, g->block.seed)] = index;
    }
    const Produced got = produced_of(g->set());
    EXPECT_EQ(got.params.buffer_capacity, row.instances);
    ASSERT_EQ(got.params.instance_count, live) << "the produced count is the live count of the window";
    std::map<uint32_t, int> seen;
    for (size_t i = 0; i < got.hashes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto found = particle_of_hash.find(got.hashes[i]);
      ASSERT_NE(found, particle_of_hash.end()) << "an instance of no live particle of the window";
      const uint32_t p = found->second;
      ++seen[p];
      const InstanceTransform& t = got.transforms[i];
      EXPECT_FLOAT_EQ(t.m0[3], static_cast<float>(p));
      EXPECT_FLOAT_EQ(t.m1[3], 0.5f * static_cast<float>(p));
      EXPECT_FLOAT_EQ(t.m2[3], -1.0f);
      const float scale = particles_instancing_fade(0.1f * static_cast<float>(p), 4.0f, row.fade);
      EXPECT_NEAR(t.m0[0], scale, 1e-5f) << "particle " << p;
      EXPECT_NEAR(t.m1[1], scale, 1e-5f);
      EXPECT_NEAR(t.m2[2], scale, 1e-5f);
      EXPECT_EQ(t.m0[1], 0.0f);
      EXPECT_EQ(t.m1[2], 0.0f);
    }
    EXPECT_EQ(seen, expected);
  }
  // The status shows a produced count read back without waiting.
  EXPECT_EQ(g->debug.text.rfind("Instances:", 0), 0u) << g->debug.text;
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The fade over a life: grows over the first "Fade InOut Lifetime" seconds, full in the
// middle, shrinks over the last; read at the ages the producer sets.
TEST_F(ParticleRibbonInstancingGpu, FadeAtTheStartMiddleAndEndOfALife) {
  particlecontainerfx* c = Container(64, kPlacedCall);
  instancingparticlesfx* g = Particles(c);
  g->instances.value[0] = 40.0f;
  g->fade_lifetime.value[0] = 1.0f;
  ParticleFrame(c, g);
  const Produced got = produced_of(g->set());
  std::map<uint32_t, float> scale_of;  // particle -> scale
  for (size_t i = 0; i < got.hashes.size(); ++i)
    for (uint32_t p = 0; p < kSetSlots; ++p)
      if (particles_instancing_hash(p, g->block.seed) == got.hashes[i]) scale_of[p] = got.transforms[i].m0[0];
  struct Row {
    uint32_t particle;  // age 0.1 x particle of 4 s
    float scale;
  } rows[] = {{0, 0.0f}, {2, 0.2f}, {5, 0.5f}, {9, 0.9f}, {12, 1.0f}, {20, 1.0f}, {29, 1.0f}, {33, 0.7f}, {36, 0.4f}, {39, 0.1f}};
  for (const Row& row : rows) {
    ASSERT_EQ(scale_of.count(row.particle), 1u) << row.particle;
    EXPECT_NEAR(scale_of[row.particle], row.scale, 1e-5f) << "particle " << row.particle;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// With nothing drawing the container the generator advances it: once a frame, however
// often it runs within the frame; the instance follows the particle.
TEST_F(ParticleRibbonInstancingGpu, ContainerAdvancedOncePerFrameWithoutARenderer) {
  particlecontainerfx* c = Container(64, kCountingCall);
  instancingparticlesfx* g = Particles(c);
  g->instances.value[0] = 1.0f;
  g->fade_lifetime.value[0] = 0.0f;
  constexpr int kFrames = 5;
  for (int frame = 0; frame < kFrames; ++frame) {
    c->Process(nullptr, Timestep{frame_ * kDt, kDt, false});
    g->Generate();
    g->Generate();  // a second run in the same frame does not advance it again
    Idle();
    ++frame_;
  }
  const std::vector<float> positions = gpu_values<float>(c->buffers.positions);
  ASSERT_GE(positions.size(), 3u);
  EXPECT_FLOAT_EQ(positions[0], static_cast<float>(kFrames));
  const Produced got = produced_of(g->set());
  ASSERT_EQ(got.params.instance_count, 1);
  EXPECT_FLOAT_EQ(got.transforms[0].m0[3], static_cast<float>(kFrames)) << "the instance is where the particle is now";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Ribbon instances: the kept ribbons' recorded points, walked back from each ring's own
// newest slot, consecutive per ribbon, turned along (3, 4, 0); skipped ribbons and
// segments, unrecorded points and never-born slots have none.
TEST_F(ParticleRibbonInstancingGpu, RibbonInstancesOnTheRecordedSegments) {
  constexpr uint32_t kSlots = 64;
  constexpr int kSegments = 8;
  particlecontainerfx* c = Container(kSlots, kMovingCall);
  auto* renderer = static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("ribbons"));
  CurrentRoot->AddComponent(renderer);
  renderer->segments.value[0] = kSegments;
  renderer->particles_input()->connections = {c->particles_output()->id};
  renderer->InputChanged(renderer->particles_input()->id);
  instancingribbonfx* g = Ribbon(renderer);

  struct Row {
    int snapshots, first, skip, skip_segments, instances;
  } rows[] = {
      {5, 1, 2, 2, 40},   // K = 4: ages 0, 2, 4 recorded of 5, 6 not; rows 1, 3, .. 19
      {12, 0, 1, 3, 60},  // the ring wrapped: K = 2, ages 0 and 3; rows 0 .. 29
      {12, 0, 1, 1, 8},   // one ribbon of 8 points
      {12, 2, 0, 100, 5}, // one kept point a ribbon; stride 0: row 2 five times
  };
  int snapshots = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "snapshots " << row.snapshots << " first " << row.first << " skip " << row.skip
                                    << " skip segments " << row.skip_segments);
    for (; snapshots < row.snapshots; ++snapshots) {
      const Timestep step{frame_ * kDt, kDt, false};
      c->Process(nullptr, step);
      renderer->SnapshotParticles(step, true);
      c->UpdateForRendering(false);
      Idle();
      ++frame_;
    }
    g->first_ribbons.value[0] = static_cast<float>(row.first);
    g->skip_ribbons.value[0] = static_cast<float>(row.skip);
    g->skip_segments.value[0] = static_cast<float>(row.skip_segments);
    g->instances.value[0] = static_cast<float>(row.instances);
    g->Generate();
    Idle();
    EXPECT_EQ(g->block.ribbons, static_cast<int32_t>(kSlots));
    EXPECT_EQ(g->block.segments, kSegments);
    EXPECT_EQ(g->block.current_slot, snapshots % kSegments);
    const int kept = std::max(1, kSegments / row.skip_segments);
    EXPECT_EQ(g->last_threads, static_cast<uint32_t>(row.instances / kept));

    // The model, from the history as read back: per walked row, its recorded points.
    const std::vector<uint32_t> states = gpu_values<uint32_t>(renderer->history().states);
    const std::vector<float> points = gpu_values<float>(renderer->history().positions);
    struct Expected {
      uint32_t row, age;
      float p[3], d[3];
    };
    std::vector<std::vector<Expected>> ribbons;
    for (uint32_t k = 0; k < g->last_threads; ++k) {
      const int64_t r = instancing_window_index(k, row.first, row.skip, kSlots);
      if (r < 0) continue;
      const uint32_t info = states[r * 2 + 1];
      const uint32_t recorded = info & 0xffffu;
      const uint32_t newest = info >> 16;
      auto point = [&](uint32_t age, float out[3]) {
        const uint32_t slot = (newest + kSegments - age % kSegments) % kSegments;
        for (int a = 0; a < 3; ++a) out[a] = points[(r * kSegments + slot) * 3 + a];
      };
      std::vector<Expected> ribbon;
      for (int j = 0; j < kept; ++j) {
        const uint32_t age = static_cast<uint32_t>(j * row.skip_segments);
        if (age >= recorded) break;
        Expected e{static_cast<uint32_t>(r), age, {}, {}};
        point(age, e.p);
        float other[3];
        if (age > 0) {
          point(age - 1, other);
          for (int a = 0; a < 3; ++a) e.d[a] = other[a] - e.p[a];
        } else if (recorded >= 2) {
          point(1, other);
          for (int a = 0; a < 3; ++a) e.d[a] = e.p[a] - other[a];
        }
        ribbon.push_back(e);
      }
      if (!ribbon.empty()) ribbons.push_back(ribbon);
    }
    size_t total = 0;
    for (const auto& ribbon : ribbons) total += ribbon.size();
    total = std::min<size_t>(total, static_cast<size_t>(row.instances));
    ASSERT_GT(total, 0u);
    const Produced got = produced_of(g->set());
    ASSERT_EQ(got.params.instance_count, static_cast<int32_t>(total));

    // Each ribbon's instances are consecutive, newest first; match them by hash (a
    // stride of 0 walks one row several times: each walk takes the next unused run).
    size_t matched = 0;
    std::vector<bool> used(got.hashes.size(), false);
    for (const auto& ribbon : ribbons) {
      const uint32_t head = ribbon_instancing_hash(ribbon[0].row, 0);
      size_t start = 0;
      while (start < got.hashes.size() && (used[start] || got.hashes[start] != head)) ++start;
      ASSERT_LT(start, got.hashes.size()) << "no instance for the newest point of row " << ribbon[0].row;
      ASSERT_LE(start + ribbon.size(), got.hashes.size());
      for (size_t j = 0; j < ribbon.size(); ++j) {
        SCOPED_TRACE(testing::Message() << "row " << ribbon[j].row << " age " << ribbon[j].age);
        used[start + j] = true;
        ASSERT_EQ(got.hashes[start + j], ribbon_instancing_hash(ribbon[j].row, ribbon[j].age));
        const InstanceTransform& t = got.transforms[start + j];
        EXPECT_NEAR(t.m0[3], ribbon[j].p[0], 1e-5f);
        EXPECT_NEAR(t.m1[3], ribbon[j].p[1], 1e-5f);
        EXPECT_NEAR(t.m2[3], ribbon[j].p[2], 1e-5f);
        // Local +Z (the third column) along the segment: (3, 4, 0) / 5.
        const float* d = ribbon[j].d;
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        ASSERT_GT(len, 0.0f);
        EXPECT_NEAR(t.m0[2], d[0] / len, 1e-4f);
        EXPECT_NEAR(t.m1[2], d[1] / len, 1e-4f);
        EXPECT_NEAR(t.m2[2], d[2] / len, 1e-4f);
        EXPECT_NEAR(t.m0[2], 0.6f, 1e-3f);
        EXPECT_NEAR(t.m1[2], 0.8f, 1e-3f);
        ++matched;
      }
    }
    EXPECT_EQ(matched, total) << "every instance is a kept point of a kept ribbon";
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Slot 0 alone, reborn every 0.125 s: odd generations at x = -2, even ones at x = +2,
// each rising from y = -1.5.
const char* const kAlternatingCall = R"(
	if (id == 0u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
			p.state.age = 0.0;
			p.state.lifetime = 0.125;
			p.state.color = packUnorm4x8(vec4(1.0));
		}
		float side = (prt_generation(p.state) & 1u) == 1u ? -2.0 : 2.0;
		p.pos = vec3(side, -1.5 + 8.0 * p.state.age, 0.0);
	}
)";

// A slot's reborn particle makes no instance on the ring it inherits, still the previous
// particle's trail until the next snapshot (one every third frame here): every instance
// of every frame lies on the living particle's side; frames with such an inherited ring
// and frames with instances both occur.
TEST_F(ParticleRibbonInstancingGpu, RebornParticleMakesNoInstancesOnItsSlotsOldTrail) {
  particlecontainerfx* c = Container(16, kAlternatingCall);
  auto* renderer = static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("ribbons"));
  CurrentRoot->AddComponent(renderer);
  renderer->segments.value[0] = 4;
  renderer->particles_input()->connections = {c->particles_output()->id};
  renderer->InputChanged(renderer->particles_input()->id);
  instancingribbonfx* g = Ribbon(renderer);
  g->instances.value[0] = 64.0f;  // every row's four points
  int inherited_frames = 0;
  int instance_frames = 0;
  for (int i = 0; i < 90; ++i) {
    const Timestep step{frame_ * kDt, kDt, false};
    c->Process(nullptr, step);
    if (frame_ % 3 == 0) renderer->SnapshotParticles(step, true);
    c->UpdateForRendering(false);
    g->Generate();
    Idle();
    ++frame_;

    const std::vector<uint32_t> particle = gpu_values<uint32_t>(c->buffers.states);
    const std::vector<uint32_t> rings = gpu_values<uint32_t>(renderer->history().states);
    ASSERT_GE(particle.size(), 4u);
    ASSERT_GE(rings.size(), 2u);
    const uint32_t generation = particle[0] & 0x7fffffffu;
    float ring_generation = 0.0f;
    std::memcpy(&ring_generation, &rings[0], sizeof(float));
    const bool inherited = (particle[0] & 0x80000000u) != 0 && (rings[1] & 0xffffu) != 0 &&
                           ring_generation != static_cast<float>(generation & 0xffffffu);
    const float side = (generation & 1u) != 0 ? -1.0f : 1.0f;
    const Produced got = produced_of(g->set());
    int wrong_side = 0;
    for (const InstanceTransform& t : got.transforms) wrong_side += t.m0[3] * side > 0.0f ? 0 : 1;
    EXPECT_EQ(wrong_side, 0) << "frame " << i << ", generation " << generation << ", ring of an earlier one: "
                             << inherited;
    inherited_frames += inherited ? 1 : 0;
    instance_frames += got.params.instance_count > 0 ? 1 : 0;
  }
  EXPECT_GT(inherited_frames, 5);
  EXPECT_GT(instance_frames, 20);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A camera's entity, a mesh renderer's and a ribbon renderer's without a container all
// warn on every run and dispatch nothing.
TEST_F(ParticleRibbonInstancingGpu, RibbonWarnsForOtherEntities) {
  EngineComponent* camera = ComponentTypeRegistry[camerafx::kTypeIndex].factory("lens");
  EngineComponent* mesh = ComponentTypeRegistry[meshrendererfx::kTypeIndex].factory("mesh");
  auto* bare = static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("bare"));
  for (EngineComponent* c : {camera, mesh, static_cast<EngineComponent*>(bare)}) CurrentRoot->AddComponent(c);
  int expected = 0;
  for (EngineComponent* source : {camera, mesh, static_cast<EngineComponent*>(bare)}) {
    SCOPED_TRACE(source->name);
    instancingribbonfx* g = Ribbon(source);
    ASSERT_NE(source->entity_pin, nullptr);
    g->debug.text = "Instances:5";
    for (int frame = 0; frame < 2; ++frame) {
      g->Generate();
      Idle();
      EXPECT_EQ(Count(kInstancingNoRibbonRenderer), ++expected);
    }
    EXPECT_EQ(g->dispatches, 0u);
    EXPECT_EQ(g->debug.text, "Instances:5") << "the status stays";
    EXPECT_EQ(g->block.ribbons, 0);
    EXPECT_EQ(g->block.current_slot, 0);
    EXPECT_EQ(g->block.segments, 0);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Scene player, camera at (0, 0, -7) looking down +z, a light, the output buffer; two
// containers (outputs 40 and 41), a ribbon renderer on the second (entity 52), the two
// generators (60, 61) and two small cubes drawing their instances.
std::string drawing_graph() {
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 52, 71, 73]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 0, "z": -7}},
     {"name": "Rotation", "type": 5, "value": {"x": 0, "y": 0, "z": 0}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "shadowcasting", "type": 9, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 1, "z": -6}},
     {"name": "rotation", "type": 5, "value": {"x": 0, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 8}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]},
  {"type": "ParticleContainer", "name": "left", "id": 9, "uuid": 109, "outputs": [{"id": 40}],
   "variables": {"branch_name": "left", "variables": [{"name": "max particles", "type": 1, "value": {"v": 64}}]}},
  {"type": "ParticleContainer", "name": "right", "id": 10, "uuid": 110, "outputs": [{"id": 41}],
   "variables": {"branch_name": "right", "variables": [{"name": "max particles", "type": 1, "value": {"v": 64}}]}},
  {"type": "ParticleRendererRibbon", "name": "trails", "id": 11, "uuid": 111, "outputs": [{"id": 52}],
   "inputs": [{"name": "particles", "outputs": [41]}],
   "variables": {"branch_name": "trails", "variables": [{"name": "segments", "type": 1, "value": {"v": 4}},
     {"name": "sampling time", "type": 0, "value": {"v": 0.01}}]}},
  {"type": "InstancingParticles", "name": "per particle", "id": 12, "uuid": 112, "outputs": [{"id": 60}],
   "inputs": [{"name": "particles", "outputs": [40]}],
   "variables": {"branch_name": "per particle", "variables": [
     {"name": "Instances", "type": 1, "value": {"v": 0}},
     {"name": "Fade InOut Lifetime", "type": 0, "value": {"v": 0}}]}},
  {"type": "InstancingRibbon", "name": "per point", "id": 13, "uuid": 113, "outputs": [{"id": 61}],
   "inputs": [{"name": "fx_ent", "outputs": [52]}],
   "variables": {"branch_name": "per point", "variables": [{"name": "Instances", "type": 1, "value": {"v": 0}}]}},
  {"type": "Primitive", "name": "particle cubes", "id": 14, "uuid": 114, "outputs": [{"id": 70}, {"id": 71}],
   "inputs": [{"name": "inst", "outputs": [60]}],
   "variables": {"branch_name": "particle cubes", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 0.3}}]}},
  {"type": "Primitive", "name": "point cubes", "id": 15, "uuid": 115, "outputs": [{"id": 72}, {"id": 73}],
   "inputs": [{"name": "inst", "outputs": [61]}],
   "variables": {"branch_name": "point cubes", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 0.3}}]}}]})";
}

// Twelve still white particles on the left (x -5 .. -2.6), eight on the right (x 2 .. 3.8).
const char* const kLeftCall = R"(
	if (id < 12u)
	{
		p.state.word = PARTICLE_ALIVE_BIT | 1u;
		p.state.age = 0.5;
		p.state.lifetime = 1000.0;
		p.state.color = packUnorm4x8(vec4(1.0));
		p.pos = vec3(-5.0 + 0.8 * float(id % 4u), -1.5 + 0.9 * float(id / 4u), 0.0);
	}
)";
const char* const kRightCall = R"(
	if (id < 8u)
	{
		p.state.word = PARTICLE_ALIVE_BIT | 1u;
		p.state.age = 0.5;
		p.state.lifetime = 1000.0;
		p.state.color = packUnorm4x8(vec4(1.0));
		p.pos = vec3(2.0 + 0.9 * float(id % 3u), -1.5 + 0.9 * float(id / 3u), 0.0);
	}
)";

using testsupport::Coverage;
using testsupport::coverage;

// A primitive renderer draws a cube per instance of each generator, seen in the
// G-buffer's albedo against a frame where both ask for none: the particle cubes appear
// on the left, the ribbon point cubes on the right, each only while its generator asks
// for instances. (Instances take their particle's colour: a black particle would draw a
// black cube.)
TEST_F(ParticleRibbonInstancingGpu, ARendererDrawsBothGeneratorsInstances) {
  Load(drawing_graph());
  auto* left = Find<particlecontainerfx>("left");
  auto* right = Find<particlecontainerfx>("right");
  auto* per_particle = Find<instancingparticlesfx>("per particle");
  auto* per_point = Find<instancingribbonfx>("per point");
  ASSERT_TRUE(left && right && per_particle && per_point);
  LinkText(left, kLeftCall);
  LinkText(right, kRightCall);
  auto albedo = [this] { return testsupport::read_golden_image(layer_->Current(RT_COLOR0)->id); };


  FramesTo(4);
  const testsupport::RgbaImage background = albedo();

  per_particle->instances.value[0] = 100.0f;
  FramesTo(frame_ + 2);
  const Coverage particles = coverage(albedo(), background);
  EXPECT_GT(particles.pixels, 40) << "twelve cubes";
  EXPECT_LT(particles.centre_x, kWidth / 2.0) << "on the left";
  EXPECT_EQ(per_particle->debug.text, "Instances:12");

  per_particle->instances.value[0] = 0.0f;
  per_point->instances.value[0] = 100.0f;
  FramesTo(frame_ + 2);
  const Coverage points = coverage(albedo(), background);
  EXPECT_GT(points.pixels, 25) << "eight cubes (each ribbon's points coincide)";
  EXPECT_GT(points.centre_x, kWidth / 2.0) << "on the right";
  EXPECT_EQ(per_point->debug.text, "Instances:32") << "eight ribbons of four recorded points";
  EXPECT_GT(per_point->dispatches, 0u);
  EXPECT_EQ(Count(kInstancingNoRibbonRenderer), 0);
  EXPECT_EQ(Count(kInstancingNoParticleContainer), 0);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
