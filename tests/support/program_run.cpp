#include "support/program_run.h"

#include <gtest/gtest.h>
// After gtest: X11's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "support/child_wait.h"
#include "support/test_dirs.h"
#include "support/x11_windows.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// type: KeyPress or KeyRelease.
void send_key(Display* display, Window window, KeySym symbol, int type) {
  XKeyEvent key{};
  key.type = type;
  key.display = display;
  key.window = window;
  key.root = DefaultRootWindow(display);
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(display, symbol);
  XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
  XFlush(display);
}

void press_escape(Display* display, Window window) { send_key(display, window, XK_Escape, KeyPress); }

// Pressed, and let go a while later: an editor at a few frames a second takes the two
// in separate frames all the same (its input queue), the pause only makes it likelier.
void tap_key(Display* display, Window window, const std::string& name) {
  const KeySym symbol = XStringToKeysym(name.c_str());
  if (symbol == NoSymbol) {
    ADD_FAILURE() << "no key named " << name;
    return;
  }
  send_key(display, window, symbol, KeyPress);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  send_key(display, window, symbol, KeyRelease);
}

void end_run(Display* display, pid_t pid, Ending ending) {
  // The window is looked up again now: one found earlier may have closed with its
  // program since, and the X server gives a closed client's window numbers to the next
  // client, which would be another test's program on this display.
  switch (ending) {
    case Ending::kCloseWindow:
      if (const Window window = find_window_of(display, pid)) send_close(display, window);
      break;
    case Ending::kEscapeKey:
      if (const Window window = find_window_of(display, pid)) press_escape(display, window);
      break;
    case Ending::kSigint:
      kill(pid, SIGINT);
      break;
    case Ending::kSigterm:
      kill(pid, SIGTERM);
      break;
    case Ending::kSighup:
      kill(pid, SIGHUP);
      break;
    case Ending::kTwoSignalsAtOnce:
      kill(pid, SIGSTOP);
      kill(pid, SIGINT);
      kill(pid, SIGTERM);
      kill(pid, SIGCONT);
      break;
  }
}

// Waits (bounded) until app_log.txt in dir holds text; answers false, with the status,
// when the program ended first.
bool wait_for_log(const std::filesystem::path& dir, const std::string& text, pid_t pid, int& status) {
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    if (read_file(dir / "app_log.txt").find(text) != std::string::npos) return true;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "app_log.txt never held <" << text << ">";
  return true;
}

// The validation layer for the program's own device, with the synchronization checks:
// the layer reads its settings from the working folder and writes every error into
// validation.txt there.
void enable_validation(const std::filesystem::path& dir, std::vector<std::string>& environment) {
  write_file(dir / "vk_layer_settings.txt",
             "khronos_validation.report_flags = error\n"
             "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
             "khronos_validation.log_filename = validation.txt\n"
             "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n");
  environment.push_back("VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation");
}

pid_t start(const std::filesystem::path& dir, std::vector<std::string> args, const std::vector<std::string>& environment,
            int stdout_fd, const ProgramUser* user = nullptr);

