// The primitive renderer as a component: its variables, pins and sixteen material slots,
// and the meshes it builds from its variables through the shared primitive table.
#include "components/scene/primitive.h"
#include "components/scene/surface_material_slots.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/shader/shader_program.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_save.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_stage.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/renderer_draws.h"
#include "engine/core/component_listeners.h"
#include "engine/geometry/mesh_stats_text.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "modifier_publishers.h"
#include "scene_fixture.h"
#include "support/mesh_readers.h"
#include "support/root_materials.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

// A component with one object-list input that counts the changes announced to it.
class ObjectListener : public EngineComponent {
 public:
  // The fixed type index 9 is passed straight to the base class, so the listener is constructed
  // directly and does not go through the registry as MakePrimitive does.
  explicit ObjectListener(const std::string& name) : EngineComponent(9, name), node_(name, nullptr) {
    node_.owner = this;
    in = new InputPin("in", {PinTypeObjects}, false);
    // The pin is declared before the pin lists are rebuilt, so that it exists by the time they are
    // derived.
    declared_inputs.push_back(in);
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  // Changes are counted by pin id, so an announcement for some other pin leaves the counter alone.
  // Tests compare the counter before and after a step rather than rely on its absolute value.
  void InputChanged(int32_t pin) override {
    if (pin == in->id) ++changes;
  }

  InputPin* in = nullptr;
  int changes = 0;

 private:
  CvarTreeNode node_;
};

// Shared helpers for the tests below. A test that writes a variable's value array directly changes
// nothing else until VariableChanged or ApplyVariables runs; several tests use this to set up a
// combination of values and then pay for one rebuild.
class PrimitiveTest : public SceneTest {
 protected:
  // Creates the component by its registered type name, the way a graph does, and adds it to the
  // current root. The row is checked with EXPECT because a fatal ASSERT cannot be used in a
  // function that returns a value; callers get null if the factory made another type.
  primitivefx* MakePrimitive(const std::string& name = "prim") {
    const int32_t row = component_type_find("Primitive");
    EXPECT_EQ(row, primitivefx::kTypeIndex);
    EngineComponent* made = ComponentTypeRegistry[row].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<primitivefx*>(made);
  }
  // Finds a slot's branch by its name, "Material 0" to "Material 15", and not by its position
  // among the children, so a lookup also proves the name.
  static CvarTreeNode* Branch(primitivefx* p, size_t i) {
    return CvarTreeFindChild("Material " + std::to_string(i), CvarTreeTargetNode, p->materials_branch);
  }
  // Sets a variable's first component and lets the component react.
  static void Set(primitivefx* p, Cvar& v, float value) {
    v.value[0] = value;
    p->VariableChanged(&v);
  }
  // Counts the escape sequence for red text, which marks error lines in the log. Warnings are
  // yellow and do not add to this number.
  int ErrorLines() const { return meshtest::count_of(log_text(), "\x1b[31m"); }
};

TEST_F(PrimitiveTest, VariablesFollowTheTable) {
  primitivefx* p = MakePrimitive();
  ASSERT_NE(p, nullptr);
  CvarTreeNode* top = p->GetVariablesNode();
  EXPECT_EQ(top->owner, p);
  EXPECT_EQ(top->name, "prim");
  // The expected variables of a fresh component, in order, excluding those in child branches. A
  // variable added, renamed, moved or given another default must be changed here too.
  const VariableRow own[] = {
      {"subdivisions 1", CvarTypeInt, {10, 0, 0, 0}, 0, 0, false},
      {"subdivisions 2", CvarTypeInt, {10, 0, 0, 0}, 0, 0, false},
      {"radius 1", CvarTypeFloat, {10, 0, 0, 0}, 0.01f, 100, false},
      {"radius 2", CvarTypeFloat, {10, 0, 0, 0}, 0.01f, 100, false},
      {"bevel size", CvarTypeFloat, {0.01f, 0, 0, 0}, 0, 1, false},
      {"translation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"dimensions", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
      {"flip faces", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"output UV0", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"output Normal", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"output Albedo", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"output Custom0", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
      {"scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
      {"rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"Geometry: Bake", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"voxelize", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
      {"Geometry: Voxelize As Emissive", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Geometry: Voxelize As Conservative", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"reflect", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"shadow cast", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
      {"shadow receive", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
      {"hidden", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
      {"transparent", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"simplified for reflections", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
  };
  expect_variable_table(*top, own);
  // Branches in order: Debug, Tesselation, materials.
  ASSERT_EQ(top->children.size(), 3u);
  // The children are read by index, so the order of the branches is part of what is checked and
  // not merely their presence.
  EXPECT_EQ(top->children[0]->name, "Debug");
  EXPECT_EQ(top->children[1]->name, "Tesselation");
  EXPECT_EQ(top->children[2]->name, "materials");
  EXPECT_EQ(top->children[2], p->materials_branch);
  const VariableRow debug[] = {
      {"Wireframe", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Geometry", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
  };
  expect_variable_table(*top->children[0], debug);
  const VariableRow tessellation[] = {
      {"Tesselate", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Max Tesselation Factor", CvarTypeFloat, {1, 0, 0, 0}, 1, 32, true},
      {"Max Distance", CvarTypeFloat, {1000, 0, 0, 0}, 0, 10000, true},
      {"Min Area", CvarTypeFloat, {1, 0, 0, 0}, 0, 1000, true},
      {"Area Factor", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 10, true},
  };
  expect_variable_table(*top->children[1], tessellation);

  // The choice texts of "type", in order.
  ASSERT_NE(p->type.options, nullptr);
  // Index i of the options must carry the name of primitive type i, because the number stored in
  // "type" is used directly as that index.
  for (int32_t i = 0; i < kPrimitiveTypeCount; ++i) EXPECT_STREQ(p->type.options[i], PrimitiveTypeNames[i]) << i;
  // The option list ends with a null pointer one past the last type; code that walks the list
  // without knowing the count depends on it.
  EXPECT_EQ(p->type.options[kPrimitiveTypeCount], nullptr);
  EXPECT_STREQ(p->type.options[1], "Cube");
  EXPECT_EQ(p->voxelize.label, "Geometry: Voxelize");
  EXPECT_EQ(p->reflect.label, "Geometry: Reflect");
  EXPECT_TRUE(p->geometry.unsaved);
  // The visibility is evaluated right after a bare write to "voxelize", without VariableChanged,
  // so the condition has to read the current value each time it is evaluated.
  for (const Cvar* v : {&p->voxelize_as_emissive, &p->voxelize_as_conservative}) {
    p->voxelize.value[0] = 0.0f;
    EXPECT_EQ(v->visibility.Evaluate(), CvarVisibilityCondition::Hidden) << v->name;
    p->voxelize.value[0] = 1.0f;
    EXPECT_EQ(v->visibility.Evaluate(), CvarVisibilityCondition::Shown) << v->name;
  }

  // The type-dependent variables are greyed out, never hidden, where "type" ignores them.
  constexpr int32_t S = CvarVisibilityCondition::Shown, D = CvarVisibilityCondition::Disabled;
  // One row per type with the expected state of the three variables. Type 0, the torus, uses both
  // second values but no bevel; type 1, the cube, uses the bevel but neither second value; type 3,
  // the sphere, uses none of the three.
  struct TypeRow {
    int32_t type;
    int32_t subdivisions2, radius2, bevel;
  } types[] = {{0, S, S, D}, {1, D, D, S}, {3, D, D, D}, {8, D, S, D}, {11, S, D, D}, {10, D, D, D}};
  for (const TypeRow& row : types) {
    // Only the number is written, so no mesh is built for these types; the conditions look at
    // "type" alone.
    p->type.value[0] = static_cast<float>(row.type);
    EXPECT_EQ(p->subdivisions2.visibility.Evaluate(), row.subdivisions2) << "type " << row.type;
    EXPECT_EQ(p->radius2.visibility.Evaluate(), row.radius2) << "type " << row.type;
    EXPECT_EQ(p->bevel_size.visibility.Evaluate(), row.bevel) << "type " << row.type;
  }

  // Pins: five inputs with their types and modes, one output "obj" publishing the L0
  // object under the component's name.
  struct Pin {
    const char* name;
    std::vector<int32_t> types;
    bool several;
  } pins[] = {{"target obj", {4}, false}, {"inst", {12}, false}, {"vm", {16, 22}, true},
              {"vgm", {16, 22}, true},    {"fm", {22}, true}};
  // Fatal on a wrong count, because the loop below indexes five pins.
  ASSERT_EQ(p->declared_inputs.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(pins[i].name);
    EXPECT_EQ(p->declared_inputs[i]->name, pins[i].name);
    EXPECT_EQ(p->declared_inputs[i]->accepted_types, pins[i].types);
    EXPECT_EQ(p->declared_inputs[i]->several_links, pins[i].several);
  }
  ASSERT_EQ(p->declared_outputs.size(), 1u);
  EXPECT_EQ(p->declared_outputs[0]->name, "obj");
  EXPECT_EQ(p->declared_outputs[0]->type, PinTypeObjects);
  // The pin's value is cast without a check of its own; the type stored in the record is compared
  // just below.
  const auto* published = static_cast<const ObjectListResource*>(p->obj->value);
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published->name, "prim/internal/output_obj");
  EXPECT_EQ(published->type, PinTypeObjects);
  ASSERT_EQ(published->objects.size(), 1u);
  // The list holds the component's own level-0 object by pointer, not a copy, so linked components
  // see a mesh that is replaced inside that object.
  EXPECT_EQ(published->objects[0], p->l0_object);
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  // The three results are pointers to the component's own members, so a caller that writes through
  // them edits the real placement.
  EXPECT_TRUE(p->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &p->position);
  EXPECT_EQ(rotation, &p->rotation);
  EXPECT_EQ(scale, &p->scale);
}

// Sixteen slots from creation, each with a "flat" material and its branch; only the
// branches of existing surfaces are saved and shown. The list never reallocates.
TEST_F(PrimitiveTest, SixteenSlotsFollowTheSurfaces) {
  primitivefx* p = MakePrimitive();
  ASSERT_EQ(p->slots.size(), primitivefx::kSlotCount);
  // The address of the first slot is kept to compare at the end. The branches refer to variables
  // that live inside the slots, so a list that reallocated would leave those pointers dangling.
  const MaterialSlot* first = &p->slots[0];
  ASSERT_EQ(p->materials_branch->children.size(), primitivefx::kSlotCount);
  EXPECT_EQ(p->materials_branch->owner, p);
  for (size_t i = 0; i < primitivefx::kSlotCount; ++i) {
    SCOPED_TRACE(i);
    CvarTreeNode* branch = Branch(p, i);
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->owner, p);
    // The default torus has one surface, so slot 0 alone is saved and shown at first.
    EXPECT_EQ(branch->saved, i == 0);
    EXPECT_EQ(branch->visible, i == 0);
    // The branch must lead to the variable inside the slot itself; a copy would let the displayed
    // value and the used value drift apart.
    EXPECT_EQ(CvarTreeFindVariable("roughness", branch), &p->slots[i].roughness);
    ASSERT_NE(p->slots[i].material, nullptr);
    EXPECT_EQ(p->slots[i].material->name, "flat");
  }
  // A slot's branch is captioned with the name of the surface it belongs to.
  EXPECT_EQ(Branch(p, 0)->caption, p->l0_object->geometry->surfaces[0]->name);

  // A two-sided plane shows slots 0 and 1; back to a torus, slot 0 alone.
  Set(p, p->type, PRIMITIVE_DOUBLESIDED_PLANE_XZ);
  // Going up to two surfaces and back down to one covers both directions: slot 1 has to be shown
  // and then hidden again, while slot 2 stays hidden throughout.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Branch(p, i)->visible, i < 2) << i;
  Set(p, p->type, PRIMITIVE_TORUS);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Branch(p, i)->visible, i < 1) << i;
  EXPECT_EQ(&p->slots[0], first);
  EXPECT_EQ(p->slots.size(), primitivefx::kSlotCount);
}

// The meshes come from the shared table: the component's variables reach it as they are.
TEST_F(PrimitiveTest, MeshRowsThroughTheComponent) {
  // Subdivisions are floats here because variables store their values as floats. The triangle
  // counts are per surface, while the vertex counts are for the whole mesh.
  struct Row {
    const char* name;
    int32_t type;
    float s1, s2, bevel;
    uint32_t l0_vertices, l0_triangles, l1_vertices, l1_triangles, surfaces;
  };
  // With n subdivisions a welded cube has 6n² + 2 vertices and 12n² triangles, so n = 1 gives 8
  // and 12. Split faces have 6(n + 1)² vertices: n = 2 gives 54. A bevel adds 24n + 8 triangles to
  // the split-face cube. Level 1 uses about a quarter of n: 20 becomes 5, which is welded, and 40
  // becomes 10, which keeps its bevel. The icosphere instead drops two levels, from 8 to 6, with
  // 10 x 4^level + 2 vertices.
  const std::vector<Row> rows = {
      {"cube 0.4 -> welded n = 1, L1 1", 1, 0.4f, 10, 0, 8, 12, 8, 12, 1},
      {"icosphere 12 -> level 8, L1 level 6", 9, 12, 10, 0, 10 * 65536 + 2, 20 * 65536, 10 * 4096 + 2, 20 * 4096, 1},
      {"bevel at 20: L1 welded n = 5", 1, 20, 10, 0.2f, 6 * 21 * 21, 12 * 400 + 24 * 20 + 8, 6 * 25 + 2, 12 * 25, 1},
      {"bevel at 40: L1 bevelled n = 10", 1, 40, 10, 0.2f, 6 * 41 * 41, 12 * 1600 + 24 * 40 + 8, 6 * 121,
       1200 + 240 + 8, 1},
      {"Sphere is the split-face grid", 3, 2, 10, 0, 6 * 9, 12 * 4, 6 * 4, 12, 1},
      {"torus below 3 -> 3 x 3", 0, 1, 2.9f, 0, 9, 18, 9, 18, 1},
      {"double-sided plane", 5, 3, 10, 0, 16, 18, 4, 2, 2},
  };
  primitivefx* p = MakePrimitive();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // These values are written without telling the component, so that the one Set below rebuilds
    // both levels with the complete row and no mixture of two rows is ever built.
    p->type.value[0] = static_cast<float>(row.type);
    p->subdivisions2.value[0] = row.s2;
    p->bevel_size.value[0] = row.bevel;
    p->radius1.value[0] = 0.5f;
    Set(p, p->subdivisions1, row.s1);
    // The geometry pointers are fetched after the rebuild, because a rebuild puts new geometry
    // into the objects.
    const GeometryInformation* l0 = p->l0_object->geometry;
    const GeometryInformation* l1 = p->l1_object->geometry;
    ASSERT_NE(l0, nullptr);
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(l0->vertex_count, row.l0_vertices);
    EXPECT_EQ(l1->vertex_count, row.l1_vertices);
    ASSERT_EQ(l0->surfaces.size(), row.surfaces);
    ASSERT_EQ(l1->surfaces.size(), row.surfaces);
    // Both surfaces of the double-sided plane are held to the same count: 3 subdivisions give 2 x
    // 3 x 3 = 18 triangles on each side, over 16 shared vertices.
    for (const Surface* s : l0->surfaces) EXPECT_EQ(s->triangle_count, row.l0_triangles);
    for (const Surface* s : l1->surfaces) EXPECT_EQ(s->triangle_count, row.l1_triangles);
  }
  // Values that a type replaces, such as 1 subdivision for a torus, must not count as errors.
  EXPECT_EQ(ErrorLines(), 0) << log_text();

  // 6000 clamps to 5000 for a cube: the level-0 build asks the cache for n = 5000.
  p->type.value[0] = PRIMITIVE_CUBE;
  // The bevel is removed and the subdivisions written without a rebuild. A cube at n = 5000 would
  // have 12 x 5000² = 300 million triangles, so only the recipe is computed and no mesh is made.
  p->bevel_size.value[0] = 0.0f;
  p->subdivisions1.value[0] = 6000.0f;
  EXPECT_EQ(primitiveRecipe(p->MeshSettings(), 0).count1, 5000);
  // Level 1 is reduced from the clamped value and not from the one asked for: 5000 / 4 = 1250,
  // where 6000 would have given 1500.
  EXPECT_EQ(primitiveRecipe(p->MeshSettings(), 1).count1, 1250);

  // Far too large at both levels (30000 and its reduction 7500): two empty meshes, one
  // error naming the component, no crash.
  log_reset_for_tests();
  // The log is reset and its file removed, so that the counts below start from nothing.
  std::filesystem::remove(dir_ / "app_log.txt");
  // The 6000 left from the recipe check is lowered before the type changes; otherwise the change
  // to a sphere would itself request a mesh of 6000 subdivisions.
  p->subdivisions1.value[0] = 1.0f;
  Set(p, p->type, PRIMITIVE_SPHERE);
  // Level 0 asks for 6 x 30001² vertices, about 5.4 billion, and level 1 for 6 x 7501², about 338
  // million; both are refused.
  Set(p, p->subdivisions1, 30000.0f);
  for (const Object* object : {p->l0_object, p->l1_object}) {
    // A refused mesh is still a geometry with one surface and zero counts, not a null pointer, so
    // code that reads its surfaces or counts keeps working.
    EXPECT_EQ(object->geometry->vertex_count, 0u);
    ASSERT_EQ(object->geometry->surfaces.size(), 1u);
    EXPECT_EQ(object->geometry->surfaces[0]->triangle_count, 0u);
  }
  // Two levels were refused but one line is expected: the report belongs to the component and not
  // to each mesh.
  EXPECT_EQ(ErrorLines(), 1) << log_text();
  EXPECT_EQ(meshtest::count_of(log_text(), "prim: \"subdivisions 1\" 30000 is out of range ("), 1) << log_text();
  EXPECT_EQ(p->geometry.text, "L0:Faces:0 Vertices:0\nL1:Faces:0 Vertices:0");
}

// Subdivision values as a project file holds them: a value the type replaces is one
// warning, a mesh that cannot be held one error, each naming the component and the
// values as the file wrote them (2147483647 reads as 2^31 and is still named as written).
TEST_F(PrimitiveTest, ReplacedAndRefusedSubdivisionsAreNamedAsTheFileWroteThem) {
  // The subdivisions are strings so that they reach the JSON digit for digit. A float cannot hold
  // 2147483647 and rounds it to 2147483648, and the messages must still show the written number.
  struct Row {
    int32_t type;
    const char* s1;
    const char* s2;
    const char* warning;  // after "P: "; empty: none
    const char* error;    // after "P: "; empty: none, and the mesh is made
  };
  // The counts follow from n = 2147483647. The torus has n² = 4611686014132420609 vertices and 2n²
  // triangles; the plane has (n + 1)² = 2^62 vertices; the triangle cloud has 3n = 6442450941. The
  // sphere's 6(n + 1)² is 1.5 x 2^64, past 64 bits, so its message says "at least". A message
  // names "subdivisions 2" only for types that read it, which is why the plane's -1 there causes
  // no warning.
  const Row rows[] = {
      {PRIMITIVE_TORUS, "2147483647", "2147483647", "",
       "\"subdivisions 1\" 2147483647 x \"subdivisions 2\" 2147483647 is out of range (4611686014132420609 "
       "vertices and 9223372028264841218 triangles cannot be held); the mesh is left empty"},
      {PRIMITIVE_TORUS, "-1", "16", "\"subdivisions 1\" -1 is out of range (at least 3); 3 is used", ""},
      {PRIMITIVE_TORUS, "48", "-2147483648", "\"subdivisions 2\" -2147483648 is out of range (at least 3); 3 is used",
       ""},
      {PRIMITIVE_TORUS, "48", "16", "", ""},
      {PRIMITIVE_PLANE_XY, "2147483647", "-1", "",
       "\"subdivisions 1\" 2147483647 is out of range (4611686018427387904 vertices and 9223372028264841218 "
       "triangles cannot be held); the mesh is left empty"},
      {PRIMITIVE_DOUBLESIDED_PLANE_XZ, "-2147483648", "10",
       "\"subdivisions 1\" -2147483648 is out of range (at least 1); 1 is used", ""},
      // Past 64 bits: the counts are named as at least the largest.
      {PRIMITIVE_SPHERE, "2147483647", "10", "",
       "\"subdivisions 1\" 2147483647 is out of range (at least 18446744073709551615 vertices and at least "
       "18446744073709551615 triangles cannot be held); the mesh is left empty"},
      {PRIMITIVE_TRIANGLE_CLOUD, "2147483647", "10", "",
       "\"subdivisions 1\" 2147483647 is out of range (6442450941 vertices and 2147483647 triangles cannot be "
       "held); the mesh is left empty"},
      {PRIMITIVE_CUBE_Z_SEPARATE, "2147483647", "1", "",
       "\"subdivisions 1\" 2147483647 x \"subdivisions 2\" 1 is out of range (9223372036854775808 vertices and "
       "18446744073709551612 triangles cannot be held); the mesh is left empty"},
      {PRIMITIVE_CUBE_Z_SEPARATE, "2", "-1", "\"subdivisions 2\" -1 is out of range (at least 1); 1 is used", ""},
      {PRIMITIVE_CUBE, "-1", "10", "\"subdivisions 1\" -1 is out of range (1 to 5000); 1 is used", ""},
      {PRIMITIVE_CUBE_SPLIT_FACES, "-2147483648", "10",
       "\"subdivisions 1\" -2147483648 is out of range (1 to 5000); 1 is used", ""},
      {PRIMITIVE_ICOSPHERE, "-1", "10", "\"subdivisions 1\" -1 is out of range (0 to 8); 0 is used", ""},
      // The icosphere's cap of level 8 lies below the default of 10: a level above it is
      // taken as the cap, quietly.
      {PRIMITIVE_ICOSPHERE, "10", "10", "", ""},
      {PRIMITIVE_ICOSPHERE, "2147483647", "10", "", ""},
      // The ground plane reads neither variable.
      {PRIMITIVE_INFINITE_GROUND_PLANE, "-1", "2147483647", "", ""},
  };
  // The text after "P: " of every line of the given colour.
  const auto lines = [](const std::string& log, const char* colour) {
    std::vector<std::string> found;
    // Each occurrence of the colour starts one candidate line; searching on from at + 1 moves to
    // the next.
    for (size_t at = log.find(colour); at != std::string::npos; at = log.find(colour, at + 1)) {
      const size_t line_end = log.find('\n', at);
      const size_t start = log.find("\"P: ", at);
      // A coloured line that does not mention the component is skipped: the next match for its
      // name would lie beyond the end of this line and belong to another.
      if (start == std::string::npos || start > line_end) continue;
      // Skips the four characters of the opening quote, "P", colon and space, and stops at the
      // last quote before the line end. Searching backwards for that quote keeps the inner quotes
      // around the variable names in the text.
      found.push_back(log.substr(start + 4, log.rfind('"', line_end) - start - 4));
    }
    return found;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("type {0}, {1} x {2}", row.type, row.s1, row.s2));
    // The log is cleared before the component is made, so lines written while it is created would
    // count against the row too.
    log_reset_for_tests();
    std::filesystem::remove(dir_ / "app_log.txt");
    primitivefx* p = MakePrimitive("P");
    // Doubled braces are literal braces to the formatter; the numbered placeholders take the two
    // subdivision texts and the type.
    const std::string stored = fmt::format(R"({{"branch_name": "P", "variables": [
        {{"name": "subdivisions 1", "type": 1, "value": {{"v": {0}}}}},
        {{"name": "subdivisions 2", "type": 1, "value": {{"v": {1}}}}},
        {{"name": "type", "type": 6, "value": {{"v": {2}}}}}]}})",
                                           row.s1, row.s2, row.type);
    ASSERT_NE(CvarTreeLoadFromString(stored, CvarTreeTargetNode, p->GetVariablesNode()), nullptr);
    // Loading fills in the variables; this call makes the component act on them, building both
    // levels and writing the messages under test.
    p->ApplyVariables();
    const std::string log = log_text();
    const std::vector<std::string> warnings = lines(log, "\x1b[33m");
    const std::vector<std::string> errors = lines(log, "\x1b[31m");
    // Whole lists are compared, so a repeated or additional warning fails as surely as a missing
    // one. An empty text in the row stands for an empty list.
    EXPECT_EQ(warnings, row.warning[0] ? std::vector<std::string>{row.warning} : std::vector<std::string>{}) << log;
    EXPECT_EQ(errors, row.error[0] ? std::vector<std::string>{row.error} : std::vector<std::string>{}) << log;
    // The total of red lines must equal the number of those naming the component, so an error
    // written under another name is caught as well.
    EXPECT_EQ(ErrorLines(), static_cast<int>(errors.size())) << "the generators leave the line to the component";
    // The mesh is empty exactly when an error is expected; a value that was merely replaced with a
    // warning must still give a mesh.
    EXPECT_EQ(p->l0_object->geometry->vertex_count == 0, row.error[0] != 0);
    // The component is removed so that the next row can use the name "P" without a second one in
    // the graph.
    Destroy(p);
  }
}

// A refused mesh is reported once while it stays refused, however often it is rebuilt
// (keyframed placement rebuilds every frame), and again after a rebuild that fits.
TEST_F(PrimitiveTest, ARefusedMeshIsReportedOnceUntilItFitsAgain) {
  primitivefx* p = MakePrimitive("P");
  Set(p, p->type, PRIMITIVE_PLANE_XY);
  // One billion is exact as a float, so the message checked at the end can name it as 1000000000.
  Set(p, p->subdivisions1, 1e9f);
  // A change of "translation" rebuilds the meshes, so these three steps attempt the refused mesh
  // three more times without touching the value that caused the refusal.
  for (int frame = 0; frame < 3; ++frame) Set(p, p->translation, static_cast<float>(frame));
  EXPECT_EQ(ErrorLines(), 1) << log_text();
  Set(p, p->subdivisions1, 4.0f);
  // Four subdivisions give a plane of 5 x 5 = 25 vertices. This successful build is what allows
  // the next refusal to be reported.
  EXPECT_EQ(p->l0_object->geometry->vertex_count, 25u);
  Set(p, p->subdivisions1, 1e9f);
  EXPECT_EQ(ErrorLines(), 2) << log_text();
  EXPECT_EQ(meshtest::count_of(log_text(), "P: \"subdivisions 1\" 1000000000 is out of range ("), 2) << log_text();
}

// Translation (1, 0, 0) with dimensions (2, 1, 1): every position moves by 2 along x;
// the level-0 object takes the new bounds, the level-1 object keeps its first ones.
TEST_F(PrimitiveTest, TranslationIsScaledByDimensions) {
  primitivefx* p = MakePrimitive();
  Set(p, p->type, PRIMITIVE_CUBE_SPLIT_FACES);
  Set(p, p->radius1, 0.5f);
  // BuildMesh returns a new mesh that the caller owns, so it goes into an owning pointer. It is
  // taken before the translation and dimensions change, and serves as the reference.
  meshtest::GeometryPtr before(p->BuildMesh(0));
  float l1_bounds[6];
  // The bounds are copied out rather than referenced, since the point is to notice whether the
  // object's own array changes.
  std::copy(std::begin(p->l1_object->bounds), std::end(p->l1_object->bounds), l1_bounds);
  p->translation.value[0] = 1.0f;
  p->VariableChanged(&p->translation);
  p->dimensions.value[0] = 2.0f;
  p->VariableChanged(&p->dimensions);
  const GeometryInformation* after = p->l0_object->geometry;
  // The comparison below pairs vertices by index, which needs both builds to have the same count
  // and order.
  ASSERT_EQ(after->vertex_count, before->vertex_count);
  const std::vector<float> a = meshtest::floats_of(before.get(), VTX_COORDS, 3);
  const std::vector<float> b = meshtest::floats_of(after, VTX_COORDS, 3);
  ASSERT_EQ(a.size(), b.size());
  for (size_t v = 0; v + 2 < a.size(); v += 3) {
    // The translation is added first and the sum is scaled, so x = -0.5 becomes (-0.5 + 1) x 2 =
    // 1. Scaling first would give 0 instead.
    ASSERT_FLOAT_EQ(b[v], (a[v] + 1.0f) * 2.0f) << v / 3;
    ASSERT_FLOAT_EQ(b[v + 1], a[v + 1]) << v / 3;
    ASSERT_FLOAT_EQ(b[v + 2], a[v + 2]) << v / 3;
  }
  EXPECT_FLOAT_EQ(p->l0_object->bounds[0], 1.0f);  // (-0.5 + 1) x 2
  EXPECT_FLOAT_EQ(p->l0_object->bounds[3], 3.0f);  // (0.5 + 1) x 2
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(p->l1_object->bounds[i], l1_bounds[i]) << i;
}

// Two primitives with the same switches and subdivisions share one cached cube and
// still get their own sizes; the statistics text follows "simplified for reflections".
TEST_F(PrimitiveTest, CachedCubeSharedAndStatsText) {
  primitivefx* a = MakePrimitive("a");
  // Radius and subdivisions are written without a rebuild, so that they are already in place when
  // the type becomes a cube.
  a->radius1.value[0] = 0.5f;
  a->subdivisions1.value[0] = 4.0f;
  Set(a, a->type, PRIMITIVE_CUBE);
  // The default bevel size is 0.01, so it has to be cleared before a welded cube is built.
  Set(a, a->bevel_size, 0.0f);
  // Taken once "a" has built its final cube; from here on an unchanged size means that nothing new
  // had to be cached.
  const size_t cached = PrimitiveCubeCache::Entries().size();
  primitivefx* b = MakePrimitive("b");
  b->radius1.value[0] = 2.0f;
  b->subdivisions1.value[0] = 4.0f;
  // The bevel is cleared before the type changes, so "b" goes from its initial torus directly to
  // the same unbevelled cube as "a" and never builds a bevelled one.
  b->bevel_size.value[0] = 0.0f;
  Set(b, b->type, PRIMITIVE_CUBE);
  EXPECT_EQ(PrimitiveCubeCache::Entries().size(), cached) << "the second cube takes the cached one";
  // The radius is half the edge, so it is the upper bound along x. The two sizes differ although
  // the cached cube is the same, so size cannot be part of what the cache stores.
  EXPECT_FLOAT_EQ(a->l0_object->bounds[3], 0.5f);
  EXPECT_FLOAT_EQ(b->l0_object->bounds[3], 2.0f);
  // Each component holds geometry of its own, so resizing or freeing one mesh does not affect the
  // other.
  EXPECT_NE(a->l0_object->geometry, b->l0_object->geometry);

  // n = 4 welded: 98 vertices, 192 faces; its reduction n = 1: 8 and 12.
  EXPECT_EQ(a->geometry.text, "L0:Faces:192 Vertices:98\nL1:Faces:12 Vertices:8");
  a->simplified_for_reflections.value[0] = 0.0f;
  // The switch was written directly and rebuilds no mesh, so the text is refreshed by an explicit
  // call. With the switch off, the level-1 line is left out.
  a->UpdateStatsText();
  EXPECT_EQ(a->geometry.text, "L0:Faces:192 Vertices:98");
  // A two-sided plane counts the faces of both surfaces.
  a->subdivisions1.value[0] = 3.0f;
  Set(a, a->type, PRIMITIVE_DOUBLESIDED_PLANE_XY);
  // Three subdivisions give 2 x 18 = 36 faces, but 16 vertices, since the two sides share them.
  EXPECT_EQ(a->geometry.text, "L0:Faces:36 Vertices:16");
}

// Which variables rebuild the meshes and which of those tell the components linked to
// "obj"; the placement variables rebuild without telling.
TEST_F(PrimitiveTest, MeshVariablesRebuildAndNotify) {
  primitivefx* p = MakePrimitive();
  auto* listener = new ObjectListener("listener");
  CurrentRoot->AddComponent(listener);
  // The link is made by storing the output pin's id, which is how a connection is recorded on an
  // input.
  listener->in->connections.push_back(p->obj->id);
  // The variables are held by reference, so Set changes the component and passes on the address
  // that VariableChanged uses to recognise which variable it was.
  struct Row {
    const char* name;
    Cvar& variable;
    float value;
    bool rebuilds, notifies;
  } rows[] = {
      {"radius 1", p->radius1, 3.0f, true, true},
      {"radius 2", p->radius2, 2.0f, true, true},
      {"subdivisions 1", p->subdivisions1, 5.0f, true, true},
      {"subdivisions 2", p->subdivisions2, 6.0f, true, true},
      {"bevel size", p->bevel_size, 0.1f, true, true},
      {"flip faces", p->flip_faces, 1.0f, true, true},
      {"output Albedo", p->output_albedo, 0.0f, true, true},
      {"output UV0", p->output_uv0, 0.0f, true, true},
      {"output Normal", p->output_normal, 0.0f, true, true},
      {"output Custom0", p->output_custom0, 1.0f, true, true},
      {"type", p->type, 2.0f, true, true},
      {"translation", p->translation, 1.0f, true, false},
      {"dimensions", p->dimensions, 2.0f, true, false},
      {"position", p->position, 1.0f, false, false},
      {"hidden", p->hidden, 1.0f, false, false},
      {"simplified for reflections", p->simplified_for_reflections, 0.0f, false, false},
  };
  // The rows run on one component and their changes add up; each value differs from the default,
  // so every step is a real change.
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    const GeometryInformation* l0 = p->l0_object->geometry;
    const GeometryInformation* l1 = p->l1_object->geometry;
    const int before = listener->changes;
    Set(p, row.variable, row.value);
    // A rebuild is recognised by new geometry pointers in both objects. A rebuild that refilled
    // the existing geometry in place would not be seen here.
    EXPECT_EQ(p->l0_object->geometry != l0, row.rebuilds);
    EXPECT_EQ(p->l1_object->geometry != l1, row.rebuilds);
    // Exactly one announcement is expected although two levels were rebuilt.
    EXPECT_EQ(listener->changes - before, row.notifies ? 1 : 0);
  }
}

// "Cube" to "Infinite Ground Plane" and back swaps every slot's material; other type
// changes keep them. Replaced materials live on for the frames still in flight.
TEST_F(PrimitiveTest, GroundPlaneSwapsTheSlotMaterials) {
  primitivefx* p = MakePrimitive();
  // Takes a snapshot of the material pointers of all slots in order. Whether materials were kept
  // or swapped is decided by comparing two snapshots.
  auto materials = [p] {
    std::vector<const Material*> out;
    for (const MaterialSlot& slot : p->slots) out.push_back(slot.material);
    return out;
  };
  Set(p, p->type, PRIMITIVE_CUBE);
  const std::vector<const Material*> flat = materials();
  EXPECT_EQ(p->retired_materials.size(), 0u) << "Torus to Cube keeps the materials";
  // The frame number is set before the swap, because the release of the replaced materials is
  // timed from it.
  FrameNumber = 10;
  Set(p, p->type, PRIMITIVE_INFINITE_GROUND_PLANE);
  const std::vector<const Material*> plane = materials();
  for (size_t i = 0; i < p->slots.size(); ++i) {
    SCOPED_TRACE(i);
    // All sixteen slots are swapped, including the fifteen or fewer that have no surface at the
    // moment.
    EXPECT_NE(plane[i], flat[i]);
    EXPECT_EQ(plane[i]->name, "flat_infinite_plane");
  }
  ASSERT_EQ(p->retired_materials.size(), primitivefx::kSlotCount);
  // The retired entry owns the old material, and its address is the one the slot held before.
  EXPECT_EQ(p->retired_materials[0].material.get(), flat[0]) << "kept, not freed at once";

  // Unparented frames still release the retired materials on time.
  FrameRenderLists lists;
  FrameNumber = 12;
  // Materials retired in frame 10 are still held in frame 12 and released in frame 13, so they
  // outlast the frames that may still be drawing with them.
  p->Process(&lists, Timestep{});
  EXPECT_EQ(p->retired_materials.size(), primitivefx::kSlotCount);
  FrameNumber = 13;
  p->Process(&lists, Timestep{});
  EXPECT_EQ(p->retired_materials.size(), 0u);

  // Returning to the cube makes "flat" materials again; the earlier ones were freed above and
  // cannot come back.
  Set(p, p->type, PRIMITIVE_CUBE);
  for (size_t i = 0; i < p->slots.size(); ++i) EXPECT_EQ(p->slots[i].material->name, "flat") << i;
  const std::vector<const Material*> back = materials();
  Set(p, p->type, PRIMITIVE_SPHERE);
  EXPECT_EQ(materials(), back);
}

// Drawn only as a child in the scene hierarchy: unparented it registers nothing; once
// parented, one material entry per surface with its switches and one render item.
TEST_F(PrimitiveTest, ProcessOnlyAsAChild) {
  primitivefx* p = MakePrimitive();
  // The child link below joins this entity pin to the parent's child pin, so both have to be
  // created first.
  ASSERT_NE(p->AddEntityPin(), nullptr);
  primitivefx* parent = MakePrimitive("parent");
  ASSERT_NE(parent->AddChildPin(), nullptr);
  Set(p, p->type, PRIMITIVE_DOUBLESIDED_PLANE_XZ);
  // The switches are written directly: Process reads them when it fills the frame's material
  // entries, so no change event is needed.
  p->voxelize.value[0] = 1.0f;
  p->reflect.value[0] = 0.0f;
  p->shadow_cast.value[0] = 0.0f;
  p->shadow_receive.value[0] = 1.0f;

  frame_materials_begin_frame();
  // The starting count is remembered because the table need not be empty at the start of a frame;
  // the checks below are relative to it.
  const int32_t empty = FrameMaterials.count;
  FrameRenderLists lists;
  // A countdown above zero is set to show that an unparented primitive does not even advance its
  // pending rebuild.
  p->rebuild_countdown = 2;
  p->Process(&lists, Timestep{});
  EXPECT_TRUE(lists.items.empty());
  EXPECT_EQ(FrameMaterials.count, empty);
  EXPECT_EQ(p->rebuild_countdown, 2) << "an unparented primitive runs nothing";

  // This link alone makes the primitive a child; nothing else changes between the two calls to
  // Process.
  parent->child_pin->connections.push_back(p->entity_pin->id);
  p->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  EXPECT_EQ(lists.items[0].owner, p);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
  EXPECT_EQ(FrameMaterials.count, empty + 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The surface index leads to the material's row in the frame table, and the rows are handed
    // out in surface order.
    ASSERT_EQ(p->frame_material_index[i], empty + i);
    const MaterialParams& params = FrameMaterials.slots[p->frame_material_index[i]];
    EXPECT_EQ(params.owner_uuid, p->uuid);
    EXPECT_TRUE(params.voxelize);
    EXPECT_FALSE(params.reflect);
    EXPECT_FALSE(params.shadow_cast);
    EXPECT_TRUE(params.shadow_receive);
  }
  // One processed frame takes one step off the countdown, from 2 to 1.
  EXPECT_EQ(p->rebuild_countdown, 1);

  p->transparent.value[0] = 1.0f;
  // Process appends to the lists, so the earlier item is removed before the new one is counted.
  lists.items.clear();
  p->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Blended);

