// The player (the program's "-record" run under the recording driver) with a graph in
// which a primitive's cube is separated by "Geometry: Separate" and drawn by a mesh
// renderer with the separation's three snippets on its "vm" input, beside a second
// renderer that draws the cube itself with the face-unwrap modifier injected, beside
// the same graph without the renderers' modifier links. Both runs end cleanly with no
// validation error; with the snippets the separated cube still draws, its faces folded,
// while the plain cube, which has no face codes, is refused by the binding check (its
// "Missing:" line) instead of crashing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

// Player, camera, light, output buffer; a unit cube (obj 100) separated by "sep" (obj
// 300, vm 301, mf1 302, mf2 303); "drawn" at x = -1.6 draws the separated cube with all
// three snippets, "plain" at x = 1.6 draws the cube itself with the vertex modifier.
const char* kSeparateGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 401, 402]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2, "z": -6}},
     {"name": "Rotation", "type": 5, "value": {"x": 15, "y": 0, "z": 0}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": -1, "y": 4, "z": -3}},
     {"name": "rotation", "type": 5, "value": {"x": 60, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 40}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}],
   "variables": {"branch_name": "out", "variables": [{"name": "Display", "type": 9, "value": {"v": 1}}]}},
  {"type": "Primitive", "name": "shape", "id": 10, "uuid": 110, "outputs": [{"id": 100}, {"id": 101}],
   "variables": {"branch_name": "shape", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 1}}]}},
  {"type": "GeometrySeparate", "name": "sep", "id": 30, "uuid": 130,
   "outputs": [{"id": 300}, {"id": 301}, {"id": 302}, {"id": 303}],
   "inputs": [{"name": "obj", "outputs": [100]}]},
  {"type": "Meshrenderer", "name": "drawn", "id": 40, "uuid": 140, "outputs": [{"id": 401}],
   "inputs": [{"name": "obj", "outputs": [300]}, {"name": "vm", "outputs": [301, 302, 303]}],
   "variables": {"branch_name": "drawn", "variables": [
     {"name": "position", "type": 5, "value": {"x": -1.6, "y": 0, "z": 0}}]}},
  {"type": "Meshrenderer", "name": "plain", "id": 41, "uuid": 141, "outputs": [{"id": 402}],
   "inputs": [{"name": "obj", "outputs": [100]}, {"name": "vm", "outputs": [301]}],
   "variables": {"branch_name": "plain", "variables": [
     {"name": "position", "type": 5, "value": {"x": 1.6, "y": 0, "z": 0}}]}}]})";

// Pixels of the columns [x0, x1) that differ from the frame's corner (the background)
// by more than 24 in a channel.
int shape_pixels(const testsupport::RgbaImage& image, uint32_t x0, uint32_t x1) {
  const uint8_t* background = image.at(0, 0);
  int count = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      const uint8_t* p = image.at(x, y);
      for (int c = 0; c < 3; ++c)
        if (std::abs(int{p[c]} - int{background[c]}) > 24) {
          ++count;
          break;
        }
    }
  return count;
}

// Pixels of the columns [x0, x1) that differ between two frames by more than 24.
int changed_pixels(const testsupport::RgbaImage& a, const testsupport::RgbaImage& b, uint32_t x0, uint32_t x1) {
  int count = 0;
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c)
        if (std::abs(int{a.at(x, y)[c]} - int{b.at(x, y)[c]}) > 24) {
          ++count;
          break;
        }
  return count;
}

// The graph with the renderers' "vm" links taken out: both cubes drawn as they are.
std::string without_modifier_links(std::string graph) {
  for (const char* link : {R"(, {"name": "vm", "outputs": [301, 302, 303]})", R"(, {"name": "vm", "outputs": [301]})"}) {
    const size_t at = graph.find(link);
    if (at != std::string::npos) graph.erase(at, std::string(link).size());
  }
  return graph;
}

// The renderers inject linked modifier code 50 processed frames after their links
// are made (at load here); the frame compared comes after that.
constexpr int kInjectedFrame = 53;

testsupport::RecordedRun record_separate(const std::string& name, const std::string& graph) {
  const std::filesystem::path project =
      testsupport::write_single_project(testsupport::fresh_dir(name), "separate", graph);
  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = kInjectedFrame;
  request.width = 128;
  request.height = 72;
  return testsupport::record_frames(request);
}

TEST(GeometrySeparatePlayer, TheSeparatedCubeUnfoldsOnAMeshRendererAndAPlainOneIsRefused) {
  const std::string plain_graph = without_modifier_links(kSeparateGraph);
  ASSERT_NE(plain_graph, kSeparateGraph);
  // One scratch folder serves the test's recordings: each run is read before the next.
  testsupport::RgbaImage with, without;
  std::string error;
  const testsupport::RecordedRun unwrapped = record_separate("unwrapped", kSeparateGraph);
  ASSERT_EQ(unwrapped.exit_code, 0) << unwrapped.output;
  const std::string log = testsupport::read_file(unwrapped.dir / "app_log.txt");
  EXPECT_EQ(log.find("cannot separate"), std::string::npos) << log;
  EXPECT_NE(log.find("Missing:<VTXTweenIdx>"), std::string::npos) << "the plain cube's draw is refused\n" << log;
  ASSERT_TRUE(unwrapped.frame(kInjectedFrame, with, error)) << error;

  const testsupport::RecordedRun plain = record_separate("plain", plain_graph);
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_EQ(testsupport::read_file(plain.dir / "app_log.txt").find("Missing:"), std::string::npos);
  ASSERT_TRUE(plain.frame(kInjectedFrame, without, error)) << error;
  const uint32_t half = with.width / 2;
  // Without the snippets both cubes draw as cubes.
  EXPECT_GT(shape_pixels(without, 0, half), 100);
  EXPECT_GT(shape_pixels(without, half, without.width), 100);
  // With them the separated cube still draws, its faces folded away from the cube's;
  // the plain cube is refused.
  EXPECT_GT(shape_pixels(with, 0, half), 50);
  EXPECT_GT(changed_pixels(with, without, 0, half), 50);
  EXPECT_LT(shape_pixels(with, half, with.width), 5);
}

}  // namespace
