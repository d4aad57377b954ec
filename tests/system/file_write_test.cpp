// Whole-file writes beside other programs and ended from outside:
// - the start-up clean-up removes the temporary files that dead writers left, never one
//   that a live writer holds;
// - two processes (with two threads each) saving one file over and over: every save
//   lands whole, a reader only ever sees a whole version, nothing is left beside it;
// - a second quit signal while a write is held before its rename leaves no temporary
//   file and the target as it was;
// - a write that fails says why: the system's error comes out with it, the old file
//   stays whole and nothing is left beside it;
// - a clean-up in another process that takes a write's fresh temporary file between its
//   creation and its lock (removing it, or holding its lock) costs the write nothing: it
//   goes on under another name;
// - a save of a project file that another program changed since this one read or saved
//   it keeps that version beside it first, with one line; its own saves, a file nobody
//   touched or that holds no bytes of the other program's own, and files that are not
//   tracked are saved without a copy;
// - a write through symbolic links replaces the file at their end, in its own folder,
//   and the new file keeps the old one's mode and owner; the clean-up finds what a dead
//   writer left beside such a file;
// - what is no regular file (a folder, a FIFO, a socket, a device node), in a project
//   file's place or at the end of its link, is never replaced nor waited on, and the
//   write says what it is; tracking one never waits on it either;
// - a changed file is kept where the save goes (beside the file a link leads to), and
//   one that cannot be kept (too large to read, unreadable, a folder or disk that takes
//   no copy) is left as it is, the save refused and the session's text put beside it.
#include "system/file_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_wait.h"
#include "support/hook_scope.h"
#include "support/private_mounts.h"
#include "support/process_io.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"
#include "support/text_count.h"
#include "system/file_identity.h"
#include "system/hooks.h"
#include "system/quit_signal.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::temporaries_beside;
using testsupport::write_file;
using FileWriteTest = testsupport::ScratchTest;

// Reaps a forked child when a check fails before the test waited for it.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    int ignored = 0;
    if (pid > 0) testsupport::wait_child_or_kill(pid, std::chrono::seconds(0), ignored);
  }
};

TEST_F(FileWriteTest, TheCleanUpRemovesWhatDeadWritersLeftButNotASaveInProgress) {
  const fs::path folder = dir_ / "project";
  // Left by writers that are gone: none holds their lock (an earlier version's name, and
  // this version's).
  const std::vector<std::string> abandoned = {"graph.json.tmp", "variables.json.4242-7.tmp"};
  for (const std::string& name : abandoned) write_file(folder / name, "{\"cut");
  write_file(folder / "resources.json", "{\"old\": 1}");
  TemporaryWriteFile in_progress((folder / "resources.json").string());
  ASSERT_TRUE(in_progress.created());
  const std::string text = "{\"new\": 2}";
  ASSERT_TRUE(in_progress.Write(text.data(), text.size()));

  dataRemoveUnfinishedWrites(folder.string());
  for (const std::string& name : abandoned) {
    EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(logged("Removed <" + (folder / name).string() + ">: a save that did not finish left it"))
        << log_text();
  }
  EXPECT_TRUE(fs::exists(in_progress.path())) << "the clean-up took a save in progress";
  EXPECT_TRUE(logged("Left <" + in_progress.path() + ">: a running program is saving it")) << log_text();
  EXPECT_FALSE(logged("Removed <" + in_progress.path())) << log_text();
  EXPECT_FALSE(logged("Cannot remove")) << log_text();

  // The save then lands, and a clean-up after it finds nothing.
  ASSERT_TRUE(in_progress.Commit());
  EXPECT_EQ(read_file(folder / "resources.json"), text);
  log_reset_for_tests();
  fs::remove(dir_ / "app_log.txt");
  dataRemoveUnfinishedWrites(folder.string());
  EXPECT_EQ(log_text(), "");
}

TEST_F(FileWriteTest, TwoProcessesSavingOneFileEachLandAWholeVersion) {
  const fs::path target = dir_ / "graph.json";
  // Two versions of different lengths and bytes: a mix of them is neither.
  const std::string versions[2] = {std::string(300000, 'a') + "\n", std::string(200000, 'b') + "\n"};
  const std::string before = "{}\n";
  write_file(target, before);

  pid_t writers[2] = {-1, -1};
  for (int k = 0; k < 2; ++k) {
    writers[k] = fork();
    ASSERT_GE(writers[k], 0);
    if (writers[k] == 0) {
      // Two threads of each process save its version for a while; exit code 1 when a
      // save reported anything but success.
      bool failed[2] = {false, false};
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
          while (std::chrono::steady_clock::now() < until) {
            if (dataWriteFileAtomic(target.string(), versions[k]) != FileWriteResult::Ok) failed[t] = true;
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      _exit(failed[0] || failed[1] ? 1 : 0);
    }
  }
  Reaper reapers[2] = {{writers[0]}, {writers[1]}};
  // Meanwhile every read finds one whole version.
  int reads = 0, torn = 0;
  int status[2] = {0, 0};
  bool ended[2] = {false, false};
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(ended[0] && ended[1]) && std::chrono::steady_clock::now() < limit) {
    const std::string seen = read_file(target);
    ++reads;
    if (seen != before && seen != versions[0] && seen != versions[1]) ++torn;
    for (int k = 0; k < 2; ++k) {
      if (!ended[k] && waitpid(writers[k], &status[k], WNOHANG) == writers[k]) {
        ended[k] = true;
        reapers[k].pid = 0;
      }
    }
  }
  ASSERT_TRUE(ended[0] && ended[1]) << "the writers did not end";
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(WIFEXITED(status[k])) << status[k];
    EXPECT_EQ(WEXITSTATUS(status[k]), 0) << "writer " << k << ": a save reported a failure";
  }
  EXPECT_EQ(torn, 0) << reads << " reads";
  const std::string last = read_file(target);
  EXPECT_TRUE(last == versions[0] || last == versions[1]) << last.size() << " bytes";
  EXPECT_EQ(temporaries_beside(target), std::vector<std::string>{});
}

// A save's writer held in its last step before the rename (its temporary file whole):
// the first signal asks the process to end, the second ends it at once.
int HoldingPipe = -1;
void TellAndWait(const std::string&) {
  char byte = 1;
  if (write(HoldingPipe, &byte, 1) != 1) _exit(3);
  for (;;) pause();
}

