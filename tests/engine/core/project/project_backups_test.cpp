#include "engine/core/project/project_backups.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/core_fixture.h"
#include "support/small_disk.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/project/exit_save_guard.h"
#include "engine/core/project_context.h"
#include "engine/core/resource/resources_file.h"
#include "system/file_load_status.h"
#include "system/app_state.h"
#include "system/save_failures.h"

namespace {

namespace fs = std::filesystem;

int64_t g_clock_ms = 0;
std::time_t g_wall = 0;
int64_t test_clock() { return g_clock_ms; }
std::time_t test_wall() { return g_wall; }

std::string stamp_of(std::time_t wall) {
  std::tm local{};
  localtime_r(&wall, &local);
  char text[64];
  std::strftime(text, sizeof(text), "%Y%m%d%H%M", &local);
  return text;
}

// Two projects "a" and "b" under the asset folder; an exit callback that saves the
// current project's name into its folder, as the real ones save its files.
class ProjectBackups : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    exit_callback_list().clear();
    for (const char* name : {"a", "b"}) {
      ProjectContext* project = ProjectContext::Create(name);
      fs::create_directories(dataGetFullPath(project->path));
      ProjectList.push_back(project);
    }
    exit_callbacks_add([this] {
      ++saves_;
      testsupport::write_file(dataGetFullPath(CurrentProject->path + "/graph.json"), CurrentProject->name);
    });
    g_clock_ms = 1000;
    g_wall = 1700000000;
    backups_set_clocks_for_tests(test_clock, test_wall);
  }
  void TearDown() override {
    backups_set_clocks_for_tests(nullptr, nullptr);
    exit_callback_list().clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  void at(int64_t ms) {
    g_clock_ms = ms;
    UpdateBackups(ProjectList);
  }
  static std::vector<std::string> Backups(const std::string& project) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dataGetFullPath("projects/" + project)))
      if (e.path().filename().string().rfind("backup", 0) == 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every entry of a project folder, by name.
  static std::vector<std::string> Entries(const std::string& project) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dataGetFullPath("projects/" + project)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Whole backups as a round writes them: each holds a graph.json naming its folder.
  static void MakeBackups(const std::string& project, const std::vector<std::string>& names) {
    for (const std::string& name : names)
      testsupport::write_file(dataGetFullPath("projects/" + project + "/" + name + "/graph.json"), name);
  }
  // Whether each of these backups still holds its own graph.json.
  static void ExpectIntact(const std::string& project, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const std::string graph = dataGetFullPath("projects/" + project + "/" + name + "/graph.json");
      EXPECT_TRUE(fs::exists(graph) && testsupport::read_file(graph) == name) << name;
    }
  }
  // The next round, a minute of wall clock and a whole interval later.
  void NextRound() {
    g_wall += 60;
    at(g_clock_ms + 181000);
  }
  int CountLogged(const std::string& text) const {
    std::string log = log_text();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  int saves_ = 0;
};

// The exit saves of the project files in core, as the program's exit callbacks make
// them: each file asked about first, then written with the real save.
void save_core_files() {
  if (exit_save_allowed("graph.json")) SaveGraph(dataGetFullPath(CurrentProject->GraphPath()));
  if (exit_save_allowed("resources.json")) SaveResources(dataGetFullPath(CurrentProject->ResourcesPath()));
  if (exit_save_allowed("variables.json")) CvarTreeSave(CvarTreeGetRoot(), CurrentProject->path + "/variables.json");
}

const std::vector<std::string> kFiveBackups = {"backup_202301010000", "backup_202301010001", "backup_202301010002",
                                               "backup_202301010003", "backup_202301010004"};

