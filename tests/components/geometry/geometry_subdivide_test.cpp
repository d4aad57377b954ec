// The subdivision operator on the CPU: its variables, pins and gizmo transform, the copy
// mask and the parameter block, the output's attribute list. (Its program rebuilds need
// generated frames: geometry_subdivide_gpu.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_subdivide.h"
#include "engine/core/component_group.h"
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
#include "support/shader_scratch.h"

namespace geometry_subdivide_cpu {

// Runs the subdivision operator without a GPU frame. The fixture builds a project, a one-triangle
// source object and an object list registered as "src"; MakeOperator then creates the component
// through its registry factory and points it at that name. From there the tests read the
// operator's state directly: its variables and pins, the render item Process emits, the copy mask
// and parameter block, and the output mesh. The source object and the list belong to the fixture,
// so the project that refers to them has to be reset before they are freed.
class GeometrySubdivide : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The real templates, as the program reads them from its asset folder.
    testsupport::link_source_shaders(dir_);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
    // Albedo is included so the output can be seen to drop it, and VTXCustom0 is left out so that
    // its presence in the output can only come from the operator.
    AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_ALBEDO],
                                BuiltinVertexAttributes[VTX_UV0]};
    GeometryInformation* geometry = geomCreate(3, 1, 0, 1, attributes);
    geometry->surfaces[0]->AddTriangle(0, 1, 2);
    source_ = entCreateObject(geometry);
    list_.type = PinTypeObjects;
    list_.name = "src";
    list_.objects = {source_};
    // The registry is handed the address of a fixture member, so the list stays in place for the
    // whole test.
    CurrentRegistry->Insert("src", &list_);
  }
  void TearDown() override {
    // The project goes first, since its component was pointed at the source object that is deleted
    // below.
    project_contexts_reset_for_tests();
    entReleaseRetired();
    // The geometry is destroyed separately and before its object, because the pointer to it is
    // read from that object.
    geomDestroy(source_->geometry);
    delete source_;
    // The factory table is global, so these rows are emptied to keep this test's registrations
    // from reaching the next one.
    component_type_set_factory_for_tests(kGeometryMirrorRow, nullptr);
    component_type_set_factory_for_tests(kGeometrySubdivideRow, nullptr);
    component_type_set_factory_for_tests(kGeometryCreateAttributeRow, nullptr);
    CoreTest::TearDown();
  }

  // The returned pointer is borrowed: the component is added to CurrentRoot and no test deletes
  // it.
  geometrysubdividefx* MakeOperator() {
    EngineComponent* made = ComponentTypeRegistry[kGeometrySubdivideRow].factory("Sub");
    CurrentRoot->AddComponent(made);
    auto* op = dynamic_cast<geometrysubdividefx*>(made);
    // The text must match the registry key and be set before ApplyVariables runs.
    op->ObjectVariable().text = "src";
    op->ApplyVariables();
    return op;
  }
  Object* source_ = nullptr;
  ObjectListResource list_;
};

// The variables in their order ("Geometry" unsaved), the pins, and the gizmo's Position
// and Rotation kept out of the tree yet giving the render item its matrix.
TEST_F(GeometrySubdivide, VariablesPinsAndTheGizmoTransform) {
  geometrysubdividefx* op = MakeOperator();
  std::vector<std::string> names;
  for (const Cvar* variable : op->GetVariablesNode()->variables) names.push_back(variable->name);
  const std::vector<std::string> expected = {
      "Export",    "Object",    "Dense Tesselation", "Copy Normal",         "Copy Albedo",
      "Copy UV0",  "Copy UV1",  "Copy Custom0",      "Copy Custom1",        "Copy All Attributes",
      "Export Factor As Custom0", "Geometry"};
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(op->GetVariablesNode()->variables.back()->unsaved);

  const InputPin* obj = op->FindInputPin("obj");
  const InputPin* mf = op->FindInputPin("mf");
  ASSERT_NE(obj, nullptr);
  ASSERT_NE(mf, nullptr);
  EXPECT_FALSE(obj->several_links);
  EXPECT_TRUE(mf->several_links);
  EXPECT_EQ(mf->accepted_types, std::vector<int32_t>{PinTypeModifierFactor});
  ASSERT_EQ(op->all_outputs.size(), 1u);
  EXPECT_EQ(op->all_outputs[0]->type, PinTypeObjects);

  Cvar* position = nullptr;
  Cvar* rotation = nullptr;
  // Starts non-null on purpose, so the null check below proves that the call cleared it.
  Cvar* scale = &op->position;
  EXPECT_TRUE(op->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &op->position);
  EXPECT_EQ(rotation, &op->rotation);
  EXPECT_EQ(scale, nullptr);
  op->position.value[0] = 4.0f;
  op->position.value[2] = -1.0f;
  op->rotation.value[1] = 90.0f;
  FrameRenderLists lists;
  op->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  const Matrix& m = lists.items[0].transform;
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
  // Translation sits in the fourth column, so x = 4 is read at (0, 3) and z = -1 at (2, 3).
  EXPECT_NEAR(m.at(0, 3), 4.0f, 1e-6f);
  EXPECT_NEAR(m.at(2, 3), -1.0f, 1e-6f);
  // For a turn about y this element is the sine of the angle, and sin 90° = 1; the opposite
  // turning direction would give -1.
  EXPECT_NEAR(m.at(0, 2), 1.0f, 1e-6f) << "turned 90 degrees about y";
}

