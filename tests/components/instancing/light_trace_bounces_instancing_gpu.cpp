// The light and trace-bounces generators on lavapipe with validation on.
// - Light: a real scene player renders a ground plane into a shadow-map capture's depth
//   map (spot and directional); the generator, linked to the capture, places every one
//   of its "replicas" instances on the plane (within a texel's footprint), moved
//   "surface distance" towards the light with +Y towards it.
// - Trace bounces: over the ray tracer's own scene of one cube (support/traced_cube_scene.h)
//   and the scene's voxelizer in the root group, rays from a source set's instances aimed
//   at the cube's near face or its top face end on that face; those aimed elsewhere leave
//   nothing. A program that cannot be bound is reported as an error on every run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/image/image_components.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_light.h"
#include "components/instancing/instancing_trace_bounces.h"
#include "components/scene/primitive.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "components/scene/shadowmap_capture.h"
#include "components/scene/voxelizer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/golden_convert.h"
#include "support/golden_readback.h"
#include "support/gpu_buffer_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/shadow_caster.h"
#include "support/test_components.h"
#include "system/vulkan/vulkan_device.h"
#include "support/traced_cube_scene.h"

namespace light_trace_bounces_gpu {

using testsupport::read_gpu_buffer;
using testsupport::read_gpu_words;

struct Messages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override { got.emplace_back(severity, text); }
  std::vector<std::pair<int, std::string>> got;
};

struct Instance {
  float rows[3][4];
  float color[4];
  uint32_t hash;
};
std::vector<Instance> instances_of(const InstancingBuffers* set, uint32_t n) {
  const std::vector<uint8_t> transforms = read_gpu_buffer(set->transforms);
  const std::vector<uint8_t> colors = read_gpu_buffer(set->colors);
  const std::vector<uint32_t> hashes = read_gpu_words(set->hash);
  std::vector<Instance> out(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::memcpy(out[i].rows, transforms.data() + size_t{i} * sizeof(InstanceTransform), sizeof(InstanceTransform));
    for (int c = 0; c < 4; ++c) {
      uint16_t half;
      std::memcpy(&half, colors.data() + size_t{i} * 8 + c * 2, 2);
      out[i].color[c] = testsupport::half_to_float(half);
    }
    out[i].hash = hashes[i];
  }
  return out;
}
float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// ---------------------------------------------------------------------------------------
// Light

constexpr int kWidth = 32;
constexpr int kHeight = 16;
constexpr uint32_t kResolution = 64;

// Depth only: the plane's corners through the shadow view's matrices.
constexpr const char* kPlaneVertex = R"(#version 460
layout(std430) readonly buffer Positions { vec4 positions[]; };
layout(std140, row_major) uniform PlaneParams { mat4 mViewProjection; } plane_params;
void main() { gl_Position = plane_params.mViewProjection * positions[gl_VertexIndex]; }
)";
constexpr const char* kPlaneFragment = R"(#version 460
void main() {}
)";

// Processed whether or not anything consumes its set, as a linked renderer would have it.
class ProcessedLight : public instancinglightfx {
 public:
  using instancinglightfx::instancinglightfx;
  bool IsOnDemand() override { return false; }
};

