// Instantiation and copy/deform on the CPU: the transform block both pass their
// kernels, the copy/deform parameter blocks (copy switch per pass, copy mask), the
// naming and injection of its two chains, its rebuild flag, the chain errors and the
// refusal of a source larger than the vertex copy flags hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/renderer_draw_blocks.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_copy_deform.h"
#include "components/geometry/geometry_instantiate.h"
#include "components/scene/modifier_publishers.h"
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
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "system/event_log.h"

namespace {

// Fills the matrix row by row: value i goes to row i / 4, column i % 4, so the fourth number (i =
// 3) lands at (0, 3), the x translation. Pass 16 values at most, since a seventeenth would address
// row 4.
Matrix rows(std::initializer_list<float> values) {
  Matrix m{};
  int i = 0;
  for (float v : values) {
    m.at(i / 4, i % 4) = v;
    ++i;
  }
  return m;
}

// byte is an offset in bytes but count is a number of floats, and byte + count * 4 must stay
// within the block. memcpy reads the floats without naming a field, so the test pins the memory
// layout and not the field names.
std::vector<float> floats_at(const TransformParams& block, size_t byte, size_t count) {
  std::vector<float> out(count);
  std::memcpy(out.data(), reinterpret_cast<const uint8_t*>(&block) + byte, count * 4);
  return out;
}

// Flattens in the same row order that rows() reads, so a matrix compared through this helper is
// expected in the block untransposed.
std::vector<float> floats_of(const Matrix& m) {
  std::vector<float> out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.push_back(m.at(r, c));
  return out;
}

// Item: x scaled by 2, moved by (1, 2, 3); view: a move by (3, 0, 0). Every region of
// the 544 bytes against hand-worked values; every byte the block does not carry is 0
// even when the block held garbage before.
TEST(GeometryTransformBlock, BytesFromAKnownCameraAndItem) {
  // The camera's world matrix is deliberately unrelated to its view: the view moves by (3, 0, 0)
  // while the world matrix turns and sits at (7, 8, 9). A block that derived one from the other
  // would not match the expected values.
  Camera camera;
  camera.view = rows({1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  camera.projection = rows({1.5f, 0, 0, 0, 0, 2.5f, 0, 0, 0, 0, -1.01f, -0.2f, 0, 0, -1, 0});
  camera.world = rows({0, 0, 1, 7, 0, 1, 0, 8, -1, 0, 0, 9, 0, 0, 0, 1});
  const Matrix item = rows({2, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1});
  TransformParams block;
  std::memset(&block, 0xAB, sizeof(block));
  transform_params_fill_geometry_operator(block, camera, item);

  struct Region {
    size_t byte;
    std::vector<float> expected;
    const char* what;
  };
  const std::vector<float> zero16(16, 0.0f);
  // The normal matrix is the item's inverse, transposed: undoing 2x + 1 gives 0.5x - 0.5, and the
  // transposition puts -0.5, -2, -3 in the fourth row. Model-view is view times item: x becomes 2x
  // + 1 + 3, hence 2 and 4; multiplied the other way round the translation would be 2 * 3 + 1 = 7.
  const Region regions[] = {
      {0, floats_of(item), "model"},
      {64, floats_of(camera.view), "view"},
      {128, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, -2, -3, 1}, "normal matrix"},
      {192, {2, 0, 0, 4, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, "model-view"},
      {256, {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -8, -2, -3, 1}, "inverse model-view, transposed"},
      {320, floats_of(camera.projection), "projection"},
      {384, zero16, "bytes 384-447"},
      {448, floats_of(camera.world), "camera world"},
      {512, {0, 0, 0, 0}, "tessellation words"},
      {528, {7, 8, 9, 0}, "camera position and the last word"},
  };
  // The regions lie end to end, eight of 64 bytes and two of 16, which makes 544. A field added or
  // moved needs its row changed here, along with the offsets of the rows after it.
  for (const Region& region : regions) {
    SCOPED_TRACE(region.what);
    const std::vector<float> got = floats_at(block, region.byte, region.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], region.expected[i], 1e-6f) << "float " << i;
  }
}

// Fixture for the operator tests. Each test runs in a project context of its own; components are
// handed to CurrentRoot, while source objects and their list resources belong to the fixture.
class GeometryCopyDeform : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
  }
  void TearDown() override {
    // The listener list is global and holds a plain pointer to a member of this fixture, which
    // would dangle after the test. For a test that never listened, nothing matches and the erase
    // removes an empty range.
    ComponentStatusListeners.erase(
        std::remove(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &status_),
        ComponentStatusListeners.end());
    // The contexts are reset and retired entities released before the meshes are destroyed, so
    // that what used the sources goes first. The list resources live longer still, as lists_ is
    // freed with the fixture after TearDown.
    project_contexts_reset_for_tests();
    entReleaseRetired();
    for (Object* object : objects_) {
      // The geometry is destroyed through the object's pointer, so this must come before the
      // delete.
      geomDestroy(object->geometry);
      delete object;
    }
    // The type registry is global too, so its factories are cleared here and the next SetUp starts
    // from empty rows.
    component_type_set_factory_for_tests(kGeometryCopyDeformRow, nullptr);
    component_type_set_factory_for_tests(kGeometryInstantiateRow, nullptr);
    component_type_set_factory_for_tests(kGeometryMirrorRow, nullptr);
    component_type_set_factory_for_tests(kGeometryCreateAttributeRow, nullptr);
    CoreTest::TearDown();
  }

