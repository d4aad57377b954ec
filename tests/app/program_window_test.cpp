// The built program on the X display the tests run under: it opens its window, runs its
// loop, and ends cleanly with exit code 0 when the window is closed or when it is sent
// SIGINT, SIGTERM or SIGHUP (a closed terminal's hangup, however many signals it comes
// as); a second request ends it at once.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/project_loader.h"
#include "app/startup.h"
#include "editor/shell/ui.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project/project_backups.h"
#include "engine/core/project_context.h"
#include "engine/core/resource/resources_file.h"
#include "support/program_run.h"
#include "support/pty_shell.h"
#include "support/renderer_hooks.h"
#include "support/test_dirs.h"
#include "support/timeline_hooks.h"
#include "support/wav_bytes.h"
#include "support/x11_windows.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/log.h"
#include "timeline/sequencer.h"

namespace {

// The program's stderr less GLFW's note that it cannot iconify a full-screen window
// without a window manager: the tests' X server has none, and GLFW writes the note
// whenever another test's window takes the focus.
std::string console_errors(const std::filesystem::path& dir) {
  std::istringstream in(testsupport::read_file(dir / "stderr.txt"));
  std::string kept, line;
  while (std::getline(in, line))
    if (line.rfind("Glfw Error 65544: X11: Iconification of full screen windows", 0) != 0) kept += line + "\n";
  return kept;
}

using testsupport::Ending;
using testsupport::ProgramRun;

ProgramRun run_and_close(const std::filesystem::path& dir, std::vector<std::string> args,
                         Ending ending = Ending::kCloseWindow) {
  return testsupport::run_program_in_window(dir, args, {.ending = ending});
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
    ProgramRun run = run_and_close(dir, row.args);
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
    // The device and swapchain lines stay on stdout; stderr stays empty on a clean run
    // (no validation errors, no task scheduler warnings).
    EXPECT_NE(out.find("backbuffer:0x"), std::string::npos) << label << out;
    EXPECT_EQ(console_errors(dir), "") << label;
  }
}

// The player takes the track its timeline names from below the asset folder ("-assets"
// moves it too); a missing track is one error line, after which the production plays on
// the application timer until the window is closed; "-record" never opens the music.
TEST(ProgramMusic, ThePlayerOpensTheNamedTrackOrPlaysOnWithoutItAndRecordingNeverOpensIt) {
  struct Row {
    const char* label;  // also the scratch folder's tag
    const char* assets;
    bool track_present;
    bool record;
    const char* line;  // in the log; null: no music line at all
  } rows[] = {
      {"missing", "./", false, false, "Failed to open music track <./music/beat.wav>: no such file"},
      {"under_assets", "data/", true, false, "Opened music track <data/music/beat.wav>: 1.000 s, 22050 Hz, 1 channels"},
      {"recording", "./", true, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::filesystem::path dir = testsupport::fresh_dir(row.label);
    const std::filesystem::path assets = dir / row.assets;
    std::filesystem::create_directories(assets / "projects/p");
    testsupport::write_file(assets / "projects/p/graph.json", "{}");
    testsupport::write_file(assets / "projects/p/sequencer.json",
                            R"({"global": {"audio_track_name": "music/beat.wav", "export_time_to_global": true,)"
                            R"( "export_variables": true, "frame_current": 0, "frame_end": 31000, "loop_start": 0,)"
                            R"( "loop_end": 0, "loop_enabled": false, "preview_selected_layer": false,)"
                            R"( "auto_keyframe_enabled": true},)"
                            R"( "projects": [{"name": "p", "ranges": [{"frame_start": 0, "frame_end": 31000}]}]})");
    if (row.track_present) testsupport::write_file(assets / "music/beat.wav", audiotest::s16_mono_wav(22050, 22050));
    std::vector<std::string> args{"-project", "p", "-assets", row.assets};
    if (row.record) args.push_back("-record");
    ProgramRun run = run_and_close(dir, args);
    EXPECT_TRUE(run.window_seen);
    EXPECT_EQ(run.exit_code, 0);
    const std::string log = testsupport::read_file(dir / "app_log.txt");
    const std::string used = testsupport::read_file(dir / "resources_used.txt");
    if (row.line) {
      EXPECT_NE(log.find("\"Music output: "), std::string::npos) << log;
      EXPECT_NE(log.find(row.line), std::string::npos) << log;
      EXPECT_NE(used.find("/music/beat.wav'"), std::string::npos) << used;
    } else {
      EXPECT_EQ(log.find("Music output"), std::string::npos) << log;
      EXPECT_EQ(log.find("music track"), std::string::npos) << log;
      EXPECT_EQ(used.find("beat.wav"), std::string::npos) << used;
    }
    // No complaints of sound back ends on the console.
    EXPECT_EQ(console_errors(dir), "");
  }
}

// Every file under dir (relative path to contents); dir itself, where a file names it,
// reads as "<dir>".
std::map<std::string, std::string> files_under(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  const std::string folder = dir.string();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string contents = testsupport::read_file(entry.path());
    for (size_t at = contents.find(folder); at != std::string::npos; at = contents.find(folder, at))
      contents.replace(at, folder.size(), "<dir>");
    files[std::filesystem::relative(entry.path(), dir).string()] = contents;
  }
  return files;
}

std::string names_of(const std::map<std::string, std::string>& files) {
  std::string names;
  for (const auto& [name, contents] : files) names += name + "\n";
  return names;
}

