#include "support/program_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/child_wait.h"
#include "support/test_dirs.h"
#include "support/x11_windows.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

void end_run(Display* display, Window window, pid_t pid, Ending ending) {
  switch (ending) {
    case Ending::kCloseWindow:
      send_close(display, window);
      break;
    case Ending::kSigint:
      kill(pid, SIGINT);
      break;
    case Ending::kSigterm:
      kill(pid, SIGTERM);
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

}  // namespace

ProgramRun run_program_in_window(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                 const ProgramRunOptions& options) {
  ProgramRun result;
  Display* display = open_display();
  if (!display) {
    ADD_FAILURE() << "no X display (run the window tests under xvfb-run)";
    return result;
  }
  std::string binary = SOLVANE_BINARY_DIR "/bin/solvane";
  std::vector<std::string> arguments{binary};
  arguments.insert(arguments.end(), args.begin(), args.end());
  // The shader cache the tests share, when they are given one (shader_scratch.h).
  const char* shared_cache = std::getenv("SOLVANE_TEST_SHADER_CACHE");
  if (shared_cache && std::find(args.begin(), args.end(), "-shader_tmp") == args.end())
    arguments.insert(arguments.end(), {"-shader_tmp", shared_cache});
  std::vector<char*> argv;
  for (auto& arg : arguments) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment;
  enable_validation(dir, environment);

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("stdout.txt", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(126);
    // A SIGINT this test program ignores would stay ignored in the program.
    signal(SIGINT, SIG_DFL);
    for (auto& entry : environment) putenv(entry.data());
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  bool exited = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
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
      if (!options.ready_log_text.empty() && !wait_for_log(dir, options.ready_log_text, pid, status)) {
        exited = true;
        break;
      }
      // Let the loop run a moment before ending the run.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      end_run(display, window, pid, options.ending);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!exited) {
    exited = wait_child_or_kill(pid, std::chrono::seconds(120), status);
    if (!exited) ADD_FAILURE() << "the program did not end after its window was closed or it was signalled";
  }
  XCloseDisplay(display);
  result.exit_code = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string messages = read_file(dir / "validation.txt");
  if (!messages.empty()) ADD_FAILURE() << "validation errors of the program:\n" << messages.substr(0, 4000);
  return result;
}

}  // namespace testsupport