  // A full table refuses: the surface keeps -1 and is skipped.
  FrameMaterials.count = kFrameMaterialCapacity - 1;
  // With one free row left, the first surface takes the last index and the second finds the table
  // full.
  p->Process(&lists, Timestep{});
  EXPECT_EQ(p->frame_material_index[0], kFrameMaterialCapacity - 1);
  EXPECT_EQ(p->frame_material_index[1], -1);
  // The table is global, so it is started afresh and not left full for whatever runs next.
  frame_materials_begin_frame();
}

// The countdown each event sets: the later setting wins.
TEST_F(PrimitiveTest, RebuildCountdownPerEvent) {
  primitivefx* p = MakePrimitive();
  EventLog::Clear();
  // The connection is stored as a bare number, so the pin counts as linked without a publisher
  // having to be made.
  p->vm->connections.push_back(12345);
  p->InputChanged(p->vm->id);
  // A changed input waits for the long countdown, so that a run of changes ends in one rebuild
  // once they have settled.
  EXPECT_EQ(p->rebuild_countdown, primitivefx::kRebuildSettled);
  EXPECT_NE(EventLog::Text().find("Rebuild program initiated\n"), std::string::npos);
  p->OnInputConnected(p->vm->id);
  EXPECT_EQ(p->rebuild_countdown, primitivefx::kRebuildSoon) << "connecting sets 50, then 1";
  struct Row {
    const char* name;
    Cvar& variable;
    int32_t countdown;
  } rows[] = {
      {"slot shader", p->slots[3].shader, primitivefx::kRebuildSettled},
      {"slot Material Override", p->slots[0].material_override, primitivefx::kRebuildSoon},
      {"slot flat", p->slots[1].flat, primitivefx::kRebuildSoon},
      {"slot albedo texture", p->slots[1].albedo_texture, primitivefx::kRebuildSoon},
      {"Tesselate (off: no variants to build)", p->tesselate, primitivefx::kRebuildSoon},
  };
  for (Row& row : rows) {
    // Seven is neither of the two countdown values, so a row cannot pass by leaving the number as
    // it was.
    p->rebuild_countdown = 7;
    // VariableChanged is called without changing the value; the countdown depends on which
    // variable is announced.
    p->VariableChanged(&row.variable);
    EXPECT_EQ(p->rebuild_countdown, row.countdown) << row.name;
  }
  p->rebuild_countdown = 7;
  p->VariableChanged(&p->radius1);
  EXPECT_EQ(p->rebuild_countdown, 7) << "a mesh variable leaves the programs alone";
}

