// The ribbon extrusion on lavapipe with validation on, over a real particle container
// fed by a text producer and a real ribbon renderer: the header's counts against a CPU
// count from the read-back history (caps on and off), the rings around their ribbon
// points, UV0 and Custom1, no tube of a slot's previous particle for a reborn one,
// links that are missing or of the wrong kind, the cached pool over 100 frames, a
// lowered group limit, a disconnected renderer, and the "vm" chain after its countdown
// (a vertex modifier, the extrude-ribbon input adapter in both coordinate modes, a
// chain that does not build).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/modifier_snippet.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_extrude_ribbon.h"
#include "components/modifiers/extrude_ribbon_adapter.h"
#include "components/modifiers/modifier_components.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/ribbon_records.h"
#include "components/particles/ribbon_renderer.h"
#include "components/scene/scene_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/geometry/hooks.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "system/event_log.h"
#include "system/vulkan/vulkan_device.h"

namespace geometry_extrude_ribbon_gpu {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;

constexpr int32_t kPublisherRow = 114;
constexpr float kStep = 1.0f / 60.0f;

// Publishes the particle text a container pastes into its lifecycle program.
class ParticleText : public OneOutputComponent {
 public:
  ParticleText(const std::string& name, const std::string& call)
      : OneOutputComponent(kPublisherRow, name), resource_(name) {
    init_particle_modifier_resource(resource_, name, call, "", nullptr);
    Publish("modifier", PinTypeParticleModifier, &resource_);
  }

 private:
  ParticleModifierResource resource_;
};

// A vertex modifier without parameters: its call text alone.
class VertexText : public OneOutputComponent {
 public:
  VertexText(const std::string& name, const std::string& call)
      : OneOutputComponent(kPublisherRow, name), snippet_(PinTypeVertexModifier, name) {
    snippet_.callCode = call;
    Publish("vm", PinTypeVertexModifier, &snippet_);
  }

 private:
  ModifierSnippet snippet_;
};

struct Messages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    if (severity == 2) texts.push_back(text);
  }
  std::vector<std::string> texts;
};

// Slots 0..kLive-1 live on wavy paths (slot 5 dies every 0.1 s and is born again, so its
// ring restarts); the others are never born.
constexpr uint32_t kLive = 24;
const char* const kPathsCall = R"(
	if (id < 24u)
	{
		if (!prt_is_alive(p.state))
		{
			p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
			p.state.age = 0.0;
			p.state.lifetime = id == 5u ? 0.1 : 1000.0;
			p.state.color = packUnorm4x8(vec4(0.25, 0.5, 0.75, 1.0));
		}
		float a = p.state.age;
		p.pos = vec3(float(id) + 0.3 * sin(a * 6.0 + float(id)), 3.0 * a, 0.4 * cos(a * 4.0));
	}
)";

// Slot 0 alone, reborn every 0.125 s: odd generations at x = -2, even ones at x = +2,
// each rising from y = -1.5, so a tube on the other side than the living particle's is
// a trail of the slot's previous particle.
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

// What the CPU expects of one ribbon.
struct RibbonShape {
  uint32_t rings = 0;
  uint32_t vertices = 0;
  uint32_t faces = 0;
};

struct History {
  std::vector<uint32_t> states;     // generation bits and segment word per ribbon
  std::vector<float> positions;     // ribbons x segments x 3
  std::vector<uint32_t> particles;  // ParticleState words, 4 per particle
  int32_t segments = 0;
};

class ExtrudeOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    GPUOnlyMemoryAllocator::Install();
    geometry_hooks_.set(&GeometryHookTable::gpu_pool, GPUOnlyMemoryAllocator::PoolForGeometry);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
    modifier_components_init();
    particle_components_init();
    scene_components_init();
    ribbon_records_init();
    ComponentStatusListeners.push_back(&messages_);
    NextFrame();
  }
  void TearDown() override {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    ComponentStatusListeners.erase(
        std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &messages_));
    project_contexts_reset_for_tests();
    entReleaseRetired();
    for (int32_t row : {kGeometryExtrudeRibbonRow, kPublisherRow, 1, 8, 12, 22, 128})
      component_type_set_factory_for_tests(row, nullptr);
    ShaderScratchVulkanTest::TearDown();
  }

  static void NextFrame() {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    entReleaseRetired();
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  template <typename T>
  T* Add(T* component) {
    CurrentRoot->AddComponent(component);
    return component;
  }
  // The container (max particles) fed by the paths, and a ribbon renderer of segments on it.
  void MakeRibbons(float max_particles, float segments, const char* call = kPathsCall) {
    container_ = Add(static_cast<particlecontainerfx*>(particlecontainerfx::Create("C")));
    container_->max_particles.value[0] = max_particles;
    container_->ApplyVariables();
    auto* text = Add(new ParticleText("paths", call));
    container_->modifier_input()->connections.push_back(text->out->id);
    container_->InputChanged(container_->modifier_input()->id);
    ribbon_ = Add(static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("R")));
    ribbon_->segments.value[0] = segments;
    ribbon_->sampling_time.value[0] = kStep;  // one snapshot a frame, the head on its point
    ribbon_->AddEntityPin();
    ribbon_->particles_input()->connections.push_back(container_->particles_output()->id);
    ribbon_->InputChanged(ribbon_->particles_input()->id);
  }
  geometryextruderibbonfx* MakeExtrusion(const std::string& name) {
    auto* op = dynamic_cast<geometryextruderibbonfx*>(ComponentTypeRegistry[kGeometryExtrudeRibbonRow].factory(name));
    Add(op);
    Link(op->ParticlesPin(), container_->particles_output()->id, op);
    Link(op->RendererPin(), ribbon_->entity_pin->id, op);
    op->ApplyVariables();
    return op;
  }
  static int32_t OutputId(const EngineComponent* component, const std::string& name) {
    for (const OutputPin* pin : component->all_outputs)
      if (pin->name == name) return pin->id;
    ADD_FAILURE() << "no output " << name;
    return -1;
  }
  static void Link(InputPin* pin, int32_t output, EngineComponent* owner) {
    pin->connections = {output};
    owner->OnInputConnected(pin->id);
  }

  // One frame: the particles move, the history takes its snapshot (in every
  // snapshot_every_-th frame), the operators generate in the Geometry pass (after a
  // Deferred call that must do nothing).
  void Frame(std::initializer_list<geometryextruderibbonfx*> operators) {
    NextFrame();
    // The snapshot and the passes reading it in one command buffer, as in the program.
    testsupport::FrameCommandBuffer frame;
    const Timestep step{frame_ * kStep, kStep, false};
    container_->Process(nullptr, step);
    if (frame_ % snapshot_every_ == 0) ribbon_->SnapshotParticles(step, true);
    container_->UpdateForRendering(false);
    FrameRenderLists lists;
    for (geometryextruderibbonfx* op : operators) op->Process(&lists, step);
    for (RenderItem& item : lists.items) {
      item.callback(nullptr, item.transform, Renderer::Deferred, step);
      item.callback(nullptr, item.transform, Renderer::Geometry, step);
    }
    ++frame_;
    ++FrameNumber;
  }
  void Frames(std::initializer_list<geometryextruderibbonfx*> operators, int count) {
    for (int i = 0; i < count; ++i) Frame(operators);
  }

  History ReadHistory() const {
    History h;
    h.states = testsupport::words_of(read_gpu_buffer(ribbon_->history().states, 0, ribbon_->history().states->size));
    const std::vector<uint8_t> bytes =
        read_gpu_buffer(ribbon_->history().positions, 0, ribbon_->history().positions->size);
    h.positions.resize(bytes.size() / 4);
    std::memcpy(h.positions.data(), bytes.data(), h.positions.size() * 4);
    h.particles = testsupport::words_of(read_gpu_buffer(container_->buffers.states, 0, container_->buffers.states->size));
    h.segments = ribbon_->history().segments;
    return h;
  }
  // Whether ring r was recorded for another generation than its slot's particle (the
  // state keeps the low 24 bits of the generation as a float).
  static bool RingOfAnotherGeneration(const History& h, uint32_t r) {
    float ring_generation = 0.0f;
    std::memcpy(&ring_generation, &h.states[2 * r], sizeof(float));
    return ring_generation != static_cast<float>(h.particles[4 * r] & 0xffffffu);
  }
  // The shape the rules give ribbon r of the history (nothing for a dead particle, a ring
  // still holding an earlier particle's trail or a ring of fewer than two points).
  static RibbonShape ShapeOf(const History& h, uint32_t r, const GeometryExtrudeRibbonParams& p) {
    RibbonShape s;
    if (4 * r + 3 >= h.particles.size() || 2 * r + 1 >= h.states.size()) return s;
    if ((h.particles[4 * r] & 0x80000000u) == 0 || RingOfAnotherGeneration(h, r)) return s;
    const uint32_t points = std::min<uint32_t>(h.states[2 * r + 1] & 0xffffu, static_cast<uint32_t>(p.segments));
    if (points < 2) return s;
    const uint32_t c = static_cast<uint32_t>(p.crossection_subdivisions);
    const uint32_t caps = static_cast<uint32_t>(p.close_start_cap + p.close_end_cap);
    s.rings = (points - 1) * static_cast<uint32_t>(p.segment_subdivisions) + 1;
    s.vertices = s.rings * c + caps * (c + 1);
    s.faces = 2 * c * (s.rings - 1) + caps * c;
    return s;
  }
  // The history point of ribbon r at age a.
  static std::array<float, 3> Point(const History& h, uint32_t r, uint32_t age) {
    const uint32_t info = h.states[2 * r + 1];
    const uint32_t segments = static_cast<uint32_t>(h.segments);
    const uint32_t slot = ((info >> 16) % segments + segments - age % segments) % segments;
    const size_t at = (size_t{r} * segments + slot) * 3;
    return {h.positions[at], h.positions[at + 1], h.positions[at + 2]};
  }

  static GeometryHeader Header(const GeometryInformation* mesh) {
    GeometryHeader header;
    const std::vector<uint8_t> bytes = read_gpu_buffer(mesh->header, 0, mesh->header->size);
    if (bytes.size() == sizeof(header)) std::memcpy(&header, bytes.data(), sizeof(header));
    return header;
  }
  static bool AllZero(const GeometryHeader& header) {
    const auto* words = reinterpret_cast<const uint32_t*>(&header);
    return std::all_of(words, words + sizeof(header) / 4, [](uint32_t w) { return w == 0; });
  }
  static std::vector<uint32_t> PoolWords(uint32_t offset, uint32_t count) {
    if (count == 0) return {};
    return testsupport::words_of(
        read_gpu_buffer(GPUOnlyMemoryAllocator::Pool(), uint64_t{offset} * 4, uint64_t{count} * 4));
  }
  static std::vector<float> PoolFloats(uint32_t offset, uint32_t count) {
    const std::vector<uint32_t> words = PoolWords(offset, count);
    std::vector<float> floats(words.size());
    if (!words.empty()) std::memcpy(floats.data(), words.data(), words.size() * 4);
    return floats;
  }
  // Attribute k of the output as floats (words per vertex from the header).
  static std::vector<float> Attribute(const GeometryHeader& h, int k) {
    return PoolFloats(h.builtin_attributes[k].offset, h.builtin_attributes[k].stride * h.vertex_count);
  }
  // The counts the CPU expects of the whole output, and each ribbon's first vertex.
  static RibbonShape Expected(const History& h, const GeometryExtrudeRibbonParams& p,
                              std::vector<uint32_t>* first_vertices = nullptr) {
    RibbonShape total;
    for (uint32_t r = 0; r < static_cast<uint32_t>(p.ribbons); ++r) {
      if (first_vertices) first_vertices->push_back(total.vertices);
      const RibbonShape s = ShapeOf(h, r, p);
      total.vertices += s.vertices;
      total.faces += s.faces;
    }
    return total;
  }
  size_t CachedEntriesInUse() const {
    size_t n = 0;
    for (const CachedBufferEntry& entry : gpubufferCachedPool()) n += entry.in_use ? 1 : 0;
    return n;
  }
  GeometryExtrudeRibbonParams ParamsOf(const geometryextruderibbonfx* op) const {
    return op->Params(ribbon_, container_);
  }

  int frame_ = 1;
  int snapshot_every_ = 1;
  particlecontainerfx* container_ = nullptr;
  particlerendererribbonfx* ribbon_ = nullptr;
  Messages messages_;
  testsupport::HookScope<GeometryHookTable> geometry_hooks_{GeometryHooks()};
};

