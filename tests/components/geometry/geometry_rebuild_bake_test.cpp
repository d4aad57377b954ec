// Normal rebuild, animation baker and trace bounces on the CPU: the rebuild's blocks,
// its accumulation limit and its output attributes; the baker's evaluation times, its
// baked objects (order, cards, copied data, objects without a mesh), their retirement
// and "Replicas"; trace bounces loaded from a project, run and saved back unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../framework/graph_json_compare.h"
#include "components/geometry/geometry_animation_baker.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_rebuild_normals.h"
#include "components/geometry/geometry_trace_bounces.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/component_graph_fixture.h"
#include "support/shader_scratch.h"
#include "support/test_components.h"
#include "support/test_dirs.h"
#include "system/file_load_status.h"

namespace {

using nlohmann::json;

class GeometryRebuildBake : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    testsupport::link_source_shaders(dir_);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    entReleaseRetired();
    for (Object* object : objects_) {
      geomDestroy(object->geometry);
      delete object;
    }
    for (int row : {kGeometryRebuildNormalsRow, kGeometryAnimationBakerRow, kGeometryTraceBouncesRow})
      component_type_set_factory_for_tests(row, nullptr);
    component_type_set_factory_for_tests(component_type_find("Null"), nullptr);
    CoreTest::TearDown();
  }

  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  // A CPU mesh of `vertices` vertices (position v = (v, 2v, 3v) + offset) and one
  // triangle per surface; coordinates, normals and UV0.
  Object* MakeObject(uint32_t vertices, uint32_t surfaces, float offset) {
    const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                      BuiltinVertexAttributes[VTX_UV0]};
    GeometryInformation* g = geomCreate(vertices, 1, 0, surfaces, attributes);
    for (uint32_t v = 0; v < vertices; ++v) {
      auto* p = static_cast<float*>(geomGetAttributeData(g, VTX_COORDS, v));
      for (int k = 0; k < 3; ++k) p[k] = static_cast<float>((k + 1) * v) + offset;
    }
    for (uint32_t s = 0; s < surfaces; ++s) g->surfaces[s]->AddTriangle(s % vertices, (s + 1) % vertices, (s + 2) % vertices);
    Object* object = entCreateObject(g);
    object->name = "object " + std::to_string(objects_.size());
    objects_.push_back(object);
    return object;
  }
  ObjectListResource* RegisterList(const std::string& name, std::vector<Object*> objects) {
    auto list = std::make_unique<ObjectListResource>();
    list->type = PinTypeObjects;
    list->name = name;
    list->objects = std::move(objects);
    CurrentRegistry->Insert(name, list.get());
    lists_.push_back(std::move(list));
    return lists_.back().get();
  }
  static bool Registered(const Resource* resource) {
    for (const auto& entry : CurrentRegistry->resources)
      if (entry.second == resource) return true;
    return false;
  }
  static std::vector<std::string> VariableNames(EngineComponent* component) {
    std::vector<std::string> names;
    for (const Cvar* v : component->GetVariablesNode()->variables) names.push_back(v->name);
    return names;
  }

  std::vector<Object*> objects_;
  std::vector<std::unique_ptr<ObjectListResource>> lists_;
};

// --- Normal rebuild ---------------------------------------------------------------------

// One prepare block per surface with {n, i}, then the final {-1, -1}.
TEST(GeometryRebuildNormalsBlocks, OnePreparePerSurfaceThenTheFinal) {
  struct Case {
    int32_t surfaces;
    std::vector<std::array<int32_t, 2>> blocks;
  } cases[] = {
      {1, {{1, 0}, {-1, -1}}},
      {2, {{2, 0}, {2, 1}, {-1, -1}}},
      {3, {{3, 0}, {3, 1}, {3, 2}, {-1, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surfaces);
    const std::vector<GeometryRebuildNormalsParams> blocks = geometry_rebuild_normals_blocks(c.surfaces);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].surface_count, c.blocks[i][0]);
      EXPECT_EQ(blocks[i].surface_index, c.blocks[i][1]);
      EXPECT_EQ(blocks[i].reserved[0], 0);
      EXPECT_EQ(blocks[i].reserved[1], 0);
    }
  }
}