// A saved primitive loads with its values, its slot values and its meshes.
TEST_F(PrimitiveTest, SaveAndLoadKeepTheValues) {
  // The values below are written without rebuilding, so the saved text must come from the
  // variables and not from the meshes, which are still those of the default torus.
  primitivefx* p = MakePrimitive("saved");
  p->type.value[0] = PRIMITIVE_CUBE_Z_SEPARATE;
  p->subdivisions1.value[0] = 3.0f;
  p->subdivisions2.value[0] = 2.0f;
  p->radius1.value[0] = 0.25f;
  p->translation.value[1] = 4.0f;
  p->output_uv0.value[0] = 0.0f;
  p->transparent.value[0] = 1.0f;
  p->max_distance.value[0] = 250.0f;
  p->slots[0].roughness.value[0] = 0.125f;
  p->slots[0].shader.text = "// mine";
  const std::string text = SerializeComponents({p});
  // The text "null" is what a failed or empty serialization would give, so it is ruled out before
  // the original is destroyed.
  ASSERT_NE(text, "null");
  // The original is destroyed before loading, so that the search below can only find the loaded
  // component.
  Destroy(p);

  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, text);
  ASSERT_NE(loaded, nullptr);
  // The order matters: the loaded group is first moved into the current root and the post-load
  // step then works on that root with the same load state.
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  primitivefx* q = nullptr;
  for (EngineComponent* c : CurrentRoot->components)
    if (auto* found = dynamic_cast<primitivefx*>(c)) q = found;
  ASSERT_NE(q, nullptr);
  // The meshes are rebuilt from the loaded values here; the checks at the end depend on it.
  q->ApplyVariables();
  struct Row {
    const char* name;
    const Cvar& variable;
    // Index into the variable's value array, so 1 reads the y component of a vector.
    int component;
    float expected;
  } rows[] = {
      {"type", q->type, 0, PRIMITIVE_CUBE_Z_SEPARATE},
      {"subdivisions 1", q->subdivisions1, 0, 3.0f},
      {"subdivisions 2", q->subdivisions2, 0, 2.0f},
      {"radius 1", q->radius1, 0, 0.25f},
      {"translation y", q->translation, 1, 4.0f},
      {"output UV0", q->output_uv0, 0, 0.0f},
      {"transparent", q->transparent, 0, 1.0f},
      {"Max Distance", q->max_distance, 0, 250.0f},
      {"slot 0 roughness", q->slots[0].roughness, 0, 0.125f},
  };
  for (const Row& row : rows) EXPECT_FLOAT_EQ(row.variable.value[row.component], row.expected) << row.name;
  // The shader source is kept in the variable's text and not in its numbers, so it is checked
  // apart from the table.
  EXPECT_EQ(q->slots[0].shader.text, "// mine");
  ASSERT_EQ(q->slots.size(), primitivefx::kSlotCount);
  // The meshes follow the loaded values: Z-separate 3 / 2.
  meshtest::GeometryPtr expected(q->BuildMesh(0));
  // A mesh built afresh from the loaded values serves as the reference, so no vertex count has to
  // be written out here.
  EXPECT_EQ(q->l0_object->geometry->vertex_count, expected->vertex_count);
  // The lower y bound is the negative radius plus the translation, -0.25 + 4 = 3.75, with the
  // dimensions left at 1.
  EXPECT_FLOAT_EQ(q->l0_object->bounds[1], -0.25f + 4.0f);
}

