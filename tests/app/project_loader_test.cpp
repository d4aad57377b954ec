// Project loading without a device: the newest-backup lookup that "-load_backup" loads from.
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

}  // namespace
