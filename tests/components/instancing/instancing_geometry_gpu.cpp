// Geometry instancing over a ray-traced scene made by the ray tracer itself, on lavapipe
// with validation on: a scene player, its camera, a mesh renderer drawing a cube (moved to
// (0, 0.25, 1), partitioned for reflections) and a ray tracer render a frame; a geometry
// generator linked to the renderer then spawns on the cube's transformed faces, checked
// against the template's C++ twin, and the borrowed hash set is watched in the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/image/image_components.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_geometry.h"
#include "components/modifiers/modifier_components.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "components/framework/modifier_snippet.h"
#include "support/golden_convert.h"
#include "support/gpu_buffer_readback.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/traced_cube_scene.h"
#include "support/test_components.h"

namespace instancing_geometry_gpu {

using testsupport::read_gpu_buffer;
using testsupport::read_gpu_words;

// The cube's corners (half size 0.5) and triangles, as the renderer draws them.
constexpr float kMove[3] = {0.0f, 0.25f, 1.0f};
const uint32_t kTriangles[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
void corner(uint32_t i, float out[3]) {
  out[0] = (i & 1 ? 0.5f : -0.5f);
  out[1] = (i & 2 ? 0.5f : -0.5f);
  out[2] = (i & 4 ? 0.5f : -0.5f);
}
// Face f in the world.
void world_face(uint32_t f, float a[3], float b[3], float c[3]) {
  float* out[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    corner(kTriangles[3 * f + k], out[k]);
    for (int i = 0; i < 3; ++i) out[k][i] += kMove[i];
  }
}

struct Messages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int, const std::string& text) override { got.push_back(text); }
  std::vector<std::string> got;
};

struct Instance {
  InstanceTransform transform;
  uint32_t hash;
  float alpha;
};

// A spawn factor without parameters: 0.25 right of x = 0, else 0.
class HalfSpaceFactor : public OneOutputComponent {
 public:
  HalfSpaceFactor() : OneOutputComponent(114, "half"), snippet_(PinTypeModifierFactor, "pub/half") {
    snippet_.callCode = "\n\tmodifier_factor.factor = modifier_factor.position.x > 0.0 ? 0.25 : 0.0;\n";
    Publish("out", PinTypeModifierFactor, &snippet_);
  }

 private:
  ModifierSnippet snippet_;
};

// The traced cube, with the instancing and modifier types, a status listener and one
// frame rendered, the generator linked to the cube's entity.
class GeometryInstancingOverTheTracedScene : public testsupport::TracedCubeScene {
 protected:
  void SetUp() override {
    TracedCubeScene::SetUp();
    if (HasFatalFailure()) return;
    modifier_components_init();
    instancing_components_init();
    ComponentStatusListeners.push_back(&messages_);

    FrameNumber = 1;
    render_project_frame(Timestep{1.0f / 60.0f, 1.0f / 60.0f, false});
    Idle();
    ASSERT_NE(tracer_->scene, nullptr);
    ASSERT_EQ(cube_->GetSubItems().size(), 1u) << "the cube was partitioned as one entry";

    g_ = static_cast<instancinggeometryfx*>(ComponentTypeRegistry[instancinggeometryfx::kTypeIndex].factory("G"));
    CurrentRoot->AddComponent(g_);
    ASSERT_NE(cube_->entity_pin, nullptr);
    g_->source_input()->connections = {cube_->entity_pin->id};
  }
  void TearDown() override {
    std::erase(ComponentStatusListeners, &messages_);
    SceneLayerPasses::TearDown();
  }
  // One run, waited for; the produced count from the set's block.
  uint32_t Run() {
    g_->Generate();
    Idle();
    EXPECT_FALSE(g_->code.program_failed) << g_->code.status_text << Log();
    return read_gpu_words(g_->set()->params_buffer)[3];
  }
  std::vector<Instance> Instances(uint32_t n) {
    const std::vector<uint8_t> transforms = read_gpu_buffer(g_->set()->transforms);
    const std::vector<uint32_t> hashes = read_gpu_words(g_->set()->hash);
    const std::vector<uint8_t> colors = read_gpu_buffer(g_->set()->colors);
    std::vector<Instance> out(n);
    for (uint32_t i = 0; i < n; ++i) {
      std::memcpy(&out[i].transform, transforms.data() + i * sizeof(InstanceTransform), sizeof(InstanceTransform));
      out[i].hash = hashes[i];
      uint16_t alpha;
      std::memcpy(&alpha, colors.data() + i * 8 + 6, 2);
      out[i].alpha = testsupport::half_to_float(alpha);
    }
    return out;
  }
  static void ExpectPlacement(const Instance& got, const GeometryInstancePlacement& want) {
    const float* rows[3] = {got.transform.m0, got.transform.m1, got.transform.m2};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(rows[r][c], want.rows[r][c], 1e-4f) << "row " << r << " column " << c;
  }
  // The hash set's key buffer in the cache (the one of its size), or null.
  static GpuBuffer* CachedKeys() {
    for (CachedBufferEntry& entry : gpubufferCachedPool())
      if (entry.buffer && entry.buffer->size == kGpuHashMapHeaderBytes + uint64_t{kGpuHashSetCapacity} * 8)
        return entry.buffer;
    return nullptr;
  }
  static uint32_t UsedKeys(GpuBuffer* keys) {
    const std::vector<uint32_t> words = read_gpu_words(keys);
    uint32_t used = 0;
    for (size_t i = 4; i + 1 < words.size(); i += 2) used += (words[i] != ~0u || words[i + 1] != ~0u) ? 1 : 0;
    return used;
  }

