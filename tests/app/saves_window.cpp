// The editor's exit saves as a user meets them, with the built program on the X display
// the tests run under (a small project each, one short run per test):
// - saves that fail (a full disk, a read-only one) name each file and the system's
//   reason, leave the files as they were, and end the program with its own exit code;
// - a graph.json that is a link to a file elsewhere stays a link and that file takes the
//   save; a graph.json of mode 0444 is saved and keeps its mode; a user's save through a
//   link into a folder the user may not write lands in the linked file, in place;
// - a graph.json another program rewrote during the session is kept beside the save,
//   with one line; a project folder removed during the session is not made again, one
//   line says nothing was saved there, and the exit code is the failed saves';
// - under "-load_backup" the project's own files are kept in a folder of their own before
//   the backup's content is saved over them, or not saved over when they cannot be kept;
//   an unmerged copy of edits an earlier session left is named at start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
// does. A run that ends before its first frame is not waited for. With `user`, it runs
// as that user, with a copy of the display's key of its own and `dir` as its home (`dir`
// must be the user's); `options` go on its command line.
EditorRun run_editor(const fs::path& dir, const std::vector<std::string>& projects,
                     const std::function<void()>& meanwhile = nullptr,
                     const testsupport::ProgramUser* user = nullptr,
                     const std::vector<std::string>& options = {}, const char* watched = "app_log.txt") {
  std::vector<std::string> args{"-ui", "-assets", "assets/"};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& name : projects) args.insert(args.end(), {"-project", name});
  std::vector<std::string> environment{"VK_INSTANCE_LAYERS"};
  if (user) {
    environment.push_back("HOME=" + dir.string());
    if (const char* key = std::getenv("XAUTHORITY")) {
      const fs::path copy = dir / ".Xauthority";
      write_file(copy, read_file(key));
      EXPECT_EQ(chown(copy.c_str(), user->uid, user->gid), 0);
      environment.push_back("XAUTHORITY=" + copy.string());
    }
  }
  const pid_t pid = testsupport::start_program(dir, args, environment, user);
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

  const EditorRun run = run_editor(dir, {"locked"}, nullptr, nullptr, {}, "stdout.txt");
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

