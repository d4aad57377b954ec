// The player (the program's "-record" run under the recording driver) with a project
// whose graph.json holds the six arithmetic factors chained into a primitive renderer's
// modifier input: every component is created, the chain is injected into the
// renderer's real shaders, which build and bind the factors' blocks, and drawn for a
// few frames (the recording driver fails on any validation error), and the
// player leaves graph.json byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// Player on the camera, a light, an output buffer, a primitive (outputs 100/101) whose
// "vm" input takes the six factors in order (outputs 201..206), with stored values.
const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 101]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 1, "z": -5}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}]},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]},
  {"type": "Primitive", "name": "shape", "id": 10, "uuid": 110, "outputs": [{"id": 100}, {"id": 101}],
   "inputs": [{"name": "vm", "outputs": [201, 202, 203, 204, 205, 206]}]},
  {"type": "ModifierFactorMulAdd", "name": "muladd", "id": 21, "uuid": 121, "outputs": [{"id": 201}],
   "variables": {"branch_name": "muladd", "variables": [{"name": "Multiply", "type": 0, "value": {"v": -2}}]}},
  {"type": "ModifierFactorAbsolute", "name": "abs", "id": 22, "uuid": 122, "outputs": [{"id": 202}],
   "variables": {"branch_name": "abs", "variables": [{"name": "Value", "type": 0, "value": {"v": 0.5}}]}},
  {"type": "ModifierFactorClamp", "name": "clamp", "id": 23, "uuid": 123, "outputs": [{"id": 203}],
   "variables": {"branch_name": "clamp", "variables": [{"name": "Upper Bound", "type": 0, "value": {"v": 3}}]}},
  {"type": "ModifierFactorWrap", "name": "wrap", "id": 24, "uuid": 124, "outputs": [{"id": 204}]},
  {"type": "ModifierFactorRangeRemap", "name": "remap", "id": 25, "uuid": 125, "outputs": [{"id": 205}],
   "variables": {"branch_name": "remap", "variables": [{"name": "Max Out Of Bounds", "type": 6, "value": {"v": 2}}]}},
  {"type": "ModifierFactorSet", "name": "set", "id": 26, "uuid": 126, "outputs": [{"id": 206}]}]})";

TEST(ArithmeticFactorsPlayer, AGraphOfTheSixLoadsPlaysAndIsLeftAsItWas) {
  const fs::path project = testsupport::write_single_project(testsupport::fresh_dir("project"), "factors", kGraph);

  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 3;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  for (const char* type : {"ModifierFactorMulAdd", "ModifierFactorAbsolute", "ModifierFactorClamp",
                           "ModifierFactorWrap", "ModifierFactorRangeRemap", "ModifierFactorSet"}) {
    EXPECT_EQ(log.find(std::string("<") + type + ">"), std::string::npos) << type << " was skipped\n" << log;
  }
  size_t created = 0;
  for (size_t at = log.find("\"Created component "); at != std::string::npos; at = log.find("\"Created component ", at + 1))
    ++created;
  EXPECT_EQ(created, 11u) << log;
  // The renderer's program binds the five buffered factors in chain order (Absolute
  // takes no name) and Wrap's storage block as one.
  for (const char* binding : {"UBO: VM0 ", "UBO: VM1 ", "SBO: VM2 ", "UBO: VM3 ", "UBO: VM4 "})
    EXPECT_NE(log.find(std::string("Descriptor ") + binding), std::string::npos) << binding << "\n" << log;
  EXPECT_EQ(log.find(": VM5 "), std::string::npos);
  EXPECT_EQ(testsupport::read_file(run.dir / "assets/projects/factors/graph.json"), kGraph);
}

}  // namespace
