// The geometry operator frame on the CPU: where the source comes from, publication and
// export, the lifetime of replaced outputs, the program rebuild countdown, the mirror's
// plane, attribute creation's mask, the statistics texts, the event log and the
// debugger check.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_create_attribute.h"
#include "components/geometry/geometry_injection.h"
#include "components/geometry/geometry_mirror.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/geometry/mesh_stats_text.h"
#include "engine/geometry/vertex_attribute.h"
#include "components/framework/modifier_snippet.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "system/debugger.h"
#include "system/event_log.h"

namespace {

class ObjectListPublisher : public OneOutputComponent {
 public:
  ObjectListPublisher(const std::string& name, std::vector<Object*> objects) : OneOutputComponent(9, name) {
    record_.type = PinTypeObjects;
    record_.name = name + "/out";
    record_.objects = std::move(objects);
    Publish("out", PinTypeObjects, &record_);
  }
  ObjectListResource record_;
};

class GeometryOperators : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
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
    component_type_set_factory_for_tests(kGeometryMirrorRow, nullptr);
    component_type_set_factory_for_tests(kGeometryCreateAttributeRow, nullptr);
    CoreTest::TearDown();
  }

  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  // A CPU mesh of three vertices per surface with coordinates, normals and albedo.
  Object* MakeObject(uint32_t surfaces = 1) {
    AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                BuiltinVertexAttributes[VTX_ALBEDO]};
    GeometryInformation* geometry = geomCreate(3, 1, 0, surfaces, attributes);
    Object* object = entCreateObject(geometry);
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
  template <typename P>
  P* AddPublisher(P* publisher) {
    CurrentRoot->AddComponent(publisher);
    return publisher;
  }
  static void Link(GeometryOperatorComponent* op, const OutputPin* output) {
    InputPin* pin = op->FindInputPin("obj");
    pin->connections.clear();
    pin->connections.push_back(output->id);
    op->OnInputConnected(pin->id);
  }
  static void Unlink(GeometryOperatorComponent* op) {
    InputPin* pin = op->FindInputPin("obj");
    pin->connections.clear();
    op->OnInputDisconnected(pin->id);
  }
  static void SetObjectName(GeometryOperatorComponent* op, const std::string& name) {
    op->ObjectVariable().text = name;
    op->VariableChanged(&op->ObjectVariable());
  }
  // The record registered under the name, or null.
  static Resource* Entry(const std::string& name) {
    auto it = CurrentRegistry->resources.find(name);
    return it == CurrentRegistry->resources.end() ? nullptr : it->second;
  }
  static bool Registered(const Resource* resource) {
    for (const auto& entry : CurrentRegistry->resources)
      if (entry.second == resource) return true;
    return false;
  }

  std::vector<Object*> objects_;
  std::vector<std::unique_ptr<ObjectListResource>> lists_;
};

// The link wins over "Object"; unlinking falls back to it; a mistyped link or an empty
// list is no source: an empty published list that is not registered, even exported.
TEST_F(GeometryOperators, SourceComesFromTheLinkElseTheObjectVariable) {
  Object* linked = MakeObject();
  Object* named = MakeObject();
  auto* publisher = AddPublisher(new ObjectListPublisher("pub", {linked}));
  auto* empty = AddPublisher(new ObjectListPublisher("empty", {}));
  auto* texture = AddPublisher(new TexturePublisher("tex", nullptr));
  RegisterList("named", {named});

  for (int row : {kGeometryMirrorRow, kGeometryCreateAttributeRow}) {
    SCOPED_TRACE(row);
    auto* op = static_cast<GeometryOperatorComponent*>(ComponentTypeRegistry[row].factory("op" + std::to_string(row)));
    CurrentRoot->AddComponent(op);
    op->ExportVariable().value[0] = 1.0f;
    struct Step {
      const char* label;
      std::function<void()> act;
      Object* source;
    };
    const Step steps[] = {
        {"nothing", [&] { op->RebuildFromSource(); }, nullptr},
        {"the named resource", [&] { SetObjectName(op, "named"); }, named},
        {"a link wins", [&] { Link(op, publisher->out); }, linked},
        {"unlinking falls back", [&] { Unlink(op); }, named},
        {"a mistyped link", [&] { Link(op, texture->out); }, nullptr},
        {"a linked empty list", [&] { Link(op, empty->out); }, nullptr},
        {"a named empty list", [&] { Unlink(op); SetObjectName(op, "missing"); }, nullptr},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.label);
      step.act();
      EXPECT_EQ(op->GeometrySourceObject(), step.source);
      const OutputPin* out = op->all_outputs.front();
      EXPECT_EQ(out->value, &op->Published());
      if (step.source) {
        ASSERT_EQ(op->Published().objects.size(), 1u);
        EXPECT_EQ(op->Published().objects[0], op->OutputObject());
        GeometryInformation* mesh = op->OutputMesh();
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(mesh->gpu_allocated);
        EXPECT_TRUE(mesh->gpu_written_header);
        EXPECT_EQ(mesh->surfaces.size(), step.source->geometry->surfaces.size());
        // The source carries albedo; a generated mesh never lists it.
        EXPECT_EQ(mesh->builtin_slots[VTX_ALBEDO], -1);
        EXPECT_NE(mesh->builtin_slots[VTX_NORMALS], -1);
        EXPECT_TRUE(Registered(&op->Published()));
      } else {
        EXPECT_TRUE(op->Published().objects.empty());
        EXPECT_EQ(op->OutputObject(), nullptr);
        EXPECT_FALSE(Registered(&op->Published()));
      }
    }
  }
}