TEST_F(FileWriteTest, ASecondQuitSignalDuringAWriteLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "graph.json";
  const std::string before = "{\"components\": []}\n";
  write_file(target, before);
  int held[2];
  ASSERT_EQ(pipe(held), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(held[0]);
    HoldingPipe = held[1];
    quit_signal_install();
    testsupport::HookScope<SystemHookTable> hold(SystemHooks());
    hold.set(&SystemHookTable::file_write_before_rename, TellAndWait);
    (void)dataWriteFileAtomic(target.string(), std::string(size_t{1} << 20, 'x'));
    _exit(0);
  }
  Reaper reaper{child};
  close(held[1]);
  char byte = 0;
  ASSERT_EQ(read(held[0], &byte, 1), 1) << "the write was never held";
  close(held[0]);
  ASSERT_EQ(temporaries_beside(target).size(), 1u);
  kill(child, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Two signals of one kind sent at once would count as one.
  kill(child, SIGTERM);
  int status = 0;
  const bool ended = testsupport::wait_child_or_kill(child, std::chrono::seconds(20), status);
  reaper.pid = 0;
  ASSERT_TRUE(ended) << "the child did not end on the second signal";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(temporaries_beside(target), std::vector<std::string>{}) << "the temporary file stayed";
  EXPECT_EQ(read_file(target), before);
}

// Who a write runs as in a child (root ignores folder modes and may give any owner):
// an ordinary user, with supplementary groups.
struct Saver {
  uid_t uid = 65534;
  gid_t gid = 65534;
  std::vector<gid_t> groups;
};

// The write as `saver`, in a child: its result and error number come back through a
// pipe. With `log_folder`, the child's log lines go to app_log.txt there (the child
// makes it, so the folder must be open to it).
FileWriteStatus write_as(const Saver& saver, const fs::path& target, const std::string& text,
                         const fs::path& log_folder = {}) {
  int channel[2];
  if (pipe(channel) != 0) return {FileWriteResult::Ok, -1};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (geteuid() == 0 && (setgroups(saver.groups.size(), saver.groups.data()) != 0 || setgid(saver.gid) != 0 ||
                           setuid(saver.uid) != 0))
      _exit(10);
    if (!log_folder.empty()) {
      if (chdir(log_folder.c_str()) != 0) _exit(12);
      log_reset_for_tests();
    }
    const FileWriteStatus status = dataWriteFileAtomic(target.string(), text);
    const int answer[2] = {static_cast<int>(status.result), status.error};
    _exit(write(channel[1], answer, sizeof(answer)) == sizeof(answer) ? 0 : 11);
  }
  close(channel[1]);
  int answer[2] = {0, -1};
  const bool read_whole = child > 0 && read(channel[0], answer, sizeof(answer)) == sizeof(answer);
  close(channel[0]);
  int status = 0;
  if (child > 0) testsupport::wait_child_or_kill(child, std::chrono::seconds(20), status);
  if (!read_whole) return {FileWriteResult::Ok, -1};
  return {static_cast<FileWriteResult>(answer[0]), answer[1]};
}

FileWriteStatus write_as_nobody(const fs::path& target, const std::string& text) {
  return write_as(Saver{}, target, text);
}

TEST_F(FileWriteTest, AFailedWriteSaysWhyAndLeavesTheOldFileWhole) {
  const std::string old_text = "{\"old\": 1}";
  const std::string new_text(256 * 1024, 'n');  // more than the full file system's last page
  const auto plain_write = [&](const fs::path& target) { return dataWriteFileAtomic(target.string(), new_text); };
  const auto old_file = [&](const fs::path& folder) {
    write_file(folder / "graph.json", old_text);
    return true;
  };
  struct Row {
    const char* place;
    bool needs_mounts;
    // Makes the target's folder fail that way (it exists, empty, unless gone); false
    // when that could not be done.
    std::function<bool(const fs::path& folder, testsupport::PrivateMounts* mounts)> prepare;
    std::function<FileWriteStatus(const fs::path& target)> write;
    FileWriteResult result;
    int error;
    const char* reason;
  };
  const Row rows[] = {
      {"a folder that is gone", false, [](const fs::path&, testsupport::PrivateMounts*) { return true; }, plain_write,
       FileWriteResult::OpenFailed, ENOENT, "No such file or directory"},
      // Mode 0555, written by an unprivileged user (root gives up its rights for it).
      {"a folder the user may not write", false,
       [&](const fs::path& folder, testsupport::PrivateMounts*) {
         old_file(folder);
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return true;
       },
       [&](const fs::path& target) { return write_as_nobody(target, new_text); }, FileWriteResult::OpenFailed, EACCES,
       "Permission denied"},
      {"a full file system", true,
       [&](const fs::path& folder, testsupport::PrivateMounts* mounts) {
         return mounts->Tmpfs(folder, 64 * 1024) && old_file(folder) && mounts->Fill(folder);
       },
       plain_write, FileWriteResult::WriteFailed, ENOSPC, "No space left on device"},
      {"a read-only file system", true,
       [&](const fs::path& folder, testsupport::PrivateMounts* mounts) {
         return mounts->Tmpfs(folder, 64 * 1024) && old_file(folder) && mounts->MakeReadOnly(folder);
       },
       plain_write, FileWriteResult::OpenFailed, EROFS, "Read-only file system"},
  };
  // Made for the first row that needs it: the rows before it run wherever mounts are refused.
  std::optional<testsupport::PrivateMounts> mounts;
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.place);
    if (row.needs_mounts && !mounts) {
      mounts.emplace();
      if (!mounts->available()) GTEST_SKIP() << "the file system rows need private mounts: " << mounts->why();
    }
    const fs::path folder = dir_ / ("place" + std::to_string(index++));
    const bool gone = row.error == ENOENT;
    if (!gone) fs::create_directories(folder);
    ASSERT_TRUE(row.prepare(folder, mounts ? &*mounts : nullptr)) << (mounts ? mounts->why() : "");
    const fs::path target = folder / "graph.json";
    const FileWriteStatus status = row.write(target);
    EXPECT_EQ(status.result, row.result);
    EXPECT_EQ(status.error, row.error) << status.reason();
    EXPECT_EQ(status.reason(), row.reason);
    if (gone) {
      EXPECT_FALSE(fs::exists(folder)) << "the write made the folder";
    } else {
      EXPECT_EQ(read_file(target), old_text);
      EXPECT_EQ(temporaries_beside(target), std::vector<std::string>{});
    }
    std::error_code ignored;  // the scratch folder's next clean-up must be able to empty it
    if (!row.needs_mounts) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// What lay beside the file being replaced when a write was about to rename over it.
std::filesystem::path WatchedFile;
std::vector<std::string> BesideAtRename;
void NoteTemporariesBeside(const std::string&) { BesideAtRename = testsupport::temporaries_beside(WatchedFile); }

struct FileState {
  bool link = false;
  std::string text;
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
};
FileState state_of(const fs::path& path) {
  FileState state;
  struct stat status {};
  state.link = lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  if (stat(path.c_str(), &status) == 0) {
    state.text = read_file(path);
    state.mode = status.st_mode & 07777;
    state.owner = status.st_uid;
    state.group = status.st_gid;
  }
  return state;
}

