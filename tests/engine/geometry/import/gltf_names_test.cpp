// Resource names of glTF meshes and images, URI decoding and the image file names that
// may be opened.
#include "engine/geometry/import/gltf_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/geometry/import/gltf_parser.h"

namespace {

// Each name joins the model's last path part, a kind word, the index and the item's own name. The
// index keeps unnamed items of one model apart: robot.glb/mesh/1/<unnamed> and
// robot.glb/mesh/2/<unnamed>.
TEST(GltfNames, MeshAndImageResourceNames) {
  gltfp::Mesh named{"body", {}};
  gltfp::Mesh unnamed;
  EXPECT_EQ(cgltf_mesh_resource_name("models/robot.glb", named, 0), "robot.glb/mesh/0/body");
  EXPECT_EQ(cgltf_mesh_resource_name("models/robot.glb", unnamed, 2), "robot.glb/mesh/2/<unnamed>");
  EXPECT_EQ(cgltf_mesh_resource_name("robot.glb", unnamed, 1), "robot.glb/mesh/1/<unnamed>");
  struct Row {
    const char* name;
    const char* uri;
    const char* expected;
  };
  // The image's own name wins, then the decoded last part of its URI, and <unnamed> stands in when
  // both are empty.
  const std::vector<Row> rows = {
      {"", "textures/my%20wall.png", "robot.gltf/images/0/my wall.png"},
      {"wall", "textures/my%20wall.png", "robot.gltf/images/0/wall"},
      {"", "plain.png", "robot.gltf/images/0/plain.png"},
      {"", "", "robot.gltf/images/0/<unnamed>"},
  };
  for (const Row& row : rows) {
    gltfp::Image image;
    image.name = row.name;
    image.uri = row.uri;
    EXPECT_EQ(cgltf_image_resource_name("models/robot.gltf", image, 0), row.expected) << row.uri;
  }
}

TEST(GltfNames, UrlDecode) {
  struct Row {
    std::string in, out;
  };
  // Strings with a zero byte are built with a length, since a plain literal would end there. A %
  // followed by two characters always consumes both: in %4z the hex value stops at 4 and the z is
  // dropped.
  const std::vector<Row> rows = {
      {"my%20wall.png", "my wall.png"},
      {"a+b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"%2F", "/"},
      {"%2E%2E", ".."},
      {std::string("%00x"), std::string("\0x", 2)},
      {"%4", "%4"},          // fewer than two characters after it: copied
      {"%", "%"},
      {"%zz.png", std::string("\0.png", 5)},  // no hex digits: 0
      {"%4z.png", "\x04.png"},  // as far as they are hex digits
  };
  for (const Row& row : rows) EXPECT_EQ(url_decode(row.in), row.out) << row.in;
  EXPECT_EQ(uri_decoded_file_name("textures/my%20wall.png"), "my wall.png");
  // The split at the last slash comes before decoding, so an escaped %2F survives as a slash in
  // the result.
  EXPECT_EQ(uri_decoded_file_name("a%2F..%2Fsecret.png"), "a/../secret.png");
}

TEST(GltfNames, ImageFileNamesThatStayInTheFolder) {
  struct Row {
    std::string name;
    bool safe;
  };
  // Single dots are fine, but two in a row are refused even inside ..png.
  const std::vector<Row> rows = {
      {"my wall.png", true},     {"a.b.png", true},          {"", false},
      {"a/b.png", false},        {"..", false},              {"..png", false},
      {"a\\b.png", false},       {std::string("a\0b", 3), false}, {"line\nbreak.png", false},
      {"tab\t.png", false},      {"del\x7f.png", false},
  };
  for (const Row& row : rows) EXPECT_EQ(gltf_image_file_name_is_safe(row.name), row.safe) << row.name;
}

}  // namespace
