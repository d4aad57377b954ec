#include "system/file_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_dirs.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;

struct Call {
  std::string path;
  void* owner;
};
std::vector<Call> g_calls;

bool record(ResourceWatchEntry* entry, void* owner) {
  g_calls.push_back({entry->path, owner});
  return true;
}

// An asset folder as the base, an empty watch list, the log in the test folder.
class FileWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::fresh_dir();
    assets_ = dir_ / "assets";
    fs::create_directories(assets_);
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_reset_for_tests();
    dataSetBasePath((assets_.string() + "/").c_str());
    resResetForTests();
    g_calls.clear();
  }
  void TearDown() override {
    resResetForTests();
    dataSetBasePath("assets/");
    cwd_.reset();
  }

  // Writes the file and moves its modification time forward by whole seconds, so
  // every edit is seen even within one second.
  void edit(const std::string& name, const std::string& text) {
    testsupport::write_file(assets_ / name, text);
    fs::last_write_time(assets_ / name, fs::file_time_type::clock::now() + std::chrono::seconds(10 * ++edits_));
  }
  void update(int times) {
    for (int i = 0; i < times; ++i) resUpdateAll();
  }
  std::string Log() const { return testsupport::read_file(dir_ / "app_log.txt"); }
  static int CountWithCountdown(int value) {
    int n = 0;
    for (const ResourceWatchEntry* e : resWatchList()) n += e->countdown == value;
    return n;
  }

  fs::path dir_, assets_;
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
  int edits_ = 0;
};

TEST_F(FileWatch, RegistrationRefusesDuplicatesEmptyAndMissingPaths) {
  edit("a.txt", "a");
  int owner1 = 0, owner2 = 0;
  EXPECT_TRUE(resRegister("a.txt", record, &owner1));
  EXPECT_FALSE(resRegister("a.txt", record, &owner1));
  EXPECT_TRUE(resRegister("a.txt", record, &owner2));
  EXPECT_FALSE(resRegister("", record, &owner1));
  EXPECT_FALSE(resRegister("missing.txt", record, &owner1));
  EXPECT_NE(Log().find("Failed to register resource:<missing.txt>"), std::string::npos);
  ASSERT_EQ(resWatchList().size(), 2u);

  resUnregister("a.txt", record, &owner2);
  resUnregister("a.txt", record, &owner2);  // nothing left to remove
  ASSERT_EQ(resWatchList().size(), 1u);
  EXPECT_EQ(resWatchList()[0]->owner, &owner1);
}

TEST_F(FileWatch, CallbackFiresOnTheThirdCallAfterASaveAndASecondSaveRestartsTheCountdown) {
  edit("a.txt", "one");
  int owner = 0;
  ASSERT_TRUE(resRegister("a.txt", record, &owner));
  update(5);
  EXPECT_TRUE(g_calls.empty());

  edit("a.txt", "two");
  update(2);
  EXPECT_TRUE(g_calls.empty());
  update(1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].path, "a.txt");
  EXPECT_EQ(g_calls[0].owner, &owner);
  EXPECT_NE(Log().find("for path:<a.txt>"), std::string::npos);
  EXPECT_NE(Log().find("Reloading resource 0x"), std::string::npos);

  g_calls.clear();
  edit("a.txt", "three");
  update(2);
  edit("a.txt", "four!");  // before the countdown ran out
  update(2);
  EXPECT_TRUE(g_calls.empty());
  update(1);
  EXPECT_EQ(g_calls.size(), 1u);
  update(5);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(FileWatch, ADeletedFileIsSkippedAndCountsAsChangedWhenItReturns) {
  edit("a.txt", "one");
  int owner = 0;
  ASSERT_TRUE(resRegister("a.txt", record, &owner));
  fs::remove(assets_ / "a.txt");
  update(5);
  EXPECT_TRUE(g_calls.empty());
  edit("a.txt", "back again");
  update(3);
  EXPECT_EQ(g_calls.size(), 1u);
}

