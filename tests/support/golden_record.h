#pragma once
// Frames of whole projects for golden checks, recorded by the program's own start-up,
// main loop and "-record" path through the test-only driver program
// (tests/record_driver/record_driver.cpp says what it does and checks).
// - record_frames runs the driver on copies of the projects in a fresh scratch folder
//   named after the running test, on the tests' X display (window tests, under Xvfb),
//   and waits at most timeout_seconds (then kills it: exit code -1).
// - A run passed when exit_code is 0: frames 0 to last_frame were all recorded, frame k
//   at time k/60 s, without a validation error, and the program ended after the last
//   frame with its exit callbacks run. `output` holds what the driver and the program
//   printed; put it in the failure message.
// - frame(k) loads a recorded frame as an RgbaImage naming the driver that rendered it,
//   ready for golden_match.
// A test using it depends on the solvane_record_driver target. Test thread only.
#include <filesystem>
#include <string>
#include <vector>

#include "support/golden.h"

namespace testsupport {

struct RecordRequest {
  // Project folders, copied; the last one is the project the player shows.
  std::vector<std::filesystem::path> projects;
  int last_frame = 0;
  uint32_t width = 160;  // window and render size
  uint32_t height = 90;
  std::vector<std::string> driver_options;  // more options of the driver ("--time-camera")
  int timeout_seconds = 240;
};

struct RecordedRun {
  int exit_code = -1;  // -1 when it was killed or a signal ended it
  std::filesystem::path dir;
  std::string output;
  std::string driver;  // the Vulkan driver that rendered (vulkan_driver.txt)

  std::filesystem::path frame_path(int frame) const;
  // False with the reason when the file is missing or unreadable.
  bool frame(int frame, RgbaImage& image, std::string& error) const;
};

RecordedRun record_frames(const RecordRequest& request);

// Writes a whole project folder base/name for a recording: the given graph.json, empty
// resources and variables, and a sequencer.json, on one line as a person might write it,
// that shows this project alone from frame 0 to 1000. Returns the folder.
std::filesystem::path write_single_project(const std::filesystem::path& base, const std::string& name,
                                           const std::string& graph_json);

}  // namespace testsupport
