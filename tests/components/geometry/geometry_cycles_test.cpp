// Geometry operators whose "obj" comes back round to their own output, loaded from
// graph.json through the project loader's own steps: the load ends (no operator's
// rebuild re-enters itself through its own notification), every operator on the cycle
// publishes nothing, one warning names the cycle, and what is off the cycle still
// produces its mesh. A link made or removed in the editor closes or opens a cycle the
// same way; a scene-hierarchy link ("child") carries no geometry and closes none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "components/framework/multiplexer_component.h"
#include "components/geometry/geometry_operator.h"
#include "components/instancing/instancing_components.h"
#include "components/modifiers/modifier_components.h"
#include "components/particles/particle_components.h"
#include "engine/core/graph/graph_process.h"
#include "engine/renderer/render_lists.h"
#include "geometry_graph_fixture.h"
#include "support/text_count.h"

namespace {

using testsupport::count_of;

// The start of the one line a cycle of operators leaves in the log.
constexpr const char* kCycleLine = "Geometry cycle: ";

class GeometryCycles : public GeometryGraphTest {
 protected:
  void SetUp() override {
    GeometryGraphTest::SetUp();
    instancing_components_init();
    particle_components_init();
    modifier_components_init();
    multiplexer_component_init();
  }

  GeometryOperatorComponent* Operator(const std::string& name) {
    return dynamic_cast<GeometryOperatorComponent*>(Named(name));
  }

  // The editor's link: the pin's list replaced by the one output, then slot 3.
  static void Link(EngineComponent* consumer, const std::string& pin_name, int32_t output_id) {
    InputPin* pin = consumer->FindInputPin(pin_name);
    ASSERT_NE(pin, nullptr) << pin_name;
    pin->connections = {output_id};
    consumer->OnInputConnected(pin->id);
  }

  static void RunFrames(int count) {
    for (int i = 0; i < count; ++i) {
      FrameRenderLists lists;
      process_graph_frame(&lists, Timestep{0.1f * static_cast<float>(i + 1), 0.1f, false});
    }
  }
};

// What every graph below also holds, off any cycle: a primitive (output 100) mirrored by
// "kept" (its "Export" on, so that the frame processes it).
const std::string kOffCycle = R"(
  {"type": "Primitive", "name": "shape", "id": 1, "uuid": 9001, "outputs": [{"id": 100}, {"id": 101}]},
  {"type": "GeometryMirror", "name": "kept", "id": 2, "uuid": 9002, "outputs": [{"id": 200}],
   "inputs": [{"name": "obj", "outputs": [100]}],
   "variables": {"branch_name": "kept", "variables": [{"name": "Export", "type": 9, "value": {"v": 1}}]}})";

std::string graph_with(const std::string& components) {
  return R"({"components": [)" + kOffCycle + "," + components + "]}";
}