// Saves through links land in the file at their end, in its own folder, and keep the
// links; every saved file keeps the mode and owner of the one it replaced.
TEST_F(FileWriteTest, AWriteThroughLinksReplacesTheFileTheyLeadToAndKeepsItsModeAndOwner) {
  const bool root = geteuid() == 0;
  const unsigned owner = root ? 1234 : geteuid();
  const unsigned group = root ? 5678 : getegid();
  const mode_t mask = umask(0);
  umask(mask);
  const unsigned new_file_mode = 0666 & ~mask;
  struct Row {
    const char* label;
    // Links from project/graph.json, each {link, what it holds}, in the order made.
    std::vector<std::pair<std::string, std::string>> links;
    const char* file;  // the file the save must write (under dir_), empty when none
    unsigned mode;     // that file's mode before the save; 0: it does not exist
    FileWriteResult result;
    int error;
  };
  const Row rows[] = {
      {"no link", {}, "project/graph.json", 0640, FileWriteResult::Ok, 0},
      {"a link to an absolute path", {{"project/graph.json", (dir_ / "shared/real.json").string()}},
       "shared/real.json", 0444, FileWriteResult::Ok, 0},
      {"a relative link, read from its own folder", {{"project/graph.json", "../shared/real.json"}},
       "shared/real.json", 0600, FileWriteResult::Ok, 0},
      {"a chain of links",
       {{"project/graph.json", "../links/graph.json"}, {"links/graph.json", "../shared/real.json"}},
       "shared/real.json", 0444, FileWriteResult::Ok, 0},
      {"a link to a file not made yet", {{"project/graph.json", "../shared/new.json"}}, "shared/new.json", 0,
       FileWriteResult::Ok, 0},
      {"a loop of links",
       {{"project/graph.json", "../links/a.json"}, {"links/a.json", "../project/graph.json"}}, "", 0,
       FileWriteResult::OpenFailed, ELOOP},
  };
  testsupport::HookScope<SystemHookTable> hooks(SystemHooks());
  hooks.set(&SystemHookTable::file_write_before_rename, NoteTemporariesBeside);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (const char* folder : {"project", "shared", "links"}) {
      fs::remove_all(dir_ / folder);
      fs::create_directories(dir_ / folder);
    }
    for (const auto& [link, leads_to] : row.links) fs::create_symlink(leads_to, dir_ / link);
    const fs::path file = row.file[0] ? dir_ / row.file : fs::path();
    if (row.mode != 0) {
      write_file(file, "{\"old\": 1}");
      ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
      if (root) {
        ASSERT_EQ(chown(file.c_str(), owner, group), 0);
      }
    }
    WatchedFile = file;
    BesideAtRename.clear();
    const std::string text = "{\"new\": 2}";
    const FileWriteStatus status = dataWriteFileAtomic((dir_ / "project/graph.json").string(), text);
    EXPECT_EQ(status.result, row.result) << status.reason();
    EXPECT_EQ(status.error, row.error) << status.reason();
    for (const auto& [link, leads_to] : row.links) {
      EXPECT_TRUE(state_of(dir_ / link).link) << link << " is no longer a link";
      std::error_code not_a_link;
      EXPECT_EQ(fs::read_symlink(dir_ / link, not_a_link).string(), leads_to);
    }
    for (const char* folder : {"project", "shared", "links"}) {
      for (const auto& entry : fs::directory_iterator(dir_ / folder))
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path() << " was left";
    }
    if (row.result != FileWriteResult::Ok) continue;
    EXPECT_EQ(BesideAtRename.size(), 1u) << "the temporary file was not made beside " << file;
    const FileState saved = state_of(file);
    EXPECT_EQ(saved.text, text);
    EXPECT_FALSE(saved.link);
    EXPECT_EQ(saved.mode, row.mode != 0 ? row.mode : new_file_mode);
    if (row.mode != 0) {
      EXPECT_EQ(saved.owner, owner);
      EXPECT_EQ(saved.group, group);
    }
  }
}

// The value of a file's extended attribute, empty when it has none.
std::string attribute_of(const fs::path& file, const char* name) {
  char value[512];
  const ssize_t length = getxattr(file.c_str(), name, value, sizeof(value));
  return length > 0 ? std::string(value, static_cast<size_t>(length)) : std::string();
}

// An access ACL as the system stores it: a version, then {tag, rights, id} entries in
// tag order (ids only for named users and groups).
std::string access_acl(const std::vector<std::array<unsigned, 3>>& entries) {
  std::string blob;
  const auto put = [&](auto number) { blob.append(reinterpret_cast<const char*>(&number), sizeof(number)); };
  put(uint32_t{2});
  for (const auto& [tag, rights, id] : entries) {
    put(static_cast<uint16_t>(tag));
    put(static_cast<uint16_t>(rights));
    put(static_cast<uint32_t>(id));
  }
  return blob;
}

// A project folder every saver may write, holding graph.json with the given owner,
// group and mode; and a folder for the saver's log.
fs::path shared_graph(const fs::path& folder, unsigned owner, unsigned group, unsigned mode) {
  fs::create_directories(folder / "log");
  for (const fs::path& open_to_all : {folder, folder / "log"}) chmod(open_to_all.c_str(), 0777);
  const fs::path graph = folder / "graph.json";
  write_file(graph, "{\"old\": 1}");
  if (chown(graph.c_str(), owner, group) != 0 || chmod(graph.c_str(), mode) != 0) return fs::path();
  return graph;
}

// A shared graph.json (owner 1002, group 2000, mode 0660) saved by other users: the
// group stays whenever the saver belongs to it, and a lost owner or group is said in one
// line naming the file.
TEST_F(FileWriteTest, AMemberOfASharedFilesGroupSavesItKeepingTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "saving as other users needs root";
  struct Row {
    const char* saver_label;
    Saver saver;
    unsigned owner, group;  // of the saved file
    const char* line;       // the line about what was lost, after "<file> is saved with ": none when empty
  };
  const Row rows[] = {
      {"another member of the group", {1001, 1001, {1001, 2000}}, 1001, 2000,
       "owner 1001 and group 2000: its owner 1002 could not be kept: Operation not permitted"},
      {"a user outside the group", {1001, 1001, {1001}}, 1001, 1001,
       "owner 1001 and group 1001: its owner 1002 and group 2000 could not be kept: Operation not permitted"},
      {"the owner", {1002, 1002, {1002, 2000}}, 1002, 2000, ""},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.saver_label);
    const fs::path folder = dir_ / ("saver" + std::to_string(index++));
    const fs::path graph = shared_graph(folder, 1002, 2000, 0660);
    ASSERT_FALSE(graph.empty());
    const std::string text = "{\"new\": 2}";
    const FileWriteStatus status = write_as(row.saver, graph, text, folder / "log");
    EXPECT_EQ(status.result, FileWriteResult::Ok) << status.reason();
    const FileState saved = state_of(graph);
    EXPECT_EQ(saved.text, text);
    EXPECT_EQ(saved.mode, 0660u);
    EXPECT_EQ(saved.owner, row.owner);
    EXPECT_EQ(saved.group, row.group);
    const std::string log = read_file(folder / "log/app_log.txt");
    if (row.line[0]) {
      EXPECT_EQ(testsupport::count_of(log, "<" + graph.string() + "> is saved with " + row.line), 1u) << log;
    } else {
      EXPECT_EQ(log.find("could not be kept"), std::string::npos) << log;
    }
  }
}