// variables.json keeps the values and the branch of every surface's slot; the statistics
// line and the slots without a surface are not written.
TEST_F(PrimitiveTest, VariablesJsonRoundTrip) {
  primitivefx* p = MakePrimitive("vars");
  // A type with two surfaces is chosen so that slot 1 is in use; its roughness would otherwise not
  // be written to the file.
  p->type.value[0] = PRIMITIVE_DOUBLESIDED_PLANE_XY;
  p->subdivisions1.value[0] = 4.0f;
  p->radius2.value[0] = 3.5f;
  p->dimensions.value[2] = 0.5f;
  p->flip_faces.value[0] = 1.0f;
  p->output_custom0.value[0] = 1.0f;
  p->rotation.value[1] = 45.0f;
  p->simplified_for_reflections.value[0] = 0.0f;
  p->area_factor.value[0] = 2.5f;
  p->slots[1].roughness.value[0] = 0.75f;
  // Saving follows each branch's saved flag, and this call brings the flags into line with the two
  // surfaces. Without it the branch of slot 1 would still be marked as unsaved.
  p->ApplyVariables();
  ASSERT_TRUE(Branch(p, 1)->saved);
  const std::string path = (dir_ / "variables.json").string();
  ASSERT_TRUE(CvarTreeSave(p->GetVariablesNode(), path));
  Destroy(p);
  // The file is read back as plain text, both to search it for what must be absent and to load it
  // into the second component.
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str().find("L0:Faces"), std::string::npos) << "display only: never written";
  EXPECT_NE(text.str().find("Material 1"), std::string::npos);
  EXPECT_EQ(text.str().find("Material 2"), std::string::npos) << "a slot without a surface is not saved";

  // The new component starts from defaults and carries the same name as the branch that was saved.
  primitivefx* q = MakePrimitive("vars");
  ASSERT_NE(CvarTreeLoadFromString(text.str(), CvarTreeTargetNode, q->GetVariablesNode(), "variables.json"), nullptr);
  q->ApplyVariables();
  struct Row {
    const char* name;
    const Cvar& variable;
    int component;
    float expected;
  } rows[] = {
      {"type", q->type, 0, PRIMITIVE_DOUBLESIDED_PLANE_XY},
      {"subdivisions 1", q->subdivisions1, 0, 4.0f},
      {"radius 2", q->radius2, 0, 3.5f},
      {"dimensions z", q->dimensions, 2, 0.5f},
      {"flip faces", q->flip_faces, 0, 1.0f},
      {"output Custom0", q->output_custom0, 0, 1.0f},
      {"rotation y", q->rotation, 1, 45.0f},
      {"simplified for reflections", q->simplified_for_reflections, 0, 0.0f},
      {"Area Factor", q->area_factor, 0, 2.5f},
      {"slot 1 roughness", q->slots[1].roughness, 0, 0.75f},
  };
  for (const Row& row : rows) EXPECT_FLOAT_EQ(row.variable.value[row.component], row.expected) << row.name;
  EXPECT_EQ(q->l0_object->geometry->surfaces.size(), 2u);
  // Four subdivisions give 25 vertices and 2 x 32 = 64 faces over both sides. There is no level-1
  // line because the loaded "simplified for reflections" is off.
  EXPECT_EQ(q->geometry.text, "L0:Faces:64 Vertices:25");
}

