// Who consumes an output: downstream components through components of other types,
// once per arrival; renderer transforms of this frame; consumers able to take instance
// modifiers in the root group only; searches over cycles and chains of diamonds that
// end; a plain chain of thousands searched both ways on a small stack; and cycles found
// alike whether or not the links are held steady.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "components/framework/graph_queries.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "support/small_stack.h"
#include "support/test_dirs.h"
#include "system/log.h"

namespace {

constexpr int32_t kMeshRenderer = 1;
constexpr int32_t kPrimitiveRenderer = 53;
constexpr int32_t kParticleContainer = 12;
constexpr int32_t kVertexModifier = 70;  // any type that is no renderer
constexpr int32_t kFactor = 114;
constexpr int32_t kInstanceGenerator = 36;

// A component with inputs "a" and "b" and one output "out".
class Node : public EngineComponent {
 public:
  Node(const std::string& name, int32_t type, std::vector<int32_t> b_accepts = {PinTypeVertexModifier})
      : EngineComponent(type, name) {
    declared_inputs.push_back(new InputPin("a", {PinTypeModifierFactor}, true));
    declared_inputs.push_back(new InputPin("b", b_accepts, true));
    out = AddOutputPin("out", PinTypeModifierFactor);
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  // Links this node's input to the output of from.
  void Link(const char* input, const Node* from) {
    for (InputPin* pin : all_inputs)
      if (pin->name == input) pin->connections.push_back(from->out->id);
  }

  OutputPin* out;
};

class GraphQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
    scene_hierarchy_clear();
  }
  void TearDown() override {
    scene_hierarchy_clear();
    project_contexts_reset_for_tests();
  }

  Node* Add(const std::string& name, int32_t type, ComponentGroup* group = nullptr,
            std::vector<int32_t> b_accepts = {PinTypeVertexModifier}) {
    auto* node = new Node(name, type, b_accepts);
    (group ? group : project_->root.get())->AddComponent(node);
    nodes_[name] = node;
    return node;
  }
  // The node placed an item this frame with a transform translated by x.
  void Place(const std::string& name, float x) {
    Matrix& transform = transforms_[name];
    transform = matIdentity();
    transform.m[3] = x;
    scene_hierarchy_get_node(nodes_.at(name)).transform = &transform;
  }
  std::vector<std::string> Downstream(const std::string& from, const std::vector<int32_t>& filter) {
    std::vector<EngineComponent*> found;
    find_downstream_components(filter, nodes_.at(from)->out->id, found);
    return names(found);
  }
  static std::vector<std::string> names(const std::vector<EngineComponent*>& components) {
    std::vector<std::string> out;
    for (const EngineComponent* component : components) out.push_back(component->name);
    return out;
  }
  static std::vector<float> translations(const std::vector<Matrix>& matrices) {
    std::vector<float> out;
    for (const Matrix& matrix : matrices) out.push_back(matrix.m[3]);
    return out;
  }

  ProjectContext* project_ = nullptr;
  std::map<std::string, Node*> nodes_;
  std::map<std::string, Matrix> transforms_;
};

using Names = std::vector<std::string>;

TEST_F(GraphQueries, AnOutputLinkedToNothing) {
  Add("F", kFactor);
  Add("R", kMeshRenderer)->Link("b", Add("V", kVertexModifier));
  std::vector<EngineComponent*> found;
  EXPECT_FALSE(find_downstream_components(renderer_type_filter(), nodes_["F"]->out->id, found));
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(find_downstream_renderer_transforms(nodes_["F"]->out->id).empty());
  EXPECT_FALSE(feeds_instance_modifier_input(nodes_["F"]->out->id));
}

