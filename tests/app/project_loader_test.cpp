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

// "-load_backup" opens the newest of the program's own backups that holds a graph.json,
// passing over newer ones that do not (an earlier version's round killed midway, a
// backup folder emptied) with one line each; folders of other names are never opened.
TEST_F(ProjectLoaderTest, LatestBackupIsTheNewestBackupThatCanBeLoaded) {
  struct Row {
    const char* label;
    std::vector<std::string> whole;   // backup folders holding a graph.json
    std::vector<std::string> folders;  // folders holding something else
    std::vector<std::string> files;
    std::string expected;
    std::vector<std::string> logged;
  } rows[] = {
      {"newest of two", {"backup_202312312359", "backup_202401011200"}, {"other"}, {"backup_209901010000"},
       "projects/b/backup_202401011200", {}},
      {"the user's folders and look-alikes",
       {"backup_202312312359", "backup_zzz", "backup_0_mine", "backup_2024010112000", "backup_20240101120x"},
       {},
       {},
       "projects/b/backup_202312312359",
       {}},
      {"newer ones without a graph",
       {"backup_202312312359"},
       {"backup_202401011200", "backup_202401011300"},
       {},
       "projects/b/backup_202312312359",
       {"Passing over the backup <projects/b/backup_202401011300>: it holds no graph.json",
        "Passing over the backup <projects/b/backup_202401011200>: it holds no graph.json"}},
      {"none that can be loaded",
       {"backup_"},
       {"backup_202401011200"},
       {},
       "projects/b",
       {"Passing over the backup <projects/b/backup_202401011200>",
        "No backup folder in <assets/projects/b> can be loaded; loading the project folder"}},
      {"none", {}, {"backups", "Backup_202401011200"}, {}, "projects/b", {"No backup folder in <assets/projects/b>"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    log_reset_for_tests();
    fs::remove_all(dir_ / "assets/projects/b");
    for (const auto& folder : row.whole) write_file(dir_ / "assets/projects/b" / folder / "graph.json", "{}");
    for (const auto& folder : row.folders) write_file(dir_ / "assets/projects/b" / folder / "ui_state.json", "{}");
    for (const auto& file : row.files) write_file(dir_ / "assets/projects/b" / file, "");
    EXPECT_EQ(find_latest_backup("projects/b"), row.expected);
    const std::string log = log_text();
    for (const std::string& line : row.logged) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
      EXPECT_EQ(log.find(line), log.rfind(line)) << "one line: " << line;
    }
    if (row.logged.empty()) {
      EXPECT_EQ(log.find("\"Passing over"), std::string::npos) << log;
    }
    // The look start-up makes for the variables says nothing: the project's own says it.
    log_reset_for_tests();
    fs::remove(dir_ / "app_log.txt");
    EXPECT_EQ(find_latest_backup("projects/b", true), row.expected);
    EXPECT_EQ(log_text().find("backup"), std::string::npos) << log_text();
  }
  // A project folder that does not exist: logged, the plain path, no exception.
  log_reset_for_tests();
  EXPECT_EQ(find_latest_backup("projects/absent"), "projects/absent");
  EXPECT_TRUE(logged("Cannot list the project folder <assets/projects/absent>")) << log_text();
}

// A newer backup that lacks a file its list names (a prune cut short) is passed over
// though it holds a graph.json; the whole one before it opens.
TEST_F(ProjectLoaderTest, LatestBackupIsPassedOverWhenItLacksAFileItWasWrittenWith) {
  const fs::path folder = dir_ / "assets/projects/b";
  write_file(folder / "backup_202401011200/graph.json", "{}");
  write_file(folder / "backup_202401011200/manifest.json", R"({"files": ["graph.json"]})");
  write_file(folder / "backup_202401011300/graph.json", "{}");
  write_file(folder / "backup_202401011300/manifest.json", R"({"files": ["graph.json", "resources.json"]})");
  EXPECT_EQ(find_latest_backup("projects/b"), "projects/b/backup_202401011200");
  EXPECT_TRUE(logged("Passing over the backup <projects/b/backup_202401011300>: it lacks <resources.json>, which it "
                     "was written with"))
      << log_text();
}

// A save killed in the middle (a process ended outright) leaves "<file>.json.<pid>-<n>.tmp"
// ("<file>.json.tmp" in earlier versions) beside the file it was to replace, and a
// backup round killed midway its staging folder: each one goes, in the project folder
// and in its backups, with one line naming it; the files themselves, other ".tmp" files
// and the user's own folders stay.
TEST_F(ProjectLoaderTest, WhatUnfinishedSavesLeftIsRemovedWithOneLineEach) {
  const fs::path project = dir_ / "assets/projects/b";
  const std::vector<std::string> removed = {"graph.json.tmp",
                                            "graph.json.4242-7.tmp",
                                            "backup_202401011200/variables.json.tmp",
                                            "backup_202401011200/resources.json.1-12.tmp",
                                            "sequencer.edited.json.tmp",
                                            "backup_202401011300.999999999.partial"};
  const std::vector<std::string> kept = {"graph.json",          "notes.tmp",          "notes.4242-7.tmp",
                                         "graph.json.42.tmp",   "graph.json.x-1.tmp", "graph.json.-1.tmp",
                                         ".json.4242-7.tmp",    "textures/graph.json.tmp",
                                         "backup_202401011200/graph.json",
                                         "backup_0_mine/graph.json.4242-7.tmp",
                                         "backup_202401011300.x.partial/graph.json"};
  for (const auto& file : removed) {
    // A staging folder holds what the round wrote before it was killed.
    const bool folder = file.find(".partial") != std::string::npos;
    write_file(folder ? project / file / "ui_state.json" : project / file, "{\"components\": [{\"type\"");
  }
  for (const auto& file : kept) write_file(project / file, "{}");
  remove_unfinished_saves("projects/b");
  for (const auto& file : removed) {
    EXPECT_FALSE(fs::exists(project / file)) << file;
    const bool folder = file.find(".partial") != std::string::npos;
    const std::string line = "Removed <assets/projects/b/" + file + ">: a " +
                             (folder ? "backup" : "save") + " that did not finish left it";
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