// The shared slot operations never grow the slot list: an object with more surfaces
// than slots is refused with an error, and only its first surfaces are taken.
TEST_F(PrimitiveTest, SurfaceSlotsNeverGrow) {
  primitivefx* p = MakePrimitive();
  // One surface more than there are slots, the smallest number that has to be refused.
  GeometryInformation* many = geomCreate(3, 1, 0, primitivefx::kSlotCount + 1, {});
  ASSERT_NE(many, nullptr);
  for (size_t i = 0; i < many->surfaces.size(); ++i) {
    // Name, colour and roughness differ from surface to surface, so a value that lands in the
    // wrong slot is noticed.
    many->surfaces[i]->name = "s" + std::to_string(i);
    many->surfaces[i]->color[0] = 0.01f * static_cast<float>(i);
    many->surfaces[i]->reserved_float = 0.02f * static_cast<float>(i);  // roughness
  }
  Object* object = entCreateObject(many);
  const MaterialSlot* first = &p->slots[0];
  log_reset_for_tests();
  std::filesystem::remove(dir_ / "app_log.txt");
  // The result is false because one surface found no slot, yet the first sixteen are still taken
  // over, as the loop below checks.
  EXPECT_FALSE(material_slots_from_surfaces(object, p->slots, p->materials_branch));
  EXPECT_TRUE(logged("17 surfaces, only 16 slots")) << log_text();
  EXPECT_EQ(&p->slots[0], first);
  ASSERT_EQ(p->slots.size(), primitivefx::kSlotCount);
  for (size_t i = 0; i < primitivefx::kSlotCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Branch(p, i)->visible);
    EXPECT_TRUE(Branch(p, i)->saved);
    EXPECT_EQ(Branch(p, i)->caption, "s" + std::to_string(i));
    // Slot i takes the surface's first colour component and its reserved value; slot 15 therefore
    // gets 0.15 and 0.30.
    EXPECT_FLOAT_EQ(p->slots[i].diffuse.value[0], 0.01f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(p->slots[i].roughness.value[0], 0.02f * static_cast<float>(i));
  }
  // Flags and labels only: values stay.
  p->slots[2].roughness.value[0] = 0.9f;
  // This variant updates the branches only. The edited 0.9 has to survive, where taking the
  // surface's values again would reset it to 0.04.
  EXPECT_FALSE(material_branches_from_surfaces(object, p->slots, p->materials_branch));
  EXPECT_FLOAT_EQ(p->slots[2].roughness.value[0], 0.9f);
  // A missing object changes nothing.
  EXPECT_TRUE(material_branches_from_surfaces(nullptr, p->slots, p->materials_branch));
  EXPECT_TRUE(Branch(p, 5)->visible);
  // The geometry and the object that refers to it are released separately in this test.
  geomDestroy(many);
  delete object;
}