// Masks: every switch on gives -1, all off 1, Custom1 alone 129; the block's columns for
// a surface and for the finalize.
TEST_F(GeometrySubdivide, CopyMaskAndParameterBlock) {
  geometrysubdividefx* op = MakeOperator();
  std::vector<Cvar*> switches = {&op->copy_normal, &op->copy_albedo,  &op->copy_uv0,
                                 &op->copy_uv1,    &op->copy_custom0, &op->copy_custom1};
  struct Case {
    const char* label;
    std::vector<Cvar*> on;
    bool all;
    int32_t mask;
  };
  // Bit 0 is set in each mask, even with all switches off. Normal adds 2, Albedo 4, UV0 8, Custom0
  // 64 and Custom1 128, so Normal with UV0 is 1 + 2 + 8 = 11 and Albedo with Custom0 is 1 + 4 + 64
  // = 69. Copy All gives -1, every bit set, whatever the single switches hold.
  const Case cases[] = {
      {"all on", switches, true, -1},
      {"all off", {}, false, 1},
      {"Custom1 only", {&op->copy_custom1}, false, 129},
      {"Copy All alone", {}, true, -1},
      {"Normal and UV0", {&op->copy_normal, &op->copy_uv0}, false, 11},
      {"Albedo and Custom0", {&op->copy_albedo, &op->copy_custom0}, false, 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Uses 0.9 and 0.4 rather than 1 and 0, so the switches are shown to be thresholded and not
    // added up as raw floats.
    for (Cvar* s : switches) s->value[0] = std::find(c.on.begin(), c.on.end(), s) != c.on.end() ? 0.9f : 0.4f;
    op->copy_all.value[0] = c.all ? 1.0f : 0.0f;
    EXPECT_EQ(op->CopyMask(), c.mask);
  }

  op->export_factor.value[0] = 1.0f;
  const GeometrySubdivideParams surface = op->Params(3, 1);
  EXPECT_EQ(surface.triangle_capacity, 0) << "the pool-allocated surface keeps no capacity";
  EXPECT_EQ(surface.surface_count, 3);
  EXPECT_EQ(surface.surface_index, 1);
  // The switches still stand as the last case left them, so the mask compared here is 69 and not a
  // default.
  EXPECT_EQ(surface.copy_mask, op->CopyMask());
  EXPECT_EQ(surface.export_factor, 1);
  // A surface index of -1 selects the finalize block, which also carries -1 as its triangle
  // capacity.
  const GeometrySubdivideParams finalize = op->Params(3, -1);
  EXPECT_EQ(finalize.triangle_capacity, -1);
  EXPECT_EQ(finalize.surface_count, 3);
  EXPECT_EQ(finalize.surface_index, -1);
  // Exactly 0.5 is the boundary value and counts as off.
  op->export_factor.value[0] = 0.5f;
  EXPECT_EQ(op->Params(1, 0).export_factor, 0) << "true only above 0.5";
}

// The output lists the source's attributes without albedo, plus VTXCustom0; switching
// the export flag keeps the output mesh, "Object" replaces it.
TEST_F(GeometrySubdivide, OutputAlwaysListsCustom0AndTheFlagKeepsIt) {
  geometrysubdividefx* op = MakeOperator();
  GeometryInformation* out = op->OutputMesh();
  ASSERT_NE(out, nullptr);
  std::vector<std::string> names;
  for (const VertexAttribute& attribute : out->attributes) names.push_back(attribute.name);
  // The order matters as well: the kept attributes stay in source order and VTXCustom0 comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"VTXCoords", "VTXUV0", "VTXCustom0"}));
  op->export_factor.value[0] = 1.0f;
  // The value was written directly, so the test makes the change notification itself.
  op->VariableChanged(&op->export_factor);
  EXPECT_EQ(op->OutputMesh(), out);
  op->VariableChanged(&op->ObjectVariable());
  // Only the addresses are compared; the old mesh is not read after the change.
  EXPECT_NE(op->OutputMesh(), out);
}

}  // namespace geometry_subdivide_cpu
