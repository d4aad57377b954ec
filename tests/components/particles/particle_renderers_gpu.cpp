// The instanced and blended particle renderers in loaded projects on lavapipe, validation
// on, at 160 x 90: every live particle of a container drawn and no dead one, the
// instance counts of real draws, the shadow the instanced particles cast on a plane,
// and goldens of a primitive emitter's particles drawn by each renderer.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/framework/particle_templates.h"
#include "components/image/image_components.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/particle_renderers.h"
#include "components/scene/primitive.h"
#include "components/scene/scene_components.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_stage.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/test_components.h"
#include "support/gpu_buffer_readback.h"
#include "support/voxelization_scene.h"
#include "system/app_state.h"

namespace {

// The size goes to OpenSceneLayer, and the shadow and blended tests use it again as the loop
// bounds of their pixel comparisons, so the layer and the loops have to agree.
constexpr int kWidth = 160;
constexpr int kHeight = 90;

// Publishes a particle modifier of the test's own text on "modifier".
class Producer : public OneOutputComponent {
 public:
  // The resource arrives as a raw pointer. LinkGrid and LinkText park the owning pointer in the
  // fixture's resources_, so it stays valid for as long as a test runs.
  Producer(const std::string& name, Resource* value) : OneOutputComponent(114, name) {
    Publish("modifier", PinTypeParticleModifier, value);
  }
};

// The grid the producer lays out: 13 columns, ids 0..129 alive in rows 0..9, ids
// 130..159 dead in rows 10..12. Each live particle's colour names its cell.
constexpr int kColumns = 13;
// These three constants have to match the literals 13u, 130u and 160u in kGridCall, because
// decode_grid turns colours back into ids with them. 130 is ten full rows of 13; the 30 dead slots
// fill rows 10 and 11 and four cells of row 12.
constexpr int kAlive = 130;
constexpr int kSlots = 160;
// Red is 30 + 17 * col and green is 30 + 22 * row, which peak at 234 and 228 and so fit in 8 bits;
// blue is fixed at 200. Id 31, for example, has column 5 and row 2, sits at (-0.6, -1.7, 0) and
// gets red 115, green 74. Dead slots still get a position, a lifetime and a loud magenta and lack
// only the alive bit, so a renderer that ignored the bit would show them.
const char* const kGridCall = R"(
	if (id < 160u)
	{
		uint col = id % 13u;
		uint row = id / 13u;
		p.pos = vec3(-3.6 + 0.6 * float(col), -2.7 + 0.5 * float(row), 0.0);
		bool alive = id < 130u;
		p.state.color = packUnorm4x8(alive ? vec4((30.0 + 17.0 * float(col)) / 255.0, (30.0 + 22.0 * float(row)) / 255.0,
		                                          200.0 / 255.0, 1.0)
		                                   : vec4(1.0, 0.0, 1.0, 1.0));
		p.state.age = 0.0;
		p.state.lifetime = 1000.0;
		p.state.word = alive ? (PARTICLE_ALIVE_BIT | 1u) : 1u;
	}
)";

// The strings are pasted into the graph's JSON unescaped: renderer becomes the component type,
// renderer_variables has to be a comma-separated run of objects with no trailing comma, and each
// camera string has to be a complete object.
struct SceneOptions {
  std::string renderer = "ParticleRendererInstanced";
  std::string renderer_variables;  // JSON entries of the renderer's own variables
  bool emitter = false;             // a primitive emitter with a fixed seed feeds the container
  bool floor = false;               // a plane under the particles
  int max_particles = kSlots;
  std::string camera_position = R"({"x": 0, "y": 0, "z": -7})";
  std::string camera_rotation = R"({"x": 0, "y": 0, "z": 0})";
};

