/*
 * Checks the static table of component types: its row counts, sampled rows, look-up by name,
 * factories and category colours. A row's index serves as the type number, so the tests tie names
 * to exact positions and moving a row fails them. The factory test writes to the shared table and
 * has to put the old entry back.
 */
#include <map>

#include "support/core_fixture.h"
#include "engine/core/component_registry.h"
#include "support/test_components.h"

namespace {

using ComponentRegistryTest = CoreTest;

TEST_F(ComponentRegistryTest, RowsPerCategoryAndTheirOrder) {
  // Counting starts at zero for a category first met, so a row in an unlisted category adds a key
  // and fails the comparison too. The expected counts add up to 135, which fits indices 0 to 134.
  std::map<int, int> per_category;
  for (const ComponentTypeInfo& row : ComponentTypeRegistry) ++per_category[row.category];
  EXPECT_EQ(per_category, (std::map<int, int>{{0, 6}, {1, 24}, {2, 24}, {3, 21}, {4, 12}, {5, 18},
                                              {6, 2}, {7, 1}, {8, 1}, {9, 25}, {10, 1}}));
  struct Row {
    int index;
    const char* type_name;
    int category;
    const char* display_name;
  } rows[] = {
      {0, "Sceneplayer", 4, "Sceneplayer"},
      {1, "Meshrenderer", 1, "Renderer: Mesh"},
      {7, "ShadowmapCapture", 4, "Shadowmap Capture"},
      {12, "ParticleContainer", 2, "Particle Container"},
      {28, "ParticleModifierNoiseKill", 2, "Particle Modifier: Noise Kill"},
      {27, "ParticleModifierVoxelCurl", 2, "Particle Modifier: VoxelCurl"},
      {35, "ValueWave", 0, "Value: Wave"},
      {41, "Replicator", 5, "Instancing: Replicator"},
      {54, "Material", 4, "Material"},
      {65, "OutputBuffer", 3, "Image Output Buffer"},
      {70, "VertexModifierUV", 1, "Vertex Modifier: UV"},
      {79, "TextureGenerator4PointRamp", 3, "Texture Generator: 4 Point Ramp"},
      {84, "SceneGroup", 1, "Scene Group"},
      {89, "InstanceModifierFactorToRotation", 5, "Instance Modifier: Factor To Rotation"},
      {92, "TexProcessCustom", 3, "Texture Modifier: Custom"},
      {97, "GeometryCopyDeform", 1, "Geometry: Copy/Deform"},
      {104, "ResourceTexture", 6, "Resource: Texture"},
      {105, "ResourcImageBuffer", 6, "Resource: ImageBuffer"},
      {114, "ModifierFactorInstanceID", 9, "Modifier Factor: Instance ID"},
      {128, "ModifierFactorGeometryExtrudeRibbonInputAdapter", 9, "Modifier Factor: Extrude Ribbon Input Adapter"},
      {131, "ScriptSquirrel", 4, "Script: Squirrel"},
      {132, "OperatorMulAdd", 10, "Operator: Multiply-Add"},
      {133, "Invalid", 4, "Invalid"},
      {134, "Any", 4, "Any"},
  };
  for (const Row& row : rows) {
    const ComponentTypeInfo& info = ComponentTypeRegistry[row.index];
    EXPECT_EQ(info.type_name, row.type_name) << row.index;
    EXPECT_EQ(info.category, row.category) << row.index;
    EXPECT_EQ(info.display_name, row.display_name) << row.index;
    // The look-up must lead from the stored name back to the same index. Stored spellings count as
    // they are, such as "ResourcImageBuffer" in row 105, whose display name is spelled
    // differently.
    EXPECT_EQ(component_type_find(row.type_name), row.index) << row.type_name;
  }
  for (int i = 0; i < kComponentTypeCount; ++i) {
    // If two rows shared a name, the look-up would give one index for both and the check would
    // fail for the other row.
    EXPECT_EQ(component_type_find(ComponentTypeRegistry[i].type_name), i);  // names are unique
  }
}

TEST_F(ComponentRegistryTest, StoredNamesAreMatchedExactly) {
  // Each is a near miss of a stored name or no name at all: other letter case, a trailing space,
  // one letter more or fewer, or "Anything", which merely begins with "Any". The answer for no
  // match is -1.
  for (const char* name : {"meshrenderer", "MeshRenderer", "Meshrenderer ", "ResourceImageBuffer",
                           "ResourcImageBuffe", "", "Anything"}) {
    EXPECT_EQ(component_type_find(name), -1) << name;
  }
}

TEST_F(ComponentRegistryTest, FactoriesAndColours) {
  // No component type is built in this module: every factory is still empty.
  for (const ComponentTypeInfo& row : ComponentTypeRegistry) EXPECT_EQ(row.factory, nullptr) << row.type_name;

  // Row 114 is borrowed: whatever factory it held before is put back afterwards.
  const ComponentFactory held = ComponentTypeRegistry[114].factory;
  component_type_set_factory_for_tests(114, make_test_component);
  EngineComponent* made = ComponentTypeRegistry[component_type_find("ModifierFactorInstanceID")].factory("f");
  // Restored before the assertion below, which leaves the test at once on failure and would
  // otherwise leave the test factory in the table.
  component_type_set_factory_for_tests(114, held);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->type_index, 114);
  EXPECT_EQ(made->GetTypeName(), "ModifierFactorInstanceID");
  EXPECT_EQ(made->GetVariablesNode()->owner, made);
  // The factory hands over a raw pointer, and the test deletes it.
  delete made;

  // The argument is the brightness. Hue 0 keeps red at 0.65, and the other two channels drop to
  // 0.65 * 0.6 = 0.39.
  auto grey_red = ComponentTypeRegistry[35].GetColor(0.65f);  // category 0
  EXPECT_FLOAT_EQ(grey_red[0], 0.65f);
  EXPECT_FLOAT_EQ(grey_red[1], 0.39f);
  EXPECT_FLOAT_EQ(grey_red[2], 0.39f);
  EXPECT_FLOAT_EQ(grey_red[3], 1.0f);
  // Category 9: hue 9 / 10.75 lies in the sixth sector (v, p, q).
  auto factor = ComponentTypeRegistry[106].GetColor(1.0f);
  // The position inside the sector: 9 / 10.75 * 6 is about 5.0233, so f is about 0.0233 and the
  // blue channel about 1 - 0.4 * 0.0233 = 0.9907.
  float f = 9.0f / 10.75f * 6.0f - 5.0f;
  EXPECT_FLOAT_EQ(factor[0], 1.0f);
  EXPECT_FLOAT_EQ(factor[1], 0.6f);
  EXPECT_FLOAT_EQ(factor[2], 1.0f - 0.4f * f);
}

}  // namespace
