// The ribbon renderer on lavapipe, validation on: the history a test producer's particles
// leave after k snapshots against a C++ model of the rings (restarts of reborn slots
// included), the bindings other components get, a history too large for the device,
// real draw shapes, the strip and batched draws of one history against one golden
// (opaque and transparent, 160 x 90), no trail of a slot's previous particle drawn for a
// reborn one, and a vertex modifier on "vm" moving the ribbons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/framework/modifier_snippet.h"
#include "components/image/image_components.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/ribbon_records.h"
#include "components/particles/ribbon_renderer.h"
#include "components/scene/scene_components.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/gpu_buffer_readback.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/test_components.h"
#include "support/voxelization_scene.h"
#include "system/event_log.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 90;

class RibbonProducer : public OneOutputComponent {
 public:
  RibbonProducer(const std::string& name, Resource* value) : OneOutputComponent(114, name) {
    Publish("modifier", PinTypeParticleModifier, value);
  }
};

// Publishes a vertex modifier without parameters whose text shifts every vertex.
class ShiftPublisher : public OneOutputComponent {
 public:
  ShiftPublisher(const std::string& name, const std::string& call)
      : OneOutputComponent(114, name), snippet_(PinTypeVertexModifier, name + "/out") {
    snippet_.callCode = call;
    Publish("out", PinTypeVertexModifier, &snippet_);
  }

 private:
  ModifierSnippet snippet_;
};

struct RibbonStatus : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    calls.push_back({severity, text});
  }
  std::vector<std::pair<int, std::string>> calls;
};

// Slots 0..39 live on known paths: born with the next generation whenever dead, living
// 0.09 + 0.05 (id % 4) s (never near a multiple of the 1/60 s step), at (id, age,
// generation). Slots 40 and up are never born.
constexpr uint32_t kPathParticles = 40;
const char* const kPathCall = R"(
	if (id < 40u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
			p.state.age = 0.0;
			p.state.lifetime = 0.09 + 0.05 * float(id % 4u);
			p.state.color = packUnorm4x8(vec4(1.0));
		}
		p.pos = vec3(float(id), p.state.age, float(prt_generation(p.state)));
	}
)";

// The C++ twin of the container with that producer, and of the rings.
struct PathModel {
  struct Particle {
    bool alive = false;
    uint32_t generation = 0;
    float age = 0.0f;
    float lifetime = 0.0f;
    float pos[3] = {};
  };
  struct Ring {
    float generation_id = 0.0f;
    uint32_t recorded = 0;
    uint32_t first = 0;
    std::vector<float> slots;  // segments x 3
  };
  std::vector<Particle> particles;
  std::vector<Ring> rings;
  uint32_t segments;

  PathModel(uint32_t count, uint32_t segment_count) : particles(count), rings(count), segments(segment_count) {
    for (Ring& ring : rings) ring.slots.assign(size_t{segments} * 3, 0.0f);
  }
  // One lifecycle pass of the container.
  void Step(float dt) {
    for (uint32_t id = 0; id < particles.size(); ++id) {
      Particle& p = particles[id];
      if (p.alive) {
        p.age += dt;
        if (p.age >= p.lifetime || p.age >= 10.0f) p.alive = false;
      }
      if (id >= kPathParticles) continue;
      if (!p.alive) {
        p.alive = true;
        p.generation = (p.generation + 1) & 0x7fffffffu;
        p.age = 0.0f;
        p.lifetime = 0.09f + 0.05f * static_cast<float>(id % 4);
      }
      p.pos[0] = static_cast<float>(id);
      p.pos[1] = p.age;
      p.pos[2] = static_cast<float>(p.generation);
    }
  }
  // One snapshot that takes.
  void Snapshot() {
    for (uint32_t id = 0; id < particles.size(); ++id) {
      const Particle& p = particles[id];
      Ring& ring = rings[id];
      if (!p.alive) {
        ring.recorded = 0;
        continue;
      }
      const float generation = static_cast<float>(p.generation & 0xffffffu);
      if (ring.recorded == 0 || ring.generation_id != generation) {
        ring.recorded = 1;
        ring.first = 0;
      } else {
        ring.first = (ring.first + 1) % segments;
        ring.recorded = std::min(ring.recorded + 1, segments);
      }
      std::copy(p.pos, p.pos + 3, ring.slots.begin() + ring.first * 3);
      ring.generation_id = generation;
    }
  }
};

class RibbonRendererGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "ribbons");
    scene_components_init();
    image_components_init();
    particle_components_init();
    ribbon_records_init();
    ComponentStatusListeners.push_back(&status_);
  }
  void TearDown() override {
    Idle();
    ComponentStatusListeners.erase(std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &status_));
    SceneLayerPasses::TearDown();
    for (int row : {12, 14, 17, 20, 21, 22}) component_type_set_factory_for_tests(row, nullptr);
    resources_.clear();
  }

  template <typename T>
  T* Find(const std::string& name) {
    for (EngineComponent* c : CurrentRoot->components)
      if (auto* found = dynamic_cast<T*>(c); found && found->name == name) return found;
    ADD_FAILURE() << "no component " << name;
    return nullptr;
  }
  void LinkText(particlecontainerfx* container, const char* call) {
    auto resource = std::make_unique<ParticleModifierResource>("text");
    init_particle_modifier_resource(*resource, "text", call, "", nullptr);
    auto* producer = new RibbonProducer("text", resource.get());
    resources_.push_back(std::move(resource));
    CurrentRoot->AddComponent(producer);
    container->modifier_input()->connections.push_back(producer->out->id);
    container->InputChanged(container->modifier_input()->id);
  }
  // A container of max_particles slots fed by call, and a ribbon renderer on it.
  particlerendererribbonfx* MakeRibbonOn(uint32_t max_particles, const char* call, float segments) {
    container_ = static_cast<particlecontainerfx*>(particlecontainerfx::Create("C"));
    CurrentRoot->AddComponent(container_);
    container_->max_particles.value[0] = static_cast<float>(max_particles);
    container_->ApplyVariables();
    if (call) LinkText(container_, call);
    auto* ribbon = static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("R"));
    CurrentRoot->AddComponent(ribbon);
    ribbon->segments.value[0] = segments;
    ribbon->particles_input()->connections.push_back(container_->particles_output()->id);
    ribbon->InputChanged(ribbon->particles_input()->id);
    return ribbon;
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
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  testsupport::RgbaImage Final() { return testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id); }
  testsupport::RgbaImage Albedo() { return testsupport::read_golden_image(layer_->Current(RT_COLOR0)->id); }

  int frame_ = 1;
  particlecontainerfx* container_ = nullptr;
  std::vector<std::unique_ptr<Resource>> resources_;
  testsupport::SceneHooksScope scene_hooks_;
  RibbonStatus status_;
};

template <typename T>
std::vector<T> gpu_values(const GpuBuffer* buffer) {
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(buffer, 0, buffer ? buffer->size : 0);
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Scene player, camera at (0, 0, -7) looking down +z, a spot light from above, the
// output buffer, the container (output 40) and the ribbon renderer (entity 52) with the
// given variables; the test links its producer itself.
std::string ribbon_graph(const std::string& ribbon_variables) {
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 52]}],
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
     {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
     {"name": "shadowmap resolution", "type": 6, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 1, "z": -6}},
     {"name": "rotation", "type": 5, "value": {"x": 0, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 4}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]},
  {"type": "ParticleContainer", "name": "C", "id": 9, "uuid": 109, "outputs": [{"id": 40}],
   "variables": {"branch_name": "C", "variables": [
     {"name": "max particles", "type": 1, "value": {"v": 100}}]}},
  {"type": "ParticleRendererRibbon", "name": "R", "id": 11, "uuid": 111, "outputs": [{"id": 52}],
   "inputs": [{"name": "particles", "outputs": [40]}],
   "variables": {"branch_name": "R", "variables": [)" +
         ribbon_variables + R"(]}}]})";
}

// 12 particles rising from y = -2.5 on wavy paths side by side, each its own colour;
// slots 12..99 stay empty. They never die within the test.
const char* const kWavyCall = R"(
	if (id < 12u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
			p.state.age = 0.0;
			p.state.lifetime = 1000.0;
			p.state.color = packUnorm4x8(vec4(0.2 + 0.06 * float(id), 0.9 - 0.05 * float(id), 0.5, 1.0));
		}
		float a = p.state.age;
		p.pos = vec3(-3.3 + 0.6 * float(id) + 0.25 * sin(a * 9.0 + float(id)), -2.5 + 3.5 * a, 0.3 * cos(a * 5.0));
	}
)";

