// The ribbon extrusion on the CPU: its row, variables and pins, the parameter block's
// clamps, the work-buffer and group sizes, and the attribute mask with the output it
// chooses. (Generation needs frames on a device: geometry_extrude_ribbon_gpu.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_extrude_ribbon.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/shader_scratch.h"

namespace geometry_extrude_ribbon_cpu {

// Exercises the operator through its CPU side alone: each test makes a component from its registry
// row, writes its variables' values directly and reads back the parameter block, the mask or the
// output mesh. Params and AttributeMask see a written value at once, whereas the mesh keeps its
// old attribute list until ApplyVariables or InputChanged runs, and the tests rely on that
// difference. SetUp must install the factories and a current project before Make is called,
// because Make uses both. TearDown takes them away again, since the registry and the contexts are
// shared by the whole process.
class GeometryExtrudeRibbon : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The templates must be in the scratch folder before a component is made, as the first test
    // expects its programs to have compiled.
    testsupport::link_source_shaders(dir_);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
  }
  void TearDown() override {
    // The contexts are dropped before entReleaseRetired, so that anything retired with them is
    // released here and not in a later test.
    project_contexts_reset_for_tests();
    entReleaseRetired();
    // The registry outlives the fixture, so the row is emptied; the next SetUp fills it again.
    component_type_set_factory_for_tests(kGeometryExtrudeRibbonRow, nullptr);
    CoreTest::TearDown();
  }
  // The component goes under the current project's root, so tests use the returned pointer without
  // deleting it. The instance name "Tubes" reappears in the published resource name.
  geometryextruderibbonfx* Make() {
    EngineComponent* made = ComponentTypeRegistry[kGeometryExtrudeRibbonRow].factory("Tubes");
    CurrentRoot->AddComponent(made);
    auto* op = dynamic_cast<geometryextruderibbonfx*>(made);
    // Builds the first output mesh from the default switches, so OutputMesh can be read without
    // running a frame.
    op->ApplyVariables();
    return op;
  }
  // No mesh and a mesh without attributes both give an empty list, so callers compare against a
  // full list of names.
  static std::vector<std::string> OutputAttributeNames(const geometryextruderibbonfx* op) {
    std::vector<std::string> names;
    if (const GeometryInformation* mesh = op->OutputMesh())
      for (const VertexAttribute& attribute : mesh->attributes) names.push_back(attribute.name);
    return names;
  }
};

// The registry row, the variables in order with their defaults ("Geometry" unsaved),
// no source pin or "Object" variable, and the three inputs in order with their kinds.
TEST_F(GeometryExtrudeRibbon, RowVariablesAndPins) {
  EXPECT_EQ(ComponentTypeRegistry[kGeometryExtrudeRibbonRow].type_name, "GeometryExtrudeRibbon");
  EXPECT_EQ(ComponentTypeRegistry[kGeometryExtrudeRibbonRow].display_name, "Geometry: Extrude Ribbon");
  geometryextruderibbonfx* op = Make();
  ASSERT_NE(op, nullptr);
  struct Expected {
    const char* name;
    float value;
  };
  // Compared by index, so the order of the rows is part of the check. The 0 beside "Geometry" is a
  // filler that is not compared.
  const Expected expected[] = {{"Export", 0},
                               {"Segment Subdivisions", 4},
                               {"Crossection Subdivisions", 6},
                               {"Crossection Diameter", 1},
                               {"Output Normal", 1},
                               {"Output Albedo", 1},
                               {"Output UV0", 1},
                               {"Output UV1", 1},
                               {"Output Custom0", 1},
                               {"Output Custom1", 1},
                               {"Export Factor As Custom0", 0},
                               {"Close Start Cap", 1},
                               {"Close End Cap", 1},
                               {"Geometry", 0}};
  const auto& variables = op->GetVariablesNode()->variables;
  // Must stop the test on a mismatch: the loop below indexes the table by the variable count and
  // would run past its end.
  ASSERT_EQ(variables.size(), std::size(expected));
  for (size_t i = 0; i < variables.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(variables[i]->name, expected[i].name);
    if (i + 1 < variables.size()) {
      EXPECT_EQ(variables[i]->value[0], expected[i].value);
    }
  }
  EXPECT_TRUE(variables.back()->unsaved);
  EXPECT_EQ(op->crossection_diameter.max, 50.0f);

  ASSERT_EQ(op->declared_inputs.size(), 3u);
  EXPECT_EQ(op->declared_inputs[0]->name, "particles");
  EXPECT_EQ(op->declared_inputs[0]->accepted_types, std::vector<int32_t>{PinTypeParticles});
  EXPECT_FALSE(op->declared_inputs[0]->several_links);
  EXPECT_EQ(op->declared_inputs[1]->name, "ribbon renderer");
  EXPECT_EQ(op->declared_inputs[1]->accepted_types, std::vector<int32_t>{PinTypeEntity});
  EXPECT_FALSE(op->declared_inputs[1]->several_links);
  EXPECT_EQ(op->declared_inputs[2]->name, "vm");
  // The vectors are compared element by element, so the order of the two accepted types counts as
  // well.
  EXPECT_EQ(op->declared_inputs[2]->accepted_types,
            (std::vector<int32_t>{PinTypeModifierFactor, PinTypeVertexModifier}));
  EXPECT_TRUE(op->declared_inputs[2]->several_links);
  ASSERT_EQ(op->all_outputs.size(), 1u);
  EXPECT_EQ(op->all_outputs[0]->name, "obj");
  EXPECT_EQ(op->all_outputs[0]->type, PinTypeObjects);
  EXPECT_EQ(op->Published().name, "geometryextruderibbonfx/Tubes/Object");

  // The three entries of the template compile; the finalize is shared.
  for (const ShaderProgram* program : {op->PrepareProgram().program.get(), op->RenderProgram().program.get(),
                                       geometry_extrude_ribbon_finalize_program()}) {
    ASSERT_NE(program, nullptr);
    // The loop doesn't know which of the three programs it holds, so a failure prints all three
    // build logs.
    EXPECT_EQ(program->failed, 0u) << op->PrepareProgram().build_log << op->RenderProgram().build_log
                                   << geometry_extrude_ribbon_finalize_log();
  }
  // Each program selects its entry point by defining that entry's name as main, which lets one
  // template hold all three.
  EXPECT_EQ(op->PrepareProgram().program->defines.at("MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS"), "main");
  EXPECT_EQ(op->RenderProgram().program->defines.at("MAIN_EXTRUDE_RIBBON"), "main");
  EXPECT_EQ(geometry_extrude_ribbon_finalize_program()->defines.at("MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS_FINALIZE"),
            "main");

  // Registration pushes one item with the identity matrix.
  FrameRenderLists lists;
  // Process only queues the item here; its callback is not run, so nothing is generated.
  op->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
  EXPECT_EQ(lists.items[0].transform.at(0, 3), 0.0f);
}