// F feeds a vertex modifier V that feeds mesh renderer R1 twice (both inputs) and a
// primitive renderer R2; R2 feeds R3; F also feeds a particle container P in a child
// group; a second vertex modifier W (in the child group) feeds R4, which is not drawn.
TEST_F(GraphQueries, DownstreamComponentsInWalkOrderOncePerArrival) {
  ComponentGroup* child = project_->root->AddGroup("child");
  Node* f = Add("F", kFactor);
  Node* r2 = Add("R2", kPrimitiveRenderer);
  Node* r1 = Add("R1", kMeshRenderer);
  Node* v = Add("V", kVertexModifier);
  Add("R3", kMeshRenderer)->Link("a", r2);
  Node* p = Add("P", kParticleContainer, child);
  Node* w = Add("W", kVertexModifier, child);
  Add("R4", kMeshRenderer, child)->Link("b", w);
  v->Link("a", f);
  w->Link("a", f);
  p->Link("a", f);
  r1->Link("a", v);
  r1->Link("b", v);
  r2->Link("b", v);

  struct Row {
    const char* what;
    std::string from;
    std::vector<int32_t> filter;
    Names expected;
  } rows[] = {
      {"through the vertex modifiers, the first renderer on each path", "F", renderer_type_filter(),
       {"R2", "R1", "R1", "R4"}},
      {"one type: depth first through the primitive renderer", "F", {kMeshRenderer}, {"R3", "R1", "R1", "R4"}},
      {"the container in the child group", "F", {kParticleContainer}, {"P"}},
      {"a filter that stops at the vertex modifiers", "F", {kVertexModifier, kPrimitiveRenderer}, {"V", "W"}},
      {"an empty filter lists nothing", "F", {}, {}},
      {"from a renderer", "R2", renderer_type_filter(), {"R3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Downstream(row.from, row.filter), row.expected);
  }

  // What the caller had in the list stays first and counts for the answer.
  std::vector<EngineComponent*> found = {p};
  EXPECT_TRUE(find_downstream_components({}, f->out->id, found));
  EXPECT_EQ(names(found), Names{"P"});
  found.clear();
  EXPECT_TRUE(find_downstream_components({kPrimitiveRenderer}, f->out->id, found));
  EXPECT_EQ(names(found), Names{"R2"});
}

TEST_F(GraphQueries, RendererTransformsOfThisFrame) {
  Node* f = Add("F", kFactor);
  Node* v = Add("V", kVertexModifier);
  v->Link("a", f);
  Add("R1", kMeshRenderer)->Link("b", v);
  Add("R2", kPrimitiveRenderer)->Link("a", f);
  Add("R3", kMeshRenderer)->Link("a", f);  // draws nothing this frame
  Add("R4", kMeshRenderer)->Link("a", f);  // has a node but no transform
  Place("R1", 1.0f);
  Place("R2", 2.0f);
  scene_hierarchy_get_node(nodes_["R4"]);

  EXPECT_EQ(translations(find_downstream_renderer_transforms(f->out->id)), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(translations(find_downstream_renderer_transforms(v->out->id)), (std::vector<float>{1.0f}));
  // A copy: the renderer's later moves do not reach it.
  const std::vector<Matrix> copies = find_downstream_renderer_transforms(v->out->id);
  transforms_["R1"].m[3] = 9.0f;
  EXPECT_EQ(copies.at(0).m[3], 1.0f);
}

TEST_F(GraphQueries, ConnectedComponentsOfOneGroup) {
  ComponentGroup* child = project_->root->AddGroup("child");
  Node* f = Add("F", kFactor);
  Node* twice = Add("Twice", kMeshRenderer);
  twice->Link("a", f);
  twice->Link("b", f);
  Add("Other", kVertexModifier)->Link("b", f);
  Add("Unlinked", kMeshRenderer);
  Add("Nested", kMeshRenderer, child)->Link("a", f);

  EXPECT_EQ(names(find_connected_components_in_group(project_->root.get(), kAnyComponentType, f->out->id)),
            (Names{"Twice", "Other"}));
  EXPECT_EQ(names(find_connected_components_in_group(project_->root.get(), kMeshRenderer, f->out->id)), Names{"Twice"});
  EXPECT_EQ(names(find_connected_components_in_group(child, kAnyComponentType, f->out->id)), Names{"Nested"});
  EXPECT_TRUE(find_connected_components_in_group(nullptr, kAnyComponentType, f->out->id).empty());
}

// The consumer's capability counts, on any of its inputs, in the root group only.
TEST_F(GraphQueries, FeedsAnInstanceModifierInput) {
  ComponentGroup* child = project_->root->AddGroup("child");
  const std::vector<int32_t> takes_modifiers = {PinTypeInstanceModifier, PinTypeModifierFactor};
  Node* nested_feeder = Add("NestedFeeder", kFactor);
  Add("NestedGenerator", kInstanceGenerator, child, takes_modifiers)->Link("b", nested_feeder);
  Node* feeder = Add("Feeder", kFactor);
  Add("Generator", kInstanceGenerator, nullptr, takes_modifiers)->Link("a", feeder);  // not the modifier input
  Node* plain_feeder = Add("PlainFeeder", kFactor);
  Add("Renderer", kMeshRenderer)->Link("a", plain_feeder);

  EXPECT_FALSE(feeds_instance_modifier_input(nested_feeder->out->id));
  EXPECT_TRUE(feeds_instance_modifier_input(feeder->out->id));
  EXPECT_FALSE(feeds_instance_modifier_input(plain_feeder->out->id));
}

// A -> B -> A is a cycle beside the path to the renderer; C feeds itself.
TEST_F(GraphQueries, ACycleEnds) {
  Node* f = Add("F", kFactor);
  Node* a = Add("A", kVertexModifier);
  Node* b = Add("B", kVertexModifier);
  Node* c = Add("C", kVertexModifier);
  a->Link("a", f);
  a->Link("b", b);
  b->Link("a", a);
  c->Link("a", c);
  c->Link("b", b);
  Add("R", kMeshRenderer)->Link("b", c);
  Add("S", kMeshRenderer)->Link("b", a);

  EXPECT_EQ(Downstream("F", renderer_type_filter()), (Names{"R", "S"}));
  EXPECT_EQ(Downstream("F", {}), Names{});
}

// Forty diamonds in a row double the paths at every step: the search gives up at its
// budget with one warning, keeping what it found.
TEST_F(GraphQueries, AChainOfDiamondsEnds) {
  const auto dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  log_reset_for_tests();
  log_set_verbose(false);

  Node* join = Add("F", kFactor);
  for (int i = 0; i < 40; ++i) {
    Node* left = Add("L" + std::to_string(i), kVertexModifier);
    Node* right = Add("R" + std::to_string(i), kVertexModifier);
    left->Link("a", join);
    right->Link("a", join);
    join = Add("J" + std::to_string(i), kVertexModifier);
    join->Link("a", left);
    join->Link("b", right);
  }
  Add("Renderer", kMeshRenderer)->Link("a", join);

  std::vector<EngineComponent*> found;
  EXPECT_TRUE(find_downstream_components(renderer_type_filter(), nodes_["F"]->out->id, found));
  EXPECT_GT(found.size(), 0u);
  EXPECT_LT(found.size(), kDownstreamVisitBudget);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  size_t warnings = 0;
  for (size_t at = log.find("stopped after"); at != std::string::npos; at = log.find("stopped after", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << log;
  EXPECT_NE(log.find("Downstream search from output " + std::to_string(nodes_["F"]->out->id) + " stopped after 65536 visits"),
            std::string::npos)
      << log;

  // A short chain stays within the budget: every one of its 2^8 paths arrives.
  log_reset_for_tests();
  found.clear();
  find_downstream_components(renderer_type_filter(), nodes_["J31"]->out->id, found);
  EXPECT_EQ(found.size(), 256u);
  log_reset_for_tests();
  log_set_verbose(true);
}

// F feeds a chain of thousands of vertex modifiers that ends in a renderer: the search
// downstream from F and the search for a cycle upstream of the chain's end follow it
// whole on a small stack; then a link from the end back to its head closes a cycle
// through the whole chain.
TEST_F(GraphQueries, APlainChainOfThousandsIsFollowedBothWaysOnASmallStack) {
  constexpr int kLength = 5000;
  Node* link = Add("F", kFactor);
  std::vector<Node*> chain;
  for (int i = 0; i < kLength; ++i) {
    Node* next = Add("V" + std::to_string(i), kVertexModifier);
    next->Link("a", link);
    chain.push_back(next);
    link = next;
  }
  Add("Renderer", kMeshRenderer)->Link("a", link);
  std::vector<std::string> downstream;
  size_t open_cycle = 1, closed_cycle = 0;
  testsupport::run_on_small_stack([&] {
    downstream = Downstream("F", renderer_type_filter());
    open_cycle = find_cycle_through(chain.back()).size();
    chain.front()->Link("b", chain.back());
    closed_cycle = find_cycle_through(chain[kLength / 2]).size();
  });
  EXPECT_EQ(downstream, Names{"Renderer"});
  EXPECT_EQ(open_cycle, 0u);
  EXPECT_EQ(closed_cycle, static_cast<size_t>(kLength));
}

// Held steady, the links' cycles are found once for the scope: every component's answer
// is the one a search of its own gives. A -> B -> C -> A is a cycle that D leads into and
// E leads out of; G feeds itself; H -> I is no cycle.
TEST_F(GraphQueries, CyclesAreFoundAlikeWhetherOrNotTheLinksAreHeldSteady) {
  Node* a = Add("A", kVertexModifier);
  Node* b = Add("B", kVertexModifier);
  Node* c = Add("C", kVertexModifier);
  Node* d = Add("D", kVertexModifier);
  Node* e = Add("E", kVertexModifier);
  Node* g = Add("G", kVertexModifier);
  Node* h = Add("H", kVertexModifier);
  Node* i = Add("I", kVertexModifier);
  a->Link("a", d);
  a->Link("b", c);
  b->Link("a", a);
  c->Link("a", b);
  e->Link("a", c);
  g->Link("b", g);
  i->Link("a", h);
  std::vector<std::vector<std::string>> apart, steady;
  for (Node* node : {a, b, c, d, e, g, h, i}) apart.push_back(names(find_cycle_through(node)));
  {
    GraphLinksSteady held;
    for (Node* node : {a, b, c, d, e, g, h, i}) steady.push_back(names(find_cycle_through(node)));
  }
  EXPECT_EQ(steady, apart);
  EXPECT_EQ(apart, (std::vector<Names>{{"A", "B", "C"}, {"B", "C", "A"}, {"C", "A", "B"}, {}, {}, {"G"}, {}, {}}));
}

}  // namespace