TEST_F(ProjectBackups, EveryProjectIsBackedUpOneIntervalAfterTheFirstCallAndEvery180sAfter) {
  ProjectContext* current = ProjectContext::Create("other");
  ProjectContext::MakeCurrent(current);

  at(1000);  // starts the schedule
  at(181000);  // exactly one interval: not yet
  EXPECT_EQ(saves_, 0);
  EXPECT_TRUE(Backups("a").empty());

  at(181500);
  std::string first = "backup_" + stamp_of(g_wall);
  EXPECT_EQ(saves_, 2);
  EXPECT_EQ(Backups("a"), std::vector<std::string>{first});
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a/" + first + "/graph.json")), "a");
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/b/" + first + "/graph.json")), "b");
  EXPECT_TRUE(logged("Creating projects backup..." + stamp_of(g_wall)));
  EXPECT_EQ(ProjectList[0]->path, "projects/a");
  EXPECT_EQ(ProjectList[1]->path, "projects/b");
  EXPECT_EQ(CurrentProject, current);

  // Within the same minute the folder exists already: nothing is written again.
  at(361000);
  EXPECT_EQ(CountLogged("Creating projects backup..."), 1);
  at(362000);
  EXPECT_EQ(CountLogged("Creating projects backup..."), 2);
  EXPECT_EQ(saves_, 2);

  g_wall += 180;
  at(543000);
  EXPECT_EQ(saves_, 4);
  EXPECT_EQ(Backups("a"), (std::vector<std::string>{first, "backup_" + stamp_of(g_wall)}));
  EXPECT_EQ(CurrentProject, current);
}

// Pruning takes only the program's own backups ("backup_" and twelve digits) that hold
// a graph.json, keeps the five newest by name and never the one just written; folders
// of users and what earlier versions left unfinished stay as they are.
TEST_F(ProjectBackups, PruningKeepsTheFiveNewestWholeBackupsAndTouchesNothingElse) {
  struct Row {
    const char* what;
    std::vector<std::string> before;
    std::string keep;  // the backup just written
    std::vector<std::string> after;
    bool clock_set_back;
  };
  const std::vector<std::string> ahead = {"backup_209901010000", "backup_209901010001", "backup_209901010002",
                                          "backup_209901010003", "backup_209901010004"};
  auto with = [](std::vector<std::string> names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
  };
  const std::vector<Row> rows = {
      {"four", {"backup_200001010000", "backup_200001010001", "backup_200001010002", "backup_200001010003"},
       "backup_200001010003",
       {"backup_200001010000", "backup_200001010001", "backup_200001010002", "backup_200001010003"}, false},
      {"seven", with({"backup_199912312359", "backup_200001010000"}, kFiveBackups), kFiveBackups.back(),
       kFiveBackups, false},
      {"six, the new one stamped before them", with({"backup_200001010000"}, ahead), "backup_200001010000",
       with({"backup_200001010000"}, ahead), true},
      {"seven, the new one stamped before them", with({"backup_200001010000", "backup_200001010001"}, ahead),
       "backup_200001010001", with({"backup_200001010001"}, ahead), true},
  };
  // Not backups by name, though they hold a graph.json (a user's copy of the project),
  // and backups an earlier version left without one: each must stay as it is.
  const std::vector<std::string> users = {"backup",           "backups_old",         "mybackup_200001010000",
                                          "backup_",          "backup_zzz",          "backup_0_mine",
                                          "backup_20000101000x", "backup_2000010100000"};
  const std::vector<std::string> cut = {"backup_199001010000", "backup_209912312359"};
  const std::vector<std::string> others = with(users, cut);
  const std::string folder = dataGetFullPath("projects/a");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder);
    log_reset_for_tests();
    MakeBackups("a", row.before);
    MakeBackups("a", users);
    for (const std::string& name : others) testsupport::write_file(folder + "/" + name + "/notes.txt", name);
    testsupport::write_file(folder + "/backup_000000000000", "a file, not a backup folder");
    prune_backups(folder, row.keep);

    std::vector<std::string> expected = with(with(row.after, others), {"backup_000000000000"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries("a"), expected);
    ExpectIntact("a", row.after);
    ExpectIntact("a", users);
    for (const std::string& name : others) EXPECT_EQ(testsupport::read_file(folder + "/" + name + "/notes.txt"), name);
    EXPECT_EQ(logged("sorts before <" + folder + "/backup_209901010004>, stamped later (was the clock set back?)"),
              row.clock_set_back)
        << log_text();
  }
}

