// The built program loading projects on the X display the tests run under: the sample
// production plays (loader image, prewarm, main loop) and ends cleanly, and a graph
// that cannot be loaded ends the program with exit code 10 after its error line.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_wait.h"
#include "support/sample_production.h"
#include "support/test_dirs.h"
#include "support/x11_windows.h"

namespace {

using testsupport::find_window_of;
using testsupport::open_display;
using testsupport::send_close;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::copy_sample_production;
using testsupport::read_file;
using testsupport::write_file;

pid_t start(const fs::path& dir, std::vector<std::string> args, bool validation = false) {
  // The shader cache the tests share, when they are given one (shader_scratch.h) and the
  // run names none of its own.
  const bool own_cache = std::find(args.begin(), args.end(), "-shader_tmp") != args.end();
  if (const char* shared_cache = std::getenv("SOLVANE_TEST_SHADER_CACHE"); shared_cache && !own_cache)
    args.insert(args.end(), {"-shader_tmp", shared_cache});
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The Khronos validation layer reports through its own output (stdout) when the
    // program registers no messenger of its own.
    if (validation) setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    if (!freopen("stdout.txt", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(126);
    std::string binary = SOLVANE_BINARY_DIR "/bin/solvane";
    std::vector<char*> argv{binary.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code once the process ends within the time, else -1 (the process is killed).
int wait_exit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  if (!testsupport::wait_child_or_kill(pid, limit, status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++count;
  return count;
}

// How a run of the sample production ended.
struct PlayedRun {
  bool window_seen = false;  // the window opened and the prewarm finished
  int code = -1;             // exit code
  std::string log;           // app_log.txt
};

// Starts the player in `dir`, waits for its window and the end of the prewarm, lets
// the loop run for `linger`, then closes the window and waits for the exit. A loaded
// X server can refuse the program's connection for a moment (no window, exit code 1):
// such a run is tried again.
PlayedRun play_until_closed(Display* display, const fs::path& dir, std::chrono::milliseconds linger,
                            bool validation, std::vector<std::string> args = {"-project", "demo"}) {
  PlayedRun run;
  for (int attempt = 0; attempt < 3 && !run.window_seen; ++attempt) {
    pid_t pid = start(dir, args, validation);
    bool ended = false;
    auto deadline = Clock::now() + std::chrono::seconds(validation ? 90 : 60);
    while (Clock::now() < deadline) {
      Window window = find_window_of(display, pid);
      if (window && read_file(dir / "stdout.txt").find("Prewarming fx.... 0\n") != std::string::npos) {
        run.window_seen = true;
        std::this_thread::sleep_for(linger);
        send_close(display, window);
        break;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) run.code = wait_exit(pid, std::chrono::seconds(60));
    run.log = read_file(dir / "app_log.txt");
    if (!run.window_seen && !(run.code == 1 && run.log.find("Failed to create the window") != std::string::npos)) break;
  }
  return run;
}

TEST(ProjectLoadingWindow, TheSampleProductionLoadsPrewarmsRunsAndEndsCleanly) {
  Display* display = open_display();
  ASSERT_NE(display, nullptr) << "no X display (run the window tests under xvfb-run)";
  fs::path dir = testsupport::fresh_dir();
  copy_sample_production(dir);
  const std::string sequencer_before = read_file(dir / "assets/projects/demo/sequencer.json");

  // The run command of the README; a few loop iterations after the prewarm.
  // A cache of its own, empty: the run compiles every start-up stage.
  PlayedRun run = play_until_closed(display, dir, std::chrono::milliseconds(500), false,
                                    {"-project", "demo", "-shader_tmp", (dir / "cold_cache").string()});
  const std::string& log = run.log;
  XCloseDisplay(display);
  ASSERT_TRUE(run.window_seen) << log;
  EXPECT_EQ(run.code, 0) << log;

  EXPECT_NE(log.find("Loading Graph for projects/demo/graph.json"), std::string::npos) << log;
  EXPECT_NE(log.find("\"ProjectLoading : "), std::string::npos) << log;
  // The loader image is on screen before the renderer's programs compile: on this first
  // run (an empty cache) every one of their stages is compiled ahead, after the image,
  // and their builds then compile nothing of their own.
  const size_t presented = log.find("\"Loader image presented\"");
  const size_t compiling = log.find("\"Compiling start-up shaders ahead: ");
  const size_t compiled = log.find("\"Start-up shaders: ");
  const size_t initialize = log.find("\"Initialize solvane...\"");
  ASSERT_NE(presented, std::string::npos) << log;
  ASSERT_NE(compiling, std::string::npos) << log;
  ASSERT_NE(compiled, std::string::npos) << log;
  ASSERT_NE(initialize, std::string::npos) << log;
  EXPECT_LT(presented, compiling);
  EXPECT_LT(compiling, compiled);
  EXPECT_LT(compiled, initialize);
  int stages = 0, compiled_ahead = -1, threads = 0, left = -1;
  ASSERT_EQ(std::sscanf(log.c_str() + compiled,
                        "\"Start-up shaders: %d distinct stages, %d compiled on %d threads, %d left to their builds",
                        &stages, &compiled_ahead, &threads, &left),
            4)
      << log.substr(compiled, 120);
  EXPECT_GT(stages, 0);
  EXPECT_EQ(compiled_ahead, stages);
  EXPECT_GE(threads, 1);
  EXPECT_EQ(left, 0);
  EXPECT_NE(log.find("\"Renderer programs built; 0 shader compiler runs were not done ahead\""), std::string::npos)
      << log;
  // Presenting before any override is set warns once; the project itself loads with the
  // loader image as the present source, so there is no second warning.
  EXPECT_EQ(count_of(log, "No present source override present"), 1u) << log;
  EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("could not be loaded"), std::string::npos) << log;
  // The timeline names the sample track, and the player plays it.
  EXPECT_NE(log.find("Opened music track <assets/music/demo_beat.wav>"), std::string::npos) << log;
  std::string used = read_file(dir / "resources_used.txt");
  for (const char* file : {"/dummy.png'", "/textures/demo_checker.png'", "/projects/demo/graph.json'",
                           "/projects/global/resources.json'", "/projects/demo/sequencer.json'",
                           "/music/demo_beat.wav'"}) {
    EXPECT_NE(used.find(file), std::string::npos) << file << "\n" << used;
  }
  // The timeline is written back at exit as it was read.
  EXPECT_EQ(read_file(dir / "assets/projects/demo/sequencer.json"), sequencer_before);
  EXPECT_EQ(read_file(dir / "stderr.txt").find("[vulkan] Error"), std::string::npos);
}

// The player logs to the console only with "-debug", so the terminal learns why from
// standard error: the fatal line, then the folder a mistyped project name looked for, or
// where the reason is.
TEST(ProjectLoadingWindow, ABrokenGraphEndsTheProgramWithExitCode10AfterItsError) {
  struct Row {
    const char* label;  // also the scratch folder's tag
    const char* graph;  // null: no graph.json
    const char* error;
    bool folder = true;  // false: no project folder (a mistyped name)
  } rows[] = {
      {"not_json", R"({"groups": [)", "Failed to parse json content. <projects/broken/graph.json"},
      {"not_a_graph", R"({"components": {}})", "Malformed graph file <projects/broken/graph.json>"},
      {"missing", nullptr, "LoadFile: Failed to find a file: projects/broken/graph.json"},
      {"no_folder", nullptr, "LoadFile: Failed to find a file: projects/broken/graph.json", false},
  };
  Display* display = open_display();
  ASSERT_NE(display, nullptr) << "no X display (run the window tests under xvfb-run)";
  XCloseDisplay(display);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::path dir = testsupport::fresh_dir(row.label);
    fs::create_directories(dir / "assets/projects");
    if (row.folder) fs::create_directories(dir / "assets/projects/broken");
    if (row.graph) write_file(dir / "assets/projects/broken/graph.json", row.graph);
    int code = -1;
    std::string log;
    // A loaded X server can refuse the program's connection for a moment (no window:
    // exit code 1 before any project loads); such a run is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      code = wait_exit(start(dir, {"-project", "broken"}), std::chrono::seconds(60));
      log = read_file(dir / "app_log.txt");
      if (!(code == 1 && log.find("Failed to create the window") != std::string::npos)) break;
    }
    EXPECT_EQ(code, 10) << log;
    size_t error = log.find(row.error);
    size_t exiting = log.find("The graph <projects/broken/graph.json> of project <broken> could not be loaded; exiting");
    ASSERT_NE(error, std::string::npos) << log;
    ASSERT_NE(exiting, std::string::npos) << log;
    EXPECT_LT(error, exiting);
    EXPECT_EQ(log.find("Prewarming"), std::string::npos) << "nothing runs after the failed load";
    const std::string err = read_file(dir / "stderr.txt");
    const std::string why = row.folder ? "app_log.txt says why\n" : "There is no project folder <assets/projects/broken>\n";
    EXPECT_NE(err.find("The graph <projects/broken/graph.json> of project <broken> could not be loaded; exiting\n" + why),
              std::string::npos)
        << err;
  }
}

// The sample production in player mode with the validation layer, left running for a
// few seconds of its loop after the prewarm: no validation error or warning anywhere.
TEST(ProjectLoadingWindow, TheSampleProductionRunsWithoutValidationMessages) {
  Display* display = open_display();
  ASSERT_NE(display, nullptr) << "no X display (run the window tests under xvfb-run)";
  fs::path dir = testsupport::fresh_dir();
  copy_sample_production(dir);
  // The layer's settings file in the working folder: errors and warnings, plus the
  // information message of its start, which shows the layer really ran.
  write_file(dir / "vk_layer_settings.txt",
             "khronos_validation.report_flags = error,warn,info\n"
             "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
             "khronos_validation.log_filename = stdout\n");
  // The loop runs on for a few seconds after the prewarm.
  PlayedRun run = play_until_closed(display, dir, std::chrono::seconds(5), true);
  const std::string& log = run.log;
  XCloseDisplay(display);
  ASSERT_TRUE(run.window_seen) << log;
  EXPECT_EQ(run.code, 0) << log;
  EXPECT_NE(read_file(dir / "stdout.txt").find("UNASSIGNED-khronos-validation-createinstance-status-message"),
            std::string::npos)
      << "the validation layer did not run";
  for (const char* file : {"stdout.txt", "stderr.txt", "app_log.txt"}) {
    std::string text = read_file(dir / file);
    for (const char* mark : {"Validation Error", "Validation Warning", "VUID-", "[vulkan] Error"}) {
      EXPECT_EQ(text.find(mark), std::string::npos) << file << ": " << mark << "\n" << text;
    }
  }
}

}  // namespace