// Pixels whose colour differs from the background's by more than 24 in any channel.
int covered_pixels(const testsupport::RgbaImage& image, const testsupport::RgbaImage& background) {
  int count = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* a = image.at(x, y);
      const uint8_t* b = background.at(x, y);
      for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > 24) {
          ++count;
          break;
        }
    }
  return count;
}

// The mean x of the pixels that differ from the background.
double covered_centre_x(const testsupport::RgbaImage& image, const testsupport::RgbaImage& background) {
  double sum = 0.0;
  int count = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* a = image.at(x, y);
      const uint8_t* b = background.at(x, y);
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24) {
        sum += x;
        ++count;
      }
    }
  return count ? sum / count : -1.0;
}

}  // namespace

// After k frames (a snapshot every second frame) each ring holds what the model holds:
// the recorded count, the newest slot, the generation and every recorded position.
// Slots whose particle died and was born again within the run restarted their rings.
TEST_F(RibbonRendererGpu, RingsFollowTheCppModel) {
  constexpr uint32_t kSlots = 64;
  constexpr uint32_t kSegments = 6;
  particlerendererribbonfx* ribbon = MakeRibbonOn(kSlots, kPathCall, kSegments);
  ASSERT_EQ(ribbon->history().particles, static_cast<int32_t>(kSlots));
  ASSERT_EQ(ribbon->history().segments, static_cast<int32_t>(kSegments));
  ASSERT_NE(ribbon->history().positions, nullptr);
  ribbon->sampling_time.value[0] = 1.0f / 30.0f;

  PathModel model(kSlots, kSegments);
  RibbonHistory clock;
  clock.particles = 1;
  const float dt = 1.0f / 60.0f;
  std::set<uint32_t> restarted;
  for (int frame = 1; frame <= 41; ++frame) {
    const Timestep step{frame * dt, dt, false};
    container_->Process(nullptr, step);
    // As the Geometry pass does: the snapshot reads the particles before this frame's
    // lifecycle pass, which the draws run afterwards.
    ribbon->SnapshotParticles(step, false);
    if (ribbon_clock_step(clock, dt, ribbon->sampling_time.value[0], false)) {
      for (uint32_t id = 0; id < kPathParticles; ++id)
        if (model.rings[id].recorded > 0 &&
            model.rings[id].generation_id != static_cast<float>(model.particles[id].generation))
          restarted.insert(id);
      model.Snapshot();
    }
    container_->UpdateForRendering(false);
    model.Step(step.delta * container_->animation_speed.value[0]);
    Idle();
  }
  EXPECT_EQ(ribbon->history().snapshots, clock.snapshots);
  EXPECT_EQ(clock.snapshots, 20);
  EXPECT_GT(restarted.size(), 10u) << "the run must see reborn particles";
  EXPECT_EQ(ribbon->snapshot_dispatches, 41u) << "the pass runs also when no snapshot is due";

  const std::vector<uint32_t> states = gpu_values<uint32_t>(ribbon->history().states);
  const std::vector<float> positions = gpu_values<float>(ribbon->history().positions);
  ASSERT_EQ(states.size(), kSlots * 2);
  ASSERT_EQ(positions.size(), kSlots * kSegments * 3);
  for (uint32_t id = 0; id < kSlots; ++id) {
    SCOPED_TRACE(id);
    const PathModel::Ring& ring = model.rings[id];
    const uint32_t info = states[id * 2 + 1];
    float generation;
    std::memcpy(&generation, &states[id * 2], 4);
    ASSERT_EQ(info & 0xffffu, ring.recorded);
    if (ring.recorded == 0) continue;
    EXPECT_EQ(info >> 16, ring.first);
    EXPECT_EQ(generation, ring.generation_id);
    for (uint32_t age = 0; age < ring.recorded; ++age) {
      const uint32_t slot = (ring.first + kSegments - age) % kSegments;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(positions[(id * kSegments + slot) * 3 + c], ring.slots[slot * 3 + c], 1e-5f)
            << "age " << age << " component " << c;
    }
  }
  // Never-born slots never get a ring.
  for (uint32_t id = kPathParticles; id < kSlots; ++id) EXPECT_EQ(states[id * 2 + 1], 0u) << id;
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The history as other components bind it: the pattern names every buffer, the render
// block sits in the frame's record scratch with "segment subdivisions", and the buffers
// are the renderer's own.
TEST_F(RibbonRendererGpu, BindRibbonStatesNamesAndBlock) {
  particlerendererribbonfx* ribbon = MakeRibbonOn(100, nullptr, 8);
  ribbon->segment_subdivisions.value[0] = 3.0f;
  ribbon->segment_subdivisions_shadows.value[0] = 5.0f;
  for (const std::string prefix : {"", "ribbon_emitter_"}) {
    SCOPED_TRACE(prefix);
    BufferBindingMap out;
    particlerendererribbonfx::BindRibbonStates(ribbon, out, prefix + "{}");
    for (const char* name : {"RibbonRenderParamsBuffer", "RibbonStatesData", "RibbonPositionsData",
                             "ParticlePositionsData", "ParticlePrevPositionsData", "ParticleStatesData"})
      EXPECT_EQ(out.count(prefix + name), 1u) << name;
    ASSERT_EQ(out.count(prefix + "RibbonStatesData"), 1u);
    EXPECT_EQ(out.at(prefix + "RibbonStatesData").Buffer(), ribbon->history().states);
    EXPECT_EQ(out.at(prefix + "RibbonPositionsData").Buffer(), ribbon->history().positions);
    EXPECT_EQ(out.at(prefix + "ParticleStatesData").Buffer(), container_->buffers.states);
    const BufferBinding& block = out.at(prefix + "RibbonRenderParamsBuffer");
    ASSERT_TRUE(block.IsCpuData());
    ASSERT_EQ(block.size, 48u);
    RibbonRenderParams params;
    std::memcpy(&params, block.source, 48);
    EXPECT_EQ(params.segment_subdivisions, 3);
    EXPECT_EQ(params.max_segments, 8);
    EXPECT_EQ(params.particles_per_segment, 100);
    if (!prefix.empty()) {
      // No plain names leak into the prefixed map.
      EXPECT_EQ(out.count("RibbonStatesData"), 0u);
      EXPECT_EQ(out.count("ParticleStatesData"), 0u);
    }
  }
  // An unformattable pattern binds nothing.
  BufferBindingMap bad;
  EXPECT_TRUE(particlerendererribbonfx::BindRibbonStates(ribbon, bad, "{}{}").empty());
  EventLog::Clear();
}

// A history beyond one storage binding of the device (lavapipe: 128 MiB) is refused with
// an error naming the renderer; the frames go on without snapshots, bindings or draws.
TEST_F(RibbonRendererGpu, OversizedHistoryIsRefused) {
  particlerendererribbonfx* ribbon = MakeRibbonOn(1u << 20, nullptr, 16);
  EXPECT_EQ(ribbon->history().positions, nullptr);
  EXPECT_EQ(ribbon->history().states, nullptr);
  bool named = false;
  for (const auto& [severity, text] : status_.calls)
    if (severity == 2 && text.find("R: a ribbon history of 1048576 particles x 16 segments") == 0) named = true;
  EXPECT_TRUE(named);
  EXPECT_NE(Log().find("R: a ribbon history of 1048576 particles"), std::string::npos) << Log();
  Camera camera;
  camera.world = camera.view = camera.projection = matIdentity();
  for (int frame = 1; frame <= 3; ++frame) {
    frame_materials_begin_frame();
    const Timestep step{frame / 30.0f, 1.0f / 30.0f, false};
    FrameRenderLists lists;
    ribbon->Process(&lists, step);
    container_->Process(nullptr, step);
    deferredUploadMaterials();
    for (int32_t pass : {Renderer::Geometry, Renderer::Deferred, Renderer::Shadowmap})
      for (RenderItem& item : lists.items) item.callback(&camera, item.transform, pass, step);
    Idle();
  }
  EXPECT_EQ(ribbon->draws, 0u);
  EXPECT_EQ(ribbon->snapshot_dispatches, 0u);
  BufferBindingMap out;
  EXPECT_TRUE(particlerendererribbonfx::BindRibbonStates(ribbon, out, "{}").empty());
  // A size that fits is taken again.
  ribbon->segments.value[0] = 4;
  ribbon->VariableChanged(&ribbon->segments);
  EXPECT_NE(ribbon->history().positions, nullptr);
  EventLog::Clear();
}

// Real draws in a loaded project: the shapes of each pass, strips by default, batches
// rounded up, nothing in shadow maps when transparent.
TEST_F(RibbonRendererGpu, DrawsOfEachPass) {
  Load(ribbon_graph(""));
  auto* ribbon = Find<particlerendererribbonfx>("R");
  container_ = Find<particlecontainerfx>("C");
  ASSERT_NE(ribbon, nullptr);
  LinkText(container_, kWavyCall);
  struct Row {
    bool strips;
    bool transparent;
    uint32_t draws;
    bool deferred_strips;
    uint32_t deferred_count;
    uint32_t deferred_instances;
    bool shadow;
  };
  // Shadow maps always draw strips (32 vertices, one instance a ribbon), and none at all
  // when transparent; 100 particles make 2 batches of 64.
  for (const Row& r : {Row{true, false, 2, true, 32, 100, true}, Row{false, false, 2, false, 5760, 2, true},
                       Row{false, true, 1, false, 5760, 2, false}, Row{true, true, 1, true, 32, 100, false}}) {
    SCOPED_TRACE(::testing::Message() << r.strips << r.transparent);
    ribbon->render_as_strips.value[0] = r.strips ? 1.0f : 0.0f;
    ribbon->transparent.value[0] = r.transparent ? 1.0f : 0.0f;
    ribbon->VariableChanged(&ribbon->transparent);
    ribbon->last_shadow_shape = particlerendererribbonfx::DrawShape{};
    FramesTo(frame_ + 1);
    EXPECT_EQ(ribbon->draws, r.draws);
    EXPECT_EQ(ribbon->last_shape.strips, r.deferred_strips);
    EXPECT_EQ(ribbon->last_shape.count, r.deferred_count);
    EXPECT_EQ(ribbon->last_shape.instances, r.deferred_instances);
    if (r.shadow) {
      EXPECT_TRUE(ribbon->last_shadow_shape.strips);
      EXPECT_EQ(ribbon->last_shadow_shape.count, 32u);
      EXPECT_EQ(ribbon->last_shadow_shape.instances, 100u);
    } else {
      EXPECT_EQ(ribbon->last_shadow_shape.instances, 0u) << "nothing drawn into shadow maps";
    }
  }
  // "segment subdivisions" moved without a change notice (as a keyframe moves it): the
  // batches' index buffer follows before the next indexed draw.
  ribbon->render_as_strips.value[0] = 0.0f;
  ribbon->segment_subdivisions.value[0] = 2.0f;
  FramesTo(frame_ + 1);
  EXPECT_EQ(ribbon->last_shape.count, 2u * 15u * 384u);
  EXPECT_EQ(ribbon->indices().size(), 2u * 15u * 384u);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// One history drawn as strips and as batches of 64 gives one picture: the same golden,
// opaque (G-buffer, lit, shadowed) and transparent (added light). The history is frozen
// first ("external update" on both), so every frame draws the same rings.
TEST_F(RibbonRendererGpu, StripsAndBatchesDrawTheSamePicture) {
  Load(ribbon_graph(R"({"name": "thickness", "type": 0, "value": {"v": 0.3}})"));
  auto* ribbon = Find<particlerendererribbonfx>("R");
  container_ = Find<particlecontainerfx>("C");
  ASSERT_NE(ribbon, nullptr);
  ASSERT_EQ(ribbon->history().segments, 16);
  LinkText(container_, kWavyCall);
  FramesTo(40);
  ribbon->external_update.value[0] = 1.0f;
  container_->external_update.value[0] = 1.0f;
  FramesTo(60);  // the temporal filter forgets the moving frames

  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent);
    ribbon->transparent.value[0] = transparent ? 1.0f : 0.0f;
    ribbon->VariableChanged(&ribbon->transparent);
    const std::string golden = transparent ? "ribbons_transparent" : "ribbons_opaque";
    for (bool strips : {true, false}) {
      SCOPED_TRACE(strips);
      ribbon->render_as_strips.value[0] = strips ? 1.0f : 0.0f;
      // The same frame numbers for both draws (the camera jitter follows them), enough
      // of them for the temporal filter to settle on the unchanged picture.
      frame_ = 61;
      FramesTo(76);
      EXPECT_GOLDEN(Final(), golden);
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A particle that dies and is born again in its slot has no trail until its ring holds
// two of its own points: the slot's old ring (the previous particle's trail) is never
// drawn for it. Slot 0 lives 0.3 s per generation, odd generations red on the left, even
// ones blue on the right, each rising from y = -1.5; every frame, blue on the left or red
// on the right would be the old trail drawn in the new particle's colour.
TEST_F(RibbonRendererGpu, RebornParticleDrawsNoTrailOfItsSlot) {
  Load(ribbon_graph(R"({"name": "thickness", "type": 0, "value": {"v": 0.4}})"));
  auto* ribbon = Find<particlerendererribbonfx>("R");
  container_ = Find<particlecontainerfx>("C");
  ASSERT_NE(ribbon, nullptr);
  LinkText(container_, R"(
	if (id == 0u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
			p.state.age = 0.0;
			p.state.lifetime = 0.3;
			bool odd = (prt_generation(p.state) & 1u) == 1u;
			p.state.color = packUnorm4x8(odd ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, 1.0, 1.0));
		}
		float side = (prt_generation(p.state) & 1u) == 1u ? -2.0 : 2.0;
		p.pos = vec3(side, -1.5 + 8.0 * p.state.age, 0.0);
	}
)");
  ribbon->slot.visible.value[0] = 0.0f;
  FramesTo(1);
  const testsupport::RgbaImage background = Albedo();
  ribbon->slot.visible.value[0] = 1.0f;
  int left_frames = 0;
  int right_frames = 0;
  for (int last = frame_; last < 80; ++last) {
    FramesTo(last);
    const testsupport::RgbaImage image = Albedo();
    int red_left = 0, blue_left = 0, red_right = 0, blue_right = 0;
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint8_t* a = image.at(x, y);
        const uint8_t* b = background.at(x, y);
        if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 24) continue;
        const bool red = a[0] > a[2];
        const bool left = x < image.width / 2;
        (left ? (red ? red_left : blue_left) : (red ? red_right : blue_right)) += 1;
      }
    SCOPED_TRACE(::testing::Message() << "frame " << last);
    EXPECT_EQ(blue_left, 0);
    EXPECT_EQ(red_right, 0);
    left_frames += red_left > 0 ? 1 : 0;
    right_frames += blue_right > 0 ? 1 : 0;
  }
  // Both generations' trails were seen: the run crossed several rebirths.
  EXPECT_GT(left_frames, 10);
  EXPECT_GT(right_frames, 10);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A vertex modifier on "vm" whose text shifts vtx_input.pos moves the ribbons by that