  instancinggeometryfx* g_ = nullptr;
  Messages messages_;
};

// Random mode: every instance on the face the twin picks from its hash, at the twin's
// point, moved along that face's normal, +Y along the normal, scaled.
TEST_F(GeometryInstancingOverTheTracedScene, RandomFacesFollowTheRenderer) {
  g_->replicas.value[0] = 300.0f;
  g_->surface_distance.value[0] = 0.1f;
  g_->scale.value[1] = 2.0f;
  ASSERT_EQ(Run(), 300u);
  const GeometryInstancingParams p = g_->Params();
  std::map<uint32_t, uint32_t> id_of_hash;
  for (uint32_t id = 0; id < 300; ++id) id_of_hash[geometry_instancing_hash(p.seed, id)] = id;
  std::set<uint32_t> ids;
  for (const Instance& instance : Instances(300)) {
    ASSERT_EQ(id_of_hash.count(instance.hash), 1u) << instance.hash;
    const uint32_t id = id_of_hash[instance.hash];
    ids.insert(id);
    SCOPED_TRACE(id);
    float a[3], b[3], c[3];
    world_face(instance.hash % 12, a, b, c);
    const GeometryInstancePlacement want = geometry_instancing_place(a, b, c, instance.hash, false, p);
    ExpectPlacement(instance, want);
    // On the cube's surface plus 0.1 along an axis: exactly one coordinate is 0.6 from
    // the cube's centre, the others within 0.5.
    const float t[3] = {instance.transform.m0[3] - kMove[0], instance.transform.m1[3] - kMove[1],
                        instance.transform.m2[3] - kMove[2]};
    int outside = 0;
    for (float v : t) outside += std::fabs(std::fabs(v) - 0.6f) < 1e-4f ? 1 : 0;
    EXPECT_EQ(outside, 1);
  }
  EXPECT_EQ(ids.size(), 300u) << "each candidate once";
  EXPECT_TRUE(messages_.got.empty());
}

// All faces: one instance at each of the 12 centroids, hashed by face number.
TEST_F(GeometryInstancingOverTheTracedScene, AllFacesAtTheirCentroids) {
  g_->mode.value[0] = 1.0f;
  g_->surface_distance.value[0] = 0.25f;
  ASSERT_EQ(Run(), 12u);
  const GeometryInstancingParams p = g_->Params();
  std::set<uint32_t> faces;
  for (const Instance& instance : Instances(12)) {
    uint32_t f = 0;
    while (f < 12 && geometry_instancing_hash(p.seed, f) != instance.hash) ++f;
    ASSERT_LT(f, 12u) << "a face's hash";
    faces.insert(f);
    float a[3], b[3], c[3];
    world_face(f, a, b, c);
    SCOPED_TRACE(f);
    ExpectPlacement(instance, geometry_instancing_place(a, b, c, instance.hash, true, p));
  }
  EXPECT_EQ(faces.size(), 12u);
}