// A signal ends a run the way closing its window does: the loop ends, the exit
// callbacks save, exit code 0. SIGHUP (a terminal closed under the program) as much as
// SIGINT and SIGTERM. Each row runs the same project once ended by a window close and
// once per signal, and every run must leave the same files with the same contents. The
// logs and console output differ in time stamps and addresses only, so for them only
// their presence is compared; so for the record of the assets the run used, since a
// close lets the frame under way finish and a signal ends the loop before another (a
// frame may be long), which can leave an asset of a frame's start unused.
TEST(ProgramWindow, SignalsEndTheProgramAsClosingTheWindowDoes) {
  // A type that cannot be created: the editor then leaves graph.json as it is, whose
  // saved copy would carry the root group's new uuid of each run.
  const std::string graph =
      R"({"group_name": "Root", "components": [{"type": "DestroyModifier", "name": "A", "id": 1}]})";
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<const char*, Ending>> signals;
    bool saves_variables;  // the editor writes variables.json at exit
  } rows[] = {
      {"editor", {"-ui", "-project", "x", "-assets", "./"}, {{"SIGINT", Ending::kSigint}, {"SIGHUP", Ending::kSighup}},
       true},
      {"player", {"-project", "x", "-assets", "./"}, {{"SIGTERM", Ending::kSigterm}, {"SIGHUP", Ending::kSighup}},
       false},
  };
  const std::vector<std::string> run_output{"app_log.txt", "stdout.txt", "stderr.txt", "resources_used.txt"};
  const std::regex current_frame("\"frame_current\": -?[0-9]+");
  for (const Row& row : rows) {
    std::vector<std::pair<std::string, Ending>> endings{{"close", Ending::kCloseWindow}};
    endings.insert(endings.end(), row.signals.begin(), row.signals.end());
    std::vector<std::map<std::string, std::string>> left;
    for (const auto& [how, ending] : endings) {
      const std::string label = std::string(row.label) + ", " + how;
      auto dir = testsupport::fresh_dir(std::string(row.label) + "_" + how);
      std::filesystem::create_directories(dir / "projects/x");
      testsupport::write_file(dir / "projects/x/graph.json", graph);
      // Ended once the loop runs: a signal while the projects still load ends the program
      // before any exit save is set up, which a close cannot do.
      ProgramRun result =
          testsupport::run_program_in_window(dir, row.args, {.ending = ending, .ready_log_text = "\"Created frame\""});
      EXPECT_TRUE(result.window_seen) << label;
      EXPECT_EQ(result.exit_code, 0) << label;
      EXPECT_EQ(std::filesystem::exists(dir / "projects/x/variables.json"), row.saves_variables) << label;
      std::map<std::string, std::string> files = files_under(dir);
      for (const std::string& name : run_output) {
        EXPECT_EQ(files.count(name), 1u) << label << ": " << name;
        files[name].clear();
      }
      // The editor writes its window layout at exit only once the user-interface library
      // has read it, at its first frame, which a run ended that early has not drawn: on
      // a loaded machine the editor's run may leave it or not.
      files.erase("imgui.ini");
      // The editor's timeline settles its current frame on the clock in every frame, and
      // the timeline file keeps where it stood at exit: that one number depends on how
      // long the run took.
      for (auto& [name, contents] : files) contents = std::regex_replace(contents, current_frame, "\"frame_current\": N");
      left.push_back(std::move(files));
    }
    for (size_t k = 1; k < left.size(); ++k) {
      const std::string label = std::string(row.label) + ", " + endings[k].first;
      ASSERT_EQ(names_of(left[0]), names_of(left[k])) << label;
      for (const auto& [name, contents] : left[0]) EXPECT_EQ(contents, left[k][name]) << label << ": " << name;
    }
  }
}

// A second signal ends the program at once, whatever the loop is doing: nothing more is
// drawn or saved (the editor's exit save of variables.json does not happen) and the
// exit code is 128 + the number of the signal that ended it.
TEST(ProgramWindow, ASecondSignalEndsTheProgramAtOnce) {
  auto dir = testsupport::fresh_dir();
  std::filesystem::create_directories(dir / "projects/x");
  testsupport::write_file(dir / "projects/x/graph.json", "{}");
  ProgramRun run = run_and_close(dir, {"-ui", "-project", "x", "-assets", "./"}, Ending::kTwoSignalsAtOnce);
  EXPECT_TRUE(run.window_seen);
  EXPECT_TRUE(run.exit_code == 128 + SIGINT || run.exit_code == 128 + SIGTERM) << run.exit_code;
  EXPECT_FALSE(std::filesystem::exists(dir / "projects/x/variables.json"));
}

// A graph of one component the editor can create: its exit save lays the file out anew,
// so a graph.json that differs afterwards was saved.
constexpr const char* kSavedGraph = R"({"group_name": "Root", "components": [{"type": "Null", "name": "A", "id": 1}]})";
constexpr const char* kEditorExitFiles[] = {"graph.json", "resources.json", "variables.json", "sequencer.json"};

// The editor's console piped into a reader that has gone (the pager it was piped into,
// closed while the editor runs): the editor's next console line meets a pipe without a
// reader. It runs on, saves all four files when its window is closed and ends with exit
// code 0; the console stops with one line in app_log.txt, where the log goes on.
TEST(ProgramWindow, AConsolePipeWithoutItsReaderNeitherEndsTheEditorNorStopsItsSaves) {
  const auto dir = testsupport::fresh_dir();
  testsupport::write_file(dir / "projects/x/graph.json", kSavedGraph);
  ProgramRun run = testsupport::run_program_in_window(
      dir, {"-ui", "-project", "x", "-assets", "./"},
      {.ready_log_text = "\"Created frame\"", .stdout_reader_leaves = true});
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0) << "-1: ended by a signal";
  for (const char* file : kEditorExitFiles) EXPECT_TRUE(std::filesystem::exists(dir / "projects/x" / file)) << file;
  EXPECT_NE(testsupport::read_file(dir / "projects/x/graph.json"), kSavedGraph) << "graph.json was not saved";
  // What the reader saw before it left.
  EXPECT_NE(testsupport::read_file(dir / "stdout.txt").find("\"Created frame\""), std::string::npos);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  const std::string stopped =
      "\"The console cannot be written to (Broken pipe); the log goes on in app_log.txt only\"\n";
  const size_t at = log.find(stopped);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(stopped, at + 1), std::string::npos) << "said more than once";
  EXPECT_NE(log.find("Saving cvar tree node <> to <./projects/x/variables.json>", at), std::string::npos)
      << "the exit saves' lines after it are missing";
}

