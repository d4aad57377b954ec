// The sample production's graph as the editor's node editor shows it: projects/demo
// loaded with every component family registered, then drawn by the "Simple node editor"
// window on the headless harness, so each node's size is the canvas's own (its title,
// its type line and its pins in the editor's fonts). No two nodes meet, every link runs
// from left to right, and the links of an input that takes several come in the file in
// their producers' top-to-bottom order, the order the loader puts them in: placing the
// nodes reorders no effect.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/test_dirs.h"
#include "support/ui_harness.h"

namespace {

namespace fs = std::filesystem;

struct DrawnNode {
  const EngineComponent* component;
  ImVec2 min, max;
};

class SampleGraphLayoutTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    static const bool registered = [] {
      component_families_init();
      return true;
    }();
    (void)registered;
    project_contexts_reset_for_tests();
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
};

TEST_F(SampleGraphLayoutTest, EveryNodeOfTheSampleStandsApartAndEveryLinkRunsLeftToRight) {
  const std::string graph_file = (fs::path(SOLVANE_SOURCE_DIR) / "projects/demo/graph.json").string();
  ProjectContext::MakeCurrent(ProjectContext::Create("demo"));
  GraphManagerLoadState state;
  state.Init();
  ComponentGroup* loaded = DeserializeComponents(&state, testsupport::read_file(graph_file), graph_file);
  ASSERT_NE(loaded, nullptr);
  adopt_loaded_graph(CurrentRoot, loaded);

  testsupport::UiHarness ui;
  NodeCanvas::Initialize();
  {
    UI::NodeEditor editor;
    ui.SetUi([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(1920, 1080), ImGuiCond_Always);
      editor.Draw();
    });
    // The output rows take the width the node had in the frame before: a few frames settle it.
    ui.Frames(4);

    std::vector<DrawnNode> nodes;
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
      DrawnNode node{*it, {}, {}};
      ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(node.component->instance_id, &node.min, &node.max))
          << node.component->name << " was not drawn";
      std::printf("%-12s at (%6.0f, %6.0f): %4.0f x %4.0f\n", node.component->name.c_str(),
                  node.component->node_position[0], node.component->node_position[1], node.max.x - node.min.x,
                  node.max.y - node.min.y);
      nodes.push_back(node);
    }
    EXPECT_EQ(nodes.size(), 26u) << "every component of the sample";

    for (size_t a = 0; a < nodes.size(); ++a) {
      for (size_t b = a + 1; b < nodes.size(); ++b) {
        const DrawnNode& p = nodes[a];
        const DrawnNode& q = nodes[b];
        const bool apart = p.max.x <= q.min.x || q.max.x <= p.min.x || p.max.y <= q.min.y || q.max.y <= p.min.y;
        EXPECT_TRUE(apart) << p.component->name << " and " << q.component->name << " overlap";
      }
    }

    // A link leaves its producer's output pin on the right edge of that node and enters
    // the consumer's input pin on the left edge of its own: left to right, the producer's
    // node lies wholly left of the consumer's.
    int links = 0;
    for (const DrawnNode& consumer : nodes) {
      for (const InputPin* input : consumer.component->all_inputs) {
        for (int32_t output_id : input->connections) {
          const EngineComponent* producer = find_component_by_pin_id(CurrentRoot, output_id);
          ASSERT_NE(producer, nullptr) << consumer.component->name << ": " << input->name;
          ImVec2 from, to;
          ASSERT_TRUE(NodeCanvas::GetPinScreenPos(output_id, &from));
          ASSERT_TRUE(NodeCanvas::GetPinScreenPos(input->id, &to));
          EXPECT_LT(from.x, to.x) << producer->name << " -> " << consumer.component->name << " (" << input->name
                                  << ") runs right to left";
          ++links;
        }
      }
    }
    EXPECT_GT(links, 20);
  }
  NodeCanvas::Shutdown();
}

TEST(SampleGraphFile, LinksOfAnInputComeInTheirProducersVerticalOrder) {
  const fs::path graph_file = fs::path(SOLVANE_SOURCE_DIR) / "projects/demo/graph.json";
  const nlohmann::json graph = nlohmann::json::parse(testsupport::read_file(graph_file));
  // Output id -> the producer's name and the height of its node.
  std::map<int64_t, std::pair<std::string, double>> producers;
  std::vector<const nlohmann::json*> components;
  for (const nlohmann::json& group : graph.at("groups")) {
    for (const nlohmann::json& component : group.at("components")) {
      components.push_back(&component);
      for (const nlohmann::json& output : component.value("outputs", nlohmann::json::array())) {
        producers[output.at("id").get<int64_t>()] = {component.at("name").get<std::string>(),
                                                     component.at("visual").at("position").at("y").get<double>()};
      }
    }
  }
  int ordered_inputs = 0;
  for (const nlohmann::json* component : components) {
    for (const nlohmann::json& input : component->value("inputs", nlohmann::json::array())) {
      const std::vector<int64_t> links = input.value("outputs", std::vector<int64_t>{});
      if (links.size() < 2) continue;
      ++ordered_inputs;
      for (size_t i = 1; i < links.size(); ++i) {
        ASSERT_TRUE(producers.count(links[i - 1]) && producers.count(links[i]));
        const auto& above = producers[links[i - 1]];
        const auto& below = producers[links[i]];
        EXPECT_LE(above.second, below.second) << component->at("name").get<std::string>() << " ("
                                              << input.at("name").get<std::string>() << "): " << above.first
                                              << " comes before " << below.first << " but stands lower";
      }
    }
  }
  EXPECT_GE(ordered_inputs, 4) << "the player's children and lights and both particle containers' modifiers";
}

}  // namespace