TEST_F(ProjectBackups, ACycleOverFiveOldBackupsLeavesFiveWithTheNewOne) {
  MakeBackups("a", kFiveBackups);
  fs::create_directories(dataGetFullPath("projects/a/backups_old"));
  testsupport::write_file(dataGetFullPath("projects/a/backup_0_mine/notes.txt"), "mine");
  at(1000);
  at(182000);
  const std::string made = "backup_" + stamp_of(g_wall);
  std::vector<std::string> expected = {"backup_0_mine", "backup_202301010001", "backup_202301010002",
                                       "backup_202301010003", "backup_202301010004", made, "backups_old"};
  EXPECT_EQ(Backups("a"), expected);
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a/" + made + "/graph.json")), "a");
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a/backup_0_mine/notes.txt")), "mine");
}

// A backup lists the files it was written with, last: it is whole only while each is
// there. A prune cut short leaves a folder that still holds a graph.json but lacks other
// files; it must not count among the five, so that a whole one is not pruned for it.
// Backups of earlier versions, without a list, stay whole by their graph.json.
TEST_F(ProjectBackups, ABackupIsWholeOnlyWithEveryFileItWasWrittenWith) {
  at(1000);
  NextRound();
  const std::string made = dataGetFullPath("projects/a/backup_" + stamp_of(g_wall));
  EXPECT_EQ(nlohmann::json::parse(testsupport::read_file(made + "/manifest.json")),
            nlohmann::json::parse(R"({"files": ["graph.json"]})"));
  EXPECT_TRUE(backup_folder_can_serve(made));

  struct Row {
    const char* what;
    std::vector<std::string> files;
    const char* manifest;  // null: none (an earlier version's backup)
    std::string why;       // empty: whole
  };
  const std::vector<Row> rows = {
      {"an earlier version's, with its graph", {"graph.json", "ui_state.json"}, nullptr, ""},
      {"an earlier version's, without a graph", {"ui_state.json"}, nullptr, "it holds no graph.json"},
      {"every listed file there", {"graph.json", "resources.json"}, R"({"files": ["graph.json", "resources.json"]})",
       ""},
      {"a prune cut short", {"graph.json"}, R"({"files": ["graph.json", "resources.json", "sequencer.json"]})",
       "it lacks <resources.json>, <sequencer.json>, which it was written with"},
      {"a list that is cut", {"graph.json"}, R"({"files": ["gra)", "its list of files <manifest.json> cannot be read"},
      {"a name outside the folder", {"graph.json"}, R"({"files": ["graph.json", "../a/graph.json"]})",
       "it lacks <../a/graph.json>, which it was written with"},
  };
  const std::string folder = dataGetFullPath("projects/a/backup_202301010009");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& file : row.files) testsupport::write_file(folder + "/" + file, file);
    if (row.manifest) testsupport::write_file(folder + "/manifest.json", row.manifest);
    std::string why = "unchanged";
    EXPECT_EQ(backup_folder_can_serve(folder, &why), row.why.empty());
    EXPECT_EQ(why, row.why);
  }

  // Five whole backups and a newer one a prune cut short: that one takes no whole one's
  // place, and stays as it is.
  fs::remove_all(dataGetFullPath("projects/a"));
  MakeBackups("a", kFiveBackups);
  const std::string cut = dataGetFullPath("projects/a/backup_202301010005");
  testsupport::write_file(cut + "/graph.json", "cut");
  testsupport::write_file(cut + "/manifest.json", R"({"files": ["graph.json", "resources.json"]})");
  prune_backups(dataGetFullPath("projects/a"));
  std::vector<std::string> expected = kFiveBackups;
  expected.push_back("backup_202301010005");
  EXPECT_EQ(Backups("a"), expected);
  ExpectIntact("a", kFiveBackups);
}

