// The sample production opened in the editor and closed with no edit: the exit saves
// rewrite its files, and only in what every save writes anew (the root group's uuid, the
// keyframed variables and the scene player's camera controller as they stood at the
// last frame, the timeline's current frame). Everything else comes back byte for byte,
// so the files kept in the repository are in the shape the editor writes and a session
// leaves no stray change in a checkout.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/sample_production.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_file;

std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// Blanks what a save of the graph writes anew each session: every variable carrying a
// uuid (the timeline's keyframed ones) and the scene player's "controller" branch,
// which follows the active camera each frame.
void blank_session_values(json& node, bool in_controller) {
  if (node.is_array()) {
    for (json& item : node) blank_session_values(item, in_controller);
    return;
  }
  if (!node.is_object()) return;
  const bool controller = in_controller || (node.contains("branch_name") && node["branch_name"] == "controller");
  if (node.contains("value") && node.contains("name") && (controller || node.contains("uuid"))) node["value"] = "*";
  for (auto& [key, child] : node.items()) blank_session_values(child, controller);
}

// The lines of two texts that differ, in order; texts of different line counts differ
// in their shape, and that is reported as a whole.
std::vector<std::string> changed_lines(const std::string& before, const std::string& after) {
  std::vector<std::string> a, b, changed;
  std::istringstream in_a(before), in_b(after);
  for (std::string line; std::getline(in_a, line);) a.push_back(line);
  for (std::string line; std::getline(in_b, line);) b.push_back(line);
  if (a.size() != b.size()) return {"line count " + std::to_string(a.size()) + " -> " + std::to_string(b.size())};
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) changed.push_back(a[i] + "  ->  " + b[i]);
  }
  return changed;
}

TEST(DemoEditorSession, WithNoEditTheSavesChangeOnlyWhatEverySessionWrites) {
  const fs::path dir = testsupport::fresh_dir();
  testsupport::copy_sample_production(dir);
  const fs::path demo = dir / "assets/projects/demo";
  const auto before = files_in(demo);

  std::vector<std::string> args{"-ui", "-project", "demo", "-assets", "assets/"};
  testsupport::ProgramRunOptions options;
  options.ending = testsupport::Ending::kCloseWindow;
  options.ready_log_text = "First frame presented";
  options.ready_limit = std::chrono::seconds(180);
  options.linger = std::chrono::seconds(3);
  const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, args, options);
  ASSERT_TRUE(run.window_seen) << read_file(dir / "app_log.txt");
  ASSERT_EQ(run.exit_code, 0) << read_file(dir / "app_log.txt");
  auto after = files_in(demo);

  // Added by the session: the view settings, ignored by git in a checkout.
  EXPECT_EQ(after.erase("ui_state.json"), 1u);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.at("variables.json"), before.at("variables.json"));
  EXPECT_EQ(after.at("resources.json"), before.at("resources.json"));

  // The timeline file: its current frame alone, one line.
  const std::vector<std::string> sequencer = changed_lines(before.at("sequencer.json"), after.at("sequencer.json"));
  for (const std::string& line : sequencer) {
    EXPECT_NE(line.find("\"frame_current\""), std::string::npos) << line;
  }
  EXPECT_LE(sequencer.size(), 1u);

  // The graph: line for line the same shape, each changed line a number, and with the
  // session's values blanked the same document.
  const std::string number = R"re(\s*"(x|y|z|w|v|group_uuid)": -?[0-9][0-9.e+-]*,?)re";
  const std::regex number_line(number + "  ->  " + number);
  const std::vector<std::string> graph = changed_lines(before.at("graph.json"), after.at("graph.json"));
  std::printf("changed lines: %zu of graph.json, %zu of sequencer.json\n", graph.size(), sequencer.size());
  for (const std::string& line : graph) EXPECT_TRUE(std::regex_match(line, number_line)) << line;
  json graph_before = json::parse(before.at("graph.json"));
  json graph_after = json::parse(after.at("graph.json"));
  for (json* document : {&graph_before, &graph_after}) {
    (*document)["group_uuid"] = 0;
    blank_session_values(*document, false);
  }
  EXPECT_EQ(graph_after, graph_before);
}

}  // namespace