// Caps both, none, start only and end only, with a few ring and step counts: the header
// holds the totals of the history's live rings, one surface, the mask's attributes,
// and every index names an output vertex.
TEST_F(ExtrudeOnDevice, HeaderCountsFollowTheHistory) {
  MakeRibbons(40, 6);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  Frames({op}, 9);
  struct Case {
    float start, end, crossection, steps;
  };
  const Case cases[] = {{1, 1, 6, 4}, {0, 0, 6, 4}, {1, 0, 3, 1}, {0, 1, 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "caps " << c.start << c.end << " C " << c.crossection << " D " << c.steps);
    op->close_start_cap.value[0] = c.start;
    op->close_end_cap.value[0] = c.end;
    op->crossection_subdivisions.value[0] = c.crossection;
    op->segment_subdivisions.value[0] = c.steps;
    Frame({op});
    const History h = ReadHistory();
    const GeometryExtrudeRibbonParams p = ParamsOf(op);
    ASSERT_EQ(p.ribbons, 40);
    ASSERT_EQ(p.segments, 6);
    const RibbonShape want = Expected(h, p);
    ASSERT_GT(want.vertices, 0u);
    const GeometryHeader header = Header(op->OutputMesh());
    EXPECT_EQ(header.vertex_count, want.vertices);
    EXPECT_EQ(header.surface_count, 1u);
    EXPECT_EQ(header.surface_triangle_count[0], want.faces);
    EXPECT_EQ(header.surface_triangle_count[1], 0u);
    EXPECT_EQ(header.builtin_attribute_mask, 0xDFu);
    EXPECT_NE(header.index_offset, 0u) << "placed in the pool";
    EXPECT_EQ(op->last_groups, 1u);
    const std::vector<uint32_t> indices = PoolWords(header.index_offset, 3 * header.surface_triangle_count[0]);
    EXPECT_TRUE(std::all_of(indices.begin(), indices.end(), [&](uint32_t i) { return i < header.vertex_count; }));
  }
  // Dead slots (24..39) and slot 5's restarts never count: the live ones do.
  const History h = ReadHistory();
  EXPECT_EQ(ShapeOf(h, 30, ParamsOf(op)).vertices, 0u);
  EXPECT_GT(ShapeOf(h, 3, ParamsOf(op)).vertices, 0u);
  EXPECT_NE(op->GeometryText().find("Vertices"), std::string::npos) << op->GeometryText();
  EXPECT_TRUE(messages_.texts.empty());
}

