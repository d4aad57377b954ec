// The animation baker on lavapipe with validation on, over the Khronos skinned sample
// "RiggedSimple": every baked card read back equals one skinning pass of the source at
// that card's time; a source without skin keeps the copied bind pose; a source list
// that shrank without a refresh stops the evaluation until the next refresh.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "components/geometry/geometry_animation_baker.h"
#include "components/geometry/geometry_components.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/skinned_mesh.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/passes/apply_skinning/apply_skinning_pass.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/gltf_import_fixture.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;

std::vector<float> read_floats(const GpuBuffer* buffer) {
  const std::vector<uint8_t> bytes = read_gpu_buffer(buffer);
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Card `card` of three floats per vertex.
std::vector<float> card_of(const std::vector<float>& all, uint32_t vertices, uint32_t card) {
  const size_t first = size_t{card} * vertices * 3;
  if (all.size() < first + size_t{vertices} * 3) return {};
  return std::vector<float>(all.begin() + first, all.begin() + first + size_t{vertices} * 3);
}

void expect_near_all(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  int reported = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const float tolerance = 1e-4f * (1.0f + std::fabs(expected[i]));
    if (!(std::fabs(actual[i] - expected[i]) <= tolerance) && reported++ < 5)
      ADD_FAILURE() << what << ": vertex " << i / 3 << " component " << i % 3 << " is " << actual[i] << ", expected "
                    << expected[i];
  }
}

class AnimationBakerOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    state_.Begin();
    geometry_components_init();
    NextFrame();
  }
  void TearDown() override {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    CurrentRoot->components.clear();
    for (EngineComponent* component : made_) delete component;
    entReleaseRetired();
    for (Object* object : objects_) {
      geomDestroy(object->geometry);
      delete object;
    }
    // The importer's resources are freed by the state; the lists made here are not its.
    for (const auto& list : lists_) CurrentRegistry->resources.erase(list->name);
    lists_.clear();
    state_.End();
    component_type_set_factory_for_tests(kGeometryAnimationBakerRow, nullptr);
    ShaderScratchVulkanTest::TearDown();
  }

  static void NextFrame() {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    entReleaseRetired();
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  // The level-0 object of the sample's skinned mesh, imported into the project.
  Object* ImportSample() {
    const fs::path folder = dir_ / "assets" / "samples" / "RiggedSimple.glb";
    fs::create_directories(folder);
    fs::copy(testsupport::test_data_dir("gltf") / "RiggedSimple" / "glTF-Binary", folder, fs::copy_options::recursive);
    if (!cgltf_load_file("samples/RiggedSimple.glb/RiggedSimple.glb")) return nullptr;
    for (auto& [name, resource] : CurrentRegistry->resources) {
      auto* list = dynamic_cast<ObjectListResource*>(resource);
      if (list && !list->objects.empty() && list->objects[0]->skinned_mesh) return list->objects[0];
    }
    return nullptr;
  }
  // A list the baker reads through "Object".
  ObjectListResource* List(const std::string& name, std::vector<Object*> objects) {
    auto list = std::make_unique<ObjectListResource>();
    list->type = PinTypeObjects;
    list->name = name;
    list->objects = std::move(objects);
    CurrentRegistry->Insert(name, list.get());
    lists_.push_back(std::move(list));
    return lists_.back().get();
  }
  geometryanimationbakerfx* MakeBaker(const std::string& source, float time, float repeat, float delta) {
    auto* baker = dynamic_cast<geometryanimationbakerfx*>(ComponentTypeRegistry[kGeometryAnimationBakerRow].factory("Bake"));
    CurrentRoot->AddComponent(baker);
    made_.push_back(baker);
    baker->ObjectVariable().text = source;
    baker->time.value[0] = time;
    baker->time_repeat.value[0] = repeat;
    baker->time_delta.value[0] = delta;
    baker->ApplyVariables();
    return baker;
  }
  static void Frame(EngineComponent* component) {
    FrameRenderLists lists;
    component->Process(&lists, Timestep{});
    for (RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Deferred, Timestep{});
    for (RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
  }
  // What one skinning pass of the source at the time writes into its card 0.
  static std::array<std::vector<float>, 2> Reference(Object* source, float time) {
    {
      GFXAPI::ScopedPlainContext ctx;
      applySkinningRecord(ctx, {source, 0, time});
    }
    const uint32_t n = source->geometry->vertex_count;
    return {card_of(read_floats(geometry_find_attribute(source->geometry, "VTXCoords")), n, 0),
            card_of(read_floats(geometry_find_attribute(source->geometry, "VTXNormals")), n, 0)};
  }

  testsupport::GltfImportState state_;
  std::vector<EngineComponent*> made_;
  std::vector<Object*> objects_;
  std::vector<std::unique_ptr<ObjectListResource>> lists_;
};

// Card j of the baked object equals one skinning pass of the source at t_j ("Time" +
// j x "Time Delta", wrapped by "Time Repeat"), positions and normals.
TEST_F(AnimationBakerOnDevice, EveryCardIsTheSkinnedPoseAtItsTime) {
  Object* source = ImportSample();
  ASSERT_NE(source, nullptr);
  List("rig", {source});
  geometryanimationbakerfx* baker = MakeBaker("rig", 20.0f, 90.0f, 5.0f);
  ASSERT_EQ(baker->Baked().size(), 1u);
  Object* baked = baker->Baked()[0];
  ASSERT_NE(baked->geometry, nullptr);
  Frame(baker);
  EXPECT_EQ(baked->skinned_mesh, nullptr) << "the skin record is only borrowed";

  const uint32_t n = source->geometry->vertex_count;
  const std::vector<float> positions = read_floats(geometry_find_attribute(baked->geometry, "VTXCoords"));
  const std::vector<float> normals = read_floats(geometry_find_attribute(baked->geometry, "VTXNormals"));
  const std::array<float, 16> times = geometry_animation_baker_times(20.0f, 90.0f, 5.0f);
  float spread = 0.0f;  // how far card 15 lies from card 0: the cards differ
  for (uint32_t j = 0; j < 16; ++j) {
    SCOPED_TRACE("card " + std::to_string(j) + " at " + std::to_string(times[j]));
    const std::array<std::vector<float>, 2> reference = Reference(source, times[j]);
    expect_near_all(card_of(positions, n, j), reference[0], "positions");
    expect_near_all(card_of(normals, n, j), reference[1], "normals");
  }
  const std::vector<float> first = card_of(positions, n, 0), last = card_of(positions, n, 15);
  for (size_t i = 0; i < first.size(); ++i) spread = std::max(spread, std::fabs(first[i] - last[i]));
  EXPECT_GT(spread, 1e-2f) << "the animation moved nothing between the first and the last card";
}

// A source without skin: its baked copy keeps the bind pose the refresh copied (card 0)
// frame after frame.
TEST_F(AnimationBakerOnDevice, WithoutSkinTheCopiedPoseStays) {
  const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]};
  GeometryInformation* g = geomCreate(3, 1, 0, 1, attributes);
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::memcpy(geomGetAttributeData(g, VTX_COORDS, 0), positions, sizeof(positions));
  for (GpuBuffer* buffer : g->attribute_buffers) buffer->dirty = true;
  g->surfaces[0]->AddTriangle(0, 1, 2);
  geomUpload(g, 0, 3);
  Object* plain = entCreateObject(g);
  objects_.push_back(plain);
  List("plain", {plain});
  geometryanimationbakerfx* baker = MakeBaker("plain", 1.0f, 10.0f, 1.0f);
  for (int frame = 0; frame < 2; ++frame) {
    Frame(baker);
    NextFrame();
  }
  const std::vector<float> baked = read_floats(geometry_find_attribute(baker->Baked()[0]->geometry, "VTXCoords"));
  expect_near_all(card_of(baked, 3, 0), std::vector<float>(positions, positions + 9), "card 0");
}