// 16 bytes a vertex and 12 a staged triangle within 64,000,000 bytes; the refusal names the limit.
TEST(GeometryRebuildNormalsLimit, TheAccumulationBufferBoundsTheSource) {
  struct Case {
    uint64_t vertices, triangles;
    bool fits;
  } cases[] = {
      {0, 0, true},
      {4000000, 0, true},
      {4000001, 0, false},
      {1000000, 4000000, true},  // 16,000,000 + 48,000,000
      {1000000, 4000001, false},
      {uint64_t{1} << 40, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vertices) + " vertices, " + std::to_string(c.triangles) + " triangles");
    EXPECT_EQ(geometry_rebuild_normals_fits(c.vertices, c.triangles), c.fits);
  }
  // Indices are staged only for a CPU mesh of several surfaces.
  GeometryInformation* one = geomCreate(3, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS]});
  GeometryInformation* two = geomCreate(3, 1, 0, 2, {BuiltinVertexAttributes[VTX_COORDS]});
  GeometryInformation* pooled = geomCreateGPUAllocated(2, {BuiltinVertexAttributes[VTX_COORDS]});
  EXPECT_FALSE(geometry_rebuild_normals_stages_indices(one));
  EXPECT_TRUE(geometry_rebuild_normals_stages_indices(two));
  EXPECT_FALSE(geometry_rebuild_normals_stages_indices(pooled));
  // A generation clears its source's vertex records (staged indices are written before
  // they are read), or all of the buffer when only the GPU knows the vertex count.
  EXPECT_EQ(geometry_rebuild_normals_clear_bytes(one), 48u);
  EXPECT_EQ(geometry_rebuild_normals_clear_bytes(two), 48u);
  EXPECT_EQ(geometry_rebuild_normals_clear_bytes(pooled), geometryrebuildnormalsfx::kAccumulationBytes);
  one->gpu_written_header = true;  // the GPU may declare more vertices than the CPU holds
  EXPECT_EQ(geometry_rebuild_normals_clear_bytes(one), geometryrebuildnormalsfx::kAccumulationBytes);
  for (GeometryInformation* g : {one, two, pooled}) geomDestroy(g);

  const std::string text = geometry_rebuild_normals_refusal(4000001, 2);
  EXPECT_NE(text.find("4000001 vertices"), std::string::npos) << text;
  EXPECT_NE(text.find("64000000 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("at most 4000000 vertices"), std::string::npos) << text;
}

// Variables "Export" and "Object" only, no statistics or read-back, the shared programs
// built once; the output keeps every attribute but albedo and always has normals.
TEST_F(GeometryRebuildBake, RebuildNormalsInterfaceAndOutputAttributes) {
  auto* a = Make<geometryrebuildnormalsfx>("A");
  auto* b = Make<geometryrebuildnormalsfx>("B");
  EXPECT_EQ(VariableNames(a), (std::vector<std::string>{"Export", "Object"}));
  EXPECT_EQ(a->Readback(), nullptr);
  EXPECT_FALSE(a->GetTransformVariables(nullptr, nullptr, nullptr));
  EXPECT_EQ(a->PublishedName(), "geometryrebuildnormalsfx/A/Object");
  ASSERT_NE(geometryrebuildnormalsfx::PrepareProgram(), nullptr);
  EXPECT_EQ(geometryrebuildnormalsfx::PrepareProgram()->failed, 0u);
  EXPECT_EQ(geometryrebuildnormalsfx::FinalProgram()->failed, 0u);
  EXPECT_NE(geometryrebuildnormalsfx::PrepareProgram(), geometryrebuildnormalsfx::FinalProgram());
  ShaderProgram* prepare = geometryrebuildnormalsfx::PrepareProgram();
  (void)b;
  EXPECT_EQ(geometryrebuildnormalsfx::PrepareProgram(), prepare) << "one program for every component";

  const AttributeList with_albedo = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_ALBEDO],
                                     BuiltinVertexAttributes[VTX_UV1]};
  GeometryInformation* g = geomCreate(3, 1, 0, 1, with_albedo);
  Object* source = entCreateObject(g);
  objects_.push_back(source);
  RegisterList("src", {source});
  a->ObjectVariable().text = "src";
  a->VariableChanged(&a->ObjectVariable());
  ASSERT_NE(a->OutputMesh(), nullptr);
  std::vector<int32_t> ids;
  for (const VertexAttribute& attribute : a->OutputMesh()->attributes) ids.push_back(attribute.builtin_id);
  EXPECT_EQ(ids, (std::vector<int32_t>{VTX_COORDS, VTX_UV1, VTX_NORMALS}));
  EXPECT_TRUE(a->OutputMesh()->gpu_allocated);
}

