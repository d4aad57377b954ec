// The built program on the X display the tests run under: it opens its window, runs its
// loop, and ends cleanly with exit code 0 when the window is closed or when it is sent
// SIGINT or SIGTERM; a second signal ends it at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_dirs.h"

namespace {

using testsupport::Ending;
using testsupport::ProgramRun;

ProgramRun run_and_close(const std::filesystem::path& dir, std::vector<std::string> args,
                         Ending ending = Ending::kCloseWindow) {
  return testsupport::run_program_in_window(dir, args, {.ending = ending});
}

TEST(ProgramWindow, PlayerAndEditorOpenTheWindowRunTheLoopAndEndOnClose) {
  struct Row {
    std::vector<std::string> args;
    bool prewarm;
  } rows[] = {
      {{"-project", "x", "-assets", "./"}, true},
      {{"-ui", "-project", "x", "-assets", "./"}, false},
  };
  for (const auto& row : rows) {
    std::string label = testing::PrintToString(row.args);
    auto dir = testsupport::fresh_dir(row.prewarm ? "player" : "editor");
    // A project needs a graph to load; an empty object is an empty graph.
    std::filesystem::create_directories(dir / "projects/x");
    testsupport::write_file(dir / "projects/x/graph.json", "{}");
    ProgramRun run = run_and_close(dir, row.args);
    EXPECT_TRUE(run.window_seen) << label;
    EXPECT_EQ(run.title, "Rendering Window") << label;
    EXPECT_EQ(run.exit_code, 0) << label;
    std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_NE(log.find("\"New base path for assets:<./>\""), std::string::npos) << label << log;
    EXPECT_NE(log.find("\"Initialize solvane...\""), std::string::npos) << label << log;
    EXPECT_EQ(log.find("\"Prewarming fx.... 0\\n\"") != std::string::npos, row.prewarm) << label << log;
    std::string out = testsupport::read_file(dir / "stdout.txt");
    EXPECT_NE(out.find("GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\nGPU:0 llvmpipe"),
              std::string::npos)
        << label << out;
    EXPECT_EQ(out.find("Prewarming fx. 1 frames....\n  . 0\nPrewarming fx.... 0\n") != std::string::npos,
              row.prewarm)
        << label << out;
    // The device and swapchain lines stay on stdout; stderr stays empty on a clean run
    // (no validation errors, no task scheduler warnings).
    EXPECT_NE(out.find("backbuffer:0x"), std::string::npos) << label << out;
    EXPECT_EQ(testsupport::read_file(dir / "stderr.txt"), "") << label;
  }
}

// Every file under dir (relative path to contents); dir itself, where a file names it,
// reads as "<dir>".
std::map<std::string, std::string> files_under(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  const std::string folder = dir.string();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string contents = testsupport::read_file(entry.path());
    for (size_t at = contents.find(folder); at != std::string::npos; at = contents.find(folder, at))
      contents.replace(at, folder.size(), "<dir>");
    files[std::filesystem::relative(entry.path(), dir).string()] = contents;
  }
  return files;
}

std::string names_of(const std::map<std::string, std::string>& files) {
  std::string names;
  for (const auto& [name, contents] : files) names += name + "\n";
  return names;
}

