// The recording driver under Xvfb: the program's own start-up, main loop ("-record")
// and shutdown on a small project made here, stopped after a last frame. Its picture
// comes from the driver's time camera, whose colour carries each frame's time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/golden.h"
#include "support/golden_record.h"
#include "support/one_cpu.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

fs::path make_project(const fs::path& base) {
  return testsupport::write_single_project(
      base, "timed", R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": []})");
}

// Red and green of the time band carry k for time k/60 s; blue is the band's marker.
int frame_shown(const testsupport::RgbaImage& image) {
  const uint8_t* p = image.at(image.width / 2, 2);
  if (p[2] != 192 || p[3] != 255) return -1;
  return p[0] + 256 * p[1];
}

TEST(RecordDriverTest, RecordsFramesZeroToTheLastEachAtItsTimeThenEndsCleanly) {
  testsupport::RecordRequest request;
  request.projects = {make_project(testsupport::fresh_dir("project"))};
  request.last_frame = 5;
  request.driver_options = {"--time-camera"};
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  for (int frame = 0; frame <= request.last_frame; ++frame) {
    testsupport::RgbaImage image;
    std::string error;
    ASSERT_TRUE(run.frame(frame, image, error)) << error << "\n" << run.output;
    EXPECT_EQ(image.width, 160u);
    EXPECT_EQ(image.height, 90u);
    EXPECT_EQ(frame_shown(image), frame) << run.frame_path(frame) << " should show time " << frame << "/60 s";
  }
  EXPECT_FALSE(fs::exists(run.frame_path(request.last_frame + 1))) << "the run goes on past its last frame";
  for (int frame = 0; frame <= request.last_frame; ++frame) {
    EXPECT_NE(run.output.find("dumping frame to:" + run.frame_path(frame).lexically_relative(run.dir).string()),
              std::string::npos)
        << frame;
  }

  // The shutdown ran the exit callbacks for the project; the timeline, which the
  // recording changed nothing of, is as it was (one line, not the writer's layout).
  EXPECT_EQ(testsupport::read_file(run.dir / "exit_callbacks.txt"), "timed\n");
  EXPECT_EQ(testsupport::read_file(run.dir / "assets/projects/timed/sequencer.json"),
            testsupport::read_file(request.projects[0] / "sequencer.json"));

  testsupport::RgbaImage third;
  std::string error;
  ASSERT_TRUE(run.frame(3, third, error)) << error;
  EXPECT_GOLDEN(third, "time_camera_frame3");
}

// A process allowed one CPU has no task scheduler workers: every frame is still written,
// each showing its own time (frames were once never written there, and the loop hung
// once 16 waited).
TEST(RecordDriverTest, OnOneCpuEveryFrameIsWrittenInOrder) {
  testsupport::RecordRequest request;
  request.projects = {make_project(testsupport::fresh_dir("project"))};
  request.last_frame = 24;
  request.driver_options = {"--time-camera"};
  request.timeout_seconds = 120;
  testsupport::RecordedRun run;
  {
    testsupport::OneCpu one_cpu;
    ASSERT_TRUE(one_cpu.pinned());
    run = testsupport::record_frames(request);
  }
  ASSERT_EQ(run.exit_code, 0) << run.output;
  for (int frame = 0; frame <= request.last_frame; ++frame) {
    testsupport::RgbaImage image;
    std::string error;
    ASSERT_TRUE(run.frame(frame, image, error)) << error;
    EXPECT_EQ(frame_shown(image), frame) << run.frame_path(frame);
  }
}

// Nothing to show, so nothing is recorded: a frame rendered without its file would
// shift the numbering of every later one, and the run fails.
TEST(RecordDriverTest, AFrameThatWasNotRecordedFailsTheRun) {
  testsupport::RecordRequest request;
  request.projects = {make_project(testsupport::fresh_dir("project"))};
  request.last_frame = 2;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("record_driver: FAILED: frame 0 was rendered but not recorded"), std::string::npos)
      << run.output;
}

}  // namespace