// At most 32 paths are examined per call; entries that share a path cost one.
TEST_F(FileWatch, EachCallExaminesAtMost32PathsButSharedPathsOnlyOnce) {
  std::vector<int> owners(40);
  for (int i = 0; i < 40; ++i) {
    std::string name = "f" + std::to_string(i) + ".txt";
    edit(name, "x");
    ASSERT_TRUE(resRegister(name, record, &owners[i]));
  }
  for (int i = 0; i < 40; ++i) edit("f" + std::to_string(i) + ".txt", "changed");
  update(1);
  EXPECT_EQ(CountWithCountdown(2), 32);
  update(1);  // the last 8, then the cursor wraps
  EXPECT_EQ(CountWithCountdown(2), 40);
  update(1);
  EXPECT_EQ(CountWithCountdown(1), 32);

  resResetForTests();
  edit("shared.txt", "x");
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(resRegister("shared.txt", record, &owners[i]));
  edit("shared.txt", "changed");
  update(1);
  EXPECT_EQ(CountWithCountdown(2), 40);
  update(2);
  EXPECT_EQ(g_calls.size(), 40u);
}

// The visit after a rest: every entry of a long list is examined once, wherever the
// bounded walk stood, paths shared by several entries once, and the walk goes on from
// where it was. Countdowns and callbacks run as in the bounded steps.
TEST_F(FileWatch, ASweepExaminesEveryEntryOnceAndLeavesTheWalkWhereItWas) {
  constexpr int kFiles = 400;
  std::vector<int> owners(kFiles + 3);
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(i) + ".txt";
    edit(name, "x");
    ASSERT_TRUE(resRegister(name, record, &owners[i]));
  }
  edit("shared.txt", "x");
  for (int i = kFiles; i < kFiles + 3; ++i) ASSERT_TRUE(resRegister("shared.txt", record, &owners[i]));
  update(1);  // the walk now stands at f32

  for (const char* name : {"f0.txt", "f31.txt", "f250.txt", "f399.txt", "shared.txt"}) edit(name, "changed");
  resSweepAll();
  EXPECT_EQ(CountWithCountdown(2), 7) << "the four files before and after the walk, and shared.txt's three entries";
  for (const ResourceWatchEntry* e : resWatchList()) {
    if (e->path == "f0.txt" || e->path == "f399.txt" || e->path == "shared.txt") {
      EXPECT_EQ(e->countdown, 2) << e->path;
    }
  }

  // The bounded walk goes on at f32: f40 is in its next step, f100 is not.
  edit("f40.txt", "changed");
  edit("f100.txt", "changed");
  update(1);
  EXPECT_EQ(CountWithCountdown(2), 8);

  // Two further sweeps count those eight down to their callbacks, in registration order;
  // f100, which the walk had not reached, is seen changed by the first and lags one visit.
  resSweepAll();
  EXPECT_TRUE(g_calls.empty());
  resSweepAll();
  std::vector<std::string> called;
  for (const Call& call : g_calls) called.push_back(call.path);
  EXPECT_EQ(called, (std::vector<std::string>{"f0.txt", "f31.txt", "f40.txt", "f250.txt", "f399.txt", "shared.txt",
                                              "shared.txt", "shared.txt"}));
  EXPECT_EQ(CountWithCountdown(1), 1) << "f100, seen changed one sweep later";
}

// A callback that removes another collected entry and registers a new one: the
// removed entry's callback is not called, and the new entry (which could have taken
// the removed entry's memory) is not mistaken for it.
int g_owner_a = 0, g_owner_b = 0, g_owner_c = 0;
bool remove_b_and_add_c(ResourceWatchEntry* entry, void* owner) {
  record(entry, owner);
  resUnregister("shared.txt", record, &g_owner_b);
  resRegister("other.txt", record, &g_owner_c);
  return true;
}