// --- Animation baker ----------------------------------------------------------------------

TEST(GeometryAnimationBakerTimes, CardsAreEvaluatedAtWrappedSteps) {
  struct Case {
    float time, repeat, delta;
    std::array<float, 16> times;
  } cases[] = {
      {0, 10, 0, {}},
      {0, 0, 0, {}},
      {2, 10, 1, {2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7}},
      {2, 0, 1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {1, 4, 0.5f, {1, 1.5f, 2, 2.5f, 3, 3.5f, 0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 0, 0.5f}},
      {25, 10, 0, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.repeat) + " " + std::to_string(c.delta));
    const std::array<float, 16> times = geometry_animation_baker_times(c.time, c.repeat, c.delta);
    for (int j = 0; j < 16; ++j) EXPECT_FLOAT_EQ(times[j], c.times[j]) << "card " << j;
  }
}

// Variables in order, the time variables keyframeable; pins; no read-back.
TEST_F(GeometryRebuildBake, BakerInterface) {
  auto* baker = Make<geometryanimationbakerfx>("Bake");
  EXPECT_EQ(VariableNames(baker),
            (std::vector<std::string>{"Export", "Object", "Replicas", "Time", "Time Repeat", "Time Delta"}));
  EXPECT_EQ(baker->replicas.value[0], 16.0f);
  EXPECT_EQ(baker->time_repeat.value[0], 10.0f);
  EXPECT_FALSE(baker->replicas.keyframeable);
  EXPECT_TRUE(baker->time.keyframeable);
  EXPECT_TRUE(baker->time_repeat.keyframeable);
  EXPECT_TRUE(baker->time_delta.keyframeable);
  EXPECT_EQ(baker->Readback(), nullptr);
  ASSERT_NE(baker->FindInputPin("obj"), nullptr);
  ASSERT_EQ(baker->all_outputs.size(), 1u);
  EXPECT_EQ(baker->all_outputs[0]->value, &baker->Published());
  EXPECT_EQ(baker->PublishedName(), "geometryanimationbakerfx/Bake/Object");
}