class LightInstancingOverACapture : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "scene");
    scene_components_init();
    instancing_components_init();
    entReleaseRetired();
    player_ = static_cast<sceneplayerfx*>(ComponentTypeRegistry[sceneplayerfx::kTypeIndex].factory("sp"));
    CurrentRoot->AddComponent(player_);
    ShaderProgram* program = Program("ground", kPlaneVertex, kPlaneFragment);
    const float s = 30.0f;
    // The ground y = 0 from -30 to 30 in x and z.
    Vertices(0, {{-s, 0, -s, 1}, {s, 0, -s, 1}, {s, 0, s, 1}, {-s, 0, -s, 1}, {s, 0, s, 1}, {-s, 0, s, 1}});
    CurrentRoot->AddComponent(new testsupport::ShadowCaster("ground", program, positions_, "PlaneParams", 6));
    ComponentStatusListeners.push_back(&messages_);
  }
  void TearDown() override {
    std::erase(ComponentStatusListeners, &messages_);
    SceneLayerPasses::TearDown();
  }
  void AfterProjectReset() override { entReleaseRetired(); }

  void Frame(int frame) {
    FrameNumber = frame;
    entReleaseRetired();
    render_project_frame(Timestep{frame / 60.0f, 1.0f / 60.0f, false});
    Idle();
  }

  // A capture above the ground looking down, linked to the player.
  shadowmapcapturefx* AddCapture(int type, const float rotation[3]) {
    auto* capture =
        static_cast<shadowmapcapturefx*>(ComponentTypeRegistry[shadowmapcapturefx::kTypeIndex].factory("capture"));
    capture->AddChildPin();
    capture->AddEntityPin();
    CurrentRoot->AddComponent(capture);
    capture->type.value[0] = static_cast<float>(type);
    capture->resolution.value[0] = static_cast<float>(kResolution);
    capture->position.value[1] = kHeightAbove;
    for (int i = 0; i < 3; ++i) capture->rotation.value[i] = rotation[i];
    capture->dimensions.value[0] = 12.0f;
    capture->dimensions.value[1] = 12.0f;
    capture->near_plane.value[0] = 0.5f;
    capture->far_plane.value[0] = 20.0f;
    capture->fov.value[0] = 60.0f;
    capture->ApplyVariables();
    player_->fx->connections.push_back(capture->all_outputs[0]->id);
    player_->OnInputConnected(player_->fx->id);
    return capture;
  }
  ProcessedLight* AddLight(shadowmapcapturefx* capture, float replicas, float surface_distance) {
    auto* light = new ProcessedLight("L");
    CurrentRoot->AddComponent(light);
    light->replicas.value[0] = replicas;
    light->surface_distance.value[0] = surface_distance;
    light->source_input()->connections = {capture->all_outputs[0]->id};
    light->OnInputConnected(light->source_input()->id);
    return light;
  }

  void ExpectInstancesOnTheGround(int type, const float rotation[3]);

  static constexpr float kHeightAbove = 4.0f;
  sceneplayerfx* player_ = nullptr;
  Messages messages_;
  testsupport::SceneHooksScope scene_hooks_;
};

// Every one of the announced instances (100: one whole group and a part of another) lies
// on the ground within a texel's footprint once moved back by the surface distance, +Y
// towards the light, scaled by the mask (1), white; each from its own texel try.
void LightInstancingOverACapture::ExpectInstancesOnTheGround(int type, const float rotation[3]) {
  shadowmapcapturefx* capture = AddCapture(type, rotation);
  ProcessedLight* light = AddLight(capture, 100.0f, 0.25f);
  // The capture's mask is converted after the generator's run in the same span: the
  // second frame reads the first frame's mask.
  Frame(1);
  Frame(2);
  EXPECT_EQ(light->last_groups, 2u);
  const std::vector<uint32_t> block = read_gpu_words(light->set()->params_buffer);
  ASSERT_EQ(block.size(), 4u);
  EXPECT_EQ(block[0], 100u);
  EXPECT_EQ(block[3], 100u) << "the announced count";

  const bool directional = type == 1;
  const float capture_position[3] = {0.0f, kHeightAbove, 0.0f};
  const Matrix r = capture->ItemTransform();
  const float forward[3] = {r.at(0, 2), r.at(1, 2), r.at(2, 2)};  // the capture's +Z in the world
  std::set<uint32_t> hashes;
  int on_ground = 0;
  for (const Instance& instance : instances_of(light->set(), 100)) {
    const float p[3] = {instance.rows[0][3], instance.rows[1][3], instance.rows[2][3]};
    float towards[3];
    for (int i = 0; i < 3; ++i) towards[i] = directional ? -forward[i] : capture_position[i] - p[i];
    const float distance = length3(towards);
    ASSERT_GT(distance, 0.0f);
    for (float& v : towards) v /= distance;
    float ground[3];
    for (int i = 0; i < 3; ++i) ground[i] = p[i] - towards[i] * 0.25f;
    // One texel seen from the capture at that distance (of the box for a directional one).
    const float texel = directional ? 12.0f / kResolution
                                    : (distance + 0.25f) * 2.0f * std::tan(30.0f * 3.1415927f / 180.0f) / kResolution;
    EXPECT_NEAR(ground[1], 0.0f, texel) << "at (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    on_ground += std::fabs(ground[1]) <= texel;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(instance.rows[i][1], towards[i], 1e-3f) << "+Y towards the light";
      EXPECT_NEAR(instance.color[i], 1.0f, 1e-3f);
    }
    hashes.insert(instance.hash);
  }
  EXPECT_EQ(on_ground, 100);
  EXPECT_EQ(hashes.size(), 100u) << "every slot written by its own instance";
  EXPECT_TRUE(messages_.got.empty());
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(LightInstancingOverACapture, SpotCaptureLookingDownAndAhead) {
  const float rotation[3] = {60.0f, 0.0f, 0.0f};
  ExpectInstancesOnTheGround(0, rotation);
}

