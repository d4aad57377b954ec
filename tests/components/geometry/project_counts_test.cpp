// The counts and widths a project file sets for a ribbon chain (container, ribbon
// renderer, accelerator, extrusion), held within bounds as the variables are applied:
// every replaced value is one warning line naming the component, the variable, the value
// as the file wrote it and what is used; a value within bounds gives none. The values
// come in through the reader of a component's "variables" in graph.json.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>

#include "components/geometry/geometry_extrude_ribbon.h"
#include "components/particles/particle_accelerator.h"
#include "components/particles/particle_container.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/shader_scratch.h"

namespace project_counts_cpu {

class ProjectCounts : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    testsupport::link_source_shaders(dir_);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    entReleaseRetired();
    CoreTest::TearDown();
  }

  // A component of the kind, owned by the project, with one variable as graph.json
  // stores it, then applied as the loader applies it.
  EngineComponent* Load(const std::string& kind, const std::string& variable, int type, const std::string& text) {
    EngineComponent* component = nullptr;
    if (kind == "container") component = new particlecontainerfx("C");
    if (kind == "ribbon") component = new particlerendererribbonfx("R");
    if (kind == "accelerator") component = new particleacceleratorfx("A");
    if (kind == "extrusion") component = new geometryextruderibbonfx("T");
    CurrentRoot->AddComponent(component);
    const std::string stored = fmt::format(
        R"({{"branch_name": "{0}", "variables": [{{"name": "{1}", "type": {2}, "value": {{"v": {3}}}}}]}})",
        component->name, variable, type, text);
    EXPECT_NE(CvarTreeLoadFromString(stored, CvarTreeTargetNode, component->GetVariablesNode()), nullptr) << stored;
    component->ApplyVariables();
    return component;
  }

  // The warning lines that name the component's variable.
  std::vector<std::string> Lines(const std::string& component, const std::string& variable) const {
    std::vector<std::string> found;
    const std::string text = log_text();
    const std::string key = fmt::format("\"{0}: \"{1}\" ", component, variable);
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const size_t end = text.find('\n', at);
      found.push_back(text.substr(at + 1, text.rfind('"', end) - at - 1));
    }
    return found;
  }
};