// Registered at the next rebuild after "Export" goes on, moved by a rename, never over
// another record's name, gone with the component; "Export" also makes it a root.
TEST_F(GeometryOperators, ExportRegistersByNameAndRenameMovesTheEntry) {
  RegisterList("src", {MakeObject()});
  auto* op = Make<geometrymirrorfx>("M");
  SetObjectName(op, "src");
  const std::string first = "geometrymirrorfx/M/Object";
  EXPECT_EQ(op->Published().name, first);
  EXPECT_FALSE(Registered(&op->Published()));
  EXPECT_TRUE(op->IsOnDemand());

  op->ExportVariable().value[0] = 1.0f;
  EXPECT_FALSE(Registered(&op->Published())) << "only at the next rebuild";
  EXPECT_FALSE(op->IsOnDemand());
  op->ApplyVariables();
  ASSERT_TRUE(Registered(&op->Published()));
  EXPECT_EQ(Entry(first), &op->Published());

  op->name = "N";
  op->GetResourceName();
  EXPECT_EQ(op->Published().name, "geometrymirrorfx/N/Object");
  EXPECT_EQ(CurrentRegistry->resources.count(first), 0u);
  EXPECT_EQ(Entry("geometrymirrorfx/N/Object"), &op->Published());

  // A name another record holds: that record stays, ours leaves the registry.
  ObjectListResource* other = RegisterList("geometrymirrorfx/O/Object", {});
  op->name = "O";
  op->GetResourceName();
  EXPECT_EQ(Entry("geometrymirrorfx/O/Object"), other);
  EXPECT_FALSE(Registered(&op->Published()));
  op->ApplyVariables();
  EXPECT_EQ(Entry("geometrymirrorfx/O/Object"), other) << "export never displaces it";

  op->name = "P";
  op->GetResourceName();
  op->ApplyVariables();
  ASSERT_TRUE(Registered(&op->Published()));
  op->ExportVariable().value[0] = 0.0f;
  op->ApplyVariables();
  EXPECT_FALSE(Registered(&op->Published()));
  op->ExportVariable().value[0] = 1.0f;
  op->ApplyVariables();
  ASSERT_TRUE(Registered(&op->Published()));

  auto& components = CurrentRoot->components;
  components.erase(std::find(components.begin(), components.end(), op));
  delete op;
  EXPECT_EQ(CurrentRegistry->resources.count("geometrymirrorfx/P/Object"), 0u);
  EXPECT_EQ(Entry("geometrymirrorfx/O/Object"), other);
}

// Every rebuild retires the replaced object with its mesh; once the frames in flight
// are over the number of live meshes is what it was after the first.
TEST_F(GeometryOperators, RebuildsRetireReplacedOutputs) {
  RegisterList("src", {MakeObject(2)});
  auto* op = Make<geometrycreateattributefx>("C");
  SetObjectName(op, "src");
  entReleaseRetired();
  const int64_t live = geomLiveCount();
  for (int i = 0; i < 1000; ++i) {
    op->ApplyVariables();
    if (i % 10 == 9) entReleaseRetired();  // the frame driver, every tenth rebuild
  }
  entReleaseRetired();
  EXPECT_EQ(geomLiveCount(), live);
  ASSERT_NE(op->OutputMesh(), nullptr);

  // A destroyed operator retires its output too.
  auto& components = CurrentRoot->components;
  components.erase(std::find(components.begin(), components.end(), op));
  delete op;
  entReleaseRetired();
  EXPECT_EQ(geomLiveCount(), live - 1);
}

