// The editor state file ui_state.json: what a load takes from it row by row (and where
// it stops), what the exit save then leaves on disk, and the writer's exact format.
#include "editor/ui_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/core/project_context.h"
#include "engine/renderer/editor_links.h"
#include "support/core_fixture.h"
#include "system/app_state.h"
#include "system/file_load_status.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;

// State files are written into a project folder, loaded with ui_load_cvar_status, and compared
// with what the exit callbacks or ui_save_state leave on disk. A load fills the globals
// EditorUiState and MainViewMode and registers the save that Exit() later runs; after a load that
// failed, that save leaves the file alone. Because the settings, the current project and the
// callback list are all global, the fixture resets them around each test, and the table test does
// so again for most of them before each row.
class UiStateFileTest : public CoreTest {
 protected:
  void SetUp() override {
    // The base is set up first and torn down last, so the project is made and reset while the
    // base's set-up stands.
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    // A save registered by an earlier test would otherwise run in Exit() and spoil the count of
    // callbacks.
    exit_callback_list().clear();
    project_ = ProjectContext::Create("p");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    // The folder exists but holds no state file yet, which is the state of a project's first run.
    fs::create_directories(dir_ / "assets/projects/p");
    Fresh();
  }
  void TearDown() override {
    Fresh();
    exit_callback_list().clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  static void Fresh() {
    EditorUiState = UiState();
    // The view mode is a global outside UiState, so assigning a new UiState does not reset it.
    MainViewMode = 0;
  }
  // Every exit callback once with the project current, as shutdown runs them.
  void Exit() {
    ScopedExitRound round;
    for (ExitCallback& callback : exit_callback_list()) callback();
  }
  fs::path StateFile() const { return dir_ / "assets/projects/p/ui_state.json"; }

  ProjectContext* project_ = nullptr;
};

TEST_F(UiStateFileTest, LoadingTakesWhatIsThereAndStopsAtTheFirstBadValueWhichTheExitThenLeavesAlone) {
  struct Expected {
    bool opengl_debug, logger, gpu_queries, graph_processing;
    const char* texture_name;
    int32_t texture_mode, bbox, view_mode;
  };
  struct Row {
    const char* label;
    std::optional<std::string> file;  // none: no file
    // Set before the load, to show whether a file without a view mode leaves the current one alone
    // (7 stays 7).
    int32_t view_mode_before;
    const char* logged;  // the line the load logs
    bool fails;          // "Failed:": the file is left as it was at exit
    // Values read before the bad one stay, later ones keep what they had. In the texture_dbg row
    // the name "albedo" is taken, the missing mode throws, and the main view stays 0 although the
    // file says 3. A "windows" object without a flag turns that flag off, while a file without
    // "windows" keeps the defaults: logger and gpu_queries true, graph_processing false.
    Expected expected;
  } rows[] = {
      {"missing file", std::nullopt, 0, "No ui_state.json in this project yet; using defaults", false,
       {false, true, true, false, "", 0, 2, 0}},
      {"only the main view", R"({"rendering": {"main": 5}})", 0, "Loading ui_state.json file from assets/projects/p",
       false, {false, true, true, false, "", 0, 2, 5}},
      {"a missing view member keeps the value", R"({"rendering": {"bbox": 0}, "opengl": {"debug": true}})", 7,
       "Loading ui_state.json", false, {true, true, true, false, "", 0, 0, 7}},
      {"windows without logger", R"({"windows": {"gpu_queries": true, "graph_processing": true}})", 0,
       "Loading ui_state.json", false, {false, false, true, true, "", 0, 2, 0}},
      {"texture_dbg without mode",
       R"({"windows": {"logger": true, "texture_dbg": {"name": "albedo"}}, "rendering": {"main": 3}})", 0,
       "Failed:[json.exception.type_error.302] type must be number, but is null", true,
       {false, true, false, false, "albedo", 0, 2, 0}},
      {"a flag of the wrong type", R"({"opengl": {"debug": true}, "windows": {"logger": 1}})", 0,
       "Failed:[json.exception.type_error.302] type must be boolean, but is number", true,
       {true, true, true, false, "", 0, 2, 0}},
      {"a view mode beyond int32", R"({"rendering": {"bbox": 1, "main": 1e20}})", 0, "Failed:", true,
       {false, true, true, false, "", 0, 1, 0}},
      // A mode with a fraction names no mode; cut, it would be saved as another one.
      {"a box mode with a fraction", R"({"rendering": {"bbox": 1.5, "main": 3}})", 0,
       "Failed:1.5 is not a whole number", true, {false, true, true, false, "", 0, 2, 0}},
      {"whole modes written as floats", R"({"rendering": {"bbox": 1.0, "main": 3.0}})", 0, "Loading ui_state.json",
       false, {false, true, true, false, "", 0, 1, 3}},
      {"not JSON", R"({"rendering": {"main": 5})", 0, "Failed:[json.exception.parse_error.101]", true,
       {false, true, true, false, "", 0, 2, 0}},
      {"not an object", "[1, 2]", 0, "Failed:[json.exception.type_error.305]", true,
       {false, true, true, false, "", 0, 2, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Fresh();
    fs::remove(StateFile());
    if (row.file) testsupport::write_file(StateFile(), *row.file);
    // The outcome of a load is remembered for the run and decides whether the exit may save.
    // Without this reset a failed row would keep the next row's file from being written.
    fileLoadStatusResetForTests();
    exit_callback_list().clear();
    log_reset_for_tests();
    // Comes after Fresh(), which sets the view mode to 0.
    MainViewMode = row.view_mode_before;

    ui_load_cvar_status();
    const UiState& ui = EditorUiState;
    const Expected& e = row.expected;
    EXPECT_EQ(ui.opengl_debug, e.opengl_debug);
    EXPECT_EQ(ui.show_logger, e.logger);
    EXPECT_EQ(ui.show_gpu_queries, e.gpu_queries);
    EXPECT_EQ(ui.show_graph_processing, e.graph_processing);
    EXPECT_EQ(ui.texture_debug_name, e.texture_name);
    EXPECT_EQ(ui.texture_debug_mode, e.texture_mode);
    EXPECT_EQ(ui.BBoxMode, e.bbox);
    EXPECT_EQ(MainViewMode, e.view_mode);
    EXPECT_TRUE(logged(row.logged)) << log_text();
    EXPECT_EQ(logged("\"Failed:"), row.fails) << log_text();
    if (!row.file) {
      // A project's first editor run: a file not there yet is no error, nor a warning.
      EXPECT_FALSE(logged(SV_LOG_COLOR_ERROR)) << log_text();
      EXPECT_FALSE(logged(SV_LOG_COLOR_WARNING)) << log_text();
    }
    // A failed load registers the save too; it is the save itself that then declines to write.
    ASSERT_EQ(exit_callback_list().size(), 1u) << "the save is registered in every case";

    Exit();
    const std::string after = testsupport::read_file(StateFile());
    if (row.fails) {
      EXPECT_EQ(after, *row.file) << "the user's file stays byte for byte";
      EXPECT_TRUE(logged("Not saving <projects/p/ui_state.json>: it did not load whole in this run (")) << log_text();
    } else {
      // The expected text is made from the globals as the load left them, so this also shows that
      // the exit saves the loaded values, with the defaults filled in.
      EXPECT_EQ(after, ui_state_text()) << "written (a missing file too)";
    }
  }
}

// Only a file not there at all is a first run: one that is there but cannot be read
// keeps its error, and the exit leaves it alone.
TEST_F(UiStateFileTest, AStateFileThatIsThereButCannotBeReadIsStillAnError) {
  // A folder takes the file's place, so the path exists but can't be read as a file. The folder
  // inside it lets the last check tell whether the exit removed or replaced anything.
  fs::create_directories(StateFile() / "inside");
  ui_load_cvar_status();
  EXPECT_TRUE(logged("LoadFile: projects/p/ui_state.json is not a regular file (folder)")) << log_text();
  // The colour macro is joined to the text as one string literal, so the colour must stand
  // directly before the message.
  EXPECT_TRUE(logged(SV_LOG_COLOR_WARNING "[ui_load_cvar_status")) << log_text();
  EXPECT_TRUE(logged("Failed to load file. Using Defaults")) << log_text();
  EXPECT_FALSE(logged("No ui_state.json in this project yet")) << log_text();
  Exit();
  EXPECT_TRUE(fs::is_directory(StateFile() / "inside"));
}

TEST_F(UiStateFileTest, SavedFileHasFourSpacesAndSortedKeysAndLoadsBackToTheSameBytes) {
  EditorUiState.opengl_debug = false;
  // The logger, texture, box mode and view values differ from the defaults, so a load that took
  // nothing would be noticed further down.
  EditorUiState.show_logger = false;
  EditorUiState.show_gpu_queries = true;
  EditorUiState.show_graph_processing = false;
  EditorUiState.texture_debug_name = "albedo";
  EditorUiState.texture_debug_mode = 3;
  EditorUiState.BBoxMode = 1;
  MainViewMode = 5;
  EditorUiState.show_help = true;  // not persisted
  ui_save_state();
  const std::string first = testsupport::read_file(StateFile());
  // Compared as one string because spacing, key order and the lack of a final line break all
  // count. "mode" comes before "name" by the alphabet, whatever order the members were set in.
  EXPECT_EQ(first,
            "{\n"
            "    \"opengl\": {\n"
            "        \"debug\": false\n"
            "    },\n"
            "    \"rendering\": {\n"
            "        \"bbox\": 1,\n"
            "        \"main\": 5\n"
            "    },\n"
            "    \"windows\": {\n"
            "        \"gpu_queries\": true,\n"
            "        \"graph_processing\": false,\n"
            "        \"logger\": false,\n"
            "        \"texture_dbg\": {\n"
            "            \"mode\": 3,\n"
            "            \"name\": \"albedo\"\n"
            "        }\n"
            "    }\n"
            "}");

  // Clears the values in memory, so what is checked next can only have come from the file.
  Fresh();
  ui_load_cvar_status();
  EXPECT_FALSE(logged("Failed")) << log_text();
  EXPECT_EQ(EditorUiState.texture_debug_name, "albedo");
  EXPECT_EQ(MainViewMode, 5);
  EXPECT_FALSE(EditorUiState.show_help);
  // With the old file gone, the comparison can't pass on bytes left by the first save; they must
  // be written again from the loaded values.
  fs::remove(StateFile());
  ui_save_state();
  EXPECT_EQ(testsupport::read_file(StateFile()), first);

  // The exit save is registered once however often the state is loaded.
  ui_load_cvar_status();
  EXPECT_EQ(exit_callback_list().size(), 1u);
}

}  // namespace