TEST_F(LightInstancingOverACapture, DirectionalCaptureLookingStraightDown) {
  const float rotation[3] = {90.0f, 0.0f, 0.0f};
  ExpectInstancesOnTheGround(1, rotation);
}

// "only on mask edge" over a capture whose mask is set everywhere: only texels at the
// border of the map have a neighbour outside it, so every instance sits in the outermost
// texel ring of the capture's view.
TEST_F(LightInstancingOverACapture, OnlyOnTheMaskEdge) {
  const float rotation[3] = {60.0f, 0.0f, 0.0f};
  shadowmapcapturefx* capture = AddCapture(0, rotation);
  ProcessedLight* light = AddLight(capture, 64.0f, 0.0f);
  light->only_on_mask_edge.value[0] = 1.0f;
  Frame(1);
  Frame(2);
  const Matrix r = capture->ItemTransform();
  const float t = std::tan(30.0f * 3.1415927f / 180.0f);
  int placed = 0;
  for (const Instance& instance : instances_of(light->set(), 64)) {
    if (instance.rows[0][0] == 0.0f && instance.rows[1][1] == 0.0f && instance.rows[2][2] == 0.0f) continue;
    ++placed;
    // Into the capture's space (R^T (p - C)), then to the map's uv.
    const float d[3] = {instance.rows[0][3], instance.rows[1][3] - kHeightAbove, instance.rows[2][3]};
    float local[3];
    for (int i = 0; i < 3; ++i) local[i] = r.at(0, i) * d[0] + r.at(1, i) * d[1] + r.at(2, i) * d[2];
    const float u = (local[0] / (local[2] * t) + 1.0f) / 2.0f;
    const float v = (1.0f - local[1] / (local[2] * t)) / 2.0f;
    const float border = std::min(std::min(u, 1.0f - u), std::min(v, 1.0f - v));
    EXPECT_LT(border, 1.01f / kResolution) << "uv (" << u << ", " << v << ")";
  }
  // Each instance has 16 tries at a ring of 252 of the 4096 texels: most find one.
  EXPECT_GT(placed, 32);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A loaded project draws the light generator's set: a scene player, a camera at
// (0, 0, -7) looking down +z, a lamp, the output buffer; a floor (a primitive plane at
// y = -12, out of the camera's view) seen by a directional capture looking straight
// down; the generator (replicas from the test, "surface distance" 10, so its instances
// float at y = -2, in view) and small cubes drawing its set (casting no shadow, so that
// the capture keeps seeing the floor only).
std::string light_drawing_graph() {
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13, 16]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 71, 73]}],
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
     {"name": "intensity", "type": 0, "value": {"v": 8}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]},
  {"type": "ShadowmapCapture", "name": "capture", "id": 8, "uuid": 108,
   "outputs": [{"id": 16}, {"id": 17}, {"id": 18}],
   "variables": {"branch_name": "capture", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "resolution", "type": 1, "value": {"v": 64}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 0, "z": 0}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "dimensions", "type": 5, "value": {"x": 6, "y": 6, "z": 0}},
     {"name": "near", "type": 0, "value": {"v": 0.5}},
     {"name": "far", "type": 0, "value": {"v": 40}}]}},
  {"type": "Primitive", "name": "floor", "id": 14, "uuid": 114, "outputs": [{"id": 70}, {"id": 71}],
   "variables": {"branch_name": "floor", "variables": [
     {"name": "type", "type": 6, "value": {"v": 7}},
     {"name": "radius 1", "type": 0, "value": {"v": 20}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": -12, "z": 0}}]}},
  {"type": "InstancingLight", "name": "scatter", "id": 12, "uuid": 112, "outputs": [{"id": 60}],
   "inputs": [{"name": "fx_ent", "outputs": [16]}],
   "variables": {"branch_name": "scatter", "variables": [
     {"name": "replicas", "type": 1, "value": {"v": 0}},
     {"name": "surface distance", "type": 0, "value": {"v": 10}}]}},
  {"type": "Primitive", "name": "dots", "id": 15, "uuid": 115, "outputs": [{"id": 72}, {"id": 73}],
   "inputs": [{"name": "inst", "outputs": [60]}],
   "variables": {"branch_name": "dots", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 0.2}},
     {"name": "shadow cast", "type": 9, "value": {"v": 0}}]}}]})";
}

