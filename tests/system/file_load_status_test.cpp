/*
 * Checks the record of files that did not load whole, which is kept by path for the length of a
 * run. Marks, reported skips and failures passed from one file to another share that record, so a
 * test that needs a clean start between cases resets it.
 */
#include "system/file_load_status.h"

#include <gtest/gtest.h>

#include "support/scratch_test.h"

using testsupport::write_file;

namespace {

using FileLoadStatusTest = testsupport::ScratchTest;

TEST_F(FileLoadStatusTest, AMarkLastsForTheRunWithItsFirstReasonWhateverTheSpelling) {
  EXPECT_FALSE(fileLoadFailed("projects/p/graph.json"));
  fileLoadMarkFailed("projects/p/graph.json", "component <a> of unknown type <X> skipped");
  // The second mark must not replace the first: the rows below still expect the reason about the
  // unknown type.
  fileLoadMarkFailed("projects/p/graph.json", "a later reason");
  struct Row {
    const char* path;
    bool failed;
  } rows[] = {
      {"projects/p/graph.json", true},
      {"./projects/p/graph.json", true},
      {"projects//p/./graph.json", true},
      {"projects/p/../p/graph.json", true},
      {"projects/p/resources.json", false},
      {"projects/q/graph.json", false},
      {"projects/p/backup_202401011200/graph.json", false},
  };
  for (const Row& row : rows) {
    // Starts empty, so the rows with no mark also show that a failed lookup leaves the reason
    // empty.
    std::string reason;
    EXPECT_EQ(fileLoadFailed(row.path, &reason), row.failed) << row.path;
    EXPECT_EQ(reason, row.failed ? "component <a> of unknown type <X> skipped" : "") << row.path;
  }
}

TEST_F(FileLoadStatusTest, ASkippedSaveIsReportedOncePerFile) {
  EXPECT_TRUE(fileLoadFirstSkip("projects/p/variables.json"));
  EXPECT_FALSE(fileLoadFirstSkip("projects/p/variables.json"));
  // The spelling with "./" is the same file, so it does not earn a second report.
  EXPECT_FALSE(fileLoadFirstSkip("./projects/p/variables.json"));
  EXPECT_TRUE(fileLoadFirstSkip("projects/p/sequencer.json"));
  // The reset also forgets which skips were reported, so the same file counts as a first skip
  // again.
  fileLoadStatusResetForTests();
  EXPECT_TRUE(fileLoadFirstSkip("projects/p/variables.json"));
}

// A project file read from a backup stands for the project's own file: the own file
// counts as failed when what was read in its place failed or was not there.
TEST_F(FileLoadStatusTest, AFileReadInPlaceOfAnotherPassesItsFailureOn) {
  const std::string backup = "projects/p/backup_202401011200/variables.json";
  const std::string home = "projects/p/variables.json";
  // A missing backup marks the project's file only if that file exists: the third row is marked,
  // while the fourth, where neither exists, is not.
  struct Row {
    const char* label;
    bool backup_exists;
    bool backup_failed;
    bool home_exists;
    const char* reason;  // null: the project's file is not marked
  } rows[] = {
      {"backup loaded whole", true, false, true, nullptr},
      {"backup failed", true, true, true,
       "read in its place from <projects/p/backup_202401011200/variables.json>: not valid JSON"},
      {"backup without the file", false, false, true,
       "read in its place from <projects/p/backup_202401011200/variables.json>, which does not exist"},
      {"neither exists", false, false, false, nullptr},
  };
  for (const Row& row : rows) {
    // Both the marks and the files of the previous row must go, or a failure or a leftover file
    // would decide this row's result.
    fileLoadStatusResetForTests();
    std::filesystem::remove_all(dir_ / "assets");
    if (row.backup_exists) write_file(dir_ / "assets" / backup, "{}");
    if (row.home_exists) write_file(dir_ / "assets" / home, "{}");
    if (row.backup_failed) fileLoadMarkFailed(backup, "not valid JSON");
    fileLoadStandsFor(backup, home);
    std::string reason;
    EXPECT_EQ(fileLoadFailed(home, &reason), row.reason != nullptr) << row.label;
    if (row.reason) { EXPECT_EQ(reason, row.reason) << row.label; }
  }
  // A file read from its own place stands for nothing else.
  fileLoadStatusResetForTests();
  // Both arguments name one file in two spellings, so the comparison cannot be of the plain
  // strings.
  fileLoadStandsFor(home, "./" + home);
  EXPECT_FALSE(fileLoadFailed(home));
}

}  // namespace
