// What is no regular file among a project's files and the editor's layout file, as the
// built program meets it on the X display the tests run under (one short editor run per
// test, ended by one SIGTERM):
// - at start, a FIFO under a project file's name (ui_state.json, and sequencer.json as a
//   link to one) and as "imgui.ini" holds nothing up: the window comes, each is named in
//   one line, the one SIGTERM ends the run at once, and each stays a FIFO;
// - at exit, a graph.json replaced during the session by a folder, a FIFO or a link to a
//   device that reads zeros neither crashes nor holds the exit up: one line each says
//   what it is, each is left as it is, every other file is saved and the exit code is
//   the failed saves'; a device node that "imgui.ini" links to stays that device;
// - a regular "imgui.ini" at start that is replaced during the session by a FIFO or a
//   link to a device is neither waited on nor written into by the layout's timed save
//   nor by its exit save; a new regular file there gets the timed save, written whole.
#include <gtest/gtest.h>
// After gtest: X11's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "support/program_run.h"
#include "support/project_scratch.h"
#include "support/test_dirs.h"
#include "support/x11_windows.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

constexpr const char* kGraph = R"({"group_name": "Root"})";
constexpr const char* kVariables = R"({"branch_name": "root", "children": [], "variables": []})";

struct EditorRun {
  bool ready = false;  // its first frame was shown
  bool ended = false;  // it ended within the limit after the one SIGTERM
  int exit_code = -1;
  std::string log;
  std::string errors;  // its standard error
};

// The editor on the projects in `dir` (assets/projects/<name>), without the validation
// layer: once its first frame is shown (or after the wait for it), `meanwhile` runs (given
// the editor's process id), then
// one SIGTERM asks it to end. A quit must be heard within seconds even on a loaded
// machine; 30 s is room enough, and what does not end by then is killed.
EditorRun run_editor(const fs::path& dir, const std::vector<std::string>& projects,
                     const std::function<void(pid_t)>& meanwhile = nullptr) {
  std::vector<std::string> args{"-ui", "-assets", "assets/"};
  for (const std::string& name : projects) args.insert(args.end(), {"-project", name});
  const pid_t pid = testsupport::start_program(dir, args, {"VK_INSTANCE_LAYERS"});
  EditorRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool gone = false;
  int status = 0;
  while (!run.ready && !gone && std::chrono::steady_clock::now() < deadline) {
    run.ready = read_file(dir / "app_log.txt").find("First frame presented") != std::string::npos;
    gone = !run.ready && waitpid(pid, &status, WNOHANG) == pid;
    if (!run.ready && !gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (gone) {
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    if (run.ready && meanwhile) meanwhile(pid);
    kill(pid, SIGTERM);
    run.exit_code = testsupport::wait_program(pid, std::chrono::seconds(30));
    run.ended = run.exit_code >= 0;
  }
  run.log = read_file(dir / "app_log.txt");
  run.errors = read_file(dir / "stderr.txt");
  return run;
}

bool fifo_at(const fs::path& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// A device node of the test's own with the numbers of /dev/null (1, 3) or /dev/zero
// (1, 5): the machine's devices are never touched. Empty on success, else why not.
std::string make_device(const fs::path& path, unsigned minor) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0 ? "" : std::strerror(errno);
}

bool device_at(const fs::path& path, unsigned minor) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, minor);
}

// A FIFO no one writes to: opened for reading it waits for ever. One as ui_state.json, one
// that sequencer.json links to from outside the project, and one as the layout file.
TEST(FifoAndDeviceWindow, AFifoAmongTheProjectFilesOrAsTheLayoutFileHoldsNoStartUp) {
  const fs::path dir = testsupport::scratch_with_project("", "p", kGraph);
  const fs::path project = dir / "assets/projects/p";
  fs::remove(project / "ui_state.json");
  fs::remove(project / "sequencer.json");
  ASSERT_EQ(mkfifo((project / "ui_state.json").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "outside-fifo").c_str(), 0644), 0);
  fs::create_symlink("../../../outside-fifo", project / "sequencer.json");
  ASSERT_EQ(mkfifo((dir / "imgui.ini").c_str(), 0644), 0);

  const EditorRun run = run_editor(dir, {"p"});
  EXPECT_TRUE(run.ready) << "the start-up waited on a FIFO\n" << run.log << run.errors;
  EXPECT_TRUE(run.ended) << "one SIGTERM did not end it normally (a crash, or a hang killed at the limit)\n" << run.log;
  EXPECT_EQ(run.exit_code, 0) << run.log << run.errors;
  for (const char* line : {"LoadFile: projects/p/ui_state.json is not a regular file (fifo)",
                           "LoadFile: projects/p/sequencer.json is not a regular file (fifo)",
                           "Layout file <imgui.ini> is not a regular file (fifo); the window layout is neither read "
                           "from it nor saved to it"}) {
    EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
  }
  EXPECT_TRUE(fifo_at(project / "ui_state.json"));
  EXPECT_TRUE(fifo_at(dir / "outside-fifo"));
  EXPECT_TRUE(fs::is_symlink(project / "sequencer.json"));
  EXPECT_TRUE(fifo_at(dir / "imgui.ini"));
}

