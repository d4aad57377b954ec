// Mesh renderers drawing lit on lavapipe with validation on, at a small 16:9 size: a
// project graph (scene player on its camera component, a shadow-casting spot light, a
// sphere and a floor each drawn by a mesh renderer, an output buffer) loaded through the
// graph loader, with the sphere and the floor registered as object-list resources. The
// final image is held by goldens; pixel probes check the slot and renderer switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/project_loader.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/modifier_snippet.h"
#include "components/image/image_components.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_manual.h"
#include "components/instancing/replicator.h"
#include "components/modifiers/frustum_normal_proximity_factors.h"
#include "components/scene/camera_component.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/core/skinned_mesh.h"
#include "engine/core/frame_items.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/image/image.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/golden.h"
#include "support/golden_convert.h"
#include "support/golden_readback.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/test_components.h"
#include "support/test_dirs.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/file_load_status.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr int kWidth = 160;
constexpr int kHeight = 90;

// The player on the camera component (index 1), the light and both renderers as its
// children, the output buffer finishing the player's image.
const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 41, 42]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2.5, "z": -7}},
     {"name": "Rotation", "type": 5, "value": {"x": 15, "y": 0, "z": 0}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
     {"name": "shadowmap resolution", "type": 6, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": {"x": -1, "y": 4, "z": 0}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 30}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "Meshrenderer", "name": "sphere", "id": 5, "uuid": 105, "outputs": [{"id": 41}],
   "variables": {"branch_name": "sphere", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "test/sphere", "resource_type": 5}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 0.5, "z": 0.5}}]}},
  {"type": "Meshrenderer", "name": "floor", "id": 6, "uuid": 106, "outputs": [{"id": 42}],
   "variables": {"branch_name": "floor", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "test/floor", "resource_type": 5}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]}]})";

GeometryInformation* sphere_geometry(int subdivisions = 3) {
  const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
  TriangleMesh* sphere = meshCreateIcoSphere(subdivisions);
  GeometryInformation* geometry = geomFromTriangleMesh(attributes, sphere);
  meshDestroy(sphere);
  return geometry;
}

GeometryInformation* floor_geometry() {
  const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
  TriangleMesh* quad = meshCreate(4, 2);
  const float corners[12] = {-3, -0.5f, -2, -3, -0.5f, 4, 3, -0.5f, 4, 3, -0.5f, -2};
  const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};  // counter-clockwise seen from above
  std::memcpy(quad->positions, corners, sizeof(corners));
  std::memcpy(quad->triangles, triangles, sizeof(triangles));
  GeometryInformation* geometry = geomFromTriangleMesh(attributes, quad);
  meshDestroy(quad);
  return geometry;
}

// The global variable tree as the program saves it beside the graph: the components'
// own values travel in graph.json, the tree holds the "globals" branch.
const char* kVariables = R"({"branch_name": "", "children": [{"branch_name": "globals", "variables": []}]})";
// The timeline row that presents the project.
const char* kSequencer = R"({"projects": [{"name": "meshes", "ranges": [{"frame_start": 0, "frame_end": 10000}]}]})";

class MeshRendererGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "meshes");
    scene_components_init();
    image_components_init();

    // The sphere and the floor are in the registry before the graph names them.
    for (auto [name, geometry] : {std::pair{"test/sphere", sphere_geometry()}, std::pair{"test/floor", floor_geometry()}}) {
      ASSERT_NE(geometry, nullptr);
      std::vector<Object*> objects{entCreateObject(geometry)};
      geomGetBounds(geometry, objects[0]->bounds);
      objects_.push_back(objects[0]);
      register_object_resource(name, objects);
    }

    // The project folder as the program reads it at start-up, loaded by its loader: the
    // variable tree first, then resources, graph and timeline. The loader shows its
    // image only in player mode, which has a window to show it in.
    const fs::path folder = dir_ / "assets" / "projects" / "meshes";
    fs::create_directories(folder);
    testsupport::write_file(folder / "graph.json", kGraph);
    testsupport::write_file(folder / "variables.json", kVariables);
    testsupport::write_file(folder / "resources.json", "{}");
    testsupport::write_file(folder / "sequencer.json", kSequencer);
    const std::vector<uint8_t> loader_image(4 * 4 * 4, 255);
    ASSERT_TRUE(imgSavePNG((dir_ / "assets" / kLoaderImagePath).string(), loader_image.data(), 4, 4));
    ProjectList.push_back(CurrentProject);
    cmdline_store(std::vector<std::string>{"solvane", "-ui"});
    ASSERT_NE(CvarTreeLoad(CurrentProject->path + "/variables.json"), nullptr) << Log();
    fx_setup_ctx(kWidth, kHeight);
    cmdline_store(std::vector<std::string>{"solvane"});
    ASSERT_FALSE(fileLoadFailed(CurrentProject->GraphPath())) << Log();
    ASSERT_EQ(ErrorLines(), 0) << Log();

    for (EngineComponent* c : CurrentRoot->components) {
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) (r->name == "sphere" ? sphere_ : floor_) = r;
      if (auto* p = dynamic_cast<sceneplayerfx*>(c)) player_ = p;
      if (auto* l = dynamic_cast<camerafx*>(c)) lens_ = l;
    }
    ASSERT_NE(sphere_, nullptr);
    ASSERT_NE(floor_, nullptr);
    ASSERT_NE(player_, nullptr);
    ASSERT_NE(lens_, nullptr);
    EXPECT_EQ(player_->camera_idx.value[0], 1.0f) << "stored values reach the components";
  }
  void TearDown() override {
    Idle();
    SceneLayerPasses::TearDown();
    meshrenderer_apply_skinning = saved_skinning_;
  }

  // Project frames up to and including `last`, drained.
  void FramesTo(int last) {
    for (; frame_ <= last; ++frame_) {
      FrameNumber = frame_;
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  testsupport::RgbaImage Final() { return testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id); }
  static std::array<float, 3> Pixel(const testsupport::RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.at(x, y);
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
  }
  static float Luma(const std::array<float, 3>& c) { return c[0] + c[1] + c[2]; }

  // Which renderer drew each pixel of the last frame, row 0 at the top: the frame
  // material index the G-buffer holds there, mapped to the entry's owner (null for the
  // background and for entries of no component).
  struct Owners {
    std::vector<const EngineComponent*> pixels;
    const EngineComponent* at(uint32_t x, uint32_t y) const { return pixels[y * kWidth + x]; }
    int Count(const EngineComponent* c) const { return static_cast<int>(std::count(pixels.begin(), pixels.end(), c)); }
    // Runs of pixels of c along row y.
    int RunsInRow(const EngineComponent* c, uint32_t y) const {
      int runs = 0;
      for (uint32_t x = 0; x < kWidth; ++x) runs += at(x, y) == c && (x == 0 || at(x - 1, y) != c);
      return runs;
    }
    // Mean row of c's pixels (-1 without any).
    float MeanRow(const EngineComponent* c) const {
      double sum = 0;
      int n = 0;
      for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] == c) sum += static_cast<double>(i / kWidth), ++n;
      return n ? static_cast<float>(sum / n) : -1.0f;
    }
  };
  Owners DrawnBy() {
    Idle();
    const std::vector<uint8_t> texels =
        testsupport::read_texture(layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS)->id);
    Owners owners;
    owners.pixels.assign(static_cast<size_t>(kWidth) * kHeight, nullptr);
    if (texels.size() < owners.pixels.size() * 8) {
      ADD_FAILURE() << "the material target reads back " << texels.size() << " bytes";
      return owners;
    }
    for (size_t i = 0; i < owners.pixels.size(); ++i) {
      uint16_t index;  // rgba16ui: the frame material index is in green
      std::memcpy(&index, &texels[i * 8 + 2], sizeof(index));
      if (index == 0 || index >= FrameMaterials.count) continue;
      const uint64_t owner = FrameMaterials.slots[index].owner_uuid;
      for (meshrendererfx* r : {sphere_, floor_})
        if (owner == r->uuid) owners.pixels[i] = r;
    }
    return owners;
  }

 public:
  meshrendererfx* sphere_ = nullptr;
  meshrendererfx* floor_ = nullptr;
  sceneplayerfx* player_ = nullptr;
  camerafx* lens_ = nullptr;
  std::vector<Object*> objects_;
  int frame_ = 1;
  MeshSkinningFunction saved_skinning_ = meshrenderer_apply_skinning;
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

