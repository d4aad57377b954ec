// The built program on the X display the tests run under: it opens its window, runs its
// loop, and ends cleanly with exit code 0 when the window is closed.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/test_dirs.h"

namespace {

using Clock = std::chrono::steady_clock;

// The top-level window whose _NET_WM_PID is pid, or 0.
Window find_window_of(Display* display, pid_t pid) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &remaining, &data) == Success &&
        data && items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid)) {
      found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

void send_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

struct RunResult {
  bool window_seen = false;
  int exit_code = -1;
  std::string title;
};

// Starts the program in dir, waits for its window, closes it and waits for the exit
// (each wait bounded; a program that does not end is killed).
RunResult run_and_close(const std::filesystem::path& dir, std::vector<std::string> args) {
  RunResult result;
  // A loaded X server can refuse a connection for a moment: retry briefly.
  Display* display = nullptr;
  for (int attempt = 0; attempt < 50 && !display; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!display) {
    ADD_FAILURE() << "no X display (run the window tests under xvfb-run)";
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("stdout.txt", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(126);
    std::string binary = SOLVANE_BINARY_DIR "/bin/solvane";
    std::vector<char*> argv{binary.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  bool exited = false;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    if (Window window = find_window_of(display, pid)) {
      result.window_seen = true;
      char* name = nullptr;
      if (XFetchName(display, window, &name) && name) {
        result.title = name;
        XFree(name);
      }
      // Let the loop run a moment before closing.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      send_close(display, window);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  deadline = Clock::now() + std::chrono::seconds(60);
  while (!exited && Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end after its window was closed";
  }
  XCloseDisplay(display);
  result.exit_code = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(ProgramWindow, PlayerAndEditorOpenTheWindowRunTheLoopAndEndOnClose) {
  struct Row {
    std::vector<std::string> args;
    bool prewarm;
  } rows[] = {
      {{"-project", "x", "-assets", "./"}, true},
      {{"-ui", "-project", "x", "-assets", "./"}, false},
  };
  for (const auto& row : rows) {
    std::string label = testing::PrintToString(row.args);
    auto dir = testsupport::fresh_dir(row.prewarm ? "player" : "editor");
    // A project needs a graph to load; an empty object is an empty graph.
    std::filesystem::create_directories(dir / "projects/x");
    testsupport::write_file(dir / "projects/x/graph.json", "{}");
    RunResult run = run_and_close(dir, row.args);
    EXPECT_TRUE(run.window_seen) << label;
    EXPECT_EQ(run.title, "Rendering Window") << label;
    EXPECT_EQ(run.exit_code, 0) << label;
    std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_NE(log.find("\"New base path for assets:<./>\""), std::string::npos) << label << log;
    EXPECT_NE(log.find("\"Initialize solvane...\""), std::string::npos) << label << log;
    EXPECT_EQ(log.find("\"Prewarming fx.... 0\\n\"") != std::string::npos, row.prewarm) << label << log;
    std::string out = testsupport::read_file(dir / "stdout.txt");
    EXPECT_NE(out.find("GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\nGPU:0 llvmpipe"),
              std::string::npos)
        << label << out;
    EXPECT_EQ(out.find("Prewarming fx. 1 frames....\n  . 0\nPrewarming fx.... 0\n") != std::string::npos,
              row.prewarm)
        << label << out;
    std::string err = testsupport::read_file(dir / "stderr.txt");
    EXPECT_EQ(err.find("[vulkan] Error"), std::string::npos) << label << err;
  }
}

}  // namespace

namespace {

// The program started on bad project files: it still opens its window and ends with
// exit code 0, the problem is one error line in app_log.txt, and the user's file is
// byte for byte what it was.
TEST(ProgramWindow, BadProjectFilesAreReportedAndLeftUntouched) {
  struct Row {
    const char* label;
    bool make_project;
    const char* variables;  // null: no variables.json
    const char* error;
  } rows[] = {
      {"missing project folder", false, nullptr, "Failed to load cvar file <projects/p/variables.json>"},
      {"empty variables.json", true, "", "Malformed cvar file <./projects/p/variables.json>"},
      {"truncated variables.json", true, "{\"branch_name\": \"\", \"variables\": [{\"name\": \"lev",
       "Malformed cvar file <./projects/p/variables.json>"},
      {"wrong types", true, "{\"branch_name\": \"\", \"open\": \"yes\"}", "\"open\" must be a boolean"},
  };
  for (const Row& row : rows) {
    auto dir = testsupport::fresh_dir("bad_input");
    std::filesystem::path file = dir / "projects" / "p" / "variables.json";
    if (row.make_project) std::filesystem::create_directories(file.parent_path());
    if (row.variables) testsupport::write_file(file, row.variables);
    RunResult run = run_and_close(dir, {"-project", "p", "-assets", "./"});
    EXPECT_TRUE(run.window_seen) << row.label;
    EXPECT_EQ(run.exit_code, 0) << row.label;
    std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_NE(log.find(row.error), std::string::npos) << row.label << "\n" << log;
    if (row.variables) {
      EXPECT_EQ(testsupport::read_file(file), row.variables) << row.label;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "projects" / "p")) << row.label;  // nothing made in its place
    }
  }
}

}  // namespace
