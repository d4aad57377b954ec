// Two programs on one project: the editor closes and saves while a player starts on the
// same project folder, as when a person previews a project in the player with the
// editor open. The editor (the test driver, on an X server of its own) is held in its
// exit save of graph.json once the temporary file holds the whole text, just before the
// rename; meanwhile the built program starts in player mode on the project, and its
// start-up clean-up runs. That removes what saves of dead programs left, but leaves the
// editor's temporary file alone; let go, the editor's save lands whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/editor_session.h"
#include "support/program_run.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EditorSession;
using testsupport::PrivateXServer;
using testsupport::read_file;
using testsupport::temporaries_beside;
using testsupport::write_file;

bool wait_for_file(const fs::path& file, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(SharedProjectWindow, APlayerStartingWhileTheEditorSavesLeavesTheSaveAlone) {
  const fs::path dir = testsupport::fresh_dir();
  // Written compactly: the editor lays the file out otherwise, so its bytes tell whether
  // the editor's save landed.
  write_file(dir / "input/scene/graph.json", R"({"group_name":"Root"})");
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  const fs::path scratch = dir / "editor";
  EditorSession editor(server, scratch, dir / "input/scene", {"--hold-save", "graph.json"});
  ASSERT_TRUE(editor.WaitProbe(0, 1, nullptr, std::chrono::seconds(120)).is_object()) << editor.Errors();
  const fs::path project = editor.project_dir();
  const std::string before = read_file(project / "graph.json");
  // What saves of programs killed outright left: this version's name and an earlier
  // version's. Nobody holds them.
  const std::vector<std::string> abandoned = {"sequencer.json.999999-1.tmp", "variables.json.tmp"};
  for (const std::string& name : abandoned) write_file(project / name, "{\"cut");

  int editor_exit = -2;
  std::thread closing([&] { editor_exit = editor.Close(std::chrono::seconds(150)); });
  struct Release {  // lets the editor's save go whatever happens below
    fs::path file;
    std::thread& closing;
    ~Release() {
      write_file(file, "");
      if (closing.joinable()) closing.join();
    }
  } release{scratch / "save_release", closing};
  ASSERT_TRUE(wait_for_file(scratch / "save_held", std::chrono::seconds(60))) << "the exit save never came";
  const std::vector<std::string> held = temporaries_beside(project / "graph.json");
  ASSERT_EQ(held.size(), 1u) << "the editor's save in progress";
  const std::string saving = read_file(project / held[0]);
  ASSERT_NE(saving, before);

  // The player on the same project, from a folder of its own (its log). Started without
  // a display it runs its start-up up to the window, which it cannot open (exit code
  // 1): the clean-up comes before that, and nothing after it touches the project's files.
  const fs::path player = dir / "player";
  fs::create_directories(player);
  const std::vector<std::string> player_args{"-project", project.filename().string(), "-assets",
                                             (scratch / "assets").string() + "/"};
  const pid_t player_pid = testsupport::start_program(player, player_args, {"DISPLAY"});
  const int player_exit = testsupport::wait_program(player_pid, std::chrono::seconds(60));
  const std::string player_log = read_file(player / "app_log.txt");
  EXPECT_EQ(player_exit, 1) << player_log;
  for (const std::string& name : abandoned) {
    EXPECT_FALSE(fs::exists(project / name)) << name;
    EXPECT_NE(player_log.find("Removed <" + (project / name).string() + ">"), std::string::npos) << player_log;
  }
  EXPECT_TRUE(fs::exists(project / held[0])) << "the player's start took the editor's save in progress";
  EXPECT_NE(player_log.find("Left <" + (project / held[0]).string() + ">: a running program is saving it"),
            std::string::npos)
      << player_log;

  // Let go, the editor's save lands whole and nothing is left beside it.
  write_file(scratch / "save_release", "");
  closing.join();
  EXPECT_EQ(editor_exit, 0) << editor.Errors();
  EXPECT_EQ(read_file(project / "graph.json"), saving);
  EXPECT_EQ(temporaries_beside(project / "graph.json"), std::vector<std::string>{});
}

}  // namespace