// The editor as the foreground job of an interactive shell on a pseudo-terminal, the
// terminal then closed: the shell resends its SIGHUP and the kernel hangs up the
// foreground group, about a millisecond apart. One hangup is one request to end: every
// run saves all four files and ends with exit code 0. Also with its console piped into
// a reader on the terminal (`solvane -ui | less`), which the hangup ends as well. Two
// runs of each: the two signals land as one often enough that one run proves little.
TEST(ProgramWindow, ATerminalClosedUnderTheEditorEndsItOnceWithItsSaves) {
  const std::string binary = SOLVANE_BINARY_DIR "/bin/solvane";
  const char* shared_cache = std::getenv("SOLVANE_TEST_SHADER_CACHE");
  const std::string cache = shared_cache ? std::string(" -shader_tmp '") + shared_cache + "'" : "";
  for (const char* reader : {"", " | cat"}) {
    for (int run = 0; run < 2; ++run) {
      const std::string label = std::string("run ") + std::to_string(run) + (*reader ? ", piped" : "");
      const auto dir = testsupport::fresh_dir();
      testsupport::write_file(dir / "projects/x/graph.json", kSavedGraph);
      testsupport::InteractiveShell shell;
      ASSERT_TRUE(shell.started()) << label;
      shell.Type("cd '" + dir.string() + "' && " + binary + cache + " -ui -project x -assets ./" + reader);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (testsupport::read_file(dir / "app_log.txt").find("\"Created frame\"") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pid_t editor = 0;
      for (pid_t pid : shell.Descendants())
        if (testsupport::read_file("/proc/" + std::to_string(pid) + "/comm") == "solvane\n") editor = pid;
      ASSERT_GT(editor, 0) << label << ": the editor is not running\n" << testsupport::read_file(dir / "app_log.txt");
      ASSERT_EQ(shell.ForegroundGroup(), getpgid(editor)) << label;
      shell.Hangup();
      int status = 0;
      ASSERT_TRUE(shell.WaitFor(editor, std::chrono::seconds(120), status)) << label << ": never ended";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << label << ": " << (WIFSIGNALED(status) ? "killed by a signal" : "exit code " + std::to_string(WEXITSTATUS(status)));
      for (const char* file : kEditorExitFiles)
        EXPECT_TRUE(std::filesystem::exists(dir / "projects/x" / file)) << label << ": " << file;
      EXPECT_NE(testsupport::read_file(dir / "projects/x/graph.json"), kSavedGraph) << label << ": graph.json was not saved";
    }
  }
}

// Started with standard input, output and error closed (a launcher that closes them):
// the editor opens them on /dev/null, so its console lines never reach the X connection
// that would otherwise take descriptor 1. It shows its first frame, and SIGTERM ends it
// with its saves and exit code 0.
TEST(ProgramWindow, TheEditorStartedWithItsStandardStreamsClosedRunsAndSavesAtSigterm) {
  const auto dir = testsupport::fresh_dir();
  testsupport::write_file(dir / "projects/x/graph.json", kSavedGraph);
  const std::string binary = SOLVANE_BINARY_DIR "/bin/solvane";
  std::vector<std::string> args{binary, "-ui", "-project", "x", "-assets", "./"};
  if (const char* cache = std::getenv("SOLVANE_TEST_SHADER_CACHE")) args.insert(args.begin() + 1, {"-shader_tmp", cache});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (int signal_number : {SIGINT, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ready = false;
  int status = 0;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    ready = testsupport::read_file(dir / "app_log.txt").find("\"Created frame\"") != std::string::npos;
    if (!ready && waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ready) << "no first frame\n" << testsupport::read_file(dir / "app_log.txt");
  kill(pid, SIGTERM);
  EXPECT_EQ(testsupport::wait_program(pid, std::chrono::seconds(30)), 0) << "-1: killed, or ended by a signal";
  for (const char* file : kEditorExitFiles) EXPECT_TRUE(std::filesystem::exists(dir / "projects/x" / file)) << file;
  EXPECT_NE(testsupport::read_file(dir / "projects/x/graph.json"), kSavedGraph) << "graph.json was not saved";
}

// An asset folder given by a path of more than a thousand characters (folders nested in
// the test's scratch folder) is the one the editor loads and saves. The working folder's
// own assets/ is neither read nor written: its graph stays, and so does what a save of a
// killed program left beside it, which start-up's clean-up would remove there.
TEST(ProgramWindow, AnAssetFolderOfMoreThanAThousandCharactersIsTheOneLoadedAndSaved) {
  const auto dir = testsupport::fresh_dir();
  std::filesystem::path far = dir;
  for (int level = 0; far.string().size() < 1100; ++level) far /= "level_" + std::to_string(level) + "_of_a_deep_asset_tree";
  const std::string far_graph = R"({"group_name": "Root", "components": [{"type": "Null", "name": "Far", "id": 1}]})";
  testsupport::write_file(far / "projects/x/graph.json", far_graph);
  const std::map<std::string, std::string> near = {
      {"graph.json", R"({"group_name": "Root", "components": [{"type": "Null", "name": "Near", "id": 1}]})"},
      {"graph.json.999999-1.tmp", "{\"cut"}};
  for (const auto& [name, contents] : near) testsupport::write_file(dir / "assets/projects/x" / name, contents);

  const std::string assets = far.string() + "/";
  ProgramRun run = testsupport::run_program_in_window(dir, {"-ui", "-project", "x", "-assets", assets},
                                                      {.ready_log_text = "\"Created frame\""});
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("\"New base path for assets:<" + assets + ">\""), std::string::npos) << log;
  for (const char* file : kEditorExitFiles) EXPECT_TRUE(std::filesystem::exists(far / "projects/x" / file)) << file;
  const std::string saved = testsupport::read_file(far / "projects/x/graph.json");
  EXPECT_NE(saved, far_graph) << "graph.json was not saved";
  EXPECT_NE(saved.find("\"Far\""), std::string::npos) << saved;
  std::map<std::string, std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "assets/projects/x"))
    left[entry.path().filename().string()] = testsupport::read_file(entry.path());
  EXPECT_EQ(left, near);
}

// run_program_in_window while a thread of this test spins; `spinner_share` is the share
// of a core the spinner got meanwhile: what a program that never waits would get.
ProgramRun run_beside_spinner(const std::filesystem::path& dir, const std::vector<std::string>& args,
                              const testsupport::ProgramRunOptions& options, double& spinner_share) {
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    auto thread_cpu = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
    };
    const double cpu_began = thread_cpu();
    const auto began = std::chrono::steady_clock::now();
    volatile uint64_t sink = 0;
    while (!stop.load(std::memory_order_relaxed)) sink = sink + 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    spinner_share = wall > 0.0 ? (thread_cpu() - cpu_began) / wall : 0.0;
  });
  const ProgramRun run = testsupport::run_program_in_window(dir, args, options);
  stop = true;
  spinner.join();
  return run;
}

