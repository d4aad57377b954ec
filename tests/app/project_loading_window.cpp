// The built program loading projects on the X display the tests run under: the sample
// production plays (loader image, prewarm, main loop) and ends cleanly, a graph that
// cannot be loaded ends the program with exit code 10 after its error line, many small
// projects show the loader image at a bounded rate, a quit signal while a long keyframe
// track, a large variable tree or a large editor state file loads ends the editor at
// once, saving nothing, and a project named twice is loaded and saved once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "support/project_scratch.h"
#include "support/sample_production.h"
#include "support/test_dirs.h"
#include "support/text_count.h"
#include "support/timing_bound.h"

namespace {

namespace fs = std::filesystem;
using testsupport::count_of;
using testsupport::copy_sample_production;
using testsupport::read_file;
using testsupport::write_file;

// Plays the sample production in `dir`: once its window is up and the prewarm done,
// the loop runs for `linger`, then the window is closed and the exit waited for.
testsupport::ProgramRun play_until_closed(const fs::path& dir, std::chrono::milliseconds linger, bool validation,
                                          const std::vector<std::string>& args = {"-project", "demo"}) {
  testsupport::ProgramRunOptions run;
  run.ready_output_text = "Prewarming fx.... 0\n";
  run.linger = linger;
  run.ready_limit = std::chrono::seconds(validation ? 90 : 60);
  run.exit_limit = std::chrono::seconds(60);
  // The Khronos validation layer reports through its own output (stdout) when the
  // program registers no messenger of its own.
  if (validation) run.environment = {"VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"};
  return testsupport::run_program_in_window(dir, args, run);
}

TEST(ProjectLoadingWindow, TheSampleProductionLoadsPrewarmsRunsAndEndsCleanly) {
  fs::path dir = testsupport::fresh_dir();
  copy_sample_production(dir);
  const std::string sequencer_before = read_file(dir / "assets/projects/demo/sequencer.json");

  // The run command of the README; a few loop iterations after the prewarm.
  // A cache of its own, empty: the run compiles every start-up stage.
  const testsupport::ProgramRun run = play_until_closed(
      dir, std::chrono::milliseconds(500), false, {"-project", "demo", "-shader_tmp", (dir / "cold_cache").string()});
  const std::string log = read_file(dir / "app_log.txt");
  ASSERT_TRUE(run.window_seen) << log;
  EXPECT_EQ(run.exit_code, 0) << log;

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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::path dir = testsupport::fresh_dir(row.label);
    fs::create_directories(dir / "assets/projects");
    if (row.folder) fs::create_directories(dir / "assets/projects/broken");
    if (row.graph) write_file(dir / "assets/projects/broken/graph.json", row.graph);
    // The program ends by itself before any window: the run is never ended from outside.
    const int code = testsupport::run_program_in_window(dir, {"-project", "broken"}).exit_code;
    const std::string log = read_file(dir / "app_log.txt");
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

// The same without a log file (a folder in the place of app_log.txt, which cannot be
// opened, as in a read-only working folder): the terminal cannot be sent to app_log.txt,
// so the log's error lines are on standard error themselves, the reason before the fatal
// line, each once.
TEST(ProjectLoadingWindow, WithoutALogFileABrokenGraphsReasonIsOnStandardError) {
  fs::path dir = testsupport::fresh_dir();
  fs::create_directories(dir / "assets/projects/broken");
  write_file(dir / "assets/projects/broken/graph.json", R"({"components": {}})");
  fs::create_directories(dir / "app_log.txt");
  const int code = testsupport::run_program_in_window(dir, {"-project", "broken"}).exit_code;
  const std::string err = read_file(dir / "stderr.txt");
  EXPECT_EQ(code, 10) << err;
  const size_t error = err.find("]\"Malformed graph file <projects/broken/graph.json>");
  const std::string fatal = "The graph <projects/broken/graph.json> of project <broken> could not be loaded; exiting";
  const size_t exiting = err.find("]\"" + fatal + "\"\n");
  ASSERT_NE(error, std::string::npos) << err;
  ASSERT_NE(exiting, std::string::npos) << err;
  EXPECT_LT(error, exiting);
  EXPECT_EQ(err.find(fatal, exiting + 2 + fatal.size()), std::string::npos) << "said twice\n" << err;
  EXPECT_EQ(err.find("app_log.txt says why"), std::string::npos) << err;
}

// The sample production in player mode with the validation layer, left running for a
// few seconds of its loop after the prewarm: no validation error or warning anywhere.
TEST(ProjectLoadingWindow, TheSampleProductionRunsWithoutValidationMessages) {
  fs::path dir = testsupport::fresh_dir();
  copy_sample_production(dir);
  // The layer's settings file in the working folder: errors and warnings, plus the
  // information message of its start, which shows the layer really ran.
  write_file(dir / "vk_layer_settings.txt",
             "khronos_validation.report_flags = error,warn,info\n"
             "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
             "khronos_validation.log_filename = stdout\n");
  // The loop runs on for a few seconds after the prewarm.
  const testsupport::ProgramRun run = play_until_closed(dir, std::chrono::seconds(5), true);
  const std::string log = read_file(dir / "app_log.txt");
  ASSERT_TRUE(run.window_seen) << log;
  EXPECT_EQ(run.exit_code, 0) << log;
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

// A production of many small projects, each playing its own ten frames. The player
// shows the loader image while they load, but at a bounded rate, not once per project
// (a present copies the whole window: more than a small project takes to load). The
// signal comes once loading is done: the prewarm stops, the loop ends, and the exit
// asks every project whether its timeline changed, which none did, so no file is
// written (each names its own project only; a save would name all of them).
TEST(ProjectLoadingWindow, ManySmallProjectsShowTheLoaderImageAtABoundedRateAndKeepTheirTimelines) {
  constexpr int kProjects = 150;
  const fs::path dir = testsupport::scratch_with_project("many_projects", "p000", R"({"group_name": "Root"})");
  std::vector<std::string> args = {"-assets", "assets/"};
  std::vector<std::string> timelines;
  for (int i = 0; i < kProjects; ++i) {
    char name[8];
    std::snprintf(name, sizeof(name), "p%03d", i);
    if (i > 0) testsupport::write_single_project(dir / "assets/projects", name, R"({"group_name": "Root"})");
    timelines.push_back(R"({"global": {"frame_current": 0, "frame_end": 1500, "loop_start": 0, "loop_end": 0}, )"
                        R"("projects": [{"name": ")" + std::string(name) + R"(", "ranges": [{"frame_start": )" +
                        std::to_string(10 * i) + R"(, "frame_end": )" + std::to_string(10 * i + 9) + "}]}]}");
    write_file(dir / "assets/projects" / name / "sequencer.json", timelines.back());
    args.insert(args.end(), {"-project", name});
  }

  testsupport::ProgramRunOptions options;
  options.ending = testsupport::Ending::kSigterm;
  options.ready_log_text = "\"ProjectLoading : ";
  options.linger = std::chrono::milliseconds(0);
  options.ready_limit = std::chrono::seconds(120);
  options.exit_limit = std::chrono::seconds(60);
  options.environment = {"VK_INSTANCE_LAYERS"};  // the presents' own cost is the point
  const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, args, options);
  const std::string log = read_file(dir / "app_log.txt");
  const std::string log_end = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  ASSERT_TRUE(run.window_seen) << log_end;
  EXPECT_EQ(run.exit_code, 0) << log_end;

  int loading_ms = -1, presented = -1, loaded = -1;
  const size_t timer = log.find("\"ProjectLoading : ");
  ASSERT_NE(timer, std::string::npos) << log_end;
  ASSERT_EQ(std::sscanf(log.c_str() + timer, "\"ProjectLoading : %dms", &loading_ms), 1);
  const size_t count = log.find("Loader image presented ");
  ASSERT_NE(count, std::string::npos) << log_end;
  ASSERT_EQ(std::sscanf(log.c_str() + count, "Loader image presented %d times while %d projects loaded", &presented,
                        &loaded),
            2)
      << log.substr(count, 80);
  EXPECT_EQ(loaded, kProjects);
  EXPECT_GE(presented, 1) << "the image shows as the first project loads";
  // One as loading begins and at most one per period (250 ms) after it: far fewer than
  // the projects, however slow the machine (one per project takes longer than that).
  EXPECT_LE(presented, 2 + loading_ms / 250) << "loading took " << loading_ms << " ms";
  for (int i = 0; i < kProjects; ++i) {
    char name[8];
    std::snprintf(name, sizeof(name), "p%03d", i);
    EXPECT_EQ(read_file(dir / "assets/projects" / name / "sequencer.json"), timelines[static_cast<size_t>(i)]) << name;
  }
}

// A camera whose "Position" is keyed at each of a million frames: a timeline of some
// 50 MB, written on one line (any save would lay it out otherwise), which takes the
// program seconds to read. The signal comes as the log says the timeline is loading;
// the editor saves every project file at exit, so a load that went on to the main loop
// would write them.
TEST(ProjectLoadingWindow, AQuitSignalWhileALongTrackLoadsEndsTheEditorAtOnceSavingNothing) {
  constexpr int kKeys = 1000000;
  std::string timeline =
      R"({"global": {"frame_current": 0, "frame_end": 1000000, "loop_start": 0, "loop_end": 0}, )"
      R"("projects": [{"name": "track", "ranges": [{"frame_start": 0, "frame_end": 1000000}]}], )"
      R"("components": [{"uuid": 103, "cvars": [{"uuid": 1103, "keyframes": [)";
  timeline.reserve(static_cast<size_t>(kKeys) * 60);
  for (int frame = 0; frame < kKeys; ++frame) {
    if (frame > 0) timeline += ", ";
    timeline += R"({"frame": )" + std::to_string(frame) + R"(, "v0": )" + std::to_string(frame % 100) +
                R"(, "v1": 0.5, "v2": -12, "v3": 0})";
  }
  timeline += "]}]}]}";

  std::chrono::milliseconds took{-1};
  const bool within = testsupport::within_bound_in_one_of(3, [&](int) {
    const fs::path dir = testsupport::scratch_with_project(
        "long_track", "track",
        R"({"group_name": "Root", "components": [{"type": "Camera", "name": "lens", "id": 3, "uuid": 103,
            "outputs": [{"id": 12}, {"id": 14}], "variables": {"branch_name": "lens", "variables": [
            {"name": "Position", "type": 5, "uuid": 1103, "value": {"x": 0, "y": 0, "z": -12}}]}}]})");
    const fs::path project = dir / "assets/projects/track";
    write_file(project / "sequencer.json", timeline);
    const std::string graph_before = read_file(project / "graph.json");
    const std::string variables_before = read_file(project / "variables.json");

    testsupport::ProgramRunOptions options;
    options.ending = testsupport::Ending::kSigterm;
    options.ready_log_text = "Loading the timeline of project <track>";
    options.linger = std::chrono::milliseconds(0);
    options.ready_limit = std::chrono::seconds(120);
    options.exit_limit = std::chrono::seconds(60);
    options.environment = {"VK_INSTANCE_LAYERS"};  // its own cost is not the point here
    const testsupport::ProgramRun run =
        testsupport::run_program_in_window(dir, {"-ui", "-project", "track", "-assets", "assets/"}, options);
    const std::string log = read_file(dir / "app_log.txt");
    const std::string log_end = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_TRUE(run.window_seen) << log_end;
    EXPECT_EQ(run.exit_code, 0) << log_end;
    std::printf("ended %.3f s after SIGTERM\n", run.ending_took.count() / 1000.0);
    std::fflush(stdout);  // before the next run forks
    EXPECT_GE(run.ending_took.count(), 0);
    EXPECT_NE(log.find("Loading the timeline <projects/track/sequencer.json> stopped: the program was asked to end"),
              std::string::npos)
        << log_end;
    EXPECT_NE(log.find("The program was asked to end while loading project <track>; it ends now and saves nothing"),
              std::string::npos)
        << log_end;
    EXPECT_EQ(log.find("First frame presented"), std::string::npos);
    EXPECT_TRUE(read_file(project / "sequencer.json") == timeline) << "the timeline file was written";
    EXPECT_EQ(read_file(project / "graph.json"), graph_before);
    EXPECT_EQ(read_file(project / "variables.json"), variables_before);
    took = run.ending_took;
    return run.window_seen && run.ending_took >= std::chrono::milliseconds(0) &&
           run.ending_took < std::chrono::seconds(3);
  });
  EXPECT_TRUE(within) << "it took " << took.count() << " ms in the last of three runs";
}

