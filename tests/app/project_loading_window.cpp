// The built program loading projects on the X display the tests run under: the sample
// production plays (loader image, prewarm, main loop) and ends cleanly, and a graph
// that cannot be loaded ends the program with exit code 10 after its error line.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_wait.h"
#include "support/test_dirs.h"
#include "support/x11_windows.h"

namespace {

using testsupport::find_window_of;
using testsupport::open_display;
using testsupport::send_close;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::read_file;
using testsupport::write_file;

pid_t start(const fs::path& dir, std::vector<std::string> args, bool validation = false) {
  // The shader cache the tests share, when they are given one (shader_scratch.h).
  if (const char* shared_cache = std::getenv("SOLVANE_TEST_SHADER_CACHE"))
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

// The sample production's files, laid out as in the repository: assets/ with the
// project folders inside it.
void copy_sample_production(const fs::path& dir) {
  const fs::path source = SOLVANE_SOURCE_DIR;
  fs::create_directories(dir / "assets/projects");
  fs::copy(source / "assets/textures", dir / "assets/textures", fs::copy_options::recursive);
  fs::copy(source / "assets/shaders", dir / "assets/shaders", fs::copy_options::recursive);
  fs::copy(source / "assets/internal", dir / "assets/internal", fs::copy_options::recursive);  // lookup data
  fs::copy(source / "assets/dummy.png", dir / "assets/dummy.png");
  fs::copy(source / "assets/music", dir / "assets/music", fs::copy_options::recursive);  // the track it names
  fs::copy(source / "assets/models", dir / "assets/models", fs::copy_options::recursive);  // the model it loads
  for (const char* project : {"demo", "global"}) {
    fs::copy(source / "projects" / project, dir / "assets/projects" / project, fs::copy_options::recursive);
  }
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
                            bool validation) {
  PlayedRun run;
  for (int attempt = 0; attempt < 3 && !run.window_seen; ++attempt) {
    pid_t pid = start(dir, {"-project", "demo"}, validation);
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
  PlayedRun run = play_until_closed(display, dir, std::chrono::milliseconds(500), false);
  const std::string& log = run.log;
  XCloseDisplay(display);
  ASSERT_TRUE(run.window_seen) << log;
  EXPECT_EQ(run.code, 0) << log;

  EXPECT_NE(log.find("Loading Graph for projects/demo/graph.json"), std::string::npos) << log;
  EXPECT_NE(log.find("\"ProjectLoading : "), std::string::npos) << log;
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

TEST(ProjectLoadingWindow, ABrokenGraphEndsTheProgramWithExitCode10AfterItsError) {
  struct Row {
    const char* label;  // also the scratch folder's tag
    const char* graph;  // null: no graph.json
    const char* error;
  } rows[] = {
      {"not_json", R"({"groups": [)", "Failed to parse json content. <projects/broken/graph.json"},
      {"not_a_graph", R"({"components": {}})", "Malformed graph file <projects/broken/graph.json>"},
      {"missing", nullptr, "LoadFile: Failed to find a file: projects/broken/graph.json"},
  };
  Display* display = open_display();
  ASSERT_NE(display, nullptr) << "no X display (run the window tests under xvfb-run)";
  XCloseDisplay(display);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::path dir = testsupport::fresh_dir(row.label);
    fs::create_directories(dir / "assets/projects/broken");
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