// With the root materials built from the repository's shaders, so that the slots'
// materials really compile (shaderc, no device).
class PrimitiveShaderTest : public PrimitiveTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the directory it prepares is handed to the build of the
    // root materials.
    PrimitiveTest::SetUp();
    testsupport::build_repository_root_materials(dir_);
  }
  void TearDown() override {
    // The scene is taken down before the roots are released, so that the slot materials, which
    // point to a root as their parent, do not outlive it.
    PrimitiveTest::TearDown();
    testsupport::release_root_materials();
  }
};

// The slot materials are clones of the real roots, "flat" or "flat_infinite_plane" as
// "type" asks; "Tesselate" builds every slot material's tessellated programs at once.
TEST_F(PrimitiveShaderTest, SlotMaterialsCloneTheRootsAndTesselateBuildsVariants) {
  // Made after the roots exist, so its slots can clone them during construction.
  primitivefx* p = MakePrimitive();
  Material* flat = findRootMaterial("flat");
  Material* plane = findRootMaterial("flat_infinite_plane");
  ASSERT_NE(flat, nullptr);
  ASSERT_NE(plane, nullptr);
  // The parent pointer is compared, and not just the name, to show that the slot really derives
  // from the compiled root.
  for (const MaterialSlot& slot : p->slots) EXPECT_EQ(slot.material->parent, flat);
  Set(p, p->type, PRIMITIVE_INFINITE_GROUND_PLANE);
  for (const MaterialSlot& slot : p->slots) EXPECT_EQ(slot.material->parent, plane);
  Set(p, p->type, PRIMITIVE_CUBE);
  for (const MaterialSlot& slot : p->slots) EXPECT_EQ(slot.material->parent, flat);

  p->tesselate.value[0] = 1.0f;
  p->VariableChanged(&p->tesselate);
  EXPECT_EQ(p->rebuild_countdown, primitivefx::kRebuildSoon);
  // The variants are expected for all sixteen slots, including those without a surface.
  for (size_t i = 0; i < p->slots.size(); ++i) {
    SCOPED_TRACE(i);
    Material* material = p->slots[i].material;
    ASSERT_NE(material->pass_variant, nullptr);
    EXPECT_EQ(material->pass_variant->failed, 0u) << EventLog::Text();
    EXPECT_TRUE(material->use_variant);
    // Asking for the deferred program must now give the variant itself, so the drawing code needs
    // no test of its own for tessellation.
    EXPECT_EQ(material->GetProgram(Renderer::Deferred), material->pass_variant);
  }
  p->tesselate.value[0] = 0.0f;
  p->VariableChanged(&p->tesselate);
  // Switching off only clears the use of the variants; whether the built programs are kept is not
  // checked.
  for (const MaterialSlot& slot : p->slots) EXPECT_FALSE(slot.material->use_variant);
}