// Every ring vertex lies "Crossection Diameter" / 2 from its ring's centre; the first
// ring sits on the newest history point and the last on the oldest; UV0 is (progress,
// angle), Custom0 the progress, Custom1 the ribbon; each cap's centre is its end point.
TEST_F(ExtrudeOnDevice, RingsAroundTheirPointsWithTheirUvs) {
  MakeRibbons(30, 5);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  op->crossection_subdivisions.value[0] = 5;
  op->segment_subdivisions.value[0] = 3;
  op->crossection_diameter.value[0] = 0.8f;
  Frames({op}, 8);
  const History h = ReadHistory();
  const GeometryExtrudeRibbonParams p = ParamsOf(op);
  std::vector<uint32_t> firsts;
  const RibbonShape total = Expected(h, p, &firsts);
  const GeometryHeader header = Header(op->OutputMesh());
  ASSERT_EQ(header.vertex_count, total.vertices);
  const std::vector<float> coords = Attribute(header, VTX_COORDS);
  const std::vector<float> uv0 = Attribute(header, VTX_UV0);
  const std::vector<float> custom0 = Attribute(header, VTX_CUSTOM0);
  const std::vector<uint32_t> custom1 =
      PoolWords(header.builtin_attributes[VTX_CUSTOM1].offset, header.vertex_count);
  ASSERT_EQ(coords.size(), 3u * total.vertices);
  const uint32_t c = 5;
  int checked = 0;
  for (uint32_t r = 0; r < 30; ++r) {
    const RibbonShape s = ShapeOf(h, r, p);
    if (s.vertices == 0) continue;
    SCOPED_TRACE(r);
    ++checked;
    const uint32_t v0 = firsts[r];
    const uint32_t points = (s.rings - 1) / 3 + 1;
    std::array<float, 3> first_centre{}, last_centre{};
    for (uint32_t k = 0; k < s.rings; ++k) {
      std::array<float, 3> centre{};
      for (uint32_t j = 0; j < c; ++j)
        for (int a = 0; a < 3; ++a) centre[a] += coords[3 * (v0 + k * c + j) + a] / c;
      for (uint32_t j = 0; j < c; ++j) {
        const uint32_t v = v0 + k * c + j;
        float d2 = 0;
        for (int a = 0; a < 3; ++a) d2 += (coords[3 * v + a] - centre[a]) * (coords[3 * v + a] - centre[a]);
        ASSERT_NEAR(std::sqrt(d2), 0.4f, 1e-4f) << "ring " << k << " vertex " << j;
        ASSERT_NEAR(uv0[2 * v], static_cast<float>(k) / static_cast<float>(s.rings - 1), 1e-6f);
        ASSERT_NEAR(uv0[2 * v + 1], static_cast<float>(j) / c, 1e-6f);
        ASSERT_NEAR(custom0[v], uv0[2 * v], 1e-6f);
        ASSERT_EQ(custom1[v], r);
      }
      if (k == 0) first_centre = centre;
      if (k + 1 == s.rings) last_centre = centre;
    }
    const std::array<float, 3> newest = Point(h, r, 0);
    const std::array<float, 3> oldest = Point(h, r, points - 1);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(first_centre[a], newest[a], 1e-3f);
      EXPECT_NEAR(last_centre[a], oldest[a], 1e-3f);
    }
    // Start cap: its centre on the newest point, its rim on the first ring.
    const uint32_t cap = v0 + s.rings * c;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(coords[3 * cap + a], newest[a], 1e-3f);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(coords[3 * (cap + 1) + a], coords[3 * v0 + a], 1e-4f);
    const uint32_t end_cap = cap + c + 1;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(coords[3 * end_cap + a], oldest[a], 1e-3f);
    EXPECT_EQ(uv0[2 * end_cap], 1.0f);
  }
  EXPECT_GT(checked, 15);
}

