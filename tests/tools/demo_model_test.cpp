// The sample production's model is what the generator writes, byte for byte, and it is
// what the production relies on: one mesh of two surfaces (the checker plinth and the
// column, each a material of its own), a few hundred triangles, the checker PNG embedded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/geometry/import/gltf_parser.h"
#include "support/scratch_test.h"

namespace {

using DemoModelTest = testsupport::ScratchTest;

TEST_F(DemoModelTest, CommittedModelIsTheGeneratorsOutputWithTwoSurfacesAndTheChecker) {
  const std::string source = SOLVANE_SOURCE_DIR;
  const std::string command = std::string("'") + DEMO_MODEL_GENERATOR + "' '" + source +
                              "/assets/textures/demo_checker.png' '" + (dir_ / "model.glb").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string made = testsupport::read_file(dir_ / "model.glb");
  const std::string committed = testsupport::read_file(source + "/assets/models/demo_pedestal.glb");
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(made == committed) << "assets/models/demo_pedestal.glb differs from what the generator writes";

  dataSetBasePath((source + "/assets/").c_str());
  const gltfp::ParseResult parsed = gltfp::parse_file("models/demo_pedestal.glb");
  ASSERT_NE(parsed.document, nullptr) << parsed.message;
  const gltfp::Document& model = *parsed.document;
  ASSERT_EQ(model.meshes.size(), 1u);
  EXPECT_EQ(model.meshes[0].name, "pedestal");  // the resource the graph names ends in it
  ASSERT_EQ(model.meshes[0].primitives.size(), 2u);
  size_t triangles = 0;
  for (size_t i = 0; i < 2; ++i) {
    const gltfp::Primitive& primitive = model.meshes[0].primitives[i];
    EXPECT_EQ(primitive.material, static_cast<int32_t>(i)) << "one surface per material";
    EXPECT_EQ(primitive.mode, 4);
    ASSERT_GE(primitive.indices, 0);
    triangles += model.accessors[primitive.indices].count / 3;
  }
  EXPECT_GE(triangles, 200u);
  EXPECT_LE(triangles, 600u);
  ASSERT_EQ(model.materials.size(), 2u);
  EXPECT_NE(model.materials[0].name, model.materials[1].name);

  // The image is the checker file's bytes, stored in the model's own buffer.
  ASSERT_EQ(model.images.size(), 1u);
  EXPECT_EQ(model.images[0].name, "demo_checker");
  ASSERT_GE(model.images[0].buffer_view, 0);
  const auto bytes = model.view_bytes(model.images[0].buffer_view);
  const std::string checker = testsupport::read_file(source + "/assets/textures/demo_checker.png");
  EXPECT_TRUE(bytes.size() == checker.size() && std::memcmp(bytes.data(), checker.data(), checker.size()) == 0);
}

}  // namespace