// "TransformParamsBuffer" of each pass for one camera and one item: the Geometry column
// carries the camera's placement, the draw column the camera position and the item's
// inverse; the tessellation values are clamped in both.
TEST_F(PrimitiveTest, TransformBlockColumnsForAKnownCameraAndItem) {
  primitivefx* p = MakePrimitive();
  // Values outside the usable range are written directly. The variable allows up to 32, but the
  // block stops at 16, so 20 becomes 16; the negative distance and factor become 0, and 2.5 passes
  // through unchanged.
  p->max_tesselation_factor.value[0] = 20.0f;
  p->max_distance.value[0] = -5.0f;
  p->min_area.value[0] = 2.5f;
  p->area_factor.value[0] = -1.0f;
  // Takes sixteen numbers written row by row and copies them in that order; a translation
  // therefore stands in the fourth column.
  auto rows_of = [](std::initializer_list<float> values) {
    Matrix m{};
    std::copy(values.begin(), values.end(), m.m);
    return m;
  };
  // Item: scale 2, then translation (1, 2, 3). Camera at z = -5 looking along +z.
  const Matrix item = rows_of({2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1});
  Camera camera;
  camera.world = rows_of({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -5, 0, 0, 0, 1});
  // The view is the inverse of the camera's world matrix, so the camera's z of -5 appears here as
  // +5.
  camera.view = rows_of({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1});
  camera.projection = rows_of({1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, -0.2f, 0, 0, -1, 0});
  // Expected where a pass leaves a field unfilled, so stale or uninitialised contents would fail.
  const Matrix zero{};
  // The inverse has scale 0.5 and translation -0.5 x (1, 2, 3); transposing it moves that
  // translation into the bottom row.
  const Matrix inverse_transposed = rows_of({0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, -0.5f, -1, -1.5f, 1});
  // The item's z of 3 plus the view's 5 gives 8; the scale of 2 is unchanged.
  const Matrix view_item = rows_of({2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 8, 0, 0, 0, 1});
  // Computed as if the matrix held rotation and translation only: the 3 x 3 part is transposed and
  // not truly inverted, so the scale stays 2 instead of 0.5. The translation becomes -2 x (1, 2,
  // 8) = (-2, -4, -16).
  const Matrix rigid = rows_of({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -2, -4, -16, 1});
  const Matrix inverse = rows_of({0.5f, 0, 0, -0.5f, 0, 0.5f, 0, -1, 0, 0, 0.5f, -1.5f, 0, 0, 0, 1});
  struct Row {
    const char* field;
    // A pointer to member lets one loop check all the matrices of the block by name.
    Matrix TransformParams::*member;
    Matrix geometry, draw;
  };
  const Row rows[] = {
      {"item", &TransformParams::item, item, item},
      {"view", &TransformParams::view, camera.view, camera.view},
      {"item inverse transposed", &TransformParams::item_inverse_transpose, inverse_transposed, inverse_transposed},
      {"view . item", &TransformParams::view_item, view_item, view_item},
      {"rigid inverse transposed", &TransformParams::view_item_rigid_inverse_transpose, rigid, rigid},
      {"projection", &TransformParams::projection, camera.projection, camera.projection},
      {"item inverse", &TransformParams::item_inverse, zero, inverse},
      {"camera transform", &TransformParams::camera_transform, camera.world, zero},
  };
  // Two drawing passes are checked against the same column, so they must agree with each other as
  // well.
  for (int32_t pass : {Renderer::Geometry, Renderer::Deferred, Renderer::Shadowmap}) {
    SCOPED_TRACE(pass);
    const TransformParams block = p->TransformBlock(camera, item, pass);
    for (const Row& row : rows) {
      const Matrix& expected = pass == Renderer::Geometry ? row.geometry : row.draw;
      for (int k = 0; k < 16; ++k) EXPECT_NEAR((block.*row.member).m[k], expected.m[k], 1e-5f) << row.field << " " << k;
    }
    EXPECT_EQ(block.max_tessellation_factor, 16.0f);
    EXPECT_EQ(block.max_distance, 0.0f);
    EXPECT_EQ(block.min_area, 2.5f);
    EXPECT_EQ(block.area_factor, 0.0f);
    // The Geometry pass leaves the camera position at zero and carries the placement in the camera
    // transform instead.
    const float position_z = pass == Renderer::Geometry ? 0.0f : -5.0f;
    EXPECT_EQ(block.camera_position[0], 0.0f);
    EXPECT_EQ(block.camera_position[2], position_z);
    EXPECT_EQ(block.unused, 0.0f);
  }
}

// "inst" is read as an instance set only from an output whose pin type says it holds
// one: a hand-edited file linking another record reads as no instances.
TEST_F(PrimitiveTest, InstancesAreReadWithTheirPinType) {
  primitivefx* p = MakePrimitive();
  InstancingBuffers set;
  // The published record points to the set on the stack; both stay alive for the whole loop.
  InstancingResource published;
  published.buffers = &set;
  struct Row {
    int32_t pin_type;
    bool read;
  };
  const Row rows[] = {{PinTypeInstances, true}, {PinTypeTexture, false}, {PinTypeVertexModifier, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pin_type);
    PublisherComponent* publisher = MakePublisher("p" + std::to_string(row.pin_type), row.pin_type);
    // Only the instance publisher gets the real record. The others keep their own, so reading
    // those as an instance set would interpret the wrong type.
    if (row.pin_type == PinTypeInstances) publisher->out->value = &published;
    p->inst->connections = {publisher->out->id};
    // The pin type decides before the value is looked at, so a mismatch reads as null.
    EXPECT_EQ(renderer_linked_instances(p->inst), row.read ? &set : nullptr);
    p->inst->connections.clear();
    EXPECT_EQ(renderer_linked_instances(p->inst), nullptr);
    // The publisher's own record is put back before it is destroyed, so that it does not go down
    // holding a pointer to a local of this test.
    publisher->out->value = publisher->record();
    Destroy(publisher);
  }
}

// The sub-items are the partition ids that are not -1, in surface order.
TEST_F(PrimitiveTest, SubItemsFromTheIds) {
  primitivefx* p = MakePrimitive();
  // A new component has -1 in every entry and so reports nothing.
  EXPECT_TRUE(p->GetSubItems().empty());
  p->sub_item_ids[0] = 4;
  // Zero is a valid id, so the filter has to compare with -1 and not merely test for a non-zero
  // value.
  p->sub_item_ids[3] = 0;
  // The last index used is far above the sixteen slots: the ids are kept per surface and not per
  // slot.
  p->sub_item_ids[255] = 9;
  EXPECT_EQ(p->GetSubItems(), (std::vector<int32_t>{4, 0, 9}));
}