// A slot's reborn particle has no tube until its ring holds two points of its own: the
// ring it inherits, still the previous particle's trail until the next snapshot (one
// every third frame here), is never extruded for it. Every vertex of every frame lies on
// the living particle's side; frames with such an inherited ring and frames with a tube
// both occur.
TEST_F(ExtrudeOnDevice, RebornParticleExtrudesNoTrailOfItsSlot) {
  MakeRibbons(4, 6, kAlternatingCall);
  snapshot_every_ = 3;
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  int inherited_frames = 0;
  int tube_frames = 0;
  for (int i = 0; i < 90; ++i) {
    Frame({op});
    const History h = ReadHistory();
    ASSERT_GE(h.particles.size(), 4u);
    ASSERT_GE(h.states.size(), 2u);
    const uint32_t word = h.particles[0];
    const uint32_t generation = word & 0x7fffffffu;
    const bool inherited = (word & 0x80000000u) != 0 && (h.states[1] & 0xffffu) >= 2 && RingOfAnotherGeneration(h, 0);
    const float side = (generation & 1u) != 0 ? -1.0f : 1.0f;
    const GeometryHeader header = Header(op->OutputMesh());
    const std::vector<float> coords = Attribute(header, VTX_COORDS);
    int wrong_side = 0;
    for (size_t v = 0; v < coords.size() / 3; ++v) wrong_side += coords[3 * v] * side > 0.0f ? 0 : 1;
    EXPECT_EQ(wrong_side, 0) << "frame " << i << ", generation " << generation << ", ring of an earlier one: "
                             << inherited;
    inherited_frames += inherited ? 1 : 0;
    tube_frames += header.vertex_count > 0 ? 1 : 0;
  }
  EXPECT_GT(inherited_frames, 5);
  EXPECT_GT(tube_frames, 20);
  EXPECT_TRUE(messages_.texts.empty());
}