// A file the editor reads before any project loads, large enough to take a second or
// more: the signal comes as the log says it is loading (`loading_line`). The load stops
// with `stopped_line`, the program ends at once with exit code 0, saving nothing, and
// never logs `later_line`, which going on would reach first.
struct LargeFileQuit {
  const char* scratch;
  const char* project;
  const char* file;  // in the project's folder
  const char* loading_line;
  const char* stopped_line;
  const char* later_line;
};

void expect_a_quit_while_a_large_file_loads_ends_at_once(const LargeFileQuit& row, const std::string& text) {
  const fs::path dir = testsupport::scratch_with_project(row.scratch, row.project, R"({"group_name": "Root", "components": []})");
  const fs::path project = dir / "assets/projects" / row.project;
  write_file(project / row.file, text);
  const std::string graph_before = read_file(project / "graph.json");

  testsupport::ProgramRunOptions options;
  options.ending = testsupport::Ending::kSigterm;
  options.ready_log_text = row.loading_line;
  options.linger = std::chrono::milliseconds(0);
  options.ready_limit = std::chrono::seconds(120);
  options.exit_limit = std::chrono::seconds(60);
  options.environment = {"VK_INSTANCE_LAYERS"};  // its own cost is not the point here
  const testsupport::ProgramRun run =
      testsupport::run_program_in_window(dir, {"-ui", "-project", row.project, "-assets", "assets/"}, options);
  const std::string log = read_file(dir / "app_log.txt");
  const std::string log_end = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  ASSERT_TRUE(run.window_seen) << log_end;
  EXPECT_EQ(run.exit_code, 0) << log_end;
  std::printf("ended %.3f s after SIGTERM\n", run.ending_took.count() / 1000.0);
  EXPECT_GE(run.ending_took.count(), 0);
  EXPECT_LT(run.ending_took, std::chrono::seconds(3)) << "it took " << run.ending_took.count() << " ms";
  EXPECT_NE(log.find(row.stopped_line), std::string::npos) << log_end;
  EXPECT_NE(log.find(std::string("The program was asked to end while loading project <") + row.project +
                     ">; it ends now and saves nothing"),
            std::string::npos)
      << log_end;
  EXPECT_EQ(log.find(row.later_line), std::string::npos) << "the load went on";
  EXPECT_TRUE(read_file(project / row.file) == text) << row.file << " was written";
  EXPECT_EQ(read_file(project / "graph.json"), graph_before);
}

