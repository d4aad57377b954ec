// The sample production (projects/demo) as a whole: recorded through the program's own
// "-record" path past the end of its music (validation with synchronization checks on),
// chosen frames match the goldens under tests/golden/demo/, the particle cloud moves,
// no validation message comes and memory stays flat; played as a user plays it, under
// Xvfb with the validation layer on, it runs clean with its music, ends on ESC with exit
// code 0 and leaves every project file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/golden.h"
#include "support/golden_record.h"
#include "support/program_run.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::read_file;

const fs::path kSource = SOLVANE_SOURCE_DIR;

// The frames held by goldens (frame k shows time k/60 s, timeline frame 100 k / 60; the
// music plays 24 s at 120 beats per minute, a beat every 50 timeline frames): just after
// the beat at 8.5 s, the burst it fired around the column; on the beat at 13 s, the ring
// of blocks risen with the music's level; inside the dense burst at 17.3 s, sparks
// swirling and curling around the column; at 18 s, the torus rippling at its full
// strength; at 25 s, the music over and the picture halfway faded to black.
// Whole frames are compared, sparks and trails included: the same production records the
// same bytes on every run, so a change of any particle's path shows.
struct ChosenFrame {
  int frame;
  const char* golden;
};
constexpr ChosenFrame kChosen[] = {
    {516, "frame_516_burst"},
    {780, "frame_780_ring_risen"},
    {1040, "frame_1040_inside_burst"},
    {1080, "frame_1080_ripple_full"},
    {1500, "frame_1500_after_music"},
};
constexpr int kLastFrame = 1500;

// One recording serves every check of the suite: it takes a couple of minutes.
class DemoProductionRecording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::RecordRequest request;
    request.projects = {kSource / "projects" / "demo"};
    request.last_frame = kLastFrame;
    request.width = testsupport::kGoldenMaxWidth;
    request.height = testsupport::kGoldenMaxHeight;
    request.timeout_seconds = 800;
    const auto started = Clock::now();
    run_ = new testsupport::RecordedRun(testsupport::record_frames(request));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("recorded %d frames at %ux%u in %.1f s\n", kLastFrame + 1, request.width, request.height, seconds);
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(run_->exit_code, 0) << run_->output; }

  static testsupport::RgbaImage Frame(int frame) {
    testsupport::RgbaImage image;
    std::string error;
    EXPECT_TRUE(run_->frame(frame, image, error)) << error;
    return image;
  }

  static testsupport::RecordedRun* run_;
};
testsupport::RecordedRun* DemoProductionRecording::run_ = nullptr;