// A scratch folder whose assets hold the repository's shaders, internal data, loader
// image and projects/empty.
std::filesystem::path folder_with_the_empty_project() {
  namespace fs = std::filesystem;
  const fs::path source = SOLVANE_SOURCE_DIR;
  const fs::path dir = testsupport::fresh_dir();
  fs::create_directories(dir / "assets/projects");
  for (const char* asset : {"shaders", "internal", "dummy.png"}) {
    fs::copy(source / "assets" / asset, dir / "assets" / asset, fs::copy_options::recursive);
  }
  fs::copy(source / "projects/empty", dir / "assets/projects/empty", fs::copy_options::recursive);
  return dir;
}

// The player on the repository's empty project presents nothing, so no present paces its
// loop: each iteration rests until the monitor's next refresh or an event, and the layer
// it clears holds the clear values already. Over a few seconds the running program keeps
// a small share of one core, and the window's close still ends it at once. What a loop
// that does not rest takes is whatever the machine gives it: most of a core when idle,
// a fraction on a busy machine. So the bound is the lower of 0.3 of a core and 0.8 of
// what a thread of this test that spins meanwhile gets: a spinning loop, whose main
// thread alone takes as much as the spinner, passes neither on an idle machine nor on a
// crowded one; resting costs a few hundredths of a core here, about a tenth with five
// times more runnable threads than cores, where the spinner still got 0.15. Run without
// the validation layer, whose own work is not the program's.
TEST(ProgramWindow, ThePlayerOnAnEmptyProjectRests) {
  const std::filesystem::path dir = folder_with_the_empty_project();

  testsupport::ProgramRunOptions options;
  // Measured from the loop's first frame (the frame timer is made there) on, past
  // start-up's prewarm.
  options.ready_log_text = "\"Created frame\"";
  options.linger = std::chrono::seconds(4);
  options.environment = {"VK_INSTANCE_LAYERS"};
  double spinner_share = 0.0;
  const ProgramRun run =
      run_beside_spinner(dir, {"-project", "empty", "-assets", "assets/"}, options, spinner_share);
  ASSERT_TRUE(run.window_seen) << testsupport::read_file(dir / "app_log.txt");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_GT(run.linger_wall_seconds, 3.0);
  const double share = run.linger_cpu_seconds / run.linger_wall_seconds;
  std::printf("the player on an empty project: %.2f CPU s over %.2f s, %.3f of a core; a spinning thread: %.3f\n",
              run.linger_cpu_seconds, run.linger_wall_seconds, share, spinner_share);
  EXPECT_LT(share, std::min(0.3, 0.8 * spinner_share));
}

// The editor on the empty project, paused with Space, rests as the player does: with
// the timeline stopped and no input it waits for the window's events between frames.
// Measured as the player is above, against a spinning thread of this test, but with a
// higher ceiling: the rest ends four times a second in a whole editor frame, some 0.2 of
// a core here and about 0.12 on two crowded cores (where the spinner got 0.3), while an
// editor that keeps drawing takes a core or more. One that missed the Space key keeps
// its clock running and draws on, and fails too. Input arriving while it rests is
// handled by the editor's window scenarios, which pause it before their clicks and keys.
TEST(ProgramWindow, ThePausedEditorOnAnEmptyProjectRests) {
  const std::filesystem::path dir = folder_with_the_empty_project();

  testsupport::ProgramRunOptions options;
  options.ready_log_text = "First frame presented";
  options.ready_limit = std::chrono::seconds(120);
  options.ready_key = "space";
  // Past the frames that follow the key (the editor draws a few after any input).
  options.settle = std::chrono::seconds(2);
  options.linger = std::chrono::seconds(4);
  options.environment = {"VK_INSTANCE_LAYERS"};
  double spinner_share = 0.0;
  const ProgramRun run =
      run_beside_spinner(dir, {"-ui", "-project", "empty", "-assets", "assets/"}, options, spinner_share);
  ASSERT_TRUE(run.window_seen) << testsupport::read_file(dir / "app_log.txt");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_GT(run.linger_wall_seconds, 3.0);
  const double share = run.linger_cpu_seconds / run.linger_wall_seconds;
  std::printf("the paused editor on an empty project: %.2f CPU s over %.2f s, %.3f of a core; a spinning thread: %.3f\n",
              run.linger_cpu_seconds, run.linger_wall_seconds, share, spinner_share);
  EXPECT_LT(share, std::min(0.4, 0.8 * spinner_share));
}

}  // namespace

namespace {

// The program started on bad project files: the problem is an error line in
// app_log.txt and the user's file is byte for byte what it was. Bad variables still
// let the project run (exit code 0 when its window closes); a project without any
// graph cannot be loaded and ends the program with exit code 10.
TEST(ProgramWindow, BadProjectFilesAreReportedAndLeftUntouched) {
  struct Row {
    const char* label;
    bool make_project;
    const char* variables;  // null: no variables.json
    const char* error;
    int exit_code;
  } rows[] = {
      {"missing project folder", false, nullptr, "Failed to load cvar file <projects/p/variables.json>", 10},
      {"empty variables.json", true, "", "Malformed cvar file <./projects/p/variables.json>", 0},
      {"truncated variables.json", true, "{\"branch_name\": \"\", \"variables\": [{\"name\": \"lev",
       "Malformed cvar file <./projects/p/variables.json>", 0},
      {"wrong types", true, "{\"branch_name\": \"\", \"open\": \"yes\"}", "\"open\" must be a boolean", 0},
  };
  for (const Row& row : rows) {
    auto dir = testsupport::fresh_dir("bad_input");
    std::filesystem::path file = dir / "projects" / "p" / "variables.json";
    if (row.make_project) {
      std::filesystem::create_directories(file.parent_path());
      testsupport::write_file(file.parent_path() / "graph.json", "{}");
    }
    if (row.variables) testsupport::write_file(file, row.variables);
    ProgramRun run = run_and_close(dir, {"-project", "p", "-assets", "./"});
    if (row.exit_code == 0) {
      EXPECT_TRUE(run.window_seen) << row.label;
    }
    EXPECT_EQ(run.exit_code, row.exit_code) << row.label;
    std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_NE(log.find(row.error), std::string::npos) << row.label << "\n" << log;
    if (row.variables) {
      EXPECT_EQ(testsupport::read_file(file), row.variables) << row.label;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "projects" / "p")) << row.label;  // nothing made in its place
    }
  }
}