// Nothing is written and the header is zero for every link that does not resolve: none,
// a camera's or a mesh renderer's entity, a container on "ribbon renderer", a renderer
// on "particles", "max particles" 0; the proper links generate again.
TEST_F(ExtrudeOnDevice, LinksOfAnotherKindGenerateNothing) {
  MakeRibbons(20, 4);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  EngineComponent* camera = Add(ComponentTypeRegistry[8].factory("cam"));
  EngineComponent* mesh_renderer = Add(ComponentTypeRegistry[1].factory("mesh"));
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(mesh_renderer, nullptr);
  ASSERT_NE(camera->AddEntityPin(), nullptr);
  ASSERT_NE(mesh_renderer->AddEntityPin(), nullptr);
  const int32_t container_out = container_->particles_output()->id;
  const int32_t ribbon_out = ribbon_->entity_pin->id;
  struct Case {
    const char* label;
    std::vector<int32_t> particles, renderer;
    float max_particles;
  };
  const Case cases[] = {
      {"no links", {}, {}, 20},
      {"no renderer", {container_out}, {}, 20},
      {"no container", {}, {ribbon_out}, 20},
      {"a camera entity", {container_out}, {camera->entity_pin->id}, 20},
      {"a mesh renderer", {container_out}, {mesh_renderer->entity_pin->id}, 20},
      {"a container on ribbon renderer", {container_out}, {container_out}, 20},
      {"a renderer on particles", {ribbon_out}, {ribbon_out}, 20},
      {"max particles 0", {container_out}, {ribbon_out}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Link(op->ParticlesPin(), container_out, op);
    Link(op->RendererPin(), ribbon_out, op);
    container_->max_particles.value[0] = 20;
    Frames({op}, 3);
    ASSERT_GT(Header(op->OutputMesh()).vertex_count, 0u) << "generates with the proper links";

    op->ParticlesPin()->connections = c.particles;
    op->RendererPin()->connections = c.renderer;
    op->InputChanged(op->RendererPin()->id);
    container_->max_particles.value[0] = c.max_particles;
    // The last output's header was written: a new one must not be, nor the old zeroed one.
    Frame({op});
    EXPECT_EQ(op->last_groups, 0u);
    EXPECT_EQ(GPUOnlyMemoryAllocator::AllocationCount(), 0u);
    EXPECT_TRUE(AllZero(Header(op->OutputMesh())));
    EXPECT_EQ(CachedEntriesInUse(), 0u);
  }
  container_->max_particles.value[0] = 20;
}

// The work buffers go back every frame: the cached pool keeps its size over 100 frames,
// none of its entries stays in use, and each work buffer is (ribbons + 63) words.
TEST_F(ExtrudeOnDevice, CachedPoolKeepsItsSizeOver100Frames) {
  MakeRibbons(100, 8);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  Frame({op});
  const size_t entries = gpubufferCachedPool().size();
  ASSERT_GE(entries, 2u);
  size_t work_sized = 0;
  for (const CachedBufferEntry& entry : gpubufferCachedPool()) work_sized += entry.buffer->size == 163 * 4 ? 1 : 0;
  EXPECT_EQ(work_sized, 2u);
  EXPECT_EQ(op->last_groups, 2u);
  for (int i = 0; i < 100; ++i) {
    Frame({op});
    ASSERT_EQ(gpubufferCachedPool().size(), entries) << "frame " << i;
    ASSERT_EQ(CachedEntriesInUse(), 0u) << "frame " << i;
  }
  EXPECT_GT(Header(op->OutputMesh()).vertex_count, 0u);
}

// With the device's group limit lowered to 1, 200 ribbons (4 groups wanted) are walked
// by one group's invocations: the counts are the history's all the same.
TEST_F(ExtrudeOnDevice, ALoweredGroupLimitStillWalksEveryRibbon) {
  MakeRibbons(200, 4);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  uint32_t& limit = vulkanState().device->properties.limits.maxComputeWorkGroupCount[0];
  const uint32_t saved = limit;
  limit = 1;
  Frames({op}, 5);
  limit = saved;
  EXPECT_EQ(op->last_groups, 1u);
  const History h = ReadHistory();
  const RibbonShape want = Expected(h, ParamsOf(op));
  const GeometryHeader header = Header(op->OutputMesh());
  EXPECT_EQ(header.vertex_count, want.vertices);
  EXPECT_EQ(header.surface_triangle_count[0], want.faces);
  const std::vector<uint32_t> custom1 = PoolWords(header.builtin_attributes[VTX_CUSTOM1].offset, header.vertex_count);
  EXPECT_EQ(*std::max_element(custom1.begin(), custom1.end()), kLive - 1) << "the last live ribbon is written";
  Frame({op});
  EXPECT_EQ(op->last_groups, 4u);
}

// Work buffers past the device's storage range are refused with an error line naming the
// component, every frame: nothing is generated, the pool is not asked.
TEST_F(ExtrudeOnDevice, WorkBuffersPastTheStorageRangeAreRefused) {
  MakeRibbons(200, 4);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  Frames({op}, 4);
  ASSERT_GT(Header(op->OutputMesh()).vertex_count, 0u);
  const size_t entries = gpubufferCachedPool().size();
  uint32_t& range = vulkanState().device->properties.limits.maxStorageBufferRange;
  const uint32_t saved = range;
  range = 1000;  // below (200 + 63) x 4 bytes
  Frames({op}, 2);
  range = saved;
  EXPECT_EQ(op->last_groups, 0u);
  EXPECT_TRUE(AllZero(Header(op->OutputMesh())));
  EXPECT_EQ(gpubufferCachedPool().size(), entries);
  EXPECT_EQ(Count(Log(), "Tubes: 200 ribbons need work buffers of 1052 bytes"), 2) << Log();
}

// Every slot alive on its own vertical path.
const char* const kEverySlotCall = R"(
	if (!prt_is_alive(p.state))
	{
		p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
		p.state.age = 0.0;
		p.state.lifetime = 1000.0;
		p.state.color = packUnorm4x8(vec4(1.0));
	}
	p.pos = vec3(0.001 * float(id), 3.0 * p.state.age, 0.0);
)";

// Tubes at the most each count allows, over 350,000 two-point ribbons: 2,242 vertices
// and 4,224 faces each, more indices in all than 32 bits address. The pool refuses the
// output (it stays empty, nothing is written) and the operator says so in one line,
// however many frames; it does not leave the output empty without a word.
TEST_F(ExtrudeOnDevice, TubesPastWhat32BitIndicesAddressAreReportedCut) {
  MakeRibbons(350000, 2, kEverySlotCall);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  op->segment_subdivisions.value[0] = 32;
  op->crossection_subdivisions.value[0] = 64;
  Frames({op}, 6);
  const RibbonShape total = Expected(ReadHistory(), ParamsOf(op));
  ASSERT_EQ(total.faces, 350000u * 4224u) << "every ribbon has its two points";
  ASSERT_GT(uint64_t{total.faces} * 3, uint64_t{0xFFFFFFFFu});
  const GeometryHeader header = Header(op->OutputMesh());
  EXPECT_EQ(header.vertex_count, 0u);
  EXPECT_EQ(header.surface_triangle_count[0], 0u);
  EXPECT_EQ(header.index_offset, 0u);
  EXPECT_EQ(header.refused_words, 0xFFFFFFFFu);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Tubes: the output is cut: it does not fit the geometry pool (at least 17179869180 bytes "
                       "asked), the output is left empty"),
            1)
      << log;
  EXPECT_TRUE(messages_.texts.empty());
}