// Half a million variables in one branch of variables.json, on one line; the editor
// saves variables.json at exit, so a load that went on to the main loop would write it.
TEST(ProjectLoadingWindow, AQuitSignalWhileALargeVariableTreeLoadsEndsTheEditorAtOnceSavingNothing) {
  constexpr int kVariables = 500000;
  std::string variables = R"({"branch_name": "", "children": [{"branch_name": "globals", "variables": [)";
  variables.reserve(static_cast<size_t>(kVariables) * 56);
  for (int i = 0; i < kVariables; ++i) {
    if (i > 0) variables += ", ";
    variables += R"({"name": "speed )" + std::to_string(i) + R"(", "type": 0, "value": {"v": 0.5}})";
  }
  variables += "]}]}";
  expect_a_quit_while_a_large_file_loads_ends_at_once(
      {"large_tree", "tree", "variables.json", "Loading cvar tree from <",
       "Loading the cvar tree <projects/tree/variables.json> stopped: the program was asked to end",
       "Loading Graph for"},
      variables);
}

// An editor state file of some 60 MB (a view setting, then a long list a person or a
// tool added), read while the window opens.
TEST(ProjectLoadingWindow, AQuitSignalWhileALargeEditorStateFileLoadsEndsTheEditorAtOnceSavingNothing) {
  constexpr int kNotes = 1200000;
  std::string state = R"({"rendering": {"bbox": 1, "main": 0}, "notes": [)";
  state.reserve(static_cast<size_t>(kNotes) * 52);
  for (int i = 0; i < kNotes; ++i) {
    if (i > 0) state += ", ";
    state += R"({"frame": )" + std::to_string(i) + R"(, "label": "view", "x": 0.5, "y": -12})";
  }
  state += "]}";
  expect_a_quit_while_a_large_file_loads_ends_at_once(
      {"large_ui_state", "view", "ui_state.json", "Loading ui_state.json file from",
       "Loading the editor state <projects/view/ui_state.json> stopped: the program was asked to end",
       "Initialize solvane..."},
      state);
}