// A signal ends a run the way closing its window does: the loop ends, the exit
// callbacks save, exit code 0. Each row runs the same project twice, ended by a window
// close and by the signal, and the two runs must leave the same files with the same
// contents. The logs and console output differ in time stamps and addresses only, so
// for them only their presence is compared.
TEST(ProgramWindow, SignalsEndTheProgramAsClosingTheWindowDoes) {
  const std::string graph = R"({"group_name": "Root", "components": [{"type": "Null", "name": "A", "id": 1}]})";
  struct Row {
    const char* label;
    std::vector<std::string> args;
    Ending ending;
    bool saves_variables;  // the editor writes variables.json at exit
  } rows[] = {
      {"editor, SIGINT", {"-ui", "-project", "x", "-assets", "./"}, Ending::kSigint, true},
      {"player, SIGTERM", {"-project", "x", "-assets", "./"}, Ending::kSigterm, false},
  };
  const std::vector<std::string> run_output{"app_log.txt", "stdout.txt", "stderr.txt"};
  for (const Row& row : rows) {
    std::map<std::string, std::string> left[2];
    const Ending endings[2] = {Ending::kCloseWindow, row.ending};
    for (int run = 0; run < 2; ++run) {
      const char* how = run == 0 ? "close" : "signal";
      auto dir = testsupport::fresh_dir(std::string(row.args[0] == "-ui" ? "editor_" : "player_") + how);
      std::filesystem::create_directories(dir / "projects/x");
      testsupport::write_file(dir / "projects/x/graph.json", graph);
      ProgramRun result = run_and_close(dir, row.args, endings[run]);
      EXPECT_TRUE(result.window_seen) << row.label << ", " << how;
      EXPECT_EQ(result.exit_code, 0) << row.label << ", " << how;
      EXPECT_EQ(std::filesystem::exists(dir / "projects/x/variables.json"), row.saves_variables)
          << row.label << ", " << how;
      left[run] = files_under(dir);
      for (const std::string& name : run_output) {
        EXPECT_EQ(left[run].count(name), 1u) << row.label << ", " << how << ": " << name;
        left[run][name].clear();
      }
    }
    ASSERT_EQ(names_of(left[0]), names_of(left[1])) << row.label;
    for (const auto& [name, contents] : left[0]) EXPECT_EQ(contents, left[1][name]) << row.label << ": " << name;
  }
}

// A second signal ends the program at once, whatever the loop is doing: nothing more is
// drawn or saved (the editor's exit save of variables.json does not happen) and the
// exit code is 128 + the number of the signal that ended it.
TEST(ProgramWindow, ASecondSignalEndsTheProgramAtOnce) {
  auto dir = testsupport::fresh_dir();
  std::filesystem::create_directories(dir / "projects/x");
  testsupport::write_file(dir / "projects/x/graph.json", "{}");
  ProgramRun run = run_and_close(dir, {"-ui", "-project", "x", "-assets", "./"}, Ending::kTwoSignalsAtOnce);
  EXPECT_TRUE(run.window_seen);
  EXPECT_TRUE(run.exit_code == 128 + SIGINT || run.exit_code == 128 + SIGTERM) << run.exit_code;
  EXPECT_FALSE(std::filesystem::exists(dir / "projects/x/variables.json"));
}

}  // namespace

namespace {

// The program started on bad project files: the problem is an error line in
// app_log.txt and the user's file is byte for byte what it was. Bad variables still
// let the project run (exit code 0 when its window closes); a project without any
// graph cannot be loaded and ends the program with exit code 10.
TEST(ProgramWindow, BadProjectFilesAreReportedAndLeftUntouched) {
  struct Row {
    const char* label;
    bool make_project;
    const char* variables;  // null: no variables.json
    const char* error;
    int exit_code;
  } rows[] = {
      {"missing project folder", false, nullptr, "Failed to load cvar file <projects/p/variables.json>", 10},
      {"empty variables.json", true, "", "Malformed cvar file <./projects/p/variables.json>", 0},
      {"truncated variables.json", true, "{\"branch_name\": \"\", \"variables\": [{\"name\": \"lev",
       "Malformed cvar file <./projects/p/variables.json>", 0},
      {"wrong types", true, "{\"branch_name\": \"\", \"open\": \"yes\"}", "\"open\" must be a boolean", 0},
  };
  for (const Row& row : rows) {
    auto dir = testsupport::fresh_dir("bad_input");
    std::filesystem::path file = dir / "projects" / "p" / "variables.json";
    if (row.make_project) {
      std::filesystem::create_directories(file.parent_path());
      testsupport::write_file(file.parent_path() / "graph.json", "{}");
    }
    if (row.variables) testsupport::write_file(file, row.variables);
    ProgramRun run = run_and_close(dir, {"-project", "p", "-assets", "./"});
    if (row.exit_code == 0) {
      EXPECT_TRUE(run.window_seen) << row.label;
    }
    EXPECT_EQ(run.exit_code, row.exit_code) << row.label;
    std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_NE(log.find(row.error), std::string::npos) << row.label << "\n" << log;
    if (row.variables) {
      EXPECT_EQ(testsupport::read_file(file), row.variables) << row.label;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "projects" / "p")) << row.label;  // nothing made in its place
    }
  }
}