// Elimination keeps the first candidate of each cell; a face area limit above the
// cube's faces (0.5 each) spawns nothing.
TEST_F(GeometryInstancingOverTheTracedScene, EliminationAndFaceSize) {
  const struct {
    const char* what;
    int mode;
    bool by_position;
    float position_cell;
    bool by_normal;
    float min_face;
    uint32_t expected;
  } rows[] = {
      {"random, one cell larger than the cube", 0, true, 10.0f, false, 0.0f, 1},
      {"all faces, one cell larger than the cube", 1, true, 10.0f, false, 0.0f, 1},
      {"all faces, by normal: six sides", 1, false, 1.0f, true, 0.0f, 6},
      {"random, by normal: six sides", 0, false, 1.0f, true, 0.0f, 6},
      {"random, both: six sides in one cell", 0, true, 10.0f, true, 0.0f, 6},
      {"random, faces below the limit", 0, false, 1.0f, false, 0.6f, 0},
      {"all faces, faces below the limit", 1, false, 1.0f, false, 0.6f, 0},
      {"all faces, faces at the limit", 1, false, 1.0f, false, 0.5f, 12},
  };
  g_->replicas.value[0] = 300.0f;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_->mode.value[0] = static_cast<float>(row.mode);
    g_->position_based.value[0] = row.by_position ? 1.0f : 0.0f;
    for (int i = 0; i < 3; ++i) g_->position_decimation.value[i] = row.position_cell;
    g_->normal_based.value[0] = row.by_normal ? 1.0f : 0.0f;
    g_->normal_decimation.value[0] = 1.0f;
    g_->min_face_size.value[0] = row.min_face;
    EXPECT_EQ(Run(), row.expected);
  }
  EXPECT_TRUE(messages_.got.empty());
}

// Without the ray-traced scene nothing is dispatched and no message is given: the
// read-back keeps an earlier frame's count, which the status goes on showing. Without a
// source the same.
TEST_F(GeometryInstancingOverTheTracedScene, NoSceneOrNoSourceDispatchesNothing) {
  g_->mode.value[0] = 1.0f;
  ASSERT_EQ(Run(), 12u);
  Run();  // the status shows the read-back of a completed run
  EXPECT_EQ(g_->debug.text, "Instances:12");

  testsupport::HookScope<FrameworkHookTable> no_scene(FrameworkHooks());
  no_scene.set(&FrameworkHookTable::instancing_raytrace_scene, nullptr);
  for (int mode = 0; mode < 2; ++mode) {
    g_->mode.value[0] = static_cast<float>(mode);
    EXPECT_EQ(Run(), 0u) << "the block is uploaded, nothing writes it";
    EXPECT_EQ(read_gpu_words(g_->set()->params_readback)[3], 12u) << "no dispatch, no copy";
    EXPECT_EQ(g_->debug.text, "Instances:12");
  }
  EXPECT_TRUE(messages_.got.empty());

  no_scene.set(&FrameworkHookTable::instancing_raytrace_scene, sceneplayer_raytrace_scene);
  g_->source_input()->connections.clear();
  for (int mode = 0; mode < 2; ++mode) {
    g_->mode.value[0] = static_cast<float>(mode);
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(read_gpu_words(g_->set()->params_readback)[3], 12u);
  }
  EXPECT_TRUE(messages_.got.empty());
}

