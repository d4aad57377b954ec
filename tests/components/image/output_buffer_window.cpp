// The player (the program's "-record" run under the recording driver) with a project
// whose graph.json feeds two output buffers from a scene player and links the scene
// player's colour texture to their "post" inputs by hand: the project loads, every
// frame is recorded, and the "Display" switches decide whether a buffer's image or the
// driver's time camera is presented.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// The project's name sorts after the driver's time camera ("record_driver_time_camera"),
// so a buffer whose image may be shown wins over it.
constexpr char kProject[] = "zchained";

// "A" takes the scene player's image, "B" none (it shows its internal image); both take
// the scene player's "txt color" texture (output 24) on "post".
std::string graph(int display) {
  const std::string variables = R"("variables": {"branch_name": "{N}", "variables": [{"name": "Display", "type": 9, )"
                                R"("value": {"v": )" +
                                std::to_string(display) + "}}]}";
  std::string text = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}]},
  {"type": "OutputBuffer", "name": "A", "id": 2, "uuid": 102, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}, {"name": "post", "outputs": [24]}], VARIABLES_A},
  {"type": "OutputBuffer", "name": "B", "id": 3, "uuid": 103, "outputs": [{"id": 41}],
   "inputs": [{"name": "post", "outputs": [24]}], VARIABLES_B}]})";
  for (const char* name : {"A", "B"}) {
    std::string own = variables;
    own.replace(own.find("{N}"), 3, name);
    text.replace(text.find(std::string("VARIABLES_") + name), 11, own);
  }
  return text;
}

bool all_black(const testsupport::RgbaImage& image) {
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 0 || image.pixels[i + 1] != 0 || image.pixels[i + 2] != 0) return false;
  }
  return true;
}

TEST(OutputBufferProgram, ATextureLinkedToPostLoadsAndTheDisplaySwitchesReachPresentation) {
  struct Row {
    const char* what;
    int display;             // of both buffers
    bool shows_time_camera;  // else a buffer's image (black: nothing is drawn in the scene)
  } rows[] = {
      {"both displayed", 1, false},
      {"neither displayed", 0, true},
  };
  for (const Row& row : rows) {
    const fs::path project =
        testsupport::write_single_project(testsupport::fresh_dir("project"), kProject, graph(row.display));

    testsupport::RecordRequest request;
    request.projects = {project};
    request.last_frame = 2;
    request.driver_options = {"--time-camera"};
    const testsupport::RecordedRun run = testsupport::record_frames(request);
    ASSERT_EQ(run.exit_code, 0) << row.what << "\n" << run.output;
    for (int frame = 0; frame <= request.last_frame; ++frame) {
      testsupport::RgbaImage image;
      std::string error;
      ASSERT_TRUE(run.frame(frame, image, error)) << row.what << ": " << error;
      EXPECT_EQ(all_black(image), !row.shows_time_camera) << row.what << ", frame " << frame;
    }
  }
}

}  // namespace