// Three changes within 50 frames rebuild once, 50 generated frames after the last;
// frames without an output mesh do not count; counting comes first, so a failed build
// is retried after the next change.
TEST(GeometryRebuildCountdownTest, RebuildsOnceFiftyCountedFramesAfterTheLastChange) {
  GeometryRebuildCountdown countdown;
  std::vector<int> rebuilds;
  for (int frame = 0; frame < 200; ++frame) {
    if (frame == 0 || frame == 20 || frame == 40) countdown.Restart();
    const bool has_mesh = !(frame >= 60 && frame < 70);  // ten frames without a mesh
    if (countdown.Tick(has_mesh)) rebuilds.push_back(frame);
  }
  // From frame 40: 50 counted frames, the ten without a mesh skipped.
  EXPECT_EQ(rebuilds, std::vector<int>{99});

  // A build that failed at the expiry is not retried by itself, only after a change.
  countdown.Restart();
  int due = 0;
  for (int frame = 0; frame < 50; ++frame) due += countdown.Tick(true) ? 1 : 0;
  EXPECT_EQ(due, 1);
  for (int frame = 0; frame < 100; ++frame) due += countdown.Tick(true) ? 1 : 0;
  EXPECT_EQ(due, 1);
  countdown.Restart();
  for (int frame = 0; frame < 50; ++frame) due += countdown.Tick(true) ? 1 : 0;
  EXPECT_EQ(due, 2);
}

// A vertex-modifier snippet as a modifier publishes it, without a parameter buffer.
class VertexSnippetPublisher : public OneOutputComponent {
 public:
  VertexSnippetPublisher(const std::string& name, const std::string& call)
      : OneOutputComponent(114, name), snippet_(PinTypeVertexModifier, name) {
    snippet_.callCode = call;
    Publish("out", PinTypeVertexModifier, &snippet_);
  }
  ModifierSnippet snippet_;
};

struct SeverityTwoMessages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string&) override { count += severity == 2 ? 1 : 0; }
  int count = 0;
};

// The injection step over a real compute template: a change rebuilds 50 generated
// frames later with the log line and the linked snippet's code at the markers; the
// replaced program is kept for the frames in flight; a snippet that does not compile
// leaves a failed program that the next change retries; a link of the wrong kind is
// reported with severity 2 at every step.
TEST_F(GeometryOperators, InjectionRebuildsFromTheLinkedSnippets) {
  testsupport::write_file(dir_ / "assets" / "tests" / "inject_probe.comp", R"(#version 450
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Values { float values[]; };
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>
void main() {
  vec3 pos = vec3(0.0);
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
  values[0] = pos.x;
}
)");
  auto* consumer = new TestComponent("consumer");
  CurrentRoot->AddComponent(consumer);
  auto* shift = AddPublisher(new VertexSnippetPublisher("shift", "pos.x += 2.0;\n"));
  auto* broken = AddPublisher(new VertexSnippetPublisher("broken", "pos.x += ;\n"));
  auto* texture = AddPublisher(new TexturePublisher("picture", nullptr));
  InputPin& pin = *consumer->FindInputPin("many");
  SeverityTwoMessages messages;
  ComponentStatusListeners.push_back(&messages);

  GeometryInjectedProgram entry{"tests/inject_probe.comp", {{"MAIN_PROBE", "main"}}, nullptr};
  GeometryModifierInjection injection;
  injection.Build({&entry});
  ASSERT_TRUE(entry.program);
  EXPECT_EQ(entry.program->failed, 0u);
  const int first_id = entry.program->id;

  // Links change three times in a burst: one rebuild, 50 generated frames after the last.
  const size_t log_before = EventLog::Text().size();
  int rebuilds = 0, rebuilt_at = -1;
  for (int frame = 0; frame < 120; ++frame, ++FrameNumber) {
    if (frame == 0 || frame == 5 || frame == 10) {
      pin.connections = {shift->out->id};
      injection.Restart();
    }
    if (injection.Step(consumer, pin, true, {&entry})) {
      ++rebuilds;
      rebuilt_at = frame;
    }
  }
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(rebuilt_at, 59);
  EXPECT_EQ(EventLog::Text().substr(log_before), kGeometryInjectLogLine);
  EXPECT_NE(injection.Block().transform.find("pos.x += 2.0;"), std::string::npos) << injection.Block().transform;
  EXPECT_EQ(entry.program->failed, 0u);
  EXPECT_NE(entry.program->id, first_id);
  // The replaced program outlived the frames that could still record it, then went.
  EXPECT_EQ(injection.RetiredPrograms(), 0u);

  // A snippet that does not compile: a failed program, retried after the next change.
  pin.connections = {broken->out->id};
  injection.Restart();
  for (int frame = 0; frame < 50; ++frame, ++FrameNumber) injection.Step(consumer, pin, true, {&entry});
  EXPECT_NE(entry.program->failed, 0u);
  EXPECT_EQ(injection.RetiredPrograms(), 1u);
  pin.connections = {shift->out->id};
  injection.Restart();
  for (int frame = 0; frame < 50; ++frame, ++FrameNumber) injection.Step(consumer, pin, true, {&entry});
  EXPECT_EQ(entry.program->failed, 0u);

  // A texture on the input: the collection stops with an error reported at every step.
  pin.connections = {texture->out->id};
  injection.Restart();
  for (int frame = 0; frame < 50; ++frame, ++FrameNumber) injection.Step(consumer, pin, true, {&entry});
  EXPECT_TRUE(injection.Block().error);
  const int before = messages.count;
  for (int frame = 0; frame < 3; ++frame, ++FrameNumber) injection.Step(consumer, pin, true, {&entry});
  EXPECT_EQ(messages.count - before, 3);
  ComponentStatusListeners.erase(
      std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &messages));
}

