// The built program recording ("-record") on the X display the tests run under, on a
// project whose picture is cheap (a scene player's empty scene through an output
// buffer), ended with SIGTERM once it has recorded a few frames:
// - on one CPU (no task scheduler workers) the frames are written, in order, and the
//   signal ends the run within seconds with every frame it took written;
// - on a full disk every frame that failed is counted on standard error, none is
//   announced as dumped, and the exit code is 5;
// - a "!frames" holding an earlier recording is moved aside whole before the first
//   frame, so the two never mix.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/golden.h"
#include "support/one_cpu.h"
#include "support/private_mounts.h"
#include "support/program_run.h"
#include "support/project_scratch.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kProject[] = "plain";

// The scene player's image (an empty scene: black) shown by an output buffer.
constexpr char kGraph[] = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}]},
  {"type": "OutputBuffer", "name": "A", "id": 2, "uuid": 102, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}],
   "variables": {"branch_name": "A", "variables": [{"name": "Display", "type": 9, "value": {"v": 1}}]}}]})";

// The names of the frame files in a folder ("frame%08d.png"), sorted; other entries go
// to `others`.
std::vector<std::string> frame_files(const fs::path& folder, std::vector<std::string>* others = nullptr) {
  std::vector<std::string> frames;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == 17 && name.rfind("frame", 0) == 0 && name.substr(13) == ".png")
      frames.push_back(name);
    else if (others)
      others->push_back(name);
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string frame_name(int frame) {
  char name[32];
  std::snprintf(name, sizeof(name), "frame%08d.png", frame);
  return name;
}

