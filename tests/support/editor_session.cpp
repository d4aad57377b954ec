/*
 * Drives a graphical program from a test, on an X server started for the purpose. A session spawns
 * the child with DISPLAY naming that server, opens an X connection of its own, and then works in
 * rounds: wait for a condition or for a frame in the probe file, send input through xdotool, wait
 * again. A successful wait also looks up the window, which pointer moves and Xdo need beforehand.
 * pid_ tells whether a child is still to be reaped, and goes to -1 once its end has been
 * collected. Waits and input steps record their own gtest failures and hand back just false or
 * null JSON.
 */
#include "support/editor_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_wait.h"
#include "support/golden.h"
#include "support/program_run.h"
#include "support/program_scratch.h"
#include "support/x11_windows.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The environment of this process with DISPLAY replaced.
std::vector<std::string> EnvironmentWith(const std::string& display) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    // The compared 8 characters include the "=", so a variable whose name merely starts with
    // DISPLAY is kept. Dropping the old entry leaves one DISPLAY for the child to find.
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0) entries.emplace_back(*entry);
  }
  entries.push_back("DISPLAY=" + display);
  return entries;
}

// The result borrows the strings' buffers, so the vector passed in must outlive the spawn call and
// stay unchanged. The closing null pointer is how exec finds the end of argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the program (searched on PATH when the name has no slash) without a shell;
// stdout and stderr go to the files given (or are dropped when empty). -1 on failure.
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> environment, const fs::path& out,
            const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out_path = out.empty() ? "/dev/null" : out.string();
  const std::string err_path = err.empty() ? "/dev/null" : err.string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(environment);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