// The clamps of the block and of the sizes the frame derives, row by row.
TEST_F(GeometryExtrudeRibbon, ClampTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* label;
    // Sizes are cast to fit this field. The work buffer takes 63 words more than the count, so 100
    // gives 163 words or 652 bytes. For 2^31 - 1 the byte size exceeds 32 bits, so that row
    // converts it back to the count before the cast.
    int32_t got;
    int32_t want;
  };
  // Cross-section subdivisions are cut down to whole numbers within 3 to 64 (7.9 gives 7), and NaN
  // falls to the minimum. Segment subdivisions stay within 1 to 32. Segments round up instead, so
  // 3.2 gives 4, within 2 to 256. An input of 2^31 doesn't fit an int32_t, so the limit has to
  // apply before the conversion.
  const Row rows[] = {
      {"crossection 0", extrude_ribbon_crossection_subdivisions(0.0f), 3},
      {"crossection 1", extrude_ribbon_crossection_subdivisions(1.0f), 3},
      {"crossection 2", extrude_ribbon_crossection_subdivisions(2.0f), 3},
      {"crossection 7.9", extrude_ribbon_crossection_subdivisions(7.9f), 7},
      {"crossection NaN", extrude_ribbon_crossection_subdivisions(nan), 3},
      {"crossection 64", extrude_ribbon_crossection_subdivisions(64.0f), 64},
      {"crossection 65536", extrude_ribbon_crossection_subdivisions(65536.0f), 64},
      {"crossection 2^31", extrude_ribbon_crossection_subdivisions(2147483648.0f), 64},
      {"segment subdivisions 0", extrude_ribbon_segment_subdivisions(0.0f), 1},
      {"segment subdivisions -4", extrude_ribbon_segment_subdivisions(-4.0f), 1},
      {"segment subdivisions 5", extrude_ribbon_segment_subdivisions(5.0f), 5},
      {"segment subdivisions 32", extrude_ribbon_segment_subdivisions(32.0f), 32},
      {"segment subdivisions 2^31", extrude_ribbon_segment_subdivisions(2147483648.0f), 32},
      {"segments 1", ribbon_clamp_segments(1.0f), 2},
      {"segments 300", ribbon_clamp_segments(300.0f), 256},
      {"segments 3.2", ribbon_clamp_segments(3.2f), 4},
      {"work bytes of 100", static_cast<int32_t>(extrude_ribbon_work_bytes(100)), 163 * 4},
      {"work bytes of 0", static_cast<int32_t>(extrude_ribbon_work_bytes(0)), 63 * 4},
      {"work words of 2^31 - 1 (no wrap)", static_cast<int32_t>(extrude_ribbon_work_bytes(2147483647) / 4 - 63),
       2147483647},
      {"groups of 100", static_cast<int32_t>(extrude_ribbon_groups(100, 65535)), 2},
      {"groups of 64", static_cast<int32_t>(extrude_ribbon_groups(64, 65535)), 1},
      {"groups of 4,194,240", static_cast<int32_t>(extrude_ribbon_groups(4194240, 65535)), 65535},
      {"groups of 4,194,241 at the limit", static_cast<int32_t>(extrude_ribbon_groups(4194241, 65535)), 65535},
      {"groups of 200 under a limit of 1", static_cast<int32_t>(extrude_ribbon_groups(200, 1)), 1},
  };
  // The group rows divide by 64, rounding up, then cap at the limit: 100 needs 2 groups, 4,194,240
  // needs exactly 65535, one more would need 65536 and is capped, and 200 needs 4 but gets 1.
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.label;

  // The block without links: no ribbons, the renderer's part at its minimum.
  geometryextruderibbonfx* op = Make();
  // Out-of-range values are written straight to the variables, so the block must clamp them
  // itself: 1 becomes 3, and -4 becomes 1 below.
  op->crossection_subdivisions.value[0] = 1.0f;
  op->segment_subdivisions.value[0] = -4.0f;
  op->crossection_diameter.value[0] = 2.5f;
  op->close_end_cap.value[0] = 0.0f;
  op->export_factor.value[0] = 1.0f;
  const GeometryExtrudeRibbonParams p = op->Params(nullptr, nullptr);
  EXPECT_EQ(p.ribbons, 0);
  EXPECT_EQ(p.segments, 2);
  EXPECT_EQ(p.crossection_subdivisions, 3);
  EXPECT_EQ(p.segment_subdivisions, 1);
  // All six switches are on by default: 1 + 2 + 4 + 8 + 16 + 64 + 128 = 223 = 0xDF, with 32 left
  // out.
  EXPECT_EQ(p.attribute_mask, 0xDF);
  EXPECT_EQ(p.export_factor, 1);
  EXPECT_EQ(p.close_start_cap, 1);
  EXPECT_EQ(p.close_end_cap, 0);
  EXPECT_EQ(p.crossection_diameter, 2.5f);
}