// Disconnecting the renderer rebuilds the output into a new, empty GPU-allocated mesh
// and generation stops until a renderer is linked again.
TEST_F(ExtrudeOnDevice, DisconnectingTheRendererLeavesAnEmptyOutput) {
  MakeRibbons(20, 4);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  Frames({op}, 4);
  const GeometryInformation* before = op->OutputMesh();
  ASSERT_GT(Header(before).vertex_count, 0u);
  op->RendererPin()->connections.clear();
  op->OnInputDisconnected(op->RendererPin()->id);
  ASSERT_NE(op->OutputMesh(), nullptr);
  EXPECT_NE(op->OutputMesh(), before);
  EXPECT_EQ(op->OutputMesh()->vertex_count, 0u);
  ASSERT_EQ(op->Published().objects.size(), 1u);
  Frames({op}, 2);
  EXPECT_TRUE(AllZero(Header(op->OutputMesh())));
  Link(op->RendererPin(), ribbon_->entity_pin->id, op);
  Frame({op});
  EXPECT_GT(Header(op->OutputMesh()).vertex_count, 0u);
}

// The "vm" chain, 50 generated frames after the links: one log line per component;
// a vertex modifier moves every vertex by its rule (against an extrusion without one in
// the same frame); the adapter hands the ribbon point (mode 0) or the extruded vertex
// (mode 1) to the modifiers after it, and the progress as the factor.
TEST_F(ExtrudeOnDevice, ModifiersOnVmAfterTheCountdown) {
  MakeRibbons(30, 5);
  geometryextruderibbonfx* plain = MakeExtrusion("Plain");
  geometryextruderibbonfx* shifted = MakeExtrusion("Shifted");
  geometryextruderibbonfx* on_point = MakeExtrusion("OnPoint");
  geometryextruderibbonfx* on_vertex = MakeExtrusion("OnVertex");
  auto* shift = Add(new VertexText("shift", "vtx_input.pos += vec3(0.5, -2.0, 1.25);"));
  auto* collapse = Add(new VertexText("collapse", "vtx_input.pos = modifier_factor.position;"));
  auto make_adapter = [&](const char* name, float coords) {
    auto* adapter = dynamic_cast<modifierfactorgeometryextruderibboninputadapterfx*>(
        Add(ComponentTypeRegistry[modifierfactorgeometryextruderibboninputadapterfx::kTypeIndex].factory(name)));
    adapter->input_coords_mode.value[0] = coords;
    adapter->input_factor_mode.value[0] = 1;
    adapter->ApplyVariables();
    FrameRenderLists lists;
    adapter->Process(&lists, Timestep{});
    return adapter;
  };
  auto* point_mode = make_adapter("point", 0);
  auto* vertex_mode = make_adapter("vertex", 1);
  on_point->export_factor.value[0] = 1;
  on_vertex->export_factor.value[0] = 1;
  // The countdowns that variable application started run out first (one rebuild each).
  Frames({plain, shifted, on_point, on_vertex}, 50);

  const size_t log_lines_before = Count(EventLog::Text(), kGeometryInjectLogLine);
  Link(shifted->ModifierPin(), shift->out->id, shifted);
  on_point->ModifierPin()->connections = {OutputId(point_mode, "mf"), collapse->out->id};
  on_point->OnInputConnected(on_point->ModifierPin()->id);
  on_vertex->ModifierPin()->connections = {OutputId(vertex_mode, "mf"), collapse->out->id};
  on_vertex->OnInputConnected(on_vertex->ModifierPin()->id);
  const int32_t shifted_program = shifted->RenderProgram().program->id;
  Frames({plain, shifted, on_point, on_vertex}, 49);
  EXPECT_EQ(shifted->RenderProgram().program->id, shifted_program) << "49 frames: not yet";
  EXPECT_EQ(Count(EventLog::Text(), kGeometryInjectLogLine), static_cast<int>(log_lines_before));
  Frame({plain, shifted, on_point, on_vertex});
  EXPECT_NE(shifted->RenderProgram().program->id, shifted_program) << "rebuilt on the 50th";
  EXPECT_EQ(Count(EventLog::Text(), kGeometryInjectLogLine), static_cast<int>(log_lines_before) + 3);
  for (const geometryextruderibbonfx* op : {shifted, on_point, on_vertex}) {
    EXPECT_EQ(op->RenderProgram().program->failed, 0u) << op->RenderProgram().build_log;
    EXPECT_EQ(op->PrepareProgram().program->failed, 0u) << op->PrepareProgram().build_log;
  }

  const GeometryHeader h_plain = Header(plain->OutputMesh());
  const GeometryHeader h_shifted = Header(shifted->OutputMesh());
  const GeometryHeader h_point = Header(on_point->OutputMesh());
  const GeometryHeader h_vertex = Header(on_vertex->OutputMesh());
  ASSERT_GT(h_plain.vertex_count, 0u);
  for (const GeometryHeader* h : {&h_shifted, &h_point, &h_vertex}) ASSERT_EQ(h->vertex_count, h_plain.vertex_count);
  const std::vector<float> base = Attribute(h_plain, VTX_COORDS);
  const std::vector<float> moved = Attribute(h_shifted, VTX_COORDS);
  const std::vector<float> collapsed = Attribute(h_point, VTX_COORDS);
  const std::vector<float> kept = Attribute(h_vertex, VTX_COORDS);
  const std::vector<float> uv0 = Attribute(h_plain, VTX_UV0);
  const std::vector<float> factor = Attribute(h_point, VTX_CUSTOM0);
  const float offset[3] = {0.5f, -2.0f, 1.25f};
  const uint32_t c = 6;
  const History h = ReadHistory();
  std::vector<uint32_t> firsts;
  Expected(h, ParamsOf(plain), &firsts);
  for (uint32_t v = 0; v < h_plain.vertex_count; ++v) {
    for (int a = 0; a < 3; ++a) {
      ASSERT_NEAR(moved[3 * v + a], base[3 * v + a] + offset[a], 1e-4f) << "vertex " << v;
      ASSERT_NEAR(kept[3 * v + a], base[3 * v + a], 1e-5f) << "vertex " << v;
    }
    ASSERT_NEAR(factor[v], uv0[2 * v], 1e-6f) << "the progress as the factor, vertex " << v;
  }
  // Mode 0: every tube vertex sits on its ring's centre, the ribbon point.
  for (uint32_t r = 0; r < 30; ++r) {
    const RibbonShape s = ShapeOf(h, r, ParamsOf(plain));
    for (uint32_t k = 0; k < s.rings; ++k) {
      std::array<float, 3> centre{};
      for (uint32_t j = 0; j < c; ++j)
        for (int a = 0; a < 3; ++a) centre[a] += base[3 * (firsts[r] + k * c + j) + a] / c;
      for (uint32_t j = 0; j < c; ++j)
        for (int a = 0; a < 3; ++a)
          ASSERT_NEAR(collapsed[3 * (firsts[r] + k * c + j) + a], centre[a], 1e-4f) << "ribbon " << r << " ring " << k;
    }
  }
  EXPECT_TRUE(messages_.texts.empty());
}