// Scene player on its camera, a spot light, the output buffer, the container (output
// 40, "modifier" input), the renderer (entity 52) and optionally the emitter (modifier
// 41, entity 42) and a floor primitive (obj 60, entity 61).
std::string particle_graph(const SceneOptions& o) {
  // Output ids wired to the scene player's "child" input: the camera, the light and the renderer.
  // The container is not among them; it is linked through the renderer's "particles" input.
  std::string children = "14, 15, 52";
  std::string extra;
  // Left empty without an emitter, so the container loads with no link on "modifier" and LinkGrid
  // can add its own producer there.
  std::string container_inputs;
  if (o.emitter) {
    children += ", 42";
    container_inputs = R"(, "inputs": [{"name": "modifier", "outputs": [41]}])";
    // Each addition to extra opens with a comma, since it is pasted straight after the renderer's
    // closing brace. At 60 steps a second a rate of 3000 gives 50 births a frame, so 600 slots are
    // full after 12 frames. The lifetime of 100 far outlasts the frames rendered, and the fixed
    // seed keeps the goldens repeatable.
    extra += R"(,
  {"type": "ParticleEmitterPrimitive", "name": "emit", "id": 10, "uuid": 110,
   "outputs": [{"id": 41}, {"id": 42}],
   "variables": {"branch_name": "emit", "variables": [
     {"name": "radius", "type": 5, "value": {"x": 1.2, "y": 0.6, "z": 1.2}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 1.0, "z": 0}},
     {"name": "emission rate", "type": 0, "value": {"v": 3000}},
     {"name": "lifetime", "type": 0, "value": {"v": 100}},
     {"name": "color", "type": 4, "value": {"r": 1.0, "g": 0.6, "b": 0.2, "a": 1.0}},
     {"name": "seed", "type": 0, "value": {"v": 7}}]}})";
  }
  if (o.floor) {
    children += ", 61";
    // The plane lies at y = -0.2, below the emitter, which is centred at y = 1.0, and the lamp is
    // at y = 5. The particles are therefore between the light and the surface that receives their
    // shadow.
    extra += R"(,
  {"type": "Primitive", "name": "floor", "id": 12, "uuid": 112, "outputs": [{"id": 60}, {"id": 61}],
   "variables": {"branch_name": "floor", "variables": [
     {"name": "type", "type": 6, "value": {"v": )" +
             std::to_string(PRIMITIVE_PLANE_XZ) + R"(}},
     {"name": "radius 1", "type": 0, "value": {"v": 4}},
     {"name": "subdivisions 1", "type": 1, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": -0.2, "z": 0}}]}})";
  }
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [)" +
         children + R"(]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": )" +
         o.camera_position + R"(},
     {"name": "Rotation", "type": 5, "value": )" +
         o.camera_rotation + R"(}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
     {"name": "shadowmap resolution", "type": 6, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 5, "z": 0}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 3}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]},
  {"type": "ParticleContainer", "name": "C", "id": 9, "uuid": 109, "outputs": [{"id": 40}])" +
         container_inputs + R"(,
   "variables": {"branch_name": "C", "variables": [
     {"name": "max particles", "type": 1, "value": {"v": )" +
         std::to_string(o.max_particles) + R"(}}]}},
  {"type": ")" + o.renderer +
         R"(", "name": "R", "id": 11, "uuid": 111, "outputs": [{"id": 52}],
   "inputs": [{"name": "particles", "outputs": [40]}],
   "variables": {"branch_name": "R", "variables": [)" +
         o.renderer_variables + R"(]}})" + extra + "]}";
}

class ParticleRenderersGpu : public testsupport::SceneLayerPasses {
 protected:
  // Goes through GraphicsPasses::SetUp and then opens the scene layer itself at this test's size.
  // The component init calls have to come before Load, whose graph names scene, image and particle
  // component types.
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "particles");
    scene_components_init();
    image_components_init();
    particle_components_init();
  }
  // Idle comes first so that no GPU work is in flight while things are torn down. The factories
  // set for the listed rows are cleared so that they do not carry over into another test, and
  // resources_ goes last because the producers were given raw pointers into it.
  void TearDown() override {
    Idle();
    SceneLayerPasses::TearDown();
    for (int row : {12, 14, 17, 20, 21}) component_type_set_factory_for_tests(row, nullptr);
    resources_.clear();
  }

  void Load(const SceneOptions& options) {
    const std::string graph = particle_graph(options);
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = DeserializeComponents(&state, graph.c_str(), "graph.json");
    ASSERT_NE(loaded, nullptr) << Log();
    // Post-load runs on CurrentRoot, not on the loaded group, so the components have to be adopted
    // first. The same state object serves both the parse and the post-load step and is cleared
    // only after them.
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
  }
  // Returns the first component that matches in both name and dynamic type. A miss is recorded as
  // a non-fatal failure and comes back as null, so a renderer of the other type under the name "R"
  // counts as not found.
  template <typename T>
  T* Find(const std::string& name) {
    for (EngineComponent* c : CurrentRoot->components)
      if (auto* found = dynamic_cast<T*>(c); found && found->name == name) return found;
    ADD_FAILURE() << "no component " << name;
    return nullptr;
  }
  // The grid producer linked to the container's "modifier" input.
  void LinkGrid() {
    auto resource = std::make_unique<ParticleModifierResource>("grid");
    init_particle_modifier_resource(*resource, "grid", kGridCall, "", nullptr);
    // The producer takes the raw pointer before the next line moves the unique_ptr away; swapped,
    // resource.get() would yield null.
    auto* producer = new Producer("grid", resource.get());
    resources_.push_back(std::move(resource));
    CurrentRoot->AddComponent(producer);
    particlecontainerfx* container = Find<particlecontainerfx>("C");
    container->modifier_input()->connections.push_back(producer->out->id);
    // The connection is pushed straight into the input's list, so the container has to be told
    // separately that the input changed.
    container->InputChanged(container->modifier_input()->id);
  }

  // A producer of the test's own particle text linked to the container's "modifier".
  void LinkText(particlecontainerfx* container, const char* call) {
    // Does the same as LinkGrid for any shader text, but takes the container as an argument, so it
    // also serves a test that builds its components by hand.
    auto resource = std::make_unique<ParticleModifierResource>("text");
    init_particle_modifier_resource(*resource, "text", call, "", nullptr);
    auto* producer = new Producer("text", resource.get());
    resources_.push_back(std::move(resource));
    CurrentRoot->AddComponent(producer);
    container->modifier_input()->connections.push_back(producer->out->id);
    container->InputChanged(container->modifier_input()->id);
  }

  // Renders up to and including last, continuing from where the previous call stopped: FramesTo(3)
  // on a new fixture renders frames 1, 2 and 3 and leaves frame_ at 4. FramesTo(frame_) therefore
  // renders exactly one frame. That relies on last being passed by value; as a reference it would
  // grow along with frame_ and the loop would not end. Time is derived from the frame number, not
  // a clock, so runs repeat.
  void FramesTo(int last) {
    for (; frame_ <= last; ++frame_) {
      FrameNumber = frame_;
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  testsupport::RgbaImage Final() { return testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id); }
  // The colour target is read before lighting and compositing, which is what lets decode_grid
  // compare against the colours the particles were given.
  testsupport::RgbaImage Albedo() { return testsupport::read_golden_image(layer_->Current(RT_COLOR0)->id); }

  // The number of the next frame to render. The voxel test advances it by hand because it does not
  // go through FramesTo.
  int frame_ = 1;
  std::vector<std::unique_ptr<Resource>> resources_;
  testsupport::SceneHooksScope scene_hooks_;
};

// The grid cells whose colour appears in the albedo target, and the pixels of the
// dead particles' colour.
struct GridSeen {
  // A set, so a particle that covers many pixels still counts as one cell.
  std::set<int> cells;
  int dead_pixels = 0;
  int stray_pixels = 0;  // coloured pixels that decode to no live cell
};

GridSeen decode_grid(const testsupport::RgbaImage& image) {
  GridSeen seen;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      if (p[0] > 240 && p[1] < 15 && p[2] > 240) {
        ++seen.dead_pixels;
        continue;
      }
      // Blue marks a pixel as a grid particle, since live cells all carry 200. Anything outside
      // 190 to 210, such as the background, is skipped and does not count as stray.
      if (p[2] < 190 || p[2] > 210) continue;
      // Adding about half a step before dividing rounds to the nearest column or row. Red 116
      // gives (116 - 22) / 17 = 5, whose true value is 115, so it passes the tolerance of 2. Red
      // 122 also gives 5 but is 7 off and counts as stray. The exact check also rejects very low
      // values, which integer division would round towards cell 0.
      const int col = (p[0] - 30 + 8) / 17;
      const int row = (p[1] - 30 + 11) / 22;
      const bool exact = std::abs(p[0] - (30 + 17 * col)) <= 2 && std::abs(p[1] - (30 + 22 * row)) <= 2;
      // The column bound is needed because red 251 to 253 decodes cleanly to column 13, which
      // would alias to the first cell of the next row. The last condition cuts off row 10, where
      // the dead ids begin.
      if (exact && col >= 0 && col < kColumns && row >= 0 && row * kColumns + col < kAlive)
        seen.cells.insert(row * kColumns + col);
      else
        ++seen.stray_pixels;
    }
  return seen;
}

}  // namespace

TEST_F(ParticleRenderersGpu, EveryLiveParticleIsDrawnAndNoDeadOne) {
  SceneOptions options;
  options.renderer_variables = R"({"name": "size", "type": 0, "value": {"v": 1.5}})";
  Load(options);
  LinkGrid();
  FramesTo(3);
  auto* renderer = Find<particlerendererinstancedfx>("R");
  ASSERT_NE(renderer, nullptr);
  // One instance covers 128 slots, so 160 slots need two, and the counter adds up both passes: 2 *
  // 2 = 4.
  EXPECT_EQ(renderer->last_instances, 2u * 2u) << "two instances (160 slots), on the Deferred and Shadowmap passes";
  const GridSeen seen = decode_grid(Albedo());
  EXPECT_EQ(seen.cells.size(), static_cast<size_t>(kAlive));
  // The size check above already fails if a cell is absent; this loop names which ids are missing.
  for (int id = 0; id < kAlive; ++id) EXPECT_TRUE(seen.cells.count(id)) << "particle " << id << " missing";
  EXPECT_EQ(seen.dead_pixels, 0);
  EXPECT_EQ(seen.stray_pixels, 0);

  // "size" 0 or below: every shape collapses to its particle's point and covers nothing.
  for (float size : {0.0f, -2.0f}) {
    SCOPED_TRACE(size);
    renderer->size.value[0] = size;
    FramesTo(frame_);
    const GridSeen none = decode_grid(Albedo());
    EXPECT_TRUE(none.cells.empty());
    EXPECT_EQ(none.stray_pixels + none.dead_pixels, 0);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Real draws: the instance count covers max particles rounded up, on the Deferred and
// the Shadowmap pass; an empty container draws nothing.
TEST_F(ParticleRenderersGpu, InstanceCountsOfRealDraws) {
  // No modifier is linked here, so nothing is emitted. The expected counts follow from the
  // container's capacity, not from how many particles live.
  Load(SceneOptions{});
  particlecontainerfx* container = Find<particlecontainerfx>("C");
  auto* renderer = Find<particlerendererinstancedfx>("R");
  ASSERT_NE(container, nullptr);
  ASSERT_NE(renderer, nullptr);
  struct Row {
    int max_particles;
    uint32_t instances;
    uint32_t draws;
  };
  // 30000 / 128 is 234.4 and rounds up to 235; 128 and 129 straddle the step from one instance to
  // two. The 0 row comes after rows that drew, so it also checks that the counters do not keep an
  // earlier frame's values.
  for (const Row& row : {Row{30000, 235, 2}, Row{128, 1, 2}, Row{129, 2, 2}, Row{30, 1, 2}, Row{0, 0, 0}}) {
    SCOPED_TRACE(row.max_particles);
    container->max_particles.value[0] = static_cast<float>(row.max_particles);
    // Writing the value alone does not notify the container; this call reports the change before
    // the next frame is rendered.
    container->VariableChanged(&container->max_particles);
    FramesTo(frame_);
    EXPECT_EQ(renderer->draws, row.draws);
    EXPECT_EQ(renderer->last_instances, row.instances * row.draws);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(ParticleRenderersGpu, InstancedParticlesFromAnEmitterCastAShadowOnAPlane) {
  SceneOptions options;
  options.emitter = true;
  options.floor = true;
  options.max_particles = 600;  // all born by frame 12: which slots an emitter fills first is a race
  options.camera_position = R"({"x": 0, "y": 3, "z": -6})";
  options.camera_rotation = R"({"x": 25, "y": 0, "z": 0})";
  Load(options);
  // Frame 20 is well past the point where all 600 slots are filled, so the image does not depend
  // on the order of filling.
  FramesTo(20);
  const testsupport::RgbaImage with_particles = Final();
  EXPECT_GOLDEN(with_particles, "instanced_emitter");

  // The same frame without the renderer's draws in the shadow map: the floor under the
  // particles is lighter.
  auto* renderer = Find<particlerendererinstancedfx>("R");
  ASSERT_NE(renderer, nullptr);
  renderer->size.value[0] = 0.0f;  // a point: no area, in the shadow map and the frame
  FramesTo(24);
  const testsupport::RgbaImage without = Final();
  int darker = 0;
  for (uint32_t y = kHeight / 2; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* a = with_particles.at(x, y);
      const uint8_t* b = without.at(x, y);
      // The channel sums have to differ by more than 30, which keeps small noise out: 300 against
      // 331 counts, 300 against 330 does not. Only the lower half of the image is scanned, where
      // the downward-tilted camera sees the floor.
      if ((a[0] + a[1] + a[2]) + 30 < (b[0] + b[1] + b[2])) ++darker;
    }
  EXPECT_GT(darker, 20) << "the particles' shadow on the floor";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(ParticleRenderersGpu, BlendedParticlesFromAnEmitterAddLight) {
  SceneOptions options;
  options.renderer = "ParticleRendererBlended";
  options.renderer_variables = R"({"name": "size", "type": 0, "value": {"v": 0.15}})";
  options.emitter = true;
  options.floor = true;
  options.max_particles = 600;  // all born by frame 12: which slots an emitter fills first is a race
  options.camera_position = R"({"x": 0, "y": 3, "z": -6})";
  options.camera_rotation = R"({"x": 25, "y": 0, "z": 0})";
  Load(options);
  FramesTo(20);
  const testsupport::RgbaImage lit = Final();
  EXPECT_GOLDEN(lit, "blended_emitter");
  // Additive: nothing gets darker than without particles; some pixels are brighter.
  auto* renderer = Find<particlerendererblendedfx>("R");
  ASSERT_NE(renderer, nullptr);
  renderer->size.value[0] = 0.0f;
  FramesTo(24);
  const testsupport::RgbaImage without = Final();
  int brighter = 0, darker = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* a = lit.at(x, y);
      const uint8_t* b = without.at(x, y);
      // The bytes promote to int, so the difference is signed and can show darkening as well as
      // brightening. Changes within 30 either way are ignored.
      const int d = (a[0] + a[1] + a[2]) - (b[0] + b[1] + b[2]);
      if (d > 30) ++brighter;
      if (d < -30) ++darker;
    }
  EXPECT_GT(brighter, 20);
  EXPECT_EQ(darker, 0);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// 80 slots over the voxel box [-1, 1]^3: particle i sits at the centre of voxel
// (10 + 3i, 20 + 2i, 30 + i); ids 0..63 live, 64..79 dead. Exactly the 64 voxels of the
// live particles are marked.
const char* const kVoxelCall = R"(
	if (id < 80u)
	{
		vec3 voxel = vec3(10.0 + 3.0 * float(id), 20.0 + 2.0 * float(id), 30.0 + float(id));
		p.pos = -1.0 + (voxel + 0.5) * (2.0 / 256.0);
		p.state.color = packUnorm4x8(vec4(1.0, 0.5, 0.25, 1.0));
		p.state.age = 0.0;
		p.state.lifetime = 1000.0;
		p.state.word = id < 64u ? (PARTICLE_ALIVE_BIT | 1u) : 1u;
	}
)";

TEST_F(ParticleRenderersGpu, LiveParticlesMarkExactlyTheirVoxels) {
  // Container and renderer are built and linked by hand with no scene player, so the test can run
  // a single Geometry pass and choose the tracer state for it. The capacity is set and applied
  // before the particle text is linked.
  auto* container = static_cast<particlecontainerfx*>(particlecontainerfx::Create("C"));
  CurrentRoot->AddComponent(container);
  container->max_particles.value[0] = 80.0f;
  container->ApplyVariables();
  LinkText(container, kVoxelCall);
  auto* renderer = static_cast<particlerendererinstancedfx*>(particlerendererinstancedfx::Create("R"));
  CurrentRoot->AddComponent(renderer);
  renderer->particles_input->connections.push_back(container->particles_output()->id);

  RaytraceScene record{};
  testsupport::VoxelizationScene voxels(record, {-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f});
  ASSERT_TRUE(voxels.Ready());
  // The test swaps these two globals and puts them back at its end. The last fatal assertion comes
  // before the swap; the checks after it are non-fatal, so the restore is reached even when one
  // fails.
  RaytraceScene* saved_scene = SharedRaytraceScene;
  EngineComponent* saved_tracer = CurrentRaytracer;
  Camera camera;
  camera.world = camera.view = camera.projection = matIdentity();

  // One Geometry pass; voxelize off, then on.
  auto geometry_pass = [&](bool voxelize, bool tracer) {
    renderer->voxelize.value[0] = voxelize ? 1.0f : 0.0f;
    SharedRaytraceScene = tracer ? &record : nullptr;
    CurrentRaytracer = tracer ? renderer : nullptr;  // any component stands for the frame's tracer
    // Reset so that the value read afterwards belongs to this pass alone.
    renderer->voxelized_points = 0;
    frame_materials_begin_frame();
    FrameRenderLists lists;
    const Timestep step{frame_ / 60.0f, 1.0f / 60.0f, false};
    ++frame_;
    // The renderer fills the list and the container then runs its step without one, so the drawn
    // items all come from the renderer. Materials are uploaded before the callbacks, which issue
    // the draws that may use them.
    renderer->Process(&lists, step);
    container->Process(nullptr, step);
    deferredUploadMaterials();
    for (RenderItem& item : lists.items) item.callback(&camera, item.transform, Renderer::Geometry, step);
    Idle();
  };
  // Collects the linear index of every non-zero occupancy word.
  auto marked = [&] {
    std::set<uint32_t> out;
    const std::vector<uint32_t> words = testsupport::read_gpu_words(record.voxel_occlusion_buffer);
    for (uint32_t k = 0; k < words.size(); ++k)
      if (words[k] != 0) out.insert(k);
    return out;
  };

  geometry_pass(false, true);
  EXPECT_EQ(renderer->voxelized_points, 0u);
  geometry_pass(true, false);
  EXPECT_EQ(renderer->voxelized_points, 0u) << "without a ray tracer nothing is voxelized";
  // The buffer has to be empty after the two passes that must not voxelize, so the marks found
  // later can only come from the third.
  EXPECT_TRUE(marked().empty());

  geometry_pass(true, true);
  // The counter covers all 80 slots, dead ones included; the occupancy buffer is what shows that
  // only the live ones leave a mark.
  EXPECT_EQ(renderer->voxelized_points, 80u);
  std::set<uint32_t> expected;
  // The linear index is x + 256 * (y + 256 * z), so particle 0 at voxel (10, 20, 30) lands on
  // 1971210. The dead ids reach at most voxel (247, 178, 109), still inside the grid, so a dead
  // particle that was voxelized would show up as an extra entry.
  for (uint32_t i = 0; i < 64; ++i) expected.insert((10 + 3 * i) + 256 * ((20 + 2 * i) + 256 * (30 + i)));
  const std::set<uint32_t> got = marked();
  EXPECT_EQ(got, expected);
  const std::vector<uint32_t> occupancy = testsupport::read_gpu_words(record.voxel_occlusion_buffer);
  const std::vector<uint32_t> colours = testsupport::read_gpu_words(record.voxel_colours_buffer);
  for (uint32_t index : expected) {
    EXPECT_EQ(occupancy[index], 255u);
    const testsupport::VoxelVector c = testsupport::voxel_unpack_rgb9e5(colours[index]);
    // The colour passes through 8-bit channels and then a shared-exponent format, so 0.25 comes
    // back as about 64 / 255 = 0.251. The tolerance of 0.01 absorbs that rounding.
    EXPECT_NEAR(c[0], 1.0f, 0.01f);
    EXPECT_NEAR(c[1], 0.5f, 0.01f);
    EXPECT_NEAR(c[2], 0.25f, 0.01f);
  }

  // record is a local of this test, so the global pointer must not keep its address once the test
  // returns.
  SharedRaytraceScene = saved_scene;
  CurrentRaytracer = saved_tracer;
  EXPECT_EQ(ErrorLines(), 0) << Log();
}