  // Builds the operator through its registry row, as opposed to calling new on the class. The root
  // receives the pointer, so a test must not delete it; the cast gives null if the row makes
  // another type.
  geometrycopydeformfx* MakeCopyDeform(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[kGeometryCopyDeformRow].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<geometrycopydeformfx*>(made);
  }
  template <typename P>
  P* AddPublisher(P* publisher) {
    // The publisher comes back with its own type and not as a base pointer, so a call can go
    // straight on to its out pin.
    CurrentRoot->AddComponent(publisher);
    return publisher;
  }
  // Makes a link by hand: the output's id is stored first, then the consumer is notified, so its
  // handler already finds the connection. Repeated calls append, which makes the call order the
  // order of the links. The pin name must exist on the consumer.
  static void Link(EngineComponent* consumer, const char* pin_name, const OutputPin* output) {
    InputPin* pin = consumer->FindInputPin(pin_name);
    pin->connections.push_back(output->id);
    consumer->OnInputConnected(pin->id);
  }
  // A CPU mesh of `vertices` vertices and one triangle, registered as "src".
  void RegisterSource(uint32_t vertices) {
    // Only coordinates are stored. The triangle uses vertices 0, 1 and 2, so vertices must be at
    // least 3.
    AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS]};
    GeometryInformation* geometry = geomCreate(vertices, 1, 0, 1, attributes);
    geometry->surfaces[0]->AddTriangle(0, 1, 2);
    Object* object = entCreateObject(geometry);
    objects_.push_back(object);
    auto list = std::make_unique<ObjectListResource>();
    list->type = PinTypeObjects;
    list->name = "src";
    list->objects = {object};
    // The registry gets a plain pointer, and lists_ keeps the resource alive. Moving the
    // unique_ptr afterwards does not move the resource itself, so the registered pointer stays
    // valid.
    CurrentRegistry->Insert("src", list.get());
    lists_.push_back(std::move(list));
  }
  // Plays one frame: Process queues a single render item, then its callback is run for the
  // Geometry stage, where the operator generates its mesh. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  static void GeometryPass(geometrycopydeformfx* op) {
    FrameRenderLists lists;
    op->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    lists.items[0].callback(nullptr, lists.items[0].transform, Renderer::Geometry, Timestep{});
  }
  void ListenToStatus() { ComponentStatusListeners.push_back(&status_); }

  StatusRecorder status_;
  std::vector<Object*> objects_;
  std::vector<std::unique_ptr<ObjectListResource>> lists_;
};

// The copy switch per pass: "Create Copy" and whether the copy chain carries a
// parameter buffer after the rebuild.
TEST_F(GeometryCopyDeform, CopySwitchPerPass) {
  struct Case {
    bool create_copy;
    bool copy_modifier;
    int prepare, finalize, render;
  };
  // Prepare and finalize copy when either condition holds, render only when "Create Copy" is on.
  // The second row is the one that tells them apart: a copy modifier alone gives 1, 1, 0.
  const Case cases[] = {
      {false, false, 0, 0, 0},
      {false, true, 1, 1, 0},
      {true, false, 1, 1, 1},
      {true, true, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "create " << c.create_copy << " modifier " << c.copy_modifier);
    // c refers into the array, so &c - cases is the row's index and gives each operator a distinct
    // name. A new operator per row keeps a link made for one row out of the next.
    auto* op = MakeCopyDeform("CD" + std::to_string(&c - cases));
    op->create_copy.value[0] = c.create_copy ? 1.0f : 0.0f;
    if (c.copy_modifier) {
      Link(op, "vm copy", AddPublisher(new SnippetOutput("f" + std::to_string(&c - cases),
                                                            PinTypeModifierFactor))->out);
    }
    op->RebuildPrograms();
    EXPECT_EQ(op->Params(CopyDeformPass::Prepare, 1, 0).copy_switch, c.prepare);
    EXPECT_EQ(op->Params(CopyDeformPass::Finalize, 1, 0).copy_switch, c.finalize);
    EXPECT_EQ(op->Params(CopyDeformPass::Render, 1, 0).copy_switch, c.render);
  }
}

