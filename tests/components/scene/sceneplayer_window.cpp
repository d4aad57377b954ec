// The player (the program's "-record" run under the recording driver) with a project
// whose graph.json holds two scene players linked by hand to outputs of the wrong
// kinds: the project loads, every frame is recorded and the program ends normally.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// "fx" and "cmr" take a value output, the player's own outputs and the other player's;
// the second player names a camera index far past its cameras.
const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}, {"id": 26}],
   "inputs": [{"name": "fx", "outputs": [11, 21, 26, 31]}, {"name": "cmr", "outputs": [11, 22, 21, 31]}]},
  {"type": "Sceneplayer", "name": "second", "id": 3, "uuid": 103,
   "outputs": [{"id": 31}, {"id": 32}],
   "inputs": [{"name": "cmr", "outputs": [32, 24]}],
   "variables": {"branch_name": "second", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 99}}]}},
  {"type": "ValueWave", "name": "wave", "id": 2, "uuid": 102, "outputs": [{"id": 11}]}]})";

TEST(ScenePlayerProgram, AMislinkedGraphLoadsAndRecordsEveryFrame) {
  const fs::path project = testsupport::write_single_project(testsupport::fresh_dir("project"), "mislinked", kGraph);

  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 4;
  request.driver_options = {"--time-camera"};  // the player's own image is not finished yet
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  EXPECT_NE(log.find("<sp>"), std::string::npos) << log;
  EXPECT_NE(log.find("<second>"), std::string::npos) << log;
}

// A scene player with a camera and a shadow-casting spot light, its image finished by an
// output buffer: every stage of the deferred frame runs, and the run stays free of
// validation errors.
const char* kLitGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}]},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 5, "uuid": 105, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]}]})";

TEST(ScenePlayerProgram, APlayerWithCameraLightAndOutputBufferRecordsCleanly) {
  const fs::path project = testsupport::write_single_project(testsupport::fresh_dir("project"), "lit", kLitGraph);
  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 3;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
}

}  // namespace