// "linked", saved by an ordinary user (1001): its graph.json links to the user's own file
// in a folder only root may write, where no temporary file can be made. The save lands
// in that file, written in place: the link stays, the file keeps its inode, and the copy
// of the session's text kept beside the link meanwhile is gone.
TEST(SavesWindow, AUsersSaveThroughALinkIntoAFolderItMayNotWriteLandsInTheLinkedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "running the editor as another user needs root";
  const testsupport::ProgramUser user{1001, 1001, {1001}};
  const fs::path dir = testsupport::scratch_with_project("", "linked", kGraph);
  const fs::path linked = dir / "assets/projects/linked/graph.json";
  const fs::path elsewhere = dir / "elsewhere/scene.json";
  write_file(elsewhere, kGraph);
  fs::remove(linked);
  fs::create_symlink("../../../elsewhere/scene.json", linked);
  ASSERT_EQ(lchown(dir.c_str(), user.uid, user.gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
  ASSERT_EQ(chown(elsewhere.parent_path().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(elsewhere.parent_path().c_str(), 0755), 0);
  struct stat before {};
  ASSERT_EQ(stat(elsewhere.c_str(), &before), 0);

  const EditorRun run = run_editor(dir, {"linked"}, nullptr, &user);
  EXPECT_EQ(run.exit_code, 0) << run.log;
  ASSERT_TRUE(fs::is_symlink(linked)) << "the link became a file";
  EXPECT_NE(read_file(elsewhere).find("\"group_uuid\""), std::string::npos) << read_file(elsewhere) << run.log;
  struct stat after {};
  ASSERT_EQ(stat(elsewhere.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(count_of(run.log, "that file is written in place; the session's text is kept as <"), 1u) << run.log;
  for (const auto& entry : fs::directory_iterator(linked.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".session-"), std::string::npos) << entry.path() << " stayed";
  EXPECT_EQ(testsupport::temporaries_beside(elsewhere), std::vector<std::string>{});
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

// Two projects opened with "-load_backup": "restored", whose backup holds another graph
// than its own, and "unkept", whose own files cannot all be copied (its ui_state.json is
// a folder). The first's own files go into a folder of their own, named in one line,
// before its exit saves put the backup's content over them; the second's own files are
// not saved over at all, which counts as a failed save. An unmerged copy an earlier
// session left is named at start.
TEST(SavesWindow, UnderLoadBackupTheProjectsOwnFilesAreKeptBeforeTheBackupIsSavedOverThem) {
  const std::string own = R"({"groups": [{"group_name": "Own"}]})";
  const fs::path dir = testsupport::scratch_with_project("", "restored", own);
  testsupport::write_single_project(dir / "assets/projects", "unkept", own);
  for (const char* name : {"restored", "unkept"}) {
    const fs::path project = dir / "assets/projects" / name;
    fs::create_directories(project / "backup_202501010000");
    for (const char* file : {"resources.json", "variables.json", "sequencer.json"})
      fs::copy_file(project / file, project / "backup_202501010000" / file);
    write_file(project / "backup_202501010000/graph.json", R"({"groups": [{"group_name": "FromBackup"}]})");
  }
  const fs::path restored = dir / "assets/projects/restored";
  write_file(restored / "ui_state.json", R"({"rendering": {"main": 0}})");
  write_file(restored / "graph.edited.json", "an earlier session's edits");
  fs::create_directories(dir / "assets/projects/unkept/ui_state.json");
  const auto restored_before = files_of(restored);
  const auto unkept_before = files_of(dir / "assets/projects/unkept");

  const EditorRun run = run_editor(dir, {"restored", "unkept"}, nullptr, nullptr, {"-load_backup"});
  EXPECT_EQ(run.exit_code, kExitSaveFailed) << run.log;
  EXPECT_EQ(count_of(run.log, "An unmerged copy of <projects/restored/graph.json> is there: "
                              "<projects/restored/graph.edited.json>; merge it by hand"),
            1u)
      << run.log;

  // "restored": its own files, byte for byte, in the folder the line names; the backup's
  // graph saved over its own.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(restored))
    if (entry.path().filename().string().rfind("before-load-backup-", 0) == 0) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u) << run.log;
  EXPECT_EQ(count_of(run.log, "The files of project <restored> were kept in <projects/restored/" +
                                  kept[0].filename().string() +
                                  "> before this run saves the backup's content over them"),
            1u)
      << run.log;
  auto expected = restored_before;
  std::erase_if(expected, [](const auto& file) { return file.first == "graph.edited.json" ||
                                                        file.first == "backup_202501010000"; });
  EXPECT_EQ(files_of(kept[0]), expected);
  EXPECT_NE(read_file(restored / "graph.json").find("\"FromBackup\""), std::string::npos)
      << read_file(restored / "graph.json");
  EXPECT_EQ(read_file(restored / "graph.edited.json"), "an earlier session's edits");

  // "unkept": nothing of the run written over its own files; the reason and the skipped
  // saves said. The copies made before the failure stay in their folder.
  EXPECT_NE(run.log.find("Failed to keep <projects/unkept/ui_state.json> in <projects/unkept/before-load-backup-"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(count_of(run.log, "Not saving the files of project <unkept>: they could not be kept before the "
                              "backup's content would replace them"),
            1u)
      << run.log;
  auto unkept_after = files_of(dir / "assets/projects/unkept");
  std::erase_if(unkept_after,
                [](const auto& file) { return file.first.rfind("before-load-backup-", 0) == 0; });
  EXPECT_EQ(unkept_after, unkept_before);
  // The one failure is the kept copy's: no save over "unkept" was tried.
  EXPECT_NE(run.errors.find("1 save failed at exit; app_log.txt names each file and why"), std::string::npos)
      << run.errors;
}

}  // namespace