class LightInstancingDrawn : public testsupport::SceneLayerPasses {
 protected:
  static constexpr int kDrawWidth = 64;
  static constexpr int kDrawHeight = 36;
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kDrawWidth, kDrawHeight, "drawn");
    scene_components_init();
    image_components_init();
    instancing_components_init();
    entReleaseRetired();
  }
  void AfterProjectReset() override { entReleaseRetired(); }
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
      entReleaseRetired();
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  // Pixels of the G-buffer's albedo that differ from the background, and their mean row.
  std::pair<int, double> Changed(const testsupport::RgbaImage& image, const testsupport::RgbaImage& background) {
    int pixels = 0;
    double rows = 0.0;
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint8_t* a = image.at(x, y);
        const uint8_t* b = background.at(x, y);
        if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24) {
          ++pixels;
          rows += y;
        }
      }
    return {pixels, pixels ? rows / pixels : -1.0};
  }
  int frame_ = 1;
  testsupport::SceneHooksScope scene_hooks_;
};

// Nothing asked: nothing drawn over the background; 200 instances asked: small cubes
// appear, all below the middle of the view (y = -2 seen from y = 0), every instance on
// the floor's image.
TEST_F(LightInstancingDrawn, APrimitiveRendererDrawsTheSet) {
  Load(light_drawing_graph());
  instancinglightfx* scatter = nullptr;
  for (EngineComponent* c : CurrentRoot->components)
    if (auto* found = dynamic_cast<instancinglightfx*>(c)) scatter = found;
  ASSERT_NE(scatter, nullptr);
  auto albedo = [this] { return testsupport::read_golden_image(layer_->Current(RT_COLOR0)->id); };
  FramesTo(3);
  const testsupport::RgbaImage background = albedo();
  scatter->replicas.value[0] = 200.0f;
  FramesTo(frame_ + 3);
  const auto [pixels, mean_row] = Changed(albedo(), background);
  EXPECT_GT(pixels, 20) << "cubes at the light's instances";
  EXPECT_GT(mean_row, kDrawHeight / 2.0) << "below the middle of the view";
  EXPECT_GT(scatter->last_groups, 0u);
  // The floor's 10 below the capture, every instance moved 10 back up towards it.
  for (const Instance& instance : instances_of(scatter->set(), 200)) {
    EXPECT_NEAR(instance.rows[1][3], -2.0f, 1e-3f);
    EXPECT_LE(std::fabs(instance.rows[0][3]), 3.0f) << "within the capture's 6 x 6 box";
    EXPECT_LE(std::fabs(instance.rows[2][3]), 3.0f);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// ---------------------------------------------------------------------------------------
// Trace bounces

// Publishes an instance set made here, as a generator publishes its own on "inst".
class SourceSet : public OneOutputComponent {
 public:
  SourceSet(const std::string& name, const std::vector<InstanceTransform>& transforms)
      : OneOutputComponent(114, name) {
    const uint32_t n = static_cast<uint32_t>(transforms.size());
    set_ = instancing_create_buffers(n);
    gpubufferUploadNow(set_->transforms, 0, transforms.size() * sizeof(InstanceTransform), transforms.data());
    // Half-float colours: (0.5, 0.25, 1, 1).
    std::vector<uint16_t> colors;
    for (uint32_t i = 0; i < n; ++i) colors.insert(colors.end(), {0x3800, 0x3400, 0x3c00, 0x3c00});
    gpubufferUploadNow(set_->colors, 0, colors.size() * 2, colors.data());
    set_->params = InstanceParams{static_cast<int32_t>(n), 3, 0, static_cast<int32_t>(n)};
    gpubufferUploadNow(set_->params_buffer, 0, sizeof(InstanceParams), &set_->params);
    record_.name = name + "/internal";
    record_.buffers = set_;
    Publish("inst", PinTypeInstances, &record_);
  }
  ~SourceSet() override { instancing_destroy_buffers(set_); }
  InstancingBuffers* set_ = nullptr;
  InstancingResource record_;
};

// Identity axes at p (+Z forward), or turned half a turn about Y (+Z backwards).
InstanceTransform source_at(float x, float y, float z, bool backwards = false) {
  const float sx = backwards ? -1.0f : 1.0f;
  return InstanceTransform{{sx, 0, 0, x}, {0, 1, 0, y}, {0, 0, sx, z}};
}

class TraceBouncesOverTheTracedCube : public testsupport::TracedCubeScene {
 protected:
  void SetUp() override {
    TracedCubeScene::SetUp();
    if (HasFatalFailure()) return;
    instancing_components_init();
    ComponentStatusListeners.push_back(&messages_);
    FrameNumber = 1;
    render_project_frame(Timestep{1.0f / 60.0f, 1.0f / 60.0f, false});
    Idle();
    ASSERT_NE(tracer_->scene, nullptr);
    ASSERT_NE(CurrentRaytracer, nullptr);
    // The scene's voxelizer, held by the root group itself (added after the frame: only
    // its presence matters here).
    CurrentRoot->AddComponent(ComponentTypeRegistry[voxelizationfx::kTypeIndex].factory("vox"));
    trace_ = static_cast<instancingtracebouncesfx*>(
        ComponentTypeRegistry[instancingtracebouncesfx::kTypeIndex].factory("T"));
    CurrentRoot->AddComponent(trace_);
  }
  void TearDown() override {
    std::erase(ComponentStatusListeners, &messages_);
    SceneLayerPasses::TearDown();
  }
  SourceSet* Source(const std::vector<InstanceTransform>& transforms) {
    auto* source = new SourceSet("S", transforms);
    CurrentRoot->AddComponent(source);
    trace_->source_input()->connections = {source->out->id};
    trace_->OnInputConnected(trace_->source_input()->id);
    return source;
  }
  uint32_t Run() {
    trace_->Generate(nullptr, trace_->Transform());
    Idle();
    return read_gpu_words(trace_->set()->params_buffer)[3];
  }

  instancingtracebouncesfx* trace_ = nullptr;
  Messages messages_;
};

// 1000 sources with "Bounces" 4: 4000 slots, 1000 invocations. The 750 aimed at the
// cube's near face (z = 0.5) from z = -1 end there, once each (the mirror ray leaves the
// cube), +Y against the ray, scaled and coloured as their source; the 250 aimed away hit
// nothing. "Position" moves every ray.
TEST_F(TraceBouncesOverTheTracedCube, RaysAimedAtTheWallHitIt) {
  std::vector<InstanceTransform> transforms;
  std::set<std::pair<int, int>> aimed;  // (x, y) in thousandths
  for (uint32_t i = 0; i < 1000; ++i) {
    const float x = -0.45f + 0.9f * static_cast<float>(i % 25) / 24.0f;
    const float y = -0.2f + 0.9f * static_cast<float>((i / 25) % 40) / 39.0f;
    const bool away = i % 4 == 3;
    transforms.push_back(source_at(x - 0.05f, y, -1.0f, away));
    if (!away) aimed.insert({static_cast<int>(std::lround(x * 1000)), static_cast<int>(std::lround(y * 1000))});
  }
  Source(transforms);
  trace_->position.value[0] = 0.05f;
  const uint32_t produced = Run();
  EXPECT_EQ(trace_->set()->count, 4000u);
  EXPECT_EQ(trace_->last_threads, 1000u);
  EXPECT_EQ((trace_->last_threads + 63) / 64, 16u);
  ASSERT_EQ(produced, 750u) << Log();

  std::set<std::pair<int, int>> hit;
  for (const Instance& instance : instances_of(trace_->set(), produced)) {
    const float x = instance.rows[0][3], y = instance.rows[1][3], z = instance.rows[2][3];
    EXPECT_NEAR(z, kCubeCentre[2] - kCubeHalf, 1e-4f);
    hit.insert({static_cast<int>(std::lround(x * 1000)), static_cast<int>(std::lround(y * 1000))});
    EXPECT_NEAR(instance.rows[0][1], 0.0f, 1e-5f);
    EXPECT_NEAR(instance.rows[1][1], 0.0f, 1e-5f);
    EXPECT_NEAR(instance.rows[2][1], -1.0f, 1e-5f) << "+Y against the ray";
    EXPECT_NEAR(instance.color[0], 0.5f, 1e-3f);
    EXPECT_NEAR(instance.color[1], 0.25f, 1e-3f);
  }
  EXPECT_EQ(hit, aimed) << "one hit straight ahead of every aimed source, moved by \"Position\"";
  EXPECT_TRUE(messages_.got.empty());
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A ray meeting the near face at 45 degrees is mirrored there and leaves the cube: one
// instance on the face, +Y along the face's normal towards the ray; so does a ray straight
// down onto the top face, which lies on the scene box's upper plane; a source beside the
// cube leaves nothing.
TEST_F(TraceBouncesOverTheTracedCube, OneHitThenTheMirrorRayLeaves) {
  // From (0.1, 1.25, -0.25) down and forward: meets z = 0.5 at y = 0.5.
  const float c = std::sqrt(0.5f);
  const InstanceTransform oblique{{1, 0, 0, 0.1f}, {0, c, -c, 1.25f}, {0, c, c, -0.25f}};
  // From (-0.2, 1.75, 1.2) straight down (+Z along -Y): meets y = 0.75.
  const InstanceTransform down{{1, 0, 0, -0.2f}, {0, 0, -1, 1.75f}, {0, 1, 0, 1.2f}};
  Source({oblique, source_at(3.0f, 0.0f, -1.0f), down});
  const uint32_t produced = Run();
  ASSERT_EQ(produced, 2u) << Log();
  struct Expected {
    const char* face;
    float at[3];
    float y_axis[3];  // +Y along the face's normal, towards the ray
  } expected[] = {{"near", {0.1f, 0.5f, 0.5f}, {0.0f, 0.0f, -1.0f}}, {"top", {-0.2f, 0.75f, 1.2f}, {0.0f, 1.0f, 0.0f}}};
  const std::vector<Instance> hits = instances_of(trace_->set(), 2);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.face);
    const Instance* hit = nullptr;
    for (const Instance& h : hits)
      if (std::fabs(h.rows[1][3] - e.at[1]) < 1e-3f) hit = &h;
    ASSERT_NE(hit, nullptr) << "an instance on the face";
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(hit->rows[r][3], e.at[r], 1e-4f) << "row " << r;
      EXPECT_NEAR(hit->rows[r][1], e.y_axis[r], 1e-5f) << "row " << r;
    }
  }
  EXPECT_EQ(trace_->set()->count, 12u) << "4 bounces x 3 sources";
  EXPECT_EQ(trace_->last_threads, 3u);
}