// A primitive linked as a child, with the root materials compiled (shaderc, no device),
// processed frame by frame.
class PrimitiveInjectionTest : public PrimitiveShaderTest {
 protected:
  // Process does nothing for an unparented primitive, so a parent is made and linked first. Only
  // the returned child is processed by the tests.
  primitivefx* ParentedPrimitive() {
    primitivefx* p = MakePrimitive();
    p->AddEntityPin();
    primitivefx* parent = MakePrimitive("parent");
    parent->AddChildPin();
    parent->child_pin->connections.push_back(p->entity_pin->id);
    p->ApplyVariables();  // as a load ends
    return p;
  }
  SnippetOutput* Snippet(const std::string& name, int32_t pin_type) {
    auto* made = new SnippetOutput(name, pin_type);
    CurrentRoot->AddComponent(made);
    return made;
  }
  // The link is stored before the handler runs, as the handler acts on the connections it finds.
  // It sets the short countdown, so the next processed frame rebuilds.
  static void Link(primitivefx* p, InputPin* pin, const OutputPin* output) {
    pin->connections.push_back(output->id);
    p->OnInputConnected(pin->id);
  }
  // The material table is restarted before each frame so that its rows do not run out, and once
  // more at the end so that no entries are left behind.
  static void Frames(primitivefx* p, int count) {
    FrameRenderLists lists;
    for (int i = 0; i < count; ++i) {
      frame_materials_begin_frame();
      p->Process(&lists, Timestep{});
    }
    frame_materials_begin_frame();
  }
  // Returns distinct marker texts for a missing program and a missing define, so that neither can
  // be mistaken for a define that exists but is empty.
  static std::string Define(const ShaderProgram* program, const char* name) {
    if (!program) return "<no program>";
    auto found = program->defines.find(name);
    return found == program->defines.end() ? "<absent>" : found->second;
  }
};

// Two vertex modifiers on "vm" and a factor on "fm" name their buffers VM0, VM1 and VM2,
// and their code reaches the programs of every slot that has a surface.
TEST_F(PrimitiveInjectionTest, InstanceNamesChainOverTheThreeBlocks) {
  primitivefx* p = ParentedPrimitive();
  // Two surfaces, so that the injected code must reach slots 0 and 1 but not slot 2.
  Set(p, p->type, PRIMITIVE_DOUBLESIDED_PLANE_XY);
  Link(p, p->vm, Snippet("first", PinTypeVertexModifier)->out);
  Link(p, p->vm, Snippet("second", PinTypeVertexModifier)->out);
  Link(p, p->fm, Snippet("factor", PinTypeModifierFactor)->out);
  // Cleared after linking, so that the rebuild line found below was written by the processed
  // frame.
  EventLog::Clear();
  Frames(p, 1);
  EXPECT_NE(EventLog::Text().find("Rebuild shader. Inject vertex modifiers\n"), std::string::npos);
  EXPECT_EQ(p->vertex_modifiers.bindings.size(), 2u);
  EXPECT_TRUE(p->vertex_modifiers.bindings.contains("VM0"));
  EXPECT_TRUE(p->vertex_modifiers.bindings.contains("VM1"));
  // The numbering runs on across the three groups: "vm" takes 0 and 1, the empty "vgm" takes none,
  // and "fm" goes on with 2. Restarting per group would make names clash within one program.
  EXPECT_TRUE(p->vertex_geometry_modifiers.bindings.empty());
  EXPECT_EQ(p->fragment_modifiers.bindings.size(), 1u);
  EXPECT_TRUE(p->fragment_modifiers.bindings.contains("VM2"));
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Material* material = p->slots[i].material;
    // Finding the second modifier under VM1 shows that the links are numbered in the order they
    // were made.
    EXPECT_NE(Define(material->pass_program, "INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK").find("call of VM1 second"),
              std::string::npos);
    EXPECT_NE(Define(material->shadow_program, "INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK").find("VM2 factor"),
              std::string::npos);
    // Injection only sets the defines and leaves the material one step from compiling.
    EXPECT_EQ(material->rebuild_countdown, 1) << "compiled at the material's next use";
  }
  EXPECT_EQ(Define(p->slots[2].material->pass_program, "INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"), "<absent>")
      << "a slot without a surface is left alone";
}

// Code on "vgm" reaches only the tessellated programs, which draw while "Tesselate" is on.
TEST_F(PrimitiveInjectionTest, VertexGeometryCodeReachesOnlyTheVariants) {
  primitivefx* p = ParentedPrimitive();
  Link(p, p->vgm, Snippet("bend", PinTypeVertexModifier)->out);
  Frames(p, 1);
  Material* material = p->slots[0].material;
  const char* kBlock = "INLINE_VERTEX_GEOMETRY_MODIFIERS_TRANSFORM_LOCAL_BLOCK";
  // The code on "vgm" has nowhere to go yet and must not be put into the ordinary programs as a
  // substitute.
  EXPECT_EQ(material->pass_variant, nullptr) << "no variants while \"Tesselate\" is off";
  EXPECT_EQ(Define(material->pass_program, kBlock), "<absent>");
  p->tesselate.value[0] = 1.0f;
  p->VariableChanged(&p->tesselate);
  // The switch builds the variants and sets the short countdown; this frame then injects the
  // linked code into them.
  Frames(p, 1);
  ShaderProgram* drawn = material->GetProgram(Renderer::Deferred);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn, material->pass_variant);
  EXPECT_NE(Define(drawn, kBlock).find("call of VM0 bend"), std::string::npos);
  // The shadow variant is optional, so its code is checked only where it exists.
  if (material->shadow_variant) {
    EXPECT_NE(Define(material->shadow_variant, kBlock).find("call of VM0 bend"), std::string::npos);
  }
  // The ordinary programs still have to lack the block after the variants received it.
  EXPECT_EQ(Define(material->pass_program, kBlock), "<absent>");
  EXPECT_EQ(Define(material->shadow_program, kBlock), "<absent>");
}

// A texture linked to "fm" is reported on every processed frame, with its text as the
// message, until a rebuild without the link; the code of "vm" is injected meanwhile.
TEST_F(PrimitiveInjectionTest, WrongLinkReportedEveryFrameUntilTheLinksChange) {
  StatusRecorder recorder;
  // The listener list stores the recorder's address, so it has to be taken out again before this
  // function returns.
  ComponentStatusListeners.push_back(&recorder);
  primitivefx* p = ParentedPrimitive();
  Link(p, p->vm, Snippet("wave", PinTypeVertexModifier)->out);
  // The name contains printf conversions on purpose: if the message were used as a format string,
  // they would be altered or read missing arguments.
  PublisherComponent* image = MakePublisher("image%s%n", PinTypeTexture);
  Link(p, p->fm, image->out);
  Frames(p, 1);
  // The first frame did the rebuild that found the wrong link. Its calls are dropped, so the three
  // below come from frames that only repeat the report.
  recorder.calls.clear();
  Frames(p, 3);
  ASSERT_EQ(recorder.calls.size(), 3u);
  for (const StatusRecorder::Call& call : recorder.calls) {
    EXPECT_EQ(call.severity, 2);
    EXPECT_EQ(call.uuid, p->uuid);
    EXPECT_EQ(call.text, p->fragment_modifiers.error_text);
  }
  EXPECT_NE(p->fragment_modifiers.error_text.find("image%s%n"), std::string::npos)
      << "the text is passed as it is: " << p->fragment_modifiers.error_text;
  // The wrong link on "fm" must not stop the valid code on "vm" from being injected.
  EXPECT_NE(Define(p->slots[0].material->pass_program, "INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK")
                .find("call of VM0 wave"),
            std::string::npos);

  p->fm->connections.clear();
  // The handler is called after the connections are cleared, so that the rebuild it requests sees
  // the pin without the link.
  p->OnInputDisconnected(p->fm->id);
  recorder.calls.clear();
  // No report is allowed even in the first of these frames, so the rebuild that clears the error
  // has to come before the reporting.
  Frames(p, 3);
  // Removed before the checks, so that the pointer to the local recorder is gone whatever they
  // find.
  ComponentStatusListeners.erase(std::remove(ComponentStatusListeners.begin(), ComponentStatusListeners.end(),
                                             &recorder),
                                 ComponentStatusListeners.end());
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_FALSE(p->fragment_modifiers.error);
}

// "Geometry" holds the level counts until the first processed frame, then the full
// statistics of the level-0 mesh.
TEST_F(PrimitiveInjectionTest, StatisticsTextFromTheFirstProcessedFrame) {
  primitivefx* p = ParentedPrimitive();
  // A reverse search limited to position 0 tests whether the text starts with the given words.
  EXPECT_EQ(p->geometry.text.rfind("L0:Faces:", 0), 0u) << p->geometry.text;
  Frames(p, 1);
  std::string expected;
  MeshStatsTextCpu(expected, p->l0_object->geometry);
  // The expected text is generated from the same level-0 mesh, so the exact layout of the
  // statistics is not repeated here; the line below pins down only how it begins.
  EXPECT_EQ(p->geometry.text, expected);
  EXPECT_EQ(expected.rfind("Faces:   ", 0), 0u) << expected;
}

}  // namespace
