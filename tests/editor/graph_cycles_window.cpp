// The editor loading a project whose geometry operators feed themselves
// (support/geometry_cycle_graph.h), in a real window on an X server of its own: the
// editor runs its frames with the Renderer window showing the mirrored cube drawn off
// the cycles, each cycle is one warning in app_log.txt, and the exit save keeps every
// link of the cycles as the user made them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "support/editor_session.h"
#include "support/geometry_cycle_graph.h"
#include "support/golden.h"
#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

const json* component_named(const json& graph, const std::string& name) {
  for (const json& component : graph["components"])
    if (component.value("name", "") == name) return &component;
  return nullptr;
}

// The output ids linked to the component's input of that name, as saved.
json links_of(const json& component, const std::string& input) {
  for (const json& pin : component.value("inputs", json::array()))
    if (pin.value("name", "") == input) return pin.value("outputs", json::array());
  return json::array();
}

TEST(GraphCyclesEditorWindow, TheEditorLoadsAndKeepsAProjectWhoseOperatorsFeedThemselves) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project =
      testsupport::write_single_project(dir / "input", "cycles", testsupport::kGeometryCycleGraph);
  testsupport::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  testsupport::EditorSession editor(server, dir / "run", project, {"--front-window", "Renderer"});
  const json probe = editor.WaitProbe(0, 20, [](const json& p) {
    return p.contains("renderer_viewport") && p["renderer_viewport"][2].get<float>() > 0.0f &&
           p.contains("node_editor") && p["node_editor"]["components"].size() == 14u;
  });
  ASSERT_TRUE(probe.is_object());
  const json rect = probe["renderer_viewport"];
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();

  const std::string log = testsupport::read_file(editor.scratch() / "app_log.txt");
  EXPECT_EQ(count_of(log, "Geometry cycle: "), std::size(testsupport::kGeometryCycleLines)) << log;
  for (const char* line : testsupport::kGeometryCycleLines) EXPECT_EQ(count_of(log, line), 1u) << line << "\n" << log;

  // The cube drawn off the cycles: the image holds far more than its background.
  testsupport::RgbaImage last;
  std::string error;
  ASSERT_TRUE(testsupport::read_png_rgba(editor.scratch() / "last_frame.png", last, error)) << error;
  const uint32_t x0 = static_cast<uint32_t>(rect[0].get<float>()), y0 = static_cast<uint32_t>(rect[1].get<float>());
  const uint32_t w = static_cast<uint32_t>(rect[2].get<float>()), h = static_cast<uint32_t>(rect[3].get<float>());
  ASSERT_LE(x0 + w, last.width);
  ASSERT_LE(y0 + h, last.height);
  size_t drawn = 0;
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x)
      if (std::memcmp(last.at(x, y), last.at(x0, y0), 3) != 0) ++drawn;
  EXPECT_GT(drawn, size_t{w} * h / 10) << "the mirrored cube is missing from the Renderer window";

  // Saved at exit with every link of the cycles in place.
  const json saved = json::parse(testsupport::read_file(editor.project_dir() / "graph.json"));
  auto first_output = [](const json* component) { return (*component)["outputs"][0]["id"]; };
  for (const char* name : {"self_instantiate", "self_mirror"}) {
    const json* loop = component_named(saved, name);
    ASSERT_NE(loop, nullptr) << name;
    EXPECT_EQ(links_of(*loop, "obj"), json::array({first_output(loop)})) << name;
  }
  const json* a = component_named(saved, "pair_a");
  const json* b = component_named(saved, "pair_b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(links_of(*a, "obj"), json::array({first_output(b)}));
  EXPECT_EQ(links_of(*b, "obj"), json::array({first_output(a)}));
}

}  // namespace
