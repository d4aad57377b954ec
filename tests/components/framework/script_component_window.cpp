// The player (the program's "-record" run under the recording driver) with a project
// whose graph.json holds a script: the stored script compiles when the project loads and
// its on_tick prints every recorded frame to standard output, not to the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// on_tick prints the frame number of its time (k for k/60 s).
const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [{"type": "ScriptSquirrel", "name": "ticker", "id": 1, "uuid": 101,
  "variables": {"branch_name": "ticker", "variables": [
   {"name": "Script", "type": 12, "value": {"text":
    "function on_tick(t, dt) { print(\"script frame \" + (t * 60 + 0.5).tointeger() + \"\\n\"); }"}},
   {"name": "Enabled", "type": 9, "value": {"v": 0}}]}}]})";

TEST(ScriptComponentPlayer, AStoredScriptTicksEveryFrameOfThePlayer) {
  const fs::path project = testsupport::write_single_project(testsupport::fresh_dir("project"), "scripted", kGraph);

  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 4;
  request.driver_options = {"--time-camera"};
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  EXPECT_NE(run.output.find("compiled!\ncalled\n\n\n\n\n"), std::string::npos) << run.output;
  // One tick per recorded frame, in order (the prewarm's ticks at other times come first).
  size_t at = 0;
  for (int frame = 0; frame <= request.last_frame; ++frame) {
    at = run.output.find("script frame " + std::to_string(frame) + "\n", at);
    ASSERT_NE(at, std::string::npos) << frame << "\n" << run.output;
  }
  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  EXPECT_NE(log, "") << "the log was written";
  EXPECT_EQ(log.find("script frame"), std::string::npos) << "script output never goes to the log";
  EXPECT_EQ(log.find("compiled!"), std::string::npos);
}

}  // namespace