// A sequencer.json larger than the whole-file readers take (64 GB, sparse, so no disk is
// used; its size read as 32 bits is 0) is refused at once with their line, as a timeline
// that cannot be read: the player plays on, ends with exit code 0 and leaves it as it was.
TEST(ProgramWindow, ATimelineFilePastTheWholeFileBoundIsRefusedAndThePlayerPlaysOn) {
  const std::filesystem::path dir = testsupport::fresh_dir();
  const std::filesystem::path timeline = dir / "projects/p/sequencer.json";
  std::filesystem::create_directories(timeline.parent_path());
  testsupport::write_file(dir / "projects/p/graph.json", "{}");
  testsupport::write_file(timeline, "{}");
  constexpr std::uintmax_t kSize = std::uintmax_t{64} << 30;
  std::filesystem::resize_file(timeline, kSize);
  ProgramRun run = run_and_close(dir, {"-project", "p", "-assets", "./"});
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("LoadFile: Failed to find a file: projects/p/sequencer.json"), std::string::npos) << log;
  EXPECT_EQ(std::filesystem::file_size(timeline), kSize);
  std::filesystem::remove(timeline);
}

// Bad graphs and resources of an otherwise sound project: each problem is its log
// line, the rest of the project loads and runs (exit code 0 on close), and a graph that
// cannot be read at all ends the program with exit code 10. The user's files are byte
// for byte what they were. The asset folder sits two levels down in the scratch folder
// so that a path stepping out of it still lands in the scratch folder, on a real file;
// beside the good texture there is also a FIFO, which no writer ever opens.
TEST(ProgramWindow, BadGraphsAndResourcesAreReportedAndLeftUntouched) {
  const std::string png = testsupport::read_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "fuzz/corpus/png/rgb8.png");
  ASSERT_FALSE(png.empty());
  const std::string good_texture = R"({"name": "good", "path": "textures/good.png"})";
  struct Row {
    const char* label;
    std::string graph;
    std::string resources;  // empty: no resources.json
    std::vector<const char*> lines;  // each must be in app_log.txt
    int exit_code;
    std::vector<const char*> unread = {};  // files that must not be in resources_used.txt
  } rows[] = {
      {"unknown component type",
       R"({"group_name": "Root", "components": [{"type": "NoSuchType", "name": "Stranger", "id": 1}]})", "",
       {"Unknown component type <NoSuchType> of component <Stranger>; skipped"}, 0},
      {"cycle in the graph",
       R"({"group_name": "Root", "components": [
          {"type": "Null", "name": "A", "id": 1, "inputs": [{"name": "in", "outputs": [20]}], "outputs": [{"id": 10}]},
          {"type": "Null", "name": "B", "id": 2, "inputs": [{"name": "in", "outputs": [10]}], "outputs": [{"id": 20}]}]})",
       "", {}, 0},
      {"missing texture", "{}",
       R"({"texture_resources": [{"name": "gone", "path": "textures/gone.png"}, )" + good_texture + "]}",
       {"Texture <gone>: <textures/gone.png> could not be loaded; registered without a texture"}, 0},
      {"corrupt png", "{}",
       R"({"texture_resources": [{"name": "broken", "path": "textures/broken.png"}, )" + good_texture + "]}",
       {"Texture <broken>: <textures/broken.png> could not be loaded; registered without a texture"}, 0},
      {"fifo as texture", "{}",
       R"({"texture_resources": [{"name": "pipe", "path": "textures/fifo.png"}, )" + good_texture + "]}",
       {"LoadFile: textures/fifo.png is not a regular file (fifo)",
        "Texture <pipe>: <textures/fifo.png> could not be loaded; registered without a texture"},
       0, {"fifo.png"}},
      {"texture outside the asset folder", "{}",
       R"({"texture_resources": [{"name": "outside", "path": "../../outside.png"}, )" + good_texture + "]}",
       {"texture_resources[0] skipped: the path <../../outside.png> is outside the asset folder"}, 0,
       {"outside.png"}},
      {"empty graph.json", "", "",
       {"Failed to parse json content", "The graph <projects/p/graph.json> of project <p> could not be loaded; exiting"},
       10},
      {"truncated graph.json", R"({"group_name": "Root", "components": [{"type": "Nu)", "",
       {"Failed to parse json content", "The graph <projects/p/graph.json> of project <p> could not be loaded; exiting"},
       10},
  };
  for (const Row& row : rows) {
    auto dir = testsupport::fresh_dir("bad_graph");
    std::filesystem::path assets = dir / "game" / "assets";
    std::filesystem::path project = assets / "projects" / "p";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(assets / "textures");
    testsupport::write_file(project / "graph.json", row.graph);
    if (!row.resources.empty()) testsupport::write_file(project / "resources.json", row.resources);
    testsupport::write_file(assets / "textures" / "good.png", png);
    testsupport::write_file(assets / "textures" / "broken.png", png.substr(0, png.size() / 2));
    ASSERT_EQ(mkfifo((assets / "textures" / "fifo.png").c_str(), 0600), 0);
    testsupport::write_file(dir / "outside.png", png);  // "../../outside.png" from the asset folder
    ProgramRun run = run_and_close(dir, {"-project", "p", "-assets", "game/assets/"});
    if (row.exit_code == 0) {
      EXPECT_TRUE(run.window_seen) << row.label;
    }
    EXPECT_EQ(run.exit_code, row.exit_code) << row.label;
    std::string log = testsupport::read_file(dir / "app_log.txt");
    for (const char* line : row.lines) EXPECT_NE(log.find(line), std::string::npos) << row.label << ": " << line << "\n" << log;
    if (row.exit_code == 0) {
      // The good texture beside the bad one still loads.
      if (!row.resources.empty()) {
        EXPECT_EQ(log.find("<textures/good.png> could not be loaded"), std::string::npos) << row.label;
      }
    }
    std::string used = testsupport::read_file(dir / "resources_used.txt");
    for (const char* file : row.unread) EXPECT_EQ(used.find(file), std::string::npos) << row.label << ": " << file << "\n" << used;
    EXPECT_EQ(testsupport::read_file(project / "graph.json"), row.graph) << row.label;
    if (!row.resources.empty()) {
      EXPECT_EQ(testsupport::read_file(project / "resources.json"), row.resources) << row.label;
    }
    EXPECT_EQ(testsupport::read_file(assets / "textures" / "good.png"), png) << row.label;
    EXPECT_EQ(testsupport::read_file(assets / "textures" / "broken.png"), png.substr(0, png.size() / 2)) << row.label;
    EXPECT_EQ(testsupport::read_file(dir / "outside.png"), png) << row.label;
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The project files a run writes at exit, in a compact form no writer produces: a
// sound file that is saved comes back with other bytes, one that is not keeps these.
// The editor saves all four at exit; the player saves only the timeline, and only when
// the run changed it, which a run without edits never does.
struct ProjectFile {
  const char* name;
  const char* sound;
};
const ProjectFile kProjectFiles[] = {
    {"variables.json", R"({"branch_name":"","variables":[{"name":"level","type":0,"value":{"v":0.5}}]})"},
    {"sequencer.json",
     R"({"global":{"frame_end":300,"frame_current":0,"loop_start":0,"loop_end":0},)"
     R"("projects":[{"name":"p","ranges":[{"frame_start":0,"frame_end":300}]}]})"},
    {"graph.json", R"({"groups":[{"group_name":"g"}]})"},
    {"resources.json", R"({"scene_uri_resources":[{"name":"s","path":"scenes/s.gltf"}]})"},
};

// Every file the program writes at exit or into backups, broken three ways, in both
// modes. A file that did not load whole is byte for byte what it was after the run,
// with its load error in app_log.txt and, where the mode would have saved it, one
// warning that the save was skipped. The editor saves the sound files beside it as
// usual, so the run did reach its exit saves; the player leaves every file as it was. A
// graph with a component of an unknown type loads
// in part; a graph the loader refuses as a whole (a wrongly typed group flag, a group
// uuid past 64 bits) ends the program at start-up with exit code 10, before anything
// is saved. A project's resources file holds no numbers, so it has no out-of-range row.
void expect_files_that_did_not_load_whole_left_byte_for_byte(bool editor) {
  struct Broken {
    const char* file;
    std::string text;
    const char* load_error;
  };
  struct Run {
    const char* label;
    std::vector<Broken> broken;
    int exit_code;
  } runs[] = {
      {"unparsable",
       {{"variables.json", R"({"branch_name": "", "variables": [],})",
         "Malformed cvar file <./projects/p/variables.json>: [json.exception.parse_error.101]"},
        {"sequencer.json", R"({"global": {}, "projects": [],})",
         "Malformed sequencer file <projects/p/sequencer.json>: not JSON: [json.exception.parse_error.101]"},
        {"resources.json", R"({"scene_uri_resources": [{"name": "s", "path": "scenes/s.gltf"})",
         "Failed to parse resources file <projects/p/resources.json>"},
        {"graph.json", R"({"components": [{"type": "NoSuchType", "name": "Stranger", "id": 1}], "groups": [{}]})",
         "Unknown component type <NoSuchType> of component <Stranger>; skipped"}},
       0},
      {"wrongly typed",
       {{"variables.json", R"({"branch_name": "", "open": "yes"})", "\"open\" must be a boolean"},
        {"sequencer.json", R"({"projects": [{"name": "p", "frame_start": 0, "frame_end": "90"}]})",
         "Malformed sequencer file <projects/p/sequencer.json>: at projects[0]: \"frame_end\" must be an integer"},
        {"resources.json", R"({"scene_uri_resources": [{"name": 3, "path": "scenes/s.gltf"}]})",
         "scene_uri_resources[0] skipped: \"name\" must be a string"}},
       0},
      {"number out of range",
       {{"variables.json", R"({"branch_name": "", "variables": [{"name": "level", "type": 0, "value": {"v": 1e39}}]})",
         "\"v\" is out of range: 1e+39, at <:level>"},
        {"sequencer.json", R"({"projects": [{"name": "p", "ranges": [{"frame_start": 40, "frame_end": 99999999999}]}]})",
         "Malformed sequencer file <projects/p/sequencer.json>: at projects[0].ranges[0]: \"frame_end\" is out of range: "
         "99999999999"}},
       0},
      {"timeline settings incomplete",
       {{"sequencer.json", R"({"global": {"frame_end": 300, "frame_current": 0, "loop_start": 0}})",
         "Malformed sequencer file <projects/p/sequencer.json>: at global: \"loop_end\" is missing"}},
       0},
      {"graph wrongly typed", {{"graph.json", R"({"groups": [{"group_name": "g", "group_is_open": 1}]})",
                                "Malformed graph file <projects/p/graph.json> at <groups[0]/>: \"group_is_open\" must be a boolean"}},
       10},
      {"graph number out of range", {{"graph.json", R"({"group_uuid": 1e30, "groups": [{"group_name": "g"}]})",
                                      "Malformed graph file <projects/p/graph.json> at <top level>: \"group_uuid\" must be an unsigned integer"}},
       10},
  };
  for (const Run& run : runs) {
    {
      const std::string label = std::string(run.label) + (editor ? " (editor)" : " (player)");
      auto dir = testsupport::fresh_dir("exit_saves");
      const fs::path project = dir / "projects" / "p";
      fs::create_directories(project);
      std::map<std::string, std::string> before;
      for (const ProjectFile& file : kProjectFiles) before[file.name] = file.sound;
      for (const Broken& broken : run.broken) before[broken.file] = broken.text;
      for (const auto& [name, text] : before) testsupport::write_file(project / name, text);

      std::vector<std::string> args{"-project", "p", "-assets", "./"};
      if (editor) args.insert(args.begin(), "-ui");
      ProgramRun result = run_and_close(dir, args);
      EXPECT_EQ(result.exit_code, run.exit_code) << label;
      const std::string log = testsupport::read_file(dir / "app_log.txt");

      for (const ProjectFile& file : kProjectFiles) {
        const std::string where = label + ": " + file.name;
        const std::string warning = std::string("\"Not saving <projects/p/") + file.name +
                                    ">: it did not load whole in this run (";
        const bool saved = run.exit_code == 0 && editor;
        auto broken = std::find_if(run.broken.begin(), run.broken.end(),
                                   [&](const Broken& b) { return std::string(b.file) == file.name; });
        const std::string after = testsupport::read_file(project / file.name);
        if (broken == run.broken.end()) {
          // Sound: saved when the mode saves it, else untouched.
          EXPECT_EQ(after != before[file.name], saved) << where << "\n" << after;
          EXPECT_EQ(log.find(warning), std::string::npos) << where;
          continue;
        }
        EXPECT_EQ(after, broken->text) << where;
        EXPECT_NE(log.find(broken->load_error), std::string::npos) << where << "\n" << log;
        const size_t first = log.find(warning);
        if (saved) {
          EXPECT_NE(first, std::string::npos) << where << ": the skipped save is reported\n" << log;
          if (first == std::string::npos) continue;
          EXPECT_NE(log.find("); the file is left as it was\"", first), std::string::npos) << where;
          EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << where << ": one warning";
        } else {
          EXPECT_EQ(first, std::string::npos) << where << ": nothing would have saved it";
        }
      }
      // The refused frame_end was not taken: the player prewarms from the row's own start.
      if (!editor && std::string(run.label) == "number out of range") {
        const std::string out = testsupport::read_file(dir / "stdout.txt");
        EXPECT_NE(out.find("Prewarming fx. 1 frames....\n  . 0\n"), std::string::npos) << out;
      }
    }
  }
}

// Player and editor runs are two cases so that they can run side by side.
TEST(ProgramExitSaves, FilesThatDidNotLoadWholeAreLeftByteForByteByThePlayer) {
  expect_files_that_did_not_load_whole_left_byte_for_byte(false);
}

TEST(ProgramExitSaves, FilesThatDidNotLoadWholeAreLeftByteForByteByTheEditor) {
  expect_files_that_did_not_load_whole_left_byte_for_byte(true);
}

// The keyframes of a component the graph loader skipped (its type unknown) survive the
// exit in both modes, listed before those of a component that loaded: the player, which
// changed nothing, leaves sequencer.json byte for byte as it was (a file in another
// layout than the writer's, the skipped component's entry first); the editor saves it
// anew with both entries in the file's order. graph.json, which did not load whole, is
// left as it was by both.
TEST(ProgramExitSaves, TheTracksOfASkippedComponentStayInTheTimelineFileInTheirPlace) {
  const char* stranger_tracks =
      R"({"uuid": 77, "cvars": [{"uuid": 78, "active": true, "interpolated": true, "linear": false, )"
      R"("spherical": false, "keyframes": [{"frame": 10, "v0": 0.5, "v1": 0, "v2": 0, "v3": 0}]}]})";
  const char* ramp_tracks =
      R"({"uuid": 1001, "cvars": [{"uuid": 4242, "active": true, "interpolated": true, "linear": true, )"
      R"("spherical": false, "keyframes": [{"frame": 0, "v0": 1.0, "v1": 0.0, "v2": 0.0, "v3": 0.0}, )"
      R"({"frame": 200, "v0": 3.0, "v1": 0.0, "v2": 0.0, "v3": 0.0, "ease_in": true}]}]})";
  const std::string graph =
      R"({"components": [{"type": "NoSuchType", "name": "Stranger", "uuid": 77},)"
      R"( {"type": "ValueLinear", "name": "ramp", "id": 2, "uuid": 1001, "variables": {"branch_name": "ramp",)"
      R"( "variables": [{"name": "scale", "type": 0, "uuid": 4242, "value": {"v": 1.0}}]}}]})";
  const std::string timeline =
      std::string(R"({"global":{"frame_end":300,"frame_current":0,"loop_start":0,"loop_end":0},)"
                  R"("projects":[{"name":"p","ranges":[{"frame_start":0,"frame_end":300}]}],"components":[)") +
      stranger_tracks + "," + ramp_tracks + "]}";
  for (bool editor : {false, true}) {
    const std::string label = editor ? "editor" : "player";
    auto dir = testsupport::fresh_dir("skipped_tracks");
    const fs::path project = dir / "projects" / "p";
    fs::create_directories(project);
    for (const ProjectFile& file : kProjectFiles) testsupport::write_file(project / file.name, file.sound);
    testsupport::write_file(project / "graph.json", graph);
    testsupport::write_file(project / "sequencer.json", timeline);

    std::vector<std::string> args{"-project", "p", "-assets", "./"};
    if (editor) args.insert(args.begin(), "-ui");
    ProgramRun run = run_and_close(dir, args);
    EXPECT_EQ(run.exit_code, 0) << label;
    const std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_NE(log.find("Unknown component type <NoSuchType> of component <Stranger>; skipped"), std::string::npos)
        << label << "\n" << log;
    EXPECT_NE(log.find("No component with UUID 77 found"), std::string::npos) << label;
    EXPECT_EQ(log.find("Variable with UUID"), std::string::npos) << label << ": the ramp's track found its variable\n"
                                                                 << log;
    EXPECT_EQ(testsupport::read_file(project / "graph.json"), graph) << label;
    const std::string after = testsupport::read_file(project / "sequencer.json");
    if (!editor) {
      EXPECT_EQ(after, timeline) << label;
      continue;
    }
    EXPECT_NE(after.find("\n  \"components\": ["), std::string::npos) << label << ": saved at exit\n" << after;
    const nlohmann::json saved = nlohmann::json::parse(after, nullptr, false);
    ASSERT_TRUE(saved.is_object()) << label << "\n" << after;
    EXPECT_EQ(saved["components"], nlohmann::json::array({nlohmann::json::parse(stranger_tracks),
                                                          nlohmann::json::parse(ramp_tracks)}))
        << label << "\n" << after;
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Player start-up forces "Export Variables" and "Export Time To Global" on (off under
// "-record"); that is no change of the file's: a player run leaves a timeline file in
// the writer's own format byte for byte as it was, and says nothing about it.
TEST(ProgramExitSaves, APlayerRunLeavesTheTimelineFileAsItWas) {
  struct Row {
    const char* label;
    std::vector<std::string> extra_args;
    bool file_exports;  // the opposite of what the run forces
  } rows[] = {
      {"player", {}, false},
      {"player recording", {"-record"}, true},
  };
  for (const Row& row : rows) {
    auto dir = testsupport::fresh_dir("player_timeline");
    const fs::path project = dir / "projects" / "p";
    fs::create_directories(project);
    for (const ProjectFile& file : kProjectFiles) testsupport::write_file(project / file.name, file.sound);
    {
      // The file as the writer writes it.
      project_contexts_reset_for_tests();
      sequencer_reset_for_tests();
      ProjectContext* p = ProjectContext::Create("p");
      ProjectList.push_back(p);
      ProjectContext::MakeCurrent(p);
      Sequencer::ExportVariables = row.file_exports;
      Sequencer::GetSequence().exportTimeToGlobal = row.file_exports;
      Sequencer::GetSequence().frameCount = 31000;
      Sequencer::GetProjectRow(p)->ranges = {{0, 31000}};
      ASSERT_TRUE(SequencerManager::Save((project / "sequencer.json").string()));
      sequencer_reset_for_tests();
      project_contexts_reset_for_tests();
    }
    const std::string before = testsupport::read_file(project / "sequencer.json");
    std::vector<std::string> args{"-project", "p", "-assets", "./"};
    args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
    ProgramRun run = run_and_close(dir, args);
    EXPECT_TRUE(run.window_seen) << row.label;
    EXPECT_EQ(run.exit_code, 0) << row.label;
    EXPECT_EQ(testsupport::read_file(project / "sequencer.json"), before) << row.label;
    const std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_EQ(log.find("sequencer"), std::string::npos) << row.label << ": loaded and saved without a word\n" << log;
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// An editor session writes a backup through the real exit callbacks (run in this
// process, with the backup clock injected, as the frame driver steps the schedule);
// the built editor started with "-load_backup" then loads every file of the project
// from that backup, its variables included, and its exit saves put what it loaded into
// the project's own folder.
TEST(ProgramBackups, AnEditorBackupHoldsEveryFileAndLoadBackupRestoresThemAll) {
  auto dir = testsupport::fresh_dir("backup");
  const fs::path project = dir / "projects" / "p";
  fs::create_directories(project);
  const std::map<std::string, std::string> live = {
      {"variables.json", R"({"branch_name": "", "variables": [{"name": "level", "type": 0, "value": {"v": 0.75}}]})"},
      {"graph.json", R"({"groups": [{"group_name": "live"}]})"},
      {"sequencer.json",
       R"({"global": {"audio_track_name": "song.mp3", "frame_end": 31000, "frame_current": 0, "loop_start": 0, "loop_end": 0},)"
       R"( "projects": [{"name": "p", "ranges": [{"frame_start": 0, "frame_end": 500}]}]})"},
      {"resources.json", R"({"scene_uri_resources": [{"name": "s", "path": "scenes/s.gltf"}]})"},
      {"ui_state.json", R"({"windows": {"logger": false}})"},
  };
  for (const auto& [name, text] : live) testsupport::write_file(project / name, text);

  std::string backup;
  {
    testsupport::ScopedCwd cwd(dir);
    log_set_verbose(false);
    log_reset_for_tests();
    cmdline_store({"solvane", "-ui", "-project", "p", "-assets", "./"});
    dataSetBasePath("./");
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    sequencer_reset_for_tests();
    fileLoadStatusResetForTests();
    exit_callback_list().clear();

    // Start-up's order: the editor's callbacks, the renderer's hooks, the variables, the
    // project, the timeline.
    ProjectContext* p = ProjectContext::Create("p");
    ProjectList.push_back(p);
    ProjectContext::MakeCurrent(p);
    uiSetup();
    testsupport::RendererHooksScope renderer_hooks;
    renderer_hooks.fill_loaders().fill_materials();
    testsupport::TimelineHooksScope timeline_hooks;
    VariablesProject = p;
    ASSERT_NE(CvarTreeLoad("projects/p/variables.json"), nullptr);
    LoadResources(CurrentRegistry, p->ResourcesPath());
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = LoadFile(&state, p->GraphPath());
    ASSERT_NE(loaded, nullptr);
    adopt_loaded_graph(p->root.get(), loaded);
    graph_post_load(&state, p->root.get());
    state.Clear();
    SequencerManager::Load(p->SequencerPath());
    exit_callbacks_add(save_sequencer_callback);
    exit_callbacks_add(save_variables_callback);

    // The session's edits, which only the backup holds.
    CvarTreeFindVariable("level", CvarTreeGetRoot())->value[0] = 0.25f;
    p->root->AddGroup("edited");
    Sequencer::GetSequenceItemForProject(p)->ranges = {{0, 400}};

    static int64_t clock_ms = 0;
    clock_ms = 1000;
    backups_set_clocks_for_tests([] { return clock_ms; }, [] { return std::time_t{1700000000}; });
    UpdateBackups(ProjectList);
    clock_ms += 181000;
    UpdateBackups(ProjectList);
    backups_set_clocks_for_tests(nullptr, nullptr);
    backup = find_latest_backup(p->path);

    exit_callback_list().clear();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    sequencer_reset_for_tests();
    fileLoadStatusResetForTests();
    VariablesProject = nullptr;
    log_reset_for_tests();
    log_set_verbose(true);
  }
  ASSERT_NE(backup.find("projects/p/backup_"), std::string::npos) << backup;
  // The editor state goes into the backup as the session had it.
  EXPECT_NE(testsupport::read_file(dir / backup / "ui_state.json").find("\"logger\": false"), std::string::npos);
  for (const auto& [name, text] : live) {
    EXPECT_TRUE(fs::exists(dir / backup / name)) << name;
    EXPECT_EQ(testsupport::read_file(project / name), text) << name << ": a backup never writes the project's own";
  }

  ProgramRun run = run_and_close(dir, {"-ui", "-load_backup", "-project", "p", "-assets", "./"});
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("\"Loading cvar tree from <./" + backup + "/variables.json>\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"Loading project from backup: " + backup + "\""), std::string::npos) << log;
  for (const char* problem : {"could not be loaded", "Malformed", "Failed to parse", "Failed to find a file: projects/p",
                              "Failed to load cvar file", "Not saving"}) {
    EXPECT_EQ(log.find(problem), std::string::npos) << problem << "\n" << log;
  }
  // What the editor loaded is the backup's: its exit saves wrote it to the project.
  const std::string variables = testsupport::read_file(project / "variables.json");
  EXPECT_NE(variables.find("\"name\": \"level\""), std::string::npos) << variables;
  EXPECT_NE(variables.find("\"v\": 0.25"), std::string::npos) << variables;
  const std::string graph = testsupport::read_file(project / "graph.json");
  EXPECT_NE(graph.find("\"group_name\": \"live\""), std::string::npos) << graph;
  EXPECT_NE(graph.find("\"group_name\": \"edited\""), std::string::npos) << graph;
  const std::string sequencer = testsupport::read_file(project / "sequencer.json");
  EXPECT_NE(sequencer.find("\"frame_end\": 400"), std::string::npos) << sequencer;
  EXPECT_NE(sequencer.find("\"audio_track_name\": \"song.mp3\""), std::string::npos) << sequencer;
  const std::string resources = testsupport::read_file(project / "resources.json");
  EXPECT_NE(resources.find("\"path\": \"scenes/s.gltf\""), std::string::npos) << resources;
}

}  // namespace