// Three projects whose graph.json another program replaces while the editor runs: by a
// folder, by a FIFO, by a link to a device that reads zeros for ever. The layout file is
// a link to a null device from the start, as a user keeps a program from keeping a file.
TEST(FifoAndDeviceWindow, WhatReplacesAProjectFileDuringTheSessionIsLeftAsItIsWithoutACrashOrAHang) {
  const std::vector<std::string> names = {"folder", "fifo", "zeros"};
  const fs::path dir = testsupport::scratch_with_project("", names[0], kGraph);
  for (size_t i = 1; i < names.size(); ++i) testsupport::write_single_project(dir / "assets/projects", names[i], kGraph);
  for (const std::string& name : names) fs::remove(dir / "assets/projects" / name / "ui_state.json");
  const std::string no_devices = make_device(dir / "null-device", 3) + make_device(dir / "zero-device", 5);
  if (!no_devices.empty()) GTEST_SKIP() << "device nodes of the test's own cannot be made: " << no_devices;
  fs::create_symlink("null-device", dir / "imgui.ini");
  const auto graph = [&](const std::string& name) { return dir / "assets/projects" / name / "graph.json"; };
  std::vector<std::string> sequencers;
  for (const std::string& name : names) sequencers.push_back(read_file(dir / "assets/projects" / name / "sequencer.json"));

  const EditorRun run = run_editor(dir, names, [&](pid_t) {
    fs::remove(graph("folder"));
    fs::create_directory(graph("folder"));
    fs::remove(graph("fifo"));
    mkfifo(graph("fifo").c_str(), 0644);
    fs::remove(graph("zeros"));
    fs::create_symlink("../../../zero-device", graph("zeros"));
  });
  ASSERT_TRUE(run.ready) << run.log << run.errors;
  EXPECT_TRUE(run.ended) << "one SIGTERM did not end it normally (a crash, or a hang killed at the limit)\n" << run.log;
  EXPECT_EQ(run.exit_code, kExitSaveFailed) << "a crash or a hang ends otherwise\n" << run.log << run.errors;
  const std::vector<std::string> lines = {
      "Failed to write graph file <assets/projects/folder/graph.json>: it is not a regular file (folder); it is "
      "left as it is",
      "Failed to write graph file <assets/projects/fifo/graph.json>: it is not a regular file (fifo); it is left "
      "as it is",
      "Failed to write graph file <assets/projects/zeros/graph.json>: it leads to "
      "<assets/projects/zeros/../../../zero-device>, which is not a regular file (character device); it is left "
      "as it is",
  };
  for (const std::string& line : lines) EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
  EXPECT_NE(run.errors.find("3 saves failed at exit"), std::string::npos) << run.errors;

  EXPECT_TRUE(fs::is_directory(graph("folder")));
  EXPECT_TRUE(fifo_at(graph("fifo")));
  EXPECT_TRUE(fs::is_symlink(graph("zeros")));
  EXPECT_TRUE(device_at(dir / "zero-device", 5));
  EXPECT_TRUE(fs::is_symlink(dir / "imgui.ini"));
  EXPECT_TRUE(device_at(dir / "null-device", 3)) << "the layout file was put in the device's place";
  // Every project's other files were saved, the first one's after its graph's save too,
  // and the variables into the last one.
  for (size_t i = 0; i < names.size(); ++i) {
    const fs::path folder = dir / "assets/projects" / names[i];
    EXPECT_TRUE(fs::is_regular_file(folder / "ui_state.json")) << names[i];
    EXPECT_NE(read_file(folder / "sequencer.json"), sequencers[i]) << names[i] << ": sequencer.json was not saved";
  }
  EXPECT_NE(read_file(dir / "assets/projects/zeros/variables.json"), kVariables) << "variables.json was not saved";
}

