// The sample production (projects/demo) recorded twice through the program's own
// "-record" path at the golden test size: every frame file of the two runs is the same,
// byte for byte, so a diff of two renders shows only what changed between them.
// Frames 0 to 600 hold the first bursts of sparks, the swirl and curl over them and the
// ribbons' trails: what the device's order of atomic operations once reached.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/golden.h"
#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLastFrame = 600;

testsupport::RecordedRun record_demo() {
  testsupport::RecordRequest request;
  request.projects = {fs::path(SOLVANE_SOURCE_DIR) / "projects" / "demo"};
  request.last_frame = kLastFrame;
  request.width = testsupport::kGoldenMaxWidth;
  request.height = testsupport::kGoldenMaxHeight;
  request.timeout_seconds = 400;
  return testsupport::record_frames(request);
}

TEST(DemoRecordingRepeat, TwoRecordingsAreByteIdenticalFrameForFrame) {
  testsupport::RecordedRun first = record_demo();
  ASSERT_EQ(first.exit_code, 0) << first.output;
  // The next recording takes the same scratch folder: keep the first one's frames aside.
  const fs::path kept = first.dir.parent_path().parent_path() / "first_run";
  fs::remove_all(kept);
  fs::rename(first.dir, kept);
  first.dir = kept;

  const testsupport::RecordedRun second = record_demo();
  ASSERT_EQ(second.exit_code, 0) << second.output;
  int differing = 0;
  for (int frame = 0; frame <= kLastFrame; ++frame) {
    const std::string a = testsupport::read_file(first.frame_path(frame));
    const std::string b = testsupport::read_file(second.frame_path(frame));
    ASSERT_FALSE(a.empty()) << "frame " << frame << " missing";
    if (a != b) {
      ++differing;
      ADD_FAILURE() << "frame " << frame << " differs between the two recordings";
      if (differing >= 5) break;
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