// One operator linked to itself (the GPU classes, the CPU separation and the baker of
// several objects), two feeding each other, and cycles through other components: a
// mesh renderer and a geometry instancing generator, a particle container emitting from
// the tubes of its own ribbons (all of which pass the news of a change on), a modifier
// factor, or a multiplexer forwarding the operator's own mesh back to it (neither passes
// news on).
TEST_F(GeometryCycles, OperatorsOnACycleLoadWithoutOutputAndTheRestPlays) {
  struct Row {
    const char* label;
    std::string components;
    std::vector<const char*> on_cycle;  // operators that must publish nothing
    const char* line;                   // the cycle as logged
    const char* closing_pin;            // "name:pin" of a link on the cycle, made again in the editor
  } rows[] = {
      {"an instantiation linked to itself",
       R"({"type": "GeometryInstantiate", "name": "loop", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
           "inputs": [{"name": "obj", "outputs": [300]}]})",
       {"loop"}, "Geometry cycle: <loop> feeds <loop>;", "loop:obj"},
      {"a mirror linked to itself",
       R"({"type": "GeometryMirror", "name": "loop", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
           "inputs": [{"name": "obj", "outputs": [300]}]})",
       {"loop"}, "Geometry cycle: <loop> feeds <loop>;", "loop:obj"},
      {"a mirror and a subdivision feeding each other",
       R"({"type": "GeometryMirror", "name": "a", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
           "inputs": [{"name": "obj", "outputs": [310]}]},
          {"type": "GeometrySubdivide", "name": "b", "id": 11, "uuid": 9011, "outputs": [{"id": 310}],
           "inputs": [{"name": "obj", "outputs": [300]}]})",
       {"a", "b"}, "Geometry cycle: <a> feeds <b> feeds <a>;", "b:obj"},
      {"an instantiation through a mesh renderer and a geometry instancing generator",
       R"({"type": "GeometryInstantiate", "name": "grow", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
           "inputs": [{"name": "obj", "outputs": [100]}, {"name": "inst", "outputs": [500]}]},
          {"type": "Meshrenderer", "name": "draw", "id": 11, "uuid": 9011, "outputs": [{"id": 401}],
           "inputs": [{"name": "obj", "outputs": [300]}]},
          {"type": "InstancingGeometry", "name": "scatter", "id": 12, "uuid": 9012, "outputs": [{"id": 500}],
           "inputs": [{"name": "fx_ent", "outputs": [401]}]})",
       {"grow"}, "Geometry cycle: <grow> feeds <draw> feeds <scatter> feeds <grow>;", "draw:obj"},
      {"a separation linked to itself",
       R"({"type": "GeometrySeparate", "name": "loop", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
           "inputs": [{"name": "obj", "outputs": [300]}]})",
       {"loop"}, "Geometry cycle: <loop> feeds <loop>;", "loop:obj"},
      {"an animation baker linked to itself",
       R"({"type": "GeometryAnimationBaker", "name": "loop", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
           "inputs": [{"name": "obj", "outputs": [300]}]})",
       {"loop"}, "Geometry cycle: <loop> feeds <loop>;", "loop:obj"},
      {"ribbon tubes emitting the particles they are made of",
       R"({"type": "ParticleContainer", "name": "c", "id": 10, "uuid": 9010, "outputs": [{"id": 700}],
           "inputs": [{"name": "modifier", "outputs": [710]}]},
          {"type": "ParticleRendererRibbon", "name": "ribbons", "id": 11, "uuid": 9011, "outputs": [{"id": 720}],
           "inputs": [{"name": "particles", "outputs": [700]}]},
          {"type": "GeometryExtrudeRibbon", "name": "tube", "id": 12, "uuid": 9012, "outputs": [{"id": 800}],
           "inputs": [{"name": "particles", "outputs": [700]}, {"name": "ribbon renderer", "outputs": [720]}]},
          {"type": "ParticleEmitterGeometry", "name": "e", "id": 13, "uuid": 9013, "outputs": [{"id": 710}],
           "inputs": [{"name": "fx_ent", "outputs": [800]}]})",
       {"tube"}, "Geometry cycle: <c> feeds <tube> feeds <e> feeds <c>;", "e:fx_ent"},
      {"a subdivision whose modifier factor measures the subdivision's own mesh",
       R"({"type": "GeometrySubdivide", "name": "sub", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
           "inputs": [{"name": "obj", "outputs": [100]}, {"name": "mf", "outputs": [610]}]},
          {"type": "ModifierFactorMeshProximity", "name": "near", "id": 11, "uuid": 9011, "outputs": [{"id": 610}],
           "inputs": [{"name": "fx_ent", "outputs": [300]}]})",
       {"sub"}, "Geometry cycle: <sub> feeds <near> feeds <sub>;", "near:fx_ent"},
      {"a mirror through a multiplexer",
       R"({"type": "GeometryMirror", "name": "loop", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
           "inputs": [{"name": "obj", "outputs": [600]}]},
          {"type": "Multiplexer", "name": "pick", "id": 11, "uuid": 9011, "outputs": [{"id": 600}],
           "inputs": [{"name": "ec", "outputs": [300]}]})",
       {"loop"}, "Geometry cycle: <loop> feeds <pick> feeds <loop>;", "pick:ec"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    log_reset_for_tests();
    Load(graph_with(row.components));

    auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      for (const char* name : row.on_cycle) {
        GeometryOperatorComponent* op = Operator(name);
        ASSERT_NE(op, nullptr) << name;
        EXPECT_TRUE(op->Published().objects.empty()) << name;
        EXPECT_EQ(op->OutputObject(), nullptr) << name;
        EXPECT_EQ(op->GeometrySourceObject(), nullptr) << name;
      }
      GeometryOperatorComponent* kept = Operator("kept");
      ASSERT_NE(kept, nullptr);
      ASSERT_EQ(kept->Published().objects.size(), 1u) << "off the cycle, the mirror still makes its mesh";
      EXPECT_NE(kept->OutputMesh(), nullptr);
      const std::string log = log_text();
      EXPECT_EQ(count_of(log, kCycleLine), 1u) << log;
      EXPECT_EQ(count_of(log, row.line), 1u) << log;
      EXPECT_EQ(count_of(log, "Graph cycle: "), 0u) << "the operators' line is the cycle's one report\n" << log;
    };
    check("loaded");
    RunFrames(3);
    check("after three frames");
    const std::string closing = row.closing_pin;
    const size_t colon = closing.find(':');
    EngineComponent* consumer = Named(closing.substr(0, colon));
    ASSERT_NE(consumer, nullptr);
    const InputPin* pin = consumer->FindInputPin(closing.substr(colon + 1));
    ASSERT_TRUE(pin && !pin->connections.empty());
    Link(consumer, pin->name, pin->connections.front());
    RunFrames(1);
    check("the closing link made again in the editor");
  }
}

