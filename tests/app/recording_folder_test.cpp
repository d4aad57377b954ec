// The recording folder made ready for a new recording, in a scratch folder: what is
// there already is used when empty, and otherwise renamed whole, under a name of its
// own, never over one that exists (an empty folder of that name included, which a plain
// rename would take); a folder that cannot be renamed refuses the recording.
#include "app/recording_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/private_mounts.h"
#include "support/test_dirs.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;

constexpr std::time_t kEarlier = 1735732800;  // 2025-01-01 12:00:00 UTC

std::string stamp_of(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  return stamp;
}

void set_mtime(const fs::path& path, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The entries of the scratch folder (but the log), and of each folder in it, as "name"
// and "folder/name" ("name@" for a link), sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "app_log.txt") continue;
    if (entry.is_symlink()) {
      names.push_back(name + "@");
      continue;
    }
    names.push_back(name);
    if (entry.is_directory())
      for (const auto& inner : fs::directory_iterator(entry.path()))
        names.push_back(name + "/" + inner.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RecordingFolder, AnythingButAnEmptyFolderIsRenamedWholeUnderANameOfItsOwn) {
  const std::string aside = "!frames." + stamp_of(kEarlier);
  struct Row {
    const char* what;
    std::function<void()> make;  // in the scratch folder, the working folder
    std::vector<std::string> after;
    std::string line;  // on standard error
  } rows[] = {
      {"nothing there", [] {}, {}, ""},
      {"an empty folder", [] { fs::create_directory("!frames"); }, {"!frames"}, ""},
      {"an earlier recording",
       [] {
         testsupport::write_file("!frames/frame00000000.png", "0");
         testsupport::write_file("!frames/frame00000001.png", "1");
         set_mtime("!frames", kEarlier);
       },
       {aside, aside + "/frame00000000.png", aside + "/frame00000001.png"},
       "!frames held an earlier recording; it was moved to " + aside + "\n"},
      {"its name taken, by an empty folder too",
       [&] {
         testsupport::write_file("!frames/frame00000000.png", "0");
         set_mtime("!frames", kEarlier);
         fs::create_directory(aside);
         testsupport::write_file(aside + "-2/mine.txt", "mine");
       },
       {aside, aside + "-2", aside + "-2/mine.txt", aside + "-3", aside + "-3/frame00000000.png"},
       "!frames held an earlier recording; it was moved to " + aside + "-3\n"},
      {"a file of that name",
       [] {
         std::ofstream("!frames") << "not a folder";
         set_mtime("!frames", kEarlier);
       },
       {aside},
       "!frames held an earlier recording; it was moved to " + aside + "\n"},
      {"a link to a recording elsewhere",
       [] {
         testsupport::write_file("elsewhere/frame00000000.png", "0");
         set_mtime("elsewhere", kEarlier);
         fs::create_directory_symlink("elsewhere", "!frames");
       },
       {aside + "@", "elsewhere", "elsewhere/frame00000000.png"},
       "!frames held an earlier recording; it was moved to " + aside + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = testsupport::fresh_dir();
    testsupport::ScopedCwd cwd(dir);
    row.make();
    testing::internal::CaptureStderr();
    const bool ready = recording_folder_make_ready(kRecordingFolder);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ready);
    EXPECT_EQ(listing(dir), row.after);
    EXPECT_EQ(err, row.line);
  }
}

// A recording folder on a read-only file system cannot be renamed: nothing may be
// recorded into it, and the line says why.
TEST(RecordingFolder, OneThatCannotBeRenamedRefusesTheRecording) {
  const fs::path dir = testsupport::fresh_dir();
  testsupport::PrivateMounts mounts;
  if (!mounts.available()) GTEST_SKIP() << mounts.why();
  ASSERT_TRUE(mounts.Tmpfs(dir / "disk", 64 * 1024)) << mounts.why();
  testsupport::write_file(dir / "disk/!frames/frame00000000.png", "0");
  ASSERT_TRUE(mounts.MakeReadOnly(dir / "disk")) << mounts.why();
  // The log opens its file at its first line, where the process stands then: not on the
  // read-only disk, where it would copy its error lines to standard error.
  LOG_INFO("%s", "a recording folder on a read-only disk");
  testsupport::ScopedCwd cwd(dir / "disk");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(recording_folder_make_ready(kRecordingFolder));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "!frames holds an earlier recording that cannot be moved aside: Read-only file system; nothing was "
            "recorded\n");
  EXPECT_EQ(testsupport::read_file(dir / "disk/!frames/frame00000000.png"), "0");
}

}  // namespace
