// The editor's backup rounds against what happens to users' disks, with the real
// programs: the editor (the test driver, on an X server of its own, its rounds made when
// the test asks) writes into a project folder on a small file system of its own; the
// disk fills up, then a round is killed in the middle of its graph.json; the built
// program then opens the project with "-load_backup".
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/editor_session.h"
#include "support/small_disk.h"
#include "support/program_run.h"
#include "support/test_dirs.h"
#include "support/text_count.h"

namespace {

namespace fs = std::filesystem;
using testsupport::count_of;
using testsupport::EditorSession;
using testsupport::PrivateXServer;
using testsupport::read_file;
using testsupport::write_file;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string graph_named(const std::string& name) { return R"({"groups": [{"group_name": ")" + name + R"("}]})"; }

// The parent of a running process, from /proc; -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');  // after the command name, which may hold spaces
  if (end == std::string::npos) return -1;
  char state = 0;
  int parent = -1;
  return std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) == 2 ? parent : -1;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(BackupRoundsWindow, FullDiskAndAKilledRoundCostNoBackupAndLoadBackupOpensTheNewestWholeOne) {
  const fs::path dir = testsupport::fresh_dir();
  write_file(dir / "input/p/graph.json", graph_named("live"));
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  const fs::path scratch = dir / "editor";
  EditorSession editor(server, scratch, dir / "input/p", {"--backup-rounds", "--hold-save", "graph.json"});
  ASSERT_TRUE(editor.WaitProbe(0, 1, nullptr, std::chrono::seconds(120)).is_object()) << editor.Errors();

  // The project, as the editor loaded it, moves onto a small disk of its own, with five
  // whole backups, a round of an earlier version killed midway (newer, without its
  // graph), and two folders of the user's.
  const fs::path project = editor.project_dir();
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(project))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_file(entry.path());
  testsupport::SmallDisk disk(project, "512k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root, as the test command runs";
  for (const auto& [name, text] : files) write_file(project / name, text);
  const std::vector<std::string> whole = {"backup_202501010000", "backup_202501010001", "backup_202501010002",
                                          "backup_202501010003", "backup_202501010004"};
  for (const std::string& name : whole) write_file(project / name / "graph.json", graph_named(name));
  write_file(project / "backup_202501010005/ui_state.json", "{}");
  write_file(project / "backup_0_mine/notes.txt", "mine");
  write_file(project / "backup_zzz/graph.json", graph_named("backup_zzz"));
  const std::vector<std::string> before = entries(project);
  ASSERT_TRUE(disk.Fill());

  // Two rounds on the full disk: each backup misses its files and is not kept. A round
  // is over two frames after its first line.
  const fs::path log = scratch / "app_log.txt";
  auto round = [&](size_t number) {
    write_file(scratch / "backup_request", "");
    return wait_until([&] { return count_of(read_file(log), "\"Creating projects backup...") >= number; },
                      std::chrono::seconds(60));
  };
  for (size_t number = 1; number <= 2; ++number) {
    ASSERT_TRUE(round(number)) << read_file(log);
    const nlohmann::json probe = editor.WaitProbe(0, 0, nullptr);
    EXPECT_TRUE(editor.WaitProbe(probe.value("frame", 0), 2, nullptr, std::chrono::seconds(20)).is_object());
  }
  EXPECT_EQ(count_of(read_file(log), "> is not kept: <graph.json>, <resources.json>, <sequencer.json>, "
                                     "<ui_state.json>, <variables.json> could not be written into it"),
            2)
      << read_file(log);
  std::vector<std::string> expected = before;
  expected.push_back("filler");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(project), expected);
  for (const std::string& name : whole) EXPECT_EQ(read_file(project / name / "graph.json"), graph_named(name));

  // Room again; the next round is killed while it writes graph.json (held by the driver
  // just before the rename, the process then ended outright).
  disk.Empty();
  ASSERT_TRUE(round(3)) << read_file(log);
  ASSERT_TRUE(wait_until([&] { return fs::exists(scratch / "save_held"); }, std::chrono::seconds(60)))
      << read_file(log);
  std::string staging;
  for (const std::string& name : entries(project))
    if (name.find(".partial") != std::string::npos) staging = name;
  ASSERT_FALSE(staging.empty()) << testing::PrintToString(entries(project));
  // The staging folder is named after its writer: the driver this test started.
  const std::string pid_text = staging.substr(staging.find('.') + 1, staging.rfind('.') - staging.find('.') - 1);
  const pid_t writer = static_cast<pid_t>(std::stol(pid_text));
  ASSERT_EQ(parent_of(writer), getpid()) << staging;
  ASSERT_EQ(kill(writer, SIGKILL), 0) << staging;
  EXPECT_EQ(editor.WaitExit(std::chrono::seconds(30)), -1);
  EXPECT_TRUE(fs::exists(project / staging / "ui_state.json"));
  expected = before;
  expected.push_back(staging);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(project), expected);

  // The user opens the backup: the killed round's folder goes, the earlier version's cut
  // one is passed over, the user's folders are neither opened nor touched.
  const fs::path user = dir / "user";
  fs::create_directories(user);
  testsupport::ProgramRunOptions options;
  options.environment = {"VK_INSTANCE_LAYERS"};  // as a user starts it, and quicker
  const testsupport::ProgramRun run = testsupport::run_program_in_window(
      user, {"-ui", "-load_backup", "-project", "p", "-assets", (scratch / "assets").string() + "/"}, options);
  const std::string user_log = read_file(user / "app_log.txt");
  EXPECT_TRUE(run.window_seen) << user_log;
  EXPECT_EQ(run.exit_code, 0) << user_log;
  EXPECT_NE(user_log.find("Removed <" + (scratch / "assets/projects/p" / staging).string() +
                          ">: a backup that did not finish left it"),
            std::string::npos)
      << user_log;
  EXPECT_NE(user_log.find("Passing over the backup <projects/p/backup_202501010005>: it holds no graph.json"),
            std::string::npos)
      << user_log;
  EXPECT_NE(user_log.find("\"Loading project from backup: projects/p/backup_202501010004\""), std::string::npos)
      << user_log;
  // What it loaded went to the project at exit: the newest whole backup's graph.
  EXPECT_NE(read_file(project / "graph.json").find("\"group_name\": \"backup_202501010004\""), std::string::npos)
      << read_file(project / "graph.json");
  EXPECT_EQ(read_file(project / "backup_0_mine/notes.txt"), "mine");
  EXPECT_EQ(read_file(project / "backup_zzz/graph.json"), graph_named("backup_zzz"));
  for (const std::string& name : whole) EXPECT_EQ(read_file(project / name / "graph.json"), graph_named(name));
  EXPECT_FALSE(fs::exists(project / staging));
}

}  // namespace