// A missing file and one caught half written both give null JSON, which WaitProbe takes as "not
// yet" and reads again at its next poll.
nlohmann::json ReadProbe(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  try {
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace

// Failure is not reported here: display_ stays empty, and the session constructors turn that into
// a test failure.
PrivateXServer::PrivateXServer(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // The display number comes back on the pipe (-displayfd), once the server listens.
  const std::string fd_text = std::to_string(fds[1]);
  // Width, height and colour depth: 1280 by 720 gives "1280x720x24".
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp"};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child needs just the write end, which it inherits under the same number as given in the
  // arguments.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(environment);
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a server that dies early shows up as end of
  // file in the read below, instead of using up the 30 seconds.
  close(fds[1]);
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms limit brings the loop back to its deadline check even when the server writes
    // nothing.
    if (poll(&readable, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    // The newline ends the number: "7" and a newline make the display ":7".
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
  if (pid_ <= 0) return;
  // SIGTERM lets the server shut down in order; one that has not ended after 10 seconds is killed.
  kill(pid_, SIGTERM);
  int status = 0;
  wait_child_or_kill(pid_, std::chrono::seconds(10), status);
}

// Runs the driver program. Its two logs go beside the scratch folder, not into it: scratch
// "out/run" gives "out/run_stdout.txt" and "out/run_stderr.txt". KeepScratch relies on these
// names.
EditorSession::EditorSession(const PrivateXServer& server, const fs::path& scratch, const fs::path& project,
                             const std::vector<std::string>& driver_options)
    : display_name_(server.display()), scratch_(fs::absolute(scratch)), project_name_(project.filename().string()) {
  const fs::path logs = scratch_.parent_path();
  errors_ = logs / (scratch_.filename().string() + "_stderr.txt");
  if (display_name_.empty()) {
    ADD_FAILURE() << "no X server of its own could be started (Xvfb -displayfd)";
    return;
  }
  fs::create_directories(logs);
  const fs::path driver = fs::path(SOLVANE_BINARY_DIR) / "bin" / "solvane_editor_driver";
  std::vector<std::string> arguments{driver.string(), "--scratch", scratch_.string(), "--project",
                                     fs::absolute(project).string()};
  arguments.insert(arguments.end(), driver_options.begin(), driver_options.end());
  pid_ = Spawn(arguments, EnvironmentWith(display_name_), logs / (scratch_.filename().string() + "_stdout.txt"),
               errors_);
  if (pid_ <= 0) {
    ADD_FAILURE() << "cannot start " << driver;
    return;
  }
  OpenDisplay();
}

// Runs the program itself in a prepared scratch folder, with its error log inside that folder.
// errors_ is built from scratch_, so scratch_ must stay declared before it in the class.
EditorSession::EditorSession(const PrivateXServer& server, const fs::path& scratch, const fs::path& project,
                             ProgramItself)
    : display_name_(server.display()),
      scratch_(fs::absolute(scratch)),
      errors_(scratch_ / "stderr.txt"),
      project_name_(project.filename().string()) {
  if (display_name_.empty()) {
    ADD_FAILURE() << "no X server of its own could be started (Xvfb -displayfd)";
    return;
  }
  std::vector<std::string> names;
  // The project is handed over as an absolute path, while the program is later started with just
  // the project's folder name.
  if (const std::string error = prepare_program_scratch(scratch_, {fs::absolute(project)}, names); !error.empty()) {
    ADD_FAILURE() << error;
    return;
  }
  pid_ = start_program(scratch_, {"-ui", "-project", project_name_, "-assets", "assets/"},
                       {"DISPLAY=" + display_name_});
  if (pid_ <= 0) {
    ADD_FAILURE() << "cannot start the program";
    return;
  }
  OpenDisplay();
}

// Opens the test's own connection, used for finding the window and reading the screen. DISPLAY
// stays changed in the test process afterwards, so the latest session's server is the one its
// environment names.
void EditorSession::OpenDisplay() {
  // The X helpers' connection ignores X errors (a window gone mid-query); it opens DISPLAY.
  setenv("DISPLAY", display_name_.c_str(), 1);
  display_ = open_display();
  if (!display_) ADD_FAILURE() << "cannot open " << display_name_;
}

bool EditorSession::FindWindow() {
  // The lookup is repeated until it succeeds once, then the window id is kept. Not finding it is
  // no failure here, as the child may not have opened its window yet.
  if (!window_ && display_ && pid_ > 0) window_ = find_window_of(display_, pid_);
  return window_ != 0;
}

// A child that was not closed is killed outright, without a chance to save. That comes before
// KeepScratch, so the child itself no longer writes to the files being copied.
EditorSession::~EditorSession() {
  if (pid_ > 0) {
    int status = 0;
    kill(pid_, SIGKILL);
    wait_child_or_kill(pid_, std::chrono::seconds(10), status);
  }
  if (display_) XCloseDisplay(display_);
  if (const char* keep = std::getenv("SOLVANE_EDITOR_KEEP"); keep && *keep) KeepScratch(keep);
}

// Copies the scratch folder to "<folder>/<suite>.<test>/<scratch name>", replacing what an earlier
// run of the same test left there.
void EditorSession::KeepScratch(const fs::path& folder) const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path target =
      folder / (info ? std::string(info->test_suite_name()) + "." + info->name() : "session") / scratch_.filename();
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::create_directories(target, ec);
  // The increment overwrites ec, so a file that cannot be copied is just left out; an error of the
  // walk itself ends the loop.
  for (fs::recursive_directory_iterator it(scratch_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = fs::relative(it->path(), scratch_);
    // The copied assets are the repository's, except the projects the run saved.
    const std::string text = relative.generic_string();
    if (text == "assets" || text.rfind("assets/", 0) == 0) {
      // "assets" and "assets/projects" have to be walked to reach the projects below them. Another
      // folder, such as "assets/fonts", is skipped with all it holds.
      if (text != "assets" && text != "assets/projects" && text.rfind("assets/projects/", 0) != 0) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
    }
    if (text == "shader_cache") {
      it.disable_recursion_pending();
      continue;
    }
    // The walk gives a folder before its contents, so the target folder is there when its files
    // are copied.
    if (it->is_directory()) fs::create_directories(target / relative, ec);
    else fs::copy_file(it->path(), target / relative, fs::copy_options::overwrite_existing, ec);
  }
  // These are the driver session's logs, kept as "driver_stdout.txt" and "driver_stderr.txt".
  // Where a session has no such files the copy fails quietly in ec.
  for (const char* log : {"_stdout.txt", "_stderr.txt"}) {
    fs::copy_file(scratch_.parent_path() / (scratch_.filename().string() + log),
                  target / ("driver" + std::string(log)), fs::copy_options::overwrite_existing, ec);
  }
}

fs::path EditorSession::project_dir() const { return scratch_ / "assets" / "projects" / project_name_; }

std::string EditorSession::Errors() const {
  std::ifstream in(errors_);
  std::stringstream text;
  // A log that does not exist gives an empty text.
  text << in.rdbuf();
  return text.str();
}

// Waits for a probe at least `frames` frames later than `after` that also satisfies `ready`, if
// one is given. With after 120 and frames 1, a probe of frame 120 is passed over and 121 is the
// first accepted, so a state written before the input is not mistaken for its result.
nlohmann::json EditorSession::WaitProbe(int after, int frames,
                                        const std::function<bool(const nlohmann::json&)>& ready,
                                        std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && pid_ > 0) {
    nlohmann::json probe = ReadProbe(scratch_ / "ui_probe.json");
    if (probe.is_object()) {
      // Kept even when it does not qualify, so that the failure message can show how far the run
      // got.
      last_probe_ = probe;
      if (probe.value("frame", 0) >= after + frames && (!ready || ready(probe))) {
        FindWindow();
        return probe;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the probe did not reach the expected state within " << limit.count()
                << " s; the last probe: " << last_probe_.dump() << "\nthe driver's errors:\n"
                << Errors();
  return {};
}

bool EditorSession::WaitFor(const std::string& what, const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && pid_ > 0) {
    // The condition is tested before the child's state, so a run that meets it and then ends still
    // counts as a success.
    if (ready()) {
      FindWindow();
      return true;
    }
    // A run that ended waits for nothing more.
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The waitpid above has reaped the child and its pid may be reused, so neither the
      // destructor nor Close may signal it any more.
      pid_ = -1;
      ADD_FAILURE() << "the run ended while waiting for " << what << "; its errors:\n" << Errors();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "not within " << limit.count() << " s: " << what << "; the run's errors:\n" << Errors();
  return false;
}

bool EditorSession::WindowRect(int& x, int& y, int& width, int& height) {
  // A window found implies an open display, since FindWindow does not search without one.
  if (!FindWindow() || !window_rect_on_screen(display_, window_, x, y, width, height)) {
    ADD_FAILURE() << "the run's window was not found";
    return false;
  }
  return true;
}

bool EditorSession::SaveScreen(const fs::path& png) {
  int width = 0, height = 0;
  RgbaImage image;
  if (!display_ || !capture_screen(display_, width, height, image.pixels)) {
    ADD_FAILURE() << "the screen of " << display_name_ << " could not be read";
    return false;
  }
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  std::string error;
  if (!write_png_rgba(png, image, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return true;
}

// A null probe gives a quiet false, because the wait that returned it has already recorded the
// failure. Any other probe must have an "items" array; the first item with the path is used.
bool EditorSession::ItemCenter(const nlohmann::json& probe, const std::string& path, int& x, int& y) const {
  if (!probe.is_object()) return false;
  for (const nlohmann::json& item : probe["items"]) {
    if (item.value("path", "") != path) continue;
    const nlohmann::json& rect = item["rect"];
    // The rectangle holds two opposite corners: [10, 20, 50, 40] has its centre at (30, 30).
    x = static_cast<int>((rect[0].get<float>() + rect[2].get<float>()) / 2.0f);
    y = static_cast<int>((rect[1].get<float>() + rect[3].get<float>()) / 2.0f);
    return true;
  }
  ADD_FAILURE() << "no item " << path << " in the probe " << probe.dump();
  return false;
}

// Waits for xdotool to finish, so calls made one after another send their input in that order.
// Just an exit with code 0 within 20 seconds counts as success.
bool EditorSession::Tool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  const pid_t pid = Spawn(args, EnvironmentWith(display_name_), {}, {});
  int status = 0;
  if (pid <= 0 || !wait_child_or_kill(pid, std::chrono::seconds(20), status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    ADD_FAILURE() << "xdotool failed: " << line;
    return false;
  }
  return true;
}

// Coordinates count from the window's top left corner. The window is not looked up here, so a
// successful wait or WindowRect has to come first.
bool EditorSession::MoveTo(int x, int y) {
  if (!window_) {
    ADD_FAILURE() << "the editor's window was not found";
    return false;
  }
  return Tool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
}

// The button acts wherever the pointer is, so MoveTo goes before it.
bool EditorSession::Click(int button) { return Tool({"click", std::to_string(button)}); }

bool EditorSession::Press(int button) { return Tool({"mousedown", std::to_string(button)}); }

bool EditorSession::Release(int button) { return Tool({"mouseup", std::to_string(button)}); }

// The keys are held for about 75 ms: the toolkit reads key states once per frame, so a
// press and release within one frame (xdotool's default 12 ms) would go unseen.
bool EditorSession::Key(const std::string& keys) { return Tool({"key", "--delay", "150", keys}); }

// The keys stay down after this returns, until KeyUp is called with them.
bool EditorSession::KeyDown(const std::string& keys) { return Tool({"keydown", keys}); }

bool EditorSession::KeyUp(const std::string& keys) { return Tool({"keyup", keys}); }

nlohmann::json EditorSession::Hold(const std::string& keys, int after) {
  // "ctrl+l" names two keys; the probe lists the toolkit's keys held down.
  const size_t chord = 1 + static_cast<size_t>(std::count(keys.begin(), keys.end(), '+'));
  // On success the keys are still held when Hold returns, and releasing them is up to the caller,
  // as Tap does.
  if (!KeyDown(keys)) return {};
  return WaitProbe(after, 1, [&](const nlohmann::json& p) {
    return p.value("keys_down", nlohmann::json::array()).size() >= chord;
  });
}

nlohmann::json EditorSession::Tap(const std::string& keys, int after) {
  const nlohmann::json down = Hold(keys, after);
  // KeyUp stands first in the condition so that the keys are released even when Hold failed;
  // otherwise they would stay down for later steps.
  if (!KeyUp(keys) || !down.is_object()) return {};
  // If the press was seen in frame 43, the release must show in frame 44 or later. The list has to
  // be empty, so a key the test holds separately makes this wait time out.
  return WaitProbe(down["frame"], 1,
                   [](const nlohmann::json& p) { return p.value("keys_down", nlohmann::json::array()).empty(); });
}

// "--": a text that begins with "-" (a negative number) is text, not an option.
bool EditorSession::Type(const std::string& text) { return Tool({"type", "--delay", "30", "--", text}); }

bool EditorSession::Xdo(std::vector<std::string> args) {
  if (!window_) {
    ADD_FAILURE() << "the editor's window was not found";
    return false;
  }
  for (std::string& arg : args) {
    // Just an argument that is exactly "{window}" is replaced, not one that contains it.
    if (arg == "{window}") arg = std::to_string(window_);
  }
  return Tool(std::move(args));
}

int EditorSession::Close(std::chrono::seconds limit) {
  if (pid_ <= 0) return -1;
  // With a window, the close request goes through X; before one is found, SIGTERM takes its place.
  // A child that dies of that signal gives -1, not an exit code.
  if (FindWindow()) send_close(display_, window_);
  else kill(pid_, SIGTERM);
  return WaitExit(limit);
}

int EditorSession::WaitExit(std::chrono::seconds limit) {
  if (pid_ <= 0) return -1;
  int status = 0;
  const bool ended = wait_child_or_kill(pid_, limit, status);
  // The child has been reaped whether it ended by itself or was killed, so pid_ is cleared before
  // the result is judged. Being killed or ended by a signal gives -1.
  pid_ = -1;
  if (!ended || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testsupport