// The reading end of a program's stdout pipe: what comes is copied into stdout.txt
// until Leave, which closes the end, so that the program's next write meets a pipe
// without a reader.
class StdoutReader {
 public:
  StdoutReader(const std::filesystem::path& file, int fd) : fd_(fd) {
    thread_ = std::thread([this, file] {
      FILE* out = std::fopen(file.c_str(), "wb");
      pollfd poll_fd{fd_, POLLIN, 0};
      char buffer[4096];
      while (!leave_.load()) {
        if (poll(&poll_fd, 1, 50) <= 0) continue;
        const ssize_t got = read(fd_, buffer, sizeof(buffer));
        if (got <= 0) break;
        if (out) std::fwrite(buffer, 1, static_cast<size_t>(got), out);
      }
      if (out) std::fclose(out);
    });
  }
  ~StdoutReader() { Leave(); }
  void Leave() {
    leave_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::atomic<bool> leave_{false};
  std::thread thread_;
};

// One attempt of run_program_in_window.
ProgramRun run_once(Display* display, const std::filesystem::path& dir, const std::vector<std::string>& args,
                    const ProgramRunOptions& options) {
  ProgramRun result;
  std::vector<std::string> environment = options.environment;
  // A test that sets the layer up itself keeps its own settings.
  const bool own_layers = std::any_of(environment.begin(), environment.end(), [](const std::string& entry) {
    return entry.rfind("VK_INSTANCE_LAYERS", 0) == 0;
  });
  if (!own_layers) enable_validation(dir, environment);
  std::unique_ptr<StdoutReader> reader;
  pid_t pid = -1;
  if (options.stdout_reader_leaves) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for the program's stdout";
      return result;
    }
    pid = start(dir, args, environment, ends[1]);
    close(ends[1]);
    reader = std::make_unique<StdoutReader>(dir / "stdout.txt", ends[0]);
  } else {
    pid = start_program(dir, args, environment);
  }
  int status = 0;
  bool exited = false;
  std::optional<Clock::time_point> ended_at;
  const auto deadline = Clock::now() + options.ready_limit;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    const Window window = find_window_of(display, pid);
    if (window && (options.ready_output_text.empty() ||
                   read_file(dir / "stdout.txt").find(options.ready_output_text) != std::string::npos)) {
      result.window_seen = true;
      char* name = nullptr;
      if (XFetchName(display, window, &name) && name) {
        result.title = name;
        XFree(name);
      }
      if (!options.ready_log_text.empty() && !wait_for_log(dir, options.ready_log_text, pid, status)) {
        exited = true;
        break;
      }
      if (reader) reader->Leave();
      if (!options.ready_key.empty()) {
        if (const Window target = find_window_of(display, pid)) tap_key(display, target, options.ready_key);
        std::this_thread::sleep_for(options.settle);
      }
      const double cpu_before = process_cpu_seconds(pid);
      const auto linger_began = Clock::now();
      std::this_thread::sleep_for(options.linger);
      result.linger_cpu_seconds = process_cpu_seconds(pid) - cpu_before;
      result.linger_wall_seconds = std::chrono::duration<double>(Clock::now() - linger_began).count();
      end_run(display, pid, options.ending);
      ended_at = Clock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!exited) {
    exited = wait_child_or_kill(pid, options.exit_limit, status);
    if (!exited) ADD_FAILURE() << "the program did not end in time (it was killed)";
    if (exited && ended_at)
      result.ending_took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *ended_at);
  }
  result.exit_code = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string messages = read_file(dir / "validation.txt");
  if (!messages.empty()) ADD_FAILURE() << "validation errors of the program:\n" << messages.substr(0, 4000);
  return result;
}

}  // namespace

namespace {

// start_program with the program's stdout on stdout_fd, or on stdout.txt for -1.
pid_t start(const std::filesystem::path& dir, std::vector<std::string> args, const std::vector<std::string>& environment,
            int stdout_fd, const ProgramUser* user) {
  const std::string binary = SOLVANE_BINARY_DIR "/bin/solvane";
  const char* shared_cache = std::getenv("SOLVANE_TEST_SHADER_CACHE");
  // Ahead of the caller's options, so that an option the test leaves without its value
  // stays without one.
  if (shared_cache && std::find(args.begin(), args.end(), "-shader_tmp") == args.end())
    args.insert(args.begin(), {"-shader_tmp", shared_cache});
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = environment;

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (stdout_fd >= 0 ? dup2(stdout_fd, STDOUT_FILENO) < 0 : !freopen("stdout.txt", "w", stdout)) _exit(126);
    if (!freopen("stderr.txt", "w", stderr)) _exit(126);
    // A SIGINT or SIGHUP this test program ignores (or the one who started it) would
    // stay ignored in the program; so would a SIGPIPE.
    for (int signal_number : {SIGINT, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
    if (user && (setgroups(user->groups.size(), user->groups.data()) != 0 || setgid(user->gid) != 0 ||
                 setuid(user->uid) != 0))
      _exit(126);
    for (std::string& entry : entries) {
      if (entry.find('=') == std::string::npos)
        unsetenv(entry.c_str());
      else
        putenv(entry.data());
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

pid_t start_program(const std::filesystem::path& dir, std::vector<std::string> args,
                    const std::vector<std::string>& environment, const ProgramUser* user) {
  return start(dir, std::move(args), environment, -1, user);
}

// The 14th and 15th fields of its stat, in clock ticks.
double process_cpu_seconds(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0.0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int wait_program(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  if (!wait_child_or_kill(pid, limit, status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun run_program_in_window(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                 const ProgramRunOptions& options) {
  ProgramRun result;
  Display* display = open_display();
  if (!display) {
    ADD_FAILURE() << "no X display (run the window tests under xvfb-run)";
    return result;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = run_once(display, dir, args, options);
    const bool refused = !result.window_seen && result.exit_code == 1 &&
                         read_file(dir / "app_log.txt").find("Failed to create the window") != std::string::npos;
    if (!refused) break;
  }
  XCloseDisplay(display);
  return result;
}

}  // namespace testsupport