// Three source objects give three baked objects in order, each a 16-card copy of its
// source's vertices and indices; "Replicas" changes nothing; a source without a mesh,
// or whose data only the GPU holds, gets a baked object without one.
TEST_F(GeometryRebuildBake, BakerCopiesEverySourceObjectInOrder) {
  Object* first = MakeObject(5, 1, 0.0f);
  Object* second = MakeObject(3, 2, 100.0f);
  Object* third = MakeObject(7, 1, -50.0f);
  ObjectListResource* list = RegisterList("src", {first, second, third});
  auto* baker = Make<geometryanimationbakerfx>("Bake");
  baker->ObjectVariable().text = "src";
  baker->replicas.value[0] = 3.0f;
  baker->ApplyVariables();

  ASSERT_EQ(baker->Baked().size(), 3u);
  EXPECT_EQ(baker->Published().objects, baker->Baked());
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const GeometryInformation* source = list->objects[i]->geometry;
    const GeometryInformation* baked = baker->Baked()[i]->geometry;
    ASSERT_NE(baked, nullptr);
    EXPECT_NE(baked, source);
    EXPECT_EQ(baker->Baked()[i]->name, list->objects[i]->name);
    EXPECT_EQ(baked->card_count, 16) << "always 16, whatever Replicas says";
    EXPECT_EQ(baked->vertex_count, source->vertex_count);
    EXPECT_EQ(baked->creation_value, 1024);
    ASSERT_EQ(baked->attributes.size(), source->attributes.size());
    for (size_t a = 0; a < source->attributes.size(); ++a) {
      EXPECT_EQ(baked->attributes[a].name, source->attributes[a].name);
      EXPECT_GE(baked->attribute_buffers[a]->size, 16 * source->vertex_count * 4u);
    }
    const auto* from = static_cast<const float*>(geomGetAttributeData(const_cast<GeometryInformation*>(source), VTX_COORDS, 0));
    const auto* to = static_cast<const float*>(geomGetAttributeData(const_cast<GeometryInformation*>(baked), VTX_COORDS, 0));
    EXPECT_EQ(std::memcmp(from, to, source->vertex_count * 12), 0) << "card 0 holds the source's positions";
    ASSERT_EQ(baked->surfaces.size(), source->surfaces.size());
    for (size_t s = 0; s < source->surfaces.size(); ++s) {
      ASSERT_EQ(baked->surfaces[s]->triangle_count, source->surfaces[s]->triangle_count);
      EXPECT_EQ(std::memcmp(baked->surfaces[s]->index_buffer->cpu_data.get(),
                            source->surfaces[s]->index_buffer->cpu_data.get(), 12 * source->surfaces[s]->triangle_count),
                0);
    }
  }

  // A source without a mesh, and one made on the GPU: baked objects without a mesh.
  Object* meshless = entCreateEmptyObject();
  objects_.push_back(meshless);
  Object* gpu_only = entCreateObject(geomCreateGPUAllocated(1, {BuiltinVertexAttributes[VTX_COORDS]}));
  objects_.push_back(gpu_only);
  list->objects = {meshless, first, gpu_only};
  baker->InputChanged(0);
  ASSERT_EQ(baker->Baked().size(), 3u);
  EXPECT_EQ(baker->Baked()[0]->geometry, nullptr);
  ASSERT_NE(baker->Baked()[1]->geometry, nullptr);
  EXPECT_EQ(baker->Baked()[1]->geometry->vertex_count, 5u);
  EXPECT_EQ(baker->Baked()[2]->geometry, nullptr);
}