// A graph.json with a user attribute and an access ACL that lets a colleague (1003) write
// it while the owning group may only read (its mode's group bits are the ACL's mask, rw):
// saved by root and by that colleague it keeps both, so the group gains no right; an
// attribute this user may not set is said in one line and the save goes on. A read-only
// file's attribute is kept by its owner's save too.
TEST_F(FileWriteTest, ASaveKeepsTheFilesAccessAclAndExtendedAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "saving as other users needs root";
  constexpr unsigned kNone = ~0u;
  const std::string acl = access_acl({{0x01, 6, kNone},    // owner: rw
                                      {0x02, 6, 1003},     // user 1003: rw
                                      {0x04, 4, kNone},    // owning group: r
                                      {0x10, 6, kNone},    // mask: rw
                                      {0x20, 0, kNone}});  // others: none
  struct Row {
    const char* saver_label;
    std::optional<Saver> saver;  // none: root saves
    unsigned mode;
    bool with_acl;
    bool with_root_attribute;  // security.solvane_test, which only root may set
  };
  const Row rows[] = {
      {"root", std::nullopt, 0660, true, true},
      {"a colleague the ACL lets write", Saver{1003, 1003, {1003}}, 0660, true, true},
      {"the owner of a read-only file", Saver{1002, 1002, {1002}}, 0444, false, false},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.saver_label);
    const fs::path folder = dir_ / ("saver" + std::to_string(index++));
    const fs::path graph = shared_graph(folder, 1002, 2000, row.mode);
    ASSERT_FALSE(graph.empty());
    ASSERT_EQ(setxattr(graph.c_str(), "user.solvane_tag", "team", 4, 0), 0) << strerror(errno);
    if (row.with_acl) {
      ASSERT_EQ(setxattr(graph.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << strerror(errno);
    }
    if (row.with_root_attribute) {
      ASSERT_EQ(setxattr(graph.c_str(), "security.solvane_test", "1", 1, 0), 0) << strerror(errno);
    }
    const std::string text = "{\"new\": 2}";
    const FileWriteStatus status =
        row.saver ? write_as(*row.saver, graph, text, folder / "log") : dataWriteFileAtomic(graph.string(), text);
    EXPECT_EQ(status.result, FileWriteResult::Ok) << status.reason();
    const FileState saved = state_of(graph);
    EXPECT_EQ(saved.text, text);
    EXPECT_EQ(saved.mode, row.mode);
    EXPECT_EQ(attribute_of(graph, "user.solvane_tag"), "team");
    EXPECT_EQ(attribute_of(graph, "system.posix_acl_access"), row.with_acl ? acl : "");
    const std::string log = row.saver ? read_file(folder / "log/app_log.txt") : log_text();
    const std::string lost = "<" + graph.string() + "> is saved without its extended attributes";
    if (row.with_root_attribute && row.saver) {
      EXPECT_EQ(attribute_of(graph, "security.solvane_test"), "");
      EXPECT_EQ(testsupport::count_of(log, lost + " (security.solvane_test): Operation not permitted"), 1u) << log;
    } else {
      EXPECT_EQ(attribute_of(graph, "security.solvane_test"), row.with_root_attribute ? "1" : "");
      EXPECT_EQ(log.find(lost), std::string::npos) << log;
    }
  }
}

// project/graph.json links to a file in a folder user 1001 may not write: no temporary
// file can be made beside that file. The save goes into it in place when the user may
// write it, the session's text kept beside the link meanwhile and removed after; else
// that copy stays, named in a line. Never nowhere.
TEST_F(FileWriteTest, ASaveThroughALinkIntoAFolderTheUserMayNotWriteLandsInTheLinkedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "saving as another user needs root";
  const Saver user{1001, 1001, {1001}};
  struct Row {
    const char* label;
    bool file_exists;
    bool file_writable;     // the linked file is the user's own (else root's, 0644)
    bool project_writable;  // the link's folder is open to the user
    FileWriteResult result;
    int error;
    bool copy_stays;  // the session's text stays beside the link
    const char* line;
  };
  const Row rows[] = {
      {"a file the user may write", true, true, true, FileWriteResult::Ok, 0, false,
       "in a folder this user may not write: that file is written in place; the session's text is kept as <"},
      {"a file the user may not write", true, false, true, FileWriteResult::OpenFailed, EACCES, true,
       "> could not be written in place: Permission denied; the session's text is kept as <"},
      {"a link to no file yet", false, false, true, FileWriteResult::OpenFailed, ENOENT, true,
       "> could not be written in place: No such file or directory; the session's text is kept as <"},
      {"a link's folder the user may not write either", true, true, false, FileWriteResult::OpenFailed, EACCES, false,
       "in a folder this user may not write, and the session's text could not be kept beside the link either: "
       "Permission denied"},
  };
  const std::string old_text = "{\"old\": 1}";
  const std::string text = "{\"new\": 2}";
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path folder = dir_ / ("case" + std::to_string(index++));
    for (const char* part : {"project", "locked", "log"}) fs::create_directories(folder / part);
    chmod((folder / "log").c_str(), 0777);
    chmod((folder / "project").c_str(), row.project_writable ? 0777 : 0755);
    chmod((folder / "locked").c_str(), 0755);
    const fs::path linked = folder / "locked/scene.json";
    fs::create_symlink("../locked/scene.json", folder / "project/graph.json");
    struct stat before {};
    if (row.file_exists) {
      write_file(linked, old_text);
      if (row.file_writable) {
        ASSERT_EQ(chown(linked.c_str(), user.uid, user.gid), 0);
      }
      ASSERT_EQ(stat(linked.c_str(), &before), 0);
    }

    const FileWriteStatus status = write_as(user, folder / "project/graph.json", text, folder / "log");
    EXPECT_EQ(status.result, row.result) << status.reason();
    EXPECT_EQ(status.error, row.error) << status.reason();
    EXPECT_TRUE(fs::is_symlink(folder / "project/graph.json")) << "the link became a file";
    const std::string log = read_file(folder / "log/app_log.txt");
    EXPECT_EQ(testsupport::count_of(log, row.line), 1u) << log;
    if (row.file_exists) {
      const FileState saved = state_of(linked);
      EXPECT_EQ(saved.text, row.result == FileWriteResult::Ok ? text : old_text);
      struct stat after {};
      ASSERT_EQ(stat(linked.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
    } else {
      EXPECT_FALSE(fs::exists(linked));
    }
    // Beside the link: the kept copy when it stays, nothing else.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(folder / "project")) {
      const std::string name = entry.path().filename().string();
      if (name == "graph.json") continue;
      beside.push_back(name);
      EXPECT_EQ(name.rfind("graph.session-", 0), 0u) << name;
      EXPECT_EQ(read_file(entry.path()), text) << name;
      EXPECT_NE(log.find((folder / "project" / name).string() + ">"), std::string::npos)
          << name << " is named in no line\n" << log;
    }
    EXPECT_EQ(beside.size(), row.copy_stays ? 1u : 0u);
    EXPECT_EQ(temporaries_beside(linked), std::vector<std::string>{});
  }
}

// A save through a link writes its temporary file beside the file the link leads to, in
// another folder: the project folder's clean-up removes what a dead writer left there
// and leaves a live writer's, and nothing else of that folder.
TEST_F(FileWriteTest, TheCleanUpFollowsTheProjectFilesLinksToWhatTheirWritersLeft) {
  const fs::path project = dir_ / "project";
  const fs::path shared = dir_ / "shared";
  write_file(shared / "real.json", "{}");
  fs::create_directories(project);
  fs::create_symlink("../shared/real.json", project / "graph.json");
  const fs::path abandoned = shared / "real.json.4242-7.tmp";
  write_file(abandoned, "{\"cut");
  // Another file's temporaries in that folder are not this project's to judge.
  const fs::path other = shared / "other.json.4242-8.tmp";
  write_file(other, "{\"cut");
  TemporaryWriteFile in_progress((project / "graph.json").string());
  ASSERT_TRUE(in_progress.created());
  EXPECT_EQ(fs::path(in_progress.path()).parent_path(), project / "../shared");

  dataRemoveUnfinishedWrites(project.string());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(logged("Removed <")) << log_text();
  EXPECT_TRUE(fs::exists(in_progress.path())) << "the clean-up took a save in progress";
  EXPECT_TRUE(fs::exists(other));
  ASSERT_TRUE(in_progress.Commit());
  EXPECT_TRUE(fs::is_symlink(project / "graph.json"));
}

// Another program's clean-up, in a child process, acting when the test asks through a
// pipe: 'C' runs the start-up clean-up of the folder; 'L' plus a path opens that file and
// holds its lock as the clean-up does while it looks; 'U' then removes the held file if
// its name still leads to it, and lets go. Each command is answered with one byte.
struct CleanUpProcess {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;

  explicit CleanUpProcess(const fs::path& folder) {
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(commands[1]);
      close(answers[0]);
      Serve(folder, commands[0], answers[1]);
      _exit(0);
    }
    close(commands[0]);
    close(answers[1]);
    to_child = commands[1];
    from_child = answers[0];
  }
  ~CleanUpProcess() {
    Ask("Q");
    close(to_child);
    close(from_child);
    int status = 0;
    if (pid > 0) testsupport::wait_child_or_kill(pid, std::chrono::seconds(10), status);
  }
  bool Ask(const std::string& command) const {
    const std::string line = command + "\n";
    char answer = 0;
    return write(to_child, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
           read(from_child, &answer, 1) == 1;
  }

  static void Serve(const fs::path& folder, int commands, int answers) {
    int held = -1;
    std::string held_path, line;
    char c = 0;
    while (read(commands, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "C") {
        dataRemoveUnfinishedWrites(folder.string());
      } else if (line[0] == 'L') {
        held_path = line.substr(1);
        held = open(held_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (held >= 0) flock(held, LOCK_EX | LOCK_NB);
      } else if (line == "U" && held >= 0) {
        struct stat by_name {}, by_descriptor {};
        if (lstat(held_path.c_str(), &by_name) == 0 && fstat(held, &by_descriptor) == 0 &&
            by_name.st_ino == by_descriptor.st_ino)
          unlink(held_path.c_str());
        close(held);
        held = -1;
      }
      const bool quit = line == "Q";
      line.clear();
      if (write(answers, "k", 1) != 1 || quit) return;
    }
  }
};

const CleanUpProcess* CleanUp = nullptr;
int CreatedCount = 0;
bool HoldTheLock = false;
// The clean-up acts on the write's first temporary file only, in the moment between its
// creation and its lock.
void CleanUpAfterCreate(const std::string& temporary) {
  if (++CreatedCount == 1) CleanUp->Ask(HoldTheLock ? "L" + temporary : "C");
}
// The clean-up that held a lock removes that file now, as it does once it holds one.
void CleanUpBeforeRename(const std::string&) {
  if (HoldTheLock) CleanUp->Ask("U");
}

TEST_F(FileWriteTest, ACleanUpThatTakesAFreshTemporaryFileBeforeItsLockDoesNotLoseTheSave) {
  const fs::path folder = dir_ / "project";
  const fs::path target = folder / "graph.json";
  write_file(target, "{\"old\": 1}");
  CleanUpProcess other(folder);
  ASSERT_GT(other.pid, 0);
  CleanUp = &other;
  testsupport::HookScope<SystemHookTable> hooks(SystemHooks());
  hooks.set(&SystemHookTable::file_write_after_create, CleanUpAfterCreate);
  hooks.set(&SystemHookTable::file_write_before_rename, CleanUpBeforeRename);
  struct Row {
    const char* label;
    bool hold;
  };
  for (const Row& row : {Row{"the clean-up removed it", false}, Row{"the clean-up holds its lock", true}}) {
    SCOPED_TRACE(row.label);
    HoldTheLock = row.hold;
    CreatedCount = 0;
    const std::string text = std::string("{\"saved after\": \"") + row.label + "\"}";
    const FileWriteStatus status = dataWriteFileAtomic(target.string(), text);
    EXPECT_TRUE(status.ok()) << status.reason();
    EXPECT_EQ(read_file(target), text) << "the save was lost";
    EXPECT_EQ(CreatedCount, 2) << "the write did not go on under another name";
    EXPECT_EQ(temporaries_beside(target), std::vector<std::string>{});
  }
  CleanUp = nullptr;
}

// What another program does to a file: its own bytes, written in place (the same file)
// or by a rename over it (a new file), with a modification time it chooses.
enum class Rewrite { kInPlace, kRename };
constexpr std::time_t kChangeTime = 1735787045;  // a fixed time, so that copies' names are known
void other_program_writes(const fs::path& file, const std::string& text, Rewrite how, long nanoseconds = 0) {
  if (how == Rewrite::kInPlace) {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out << text;
  } else {
    write_file(file.string() + ".other", text);
    fs::rename(file.string() + ".other", file);
  }
  const timespec times[2] = {{kChangeTime, nanoseconds}, {kChangeTime, nanoseconds}};
  utimensat(AT_FDCWD, file.c_str(), times, 0);
}

std::string stamp_of(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  return stamp;
}

// A file is fingerprinted as it is read, a piece at a time, never held whole: the bytes
// it held are known again after it was read in pieces, and a change in any piece tells.
TEST_F(FileWriteTest, AFileReadInPiecesIsKnownByItsBytes) {
  const fs::path target = dir_ / "sequencer.json";
  std::string bytes(200000, 'k');  // more than three pieces, the last one short
  for (size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>('a' + i % 23);
  testsupport::write_file(target, bytes);
  file_identity_reset_for_tests();
  file_identity_track(target.string());
  EXPECT_TRUE(file_identity_known_bytes(target.string(), bytes));
  for (const size_t at : {size_t{0}, size_t{65535}, size_t{65536}, bytes.size() - 1}) {
    std::string other = bytes;
    other[at] = '#';
    EXPECT_FALSE(file_identity_known_bytes(target.string(), other)) << "a change at " << at;
  }
  EXPECT_FALSE(file_identity_known_bytes(target.string(), bytes.substr(0, 131072))) << "cut at a piece's end";

  // Past the largest project file (a sparse file: no disk used) only the identity is
  // kept: nothing is read, so neither the bytes read nor the memory held grow with it
  // (a sparse file reads fast: only the bytes read tell what the step cost).
  const fs::path huge = dir_ / "huge.json";
  {
    std::ofstream out(huge, std::ios::binary);
  }
  fs::resize_file(huge, uintmax_t{3} << 30);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const long long read_before = testsupport::process_bytes_read();
  ASSERT_GE(read_before, 0) << "the system does not tell the bytes a process read";
  file_identity_track(huge.string());
  const long long read = testsupport::process_bytes_read() - read_before;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(read, 64 * 1024) << "bytes read to track a 3 GB file";
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB of peak memory for tracking a 3 GB file";
  EXPECT_FALSE(file_identity_changed(huge.string()));
  fs::resize_file(huge, uintmax_t{3} << 29);
  EXPECT_TRUE(file_identity_changed(huge.string()));
  fs::remove(huge);
  file_identity_reset_for_tests();
}

TEST_F(FileWriteTest, ASaveKeepsBesideItWhatAnotherProgramWroteSinceThisOneReadOrSavedTheFile) {
  struct Row {
    const char* label;
    bool exists_when_read;
    bool tracked;
    std::function<void(const fs::path& target, const std::function<void(const std::string&)>& save)> session;
    std::vector<std::pair<std::string, std::string>> copies;  // name after "graph.changed-<stamp>", text
  };
  const Row rows[] = {
      {"untouched since it was read", true, true, [](const fs::path&, const auto& save) { save("mine"); }, {}},
      {"rewritten in place", true, true,
       [](const fs::path& target, const auto& save) {
         other_program_writes(target, "{\"theirs\": 1}", Rewrite::kInPlace);
         save("mine");
       },
       {{".json", "{\"theirs\": 1}"}}},
      // Same size, same second, same file: only the nanoseconds tell.
      {"rewritten in place to the same size within the same second", true, true,
       [](const fs::path& target, const auto& save) {
         other_program_writes(target, "{\"start\": 1}", Rewrite::kInPlace, 1);
         save("mine");
       },
       {{".json", "{\"start\": 1}"}}},
      // Same size and time: only the file tells.
      {"replaced by a rename", true, true,
       [](const fs::path& target, const auto& save) {
         other_program_writes(target, "{\"start\": 1}", Rewrite::kRename);
         save("mine");
       },
       {{".json", "{\"start\": 1}"}}},
      {"made by another program after this one found none", false, true,
       [](const fs::path& target, const auto& save) {
         other_program_writes(target, "{\"theirs\": 1}", Rewrite::kRename);
         save("mine");
       },
       {{".json", "{\"theirs\": 1}"}}},
      // Another editor of the same project that saves what it read: nothing of its own.
      {"written back unchanged by another program", true, true,
       [](const fs::path& target, const auto& save) {
         other_program_writes(target, "{\"start\": 0}", Rewrite::kRename);
         save("mine");
       },
       {}},
      {"given this program's last save by another program", true, true,
       [](const fs::path& target, const auto& save) {
         save("mine 1");
         other_program_writes(target, "mine 1", Rewrite::kRename);
         save("mine 2");
       },
       {}},
      {"given the bytes of this save by another program", true, true,
       [](const fs::path& target, const auto& save) {
         other_program_writes(target, "mine", Rewrite::kInPlace);
         save("mine");
       },
       {}},
      {"deleted by another program", true, true,
       [](const fs::path& target, const auto& save) {
         fs::remove(target);
         save("mine");
       },
       {}},
      {"saved by this program and untouched since", true, true,
       [](const fs::path&, const auto& save) {
         save("mine 1");
         save("mine 2");
       },
       {}},
      {"saved by this program, then changed twice in one second", true, true,
       [](const fs::path& target, const auto& save) {
         save("mine 1");
         other_program_writes(target, "{\"theirs\": 1}", Rewrite::kInPlace, 100);
         save("mine 2");
         other_program_writes(target, "{\"theirs\": 2}", Rewrite::kRename, 200);
         save("mine 3");
       },
       {{".json", "{\"theirs\": 1}"}, {"-2.json", "{\"theirs\": 2}"}}},
      // A backup, a recorded frame: nothing this program read.
      {"a file this program never read", true, false,
       [](const fs::path& target, const auto& save) {
         other_program_writes(target, "{\"theirs\": 1}", Rewrite::kInPlace);
         save("mine");
       },
       {}},
  };
  const std::string stamp = stamp_of(kChangeTime);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    file_identity_reset_for_tests();
    log_reset_for_tests();
    fs::remove_all(dir_ / "project");
    fs::create_directories(dir_ / "project");
    fs::remove(dir_ / "app_log.txt");
    const fs::path target = dir_ / "project/graph.json";
    if (row.exists_when_read) other_program_writes(target, "{\"start\": 0}", Rewrite::kInPlace);
    if (row.tracked) file_identity_track(target.string());
    std::string last;
    row.session(target, [&](const std::string& text) {
      EXPECT_TRUE(dataWriteFileAtomic(target.string(), text).ok());
      last = text;
    });
    EXPECT_EQ(read_file(target), last) << "the session's save did not go ahead";
    std::vector<std::pair<std::string, std::string>> copies;
    for (const auto& entry : fs::directory_iterator(dir_ / "project")) {
      const std::string name = entry.path().filename().string();
      if (name == "graph.json") continue;
      const std::string prefix = "graph.changed-" + stamp;
      EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name << " was left beside it";
      copies.emplace_back(name.substr(std::min(name.size(), prefix.size())), read_file(entry.path()));
    }
    std::sort(copies.begin(), copies.end());
    auto expected = row.copies;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(copies, expected);
    const std::string log = log_text();
    for (const auto& [suffix, text] : row.copies) {
      const std::string line = "<" + target.string() + "> changed on disk since this program read or saved it; " +
                               "that version is kept as <" + (dir_ / "project").string() + "/graph.changed-" + stamp +
                               suffix + ">";
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(row.copies.size())) << log;
  }
  file_identity_reset_for_tests();
}

// Runs `work` in a forked child, bounded: what it answers, or nothing when it did not end
// within `limit` (it is then killed: it waited on something forever) or ended otherwise
// than by answering (it crashed).
std::optional<std::string> answer_of_child(std::chrono::seconds limit, const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // An exception must not reach the test framework's handler in the child, which would
    // go on running tests there.
    try {
      const std::string answer = work();
      _exit(write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 11);
    } catch (...) {
      _exit(12);
    }
  }
  close(channel[1]);
  int status = 0;
  const bool ended = child > 0 && testsupport::wait_child_or_kill(child, limit, status);
  std::string answer;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(channel[0], buffer, sizeof(buffer))) > 0) answer.append(buffer, static_cast<size_t>(got));
  close(channel[0]);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

