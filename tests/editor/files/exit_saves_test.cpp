// The editor's exit saves over real project folders: the state file and the project
// files in every project, the global gradients once per round with the file's other
// keys kept, files that did not load whole left byte for byte with the user's edits
// beside them, backups, and nothing at all without "-ui".
#include "editor/files/exit_saves.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "components/framework/value_components.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/shell/ui.h"
#include "editor/shell/ui_shell.h"
#include "editor/ui_state.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project/project_backups.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resource/resources_file.h"
#include "engine/renderer/editor_links.h"
#include "support/core_fixture.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/file_load_status.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A global file with a gradient and a key of another kind in a hand-made layout.
const char* const kGlobalFile =
    "{\"texture_resources\":[ {\"name\":\"t\",  \"path\":\"x.png\"} ],\n"
    " \"gradient_resources\": [{\"name\": \"sky\", \"interpolation\": 0,\n"
    "   \"entries\": [{\"color\": \"000000ff\", \"pos\": 0.0}, {\"color\": \"ffffffff\", \"pos\": 1.0}]}]}\n";
const char* const kTextureMember = "{\"texture_resources\":[ {\"name\":\"t\",  \"path\":\"x.png\"} ]";

class ExitSavesTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    value_components_init();
    project_contexts_reset_for_tests();
    exit_callback_list().clear();
    editor_exit_saves_reset_for_tests();
    EditorUiState = UiState();
    MainViewMode = 0;
    GlobalProject = ProjectContext::Create("global");
    fs::create_directories(dir_ / "assets/projects/global");
  }
  void TearDown() override {
    for (ProjectContext* project : ProjectList) ForgetCanvas(project);
    for (ProjectContext* project : ProjectList) FreeGradients(project);
    exit_callback_list().clear();
    editor_exit_saves_reset_for_tests();
    EditorUiState = UiState();
    MainViewMode = 0;
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // A project with a folder; the last one added is current, as at start-up.
  ProjectContext* AddProject(const std::string& name) {
    ProjectContext* project = ProjectContext::Create(name);
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    fs::create_directories(dir_ / "assets/projects" / name);
    ForgetCanvas(project);
    return project;
  }
  // The node editor of this process may hold a canvas of an earlier test's project at the
  // same address; this project has never been drawn.
  static void ForgetCanvas(ProjectContext* project) {
    UI::NodeEditor* editor = ui_node_editor();
    if (!editor) return;
    auto found = editor->canvas_contexts.find(project);
    if (found == editor->canvas_contexts.end()) return;
    NodeCanvas::DestroyContext(found->second);
    editor->canvas_contexts.erase(found);
  }
  static void FreeGradients(ProjectContext* project) {
    for (auto& [name, resource] : project->registry->resources) {
      if (resource && resource->type == resource_type::kGradient) delete static_cast<GradientResource*>(resource)->gradient;
      delete resource;
    }
    project->registry->resources.clear();
  }
  // As start-up: the editor's callbacks first, then each project's gradients and graph
  // loaded with it current, fingerprinted as the project loader does.
  void Load(const std::string& graph_text = "") {
    uiSetup();
    for (ProjectContext* project : ProjectList) {
      ScopedCurrentProject current(project);
      LoadGradientResources(GlobalProject->ResourcesPath());
      if (!graph_text.empty()) {
        GraphManagerLoadState state;
        state.Init();
        ComponentGroup* loaded = LoadFile(&state, project->GraphPath());
        ASSERT_NE(loaded, nullptr);
        adopt_loaded_graph(project->root.get(), loaded);
        graph_post_load(&state, project->root.get());
        state.Clear();
      }
      editor_remember_loaded_files(project);
    }
  }
  // One round of every exit callback over every project, as shutdown runs it.
  void Exit() {
    ScopedExitRound round;
    for (ProjectContext* project : ProjectList) {
      ProjectContext::MakeCurrent(project);
      for (ExitCallback& callback : exit_callback_list()) callback();
    }
  }
  static GradientData* Gradient(ProjectContext* project, const std::string& name) {
    auto found = project->registry->resources.find(name);
    return found == project->registry->resources.end() ? nullptr
                                                       : static_cast<GradientResource*>(found->second)->gradient;
  }
  // One backup round of every project, as the editor makes it once its interval has
  // passed (the first call only starts the schedule), at a fixed date.
  static void BackupRound() {
    static int64_t clock_ms = 0;
    clock_ms = 1000;
    backups_set_clocks_for_tests([] { return clock_ms; }, [] { return std::time_t{1700000000}; });
    UpdateBackups(ProjectList);
    clock_ms += 181000;
    UpdateBackups(ProjectList);
    backups_set_clocks_for_tests(nullptr, nullptr);
  }
  fs::path Asset(const std::string& path) const { return dir_ / "assets" / path; }
  std::string Read(const std::string& path) const { return testsupport::read_file(Asset(path)); }
  size_t Count(const std::string& text) const {
    const std::string log = log_text();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
};

TEST_F(ExitSavesTest, TwoProjectsGetOneStateFileAndTheGlobalGradientsAreWrittenOnceWithTheOtherKeysKept) {
  testsupport::write_file(Asset("projects/global/resources.json"), kGlobalFile);
  ProjectContext* a = AddProject("a");
  ProjectContext* b = AddProject("b");
  testsupport::write_file(Asset("projects/b/ui_state.json"), R"({"rendering": {"main": 4}})");
  Load();
  ASSERT_EQ(exit_callback_list().size(), 3u);
  EXPECT_EQ(*exit_callback_list()[0].target<void (*)()>(), ui_save_state) << "the state file's save comes first";
  EXPECT_EQ(*exit_callback_list()[1].target<void (*)()>(), ui_save_graph_status);
  EXPECT_EQ(*exit_callback_list()[2].target<void (*)()>(), ui_layout_save_at_exit);
  EXPECT_EQ(MainViewMode, 4) << "loaded from the last project";

  // The manager's edit reaches both registries alike; b alone also holds a gradient that
  // would show in the file if b's registry wrote it too.
  for (ProjectContext* project : {a, b}) {
    GradientData* sky = Gradient(project, "sky");
    ASSERT_NE(sky, nullptr);
    sky->entries[1].red = 0.0f;
    sky->interpolation = 1;
  }
  ScopedCurrentProject in_b(b);
  add_gradient_resource("only_in_b", new GradientData());
  EditorUiState.show_logger = false;
  Exit();

  EXPECT_EQ(Read("projects/a/ui_state.json"), Read("projects/b/ui_state.json"));
  EXPECT_NE(Read("projects/a/ui_state.json").find("\"logger\": false"), std::string::npos);
  EXPECT_NE(Read("projects/a/ui_state.json").find("\"main\": 4"), std::string::npos);
  for (const char* project : {"a", "b"}) {
    EXPECT_TRUE(fs::exists(Asset(std::string("projects/") + project + "/graph.json"))) << project;
    EXPECT_TRUE(fs::exists(Asset(std::string("projects/") + project + "/resources.json"))) << project;
  }
  const std::string global = Read("projects/global/resources.json");
  EXPECT_EQ(global.rfind(kTextureMember, 0), 0u) << "the other key stays byte for byte, first\n" << global;
  const json saved = json::parse(global);
  ASSERT_EQ(saved["gradient_resources"].size(), 1u) << "written once, from the first project's registry\n" << global;
  EXPECT_EQ(saved["gradient_resources"][0]["interpolation"], 1);
  EXPECT_EQ(saved["gradient_resources"][0]["entries"][1]["color"], "00ffffff");
  EXPECT_EQ(Count("\"Save Graph Status:a\\n\""), 1u) << log_text();
  EXPECT_EQ(Count("\"Save Graph Status:b\\n\""), 1u) << log_text();

  // The next round writes it again.
  fs::remove(Asset("projects/global/resources.json"));
  Exit();
  EXPECT_TRUE(fs::exists(Asset("projects/global/resources.json")));
}

// A backup round leaves the live global file alone (a hand edit of it stays) and puts
// the gradients into every project's backup as its own copy, which the backup must hold;
// the exit writes the live file as before.
TEST_F(ExitSavesTest, ABackupRoundCopiesTheGlobalGradientsIntoEachBackupAndLeavesTheLiveFileAlone) {
  testsupport::write_file(Asset("projects/global/resources.json"), kGlobalFile);
  ProjectContext* a = AddProject("a");
  ProjectContext* b = AddProject("b");
  Load();
  for (ProjectContext* project : {a, b}) {
    GradientData* sky = Gradient(project, "sky");
    ASSERT_NE(sky, nullptr);
    sky->interpolation = 1;
  }
  const std::string hand_edit = std::string(kGlobalFile).replace(0, 1, "{\"note\": \"by hand\",");
  testsupport::write_file(Asset("projects/global/resources.json"), hand_edit);

  BackupRound();

  EXPECT_EQ(Read("projects/global/resources.json"), hand_edit) << "a round leaves the live file alone";
  for (const char* project : {"a", "b"}) {
    SCOPED_TRACE(project);
    std::string backup;
    for (const auto& entry : fs::directory_iterator(Asset(std::string("projects/") + project)))
      if (entry.is_directory()) backup = entry.path().string();
    ASSERT_FALSE(backup.empty()) << log_text();
    const json copy = json::parse(testsupport::read_file(fs::path(backup) / "global_resources.json"), nullptr, false);
    ASSERT_TRUE(copy.is_object()) << "no copy of the gradients in the backup";
    EXPECT_EQ(copy["note"], "by hand") << "the file's other keys as they are on disk";
    ASSERT_EQ(copy["gradient_resources"].size(), 1u);
    EXPECT_EQ(copy["gradient_resources"][0]["interpolation"], 1);
    const json manifest = json::parse(testsupport::read_file(fs::path(backup) / "manifest.json"), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_NE(std::find(manifest["files"].begin(), manifest["files"].end(), "global_resources.json"),
              manifest["files"].end())
        << manifest.dump();
  }

  Exit();
  const json saved = json::parse(Read("projects/global/resources.json"));
  EXPECT_EQ(saved["note"], "by hand");
  EXPECT_EQ(saved["gradient_resources"][0]["interpolation"], 1);
}

TEST_F(ExitSavesTest, AGlobalFileWithAMalformedGradientIsLeftAsItWasAndEditsGoBesideIt) {
  const std::string broken = std::string(kGlobalFile).replace(std::string(kGlobalFile).find("\"pos\": 1.0"), 10,
                                                              "\"pos\": \"one\"");
  testsupport::write_file(Asset("projects/global/resources.json"), broken);
  ProjectContext* a = AddProject("a");
  ProjectContext* b = AddProject("b");
  Load();
  ASSERT_TRUE(fileLoadFailed("projects/global/resources.json"));

  // Unchanged: nothing written, the file as it was.
  Exit();
  EXPECT_EQ(Read("projects/global/resources.json"), broken);
  EXPECT_FALSE(fs::exists(Asset("projects/global/resources.edited.json")));
  EXPECT_EQ(Count("Not saving <projects/global/resources.json>: it did not load whole in this run ("), 1u)
      << log_text();

  // Changed: the file still as it was, the edits whole beside it with its other keys.
  for (ProjectContext* project : {a, b}) {
    ScopedCurrentProject current(project);
    auto* added = new GradientData();
    added->entries.push_back({1.0f, 0.0f, 0.0f, 1.0f, 0.5f});
    add_gradient_resource("added", added);
  }
  Exit();
  Exit();
  EXPECT_EQ(Read("projects/global/resources.json"), broken);
  const std::string edited = Read("projects/global/resources.edited.json");
  EXPECT_EQ(edited.rfind(kTextureMember, 0), 0u) << edited;
  const json saved = json::parse(edited);
  ASSERT_EQ(saved["gradient_resources"].size(), 1u) << edited;
  EXPECT_EQ(saved["gradient_resources"][0]["name"], "added");
  EXPECT_EQ(Count("Not saving projects/global/resources.json: it did not load whole in this run ("), 2u)
      << "one line per round\n" << log_text();
  EXPECT_EQ(Count("Not saving <projects/global/resources.json>"), 1u) << "the skip itself is reported once";
}

// A global file larger than the whole-file readers take (64 GB, sparse, so no disk is
// used) is read neither at load nor by an exit round: it counts as a file that did not
// load whole, so it stays as it was (the skip said once), and gradients edited in the run
// go beside it.
TEST_F(ExitSavesTest, AGlobalFilePastTheWholeFileBoundIsNeverReadAndStaysAsItWas) {
  const fs::path global = Asset("projects/global/resources.json");
  testsupport::write_file(global, kGlobalFile);
  constexpr std::uintmax_t kSize = std::uintmax_t{64} << 30;
  fs::resize_file(global, kSize);
  ProjectContext* a = AddProject("a");
  Load();
  EXPECT_TRUE(logged("LoadFile: Failed to find a file: projects/global/resources.json")) << log_text();
  EXPECT_EQ(Gradient(a, "sky"), nullptr);

  const std::string skipped = "Not saving <projects/global/resources.json>: it did not load whole in this run";
  Exit();
  EXPECT_EQ(fs::file_size(global), kSize);
  EXPECT_EQ(Count(skipped), 1u) << log_text();
  add_gradient_resource("added", new GradientData());
  Exit();
  EXPECT_EQ(fs::file_size(global), kSize);
  EXPECT_EQ(Count(skipped), 1u) << "the skip itself is reported once\n" << log_text();
  const json saved = json::parse(Read("projects/global/resources.edited.json"));
  ASSERT_EQ(saved["gradient_resources"].size(), 1u) << saved.dump();
  EXPECT_EQ(saved["gradient_resources"][0]["name"], "added");
  fs::remove(global);
}

// A gradient of the global file that the registry cannot hold as the file says: a colour
// that is not eight hexadecimal digits refuses its gradient with a line naming it, and a
// key that saving would drop leaves the gradient loaded; either way the exit leaves the
// file byte for byte as it was.
TEST_F(ExitSavesTest, AGlobalGradientWithABadColourOrAKeyNotKeptLeavesTheFileAsItWas) {
  struct Row {
    const char* label;
    const char* from;  // replaced in kGlobalFile
    const char* to;
    const char* line;    // logged; null: none expected
    bool loads;          // "sky" is registered
    const char* reason;  // why the file did not load whole
  } rows[] = {
      {"letters", "\"ffffffff\"", "\"zzzzzzzz\"",
       R"(Invalid gradient resource sky: "color" "zzzzzzzz" is not eight hexadecimal digits)", false,
       "gradient_resources[0] skipped"},
      {"too short", "\"ffffffff\"", "\"12\"", R"(Invalid gradient resource sky: "color" "12" is not eight)", false,
       "gradient_resources[0] skipped"},
      {"too long", "\"000000ff\"", "\"ff00ff00ff00ff\"",
       R"(Invalid gradient resource sky: "color" "ff00ff00ff00ff" is not eight)", false,
       "gradient_resources[0] skipped"},
      {"a key of the gradient", "\"interpolation\": 0", "\"interpolation\": 0, \"comment\": \"dawn\"", nullptr, true,
       "gradient_resources[0] holds \"comment\", which is not kept"},
      {"a key of a stop", "\"pos\": 1.0", "\"pos\": 1.0, \"note\": 1", nullptr, true,
       "gradient_resources[0] holds \"entries/note\", which is not kept"},
  };
  ProjectContext* a = AddProject("a");
  uiSetup();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string text = kGlobalFile;
    text.replace(text.find(row.from), std::string(row.from).size(), row.to);
    testsupport::write_file(Asset("projects/global/resources.json"), text);
    FreeGradients(a);
    editor_exit_saves_reset_for_tests();
    fileLoadStatusResetForTests();
    log_reset_for_tests();
    LoadGradientResources(GlobalProject->ResourcesPath());
    editor_remember_loaded_files(a);

    if (row.line) {
      EXPECT_TRUE(logged(row.line)) << log_text();
    }
    EXPECT_EQ(Gradient(a, "sky") != nullptr, row.loads);
    std::string reason;
    ASSERT_TRUE(fileLoadFailed("projects/global/resources.json", &reason));
    EXPECT_EQ(reason, row.reason);
    Exit();
    EXPECT_EQ(Read("projects/global/resources.json"), text);
    EXPECT_FALSE(fs::exists(Asset("projects/global/resources.edited.json")));
  }
}

TEST_F(ExitSavesTest, APartlyLoadedGraphKeepsItsBytesAndAMovedNodeGoesBesideItAtExitAndInBackups) {
  const std::string graph =
      R"({"components": [{"type": "ValueLinear", "name": "ramp", "id": 1, "uuid": 1001,)"
      R"( "visual": {"position": {"x": -120.0, "y": 0.0}}},)"
      R"( {"type": "NoSuchType", "name": "Stranger", "id": 3, "uuid": 1002}]})";
  ProjectContext* p = AddProject("p");
  testsupport::write_file(Asset("projects/p/graph.json"), graph);
  Load(graph);
  ASSERT_TRUE(fileLoadFailed("projects/p/graph.json")) << log_text();
  ASSERT_EQ(p->root->components.size(), 1u);

  // No change: nothing beside it, no warning of that kind.
  Exit();
  EXPECT_EQ(Read("projects/p/graph.json"), graph);
  EXPECT_FALSE(fs::exists(Asset("projects/p/graph.edited.json")));
  EXPECT_FALSE(logged("saved to projects/p/graph.edited.json instead")) << log_text();

  // A node moved: a backup round, then the exit.
  p->root->components[0]->node_position[0] = 300.0f;
  p->root->components[0]->node_position[1] = 40.0f;
  BackupRound();
  std::string backup;
  for (const auto& entry : fs::directory_iterator(Asset("projects/p"))) {
    if (entry.is_directory()) backup = entry.path().filename().string();
  }
  ASSERT_EQ(backup.rfind("backup_", 0), 0u);
  const fs::path backup_dir = Asset("projects/p") / backup;
  EXPECT_EQ(testsupport::read_file(backup_dir / "graph.json"), graph) << "the user's bytes go into the backup";
  EXPECT_EQ(testsupport::read_file(backup_dir / "ui_state.json"), ui_state_text());
  EXPECT_TRUE(fs::exists(Asset("projects/p/graph.edited.json"))) << "the edits beside the file, in its own folder";

  fs::remove(Asset("projects/p/graph.edited.json"));
  Exit();
  EXPECT_EQ(Read("projects/p/graph.json"), graph);
  const json edited = json::parse(Read("projects/p/graph.edited.json"));
  ASSERT_EQ(edited["components"].size(), 1u);
  EXPECT_EQ(edited["components"][0]["name"], "ramp");
  EXPECT_EQ(edited["components"][0]["visual"]["position"]["x"], 300.0);
  EXPECT_EQ(edited["components"][0]["visual"]["position"]["y"], 40.0);
  EXPECT_TRUE(logged("Not saving projects/p/graph.json: it did not load whole in this run (")) << log_text();
  EXPECT_TRUE(logged("saved to projects/p/graph.edited.json instead")) << log_text();
  EXPECT_EQ(Count("Not saving <projects/p/graph.json>"), 1u) << "the skip itself is reported once";
}

TEST_F(ExitSavesTest, WithoutUiTheProjectFilesAreNotWritten) {
  testsupport::write_file(Asset("projects/global/resources.json"), kGlobalFile);
  AddProject("p");
  Load();
  cmdline_store({"solvane", "-project", "p"});
  Exit();
  cmdline_store({"solvane", "-UI"});
  for (const char* file : {"graph.json", "resources.json"}) {
    EXPECT_FALSE(fs::exists(Asset(std::string("projects/p/") + file))) << file;
  }
  EXPECT_EQ(Read("projects/global/resources.json"), kGlobalFile);
  EXPECT_FALSE(logged("Save Graph Status")) << log_text();
  Exit();
  EXPECT_TRUE(fs::exists(Asset("projects/p/graph.json"))) << "\"-UI\" is \"-ui\"";
}

}  // namespace