// Bad graphs and resources of an otherwise sound project: each problem is its log
// line, the rest of the project loads and runs (exit code 0 on close), and a graph that
// cannot be read at all ends the program with exit code 10. The user's files are byte
// for byte what they were.
TEST(ProgramWindow, BadGraphsAndResourcesAreReportedAndLeftUntouched) {
  const std::string png = testsupport::read_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "fuzz/corpus/png/rgb8.png");
  ASSERT_FALSE(png.empty());
  const std::string good_texture = R"({"name": "good", "path": "textures/good.png"})";
  struct Row {
    const char* label;
    std::string graph;
    std::string resources;  // empty: no resources.json
    std::vector<const char*> lines;  // each must be in app_log.txt
    int exit_code;
  } rows[] = {
      {"unknown component type",
       R"({"group_name": "Root", "components": [{"type": "NoSuchType", "name": "Stranger", "id": 1}]})", "",
       {"Unknown component type <NoSuchType> of component <Stranger>; skipped"}, 0},
      {"cycle in the graph",
       R"({"group_name": "Root", "components": [
          {"type": "Null", "name": "A", "id": 1, "inputs": [{"name": "in", "outputs": [20]}], "outputs": [{"id": 10}]},
          {"type": "Null", "name": "B", "id": 2, "inputs": [{"name": "in", "outputs": [10]}], "outputs": [{"id": 20}]}]})",
       "", {}, 0},
      {"missing texture", "{}",
       R"({"texture_resources": [{"name": "gone", "path": "textures/gone.png"}, )" + good_texture + "]}",
       {"Texture <gone>: <textures/gone.png> could not be loaded; registered without a texture"}, 0},
      {"corrupt png", "{}",
       R"({"texture_resources": [{"name": "broken", "path": "textures/broken.png"}, )" + good_texture + "]}",
       {"Texture <broken>: <textures/broken.png> could not be loaded; registered without a texture"}, 0},
      {"empty graph.json", "", "",
       {"Failed to parse json content", "The graph <projects/p/graph.json> of project <p> could not be loaded; exiting"},
       10},
      {"truncated graph.json", R"({"group_name": "Root", "components": [{"type": "Nu)", "",
       {"Failed to parse json content", "The graph <projects/p/graph.json> of project <p> could not be loaded; exiting"},
       10},
  };
  for (const Row& row : rows) {
    auto dir = testsupport::fresh_dir("bad_graph");
    std::filesystem::path project = dir / "projects" / "p";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(dir / "textures");
    testsupport::write_file(project / "graph.json", row.graph);
    if (!row.resources.empty()) testsupport::write_file(project / "resources.json", row.resources);
    testsupport::write_file(dir / "textures" / "good.png", png);
    testsupport::write_file(dir / "textures" / "broken.png", png.substr(0, png.size() / 2));
    ProgramRun run = run_and_close(dir, {"-project", "p", "-assets", "./"});
    if (row.exit_code == 0) {
      EXPECT_TRUE(run.window_seen) << row.label;
    }
    EXPECT_EQ(run.exit_code, row.exit_code) << row.label;
    std::string log = testsupport::read_file(dir / "app_log.txt");
    for (const char* line : row.lines) EXPECT_NE(log.find(line), std::string::npos) << row.label << ": " << line << "\n" << log;
    if (row.exit_code == 0) {
      // The good texture beside the bad one still loads.
      if (!row.resources.empty()) {
        EXPECT_EQ(log.find("<textures/good.png> could not be loaded"), std::string::npos) << row.label;
      }
    }
    EXPECT_EQ(testsupport::read_file(project / "graph.json"), row.graph) << row.label;
    if (!row.resources.empty()) {
      EXPECT_EQ(testsupport::read_file(project / "resources.json"), row.resources) << row.label;
    }
    EXPECT_EQ(testsupport::read_file(dir / "textures" / "good.png"), png) << row.label;
    EXPECT_EQ(testsupport::read_file(dir / "textures" / "broken.png"), png.substr(0, png.size() / 2)) << row.label;
  }
}

}  // namespace