// The plane of the block from the mirror's transform.
TEST_F(GeometryOperators, MirrorPlaneFromPositionAndRotation) {
  auto* op = Make<geometrymirrorfx>("M");
  struct Case {
    float position[3];
    float rotation[3];
    float normal[3];
    float distance;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0},
      {{0, 2, 0}, {0, 0, 0}, {0, 1, 0}, 2},
      {{0, 0, 0}, {0, 0, 90}, {-1, 0, 0}, 0},
      {{3, 0, 0}, {0, 0, 90}, {-1, 0, 0}, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rotation[2] << " " << c.position[0] << " " << c.position[1]);
    for (int k = 0; k < 3; ++k) {
      op->position.value[k] = c.position[k];
      op->rotation.value[k] = c.rotation[k];
    }
    FrameRenderLists lists;
    op->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
    const GeometryMirrorParams p = geometry_mirror_params(lists.items[0].transform, 3, 2);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.normal[k], c.normal[k], 1e-6f);
    EXPECT_NEAR(p.distance, c.distance, 1e-6f);
    EXPECT_EQ(p.surface_capacity, 0);
    EXPECT_EQ(p.vertex_capacity, 0);
    EXPECT_EQ(p.surface_count, 3);
    EXPECT_EQ(p.surface_index, 2);
    // Other passes do nothing; with no source the Geometry pass does nothing either.
    lists.items[0].callback(nullptr, lists.items[0].transform, Renderer::Geometry, Timestep{});
  }
  Cvar* position = nullptr;
  Cvar* rotation = nullptr;
  Cvar* scale = &op->position;
  EXPECT_TRUE(op->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &op->position);
  EXPECT_EQ(rotation, &op->rotation);
  EXPECT_EQ(scale, nullptr);
}

TEST_F(GeometryOperators, CreateAttributeMaskAndCopyFlag) {
  auto* op = Make<geometrycreateattributefx>("C");
  struct Case {
    const char* label;
    std::vector<Cvar*> on;
    bool copy;
    int32_t mask;
  };
  const Case cases[] = {
      {"all off", {}, true, 1},
      {"Custom1", {&op->create_custom1}, true, 129},
      {"Custom0", {&op->create_custom0}, false, 65},
      {"Albedo", {&op->create_albedo}, true, 5},
      {"all on",
       {&op->create_normal, &op->create_albedo, &op->create_uv0, &op->create_uv1, &op->create_custom0,
        &op->create_custom1},
       true,
       0xDF},
  };
  RegisterList("src", {MakeObject()});
  SetObjectName(op, "src");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (Cvar* flag : {&op->create_normal, &op->create_albedo, &op->create_uv0, &op->create_uv1,
                       &op->create_custom0, &op->create_custom1})
      flag->value[0] = 0.0f;
    for (Cvar* flag : c.on) flag->value[0] = 1.0f;
    op->copy_present.value[0] = c.copy ? 1.0f : 0.0f;
    const GeometryCreateAttributeParams p = op->Params(1, 0);
    EXPECT_EQ(p.attribute_mask, c.mask);
    EXPECT_EQ(p.copy_present, c.copy ? 1 : 0);
    // The flags act through the next frame's block: no rebuild, and never albedo on the CPU.
    op->VariableChanged(c.on.empty() ? &op->copy_present : c.on.front());
    EXPECT_EQ(op->OutputMesh()->builtin_slots[VTX_ALBEDO], -1);
  }
}

