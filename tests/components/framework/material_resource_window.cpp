// The built editor with a project whose graph holds a material component and both
// resource components: each type is created, so the graph loads whole, the editor runs
// its frames with them and its exit save writes back everything the file held.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "graph_json_compare.h"
#include "support/program_run.h"
#include "support/test_dirs.h"

namespace {

// A material with a switch off, a graph-exposed variable and a shader text; a texture
// component in external mode naming the project itself; an image buffer naming a
// camera image nobody publishes.
constexpr const char* kGraph = R"({"group_name": "Root", "group_uuid": 5,
 "components": [
  {"type": "Material", "name": "Stone", "id": 1, "uuid": 2001,
   "visual": {"position": {"x": 0, "y": 0}},
   "outputs": [{"id": 11}],
   "variables": {"branch_name": "Stone", "open": true, "color": "#00000000",
    "variables": [{"name": "roughness", "type": 0, "graph_exposed": true, "uuid": 7101,
                   "value": {"v": 0.25}},
                  {"name": "shader", "type": 12, "value": {"text": "albedo = vec3(0.5);"}},
                  {"name": "Override Color", "type": 9, "value": {"v": 0}}]}},
  {"type": "ResourceTexture", "name": "far", "id": 2, "uuid": 2002,
   "visual": {"position": {"x": 200, "y": 0}},
   "outputs": [{"id": 12}],
   "variables": {"branch_name": "far", "open": true, "color": "#00000000",
    "variables": [{"name": "External", "type": 9, "value": {"v": 1}},
                  {"name": "Project Name", "type": 12, "value": {"text": "p"}},
                  {"name": "Resource Name", "type": 12, "value": {"text": "missing"}}]}},
  {"type": "ResourcImageBuffer", "name": "layer", "id": 3, "uuid": 2003,
   "visual": {"position": {"x": 400, "y": 0}},
   "outputs": [{"id": 13}, {"id": 14}, {"id": 15}],
   "variables": {"branch_name": "layer", "open": true, "color": "#00000000",
    "variables": [{"name": "Image Buffer", "type": 10,
                   "value": {"resource_name": "layer/0", "resource_type": 14}}]}}
 ]
})";

TEST(MaterialResourceProgram, TheEditorLoadsRunsAndSavesMaterialAndResourceComponents) {
  auto dir = testsupport::fresh_dir("material_resource");
  const std::filesystem::path project = dir / "projects" / "p";
  std::filesystem::create_directories(project);
  testsupport::write_file(project / "graph.json", kGraph);

  testsupport::ProgramRun run =
      testsupport::run_program_in_window(dir, {"-ui", "-project", "p", "-assets", "./"});
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  for (const char* name : {"Stone", "far", "layer"}) {
    EXPECT_NE(log.find(std::string(" : <") + name + ">\""), std::string::npos) << name << "\n" << log;
  }
  EXPECT_EQ(log.find("Not saving <projects/p/graph.json>"), std::string::npos) << log;

  const std::string saved = testsupport::read_file(project / "graph.json");
  EXPECT_NE(saved, kGraph) << "the editor saved the graph at exit";
  EXPECT_TRUE(graph_compare::keeps_everything(nlohmann::json::parse(kGraph), nlohmann::json::parse(saved)));
}

}  // namespace
