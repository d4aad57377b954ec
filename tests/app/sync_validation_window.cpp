// The built program with the validation layer's synchronization checks on, over the
// sample production under Xvfb: the player and the editor for their first frames (the
// prewarm frame and the loop's first), each closed as a user closes the window. Any
// message of the layer, a synchronization hazard above all, fails the test; the
// layer's start message shows it ran with the synchronization checks enabled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

const fs::path kSource = SOLVANE_SOURCE_DIR;

// The repository's assets as the program reads them: assets/ with the projects inside
// (copied: the editor writes its project back at exit).
void copy_production(const fs::path& dir) {
  fs::create_directories(dir / "assets" / "projects");
  for (const auto& entry : fs::directory_iterator(kSource / "assets")) {
    if (entry.path().filename() == "projects") continue;
    fs::copy(entry.path(), dir / "assets" / entry.path().filename(), fs::copy_options::recursive);
  }
  for (const char* project : {"demo", "global"})
    fs::copy(kSource / "projects" / project, dir / "assets" / "projects" / project, fs::copy_options::recursive);
}

// The layer reads its settings from the working folder: every kind of message to the
// program's stdout, and the synchronization checks on top of the default ones.
void write_layer_settings(const fs::path& dir) {
  write_file(dir / "vk_layer_settings.txt",
             "khronos_validation.report_flags = error,warn,info\n"
             "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
             "khronos_validation.log_filename = stdout\n"
             "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n");
}

// Starts the program in dir with the validation layer, waits (bounded) for its window
// and the end of the prewarm frame, then closes the window: the loop still runs the
// iteration in which it sees the close, so a first loop frame follows the prewarm one.
testsupport::ProgramRun run_first_frames(const fs::path& dir, const std::vector<std::string>& options) {
  testsupport::ProgramRunOptions run;
  run.ready_output_text = "Prewarming fx.... 0\n";
  run.linger = std::chrono::milliseconds(0);
  run.ready_limit = std::chrono::seconds(100);
  run.exit_limit = std::chrono::seconds(60);
  run.environment = {"VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"};
  return testsupport::run_program_in_window(dir, options, run);
}

// The first frames of a run with the given options over a fresh copy of the
// production: clean of every validation message.
void expect_first_frames_clean(const std::string& label, const std::vector<std::string>& options) {
  const fs::path dir = testsupport::fresh_dir(label);
  copy_production(dir);
  write_layer_settings(dir);
  const testsupport::ProgramRun run = run_first_frames(dir, options);
  const std::string out = read_file(dir / "stdout.txt");
  const std::string log = read_file(dir / "app_log.txt");
  ASSERT_TRUE(run.window_seen) << log << out;
  EXPECT_EQ(run.exit_code, 0) << log;
  // The layer ran, with the synchronization checks.
  const size_t status = out.find("UNASSIGNED-khronos-validation-createinstance-status-message");
  ASSERT_NE(status, std::string::npos) << "the validation layer did not run\n" << out;
  EXPECT_NE(out.find("VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION", status), std::string::npos) << out;
  for (const char* file : {"stdout.txt", "stderr.txt", "app_log.txt"}) {
    const std::string text = read_file(dir / file);
    for (const char* mark : {"SYNC-", "Validation Error", "Validation Warning", "VUID-", "[vulkan] Error"})
      EXPECT_EQ(text.find(mark), std::string::npos) << file << ": " << mark << "\n" << text;
  }
}

// Both runs share one shader cache in the build tree, so that only the first compiles.
std::vector<std::string> with_common_options(std::vector<std::string> options) {
  for (const char* option : {"-project", "demo", "-assets", "assets/", "-shader_tmp", SOLVANE_BINARY_DIR "/test_tmp/sync_validation"})
    options.push_back(option);
  return options;
}

TEST(SyncValidationWindow, ThePlayersFirstFramesHaveNoHazard) {
  expect_first_frames_clean("player", with_common_options({}));
}

// The editor renders no frame before its loop unless asked to prewarm.
TEST(SyncValidationWindow, TheEditorsFirstFramesHaveNoHazard) {
  expect_first_frames_clean("editor", with_common_options({"-ui", "-prewarm"}));
}

}  // namespace
