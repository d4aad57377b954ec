// The sample production (projects/demo) as a whole: recorded through the program's own
// "-record" path, chosen frames match the goldens under tests/golden/demo/; played as a
// user plays it, under Xvfb with the validation layer on, it runs clean with its music,
// ends on ESC with exit code 0 and leaves every project file as it was.
#include <gtest/gtest.h>

#include <chrono>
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

// The frames held by goldens (frame k shows time k/60 s, timeline frame 100 k / 60):
// the first; one halfway between two camera keys and between two beats (the beat light
// low); one on a beat (the beat light flashes); and one a few seconds in.
struct ChosenFrame {
  int frame;
  const char* golden;
};
constexpr ChosenFrame kChosen[] = {
    {0, "frame_000_start"},
    {45, "frame_045_mid_move"},
    {90, "frame_090_beat"},
    {200, "frame_200_seconds_in"},
};
constexpr int kLastFrame = 200;

TEST(DemoProductionProgram, RecordedFramesMatchTheirGoldens) {
  testsupport::RecordRequest request;
  request.projects = {kSource / "projects" / "demo"};
  request.last_frame = kLastFrame;
  request.width = testsupport::kGoldenMaxWidth;
  request.height = testsupport::kGoldenMaxHeight;
  request.timeout_seconds = 600;
  const auto started = Clock::now();
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  std::printf("recorded %d frames at %ux%u in %.1f s\n", kLastFrame + 1, request.width, request.height, seconds);

  // The goldens of the production live under its own name, whatever this suite is called.
  testsupport::GoldenPlace place = testsupport::golden_default_place();
  place.suite = "demo";
  for (const ChosenFrame& chosen : kChosen) {
    SCOPED_TRACE(chosen.golden);
    testsupport::RgbaImage image;
    std::string error;
    ASSERT_TRUE(run.frame(chosen.frame, image, error)) << error;
    EXPECT_TRUE(testsupport::golden_match_at(place, image, chosen.golden));
  }

  // The production loads whole: no file is skipped, no component is missing, and the
  // only error lines are start-up's prewarm lines.
  const std::string log = read_file(run.dir / "app_log.txt");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\x1b[31m") == std::string::npos) continue;
    EXPECT_NE(line.find("Prewarming fx...."), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
  EXPECT_EQ(log.find("not found"), std::string::npos) << log;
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