// The copy mask and the other words: "Copy All Attributes" gives -1; without it the
// switches' bits over bit 0, never bit 5 nor 7; finalize's surface index is -1.
TEST_F(GeometryCopyDeform, ParameterBlockWords) {
  auto* op = MakeCopyDeform("CD");
  EXPECT_EQ(op->Params(CopyDeformPass::Render, 3, 2).copy_mask, -1) << "every switch defaults on";
  op->copy_all.value[0] = 0.0f;
  // The sum is 0x5F; 32 and 128 are the bits left out.
  EXPECT_EQ(op->Params(CopyDeformPass::Render, 3, 2).copy_mask, 1 | 2 | 4 | 8 | 16 | 64);
  struct Case {
    Cvar geometrycopydeformfx::*flag;
    int32_t mask_without;
  };
  // Each mask is 0x5F less the one bit of the switch turned off: without normals 0x5F - 2 = 0x5D,
  // without custom0 0x5F - 0x40 = 0x1F.
  const Case cases[] = {
      {&geometrycopydeformfx::copy_normal, 0x5D}, {&geometrycopydeformfx::copy_albedo, 0x5B},
      {&geometrycopydeformfx::copy_uv0, 0x57},    {&geometrycopydeformfx::copy_uv1, 0x4F},
      {&geometrycopydeformfx::copy_custom0, 0x1F},
  };
  // The switch is set back to 1 at the end of each round, so that one bit at a time is missing.
  for (const Case& c : cases) {
    (op->*c.flag).value[0] = 0.0f;
    EXPECT_EQ(op->Params(CopyDeformPass::Prepare, 1, 0).copy_mask, c.mask_without);
    (op->*c.flag).value[0] = 1.0f;
  }
  op->export_factor.value[0] = 1.0f;
  // Params takes the surface count and then the surface index. Finalize is given index 2 here and
  // still reports -1, whereas prepare below passes the 2 through.
  const GeometryCopyDeformParams finalize = op->Params(CopyDeformPass::Finalize, 3, 2);
  EXPECT_EQ(finalize.surface_count, 3);
  EXPECT_EQ(finalize.surface_index, -1);
  EXPECT_EQ(finalize.export_factor, 1);
  EXPECT_EQ(op->Params(CopyDeformPass::Prepare, 3, 2).surface_index, 2);
}