// A refresh keeps a baked object whose mesh has its source's layout and copies the
// source into it again; it retires the others with their meshes: after the frames that
// could draw them, no geometry is left over. An empty source list empties and
// unregisters the published list; "Export" registers a non-empty one.
TEST_F(GeometryRebuildBake, BakerRetiresReplacedObjectsAndPublishesByExport) {
  ObjectListResource* list = RegisterList("src", {MakeObject(4, 1, 0.0f), MakeObject(4, 1, 1.0f)});
  const int64_t live = geomLiveCount();
  auto* baker = Make<geometryanimationbakerfx>("Bake");
  baker->ExportVariable().value[0] = 1.0f;
  baker->ObjectVariable().text = "src";
  baker->ApplyVariables();
  EXPECT_TRUE(Registered(&baker->Published()));
  EXPECT_EQ(geomLiveCount(), live + 2);
  const std::vector<Object*> first_bake = baker->Baked();
  const GeometryInformation* kept_mesh = first_bake[0]->geometry;
  std::vector<int32_t> buffer_ids;
  for (const GpuBuffer* buffer : kept_mesh->attribute_buffers) buffer_ids.push_back(buffer->id);

  // Same layouts, new data: the same objects, meshes and buffers, holding the new data.
  auto* coords = static_cast<float*>(geomGetAttributeData(list->objects[0]->geometry, VTX_COORDS, 0));
  for (int k = 0; k < 12; ++k) coords[k] = 40.0f + static_cast<float>(k);
  const size_t retired = entRetiredCount();
  for (int i = 0; i < 3; ++i) baker->ApplyVariables();
  EXPECT_EQ(entRetiredCount(), retired);
  EXPECT_EQ(baker->Baked(), first_bake);
  EXPECT_EQ(baker->Published().objects, first_bake);
  ASSERT_EQ(first_bake[0]->geometry, kept_mesh);
  for (size_t a = 0; a < buffer_ids.size(); ++a) EXPECT_EQ(kept_mesh->attribute_buffers[a]->id, buffer_ids[a]);
  EXPECT_EQ(std::memcmp(geomGetAttributeData(const_cast<GeometryInformation*>(kept_mesh), VTX_COORDS, 0), coords, 48), 0);
  EXPECT_EQ(geomLiveCount(), live + 2);

  // The second source changes its vertex count: only its baked object is replaced.
  list->objects[1] = MakeObject(6, 1, 2.0f);
  baker->ApplyVariables();
  EXPECT_EQ(entRetiredCount(), retired + 1);
  EXPECT_EQ(baker->Baked()[0], first_bake[0]);
  EXPECT_NE(baker->Baked()[1], first_bake[1]);
  ASSERT_NE(baker->Baked()[1]->geometry, nullptr);
  EXPECT_EQ(baker->Baked()[1]->geometry->vertex_count, 6u);
  entReleaseRetired();
  EXPECT_EQ(geomLiveCount(), live + 3) << "two baked meshes and the new source";
  list->objects.pop_back();
  baker->ApplyVariables();
  EXPECT_EQ(baker->Baked(), std::vector<Object*>{first_bake[0]});
  entReleaseRetired();
  EXPECT_EQ(geomLiveCount(), live + 2) << "one baked mesh and the new source";
  const int64_t live_sources = live + 1;

  list->objects.clear();
  baker->InputChanged(0);
  EXPECT_TRUE(baker->Baked().empty());
  EXPECT_TRUE(baker->Published().objects.empty());
  EXPECT_FALSE(Registered(&baker->Published()));
  entReleaseRetired();
  EXPECT_EQ(geomLiveCount(), live_sources);

  list->objects = {objects_[0]};
  baker->ApplyVariables();
  EXPECT_EQ(geomLiveCount(), live_sources + 1);
  // A destroyed baker takes its registry entry out and retires its baked objects.
  CurrentRoot->components.clear();
  delete baker;
  for (const auto& entry : CurrentRegistry->resources) EXPECT_NE(entry.first, "geometryanimationbakerfx/Bake/Object");
  entReleaseRetired();
  EXPECT_EQ(geomLiveCount(), live_sources);
}

// --- Trace bounces ----------------------------------------------------------------------

// An instance set's producer for the "inst" link, created for the "Null" rows of a file.
class InstanceSetProducer : public OneOutputComponent {
 public:
  explicit InstanceSetProducer(const std::string& name) : OneOutputComponent(component_type_find("Null"), name) {
    set_.type = PinTypeInstances;
    set_.name = name + "/internal";
    Publish("inst", PinTypeInstances, &set_);
  }
  Resource set_;
};

const char* kTraceBouncesGraph = R"({"components": [
  {"type": "Null", "name": "instances", "id": 1, "uuid": 3001, "outputs": [{"id": 31}]},
  {"type": "GeometryTraceBounces", "name": "bounces", "id": 2, "uuid": 3002, "outputs": [{"id": 32}],
   "inputs": [{"name": "inst", "outputs": [31]}],
   "variables": {"branch_name": "bounces", "variables": [
     {"name": "Export", "type": 9, "value": {"v": 1}},
     {"name": "Source Instances", "type": 10, "value": {"resource_name": "instances/internal", "resource_type": 12}},
     {"name": "Bounces", "type": 1, "value": {"v": 7}},
     {"name": "Max Distance", "type": 0, "value": {"v": 250}}]}},
  {"type": "GeometryRebuildNormals", "name": "consumer", "id": 3, "uuid": 3003, "outputs": [{"id": 33}],
   "inputs": [{"name": "obj", "outputs": [32]}]}]})";