// A program that cannot be bound (its build failed) dispatches nothing and is reported
// as an error on every run.
TEST_F(TraceBouncesOverTheTracedCube, AProgramThatCannotBeBoundIsReported) {
  Source({source_at(0.0f, 0.0f, -1.0f)});
  ShaderProgram* program = trace_->program();
  ASSERT_NE(program, nullptr);
  const uint32_t was = program->failed;
  program->failed = 1;
  Run();
  Run();
  program->failed = was;
  ASSERT_EQ(messages_.got.size(), 2u);
  // The program itself built: its log has no line to show, so only the severity is
  // checked here.
  for (const auto& message : messages_.got) EXPECT_EQ(message.first, 2);
  EXPECT_EQ(read_gpu_words(trace_->set()->params_buffer)[3], 0u) << "nothing ran";
  messages_.got.clear();
  EXPECT_EQ(Run(), 1u);
  EXPECT_TRUE(messages_.got.empty());
}

// A primitive renderer linked to the generator and to the scene player draws a small
// cube at each hit: nothing over the frame while no source is linked, then cubes on the
// near face once 25 sources aim at it.
TEST_F(TraceBouncesOverTheTracedCube, APrimitiveRendererDrawsTheSet) {
  std::vector<InstanceTransform> transforms;
  for (int i = 0; i < 25; ++i)
    transforms.push_back(source_at(-0.4f + 0.2f * static_cast<float>(i % 5), -0.15f + 0.2f * static_cast<float>(i / 5), -1.0f));
  auto* source = new SourceSet("S", transforms);
  CurrentRoot->AddComponent(source);

  auto* dots = static_cast<primitivefx*>(ComponentTypeRegistry[primitivefx::kTypeIndex].factory("dots"));
  CurrentRoot->AddComponent(dots);
  dots->type.value[0] = 1.0f;  // a cube
  dots->radius1.value[0] = 0.08f;
  dots->shadow_cast.value[0] = 0.0f;
  dots->ApplyVariables();
  dots->AddChildPin();
  dots->AddEntityPin();
  InputPin* inst = dots->FindInputPin("inst");
  ASSERT_NE(inst, nullptr);
  inst->connections = {trace_->output()->id};
  dots->OnInputConnected(inst->id);
  sceneplayerfx* player = nullptr;
  for (EngineComponent* c : CurrentRoot->components)
    if (auto* found = dynamic_cast<sceneplayerfx*>(c)) player = found;
  ASSERT_NE(player, nullptr);
  ASSERT_NE(player->child_pin, nullptr);
  player->child_pin->connections.push_back(dots->entity_pin->id);
  player->OnInputConnected(player->child_pin->id);

  auto albedo = [this] { return testsupport::read_golden_image(layer_->Current(RT_COLOR0)->id); };
  auto frames = [](int first, int last) {
    for (int f = first; f <= last; ++f) {
      FrameNumber = f;
      render_project_frame(Timestep{f / 60.0f, 1.0f / 60.0f, false});
      vkQueueWaitIdle(vulkanState().graphics_queue);
    }
  };
  frames(2, 4);
  const testsupport::RgbaImage background = albedo();
  trace_->source_input()->connections = {source->out->id};
  trace_->OnInputConnected(trace_->source_input()->id);
  frames(5, 7);
  EXPECT_EQ(read_gpu_words(trace_->set()->params_buffer)[3], 25u);
  const testsupport::RgbaImage drawn = albedo();
  int changed = 0;
  for (uint32_t y = 0; y < drawn.height; ++y)
    for (uint32_t x = 0; x < drawn.width; ++x) {
      const uint8_t* a = drawn.at(x, y);
      const uint8_t* b = background.at(x, y);
      changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
    }
  EXPECT_GT(changed, 10) << "cubes at the hits";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace light_trace_bounces_gpu