// Polls until `done` holds or `limit` passes (or the program ended); whether it held.
bool wait_until(pid_t pid, std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    if (kill(pid, 0) != 0) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

struct Ended {
  int exit_code = -1;
  double seconds = 0.0;  // from the signal to the exit
};

// SIGTERM, then the exit (the program is killed if it has not ended within the limit).
Ended terminate(pid_t pid) {
  Ended ended;
  const auto sent = Clock::now();
  kill(pid, SIGTERM);
  ended.exit_code = testsupport::wait_program(pid, std::chrono::seconds(60));
  ended.seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  return ended;
}

pid_t start_recording(const fs::path& dir) {
  // Without the validation layer: what is measured here is the program's own pace.
  return testsupport::start_program(dir, {"-project", kProject, "-assets", "assets/", "-record", "-win"},
                                    {"VK_INSTANCE_LAYERS"});
}

// A process allowed one CPU has no worker threads for the frames: they were never
// written, and after 16 frames the loop waited for a free slot forever, deaf to SIGTERM.
// Now the loop writes them itself; a quit writes the frames already taken and ends.
TEST(RecordProgram, OnOneCpuFramesAreWrittenInOrderAndSigtermEndsTheRecordingPromptly) {
  constexpr size_t kFrames = 8;
  const fs::path dir = testsupport::scratch_with_project("one_cpu", kProject, kGraph);
  pid_t pid = -1;
  {
    testsupport::OneCpu one_cpu;
    ASSERT_TRUE(one_cpu.pinned());
    pid = start_recording(dir);
  }
  const bool recorded = wait_until(pid, std::chrono::seconds(150),
                                   [&] { return frame_files(dir / "!frames").size() >= kFrames; });
  const Ended ended = terminate(pid);
  EXPECT_EQ(ended.exit_code, 0) << "(-1: it did not end by itself within 60 s of SIGTERM) "
                                << testsupport::read_file(dir / "stderr.txt");
  // The bound is for a loaded machine of two cores; the end writes at most two frames.
  EXPECT_LT(ended.seconds, 20.0) << "the run took that long to end after SIGTERM";
  ASSERT_TRUE(recorded) << frame_files(dir / "!frames").size() << " frame files after 150 s on one CPU";

  // Every frame taken was written, numbered from 0 without a gap, each a whole picture
  // of the window's size, and said so once it was.
  std::vector<std::string> others;
  const std::vector<std::string> frames = frame_files(dir / "!frames", &others);
  EXPECT_TRUE(others.empty()) << "left beside the frames: " << testing::PrintToString(others);
  const std::string out = testsupport::read_file(dir / "stdout.txt");
  EXPECT_EQ(count_of(out, "dumping frame to:"), frames.size()) << out;
  for (size_t k = 0; k < frames.size(); ++k) {
    ASSERT_EQ(frames[k], frame_name(static_cast<int>(k)));
    EXPECT_NE(out.find("dumping frame to:!frames/" + frames[k] + "\n"), std::string::npos) << frames[k];
  }
  testsupport::RgbaImage last;
  std::string error;
  ASSERT_TRUE(testsupport::read_png_rgba(dir / "!frames" / frames.back(), last, error)) << error;
  EXPECT_EQ(last.width, 1920u);
  EXPECT_EQ(last.height, 1080u);
}

// "!frames" leads into a disk that is full: every frame fails. Each failure has its line
// in the log; none is announced on the console as dumped; one line on standard error
// counts them, and the exit code is 5 (it was 0, the failures in the log only).
TEST(RecordProgram, OnAFullDiskTheFailedFramesAreCountedAndTheExitCodeIsFive) {
  const fs::path dir = testsupport::scratch_with_project("full_disk", kProject, kGraph);
  testsupport::PrivateMounts mounts;
  if (!mounts.available()) GTEST_SKIP() << mounts.why();
  ASSERT_TRUE(mounts.Tmpfs(dir / "disk", 256 * 1024)) << mounts.why();
  fs::create_directories(dir / "disk/frames");
  fs::create_directory_symlink("disk/frames", dir / "!frames");
  ASSERT_TRUE(mounts.Fill(dir / "disk"));

  const pid_t pid = start_recording(dir);
  // imgSavePNG's error line names the frame ("Failed to encode png <...> : Write Error"
  // when the encoder's write failed, "Failed to write file <...>" when the last flush or
  // the rename did).
  const std::string failed_line = " <!frames/frame";
  const bool failed = wait_until(pid, std::chrono::seconds(120), [&] {
    return count_of(testsupport::read_file(dir / "app_log.txt"), failed_line) >= 4;
  });
  const Ended ended = terminate(pid);
  ASSERT_TRUE(failed) << testsupport::read_file(dir / "app_log.txt");

  const std::string log = testsupport::read_file(dir / "app_log.txt");
  const size_t failures = count_of(log, failed_line);
  for (size_t k = 0; k < failures; ++k)
    EXPECT_NE(log.find(failed_line + frame_name(static_cast<int>(k)).substr(5) + ">"), std::string::npos) << k;
  EXPECT_EQ(ended.exit_code, 5);
  const std::string summary = std::to_string(failures) + " of " + std::to_string(failures) +
                              " recorded frames failed to write; app_log.txt names each file\n";
  EXPECT_NE(testsupport::read_file(dir / "stderr.txt").find(summary), std::string::npos)
      << "wanted: " << summary << "stderr: " << testsupport::read_file(dir / "stderr.txt");
  EXPECT_EQ(count_of(testsupport::read_file(dir / "stdout.txt"), "dumping frame to:"), 0u);
  std::vector<std::string> others;
  EXPECT_TRUE(frame_files(dir / "disk/frames", &others).empty());
  EXPECT_TRUE(others.empty()) << "left on the disk: " << testing::PrintToString(others);
}

// "!frames" holds an earlier, longer recording and a file of the user's, and the name it
// would move to is taken: the whole folder goes to the next free name, unchanged, the
// taken one is left alone, and the new "!frames" holds only this run's frames. (The new
// frames were once written over the old ones, whose last frames stayed after them.)
TEST(RecordProgram, AnEarlierRecordingIsMovedAsideWholeAndNeverMixedWithTheNewOne) {
  constexpr int kEarlierFrames = 40;
  const fs::path dir = testsupport::scratch_with_project("earlier", kProject, kGraph);
  const fs::path earlier = dir / "!frames";
  for (int k = 0; k < kEarlierFrames; ++k) testsupport::write_file(earlier / frame_name(k), "earlier " + std::to_string(k));
  testsupport::write_file(earlier / "notes.txt", "the take I liked");
  // When the earlier recording was last written: the name it moves to says so.
  const std::time_t when = 1735732800;  // 2025-01-01 12:00:00 UTC
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, earlier.c_str(), times, 0), 0);
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  const fs::path taken = dir / (std::string("!frames.") + stamp);
  testsupport::write_file(taken / "mine.txt", "not to be touched");
  const fs::path aside = dir / (std::string("!frames.") + stamp + "-2");

  const pid_t pid = start_recording(dir);
  // Three frames of this run written (a PNG's signature, not the earlier bytes).
  const bool recorded = wait_until(pid, std::chrono::seconds(120), [&] {
    return testsupport::read_file(earlier / frame_name(2)).rfind("\x89PNG", 0) == 0;
  });
  const Ended ended = terminate(pid);
  ASSERT_TRUE(recorded) << testsupport::read_file(dir / "stderr.txt");
  EXPECT_EQ(ended.exit_code, 0);

  const std::string line = std::string("!frames held an earlier recording; it was moved to !frames.") + stamp + "-2\n";
  EXPECT_NE(testsupport::read_file(dir / "stderr.txt").find(line), std::string::npos)
      << testsupport::read_file(dir / "stderr.txt");
  // The earlier recording, whole.
  std::vector<std::string> kept_others;
  const std::vector<std::string> kept = frame_files(aside, &kept_others);
  ASSERT_EQ(kept.size(), static_cast<size_t>(kEarlierFrames));
  for (int k = 0; k < kEarlierFrames; ++k)
    EXPECT_EQ(testsupport::read_file(aside / frame_name(k)), "earlier " + std::to_string(k)) << k;
  EXPECT_EQ(kept_others, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(testsupport::read_file(aside / "notes.txt"), "the take I liked");
  // The folder whose name was taken, as it was.
  std::vector<std::string> taken_entries;
  frame_files(taken, &taken_entries);
  EXPECT_EQ(taken_entries, std::vector<std::string>{"mine.txt"});
  // The new recording alone: frames 0 to n-1, each announced, none of the earlier.
  std::vector<std::string> others;
  const std::vector<std::string> frames = frame_files(earlier, &others);
  EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
  ASSERT_GE(frames.size(), 3u);
  const std::string out = testsupport::read_file(dir / "stdout.txt");
  EXPECT_EQ(count_of(out, "dumping frame to:"), frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(frames[k], frame_name(static_cast<int>(k)));
    EXPECT_EQ(testsupport::read_file(earlier / frames[k]).rfind("earlier", 0), std::string::npos) << frames[k];
  }
}

}  // namespace