// Two editors on one project whose rounds come in the same minute: the second finds the
// backup of that minute written and writes none, saying so; the other project's round
// goes on.
TEST_F(ProjectBackups, ABackupOfTheMinuteThatAnotherProgramWroteIsLeftAloneWithOneLine) {
  at(1000);
  g_wall += 60;
  const std::string name = "backup_" + stamp_of(g_wall);
  MakeBackups("a", {name});
  at(g_clock_ms + 181000);
  EXPECT_EQ(CountLogged("No backup of project <a> in this round: <projects/a/" + name +
                        "> exists already (another program wrote it this minute)"),
            1)
      << log_text();
  ExpectIntact("a", {name});
  EXPECT_EQ(Backups("a"), std::vector<std::string>{name});
  EXPECT_EQ(Backups("b"), std::vector<std::string>{name});
  EXPECT_FALSE(logged("No backup of project <b>")) << log_text();
}

// A backup that did not get every file its callbacks were to write is removed with one
// line and costs none of the five before it; one that got them all replaces the oldest.
TEST_F(ProjectBackups, ABackupMissingAFileIsNotKeptAndCostsNoBackup) {
  const std::string users_graph = R"({"components": [{"type": "NoSuchType"}]})";
  struct Row {
    const char* what;
    std::function<void()> callback;
    const char* missing;  // null: the backup is whole and kept
    // Kept with a graph.json, it counts among the five: the oldest goes.
    bool replaces_oldest = false;
  };
  const std::vector<Row> rows = {
      {"a save that failed without a word",
       [] { exit_save_allowed("ui_state.json"); }, "<ui_state.json>"},
      {"a save that noted its failure, its file there",
       [] {
         const std::string path = dataGetFullPath(CurrentProject->path + "/sequencer.json");
         if (exit_save_allowed("sequencer.json")) testsupport::write_file(path, "{\"cut");
         save_failure_note(path);
       },
       "<sequencer.json>"},
      {"a file that did not load whole: its byte copy",
       [] { exit_save_allowed("graph.json"); }, nullptr, true},
      // Kept, but with no graph.json it cannot be loaded: it takes no whole one's place.
      {"a file that did not load whole and is gone since: nothing to copy",
       [] {
         fs::remove(dataGetFullPath("projects/a/graph.json"));
         exit_save_allowed("graph.json");
       },
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(dataGetFullPath("projects/a"));
    log_reset_for_tests();
    MakeBackups("a", kFiveBackups);
    testsupport::write_file(dataGetFullPath("projects/a/graph.json"), users_graph);
    fileLoadMarkFailed("projects/a/graph.json", "a component of an unknown type");
    exit_callback_list().clear();
    exit_callbacks_add([&row] {
      if (CurrentProject == ProjectList[0]) row.callback();
    });
    backups_set_clocks_for_tests(test_clock, test_wall);
    at(1000);
    NextRound();

    const std::string made = "backup_" + stamp_of(g_wall);
    std::vector<std::string> expected = kFiveBackups;
    if (row.missing) {
      EXPECT_EQ(CountLogged("The backup <projects/a/" + made + "> is not kept: " + row.missing +
                            " could not be written into it"),
                1)
          << log_text();
    } else {
      if (row.replaces_oldest) expected.erase(expected.begin());
      expected.push_back(made);
      EXPECT_FALSE(logged("not kept")) << log_text();
    }
    EXPECT_EQ(Backups("a"), expected);
    ExpectIntact("a", {expected.begin(), expected.begin() + 4});
    if (row.replaces_oldest) {
      EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a/" + made + "/graph.json")), users_graph);
    }
  }
}

// The reported case: the disk of the project is full, so every save of a round fails.
// Before, each round made an empty backup folder and pruned a whole backup for it.
TEST_F(ProjectBackups, OnAFullDiskRoundsKeepEveryWholeBackup) {
  testsupport::SmallDisk disk(dataGetFullPath("projects/a"), "256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root, as the test command runs";
  MakeBackups("a", kFiveBackups);
  // A file that did not load whole goes into backups as a copy of the user's bytes,
  // which the full disk refuses as well.
  const std::string users_resources = R"({"texture_resources": [{"name": "t", "path": 7}]})";
  testsupport::write_file(dataGetFullPath("projects/a/resources.json"), users_resources);
  fileLoadMarkFailed("projects/a/resources.json", "a path that is no text");
  ASSERT_TRUE(disk.Fill());
  exit_callback_list().clear();
  exit_callbacks_add(save_core_files);

  at(1000);
  for (int round = 0; round < 3; ++round) {
    NextRound();
    const std::string made = "backup_" + stamp_of(g_wall);
    EXPECT_EQ(CountLogged("The backup <projects/a/" + made + "> is not kept: <graph.json>, <resources.json>, "
                          "<variables.json> could not be written into it"),
              1)
        << log_text();
    EXPECT_EQ(Backups("b").back(), made) << "the other project's disk has room";
  }
  std::vector<std::string> expected = kFiveBackups;
  expected.insert(expected.end(), {"filler", "resources.json"});
  EXPECT_EQ(Entries("a"), expected);
  ExpectIntact("a", kFiveBackups);

  // Room again: the next round's backup is whole and takes the oldest one's place.
  disk.Empty();
  NextRound();
  const std::string made = "backup_" + stamp_of(g_wall);
  for (const char* file : {"graph.json", "resources.json", "variables.json"})
    EXPECT_TRUE(fs::exists(dataGetFullPath("projects/a/" + made + "/" + file))) << file;
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a/" + made + "/resources.json")), users_resources);
  expected = {kFiveBackups.begin() + 1, kFiveBackups.end()};
  expected.insert(expected.end(), {made, "resources.json"});
  EXPECT_EQ(Entries("a"), expected);
}

// The guard the real exit callbacks use: a file that did not load whole is never
// written, neither at exit nor into a backup; each backup gets the user's file byte for
// byte instead, and the warning comes once for the whole run.
TEST_F(ProjectBackups, AFileThatDidNotLoadWholeGoesIntoBackupsAsTheUsersBytesAndIsNeverWritten) {
  exit_callback_list().clear();
  exit_callbacks_add([] {
    if (exit_save_allowed("graph.json"))
      testsupport::write_file(dataGetFullPath(CurrentProject->path + "/graph.json"), "saved " + CurrentProject->name);
  });
  const std::string users_bytes =
      std::string("{\"components\": [{\"type\": \"NoSuchType\"}]}\n") + std::string("\0\xff\r\n", 4);
  testsupport::write_file(dataGetFullPath("projects/a/graph.json"), users_bytes);
  fileLoadMarkFailed("projects/a/graph.json", "component <> of unknown type <NoSuchType> skipped");
  const std::string warning =
      "Not saving <projects/a/graph.json>: it did not load whole in this run (component <> of unknown type "
      "<NoSuchType> skipped); the file is left as it was";

  at(1000);
  at(182000);
  const std::string first = "backup_" + stamp_of(g_wall);
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a/" + first + "/graph.json")), users_bytes);
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/b/" + first + "/graph.json")), "saved b");
  EXPECT_EQ(CountLogged(warning), 1) << log_text();

  g_wall += 180;
  at(363000);
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a/backup_" + stamp_of(g_wall) + "/graph.json")),
            users_bytes);

  // Shutdown: every project made current in turn, every callback once.
  for (ProjectContext* project : ProjectList) {
    ProjectContext::MakeCurrent(project);
    for (auto& callback : exit_callback_list()) callback();
  }
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a/graph.json")), users_bytes);
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/b/graph.json")), "saved b");
  EXPECT_EQ(CountLogged(warning), 1) << log_text();
  EXPECT_EQ(CountLogged("Not saving"), 1) << log_text();
}

// A file that did not load whole but is larger than the whole-file readers take (64 GB,
// sparse, so no disk is used: a project file that a backup stood in for at load) is not
// read into the backups: that project's backup, which cannot restore what the user had,
// is not kept, with the failure's line; the file stays, and the other projects' backups
// are written.
TEST_F(ProjectBackups, AFileThatDidNotLoadWholeAndIsPastTheWholeFileBoundStaysOutOfBackups) {
  exit_callback_list().clear();
  exit_callbacks_add([] {
    if (exit_save_allowed("graph.json"))
      testsupport::write_file(dataGetFullPath(CurrentProject->path + "/graph.json"), "saved " + CurrentProject->name);
  });
  const fs::path home = dataGetFullPath("projects/a/graph.json");
  testsupport::write_file(home, "{");
  constexpr std::uintmax_t kSize = std::uintmax_t{64} << 30;
  fs::resize_file(home, kSize);
  fileLoadMarkFailed("projects/a/graph.json", "its backup did not load whole");

  at(1000);
  at(182000);
  const std::string first = "backup_" + stamp_of(g_wall);
  EXPECT_FALSE(fs::exists(dataGetFullPath("projects/a/" + first)));
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/b/" + first + "/graph.json")), "saved b");
  EXPECT_EQ(CountLogged("Failed to copy <projects/a/graph.json> into the backup <projects/a/" + first + "."), 1)
      << log_text();
  EXPECT_EQ(CountLogged("The backup <projects/a/" + first + "> is not kept: <graph.json> could not be written"), 1)
      << log_text();
  EXPECT_EQ(fs::file_size(home), kSize);
  fs::remove(home);
}

// File-system errors are logged and the project skipped; the frame goes on.
TEST_F(ProjectBackups, AnUnwritableBackupFolderIsLoggedAndTheOtherProjectsAreStillBackedUp) {
  // Something of the name the staging folder of project "a" would take is there already.
  const std::string staging =
      "projects/a/backup_" + stamp_of(g_wall + 60) + "." + std::to_string(getpid()) + ".partial";
  testsupport::write_file(dataGetFullPath(staging), "not a folder");
  ProjectContext::MakeCurrent(ProjectList[1]);

  at(1000);
  g_wall += 60;
  EXPECT_NO_THROW(at(182000));
  EXPECT_TRUE(logged("Failed to create backup folder <" + staging + ">: File exists")) << log_text();
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(Backups("a"), std::vector<std::string>{fs::path(staging).filename().string()});
  EXPECT_EQ(Backups("b"), std::vector<std::string>{"backup_" + stamp_of(g_wall)});
  EXPECT_EQ(ProjectList[0]->path, "projects/a");
  EXPECT_EQ(CurrentProject, ProjectList[1]);

  // Pruning a folder that does not exist.
  EXPECT_NO_THROW(prune_backups(dataGetFullPath("projects/none")));
  EXPECT_TRUE(logged("Failed to list backups in <" + dataGetFullPath("projects/none") + ">"));
}

// A project folder renamed or deleted while the editor runs is not made again by a
// round (the exit save would then write the session there unseen): one line says so,
// once, and the other projects are backed up as before. Once it is back, so are its
// backups.
TEST_F(ProjectBackups, AProjectFolderThatIsGoneIsNotMadeAgain) {
  const std::string line = "The folder of project <a> is gone; nothing was saved there";
  at(1000);
  fs::rename(dataGetFullPath("projects/a"), dataGetFullPath("projects/a_renamed"));
  NextRound();
  NextRound();
  EXPECT_FALSE(fs::exists(dataGetFullPath("projects/a")));
  EXPECT_EQ(CountLogged(line), 1) << log_text();
  EXPECT_EQ(Backups("b").size(), 2u);
  EXPECT_EQ(ProjectList[0]->path, "projects/a");

  // A plain file in its place is no project folder either.
  testsupport::write_file(dataGetFullPath("projects/a"), "not a folder");
  NextRound();
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/a")), "not a folder");
  EXPECT_EQ(CountLogged(line), 1) << log_text();

  fs::remove(dataGetFullPath("projects/a"));
  fs::rename(dataGetFullPath("projects/a_renamed"), dataGetFullPath("projects/a"));
  NextRound();
  EXPECT_EQ(Backups("a"), std::vector<std::string>{"backup_" + stamp_of(g_wall)});
  fs::remove_all(dataGetFullPath("projects/a"));
  NextRound();
  EXPECT_EQ(CountLogged(line), 2) << "gone again: said again\n" << log_text();
}

// A round killed while it wrote (a crash, a power cut) left its staging folder: the next
// round removes it with one line, unless a running program holds it (another editor
// writing its backup). Neither is ever taken for a backup.
TEST_F(ProjectBackups, WhatAKilledRoundLeftIsRemovedUnlessAProgramIsWritingIt) {
  const std::string folder = dataGetFullPath("projects/a");
  MakeBackups("a", kFiveBackups);
  const std::string dead = "backup_202301010005.999999999.partial";
  const std::string live = "backup_202301010006.1.partial";
  // An earlier version's round killed midway: a backup by name, without its graph.
  const std::string old_cut = "backup_202301010007";
  for (const std::string& name : {dead, live, old_cut})
    testsupport::write_file(folder + "/" + name + "/ui_state.json", "{}");
  const int held = open((folder + "/" + live).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  at(1000);
  NextRound();
  const std::string made = "backup_" + stamp_of(g_wall);
  EXPECT_EQ(CountLogged("Removed <" + folder + "/" + dead + ">: a backup that did not finish left it"), 1)
      << log_text();
  EXPECT_TRUE(logged("Left <" + folder + "/" + live + ">: a running program is writing this backup")) << log_text();
  std::vector<std::string> expected = {kFiveBackups.begin() + 1, kFiveBackups.end()};
  expected.insert(expected.end(), {live, old_cut, made});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Backups("a"), expected);
  EXPECT_TRUE(fs::exists(folder + "/" + live + "/ui_state.json"));

  // Its writer gone, the next look removes it too (the start-up's, here).
  close(held);
  log_reset_for_tests();
  remove_unfinished_backups(folder);
  EXPECT_TRUE(logged("Removed <" + folder + "/" + live + ">: a backup that did not finish left it")) << log_text();
  EXPECT_FALSE(fs::exists(folder + "/" + live));
  EXPECT_TRUE(fs::exists(folder + "/" + old_cut + "/ui_state.json"));
}

TEST_F(ProjectBackups, ACallbackThatThrowsStillLeavesTheProjectPathRestored) {
  exit_callbacks_add([] { throw fs::filesystem_error("disk full", std::make_error_code(std::errc::no_space_on_device)); });
  at(1000);
  EXPECT_NO_THROW(at(182000));
  EXPECT_TRUE(logged("Failed to write backup <projects/a/backup_" + stamp_of(g_wall) +
                     ">: filesystem error: disk full: No space left on device; it is not kept"))
      << log_text();
  EXPECT_EQ(ProjectList[0]->path, "projects/a");
  EXPECT_EQ(ProjectList[1]->path, "projects/b");
  EXPECT_EQ(saves_, 2);
  // The callbacks after it never ran: the backup is not whole, and nothing of it stays.
  EXPECT_TRUE(Backups("a").empty());
  EXPECT_TRUE(Backups("b").empty());
}

}  // namespace