// The GPU text from a header's words, and the figures both texts share.
TEST(MeshStatsTextTest, GpuTextFromTheHeaderWords) {
  struct Case {
    const char* label;
    uint32_t surfaces;
    uint32_t mask;
    uint32_t mesh_bytes;
    uint32_t total_bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"two surfaces, normals and UV0", 2, 0x0B, 1234567, 2000000,
       "Faces:   3\nVertices:9\nMemory:  1.23MB For Mesh / 2MB Total\nUV0:     Yes\nUV1:     No\nAlbedo:  "
       "No\nNormal:  Yes\nCustom0: No\nCustom1: No"},
      {"70 surfaces count the first 64", 70, 0xD4, 0, 500000,
       "Faces:   2080\nVertices:9\nMemory:  0MB For Mesh / 0.5MB Total\nUV0:     No\nUV1:     Yes\nAlbedo:  "
       "Yes\nNormal:  No\nCustom0: Yes\nCustom1: Yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GeometryHeader header;
    header.vertex_count = 9;
    header.surface_count = c.surfaces;
    header.builtin_attribute_mask = c.mask;
    header.mesh_bytes = c.mesh_bytes;
    header.total_bytes = c.total_bytes;
    for (uint32_t i = 0; i < kGeometryMaxSurfaces; ++i) header.surface_triangle_count[i] = c.surfaces == 2 ? i + 1 : i + 1;
    if (c.surfaces == 2) header.surface_triangle_count[2] = 1000;  // past the surface count
    EXPECT_EQ(mesh_stats_text_of_header(reinterpret_cast<const uint32_t*>(&header)), c.expected);
  }

  // A CPU mesh's header carries its attribute and index buffers' bytes in both words.
  GeometryInformation* mesh = geomCreate(4, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS]});
  const GeometryHeader built = geomBuildHeader(*mesh);
  uint64_t bytes = 0;
  for (const GpuBuffer* buffer : mesh->attribute_buffers) bytes += buffer ? buffer->size : 0;
  for (const Surface* surface : mesh->surfaces) bytes += surface->index_buffer ? surface->index_buffer->size : 0;
  EXPECT_EQ(built.mesh_bytes, bytes);
  EXPECT_EQ(built.total_bytes, bytes);
  geomDestroy(mesh);
}

// What the rebuild notices rely on: offsets at the newline characters, no cut, a
// percent sign kept when passed as an argument.
TEST(GeometryEventLogTest, NoticesAppendLiterally) {
  EventLog::Clear();
  EventLog::AddLog("%s", kGeometryInjectLogLine);
  EventLog::AddLog("%s", "100% of 5%d\n");
  EXPECT_EQ(EventLog::Text(), "Rebuild shader. Inject vertex modifiers\n100% of 5%d\n");
  ASSERT_EQ(EventLog::LineCount(), 2u);
  EXPECT_EQ(EventLog::Line(1), "100% of 5%d");
  EventLog::Clear();
  EventLog::AddLog("%s", "a");
  EventLog::AddLog("%s", "b\n");
  ASSERT_EQ(EventLog::LineCount(), 1u);
  EXPECT_EQ(EventLog::Line(0), "ab");
  EventLog::Clear();
}

// A breakpoint request breaks only into a tracer named by the process status.
TEST(DebuggerTest, TracerFromTheProcessStatus) {
  struct Case {
    const char* status;
    long tracer;
  };
  const Case cases[] = {
      {"Name:\tx\nTracerPid:\t0\nUid:\t0\n", 0},
      {"Name:\tx\nTracerPid:\t4242\n", 4242},
      {"Name:\tNotTracerPid: 7\nTracerPid:\t0\n", 0},
      {"TracerPid:\t12\n", 12},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(debugger_tracer_pid(c.status), c.tracer) << c.status;
  // The tests run without a debugger: the request is ignored and the run goes on.
  ASSERT_FALSE(debugger_attached());
  EXPECT_FALSE(debugger_break_if_attached());
}

}  // namespace
