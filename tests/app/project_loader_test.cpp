// Project loading without a device: the newest-backup lookup that "-load_backup" loads
// from, and the clean-up of what saves killed in the middle left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/project_loader.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_file;

using ProjectLoaderTest = testsupport::ScratchTest;

TEST_F(ProjectLoaderTest, LatestBackupIsTheGreatestBackupFolder) {
  struct Row {
    const char* label;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::string expected;
    const char* logged;
  } rows[] = {
      {"newest of two", {"backup_202312312359", "backup_202401011200", "other"}, {"backup_209901010000"},
       "projects/b/backup_202401011200", nullptr},
      {"only the bare prefix", {"backup_"}, {}, "projects/b/backup_", nullptr},
      {"none", {"backups", "Backup_202401011200"}, {}, "projects/b", "No backup folder in <assets/projects/b>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    log_reset_for_tests();
    fs::remove_all(dir_ / "assets/projects/b");
    for (const auto& folder : row.folders) fs::create_directories(dir_ / "assets/projects/b" / folder);
    for (const auto& file : row.files) write_file(dir_ / "assets/projects/b" / file, "");
    EXPECT_EQ(find_latest_backup("projects/b"), row.expected);
    if (row.logged) {
      EXPECT_TRUE(logged(row.logged)) << log_text();
    }
  }
  // A project folder that does not exist: logged, the plain path, no exception.
  log_reset_for_tests();
  EXPECT_EQ(find_latest_backup("projects/absent"), "projects/absent");
  EXPECT_TRUE(logged("Cannot list the project folder <assets/projects/absent>")) << log_text();
}

// A save killed in the middle (a process ended outright) leaves "<file>.json.<pid>-<n>.tmp"
// ("<file>.json.tmp" in earlier versions) beside the file it was to replace: each one
// goes, in the project folder and in its backups, with one line naming it; the files
// themselves and other ".tmp" files stay.
TEST_F(ProjectLoaderTest, WhatUnfinishedSavesLeftIsRemovedWithOneLineEach) {
  const fs::path project = dir_ / "assets/projects/b";
  const std::vector<std::string> removed = {"graph.json.tmp",
                                            "graph.json.4242-7.tmp",
                                            "backup_202401011200/variables.json.tmp",
                                            "backup_202401011200/resources.json.1-12.tmp",
                                            "sequencer.edited.json.tmp"};
  const std::vector<std::string> kept = {"graph.json",          "notes.tmp",          "notes.4242-7.tmp",
                                         "graph.json.42.tmp",   "graph.json.x-1.tmp", "graph.json.-1.tmp",
                                         ".json.4242-7.tmp",    "textures/graph.json.tmp",
                                         "backup_202401011200/graph.json"};
  for (const auto& file : removed) write_file(project / file, "{\"components\": [{\"type\"");
  for (const auto& file : kept) write_file(project / file, "{}");
  remove_unfinished_saves("projects/b");
  for (const auto& file : removed) {
    EXPECT_FALSE(fs::exists(project / file)) << file;
    const std::string line = "Removed <assets/projects/b/" + file + ">: a save that did not finish left it";
    const std::string log = log_text();
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "one line: " << line;
  }
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(project / file)) << file;

  // Nothing left: nothing logged; a missing project folder is no error.
  log_reset_for_tests();
  fs::remove(dir_ / "app_log.txt");
  remove_unfinished_saves("projects/b");
  remove_unfinished_saves("projects/absent");
  EXPECT_FALSE(logged("Removed <")) << log_text();
  EXPECT_FALSE(logged("Cannot remove")) << log_text();
}

}  // namespace