// The mask by switch (bit 5 never), the output's attributes from it at a rebuild, and a
// switch alone reaching the mask at once but the attribute list only at the next rebuild.
TEST_F(GeometryExtrudeRibbon, AttributeMaskAndOutput) {
  geometryextruderibbonfx* op = Make();
  EXPECT_EQ(op->AttributeMask(), 0xDF);
  EXPECT_EQ(OutputAttributeNames(op), (std::vector<std::string>{"VTXCoords", "VTXNormals", "VTXAlbedo", "VTXUV0",
                                                                "VTXUV1", "VTXCustom0", "VTXCustom1"}));
  Cvar* switches[] = {&op->output_normal, &op->output_albedo,  &op->output_uv0,
                      &op->output_uv1,    &op->output_custom0, &op->output_custom1};
  // Parallel to the switches above. The step from 16 to 64 skips bit 5, and bit 0, the
  // coordinates, has no switch.
  const int32_t bits[] = {2, 4, 8, 16, 64, 128};
  for (size_t i = 0; i < std::size(switches); ++i) {
    // Clearing every switch first leaves exactly one on, so UV1 alone must give 1 | 16 = 17.
    for (Cvar* s : switches) s->value[0] = 0.0f;
    switches[i]->value[0] = 0.6f;
    EXPECT_EQ(op->AttributeMask(), 1 | bits[i]) << switches[i]->name;
  }
  for (Cvar* s : switches) s->value[0] = 0.5f;  // not above 0.5: off
  EXPECT_EQ(op->AttributeMask(), 1);
  EXPECT_EQ(OutputAttributeNames(op).size(), 7u) << "no rebuild yet";
  // Kept to tell a rebuilt mesh from the same one by its address.
  const GeometryInformation* before = op->OutputMesh();
  op->VariableChanged(&op->output_normal);
  EXPECT_EQ(op->OutputMesh(), before) << "a switch alone rebuilds nothing";
  op->ApplyVariables();
  EXPECT_EQ(OutputAttributeNames(op), std::vector<std::string>{"VTXCoords"});
  ASSERT_NE(op->OutputMesh(), nullptr);
  // The GPU writes the header, so the CPU-side vertex count below stays 0.
  EXPECT_TRUE(op->OutputMesh()->gpu_written_header);
  EXPECT_EQ(op->OutputMesh()->surfaces.size(), 1u);
  EXPECT_EQ(op->OutputMesh()->vertex_count, 0u);
  ASSERT_EQ(op->Published().objects.size(), 1u) << "an output even without links";

  // An input change rebuilds too, into a new mesh.
  op->output_uv0.value[0] = 1.0f;
  // The pin gets no real link; the notification alone triggers the rebuild. It reads the switches
  // as they now stand, so mask 1 | 8 gives coordinates and UV0.
  op->InputChanged(op->RendererPin()->id);
  EXPECT_NE(op->OutputMesh(), before);
  EXPECT_EQ(OutputAttributeNames(op), (std::vector<std::string>{"VTXCoords", "VTXUV0"}));
  // No frame runs in this test, so the countdown still holds its restart value.
  EXPECT_EQ(op->Injection().Countdown().remaining, 50) << "variable application restarted it";
}

}  // namespace geometry_extrude_ribbon_cpu
