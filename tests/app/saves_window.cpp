// The editor's exit saves as a user meets them, with the built program on the X display
// the tests run under (a small project each, one short run per test):
// - saves that fail (a full disk, a read-only one) name each file and the system's
//   reason, leave the files as they were, and end the program with its own exit code;
// - a graph.json that is a link to a file elsewhere stays a link and that file takes the
//   save; a graph.json of mode 0444 is saved and keeps its mode;
// - a graph.json another program rewrote during the session is kept beside the save,
//   with one line; a project folder removed during the session is not made again, one
//   line says nothing was saved there, and the exit code is the failed saves'.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "support/golden_record.h"
#include "support/private_mounts.h"
#include "support/program_run.h"
#include "support/project_scratch.h"
#include "support/test_dirs.h"
#include "support/text_count.h"

namespace {

namespace fs = std::filesystem;
using testsupport::count_of;
using testsupport::read_file;
using testsupport::write_file;

constexpr const char* kGraph = R"({"group_name": "Root"})";

struct EditorRun {
  int exit_code = -1;
  std::string log;     // what the run's first frame was looked for in: its log, or its console
  std::string errors;  // its standard error
};

// The editor on the projects in `dir` (assets/projects/<name>), without the validation
// layer: once its first frame is shown (said in `watched`: its log, or its console when
// the log has no file), `meanwhile` runs, then SIGTERM ends it as closing its window
// does. A run that ends before its first frame is not waited for.
EditorRun run_editor(const fs::path& dir, const std::vector<std::string>& projects,
                     const std::function<void()>& meanwhile = nullptr, const char* watched = "app_log.txt") {
  std::vector<std::string> args{"-ui", "-assets", "assets/"};
  for (const std::string& name : projects) args.insert(args.end(), {"-project", name});
  const pid_t pid = testsupport::start_program(dir, args, {"VK_INSTANCE_LAYERS"});
  EditorRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool ready = false, ended = false;
  int status = 0;
  while (!ready && !ended && std::chrono::steady_clock::now() < deadline) {
    ready = read_file(dir / watched).find("First frame presented") != std::string::npos;
    ended = !ready && waitpid(pid, &status, WNOHANG) == pid;
    if (!ready && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ready && meanwhile) meanwhile();
  if (ended) {
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    kill(pid, SIGTERM);
    run.exit_code = testsupport::wait_program(pid, std::chrono::seconds(60));
  }
  run.log = read_file(dir / watched);
  run.errors = read_file(dir / "stderr.txt");
  EXPECT_TRUE(ready) << "the editor showed no frame\n" << run.log << run.errors;
  return run;
}

// The files of a folder by name, with their bytes.
std::vector<std::pair<std::string, std::string>> files_of(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files.emplace_back(entry.path().filename(), read_file(entry));
  std::sort(files.begin(), files.end());
  return files;
}

// Two projects whose folders the exit saves cannot write: "full" on a full disk, "locked"
// on a read-only one (the last named: the variables are saved into it). Every file's
// save names it and why, none is changed or left half written, and the exit code is the
// failed saves' own.
TEST(SavesWindow, ExitSavesThatFailNameEachFileAndWhyAndEndWithTheirExitCode) {
  const fs::path dir = testsupport::scratch_with_project("", "full", kGraph);
  testsupport::write_single_project(dir / "assets/projects", "locked", kGraph);
  testsupport::PrivateMounts mounts;
  if (!mounts.available()) GTEST_SKIP() << "a full and a read-only file system need private mounts: " << mounts.why();
  const std::vector<std::string> names = {"full", "locked"};
  std::vector<std::vector<std::pair<std::string, std::string>>> before;
  for (const std::string& name : names) {
    const fs::path folder = dir / "assets/projects" / name;
    before.push_back(files_of(folder));
    ASSERT_TRUE(mounts.Tmpfs(folder, 64 * 1024)) << mounts.why();
    for (const auto& [file, bytes] : before.back()) write_file(folder / file, bytes);
  }
  ASSERT_TRUE(mounts.Fill(dir / "assets/projects/full"));
  ASSERT_TRUE(mounts.MakeReadOnly(dir / "assets/projects/locked")) << mounts.why();

  const EditorRun run = run_editor(dir, names);
  EXPECT_EQ(run.exit_code, kExitSaveFailed) << run.log;
  const char* const full = "No space left on device";
  const char* const locked = "Read-only file system";
  const std::vector<std::string> lines = {
      std::string("Failed to write graph file <assets/projects/full/graph.json>: ") + full,
      std::string("Failed to save resources file <assets/projects/full/resources.json>: ") + full,
      std::string("Failed to save sequencer file <assets/projects/full/sequencer.json>: ") + full,
      std::string("Failed to save editor state file <assets/projects/full/ui_state.json>: ") + full,
      std::string("Failed to write graph file <assets/projects/locked/graph.json>: ") + locked,
      std::string("Failed to save resources file <assets/projects/locked/resources.json>: ") + locked,
      std::string("Failed to save sequencer file <assets/projects/locked/sequencer.json>: ") + locked,
      std::string("Failed to save editor state file <assets/projects/locked/ui_state.json>: ") + locked,
      std::string("Failed to open file. Aborting <assets/projects/locked/variables.json>: ") + locked,
  };
  for (const std::string& line : lines) EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
  EXPECT_NE(run.errors.find("9 saves failed at exit; app_log.txt names each file and why"), std::string::npos)
      << run.errors;
  for (size_t i = 0; i < names.size(); ++i) {
    auto after = files_of(dir / "assets/projects" / names[i]);
    std::erase_if(after, [](const auto& file) { return file.first == "filler"; });
    EXPECT_EQ(after, before[i]) << names[i];
  }
}

// The same with a log that takes no lines (app_log.txt led to /dev/full, as a full
// working folder): the console's count of failed saves cannot send the user to
// app_log.txt, so each save's line, with its file and reason, is on standard error
// itself, and so is the count, saying so; one line says why the log takes no more.
TEST(SavesWindow, WithoutALogFileTheFailedSavesReasonsAreOnStandardError) {
  const fs::path dir = testsupport::scratch_with_project("", "locked", kGraph);
  testsupport::PrivateMounts mounts;
  if (!mounts.available()) GTEST_SKIP() << "a read-only file system needs private mounts: " << mounts.why();
  const fs::path folder = dir / "assets/projects/locked";
  const auto before = files_of(folder);
  ASSERT_TRUE(mounts.Tmpfs(folder, 64 * 1024)) << mounts.why();
  for (const auto& [file, bytes] : before) write_file(folder / file, bytes);
  ASSERT_TRUE(mounts.MakeReadOnly(folder)) << mounts.why();
  fs::create_symlink("/dev/full", dir / "app_log.txt");

  const EditorRun run = run_editor(dir, {"locked"}, nullptr, "stdout.txt");
  EXPECT_EQ(run.exit_code, kExitSaveFailed) << run.errors;
  const std::string locked = ": Read-only file system\"\n";
  for (const std::string& line : {
           "\"Failed to write graph file <assets/projects/locked/graph.json>" + locked,
           "\"Failed to save resources file <assets/projects/locked/resources.json>" + locked,
           "\"Failed to save sequencer file <assets/projects/locked/sequencer.json>" + locked,
           "\"Failed to save editor state file <assets/projects/locked/ui_state.json>" + locked,
           "\"Failed to open file. Aborting <assets/projects/locked/variables.json>" + locked,
           std::string("\"5 saves failed at exit; the lines above name each file and why\"\n"),
           std::string("\"app_log.txt cannot be written to (No space left on device); error lines go to standard "
                       "error\"\n"),
       }) {
    EXPECT_NE(run.errors.find(line), std::string::npos) << line << "\n" << run.errors;
  }
  EXPECT_EQ(run.errors.find("app_log.txt names"), std::string::npos) << run.errors;
  EXPECT_EQ(files_of(folder), before);
}

// Two projects in one run: "linked", whose graph.json is a relative link to a file in a
// folder outside the assets, and "readonly", whose graph.json has mode 0444.
TEST(SavesWindow, TheExitSaveWritesTheFileALinkLeadsToAndKeepsAReadOnlyFilesMode) {
  const fs::path dir = testsupport::scratch_with_project("", "linked", kGraph);
  testsupport::write_single_project(dir / "assets/projects", "readonly", kGraph);
  const fs::path linked = dir / "assets/projects/linked/graph.json";
  const fs::path elsewhere = dir / "elsewhere/scene.json";
  write_file(elsewhere, kGraph);
  fs::remove(linked);
  fs::create_symlink("../../../elsewhere/scene.json", linked);
  const fs::path readonly = dir / "assets/projects/readonly/graph.json";
  ASSERT_EQ(chmod(readonly.c_str(), 0444), 0);

  const EditorRun run = run_editor(dir, {"linked", "readonly"});
  EXPECT_EQ(run.exit_code, 0) << run.log;
  // The editor writes the graph laid out, with the root group's uuid: its save is there.
  ASSERT_TRUE(fs::is_symlink(linked)) << "the link became a file";
  EXPECT_EQ(fs::read_symlink(linked), "../../../elsewhere/scene.json");
  EXPECT_NE(read_file(elsewhere).find("\"group_uuid\""), std::string::npos) << read_file(elsewhere);
  EXPECT_EQ(testsupport::temporaries_beside(elsewhere), std::vector<std::string>{});
  struct stat status {};
  ASSERT_EQ(stat(readonly.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0444u);
  EXPECT_NE(read_file(readonly).find("\"group_uuid\""), std::string::npos) << read_file(readonly);
}

// Two projects in one run: "changed", whose graph.json another program replaces while the
// editor runs (as a second editor saving the same project does), and "gone", whose
// folder is removed meanwhile.
TEST(SavesWindow, AFileChangedOnDiskIsKeptBesideTheSaveAndAFolderThatIsGoneIsNotMadeAgain) {
  const fs::path dir = testsupport::scratch_with_project("", "changed", kGraph);
  testsupport::write_single_project(dir / "assets/projects", "gone", kGraph);
  const fs::path graph = dir / "assets/projects/changed/graph.json";
  const std::string theirs = R"({"group_name": "Root", "group_uuid": 77})";

  const EditorRun run = run_editor(dir, {"changed", "gone"}, [&] {
    write_file(dir / "theirs.json", theirs);
    fs::rename(dir / "theirs.json", graph);
    fs::remove_all(dir / "assets/projects/gone");
  });
  EXPECT_EQ(run.exit_code, kExitSaveFailed) << run.log;

  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(graph.parent_path())) {
    if (entry.path().filename().string().rfind("graph.changed-", 0) == 0) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u) << run.log;
  EXPECT_EQ(read_file(kept[0]), theirs);
  const std::string line = "<assets/projects/changed/graph.json> changed on disk since this program read or saved "
                           "it; that version is kept as <assets/projects/changed/" +
                           kept[0].filename().string() + ">";
  EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
  EXPECT_EQ(count_of(run.log, "changed on disk"), 1u) << run.log;
  const std::string saved = read_file(graph);
  EXPECT_NE(saved, theirs) << "the session's save did not go ahead";
  EXPECT_NE(saved.find("\"group_uuid\""), std::string::npos) << saved;

  EXPECT_EQ(count_of(run.log, "The folder of project <gone> is gone; nothing was saved there"), 1u) << run.log;
  const std::string exit_lines = run.log.substr(std::min(run.log.size(), run.log.find("First frame presented")));
  EXPECT_EQ(count_of(exit_lines, "projects/gone/"), 0u) << "a save of the gone project was tried\n" << exit_lines;
  EXPECT_FALSE(fs::exists(dir / "assets/projects/gone"));
}

}  // namespace
