// The built editor with a project whose graph holds a custom vertex modifier: the
// program text (quotes, tabs, backslashes, line breaks, non-ASCII) comes back byte for
// byte from the editor's exit save; and when the graph did not load whole (a component
// of an unknown type beside it) the exit save leaves the file as it was on disk, the
// program with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/program_run.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Quotes, a tab, backslashes (one before "n", which must not become a line break), CR LF
// and LF breaks, and UTF-8 text outside ASCII.
const std::string kTypedProgram =
    "\n\n{\n\t// \"quoted\" and 'single', C:\\path\\name and \\n kept\r\n"
    "\t// caf\xC3\xA9 \xE2\x86\x92 \xE6\xB3\xA2\n"
    "\tvtx_input.pos += {Name}_params.param0;\n}\n\n";

json custom_graph(bool with_stranger) {
  json program = {{"name", "program"}, {"type", 12}, {"value", {{"text", kTypedProgram}}}};
  json custom = {{"type", "VertexModifierCustom"},
                 {"name", "typed"},
                 {"id", 1},
                 {"uuid", 1001},
                 {"outputs", json::array({{{"id", 11}}})},
                 {"variables",
                  {{"branch_name", "typed"}, {"open", true}, {"color", "#00000000"},
                   {"variables", json::array({program})}}}};
  json graph = {{"group_name", "Root"}, {"group_uuid", 5}, {"components", json::array({custom})}};
  if (with_stranger)
    graph["components"].push_back({{"type", "NoSuchType"}, {"name", "stranger"}, {"id", 2}, {"uuid", 1002}});
  return graph;
}

std::string saved_program(const json& graph) {
  for (const json& component : graph.at("components")) {
    if (component.value("type", "") != "VertexModifierCustom") continue;
    for (const json& variable : component.at("variables").at("variables"))
      if (variable.value("name", "") == "program") return variable.at("value").at("text").get<std::string>();
  }
  return "<no program>";
}

testsupport::ProgramRun run_editor(const fs::path& dir) {
  return testsupport::run_program_in_window(dir, {"-ui", "-project", "p", "-assets", "./"});
}

TEST(CustomProgramEditor, TheProgramTextSurvivesTheExitSaveByteForByte) {
  const fs::path dir = testsupport::fresh_dir("custom_program");
  const fs::path project = dir / "projects" / "p";
  fs::create_directories(project);
  const std::string written = custom_graph(false).dump(2, ' ', false);
  testsupport::write_file(project / "graph.json", written);

  const testsupport::ProgramRun run = run_editor(dir);
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_EQ(log.find("<VertexModifierCustom>"), std::string::npos) << "the component was skipped\n" << log;
  EXPECT_EQ(log.find("Not saving"), std::string::npos) << log;
  const std::string saved = testsupport::read_file(project / "graph.json");
  EXPECT_NE(saved, written) << "the editor saved the graph at exit";
  EXPECT_EQ(saved_program(json::parse(saved)), kTypedProgram);
}

TEST(CustomProgramEditor, AGraphThatDidNotLoadWholeKeepsItsFileAndTheText) {
  const fs::path dir = testsupport::fresh_dir("custom_program_partial");
  const fs::path project = dir / "projects" / "p";
  fs::create_directories(project);
  const std::string written = custom_graph(true).dump(2, ' ', false);
  testsupport::write_file(project / "graph.json", written);

  const testsupport::ProgramRun run = run_editor(dir);
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("NoSuchType"), std::string::npos) << "the stranger was reported skipped\n" << log;
  EXPECT_EQ(testsupport::read_file(project / "graph.json"), written) << "the user's file is left as it was";
  EXPECT_EQ(saved_program(json::parse(testsupport::read_file(project / "graph.json"))), kTypedProgram);
}

}  // namespace