enum class Entry { kFolder, kFifo, kSocket, kDevice };

// Makes an entry of that kind at `path`; the device is a node of the numbers of
// /dev/null (1, 3), private to the test. Empty on success, else why not.
std::string make_entry(Entry kind, const fs::path& path) {
  switch (kind) {
    case Entry::kFolder:
      return fs::create_directory(path) ? "" : "no folder";
    case Entry::kFifo:
      return mkfifo(path.c_str(), 0644) == 0 ? "" : std::string("mkfifo: ") + std::strerror(errno);
    case Entry::kDevice:
      return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" : std::string("mknod: ") + std::strerror(errno);
    case Entry::kSocket: {
      // Named from the working folder: a socket's name is short.
      const std::string name = path.lexically_relative(fs::current_path()).string();
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (name.empty() || name.size() >= sizeof(address.sun_path)) return "the socket's path is too long";
      std::strcpy(address.sun_path, name.c_str());
      const int socket_descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool bound = socket_descriptor >= 0 &&
                         bind(socket_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
      const std::string why = bound ? "" : std::string("bind: ") + std::strerror(errno);
      if (socket_descriptor >= 0) close(socket_descriptor);  // the socket's name stays
      return why;
    }
  }
  return "unknown kind";
}

bool is_entry(Entry kind, const fs::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return false;
  switch (kind) {
    case Entry::kFolder:
      return S_ISDIR(status.st_mode);
    case Entry::kFifo:
      return S_ISFIFO(status.st_mode);
    case Entry::kSocket:
      return S_ISSOCK(status.st_mode);
    case Entry::kDevice:
      return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
  }
  return false;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A project file the session read, then replaced by another program with something that
// is no regular file (or the file its link leads to replaced so): the exit save neither
// reads it (a FIFO waits for a writer, a device may read forever, a folder fails the
// read) nor renames a file over it, and says what it is; a next session's tracking does
// not wait on it either. Each row runs in a child, so that a wait shows as a child that
// never ended.
TEST_F(FileWriteTest, WhatIsNoRegularFileIsNeverReplacedNorWaitedOn) {
  struct Row {
    Entry kind;
    const char* name;
    bool linked;
  };
  const Row rows[] = {
      {Entry::kFolder, "folder", false}, {Entry::kFolder, "folder", true},
      {Entry::kFifo, "fifo", false},     {Entry::kFifo, "fifo", true},
      {Entry::kSocket, "socket", false}, {Entry::kSocket, "socket", true},
      {Entry::kDevice, "character device", false}, {Entry::kDevice, "character device", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.linked ? ", behind a link" : ", in place"));
    for (const char* folder : {"project", "shared"}) {
      fs::remove_all(dir_ / folder);
      fs::create_directories(dir_ / folder);
    }
    const fs::path target = dir_ / "project/graph.json";
    const fs::path entry = row.linked ? dir_ / "project/../shared/thing" : target;
    if (row.linked) fs::create_symlink("../shared/thing", target);
    write_file(entry, "{\"start\": 0}");
    file_identity_reset_for_tests();
    file_identity_track(target.string());
    fs::remove(entry);
    const std::string unmade = make_entry(row.kind, entry);
    if (!unmade.empty()) {
      std::printf("row skipped: %s\n", unmade.c_str());
      continue;
    }

    const std::optional<std::string> answer = answer_of_child(std::chrono::seconds(10), [&] {
      const FileWriteStatus status = dataWriteFileAtomic(target.string(), "{\"mine\": 1}");
      TemporaryWriteFile temporary(target.string());
      // The next session's start-up.
      file_identity_reset_for_tests();
      file_identity_track(target.string());
      return std::to_string(static_cast<int>(status.result)) + "|" + status.reason() + "|" +
             (temporary.created() ? "created" : temporary.refusal());
    });
    ASSERT_TRUE(answer.has_value()) << "the write or the tracking waited on it, or crashed";
    const std::string what = std::string("not a regular file (") + row.name + "); it is left as it is";
    const std::string reason =
        row.linked ? "it leads to <" + entry.string() + ">, which is " + what : "it is " + what;
    EXPECT_EQ(*answer, std::to_string(static_cast<int>(FileWriteResult::Refused)) + "|" + reason + "|" + reason);
    EXPECT_TRUE(is_entry(row.kind, entry)) << "it was replaced";
    EXPECT_EQ(fs::is_symlink(target), row.linked);
    // No copy, no temporary file, beside the link or beside what it leads to.
    EXPECT_EQ(names_in(dir_ / "project"), std::vector<std::string>{"graph.json"});
    EXPECT_EQ(names_in(dir_ / "shared"), row.linked ? std::vector<std::string>{"thing"} : std::vector<std::string>{});
  }
  for (const char* folder : {"project", "shared"}) fs::remove_all(dir_ / folder);
  file_identity_reset_for_tests();
}

// The files of a folder whose names begin with `prefix`.
std::vector<fs::path> files_beginning(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// Another program changed a project file the session read. Through a link the copy goes
// where the save goes, beside the file the link leads to. When no copy can be made the
// other program's version stays as it is: the save is refused, saying why, and the
// session's text goes beside it under a name of its own when that can be written.
TEST_F(FileWriteTest, AChangedFileIsKeptWhereTheSaveGoesOrElseLeftAsItIs) {
  const std::string theirs = "{\"theirs\": 1}";
  const std::string mine = "{\"mine\": 1}";
  const std::string kept_prefix = "it changed on disk since this program read or saved it, and that version could not "
                                  "be kept";
  struct Row {
    const char* label;
    bool linked;       // project/graph.json leads to shared/real.json
    bool as_nobody;    // the write as an unprivileged user
    bool needs_mounts;
    // After the session read the file: what happens to it and its folders.
    std::function<bool(const fs::path& file, testsupport::PrivateMounts* mounts)> change;
    bool refused;
    const char* why;  // the system's reason the copy failed
    // Where the session's text goes: beside the file, or beside the link when the file's
    // folder takes nothing.
    bool session_beside_link;
  };
  const auto rewrite = [&](const fs::path& file, testsupport::PrivateMounts*) {
    other_program_writes(file, theirs, Rewrite::kInPlace);
    return true;
  };
  const Row rows[] = {
      {"changed behind a link: kept beside the file it leads to", true, false, false, rewrite, false, "", false},
      // Sparse: nothing on the disk, and nothing read.
      {"grown past the whole-file bound", false, false, false,
       [&](const fs::path& file, testsupport::PrivateMounts*) {
         fs::resize_file(file, uintmax_t{3} << 30);
         return true;
       },
       true, "File too large", false},
      {"made unreadable to this user", false, true, false,
       [&](const fs::path& file, testsupport::PrivateMounts*) {
         other_program_writes(file, theirs, Rewrite::kInPlace);
         return chmod(file.c_str(), 0) == 0;
       },
       true, "Permission denied", false},
      // The file may be written, its folder not: no copy can go there.
      {"behind a link into a folder this user may not write", true, true, false,
       [&](const fs::path& file, testsupport::PrivateMounts*) {
         other_program_writes(file, theirs, Rewrite::kInPlace);
         return chmod(file.c_str(), 0666) == 0 && chmod(file.parent_path().c_str(), 0555) == 0;
       },
       true, "Permission denied", true},
      // Room for the session's few bytes, not for the copy.
      {"on a disk with no room for the copy", false, false, true,
       [&](const fs::path& file, testsupport::PrivateMounts* mounts) {
         const fs::path folder = file.parent_path();
         if (!mounts->Tmpfs(folder, 64 * 1024)) return false;
         write_file(file, "{\"start\": 0}");  // read by the session (tracked below, again)
         file_identity_track(file.string());
         if (!mounts->Fill(folder)) return false;
         fs::remove(folder / "filler");
         other_program_writes(file, theirs + std::string(32 * 1024, ' '), Rewrite::kInPlace);
         if (!mounts->Fill(folder)) return false;
         fs::resize_file(folder / "filler", fs::file_size(folder / "filler") - 8192);
         return true;
       },
       true, "No space left on device", false},
  };
  std::optional<testsupport::PrivateMounts> mounts;
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.needs_mounts && !mounts) {
      mounts.emplace();
      if (!mounts->available()) GTEST_SKIP() << "the full disk needs private mounts: " << mounts->why();
    }
    const fs::path project = dir_ / ("project" + std::to_string(index));
    const fs::path shared = dir_ / ("shared" + std::to_string(index++));
    fs::create_directories(project);
    fs::create_directories(shared);
    // Open to the unprivileged user, as the user's own folders are to the user.
    fs::permissions(project, fs::perms::all);
    fs::permissions(shared, fs::perms::all);
    const fs::path target = project / "graph.json";
    const std::string link = "../" + shared.filename().string() + "/real.json";
    const fs::path file = row.linked ? project / link : target;
    if (row.linked) fs::create_symlink(link, target);
    write_file(file, "{\"start\": 0}");
    file_identity_reset_for_tests();
    file_identity_track(target.string());
    ASSERT_TRUE(row.change(file, mounts ? &*mounts : nullptr)) << (mounts ? mounts->why() : "");
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    const long long read_before = testsupport::process_bytes_read();
    const std::optional<std::string> answer = answer_of_child(std::chrono::seconds(20), [&] {
      if (row.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("no user");
      const FileWriteStatus status = dataWriteFileAtomic(target.string(), mine);
      return std::to_string(static_cast<int>(status.result)) + "|" + status.reason();
    });
    // The child's reads count for this process only once it was waited for.
    const long long read = testsupport::process_bytes_read() - read_before;
    ASSERT_TRUE(answer.has_value()) << "the write never ended, or crashed";
    std::error_code ignored;  // so that the scratch folder's clean-up can empty it
    fs::permissions(shared, fs::perms::all, ignored);
    EXPECT_LT(read, 1 << 20) << "bytes read";

    const std::string result = answer->substr(0, answer->find('|'));
    const std::string reason = answer->substr(std::min(answer->size(), answer->find('|') + 1));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(fs::is_symlink(target), row.linked);
    const fs::path folder = file.parent_path();
    const std::vector<fs::path> sessions =
        files_beginning(row.session_beside_link ? project : folder, "graph.session-");
    if (!row.refused) {
      EXPECT_EQ(result, std::to_string(static_cast<int>(FileWriteResult::Ok))) << reason;
      EXPECT_EQ(read_file(file), mine);
      const std::vector<fs::path> copies = files_beginning(folder, "real.changed-");
      EXPECT_EQ(copies.size(), 1u) << "no copy beside " << file;
      if (!copies.empty()) {
        EXPECT_EQ(read_file(copies[0]), theirs);
      }
      EXPECT_EQ(names_in(project), std::vector<std::string>{"graph.json"}) << "a copy beside the link";
      continue;
    }
    EXPECT_EQ(result, std::to_string(static_cast<int>(FileWriteResult::Refused))) << reason;
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_size, before.st_size) << "the file was changed";
    EXPECT_EQ(reason.rfind(kept_prefix, 0), 0u) << reason;
    EXPECT_NE(reason.find(std::string("(") + row.why + "); it is left as it is, "), std::string::npos) << reason;
    if (sessions.size() != 1) {
      ADD_FAILURE() << sessions.size() << " session files where expected; " << reason;
    } else {
      EXPECT_EQ(read_file(sessions[0]), mine);
      const std::string saved = "and this session's version is saved as <" + sessions[0].string() + ">";
      EXPECT_EQ(reason.substr(reason.size() - std::min(reason.size(), saved.size())), saved) << reason;
    }
    // No copy beside the link; nothing half-written anywhere.
    EXPECT_EQ(files_beginning(project, "graph.changed-").size(), 0u);
    EXPECT_EQ(testsupport::temporaries_beside(file), std::vector<std::string>{});
    if (row.needs_mounts) fs::remove(folder / "filler");
    fs::remove(file);  // the sparse file's size is no one else's
  }
  file_identity_reset_for_tests();
}

}  // namespace