// A project holding trace bounces loads it whole, runs it without effect (one item
// whose callback does nothing), keeps its resource out of the registry even exported,
// gives a consumer of "obj" nothing, and saves its four variables and its link as the
// file held them.
TEST_F(GeometryRebuildBake, TraceBouncesLoadsRunsNothingAndSavesUnchanged) {
  component_type_set_factory_for_tests(component_type_find("Null"),
                                       [](const std::string& name) -> EngineComponent* { return new InstanceSetProducer(name); });
  ASSERT_NO_FATAL_FAILURE(testsupport::load_project_graph(dir_, kTraceBouncesGraph));
  EXPECT_FALSE(fileLoadFailed("projects/p/graph.json")) << log_text();

  geometrytracebouncesfx* bounces = nullptr;
  geometryrebuildnormalsfx* consumer = nullptr;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    if (!bounces) bounces = dynamic_cast<geometrytracebouncesfx*>(*it);
    if (!consumer) consumer = dynamic_cast<geometryrebuildnormalsfx*>(*it);
  }
  ASSERT_NE(bounces, nullptr);
  ASSERT_NE(consumer, nullptr);
  EXPECT_EQ(VariableNames(bounces), (std::vector<std::string>{"Export", "Source Instances", "Bounces", "Max Distance"}));
  EXPECT_EQ(bounces->bounces.value[0], 7.0f);
  EXPECT_EQ(bounces->max_distance.value[0], 250.0f);
  EXPECT_EQ(bounces->source_instances.text, "instances/internal");
  EXPECT_TRUE(bounces->bounces.keyframeable);
  EXPECT_TRUE(bounces->max_distance.keyframeable);
  EXPECT_FALSE(bounces->IsOnDemand()) << "exported: processed every frame";
  ASSERT_NE(bounces->FindInputPin("inst"), nullptr);
  EXPECT_EQ(bounces->FindInputPin("inst")->connections.size(), 1u);

  // The resource: one empty entry under the component's name, on no pin, in no registry.
  EXPECT_EQ(bounces->Resource().name, "geometrytracebouncesfx/bounces/Object");
  EXPECT_EQ(bounces->Resource().objects, (std::vector<Object*>{nullptr}));
  ASSERT_EQ(bounces->all_outputs.size(), 1u);
  EXPECT_EQ(bounces->all_outputs[0]->value, nullptr);
  bounces->name = "renamed";
  bounces->GetResourceName();
  EXPECT_EQ(bounces->Resource().name, "geometrytracebouncesfx/renamed/Object");

  // Frames: its one item does nothing in any pass; the consumer has no source.
  for (int frame = 0; frame < 2; ++frame) {
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{0.1f * frame, 0.1f, false});
    int items = 0;
    for (RenderItem& item : lists.items) {
      if (item.owner != bounces) continue;
      ++items;
      EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
      for (int32_t pass : {Renderer::Deferred, Renderer::Geometry}) item.callback(nullptr, item.transform, pass, Timestep{});
    }
    EXPECT_EQ(items, 1);
  }
  EXPECT_EQ(consumer->GeometrySourceObject(), nullptr);
  EXPECT_EQ(consumer->OutputMesh(), nullptr);
  for (const auto& entry : CurrentRegistry->resources)
    EXPECT_EQ(entry.first.find("geometrytracebouncesfx"), std::string::npos) << entry.first;
  bounces->export_.value[0] = 0.0f;
  EXPECT_TRUE(bounces->IsOnDemand());
  bounces->export_.value[0] = 1.0f;
  bounces->name = "bounces";

  const json saved = json::parse(serialize_component_group(CurrentRoot));
  EXPECT_TRUE(graph_compare::keeps_everything(json::parse(kTraceBouncesGraph), saved)) << saved.dump(1);
}

}  // namespace
