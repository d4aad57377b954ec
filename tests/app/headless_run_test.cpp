// The editor run the way run.sh runs it without a display: through
// scripts/run_headless.sh, on an Xvfb of its own. A Ctrl-C in the terminal (SIGINT to the
// script's whole process group) must reach the program alone, which then saves all four
// project files and ends with exit code 0 before the server is stopped; so must a
// terminal's hangup (SIGHUP to the same group); and an editor whose X server goes away
// under it must still run its exit saves, end with its own exit code and say why on
// standard error. The tests' own display is not used.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "support/child_wait.h"
#include "support/test_dirs.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// One line, as the editor never writes it: a graph.json that differs afterwards was saved.
constexpr const char* kGraph = R"({"group_name": "Root", "components": [{"type": "Null", "name": "A", "id": 1}]})";
constexpr const char* kProjectFiles[] = {"graph.json", "resources.json", "variables.json", "sequencer.json"};

// The script started in a process group of its own (as a terminal's foreground job is),
// with no DISPLAY and SIGINT at its default, on the editor in dir.
pid_t start_headless_editor(const fs::path& dir) {
  const std::string script = SOLVANE_SOURCE_DIR "/scripts/run_headless.sh";
  const std::string binary = SOLVANE_BINARY_DIR "/bin/solvane";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("stdout.txt", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(126);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl("/bin/bash", "bash", script.c_str(), binary.c_str(), "-ui", "-project", "x", "-assets", "./",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// Waits (bounded) for the editor's first frame; the display number the script named on
// standard error, or -1 when the run ended first or never got there.
int wait_for_first_frame(const fs::path& dir, pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    if (testsupport::read_file(dir / "app_log.txt").find("\"Created frame\"") != std::string::npos) {
      const std::string err = testsupport::read_file(dir / "stderr.txt");
      const size_t at = err.find("(display :");
      return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + 10);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

// The script's X server: its child process named Xvfb; 0 when it has none (any more).
pid_t server_of(pid_t script) {
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string stat = testsupport::read_file(it->path() / "stat");
    // "pid (comm) state ppid ...": the name may hold spaces, so it is read up to the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(Xvfb)") == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == script)
      return static_cast<pid_t>(std::atol(stat.c_str()));
  }
  return 0;
}

struct HeadlessRun {
  int exit_code = -1;
  int display = -1;
  std::string err;
};

// The process's start time (in clock ticks after boot, the 22nd field of its stat), or
// empty when there is no such process: with its number, it names one process, where the
// number alone may have been given to another one since.
std::string start_time(pid_t pid) {
  const std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return "";
}

// True while that same process runs (a zombie has ended).
bool running(pid_t pid, const std::string& started) {
  const std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         !started.empty() && start_time(pid) == started;
}

// Starts the editor through the script, ends it with end(script, server) once it drew
// its first frame, and waits for the script to end.
template <typename End>
HeadlessRun run_and_end(const fs::path& dir, End end) {
  fs::create_directories(dir / "projects/x");
  testsupport::write_file(dir / "projects/x/graph.json", kGraph);
  HeadlessRun run;
  pid_t pid = start_headless_editor(dir);
  run.display = wait_for_first_frame(dir, pid);
  const pid_t server = server_of(pid);
  const std::string server_started = server > 0 ? start_time(server) : "";
  if (run.display >= 0 && server > 0) {
    // Let the loop run a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    end(pid, server);
  } else {
    ADD_FAILURE() << "the editor never drew its first frame on the script's server\n"
                  << testsupport::read_file(dir / "stderr.txt");
  }
  int status = 0;
  if (!testsupport::wait_child_or_kill(pid, std::chrono::seconds(120), status)) {
    kill(-pid, SIGKILL);
    ADD_FAILURE() << "the run did not end";
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = testsupport::read_file(dir / "stderr.txt");
  if (WIFSIGNALED(status)) run.err += "(the script was ended by signal " + std::to_string(WTERMSIG(status)) + ")\n";
  // The script stops its server however the command ended; one still running (the
  // script was killed) is stopped here, so no test leaves one behind.
  if (server > 0 && running(server, server_started)) {
    ADD_FAILURE() << "the X server of display :" << run.display << " was left running";
    kill(server, SIGTERM);
  }
  return run;
}

void expect_all_files_saved(const fs::path& dir) {
  for (const char* file : kProjectFiles) EXPECT_TRUE(fs::exists(dir / "projects/x" / file)) << file;
  EXPECT_NE(testsupport::read_file(dir / "projects/x/graph.json"), kGraph) << "graph.json was not saved";
}

TEST(HeadlessRun, CtrlCReachesTheProgramAloneWhichSavesBeforeTheServerStops) {
  const fs::path dir = testsupport::fresh_dir();
  HeadlessRun run = run_and_end(dir, [](pid_t group, pid_t) { kill(-group, SIGINT); });
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_all_files_saved(dir);
  // The script said it runs on Xvfb and where to look instead.
  EXPECT_NE(run.err.find("No display: running on Xvfb"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("-record"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("display was lost"), std::string::npos) << run.err;
}

// A terminal closed under the script: SIGHUP to its whole process group. The program
// hears it as a quit, saves and ends with exit code 0; the script waits for that before
// it stops the server (the display is not lost under the saves) and ends with it.
TEST(HeadlessRun, AHangupReachesTheProgramWhichSavesBeforeTheServerStops) {
  const fs::path dir = testsupport::fresh_dir();
  HeadlessRun run = run_and_end(dir, [](pid_t group, pid_t) { kill(-group, SIGHUP); });
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_all_files_saved(dir);
  EXPECT_EQ(run.err.find("display was lost"), std::string::npos) << run.err;
}

// The words of a shell command: each argument single-quoted.
std::string shell_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += quoted + "' ";
  }
  return out;
}

// run.sh's arguments for the program (scripts/run_args.sh): the sample production only
// when no project is named, the repository's asset folder and a shader cache under
// build/ unless given, options in any case, arguments with blanks kept whole.
TEST(RunScript, ProgramArgumentsOpenANamedProjectAloneAndKeepTheDefaultsOtherwise) {
  struct Row {
    std::vector<std::string> given;
    std::vector<std::string> passed;
  } rows[] = {
      {{}, {"-project", "demo", "-assets", "assets/", "-shader_tmp", "build/shader_cache"}},
      {{"-ui", "-record"}, {"-project", "demo", "-ui", "-record", "-assets", "assets/", "-shader_tmp", "build/shader_cache"}},
      {{"-project", "x"}, {"-project", "x", "-assets", "assets/", "-shader_tmp", "build/shader_cache"}},
      {{"-project", "a", "-Project", "my show"},
       {"-project", "a", "-Project", "my show", "-assets", "assets/", "-shader_tmp", "build/shader_cache"}},
      {{"-PROJECT", "x", "-Assets", "data/", "-SHADER_TMP", "/tmp/c"},
       {"-PROJECT", "x", "-Assets", "data/", "-SHADER_TMP", "/tmp/c"}},
  };
  const fs::path dir = testsupport::fresh_dir();
  for (const Row& row : rows) {
    const std::string label = testing::PrintToString(row.given);
    std::vector<std::string> command{"/bin/bash", "-c",
                                     "source \"$0\" && solvane_run_args \"$@\" && printf '%s\\n' \"${RUN_ARGS[@]}\"",
                                     SOLVANE_SOURCE_DIR "/scripts/run_args.sh"};
    command.insert(command.end(), row.given.begin(), row.given.end());
    ASSERT_EQ(std::system((shell_words(command) + "> '" + (dir / "args.txt").string() + "'").c_str()), 0) << label;
    std::string expected;
    for (const std::string& arg : row.passed) expected += arg + "\n";
    EXPECT_EQ(testsupport::read_file(dir / "args.txt"), expected) << label;
  }
}

// The headless script's one line names what a run without -record can add, and says
// what a run with it does instead.
TEST(RunScript, TheHeadlessNoticeSuggestsRecordOnlyWhenItIsNotGiven) {
  const fs::path dir = testsupport::fresh_dir();
  for (const char* option : {"-ui", "-Record"}) {
    const bool recording = std::string(option) == "-Record";
    const std::string command = shell_words({"/bin/bash", SOLVANE_SOURCE_DIR "/scripts/run_headless.sh", "/bin/true",
                                             "-project", "x", option}) +
                                "2> '" + (dir / "err.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << option;
    const std::string err = testsupport::read_file(dir / "err.txt");
    EXPECT_NE(err.find("No display: running on Xvfb (display :"), std::string::npos) << err;
    EXPECT_EQ(err.find("Add -record") != std::string::npos, !recording) << err;
    EXPECT_EQ(err.find("-record writes every frame as a PNG file under !frames/") != std::string::npos, recording)
        << err;
  }
}

TEST(HeadlessRun, AnEditorWhoseXServerEndsStillSavesAndSaysSo) {
  const fs::path dir = testsupport::fresh_dir();
  HeadlessRun run = run_and_end(dir, [](pid_t, pid_t server) { kill(server, SIGTERM); });
  EXPECT_EQ(run.exit_code, kExitDisplayLost) << run.err;
  expect_all_files_saved(dir);
  EXPECT_NE(run.err.find("The display was lost; the program ended as on a window close, after its exit saves"),
            std::string::npos)
      << run.err;
  EXPECT_NE(testsupport::read_file(dir / "app_log.txt").find("The display was lost"), std::string::npos);
}

}  // namespace
