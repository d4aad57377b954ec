#include "engine/core/project/project_backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/core_fixture.h"
#include "engine/core/project/exit_save_guard.h"
#include "engine/core/project_context.h"
#include "system/file_load_status.h"
#include "system/app_state.h"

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
  int CountLogged(const std::string& text) const {
    std::string log = log_text();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  int saves_ = 0;
};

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

TEST_F(ProjectBackups, PruningKeepsTheFiveNewestAndLeavesLookAlikesAlone) {
  struct Row {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const std::vector<std::string> look_alikes = {"backup", "backups_old", "mybackup_200001010000"};
  std::vector<Row> rows = {
      {"four", {"backup_200001010000", "backup_200001010001", "backup_200001010002", "backup_200001010003"},
       {"backup_200001010000", "backup_200001010001", "backup_200001010002", "backup_200001010003"}},
      {"six",
       {"backup_200001010000", "backup_200001010001", "backup_200001010002", "backup_200001010003",
        "backup_200001010004", "backup_200001010005"},
       {"backup_200001010001", "backup_200001010002", "backup_200001010003", "backup_200001010004",
        "backup_200001010005"}},
      {"seven, one of them just the prefix",
       {"backup_", "backup_199912312359", "backup_200001010000", "backup_200001010001", "backup_200001010002",
        "backup_200001010003", "backup_200001010004"},
       {"backup_200001010000", "backup_200001010001", "backup_200001010002", "backup_200001010003",
        "backup_200001010004"}},
  };
  std::string folder = dataGetFullPath("projects/a");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder);
    for (const std::string& name : row.before) testsupport::write_file(folder + "/" + name + "/graph.json", "{}");
    for (const std::string& name : look_alikes) fs::create_directories(folder + "/" + name);
    testsupport::write_file(folder + "/backup_000000000000", "a file, not a backup folder");
    prune_backups(folder);
    std::vector<std::string> expected = row.after;
    expected.insert(expected.end(), look_alikes.begin(), look_alikes.end());
    expected.push_back("backup_000000000000");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
}

TEST_F(ProjectBackups, ACycleOverFiveOldBackupsLeavesFiveWithTheNewOne) {
  for (int i = 0; i < 5; ++i)
    fs::create_directories(dataGetFullPath("projects/a/backup_20000101000" + std::to_string(i)));
  fs::create_directories(dataGetFullPath("projects/a/backups_old"));
  at(1000);
  at(182000);
  std::vector<std::string> expected = {"backup_200001010001", "backup_200001010002", "backup_200001010003",
                                       "backup_200001010004", "backup_" + stamp_of(g_wall), "backups_old"};
  EXPECT_EQ(Backups("a"), expected);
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
// read into the backups: they go without it, with the failure's line, and it stays.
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
  EXPECT_FALSE(fs::exists(dataGetFullPath("projects/a/" + first + "/graph.json")));
  EXPECT_EQ(testsupport::read_file(dataGetFullPath("projects/b/" + first + "/graph.json")), "saved b");
  EXPECT_EQ(CountLogged("Failed to copy <projects/a/graph.json> into the backup <projects/a/" + first + "/graph.json>"),
            1)
      << log_text();
  EXPECT_EQ(fs::file_size(home), kSize);
  fs::remove(home);
}

// File-system errors are logged and the project skipped; the frame goes on.
TEST_F(ProjectBackups, AnUnwritableBackupFolderIsLoggedAndTheOtherProjectsAreStillBackedUp) {
  // Project "a"'s folder is a plain file, so no backup folder can be made in it.
  fs::remove_all(dataGetFullPath("projects/a"));
  testsupport::write_file(dataGetFullPath("projects/a"), "not a folder");
  ProjectContext::MakeCurrent(ProjectList[1]);

  at(1000);
  EXPECT_NO_THROW(at(182000));
  EXPECT_TRUE(logged("Failed to create backup folder <projects/a/backup_" + stamp_of(g_wall) + ">"));
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(Backups("b"), std::vector<std::string>{"backup_" + stamp_of(g_wall)});
  EXPECT_EQ(ProjectList[0]->path, "projects/a");
  EXPECT_EQ(CurrentProject, ProjectList[1]);

  // Pruning a folder that does not exist.
  EXPECT_NO_THROW(prune_backups(dataGetFullPath("projects/none")));
  EXPECT_TRUE(logged("Failed to list backups in <" + dataGetFullPath("projects/none") + ">"));
}

TEST_F(ProjectBackups, ACallbackThatThrowsStillLeavesTheProjectPathRestored) {
  exit_callbacks_add([] { throw fs::filesystem_error("disk full", std::make_error_code(std::errc::no_space_on_device)); });
  at(1000);
  EXPECT_NO_THROW(at(182000));
  EXPECT_TRUE(logged("Failed to write backup <projects/a/backup_" + stamp_of(g_wall) + ">"));
  EXPECT_EQ(ProjectList[0]->path, "projects/a");
  EXPECT_EQ(ProjectList[1]->path, "projects/b");
  EXPECT_EQ(saves_, 2);
}

}  // namespace