// "-project scene -project scene": one project, loaded once with one line saying so, so
// that its exit saves write each file once and the timeline keeps one row for it.
TEST(ProjectLoadingWindow, AProjectNamedTwiceIsLoadedAndSavedOnce) {
  const fs::path dir = testsupport::scratch_with_project("named_twice", "scene", R"({"group_name": "Root", "components": []})");
  const fs::path project = dir / "assets/projects/scene";
  testsupport::ProgramRunOptions options;
  options.ready_log_text = "First frame presented";
  options.environment = {"VK_INSTANCE_LAYERS"};
  const testsupport::ProgramRun run = testsupport::run_program_in_window(
      dir, {"-ui", "-project", "scene", "-project", "scene", "-assets", "assets/"}, options);
  const std::string log = read_file(dir / "app_log.txt");
  ASSERT_TRUE(run.window_seen) << log;
  EXPECT_EQ(run.exit_code, 0) << log;
  EXPECT_EQ(count_of(log, "Project <scene> is named more than once on the command line; it is loaded once"), 1u)
      << log;
  EXPECT_EQ(count_of(log, "Loading the timeline of project <scene>"), 1u) << log;

  const nlohmann::json timeline = nlohmann::json::parse(read_file(project / "sequencer.json"));
  ASSERT_EQ(timeline.at("projects").size(), 1u) << timeline.dump(2);
  EXPECT_EQ(timeline.at("projects")[0].at("name"), "scene");
  for (const fs::directory_entry& entry : fs::directory_iterator(project)) {
    EXPECT_EQ(entry.path().filename().string().find(".changed-"), std::string::npos) << entry.path();
  }
}

}  // namespace