// A chain whose code does not build: after the rebuild the render program has failed;
// every later frame reports its build log with severity 2, generates nothing (zero
// header) and leaves the cached pool as it was.
TEST_F(ExtrudeOnDevice, AFailedProgramIsReportedEveryFrame) {
  MakeRibbons(20, 4);
  geometryextruderibbonfx* op = MakeExtrusion("Tubes");
  auto* broken = Add(new VertexText("broken", "vtx_input.pos += not_a_name_in_this_shader;"));
  Frame({op});
  Link(op->ModifierPin(), broken->out->id, op);
  Frames({op}, 50);
  ASSERT_NE(op->RenderProgram().program, nullptr);
  ASSERT_NE(op->RenderProgram().program->failed, 0u);
  EXPECT_NE(op->RenderProgram().build_log.find("not_a_name_in_this_shader"), std::string::npos)
      << op->RenderProgram().build_log;
  const size_t entries = gpubufferCachedPool().size();
  messages_.texts.clear();
  Frames({op}, 3);
  ASSERT_EQ(messages_.texts.size(), 3u);
  for (const std::string& text : messages_.texts) EXPECT_EQ(text, op->RenderProgram().build_log);
  EXPECT_TRUE(AllZero(Header(op->OutputMesh())));
  EXPECT_EQ(gpubufferCachedPool().size(), entries);
  EXPECT_EQ(CachedEntriesInUse(), 0u);
}

}  // namespace geometry_extrude_ribbon_gpu