// The borrowed set goes back to the cache on every path, so the cache does not grow;
// it is cleared only while elimination is on and bound either way.
TEST_F(GeometryInstancingOverTheTracedScene, HashSetIsBorrowedPerRun) {
  g_->mode.value[0] = 1.0f;
  g_->position_based.value[0] = 1.0f;
  for (int i = 0; i < 3; ++i) g_->position_decimation.value[i] = 0.01f;  // every centroid a cell of its own
  ASSERT_EQ(Run(), 12u);
  GpuBuffer* keys = CachedKeys();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(UsedKeys(keys), 12u) << "one key per face centroid";
  const CachedBufferUsage before = gpubufferGetCachedUsage();
  EXPECT_EQ(before.entries_in_use, 0u) << "given back";

  // Off: bound (the program runs) but not cleared: the keys of the last run stay.
  g_->position_based.value[0] = 0.0f;
  EXPECT_EQ(Run(), 12u);
  EXPECT_EQ(UsedKeys(keys), 12u);

  // A hundred frames over every path (valid, no source, no scene, both modes).
  testsupport::HookScope<FrameworkHookTable> scenes(FrameworkHooks());
  const std::vector<int32_t> linked = g_->source_input()->connections;
  for (int frame = 0; frame < 100; ++frame) {
    g_->mode.value[0] = static_cast<float>(frame % 2);
    g_->position_based.value[0] = (frame % 3 == 0) ? 1.0f : 0.0f;
    g_->source_input()->connections = (frame % 5 == 1) ? std::vector<int32_t>{} : linked;
    scenes.set(&FrameworkHookTable::instancing_raytrace_scene,
               frame % 7 == 2 ? nullptr : sceneplayer_raytrace_scene);
    g_->Generate();
  }
  Idle();
  const CachedBufferUsage after = gpubufferGetCachedUsage();
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.entries_in_use, 0u);
}

// A spawn factor decides which candidates spawn; with "alpha to modifier factor" their
// alpha is the factor. A zero cell size (an infinite inverse) still runs.
TEST_F(GeometryInstancingOverTheTracedScene, SpawnFactorAndAlpha) {
  auto* half = new HalfSpaceFactor();
  CurrentRoot->AddComponent(half);
  g_->spawn_input()->connections = {half->out->id};
  g_->OnInputConnected(g_->spawn_input()->id);
  g_->mode.value[0] = 1.0f;
  g_->alpha_to_factor.value[0] = 1.0f;
  uint32_t expected = 0;
  const GeometryInstancingParams p = g_->Params();
  for (uint32_t f = 0; f < 12; ++f) {
    float a[3], b[3], c[3];
    world_face(f, a, b, c);
    expected += geometry_instancing_place(a, b, c, 0, true, p).rows[0][3] > 0.0f ? 1 : 0;
  }
  ASSERT_GT(expected, 0u);
  ASSERT_EQ(Run(), expected) << "the faces whose centroid lies right of x = 0";
  for (const Instance& instance : Instances(expected)) {
    EXPECT_GT(instance.transform.m0[3], 0.0f);
    EXPECT_FLOAT_EQ(instance.alpha, 0.25f);
  }
  g_->alpha_to_factor.value[0] = 0.0f;
  ASSERT_EQ(Run(), expected);
  EXPECT_FLOAT_EQ(Instances(1)[0].alpha, 1.0f);

  g_->spawn_input()->connections.clear();
  g_->OnInputDisconnected(g_->spawn_input()->id);
  g_->position_based.value[0] = 1.0f;
  g_->position_decimation.value[1] = 0.0f;
  EXPECT_GT(Run(), 0u) << "an infinite inverse decimation still runs";
  EXPECT_TRUE(messages_.got.empty());
}

// Switching "mode" selects the other program; nothing is rebuilt.
TEST_F(GeometryInstancingOverTheTracedScene, SwitchingModeRebuildsNothing) {
  Run();
  const int32_t reloads = g_->program_reloads;
  EXPECT_EQ(reloads, 2) << "both programs on the first run";
  ShaderProgram* random = g_->program(0);
  ShaderProgram* all_faces = g_->program(1);
  g_->mode.value[0] = 1.0f;
  EXPECT_EQ(Run(), 12u);
  g_->mode.value[0] = 0.0f;
  EXPECT_EQ(Run(), 1000u);
  EXPECT_EQ(g_->program_reloads, reloads);
  EXPECT_EQ(g_->program(0), random);
  EXPECT_EQ(g_->program(1), all_faces);
  EXPECT_EQ(g_->rebuild_countdown, 0);
}

}  // namespace instancing_geometry_gpu