TEST_F(FileWatch, EntriesRemovedByACallbackAreNeitherCalledNorConfusedWithNewOnes) {
  edit("shared.txt", "x");
  edit("other.txt", "y");
  ASSERT_TRUE(resRegister("shared.txt", remove_b_and_add_c, &g_owner_a));
  ASSERT_TRUE(resRegister("shared.txt", record, &g_owner_b));
  edit("shared.txt", "changed");
  update(3);

  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].owner, &g_owner_a);
  EXPECT_NE(Log().find("Resource already removed from the list. No callback called"), std::string::npos);
  ASSERT_EQ(resWatchList().size(), 2u);
  EXPECT_EQ(resWatchList()[1]->owner, &g_owner_c);
  EXPECT_EQ(resWatchList()[1]->countdown, 0);

  // The list keeps working after the removal.
  g_calls.clear();
  edit("other.txt", "changed");
  update(3);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].owner, &g_owner_c);
}

TEST_F(FileWatch, FoldersAreComparedByTheHashOfTheirFilesOnly) {
  edit("shaders/a.glsl", "a");
  edit("shaders/b.glsl", "bb");
  edit("shaders/sub/c.glsl", "c");
  int owner = 0;
  ASSERT_TRUE(resRegister("shaders", record, &owner));
  uint32_t initial = resWatchList()[0]->folder_hash;
  EXPECT_EQ(initial, hashdirectory(dataGetFullPath("shaders")));
  EXPECT_NE(initial, 0u);
  char expected[64];
  std::snprintf(expected, sizeof(expected), "Initial hash for directory <shaders> : 0x%x", initial);
  EXPECT_NE(Log().find(expected), std::string::npos);

  // A sub-folder's files do not count.
  edit("shaders/sub/c.glsl", "changed");
  EXPECT_EQ(hashdirectory(dataGetFullPath("shaders")), initial);
  EXPECT_EQ(hashdirectory(dataGetFullPath("shaders/")), initial);

  // Rewriting a file leaves the folder's own time alone: only the hash sees it.
  edit("shaders/a.glsl", "a longer text");
  EXPECT_NE(hashdirectory(dataGetFullPath("shaders")), initial);
  update(3);
  EXPECT_EQ(g_calls.size(), 1u);

  EXPECT_EQ(hashdirectory(dataGetFullPath("nowhere")), 0u);
  EXPECT_NE(Log().find("Failed to inspect directory:" + dataGetFullPath("nowhere") + "/*"), std::string::npos);
}

// Entries removed between walks leave the walk where it was: the next call goes on from
// the first entry not yet examined. Hand-overs and owner removals keep the others' order.
TEST_F(FileWatch, RemovalsAndHandOversKeepTheWalkAndTheOrder) {
  std::vector<int> owners(40);
  for (int i = 0; i < 40; ++i) {
    std::string name = "f" + std::to_string(i) + ".txt";
    edit(name, "x");
    ASSERT_TRUE(resRegister(name, record, &owners[i]));
  }
  for (int i = 0; i < 40; ++i) edit("f" + std::to_string(i) + ".txt", "changed");
  update(1);  // f0 to f31 seen changed
  for (int i = 0; i < 10; ++i) resUnregister("f" + std::to_string(i) + ".txt", record, &owners[i]);
  resUnregister("f35.txt", record, &owners[35]);
  update(1);  // f32 to f39 but f35
  EXPECT_EQ(CountWithCountdown(2), 29) << "no entry after the removed ones was skipped";

  resReassignOwner(record, &owners[10], &owners[11]);
  EXPECT_FALSE(resRegister("f10.txt", record, &owners[11])) << "the handed-over entry is the new owner's";
  EXPECT_TRUE(resRegister("f10.txt", record, &owners[10])) << "and no longer the old owner's";
  resUnregisterOwner(record, &owners[11]);
  std::vector<std::string> expected;
  for (int i = 12; i < 40; ++i)
    if (i != 35) expected.push_back("f" + std::to_string(i) + ".txt");
  expected.push_back("f10.txt");
  std::vector<std::string> listed;
  for (const ResourceWatchEntry* e : resWatchList()) listed.push_back(e->path);
  EXPECT_EQ(listed, expected);
}

TEST_F(FileWatch, AnEmptyListOnlyResetsTheCursor) {
  update(3);
  EXPECT_TRUE(resWatchList().empty());
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