// Links made and removed in the editor: a chain shape -> a -> b becomes a cycle when a
// takes b's mesh (both empty, one line), and a chain again when a takes the primitive's
// mesh back (both make their meshes).
TEST_F(GeometryCycles, AnEditorLinkClosesACycleAndAnotherOpensIt) {
  Load(graph_with(R"(
    {"type": "GeometryMirror", "name": "a", "id": 10, "uuid": 9010, "outputs": [{"id": 300}],
     "inputs": [{"name": "obj", "outputs": [100]}]},
    {"type": "GeometryCopyDeform", "name": "b", "id": 11, "uuid": 9011, "outputs": [{"id": 310}],
     "inputs": [{"name": "obj", "outputs": [300]}]})"));
  GeometryOperatorComponent* a = Operator("a");
  GeometryOperatorComponent* b = Operator("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Published().objects.size(), 1u);
  EXPECT_EQ(b->Published().objects.size(), 1u);
  const int32_t shape_obj = Named("shape")->all_outputs.front()->id;

  Link(a, "obj", b->all_outputs.front()->id);
  EXPECT_TRUE(a->Published().objects.empty());
  EXPECT_TRUE(b->Published().objects.empty());
  EXPECT_EQ(count_of(log_text(), "Geometry cycle: <a> feeds <b> feeds <a>;"), 1u) << log_text();

  Link(a, "obj", shape_obj);
  EXPECT_EQ(a->Published().objects.size(), 1u);
  ASSERT_EQ(b->Published().objects.size(), 1u) << "told by a's rebuild";
  EXPECT_EQ(b->GeometrySourceObject(), a->OutputObject());
  EXPECT_EQ(count_of(log_text(), kCycleLine), 1u) << log_text();
}

// A mirror parenting the mesh renderer that draws its output: the renderer's "entity"
// reaches the mirror's "child", which carries no geometry. The load ends and the mirror
// keeps its mesh.
TEST_F(GeometryCycles, AHierarchyLinkBackToTheOperatorIsNoGeometryCycle) {
  Load(graph_with(R"(
    {"type": "GeometryMirror", "name": "parent", "id": 10, "uuid": 9010, "outputs": [{"id": 300}, {"id": 301}],
     "inputs": [{"name": "obj", "outputs": [100]}, {"name": "child", "outputs": [401]}]},
    {"type": "Meshrenderer", "name": "draw", "id": 11, "uuid": 9011, "outputs": [{"id": 401}],
     "inputs": [{"name": "obj", "outputs": [300]}]})"));
  GeometryOperatorComponent* parent = Operator("parent");
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(parent->child_pin, nullptr);
  EXPECT_EQ(parent->child_pin->connections.size(), 1u);
  EXPECT_EQ(parent->Published().objects.size(), 1u);
  EXPECT_EQ(count_of(log_text(), kCycleLine), 0u) << log_text();
  RunFrames(2);
  EXPECT_EQ(parent->Published().objects.size(), 1u);
}

}  // namespace