// much; unlinking it brings them back. A change of "vm" starts a new history, so each
// picture is taken 30 frames (15 snapshots) after the change; the paths' wiggle moves
// the centre by a few pixels at most.
TEST_F(RibbonRendererGpu, VertexModifierOnVmMovesTheRibbons) {
  Load(ribbon_graph(R"({"name": "thickness", "type": 0, "value": {"v": 0.3}})"));
  auto* ribbon = Find<particlerendererribbonfx>("R");
  container_ = Find<particlecontainerfx>("C");
  ASSERT_NE(ribbon, nullptr);
  LinkText(container_, kWavyCall);
  ribbon->slot.visible.value[0] = 0.0f;
  FramesTo(1);
  const testsupport::RgbaImage background = Albedo();
  ribbon->slot.visible.value[0] = 1.0f;
  FramesTo(30);
  const testsupport::RgbaImage plain = Albedo();
  ASSERT_GT(covered_pixels(plain, background), 200);
  const double plain_x = covered_centre_x(plain, background);

  auto* shift = new ShiftPublisher("shift", "\n\tvtx_input.pos.x += 1.5;\n");
  CurrentRoot->AddComponent(shift);
  ribbon->vm_input()->connections.push_back(shift->out->id);
  ribbon->InputChanged(ribbon->vm_input()->id);
  FramesTo(60);
  const testsupport::RgbaImage shifted = Albedo();
  ASSERT_GT(covered_pixels(shifted, background), 200);
  // 1.5 units at 7 units with a 60 degree field over 90 rows: about 17 pixels.
  const double moved = covered_centre_x(shifted, background) - plain_x;
  EXPECT_GT(moved, 12.0);
  EXPECT_LT(moved, 22.0);

  ribbon->vm_input()->connections.clear();
  ribbon->InputChanged(ribbon->vm_input()->id);
  FramesTo(90);
  EXPECT_NEAR(covered_centre_x(Albedo(), background), plain_x, 4.0);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// "voxelize" with a ray tracer in the frame: a ribbon along x at fixed y and z marks the
// voxels along its line and none far from it.
TEST_F(RibbonRendererGpu, VoxelizedRibbonMarksItsLine) {
  // Slot 0 moves along x from -0.5 to 0.5 at y = 0.25, z = -0.25; the history takes
  // every frame's position.
  const char* const line_call = R"(
	if (id == 0u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | 1u;
			p.state.age = 0.0;
			p.state.lifetime = 1000.0;
			p.state.color = packUnorm4x8(vec4(1.0, 0.5, 0.25, 1.0));
		}
		p.pos = vec3(-0.5 + p.state.age, 0.25, -0.25);
	}
)";
  particlerendererribbonfx* ribbon = MakeRibbonOn(4, line_call, 16);
  ribbon->voxelization_thickness.value[0] = 0.0f;
  RaytraceScene record{};
  testsupport::VoxelizationScene voxels(record, {-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f});
  ASSERT_TRUE(voxels.Ready());
  RaytraceScene* saved_scene = SharedRaytraceScene;
  EngineComponent* saved_tracer = CurrentRaytracer;
  SharedRaytraceScene = &record;
  CurrentRaytracer = ribbon;  // any component stands for the frame's tracer
  Camera camera;
  camera.world = camera.view = camera.projection = matIdentity();
  const float dt = 1.0f / 12.0f;  // 1/12 s a frame, a snapshot each: 12 frames span x -0.5 .. 0.5
  ribbon->sampling_time.value[0] = dt;
  for (int frame = 1; frame <= 13; ++frame) {
    ribbon->voxelize.value[0] = frame == 13 ? 1.0f : 0.0f;
    frame_materials_begin_frame();
    const Timestep step{frame * dt, dt, false};
    FrameRenderLists lists;
    ribbon->Process(&lists, step);
    container_->Process(nullptr, step);
    deferredUploadMaterials();
    for (RenderItem& item : lists.items) item.callback(&camera, item.transform, Renderer::Geometry, step);
    container_->UpdateForRendering(false);  // the frame's draws would advance the particles
    Idle();
  }
  EXPECT_EQ(ribbon->voxelized_ribbons, 4u);
  const std::vector<uint32_t> occupancy = testsupport::read_gpu_words(record.voxel_occlusion_buffer);
  // Voxel of a point: (p + 1) x 128.
  auto voxel_of = [](float p) { return static_cast<int>(std::floor((p + 1.0f) * 128.0f)); };
  const int y = voxel_of(0.25f), z = voxel_of(-0.25f);
  // The newest point is carried on by the elapsed part of the interval; the oldest of 16
  // is 15 snapshots back: x from about -0.33 to 0.5 (frames 2..13 recorded 12 points).
  int marked_on_line = 0, marked_far = 0;
  std::set<int> xs;
  for (uint32_t k = 0; k < occupancy.size(); ++k) {
    if (occupancy[k] == 0) continue;
    const int vx = static_cast<int>(k % 256), vy = static_cast<int>((k / 256) % 256), vz = static_cast<int>(k / 65536);
    if (std::abs(vy - y) <= 1 && std::abs(vz - z) <= 1) {
      ++marked_on_line;
      xs.insert(vx);
    } else {
      ++marked_far;
    }
  }
  EXPECT_EQ(marked_far, 0);
  EXPECT_GT(marked_on_line, 80);
  // The line is marked without gaps between its ends.
  ASSERT_FALSE(xs.empty());
  EXPECT_EQ(static_cast<int>(xs.size()), *xs.rbegin() - *xs.begin() + 1);
  EXPECT_GT(*xs.rbegin() - *xs.begin(), 80);
  SharedRaytraceScene = saved_scene;
  CurrentRaytracer = saved_tracer;
  EXPECT_EQ(ErrorLines(), 0) << Log();
}
