// The player (the program's "-record" run under the recording driver) with a graph in
// which a primitive's mesh is mirrored by "Geometry: Mirror" and the mirror's output is
// drawn by a mesh renderer: the operator is created from graph.json, generates in the
// frame's Geometry pass before the renderer draws, and the run records every frame and
// ends cleanly (the recording driver fails on any validation error); frame 3 is the
// golden at 128 x 72, also with cycles of operators beside the mirror.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "support/geometry_cycle_graph.h"
#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// Player, camera, light, output buffer; a primitive unit cube (obj 100; "radius 1" sizes
// it, 10 by default) at x = 1.2 feeding the mirror (its "obj" 300) whose plane is x = 0
// (rotation 90 about Z turns the normal onto -X); the mesh renderer draws the mirror's
// output (two cubes, one each side).
const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 401]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2, "z": -4.5}},
     {"name": "Rotation", "type": 5, "value": {"x": 20, "y": 0, "z": 0}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": -1, "y": 4, "z": -1}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 30}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}],
   "variables": {"branch_name": "out", "variables": [{"name": "Display", "type": 9, "value": {"v": 1}}]}},
  {"type": "Primitive", "name": "shape", "id": 10, "uuid": 110, "outputs": [{"id": 100}, {"id": 101}],
   "variables": {"branch_name": "shape", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 1}},
     {"name": "translation", "type": 5, "value": {"x": 1.2, "y": 0, "z": 0}}]}},
  {"type": "GeometryMirror", "name": "mirror", "id": 30, "uuid": 130, "outputs": [{"id": 300}],
   "inputs": [{"name": "obj", "outputs": [100]}],
   "variables": {"branch_name": "mirror", "variables": [
     {"name": "Rotation", "type": 5, "value": {"x": 0, "y": 0, "z": 90}}]}},
  {"type": "Meshrenderer", "name": "drawn", "id": 40, "uuid": 140, "outputs": [{"id": 401}],
   "inputs": [{"name": "obj", "outputs": [300]}]}]})";

TEST(GeometryMirrorPlayer, AMirroredPrimitiveDrawnByAMeshRendererPlaysCleanly) {
  const fs::path project = testsupport::write_single_project(testsupport::fresh_dir("project"), "mirror", kGraph);
  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 3;
  request.width = 128;
  request.height = 72;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  EXPECT_EQ(log.find("<GeometryMirror>"), std::string::npos) << "the mirror was skipped\n" << log;

  testsupport::RgbaImage image;
  std::string error;
  ASSERT_TRUE(run.frame(3, image, error)) << error;
  EXPECT_GOLDEN(image, "mirrored_cube");
}

// The same picture beside operators that feed themselves (support/geometry_cycle_graph.h):
// the project loads, each cycle is one warning, and the operators on the cycles add
// nothing to the frame, while the mirror off them draws as before.
TEST(GeometryMirrorPlayer, CyclesOfOperatorsBesideTheMirrorLeaveItsPictureAlone) {
  const fs::path project =
      testsupport::write_single_project(testsupport::fresh_dir("project"), "cycles", testsupport::kGeometryCycleGraph);
  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 3;
  request.width = 128;
  request.height = 72;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  size_t warnings = 0;
  for (size_t at = log.find("Geometry cycle: "); at != std::string::npos; at = log.find("Geometry cycle: ", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, std::size(testsupport::kGeometryCycleLines)) << log;
  for (const char* line : testsupport::kGeometryCycleLines) EXPECT_NE(log.find(line), std::string::npos) << line;

  testsupport::RgbaImage image;
  std::string error;
  ASSERT_TRUE(run.frame(3, image, error)) << error;
  EXPECT_GOLDEN(image, "mirrored_cube");
}

}  // namespace