TEST_F(DemoProductionRecording, ChosenFramesMatchTheirGoldens) {
  // The goldens of the production live under its own name, whatever this suite is called.
  testsupport::GoldenPlace place = testsupport::golden_default_place();
  place.suite = "demo";
  for (const ChosenFrame& chosen : kChosen) {
    SCOPED_TRACE(chosen.golden);
    const testsupport::RgbaImage image = Frame(chosen.frame);
    EXPECT_TRUE(testsupport::golden_match_at(place, image, chosen.golden));
  }

  // The production loads whole: no file is skipped, no component is missing, and the
  // only error lines are start-up's prewarm lines.
  const std::string log = read_file(run_->dir / "app_log.txt");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\x1b[31m") == std::string::npos) continue;
    EXPECT_NE(line.find("Prewarming fx...."), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
  EXPECT_EQ(log.find("not found"), std::string::npos) << log;
}

// The sparks' colour: warm and bright, red well above blue. The sky's horizon band has
// it too (dimmer towards the edges of the band, but not below these bounds), while the
// blocks, columns and plinth are pink, white or checkered.
bool warm_bright(const uint8_t* p) { return p[0] >= 200 && p[1] >= 120 && p[0] - p[2] >= 90; }

// The spark pixels of a frame's rows y0..y1-1 and columns x0..x1-1: warm bright pixels in
// a horizontal run of fewer than 8 of them. A spark is a dot a few pixels across at the
// golden size; the sky's band runs across the whole frame wherever nothing stands in
// front of it, so its pixels never count.
std::vector<bool> spark_pixels(const testsupport::RgbaImage& image, uint32_t x0, uint32_t x1, uint32_t y1) {
  constexpr uint32_t kLongestSparkRun = 7;
  std::vector<bool> sparks(image.width * image.height, false);
  for (uint32_t y = 0; y < y1; ++y) {
    uint32_t x = 0;
    while (x < image.width) {
      if (!warm_bright(image.at(x, y))) {
        ++x;
        continue;
      }
      uint32_t end = x;
      while (end < image.width && warm_bright(image.at(end, y))) ++end;
      if (end - x <= kLongestSparkRun)
        for (uint32_t k = std::max(x, x0); k < std::min(end, x1); ++k) sparks[y * image.width + k] = true;
      x = end;
    }
  }
  return sparks;
}

// Half a second apart in the full section, the cloud of sparks above the plinth has moved:
// both frames hold sparks in the region above the column, and most of the spark pixels of
// either frame are not spark pixels in the other (the camera alone turns a few degrees).
// The burst fired on the beat at 8.5 s makes the first frame's cloud: without it (the
// burst emitter's rate at 0) the one spark a frame that the emitter still gives, and the
// checkered plinth's warm squares, make fewer than 45 spark pixels in either frame.
TEST_F(DemoProductionRecording, TheParticleCloudMovesBetweenFramesHalfASecondApart) {
  const testsupport::RgbaImage first = Frame(516);
  const testsupport::RgbaImage later = Frame(546);
  ASSERT_EQ(first.width, later.width);
  ASSERT_EQ(first.height, later.height);
  // The region above the column, where the bursts start and swirl.
  const uint32_t x0 = first.width / 4, x1 = first.width * 3 / 4, y1 = first.height / 2;
  const std::vector<bool> a = spark_pixels(first, x0, x1, y1);
  const std::vector<bool> b = spark_pixels(later, x0, x1, y1);
  int in_first = 0, in_later = 0, in_both = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    in_first += a[i];
    in_later += b[i];
    in_both += a[i] && b[i];
  }
  std::printf("spark pixels: %d at 8.6 s, %d at 9.1 s, %d in both\n", in_first, in_later, in_both);
  EXPECT_GT(in_first, 60) << "no burst in the first frame";
  EXPECT_GT(in_later, 60) << "no cloud half a second later";
  EXPECT_LT(in_both * 2, std::min(in_first, in_later)) << "the cloud stayed where it was";
}

// The whole recording ran under the validation layer with its synchronization checks
// and no message came, errors or warnings; memory stays flat once the production runs:
// the resident set's peak over frames 100 to the last is within 5 % of frame 100's.
TEST_F(DemoProductionRecording, NoValidationMessageAndMemoryStaysFlat) {
  EXPECT_EQ(read_file(run_->dir / "validation_messages.txt"), "");
  std::istringstream rows(read_file(run_->dir / "rss_kb.txt"));
  std::map<int, long> resident;
  int frame = 0;
  long kilobytes = 0;
  while (rows >> frame >> kilobytes) resident[frame] = kilobytes;
  ASSERT_EQ(resident.size(), static_cast<size_t>(kLastFrame + 1));
  const long at_100 = resident.at(100);
  long peak = 0;
  for (const auto& [k, kb] : resident)
    if (k >= 100) peak = std::max(peak, kb);
  std::printf("resident set: %ld kB at frame 100, peak %ld kB over frames 100-%d\n", at_100, peak, kLastFrame);
  EXPECT_GT(at_100, 0);
  EXPECT_LE(static_cast<double>(peak), static_cast<double>(at_100) * 1.05);
}

// The files of a project folder, by name, as bytes.
std::map<std::string, std::string> project_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// The repository's assets as the player reads them: assets/ with the projects inside.
void copy_production(const fs::path& dir) {
  fs::create_directories(dir / "assets" / "projects");
  for (const auto& entry : fs::directory_iterator(kSource / "assets")) {
    if (entry.path().filename() == "projects") continue;
    fs::copy(entry.path(), dir / "assets" / entry.path().filename(), fs::copy_options::recursive);
  }
  for (const char* project : {"demo", "global"}) {
    fs::copy(kSource / "projects" / project, dir / "assets" / "projects" / project, fs::copy_options::recursive);
  }
}

TEST(DemoProductionProgram, ThePlayerRunsCleanWithItsMusicEndsOnEscapeAndChangesNoProjectFile) {
  const fs::path dir = testsupport::fresh_dir();
  copy_production(dir);
  testsupport::write_file(dir / "vk_layer_settings.txt",
                          "khronos_validation.report_flags = error,warn,info\n"
                          "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                          "khronos_validation.log_filename = stdout\n");
  const auto demo_before = project_files(dir / "assets/projects/demo");
  const auto global_before = project_files(dir / "assets/projects/global");

  // The run command of the README: the demo and the repository's asset folder (and the
  // shader cache the tests share when they are given one). A few seconds of the
  // production once the prewarm is done, then ESC, as a viewer would end it early.
  std::vector<std::string> args{"-project", "demo", "-assets", "assets/"};
  if (!std::getenv("SOLVANE_TEST_SHADER_CACHE")) args.insert(args.end(), {"-shader_tmp", "shader_cache"});
  testsupport::ProgramRunOptions options;
  options.ending = testsupport::Ending::kEscapeKey;
  options.ready_output_text = "Prewarming fx.... 0\n";
  options.linger = std::chrono::seconds(3);
  options.ready_limit = std::chrono::seconds(180);
  options.environment = {"VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"};
  const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, args, options);
  const std::string log = read_file(dir / "app_log.txt");
  ASSERT_TRUE(run.window_seen) << log;
  EXPECT_EQ(run.exit_code, 0) << log;
  const std::string out = read_file(dir / "stdout.txt");
  EXPECT_NE(out.find("ESC\n"), std::string::npos) << "the loop did not end on ESC";

  // The music is opened and plays (silently on the null device where there is no sound card).
  EXPECT_NE(log.find("Opened music track <assets/music/demo_beat.wav>"), std::string::npos) << log;
  EXPECT_NE(log.find("Music output: "), std::string::npos) << log;

  // Clean: the validation layer ran and reported nothing; the only error lines of the
  // log are start-up's prewarm lines.
  EXPECT_NE(out.find("UNASSIGNED-khronos-validation-createinstance-status-message"), std::string::npos)
      << "the validation layer did not run";
  for (const char* file : {"stdout.txt", "stderr.txt", "app_log.txt"}) {
    const std::string text = read_file(dir / file);
    for (const char* mark : {"Validation Error", "Validation Warning", "VUID-", "[vulkan] Error"}) {
      EXPECT_EQ(text.find(mark), std::string::npos) << file << ": " << mark << "\n" << text;
    }
  }
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\x1b[31m") == std::string::npos) continue;
    EXPECT_NE(line.find("Prewarming fx...."), std::string::npos) << line;
  }

  // Every project file is as it was, byte for byte: a run leaves the checkout clean.
  EXPECT_EQ(project_files(dir / "assets/projects/demo"), demo_before);
  EXPECT_EQ(project_files(dir / "assets/projects/global"), global_before);
}

}  // namespace