// Two parameter-carrying deform links take VM0 and VM1; the copy chain's first is VM2.
// The rebuild logs its two lines; the copy defines reach both programs only when the
// copy chain gave transform code, the deform defines only the render program.
TEST_F(GeometryCopyDeform, ChainsAreNamedSideBySideAndInjected) {
  auto* op = MakeCopyDeform("CD");
  // Only the text added after this point is compared, so whatever was logged while the operator
  // was made does not count.
  const size_t log_before = EventLog::Text().size();
  op->RebuildPrograms();
  EXPECT_EQ(EventLog::Text().substr(log_before), std::string(kCopyDeformDeformLogLine) + kCopyDeformCopyLogLine);
  ASSERT_NE(op->PrepareProgram(), nullptr);
  ASSERT_NE(op->RenderProgram(), nullptr);

  struct Expect {
    const char* define;
    bool in_prepare, in_render;
  };
  // The programs are fetched anew on each call, so the same lambda can check the state before and
  // after a second rebuild.
  auto check = [&](const std::vector<Expect>& expects) {
    for (const Expect& e : expects) {
      SCOPED_TRACE(e.define);
      EXPECT_EQ(op->PrepareProgram()->defines.count(e.define), e.in_prepare ? 1u : 0u);
      EXPECT_EQ(op->RenderProgram()->defines.count(e.define), e.in_render ? 1u : 0u);
    }
  };
  // With no links at all the deform defines are still present in the render program, but the copy
  // defines are in neither.
  check({{"MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS", true, false},
         {"MAIN_COPY_DEFORM_GEOMETRY_RENDER", false, true},
         {"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", false, true},
         {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", false, true},
         {"INLINE_COPY_MODIFIERS_PARAMS_BLOCK", false, false},
         {"INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK", false, false}});
  EXPECT_EQ(op->RenderProgram()->defines.at("GPU_THREADS_COUNT"), "131072");
  EXPECT_EQ(op->PrepareProgram()->defines.at("GPU_THREADS_COUNT"), "131072");

  // Both chains end up in the render program, so their names must not collide: the copy chain goes
  // on counting where the deform chain stopped, and c0 becomes VM2 instead of a second VM0.
  Link(op, "vm deform", AddPublisher(new SnippetOutput("d0", PinTypeVertexModifier))->out);
  Link(op, "vm deform", AddPublisher(new SnippetOutput("d1", PinTypeModifierFactor))->out);
  Link(op, "vm copy", AddPublisher(new SnippetOutput("c0", PinTypeModifierFactor))->out);
  op->RebuildPrograms();
  std::vector<std::string> deform_names, copy_names;
  for (const auto& entry : op->DeformBlock().bindings) deform_names.push_back(entry.first);
  for (const auto& entry : op->CopyBlock().bindings) copy_names.push_back(entry.first);
  // Sorted so that the check does not depend on the order in which the bindings are walked.
  std::sort(deform_names.begin(), deform_names.end());
  EXPECT_EQ(deform_names, (std::vector<std::string>{"VM0", "VM1"}));
  EXPECT_EQ(copy_names, (std::vector<std::string>{"VM2"}));
  check({{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", false, true},
         {"INLINE_COPY_MODIFIERS_PARAMS_BLOCK", true, true},
         {"INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK", true, true}});
  EXPECT_NE(op->RenderProgram()->defines.at("INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK").find("call of VM2 c0"),
            std::string::npos);
  EXPECT_NE(op->RenderProgram()->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK").find("call of VM1 d1"),
            std::string::npos);
}

// What sets the rebuild flag, and that the first generated frame consumes it (building
// both programs) while frames without an output mesh do not.
TEST_F(GeometryCopyDeform, RebuildFlag) {
  auto* op = MakeCopyDeform("CD");
  EXPECT_EQ(op->RebuildFlag(), 1);
  GeometryPass(op);
  EXPECT_EQ(op->RebuildFlag(), 1) << "no source: no output mesh, nothing consumed";
  EXPECT_EQ(op->PrepareProgram(), nullptr);

  RegisterSource(3);
  // The text is written directly into the variable, so the operator has to be told of the change
  // before it looks up the source.
  op->ObjectVariable().text = "src";
  op->VariableChanged(&op->ObjectVariable());
  GeometryPass(op);
  EXPECT_EQ(op->RebuildFlag(), 0);
  ASSERT_NE(op->PrepareProgram(), nullptr);
  ASSERT_NE(op->RenderProgram(), nullptr);
  // The id identifies a build: the same id after a pass means the program was kept, a different
  // one that it was rebuilt.
  const int32_t built = op->RenderProgram()->id;
  GeometryPass(op);
  EXPECT_EQ(op->RenderProgram()->id, built) << "nothing changed: no rebuild";

  auto* factor = AddPublisher(new SnippetOutput("f", PinTypeModifierFactor));
  struct Case {
    const char* what;
    std::function<void()> change;
    int flag;
  };
  // The rows run in order on one operator, and the links they make stay. Each row relies on the
  // pass of the row before it having left the flag at 0.
  const Case cases[] = {
      {"InputsChanged", [&] { op->InputsChanged(); }, 1},
      {"ApplyVariables", [&] { op->ApplyVariables(); }, 1},
      {"a link on vm copy", [&] { Link(op, "vm copy", factor->out); }, 1},
      {"a link on vm deform", [&] { Link(op, "vm deform", factor->out); }, 1},
      {"a change of input obj", [&] { op->InputChanged(op->FindInputPin("obj")->id); }, 0},
      {"a change of another variable", [&] { op->VariableChanged(&op->copy_uv0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // The flag must be read before the pass, which clears it. Afterwards the changed or unchanged
    // program id shows whether the flag really led to a rebuild.
    EXPECT_EQ(op->RebuildFlag(), c.flag);
    const int32_t before = op->RenderProgram()->id;
    GeometryPass(op);
    EXPECT_EQ(op->RebuildFlag(), 0);
    EXPECT_EQ(op->RenderProgram()->id != before, c.flag == 1);
  }
}

// A texture linked to "vm deform": the chain error is reported with severity 2 in
// every generated frame, not only in the frame that rebuilt.
TEST_F(GeometryCopyDeform, AChainErrorIsReportedEveryFrame) {
  RegisterSource(3);
  auto* op = MakeCopyDeform("CD");
  op->ObjectVariable().text = "src";
  op->ApplyVariables();
  Link(op, "vm deform", AddPublisher(new TexturePublisher("picture", nullptr))->out);
  // Listening starts after the setup, so the three recorded calls come from the three passes
  // alone.
  ListenToStatus();
  for (int frame = 0; frame < 3; ++frame) GeometryPass(op);
  ASSERT_EQ(status_.calls.size(), 3u);
  for (const auto& call : status_.calls) {
    EXPECT_EQ(call.uuid, op->uuid);
    EXPECT_EQ(call.severity, 2);
    // The reported text is the one held in the deform block, which is still there in the frames
    // that do not rebuild. Each chain has its own error state, so the copy block stays clean.
    EXPECT_EQ(call.text, op->DeformBlock().error_text);
  }
  EXPECT_TRUE(op->DeformBlock().error);
  EXPECT_FALSE(op->CopyBlock().error);
}

// The vertex copy flags hold one word a vertex: a source of more vertices is refused
// with one severity-2 message a frame naming the limit; the limit itself is taken.
TEST_F(GeometryCopyDeform, ASourceLargerThanTheCopyFlagsIsRefused) {
  struct Case {
    uint32_t vertices;
    size_t messages;
  };
  // Two passes run per row, so one vertex over the limit gives 2 messages and exactly the limit
  // gives 0.
  const Case cases[] = {{kVertexCopyFlagVertices + 1, 2}, {kVertexCopyFlagVertices, 0}};
  ListenToStatus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertices);
    RegisterSource(c.vertices);
    auto* op = MakeCopyDeform("CD" + std::to_string(c.vertices));
    op->ObjectVariable().text = "src";
    op->ApplyVariables();
    // The recorder is shared by both rows; clearing it drops the previous row's messages and any
    // from the setup above.
    status_.calls.clear();
    GeometryPass(op);
    GeometryPass(op);
    ASSERT_EQ(status_.calls.size(), c.messages);
    for (const auto& call : status_.calls) {
      EXPECT_EQ(call.severity, 2);
      EXPECT_NE(call.text.find("4000000"), std::string::npos) << call.text;
    }
    // Frees the name "src" for the next row's mesh. Only the registry entry goes, as lists_ and
    // objects_ keep the resource and the object until the test ends.
    CurrentRegistry->resources.erase("src");
  }
}

// Instantiation's pins and variables: "inst" takes instance sets only and a new link
// replaces the old one; "Export Factor As Custom0" is registered after "Export".
TEST_F(GeometryCopyDeform, InstantiationPinsAndVariables) {
  EngineComponent* made = ComponentTypeRegistry[kGeometryInstantiateRow].factory("I");
  CurrentRoot->AddComponent(made);
  auto* op = dynamic_cast<geometryinstantiatefx*>(made);
  ASSERT_NE(op, nullptr);
  InputPin* inst = op->FindInputPin("inst");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->accepted_types, (std::vector<int32_t>{PinTypeInstances}));
  EXPECT_FALSE(inst->several_links);
  std::vector<std::string> names;
  for (const Cvar* v : op->GetVariablesNode()->variables) names.push_back(v->name);
  // The whole list is compared in order, so a variable added, renamed or registered elsewhere has
  // to be entered here too.
  EXPECT_EQ(names, (std::vector<std::string>{"Export", "Export Factor As Custom0", "Object", "Geometry"}));
  EXPECT_EQ(op->LinkedInstances(), nullptr);
  // This program exists with no explicit rebuild and no frame played, unlike those of copy/deform,
  // which are built by the rebuild.
  ASSERT_NE(op->RenderProgram(), nullptr);
  EXPECT_EQ(op->RenderProgram()->defines.at("MAIN_INSTANTIATE_GEOMETRY_RENDER"), "main");
  // Called on the class, not on op: the finalize program does not belong to a single operator.
  ASSERT_NE(geometryinstantiatefx::FinalizeProgram(), nullptr);
  EXPECT_EQ(geometryinstantiatefx::FinalizeProgram()->defines.count("MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE"),
            1u);
}

}  // namespace