TEST_F(MeshRendererGpu, LoadedProjectDrawsLitMeshes) {
  FramesTo(10);
  EXPECT_GOLDEN(Final(), "frame_10");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(MeshRendererGpu, WireframeDrawsLines) {
  for (meshrendererfx* r : {sphere_, floor_}) r->wireframe.value[0] = 1.0f;
  FramesTo(10);
  EXPECT_GOLDEN(Final(), "frame_10_wireframe");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Where the sphere's lit top and the sphere's shadow on the floor fall in frame 10.
constexpr uint32_t kSphereX = 80, kSphereY = 40;
constexpr uint32_t kShadowX = 86, kShadowY = 57;

TEST_F(MeshRendererGpu, SwitchesProbedAtTheSphereAndItsShadow) {
  FramesTo(10);
  const testsupport::RgbaImage reference = Final();
  const float sphere = Luma(Pixel(reference, kSphereX, kSphereY));
  const float shadow = Luma(Pixel(reference, kShadowX, kShadowY));
  ASSERT_GT(sphere, 1.5f) << "the sphere's top is lit";
  ASSERT_LT(shadow, 1.5f) << "the floor is in the sphere's shadow";

  struct Row {
    const char* what;
    std::function<void(MeshRendererGpu&)> change;
    bool sphere_drawn;
    bool shadow_cast;
  };
  const Row rows[] = {
      {"slot \"visible\" off", [](MeshRendererGpu& t) { t.sphere_->slots[0].visible.value[0] = 0.0f; }, false, false},
      {"\"shadow cast\" off", [](MeshRendererGpu& t) { t.sphere_->shadow_cast.value[0] = 0.0f; }, true, false},
      {"hidden surface",
       [](MeshRendererGpu& t) { t.sphere_->current_object->geometry->surfaces[0]->hidden = true; }, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.change(*this);
    FramesTo(frame_ + 2);
    const testsupport::RgbaImage image = Final();
    const float sphere_now = Luma(Pixel(image, kSphereX, kSphereY));
    const float shadow_now = Luma(Pixel(image, kShadowX, kShadowY));
    if (row.sphere_drawn) {
      EXPECT_NEAR(sphere_now, sphere, 0.1f);
    } else {
      EXPECT_LT(sphere_now, 0.3f) << "background where the sphere was";
    }
    if (row.shadow_cast) {
      EXPECT_NEAR(shadow_now, shadow, 0.1f);
    } else {
      EXPECT_GT(shadow_now, shadow + 0.5f) << "the floor lit where the shadow fell";
    }
    // Back to the reference scene for the next row.
    sphere_->slots[0].visible.value[0] = 1.0f;
    sphere_->shadow_cast.value[0] = 1.0f;
    sphere_->current_object->geometry->surfaces[0]->hidden = false;
    FramesTo(frame_ + 2);
    EXPECT_NEAR(Luma(Pixel(Final(), kShadowX, kShadowY)), shadow, 0.1f);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The Geometry pass names the renderer's frame item and resets the partition entries
// every frame, even without a ray tracer to fill them.
TEST_F(MeshRendererGpu, GeometryPassItemAndPartitionReset) {
  FramesTo(2);
  std::fill(std::begin(sphere_->partition_entries), std::end(sphere_->partition_entries), 7);
  FrameItemList.clear();
  FramesTo(3);
  EXPECT_TRUE(sphere_->GetSubItems().empty());
  for (int32_t entry : sphere_->partition_entries) ASSERT_EQ(entry, -1);
  int named = 0;
  for (const FrameItem& item : FrameItemList)
    if (item.component == sphere_->instance_id && item.index == -1) {
      ++named;
      EXPECT_EQ(item.name, "sphere");
      EXPECT_EQ(std::memcmp(item.bounds, sphere_->current_object->bounds, sizeof(item.bounds)), 0);
    }
  EXPECT_EQ(named, 1);
}

// The statistics line of a selected renderer comes from a read-back copy that trails
// the geometry by the frames in flight.
TEST_F(MeshRendererGpu, StatisticsLineTrailsTheSelection) {
  FramesTo(2);
  EXPECT_EQ(sphere_->geometry.text, "") << "nothing while not selected";
  sphere_->selected = true;
  FramesTo(3);
  EXPECT_EQ(sphere_->geometry.text.substr(0, 11), "Faces:   0\n") << sphere_->geometry.text;
  FramesTo(7);
  const uint32_t faces = sphere_->current_object->geometry->surfaces[0]->triangle_count;
  EXPECT_EQ(sphere_->geometry.text.substr(0, sphere_->geometry.text.find('\n')), "Faces:   " + std::to_string(faces));
  EXPECT_NE(sphere_->geometry.text.find("\nNormal:  Yes\n"), std::string::npos) << sphere_->geometry.text;
}

// A coarser level of detail is posed with the skin of level 0, which it holds only for
// the posing call.
struct SkinningCall {
  Object* object;
  SkinnedMesh* skin;
  int32_t card;
  float time;
};
std::vector<SkinningCall> skinning_calls;
std::vector<Object*> skinning_watched;
void record_skinning(Object* object, int32_t card, float time) {
  if (std::find(skinning_watched.begin(), skinning_watched.end(), object) == skinning_watched.end()) return;
  skinning_calls.push_back({object, object->skinned_mesh, card, time});
}

TEST_F(MeshRendererGpu, CoarserLevelBorrowsTheSkinOfLevelZero) {
  SkinnedMesh skin;
  std::vector<Object*> levels{entCreateObject(sphere_geometry()), entCreateObject(sphere_geometry())};
  levels[0]->skinned_mesh = &skin;
  Object* level0 = levels[0];
  Object* level1 = levels[1];
  register_object_resource("test/levels", levels);
  sphere_->object.text = "test/levels";
  sphere_->lod_for_rendering.value[0] = 1.0f;
  sphere_->lod_for_reflections.value[0] = 0.0f;
  sphere_->animation_time.value[0] = 2.5f;
  sphere_->VariableChanged(&sphere_->object);
  sphere_->VariableChanged(&sphere_->lod_for_rendering);
  skinning_watched = {level0, level1};
  meshrenderer_apply_skinning = record_skinning;
  skinning_calls.clear();
  FramesTo(2);
  ASSERT_GE(skinning_calls.size(), 2u) << "at least once a frame";
  for (const SkinningCall& call : skinning_calls) {
    EXPECT_EQ(call.object, level1);
    EXPECT_EQ(call.skin, &skin);
    EXPECT_EQ(call.card, 0);
    EXPECT_EQ(call.time, 2.5f);
  }
  EXPECT_EQ(level1->skinned_mesh, nullptr) << "held only for the call";
  EXPECT_EQ(level0->skinned_mesh, &skin);
  level0->skinned_mesh = nullptr;
}

// An instance set of translated, white instances on an instances output, as an
// instancing generator publishes it. It owns the set.
class InstancePublisher : public OneOutputComponent {
 public:
  InstancePublisher(const std::string& name, const std::vector<std::array<float, 3>>& offsets)
      : OneOutputComponent(114, name) {
    const uint32_t n = static_cast<uint32_t>(offsets.size());
    resource_.buffers = instancing_create_buffers(n);
    std::vector<InstanceTransform> transforms(n);
    std::vector<uint16_t> colours(4 * n, 0x3C00);  // half-float 1.0
    for (uint32_t i = 0; i < n; ++i) {
      transforms[i] = InstanceTransform{{1, 0, 0, offsets[i][0]}, {0, 1, 0, offsets[i][1]}, {0, 0, 1, offsets[i][2]}};
    }
    InstancingBuffers& set = *resource_.buffers;
    gpubufferUploadNow(set.transforms, 0, n * sizeof(InstanceTransform), transforms.data());
    gpubufferUploadNow(set.colors, 0, n * kInstanceColorBytes, colours.data());
    set.params.instance_count = static_cast<int32_t>(n);
    gpubufferUploadNow(set.params_buffer, 0, sizeof(InstanceParams), &set.params);
    Publish("inst", PinTypeInstances, &resource_);
  }
  ~InstancePublisher() override { instancing_destroy_buffers(resource_.buffers); }

 private:
  InstancingResource resource_;
};

// A vertex modifier whose parameter buffer holds an object-space offset that its code
// adds to every position.
class OffsetModifier : public OneOutputComponent {
 public:
  OffsetModifier(const std::string& name, const std::array<float, 3>& offset)
      : OneOutputComponent(9, name), snippet_(PinTypeVertexModifier, "offset/" + name) {
    snippet_.paramsCode = "layout (std140, row_major) uniform {Name}\n{\n\tvec4 {Name}_offset;\n};\n";
    snippet_.callCode = "vtx_input.pos += {Name}_offset.xyz;\n";
    buffer_ = gpubufferCreate("OffsetModifierParams", 16);
    const float value[4] = {offset[0], offset[1], offset[2], 0.0f};
    gpubufferUploadNow(buffer_, 0, sizeof(value), value);
    snippet_.params_buffer = buffer_;
    Publish("vm", PinTypeVertexModifier, &snippet_);
  }
  ~OffsetModifier() override { gpubufferRelease(buffer_); }

 private:
  ModifierSnippet snippet_;
  GpuBuffer* buffer_ = nullptr;
};

// Links the output to the renderer's input as the node editor does.
void Link(EngineComponent* consumer, InputPin* pin, const OutputPin* output) {
  pin->connections.push_back(output->id);
  consumer->OnInputConnected(pin->id);
}

// From below the floor shows its back face: culled, unless its slot is doublesided.
TEST_F(MeshRendererGpu, DoublesidedFloorSeenFromBelow) {
  FramesTo(2);
  const int from_above = DrawnBy().Count(floor_);
  ASSERT_GT(from_above, kWidth * kHeight / 20) << "the floor seen from above";

  lens_->position.value[1] = -3.5f;
  lens_->rotation.value[0] = -15.0f;
  lens_->VariableChanged(&lens_->position);
  FramesTo(frame_ + 1);
  EXPECT_EQ(DrawnBy().Count(floor_), 0) << "single-sided: its back face is culled";

  floor_->slots[0].doublesided.value[0] = 1.0f;
  floor_->VariableChanged(&floor_->slots[0].doublesided);
  FramesTo(frame_ + 1);
  EXPECT_GT(DrawnBy().Count(floor_), kWidth * kHeight / 20) << "doublesided: drawn from below";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Three instances on "inst" draw the sphere three times, side by side.
TEST_F(MeshRendererGpu, ThreeInstancesDrawThreeSpheres) {
  FramesTo(2);
  const uint32_t row = kSphereY;
  ASSERT_EQ(DrawnBy().RunsInRow(sphere_, row), 1);
  auto* publisher = new InstancePublisher("three", {{{-2.5f, 0, 0}}, {{0, 0, 0}}, {{2.5f, 0, 0}}});
  CurrentRoot->AddComponent(publisher);
  Link(sphere_, sphere_->inst, publisher->out);
  FramesTo(frame_ + 1);
  const Owners owners = DrawnBy();
  EXPECT_EQ(owners.RunsInRow(sphere_, row), 3);
  EXPECT_EQ(owners.at(kSphereX, row), sphere_) << "the middle instance where the sphere was";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A manual instancing generator linked to "inst" draws the sphere at each instance it
// places by hand; "Add" shows one more at the origin in the next frame.
TEST_F(MeshRendererGpu, ManualInstancesDrawSpheres) {
  FramesTo(2);
  instancing_components_init();
  auto* manual = static_cast<instancingmanualfx*>(instancingmanualfx::Create("hand"));
  CurrentRoot->AddComponent(manual);
  manual->instances.value[0] = 2;
  manual->groups[0].position.value[0] = -2.5f;
  manual->groups[1].position.value[0] = 2.5f;
  manual->ApplyVariables();
  Link(sphere_, sphere_->inst, manual->output());
  FramesTo(frame_ + 1);
  Owners owners = DrawnBy();
  EXPECT_EQ(owners.RunsInRow(sphere_, kSphereY), 2);
  EXPECT_NE(owners.at(kSphereX, kSphereY), sphere_) << "nothing placed where the sphere was";

  manual->VariableChanged(&manual->add);
  FramesTo(frame_ + 1);
  owners = DrawnBy();
  EXPECT_EQ(owners.RunsInRow(sphere_, kSphereY), 3);
  EXPECT_EQ(owners.at(kSphereX, kSphereY), sphere_) << "the added instance at the origin";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A replicator on "inst" where one storage binding holds only kMost transforms (the
// device's limit lowered, as a device with a smaller binding has it; no lower, since the
// frame's material table, 393,216 bytes, must still bind): a grid the limit clamps, and
// one just under it whose 10 % slack would pass it, both draw the sphere, every instance
// on it (no spacing). Sets sized past one binding were refused when bound, and nothing
// was drawn. A coarse sphere stands in for the fine one, so the instances cost little.
// The device's own limit is not drawn here: 2,796,202 instances (lavapipe's 128 MiB
// binding) take minutes a frame on lavapipe even in this small scene.
TEST_F(MeshRendererGpu, ReplicatorsAtTheStorageLimitAreDrawn) {
  constexpr uint32_t kMost = 10000;
  GeometryInformation* coarse = sphere_geometry(0);
  ASSERT_NE(coarse, nullptr);
  std::vector<Object*> objects{entCreateObject(coarse)};
  geomGetBounds(coarse, objects[0]->bounds);
  objects_.push_back(objects[0]);
  register_object_resource("test/coarse_sphere", objects);
  sphere_->object.text = "test/coarse_sphere";
  sphere_->VariableChanged(&sphere_->object);
  FramesTo(2);
  instancing_components_init();
  struct LoweredLimit {
    VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
    const uint32_t own = limits.maxStorageBufferRange;
    LoweredLimit() { limits.maxStorageBufferRange = kMost * sizeof(InstanceTransform); }
    ~LoweredLimit() { limits.maxStorageBufferRange = own; }
  } lowered;
  struct Row {
    const char* what;
    float replicas[3];
  } rows[] = {
      {"clamped", {2147483647.0f, 2147483647.0f, 2147483647.0f}},
      {"just under the limit", {kMost - 1, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto* grid = static_cast<replicatorfx*>(replicatorfx::Create(row.what));
    CurrentRoot->AddComponent(grid);
    std::copy(row.replicas, row.replicas + 3, grid->replicas.value);
    grid->VariableChanged(&grid->replicas);
    sphere_->inst->connections.clear();
    Link(sphere_, sphere_->inst, grid->output());
    FramesTo(frame_ + 1);
    const Owners owners = DrawnBy();
    EXPECT_EQ(owners.at(kSphereX, kSphereY), sphere_) << "the instances on the sphere";
    EXPECT_GT(owners.Count(sphere_), 100);
    EXPECT_EQ(Count(Log(), "not bound"), 0) << Log();
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Picking a pixel names the renderer that drew it, a frame or two later.
TEST_F(MeshRendererGpu, PickingNamesTheRendererUnderThePixel) {
  struct Row {
    const char* what;
    uint32_t x, y;
    meshrendererfx* MeshRendererGpu::*expected;
  } rows[] = {
      {"a sphere pixel", kSphereX, kSphereY, &MeshRendererGpu::sphere_},
      {"a floor pixel", kShadowX, kShadowY, &MeshRendererGpu::floor_},
  };
  FramesTo(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    player_->pick_x = static_cast<int32_t>(row.x);
    player_->pick_y = static_cast<int32_t>(row.y);
    FramesTo(frame_ + 2);
    EXPECT_EQ(player_->picked_component, this->*row.expected);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A vertex modifier linked to "vm" moves the sphere in the frame of the 50th processing
// after the link, not in the 49th: its offset comes through its own parameter buffer.
TEST_F(MeshRendererGpu, LinkedModifierMovesTheSphereAtTheFiftiethFrame) {
  FramesTo(2);
  const float resting_row = DrawnBy().MeanRow(sphere_);
  ASSERT_GT(resting_row, 0.0f);
  auto* lift = new OffsetModifier("lift", {0.0f, 1.5f, 0.0f});
  CurrentRoot->AddComponent(lift);
  Link(sphere_, sphere_->vm, lift->out);
  FramesTo(frame_ + 47);  // 48 frames
  EXPECT_NEAR(DrawnBy().MeanRow(sphere_), resting_row, 0.5f) << "48th frame";
  FramesTo(frame_);  // one frame: the 49th
  EXPECT_NEAR(DrawnBy().MeanRow(sphere_), resting_row, 0.5f) << "49th frame";
  FramesTo(frame_);  // the 50th
  const float moved_row = DrawnBy().MeanRow(sphere_);
  EXPECT_LT(moved_row, resting_row - 5.0f) << "50th frame: lifted, so higher in the image";
  EXPECT_EQ(sphere_->vertex_modifiers.bindings.count("VM0"), 1u);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A Mesh Proximity factor on "vm" reads the ray-traced scene's buffers; with no ray
// tracer in the project the renderer binds the empty stand-in, so the sphere keeps
// drawing after the rebuild instead of its draws being refused for unbound buffers.
TEST_F(MeshRendererGpu, AMeshProximityFactorOnItsInputStillDraws) {
  FramesTo(2);
  const int resting = DrawnBy().Count(sphere_);
  ASSERT_GT(resting, 0);
  auto* proximity = static_cast<modifierfactormeshproximityfx*>(modifierfactormeshproximityfx::Create("near"));
  CurrentRoot->AddComponent(proximity);
  proximity->ApplyVariables();
  Link(sphere_, sphere_->vm, proximity->output());
  FramesTo(frame_ + 50);
  EXPECT_TRUE(modifier_code_reads_raytrace_scene(sphere_->vertex_modifiers)) << "injected";
  EXPECT_EQ(DrawnBy().Count(sphere_), resting);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Renderers whose slot materials build the same programs share one program (its
// compiled stages, hence one pipeline: pipelines are keyed by stage ids), while each
// still owns its material. A new override text in one renderer's slot gives that
// renderer a program of its own: the other keeps its program, stages and pipeline and
// draws as before.
TEST_F(MeshRendererGpu, EqualMaterialsShareOnePipelineUntilOneIsEdited) {
  FramesTo(2);
  Material* sphere_material = sphere_->slots[0].material;
  Material* floor_material = floor_->slots[0].material;
  ASSERT_NE(sphere_material, nullptr);
  ASSERT_NE(floor_material, nullptr);
  ASSERT_NE(sphere_material, floor_material);
  ShaderProgram* floor_program = floor_material->GetProgram(Renderer::Deferred);
  ShaderProgram* sphere_program = sphere_material->GetProgram(Renderer::Deferred);
  ASSERT_NE(floor_program, nullptr);
  ASSERT_NE(sphere_program, nullptr);
  EXPECT_EQ(sphere_program, floor_program) << "one program held for both";
  for (Renderer::Pass pass : {Renderer::Deferred, Renderer::Shadowmap, Renderer::Geometry}) {
    SCOPED_TRACE(pass);
    ShaderProgram* a = sphere_material->GetProgram(pass);
    ShaderProgram* b = floor_material->GetProgram(pass);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->vertex, b->vertex) << "one compiled stage held for both";
    EXPECT_EQ(a->fragment, b->fragment);
    GFXAPI::RenderState state;
    EXPECT_EQ(pipelineHash(*a, &state, layer_->Framebuffer(RT_FB_DEEP)),
              pipelineHash(*b, &state, layer_->Framebuffer(RT_FB_DEEP)))
        << "one pipeline entry";
  }
  const ShaderStagePtr floor_fragment = floor_program->fragment;
  const int32_t floor_id = floor_program->id;
  const Owners before = DrawnBy();
  const testsupport::RgbaImage image_before = Final();
  ASSERT_GT(before.Count(floor_), kWidth * kHeight / 20);

  // A red albedo for the sphere's slot: rebuilt once the edit has settled.
  sphere_->slots[0].shader.text =
      "#define MATERIAL_OVERRIDE_ALBEDO\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, "
      "vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn vec4(1, 0, 0, 1);\n}\n";
  sphere_->VariableChanged(&sphere_->slots[0].shader);
  const int32_t sphere_fragment_id = sphere_program->fragment->id;
  for (int i = 0; i < 80 && sphere_material->GetProgram(Renderer::Deferred)->fragment->id == sphere_fragment_id; ++i)
    FramesTo(frame_);
  FramesTo(frame_ + 1);
  ShaderProgram* edited = sphere_material->GetProgram(Renderer::Deferred);
  ASSERT_NE(edited, nullptr);
  ASSERT_NE(edited->fragment->id, sphere_fragment_id) << "the edited slot was rebuilt";
  EXPECT_NE(edited, floor_program) << "the edited renderer has its own program";
  EXPECT_NE(edited->fragment, floor_program->fragment) << "the edited renderer has its own stage";

  EXPECT_EQ(floor_material->GetProgram(Renderer::Deferred), floor_program);
  EXPECT_EQ(floor_program->fragment, floor_fragment) << "the other renderer's program was not rebuilt";
  EXPECT_EQ(floor_program->id, floor_id);
  const Owners after = DrawnBy();
  EXPECT_EQ(after.Count(floor_), before.Count(floor_));
  const testsupport::RgbaImage image_after = Final();
  int floor_pixels = 0, changed = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      if (before.at(x, y) != floor_ || after.at(x, y) != floor_) continue;
      ++floor_pixels;
      const std::array<float, 3> was = Pixel(image_before, x, y), now = Pixel(image_after, x, y);
      for (int c = 0; c < 3; ++c) changed += std::fabs(was[c] - now[c]) > 3.0f / 255.0f;
    }
  EXPECT_LE(changed, floor_pixels / 100) << "the floor draws as before";
  const std::array<float, 3> sphere = Pixel(image_after, kSphereX, kSphereY);
  EXPECT_GT(sphere[0], sphere[1] + 0.1f) << "the sphere is drawn red";
  EXPECT_GT(sphere[0], sphere[2] + 0.1f);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
