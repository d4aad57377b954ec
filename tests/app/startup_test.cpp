/*
 * Checks start-up from two sides: some tests call the option reader, exit callbacks, project
 * contexts and mouse callback directly, while the others launch the built program and judge it by
 * exit code, log and standard error. The direct tests work on shared globals such as the stored
 * command line, ProjectList, CurrentProject, VariablesProject and the exit callback list, so a
 * test that fills the lists empties them before and after. Asset paths are relative to the working
 * folder, so tests that let exit callbacks run move into a fresh folder first. The program tests
 * go through run_program, and take the display away where the run must not get a window.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "app/startup.h"
#include "support/program_run.h"
#include "support/test_dirs.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

// The rows fix the reading rules: option names match in any case but project names keep theirs, so
// "scene" and "Scene" are two projects. "-ui" turns on verbose as well and changes the default
// asset folder, while "-debug" turns on verbose alone. An option's value is taken as it stands, so
// "-project -ui" names a project "-ui" and still starts the editor.
TEST(Startup, CommandLinesDecideModeProjectsAssetsAndWindowSize) {
  struct Row {
    std::vector<std::string> args;
    bool editor;
    bool verbose;
    std::vector<std::string> projects;
    std::string assets;
    int width;
    int height;
    std::string refused = "";  // "option <text> used" per refused size
    // A name is listed once however often it returns: a, b, a, a, b gives {a, b}.
    std::vector<std::string> repeated = {};
  } rows[] = {
      {{}, false, false, {"demo"}, "assets/", 1920, 1080},
      {{"-ui"}, true, true, {"demo"}, "../../Wendrix1/assets/", 1920, 1080},
      {{"-debug"}, false, true, {"demo"}, "assets/", 1920, 1080},
      {{"-DEMO"}, false, false, {"demo"}, "assets/", 1920, 1080},
      {{"-PROJECT", "a", "-Project", "b"}, false, false, {"a", "b"}, "assets/", 1920, 1080},
      {{"-project", "a", "-project"}, false, false, {"a"}, "assets/", 1920, 1080},
      // A project named again is loaded once, where it was first named.
      {{"-project", "scene", "-project", "scene"}, false, false, {"scene"}, "assets/", 1920, 1080, "", {"scene"}},
      {{"-project", "a", "-project", "b", "-PROJECT", "a", "-project", "a", "-project", "b"},
       false, false, {"a", "b"}, "assets/", 1920, 1080, "", {"a", "b"}},
      {{"-project", "scene", "-project", "Scene"}, false, false, {"scene", "Scene"}, "assets/", 1920, 1080},
      {{"-project", "-ui"}, true, true, {"-ui"}, "../../Wendrix1/assets/", 1920, 1080},
      {{"-assets", "data/"}, false, false, {"demo"}, "data/", 1920, 1080},
      {{"-ui", "-assets"}, true, true, {"demo"}, "../../Wendrix1/assets/", 1920, 1080},
      {{"-assets"}, false, false, {"demo"}, "assets/", 1920, 1080},
      {{"-width", "1024"}, false, false, {"demo"}, "assets/", 1920, 1080, "-width <1024> 1920;"},
      {{"-width", "3840", "-height", "1440"}, false, false, {"demo"}, "assets/", 3840, 1440},
      {{"-width", "abc", "-height", "1200"}, false, false, {"demo"}, "assets/", 1920, 1080,
       "-width <abc> 1920;-height <1200> 1080;"},
      {{"-WIDTH", "1280", "-height", "3841"}, false, false, {"demo"}, "assets/", 1280, 1080, "-height <3841> 1080;"},
      {{"-height"}, false, false, {"demo"}, "assets/", 1920, 1080, "-height <> 1080;"},
  };
  // Each row stores a whole new command line, so nothing carries over from the row before it.
  for (const auto& row : rows) {
    // The first element stands for the program's name; the options follow it.
    std::vector<std::string> args{"solvane"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    cmdline_store(args);
    StartupOptions options = startup_read_options();
    std::string label = testing::PrintToString(row.args);
    // False even for "-project a -project": a last option without a value is ignored once an
    // earlier one has named a project.
    EXPECT_FALSE(options.project_missing_value) << label;
    EXPECT_EQ(options.editor, row.editor) << label;
    EXPECT_EQ(options.verbose, row.verbose) << label;
    EXPECT_EQ(options.projects, row.projects) << label;
    EXPECT_EQ(options.asset_folder, row.assets) << label;
    EXPECT_EQ(options.width, row.width) << label;
    EXPECT_EQ(options.height, row.height) << label;
    // Joined into one string so that a single comparison covers number, order, value and fallback:
    // "-width abc -height 1200" gives "-width <abc> 1920;-height <1200> 1080;". A missing value
    // shows as "<>".
    std::string refused;
    for (const auto& size : options.refused_sizes)
      refused += size.option + " <" + size.value + "> " + std::to_string(size.used) + ";";
    EXPECT_EQ(refused, row.refused) << label;
    EXPECT_EQ(options.repeated_projects, row.repeated) << label;
  }
  // Here the valueless "-project" is the only one, so no project was named and the flag is set.
  cmdline_store({"solvane", "-ui", "-project"});
  EXPECT_TRUE(startup_read_options().project_missing_value);
}

TEST(Startup, ExitCallbacksRunOncePerProjectInOrderWithThatProjectCurrent) {
  auto dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  dataSetBasePath("assets/");
  // Earlier tests may have left projects or callbacks behind, and either would add entries to
  // calls.
  project_contexts_reset_for_tests();
  exit_callback_list().clear();
  for (const char* name : {"a", "b", "c"}) {
    ProjectList.push_back(ProjectContext::Create(name));
    // A context's path is "projects/<name>" under the asset base, hence this folder.
    std::filesystem::create_directories(dir / "assets/projects" / name);
  }
  std::vector<std::string> calls;
  // CurrentProject is read when the callback runs, not when it is added, so the recorded name
  // shows which project was current for that call.
  exit_callbacks_add([&] { calls.push_back("first:" + CurrentProject->name); });
  exit_callbacks_add([&] { calls.push_back("second:" + CurrentProject->name); });
  startup_run_exit_callbacks();
  // Projects form the outer loop and callbacks the inner one: three projects and two callbacks
  // give six calls, with project a finished before b begins.
  EXPECT_EQ(calls, (std::vector<std::string>{"first:a", "second:a", "first:b", "second:b", "first:c",
                                              "second:c"}));
  // The callbacks hold a reference to calls, so they must leave the list before this test returns.
  exit_callback_list().clear();
  project_contexts_reset_for_tests();
}

TEST(Startup, ProjectContextsAndTheCurrentProject) {
  project_contexts_reset_for_tests();
  ProjectContext* a = ProjectContext::Create("a");
  ProjectContext* b = ProjectContext::Create("b");
  // The paths carry no asset base; they are relative to it.
  EXPECT_EQ(a->path, "projects/a");
  EXPECT_EQ(a->GraphPath(), "projects/a/graph.json");
  EXPECT_EQ(a->ResourcesPath(), "projects/a/resources.json");
  EXPECT_EQ(a->SequencerPath(), "projects/a/sequencer.json");
  EXPECT_EQ(a->root->uuid, 0u);
  EXPECT_EQ(a->root->name, "");
  EXPECT_TRUE(a->root->enabled && a->root->open && a->root->gizmo);
  ProjectContext::MakeCurrent(b);
  EXPECT_EQ(CurrentProject, b);
  // MakeCurrent moves three globals together. The registry and root pointers are borrowed from the
  // context, which owns both objects.
  EXPECT_EQ(CurrentRegistry, b->registry.get());
  EXPECT_EQ(CurrentRoot, b->root.get());
  project_contexts_reset_for_tests();
}

// With 4 as second argument, button 0 sets press to 1 and button 2 sets it to 2; with 3, press
// returns to 0. The position is taken on that last call too.
TEST(Startup, MouseCallbackKeepsPressStateAndPosition) {
  mouse_button_callback(0, 4, 10, 20);
  EXPECT_EQ(Mouse.press, 1);
  EXPECT_FLOAT_EQ(Mouse.x, 10.0f);
  mouse_button_callback(2, 4, 11, 21);
  EXPECT_EQ(Mouse.press, 2);
  mouse_button_callback(2, 3, 12, 22);
  EXPECT_EQ(Mouse.press, 0);
  EXPECT_FLOAT_EQ(Mouse.y, 22.0f);
}

TEST(Startup, VariablesAreSavedOnlyForTheProjectTheTreeWasLoadedFrom) {
  auto dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  // Reset after entering the new folder, so that logging starts afresh there.
  log_reset_for_tests();
  dataSetBasePath("assets/");
  cmdline_store({"solvane", "-ui", "-project", "a", "-project", "b"});
  project_contexts_reset_for_tests();
  exit_callback_list().clear();
  for (const char* name : {"a", "b"}) {
    ProjectList.push_back(ProjectContext::Create(name));
    std::filesystem::create_directories(dir / "assets/projects" / name);
  }
  // This text is not JSON, so a save over it could not go unnoticed.
  testsupport::write_file(dir / "assets/projects/a/variables.json", "a's own values");
  VariablesProject = ProjectList[1];  // the tree came from b, the last project named
  exit_callbacks_add(save_variables_callback);
  // The callback runs once for a and once for b, and must itself tell which of them is
  // VariablesProject.
  startup_run_exit_callbacks();
  EXPECT_EQ(testsupport::read_file(dir / "assets/projects/a/variables.json"), "a's own values");
  // No such file existed for b, so finding the key proves that the save happened.
  EXPECT_NE(testsupport::read_file(dir / "assets/projects/b/variables.json").find("\"branch_name\": \"\""),
            std::string::npos);
  exit_callback_list().clear();
  project_contexts_reset_for_tests();
  // It points to a context from the list just reset and must not be left for later tests.
  VariablesProject = nullptr;
  log_reset_for_tests();
}

// Runs the built program in a scratch folder (it ends by itself at once); its exit code.
int run_program(const std::filesystem::path& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {}) {
  // A bare variable name in environment, as the callers below pass, takes that variable away from
  // the program. The wait is bounded so that a hung program cannot hold the test for ever.
  return testsupport::wait_program(testsupport::start_program(dir, args, environment), std::chrono::seconds(60));
}

TEST(StartupProgram, ProjectWithoutValueExits10WithTheErrorInTheLogAndOnStandardError) {
  auto dir = testsupport::fresh_dir();
  EXPECT_EQ(run_program(dir, {"-project"}), 10);
  std::string log = testsupport::read_file(dir / "app_log.txt");
  // The escape is the terminal code for red, which marks an error. The text between this prefix
  // and the message is not fixed here, so the two are searched for separately.
  EXPECT_NE(log.find("\x1b[31m[solvane_main : "), std::string::npos) << log;
  EXPECT_NE(log.find("]\"-project param requires a value\"\n"), std::string::npos) << log;
  EXPECT_EQ(testsupport::read_file(dir / "stdout.txt"), "");  // not verbose in player mode
  EXPECT_EQ(testsupport::read_file(dir / "stderr.txt"), "-project param requires a value\n");
}

// An asset folder the system refuses ends the program before anything is read or cleaned
// up anywhere: exit code 10, the reason in the log and on standard error. Going on with
// another folder (the working folder's assets/) would load and save another tree: its
// stale temporary file, which start-up's clean-up removes, stays. Run without a display,
// the program would otherwise end at the window with exit code 1.
TEST(StartupProgram, AnAssetFolderTheSystemRefusesEndsTheProgramBeforeAnythingLoads) {
  const auto dir = testsupport::fresh_dir();
  testsupport::write_file(dir / "assets/projects/x/graph.json", "{}");
  testsupport::write_file(dir / "assets/projects/x/graph.json.999999-1.tmp", "{\"cut");
  testsupport::write_file(dir / "a_file", "");
  struct Row {
    const char* label;
    std::string folder;
    // Three reasons are the system's own error texts. A plain file named without a closing slash
    // can be looked up without error, so there the program gives its own reason, "not a folder".
    std::string reason;
  } rows[] = {
      {"longer than the system takes", (dir / std::string(5000, 'a')).string() + "/", "File name too long"},
      {"a name longer than a folder's", (dir / std::string(300, 'b')).string() + "/", "File name too long"},
      {"a file", (dir / "a_file").string(), "not a folder"},
      {"below a file", (dir / "a_file").string() + "/", "Not a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(run_program(dir, {"-project", "x", "-assets", row.folder}, {"DISPLAY", "WAYLAND_DISPLAY"}), 10);
    const std::string line = "Asset folder <" + row.folder + "> cannot be used: " + row.reason;
    // Compared whole, so it must hold this run's output alone although the four runs share one
    // folder.
    EXPECT_EQ(testsupport::read_file(dir / "stderr.txt"), line + "\n");
    const std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_NE(log.find("\x1b[31m[solvane_main : "), std::string::npos) << log;
    EXPECT_NE(log.find("]\"" + line + "\"\n"), std::string::npos) << log;
    // Had the run got as far as the window, this line would be there, since it has no display.
    EXPECT_EQ(log.find("Failed to create the window"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(dir / "assets/projects/x/graph.json.999999-1.tmp"));
  }
}

// Without a display the window cannot be opened: the program ends at once with the
// window library's message and the log line, instead of waiting for a window. (With a
// display, tests/app/program_window_test.cpp runs it through its loop.)
// A refused window size is one warning naming the value, logged before the window opens.
TEST(StartupProgram, WithoutADisplayTheProgramEndsAtOnce) {
  auto dir = testsupport::fresh_dir();
  // "./" makes the scratch folder itself the asset base. The refused width does not end the
  // program: it goes on with 1920 and fails only at the window.
  EXPECT_EQ(run_program(dir, {"-project", "x", "-assets", "./", "-width", "1024"}, {"DISPLAY", "WAYLAND_DISPLAY"}), 1);
  std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("\"New base path for assets:<./>\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"Failed to create the window\""), std::string::npos) << log;
  // The program stops before it announces its initialization.
  EXPECT_EQ(log.find("Initialize solvane..."), std::string::npos) << log;
  // Yellow marks a warning, where the fatal errors above are red.
  EXPECT_NE(log.find("\x1b[33m[solvane_main : "), std::string::npos) << log;
  EXPECT_NE(log.find("]\"Window size -width <1024> refused (it must be from 1280 to 3840); using 1920\"\n"),
            std::string::npos)
      << log;
  std::string err = testsupport::read_file(dir / "stderr.txt");
  EXPECT_NE(err.find("Glfw Error 65544: "), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to create the window\n"), std::string::npos) << err;
}

}  // namespace