TEST_F(ProjectCounts, EveryReplacedValueIsOneLineNamingTheValueAsTheFileWroteIt) {
  const std::string capacity = std::to_string(particlecontainerfx::MaxCapacity());
  struct Row {
    const char* kind;
    const char* component;
    const char* variable;
    int type;  // 0 float, 1 integer
    const char* text;
    std::string line;  // the warning after the variable's name; empty: none
  };
  const Row rows[] = {
      {"container", "C", "max particles", 1, "2147483647",
       fmt::format("2147483647 is out of range (0 to {0}); {0} is used", capacity)},
      {"container", "C", "max particles", 1, "-1", fmt::format("-1 is out of range (0 to {0}); 0 is used", capacity)},
      {"container", "C", "max particles", 1, "-2147483648",
       fmt::format("-2147483648 is out of range (0 to {0}); 0 is used", capacity)},
      {"container", "C", "max particles", 1, "0", ""},
      {"ribbon", "R", "segments", 1, "2147483647", "2147483647 is out of range (2 to 256); 256 is used"},
      {"ribbon", "R", "segments", 1, "65536", "65536 is out of range (2 to 256); 256 is used"},
      {"ribbon", "R", "segments", 1, "-2147483648", "-2147483648 is out of range (2 to 256); 2 is used"},
      {"ribbon", "R", "segments", 1, "3.2", ""},  // rounded up to 4, as the history takes it
      {"ribbon", "R", "segment subdivisions", 1, "2147483647", "2147483647 is out of range (1 to 32); 32 is used"},
      {"ribbon", "R", "segment subdivisions", 1, "0", "0 is out of range (1 to 32); 1 is used"},
      {"ribbon", "R", "segment subdivisions (shadows)", 1, "65536", "65536 is out of range (1 to 32); 32 is used"},
      {"ribbon", "R", "sampling time", 0, "0", "0 is out of range (above 0); 0.01 is used"},
      {"ribbon", "R", "sampling time", 0, "-1", "-1 is out of range (above 0); 0.01 is used"},
      {"ribbon", "R", "sampling time", 0, "0.5", ""},
      {"ribbon", "R", "thickness", 0, "1e30", "1e+30 is out of range (0 to 5); 5 is used"},
      {"accelerator", "A", "Time Step", 0, "1e30", "1e+30 is out of range (0 to 1); 1 is used"},
      {"accelerator", "A", "Time Step", 0, "0", ""},
      {"accelerator", "A", "Steps Per Snapshot", 1, "0", "0 is out of range (1 to 16); 1 is used"},
      {"accelerator", "A", "Steps Per Snapshot", 1, "-1", "-1 is out of range (1 to 16); 16 is used"},
      {"accelerator", "A", "Steps Per Snapshot", 1, "2147483647", "2147483647 is out of range (1 to 16); 16 is used"},
      {"accelerator", "A", "Additional Iterations", 1, "2147483647",
       "2147483647 is out of range (0 to 1024); 1024 is used"},
      {"accelerator", "A", "Additional Iterations", 1, "-2147483648",
       "-2147483648 is out of range (0 to 1024); 0 is used"},
      {"extrusion", "T", "Segment Subdivisions", 1, "2147483647", "2147483647 is out of range (1 to 32); 32 is used"},
      {"extrusion", "T", "Crossection Subdivisions", 1, "65536", "65536 is out of range (3 to 64); 64 is used"},
      {"extrusion", "T", "Crossection Subdivisions", 1, "2", "2 is out of range (3 to 64); 3 is used"},
      {"extrusion", "T", "Crossection Diameter", 0, "1e30", "1e+30 is out of range (0 to 50); 50 is used"},
      {"extrusion", "T", "Crossection Diameter", 0, "0.2", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{0} \"{1}\" {2}", row.kind, row.variable, row.text));
    log_reset_for_tests();
    std::filesystem::remove(dir_ / "app_log.txt");  // each row reads its own lines
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    Load(row.kind, row.variable, row.type, row.text);
    const std::vector<std::string> lines = Lines(row.component, row.variable);
    if (row.line.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u) << log_text();
      EXPECT_EQ(lines[0], fmt::format("{0}: \"{1}\" {2}", row.component, row.variable, row.line));
    }
  }
}

// A value is reported once however often it is read (every frame reads the ribbon's
// counts); one back within bounds lets the next replacement be reported again; the
// variable keeps what the file held, so a save writes it back unchanged.
TEST_F(ProjectCounts, AReplacedValueIsReportedOnceUntilItComesBackWithinBounds) {
  auto* ribbon = static_cast<particlerendererribbonfx*>(Load("ribbon", "segment subdivisions", 1, "2147483647"));
  for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(ribbon->Subdivisions(), 32);
  EXPECT_EQ(Lines("R", "segment subdivisions").size(), 1u);
  EXPECT_EQ(ribbon->segment_subdivisions.value[0], 2147483648.0f);
  EXPECT_NE(CvarTreeNodeToText(ribbon->GetVariablesNode()).find("\"v\": 2147483647.0"), std::string::npos);

  ribbon->segment_subdivisions.value[0] = 4.0f;
  EXPECT_EQ(ribbon->Subdivisions(), 4);
  ribbon->segment_subdivisions.value[0] = 40.0f;  // typed in the inspector: no file text
  EXPECT_EQ(ribbon->Subdivisions(), 32);
  const std::vector<std::string> lines = Lines("R", "segment subdivisions");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "R: \"segment subdivisions\" 40 is out of range (1 to 32); 32 is used");
}

}  // namespace project_counts_cpu
