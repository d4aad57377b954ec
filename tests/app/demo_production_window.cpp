// The sample production (projects/demo) as a whole: recorded through the program's own
// "-record" path, chosen frames match the goldens under tests/golden/demo/; played as a
// user plays it, under Xvfb with the validation layer on, it runs clean with its music,
// ends on ESC with exit code 0 and leaves every project file as it was.
#include <gtest/gtest.h>
// After gtest: X11's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_wait.h"
#include "support/golden.h"
#include "support/golden_record.h"
#include "support/test_dirs.h"
#include "support/x11_windows.h"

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

pid_t start_player(const fs::path& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    if (!freopen("stdout.txt", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(126);
    std::string binary = SOLVANE_BINARY_DIR "/bin/solvane";
    // The run command of the README: the demo, the repository's asset folder (and the
    // shader cache the tests share when they are given one).
    const char* shared_cache = std::getenv("SOLVANE_TEST_SHADER_CACHE");
    std::vector<std::string> args{binary, "-project", "demo", "-assets", "assets/", "-shader_tmp",
                                  shared_cache ? shared_cache : "shader_cache"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

void press_escape(Display* display, Window window) {
  XKeyEvent key{};
  key.type = KeyPress;
  key.display = display;
  key.window = window;
  key.root = DefaultRootWindow(display);
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(display, XK_Escape);
  XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
  XFlush(display);
}

TEST(DemoProductionProgram, ThePlayerRunsCleanWithItsMusicEndsOnEscapeAndChangesNoProjectFile) {
  Display* display = testsupport::open_display();
  ASSERT_NE(display, nullptr) << "no X display (run the window tests under xvfb-run)";
  const fs::path dir = testsupport::fresh_dir();
  copy_production(dir);
  testsupport::write_file(dir / "vk_layer_settings.txt",
                          "khronos_validation.report_flags = error,warn,info\n"
                          "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                          "khronos_validation.log_filename = stdout\n");
  const auto demo_before = project_files(dir / "assets/projects/demo");
  const auto global_before = project_files(dir / "assets/projects/global");

  // A loaded X server can refuse the program's connection for a moment (no window, exit
  // code 1 before anything loads): such a run is tried again.
  int code = -1;
  bool escaped = false;
  std::string log;
  for (int attempt = 0; attempt < 3 && !escaped; ++attempt) {
    const pid_t pid = start_player(dir);
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    bool ended = false;
    while (Clock::now() < deadline) {
      const Window window = testsupport::find_window_of(display, pid);
      if (window && read_file(dir / "stdout.txt").find("Prewarming fx.... 0\n") != std::string::npos) {
        // A few seconds of the production, then ESC, as a viewer would end it early.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        press_escape(display, window);
        escaped = true;
        break;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      int status = 0;
      code = testsupport::wait_child_or_kill(pid, std::chrono::seconds(120), status) && WIFEXITED(status)
                 ? WEXITSTATUS(status)
                 : -1;
    }
    log = read_file(dir / "app_log.txt");
    if (!escaped && !(code == 1 && log.find("Failed to create the window") != std::string::npos)) break;
  }
  XCloseDisplay(display);
  ASSERT_TRUE(escaped) << log;
  EXPECT_EQ(code, 0) << log;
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
