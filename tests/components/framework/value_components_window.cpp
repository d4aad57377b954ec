// The built editor with a project whose graph holds value components: every component
// is created, so the graph loads whole, and the editor's exit save writes it back with
// everything the file held.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "graph_json_compare.h"
#include "support/program_run.h"
#include "support/test_dirs.h"
#include "value_graph_text.h"

namespace {

TEST(ValueComponentsProgram, TheEditorSavesAGraphOfValueComponentsWithEverythingItHeld) {
  auto dir = testsupport::fresh_dir("values");
  const std::filesystem::path project = dir / "projects" / "p";
  std::filesystem::create_directories(project);
  testsupport::write_file(project / "graph.json", kSixValueGraph);

  testsupport::ProgramRun run =
      testsupport::run_program_in_window(dir, {"-ui", "-project", "p", "-assets", "./"});
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  size_t created = 0;
  for (size_t at = log.find("\"Created component "); at != std::string::npos; at = log.find("\"Created component ", at + 1)) {
    ++created;
  }
  EXPECT_EQ(created, 6u) << log;
  EXPECT_EQ(log.find("Not saving <projects/p/graph.json>"), std::string::npos) << log;

  const std::string saved = testsupport::read_file(project / "graph.json");
  EXPECT_NE(saved, kSixValueGraph) << "the editor saved the graph at exit";
  nlohmann::json expected = nlohmann::json::parse(kSixValueGraph);
  const nlohmann::json got = nlohmann::json::parse(saved);
  // The node configuration window lists the selected node, opens its top branch and colours
  // it after the node's category: those two are what the editor gives the file back changed.
  for (const nlohmann::json& component : got["components"]) {
    if (component.value("name", "") != "ramp") continue;
    EXPECT_EQ(component["variables"]["open"], true);
    for (nlohmann::json& stored : expected["components"]) {
      if (stored.value("name", "") != "ramp") continue;
      stored["variables"]["color"] = component["variables"]["color"];
      stored["variables"]["open"] = true;
    }
  }
  // The graph tree window, which writes each group row's open state back, starts closed:
  // the groups' flags come back as the file held them.
  EXPECT_TRUE(graph_compare::keeps_everything(expected, got));
}

}  // namespace