// The source list grew shorter without a refresh: no card is written until the next
// refresh realigns the lists.
TEST_F(AnimationBakerOnDevice, AShorterSourceListStopsTheEvaluationUntilTheRefresh) {
  Object* source = ImportSample();
  ASSERT_NE(source, nullptr);
  ObjectListResource* list = List("rig", {source, source});
  geometryanimationbakerfx* baker = MakeBaker("rig", 5.0f, 0.0f, 10.0f);
  ASSERT_EQ(baker->Baked().size(), 2u);
  const uint32_t n = source->geometry->vertex_count;
  const std::vector<float> zeros(size_t{n} * 3, 0.0f);
  list->objects = {source};
  Frame(baker);
  const std::vector<float> stopped = read_floats(geometry_find_attribute(baker->Baked()[0]->geometry, "VTXCoords"));
  expect_near_all(card_of(stopped, n, 5), zeros, "card 5 before the refresh");

  baker->ApplyVariables();
  ASSERT_EQ(baker->Baked().size(), 1u);
  NextFrame();
  Frame(baker);
  const std::vector<float> evaluated = read_floats(geometry_find_attribute(baker->Baked()[0]->geometry, "VTXCoords"));
  expect_near_all(card_of(evaluated, n, 5), Reference(source, 55.0f)[0], "card 5 after the refresh");
}

// A refresh over an unchanged layout keeps the baked object, its mesh and its buffers,
// and leaves them as a new bake would: card 0 the source's, the cards skinning wrote
// back to zero. Here the source's skin record is gone, so nothing poses them again.
TEST_F(AnimationBakerOnDevice, ARefreshKeepsTheBakedObjectAndGivesItANewBakesContent) {
  Object* source = ImportSample();
  ASSERT_NE(source, nullptr);
  List("rig", {source});
  geometryanimationbakerfx* baker = MakeBaker("rig", 20.0f, 90.0f, 5.0f);
  ASSERT_EQ(baker->Baked().size(), 1u);
  Object* baked = baker->Baked()[0];
  GeometryInformation* mesh = baked->geometry;
  ASSERT_NE(mesh, nullptr);
  Frame(baker);
  const uint32_t n = source->geometry->vertex_count;
  const std::vector<float> zeros(size_t{n} * 3, 0.0f);
  const std::vector<float> posed = read_floats(geometry_find_attribute(mesh, "VTXCoords"));
  float moved = 0.0f;
  for (float value : card_of(posed, n, 7)) moved = std::max(moved, std::fabs(value));
  ASSERT_GT(moved, 0.0f) << "card 7 was skinned";
  std::vector<int32_t> ids;
  for (const GpuBuffer* buffer : mesh->attribute_buffers) ids.push_back(buffer->id);

  SkinnedMesh* skin = source->skinned_mesh;
  source->skinned_mesh = nullptr;
  baker->ApplyVariables();
  NextFrame();
  Frame(baker);
  source->skinned_mesh = skin;
  ASSERT_EQ(baker->Baked(), std::vector<Object*>{baked});
  ASSERT_EQ(baked->geometry, mesh);
  for (size_t a = 0; a < ids.size(); ++a) EXPECT_EQ(mesh->attribute_buffers[a]->id, ids[a]);
  const std::vector<float> source_card = card_of(read_floats(geometry_find_attribute(source->geometry, "VTXCoords")), n, 0);
  for (const char* attribute : {"VTXCoords", "VTXNormals"}) {
    SCOPED_TRACE(attribute);
    const std::vector<float> all = read_floats(geometry_find_attribute(mesh, attribute));
    if (std::string(attribute) == "VTXCoords") expect_near_all(card_of(all, n, 0), source_card, "card 0");
    for (uint32_t j = 1; j < 16; ++j) expect_near_all(card_of(all, n, j), zeros, "card " + std::to_string(j));
  }
}

}  // namespace
