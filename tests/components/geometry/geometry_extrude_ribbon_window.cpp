// The player (the program's "-record" run under the recording driver) with a graph in
// which a primitive emitter and a velocity modifier feed a particle container, a ribbon
// renderer keeps the particles' history (its own ribbons of thickness 0 cover nothing),
// "Geometry: Extrude Ribbon" sweeps tubes along it and a mesh renderer draws them. Both
// components come from graph.json, the runs end cleanly (the recording driver fails on
// any validation error), and the frame with the mesh renderer in the scene differs from
// the same graph without it where the tubes are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// Player, camera at (0, 1, -5), light, output buffer; the emitter's particles rise at
// 2 units a second from a flat box around the origin; the tubes (diameter 0.2) are drawn
// by the mesh renderer (entity 401) when the player lists it among its children.
std::string extrude_graph(bool draw_tubes) {
  return std::string(R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15)") +
         (draw_tubes ? ", 401" : "") + R"(]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 1, "z": -5}},
     {"name": "Rotation", "type": 5, "value": {"x": 0, "y": 0, "z": 0}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 4, "z": -3}},
     {"name": "rotation", "type": 5, "value": {"x": 60, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 30}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}],
   "variables": {"branch_name": "out", "variables": [{"name": "Display", "type": 9, "value": {"v": 1}}]}},
  {"type": "ParticleEmitterPrimitive", "name": "emit", "id": 10, "uuid": 110, "outputs": [{"id": 41}, {"id": 42}],
   "variables": {"branch_name": "emit", "variables": [
     {"name": "radius", "type": 5, "value": {"x": 1.5, "y": 0.1, "z": 0.3}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 0, "z": 0}},
     {"name": "emission rate", "type": 0, "value": {"v": 600}},
     {"name": "lifetime", "type": 0, "value": {"v": 100}},
     {"name": "seed", "type": 0, "value": {"v": 7}}]}},
  {"type": "ParticleModifierVelocity", "name": "rise", "id": 11, "uuid": 111, "outputs": [{"id": 51}],
   "variables": {"branch_name": "rise", "variables": [
     {"name": "Velocity", "type": 5, "value": {"x": 0, "y": 2, "z": 0}}]}},
  {"type": "ParticleContainer", "name": "C", "id": 9, "uuid": 109, "outputs": [{"id": 40}],
   "inputs": [{"name": "modifier", "outputs": [41, 51]}],
   "variables": {"branch_name": "C", "variables": [
     {"name": "max particles", "type": 1, "value": {"v": 48}}]}},
  {"type": "ParticleRendererRibbon", "name": "R", "id": 12, "uuid": 112, "outputs": [{"id": 52}],
   "inputs": [{"name": "particles", "outputs": [40]}],
   "variables": {"branch_name": "R", "variables": [
     {"name": "segments", "type": 1, "value": {"v": 8}},
     {"name": "thickness", "type": 0, "value": {"v": 0}}]}},
  {"type": "GeometryExtrudeRibbon", "name": "tubes", "id": 30, "uuid": 130, "outputs": [{"id": 300}],
   "inputs": [{"name": "particles", "outputs": [40]}, {"name": "ribbon renderer", "outputs": [52]}],
   "variables": {"branch_name": "tubes", "variables": [
     {"name": "Crossection Diameter", "type": 0, "value": {"v": 0.2}}]}},
  {"type": "Meshrenderer", "name": "drawn", "id": 40, "uuid": 140, "outputs": [{"id": 401}],
   "inputs": [{"name": "obj", "outputs": [300]}]}]})";
}

testsupport::RgbaImage record_last(const std::string& name, bool draw_tubes) {
  const fs::path project =
      testsupport::write_single_project(testsupport::fresh_dir(name), name, extrude_graph(draw_tubes));
  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 24;
  request.width = 160;
  request.height = 90;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  EXPECT_EQ(log.find("skipped"), std::string::npos) << "a pass was skipped\n" << log;
  testsupport::RgbaImage image;
  std::string error;
  EXPECT_TRUE(run.frame(24, image, error)) << error;
  return image;
}

TEST(GeometryExtrudeRibbonPlayer, AMeshRendererDrawsTheTubes) {
  const testsupport::RgbaImage bare = record_last("bare", false);
  const testsupport::RgbaImage tubes = record_last("tubes", true);
  ASSERT_EQ(tubes.width, bare.width);
  ASSERT_EQ(tubes.height, bare.height);
  ASSERT_GT(tubes.width, 0u);
  int differing = 0;
  for (uint32_t y = 0; y < tubes.height; ++y)
    for (uint32_t x = 0; x < tubes.width; ++x) {
      const uint8_t* a = tubes.at(x, y);
      const uint8_t* b = bare.at(x, y);
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24) ++differing;
    }
  // 48 tubes of 0.2 units, rising some 0.8 units, seen from 5 units away at 160 x 90.
  RecordProperty("differing_pixels", differing);
  EXPECT_GT(differing, 150) << "the tubes cover too little";
  EXPECT_LT(differing, 160 * 90 / 2) << "more than tubes changed";
}

}  // namespace
