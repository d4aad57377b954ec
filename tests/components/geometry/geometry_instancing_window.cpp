// The player (the program's "-record" run under the recording driver) with a graph in
// which a primitive cube is baked by "Geometry: Instantiate" under a two-cell
// replicator grid and copied by "Geometry: Copy/Deform" with empty chains, each output
// drawn by a mesh renderer: both operators are created from graph.json, generate in the
// frame's Geometry pass before the renderers draw, and the run ends cleanly (the
// recording driver fails on any validation error). Frame 3 shows three cubes side by
// side: the two instances and the copy between them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/golden.h"
#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// Player, camera, light, output buffer; a unit cube (obj 100) at the origin; a
// replicator grid of two cells 5 apart (inst 200) centred on the origin; the
// instantiation (obj 300) and the copy (obj 310) each drawn by a mesh renderer.
const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 401, 411]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2, "z": -8}},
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
     {"name": "radius 1", "type": 0, "value": {"v": 1}}]}},
  {"type": "Replicator", "name": "grid", "id": 20, "uuid": 120, "outputs": [{"id": 200}],
   "variables": {"branch_name": "grid", "variables": [
     {"name": "instance position", "type": 5, "value": {"x": 5, "y": 0, "z": 0}},
     {"name": "replicas", "type": 5, "value": {"x": 2, "y": 1, "z": 1}}]}},
  {"type": "GeometryInstantiate", "name": "baked", "id": 30, "uuid": 130, "outputs": [{"id": 300}],
   "inputs": [{"name": "obj", "outputs": [100]}, {"name": "inst", "outputs": [200]}]},
  {"type": "GeometryCopyDeform", "name": "copied", "id": 31, "uuid": 131, "outputs": [{"id": 310}],
   "inputs": [{"name": "obj", "outputs": [100]}]},
  {"type": "Meshrenderer", "name": "drawn", "id": 40, "uuid": 140, "outputs": [{"id": 401}],
   "inputs": [{"name": "obj", "outputs": [300]}]},
  {"type": "Meshrenderer", "name": "drawn copy", "id": 41, "uuid": 141, "outputs": [{"id": 411}],
   "inputs": [{"name": "obj", "outputs": [310]}]}]})";

TEST(GeometryInstancingPlayer, InstancesAndACopyDrawnByMeshRenderersPlayCleanly) {
  const fs::path project = testsupport::write_single_project(testsupport::fresh_dir("project"), "baked", kGraph);
  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 3;
  request.width = 128;
  request.height = 72;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  EXPECT_EQ(log.find("<GeometryInstantiate>"), std::string::npos) << "the instantiation was skipped\n" << log;
  EXPECT_EQ(log.find("<GeometryCopyDeform>"), std::string::npos) << "the copy was skipped\n" << log;

  testsupport::RgbaImage image;
  std::string error;
  ASSERT_TRUE(run.frame(3, image, error)) << error;
  // The row crossing the most lit pixels crosses three shapes, the middle one (the
  // copy at the origin) over the centre column.
  auto lit = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = image.at(x, y);
    return p[0] + p[1] + p[2] > 60;
  };
  uint32_t best_row = 0, best_count = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    uint32_t count = 0;
    for (uint32_t x = 0; x < image.width; ++x) count += lit(x, y) ? 1 : 0;
    if (count > best_count) best_count = count, best_row = y;
  }
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first and last column
  for (uint32_t x = 0; x < image.width; ++x) {
    if (!lit(x, best_row)) continue;
    if (!runs.empty() && runs.back().second + 1 == x)
      runs.back().second = x;
    else
      runs.push_back({x, x});
  }
  ASSERT_EQ(runs.size(), 3u) << "row " << best_row;
  EXPECT_LE(runs[1].first, image.width / 2);
  EXPECT_GE(runs[1].second, image.width / 2);
  for (const auto& r : runs) EXPECT_GE(r.second - r.first, 8u) << "a shape, not a speck";
}

}  // namespace