// The editor's window given a new size, as a window manager does: the editor lays its
// windows out anew for the new display, a layout change the toolkit asks to have saved a
// few seconds later. False when the window cannot be found.
bool resize_window_of(pid_t pid, unsigned width, unsigned height) {
  Display* display = testsupport::open_display();
  if (!display) return false;
  const Window window = testsupport::find_window_of(display, pid);
  if (window) XResizeWindow(display, window, width, height);
  XSync(display, False);
  XCloseDisplay(display);
  return window != 0;
}

// "imgui.ini" is a regular file at start (read, and kept in use), then another program
// replaces it: by a FIFO no one reads (opened for writing it waits for ever, and the
// one SIGTERM would not end the editor), by a link to a device node of the test's own
// with /dev/null's numbers (which would swallow the layout), or by a new empty file.
// The window is then resized, which asks for a timed layout save; the run lasts past
// it, then the exit save comes. Neither save opens a FIFO or device there (the node
// sees no open at all); the new file gets the layout from the timed save, written whole
// (a file renamed into its place) before the exit.
TEST(FifoAndDeviceWindow, ALayoutFileReplacedDuringTheSessionIsNeitherWaitedOnNorWrittenInto) {
  enum class Kind { kFifo, kDevice, kRegular };
  struct Row {
    const char* replacement;
    Kind kind;
  } rows[] = {{"fifo", Kind::kFifo}, {"device", Kind::kDevice}, {"regular", Kind::kRegular}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.replacement);
    const fs::path dir = testsupport::scratch_with_project(row.replacement, "p", kGraph);
    const fs::path layout = dir / "imgui.ini";
    const fs::path node = row.kind == Kind::kDevice ? dir / "null-device" : layout;
    if (row.kind == Kind::kDevice) {
      const std::string no_device = make_device(node, 3);
      if (!no_device.empty()) GTEST_SKIP() << "a device node of the test's own cannot be made: " << no_device;
    }
    testsupport::write_file(layout, "");

    int watch = -1;
    bool resized = false;
    ino_t replacement = 0;
    struct stat before_exit {};
    std::string saved;  // what the new file held before the exit
    const EditorRun run = run_editor(dir, {"p"}, [&](pid_t pid) {
      fs::remove(layout);
      if (row.kind == Kind::kDevice) fs::create_symlink("null-device", layout);
      if (row.kind == Kind::kFifo) mkfifo(layout.c_str(), 0644);
      if (row.kind == Kind::kRegular) testsupport::write_file(layout, "");
      struct stat made {};
      if (stat(layout.c_str(), &made) == 0) replacement = made.st_ino;
      if (row.kind != Kind::kRegular) {
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0) inotify_add_watch(watch, node.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE);
      }
      resized = resize_window_of(pid, 1100, 700);
      // The timed save comes five seconds of frames after the change.
      std::this_thread::sleep_for(std::chrono::seconds(8));
      if (row.kind == Kind::kRegular) {
        lstat(layout.c_str(), &before_exit);
        saved = read_file(layout);
      }
    });
    ASSERT_TRUE(run.ready) << run.log << run.errors;
    EXPECT_TRUE(resized) << "the editor's window was not found";
    EXPECT_TRUE(run.ended) << "one SIGTERM did not end it normally (a save waiting on the FIFO, killed at the limit)\n"
                           << run.log;
    EXPECT_EQ(run.exit_code, 0) << "the layout file's saves are silent\n" << run.log << run.errors;
    EXPECT_EQ(run.log.find("imgui.ini"), std::string::npos) << run.log;
    switch (row.kind) {
      case Kind::kFifo:
        EXPECT_TRUE(fifo_at(layout)) << "the layout file was put in the FIFO's place";
        break;
      case Kind::kDevice:
        EXPECT_TRUE(fs::is_symlink(layout));
        EXPECT_TRUE(device_at(node, 3)) << "the layout file was put in the device's place";
        break;
      case Kind::kRegular:
        EXPECT_NE(saved.find("[Window]["), std::string::npos) << "no timed save before the exit: " << saved;
        EXPECT_TRUE(S_ISREG(before_exit.st_mode));
        EXPECT_NE(before_exit.st_ino, replacement) << "the timed save wrote into the file in place, not whole";
        break;
    }
    if (row.kind != Kind::kRegular) {
      ASSERT_GE(watch, 0) << std::strerror(errno);
      alignas(inotify_event) char events[4096];
      EXPECT_LE(read(watch, events, sizeof events), 0) << "what replaced the layout file was opened";
      close(watch);
    }
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_FALSE(entry.path().filename().string().starts_with("imgui.ini.")) << entry.path();
  }
}

}  // namespace
