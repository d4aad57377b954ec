#include <functional>
#include <string>
#include <vector>

#include "support/core_fixture.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "support/test_components.h"

namespace {

using ComponentGroupTest = CoreTest;

// A small tree written as nested groups: {name, component names, child groups}.
struct Shape {
  std::string name;
  std::vector<std::string> components;
  std::vector<Shape> children;
};

void build(ComponentGroup* group, const Shape& shape) {
  group->name = shape.name;
  for (const auto& c : shape.components) group->AddComponent(new TestComponent(c));
  for (const auto& child : shape.children) build(group->AddGroup(child.name), child);
}

std::vector<std::string> component_walk(ComponentGroup* root) {
  std::vector<std::string> names;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    names.push_back((*it)->name);
  }
  return names;
}

std::vector<std::string> group_walk(ComponentGroup* root) {
  std::vector<std::string> names;
  for (auto it = GroupTreeIterator::begin(root); it.valid(); ++it) names.push_back((*it)->name);
  return names;
}

using Names = std::vector<std::string>;

TEST_F(ComponentGroupTest, WalksOverATableOfTrees) {
  struct Row {
    const char* label;
    Shape tree;
    Names components;
    Names groups;
  } rows[] = {
      {"groups without components", {"R", {}, {{"A", {}, {{"B", {}, {}}}}, {"C", {}, {}}}}, {}, {"R", "A", "B", "C"}},
      {"only a child holds components", {"R", {}, {{"A", {"x", "y", "z"}, {}}}}, {"x", "y", "z"}, {"R", "A"}},
      {"the example tree",
       {"A", {"a1", "a2"}, {{"B", {"b1"}, {{"D", {"d1"}, {}}}}, {"C", {"c1"}, {}}}},
       {"a1", "a2", "b1", "d1", "c1"},
       {"A", "B", "D", "C"}},
      {"an empty group between two others",
       {"R", {"r"}, {{"A", {"a"}, {}}, {"E", {}, {}}, {"B", {"b"}, {}}}},
       {"r", "a", "b"},
       {"R", "A", "E", "B"}},
      {"empty groups deep down",
       {"R", {}, {{"A", {}, {{"B", {}, {{"C", {}, {}}}}}}, {"D", {}, {{"E", {"e"}, {}}}}}},
       {"e"},
       {"R", "A", "B", "C", "D", "E"}},
      {"a single empty root", {"R", {}, {}}, {}, {"R"}},
  };
  for (const Row& row : rows) {
    ComponentGroup root;
    build(&root, row.tree);
    EXPECT_EQ(component_walk(&root), row.components) << row.label;
    EXPECT_EQ(group_walk(&root), row.groups) << row.label;
  }
  EXPECT_TRUE(component_walk(nullptr).empty());
  EXPECT_TRUE(group_walk(nullptr).empty());
  EXPECT_TRUE(ComponentTreeIterator::begin(nullptr) == ComponentTreeIterator::end());
}

TEST_F(ComponentGroupTest, IteratorsCompareByPositionAndCopyIndependently) {
  ComponentGroup root;
  build(&root, {"A", {"a1", "a2"}, {{"B", {"b1"}, {}}}});
  auto first = ComponentTreeIterator::begin(&root);
  auto copy = first.copy();
  EXPECT_TRUE(first == copy);
  ++copy;
  EXPECT_TRUE(first != copy);
  EXPECT_EQ((*first)->name, "a1");
  EXPECT_EQ((*copy)->name, "a2");
  ++copy;
  EXPECT_EQ((*copy)->name, "b1");
  ++copy;
  EXPECT_TRUE(copy == ComponentTreeIterator::end());
  ++copy;  // past the end stays at the end
  EXPECT_FALSE(copy.valid());
  EXPECT_TRUE(first != ComponentTreeIterator::end());
}

TEST_F(ComponentGroupTest, LookupsFindTheFirstMatchInWalkOrder) {
  project_contexts_reset_for_tests();
  ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  ComponentGroup* root = CurrentRoot;
  build(root, {"R", {"r"}, {{"A", {"a1", "a2"}, {{"B", {"b"}, {}}}}, {"C", {"c"}, {}}}});
  std::vector<EngineComponent*> all;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) all.push_back(*it);
  ASSERT_EQ(all.size(), 5u);
  EngineComponent* b = all[3];
  EngineComponent* c = all[4];
  c->uuid = b->uuid;  // two components with one uuid: the first met wins
  EXPECT_EQ(find_component_by_uuid(root, b->uuid), b);
  EXPECT_EQ(find_component_by_id(root, c->instance_id), c);
  EXPECT_EQ(find_component_by_id(root, 0), nullptr);
  EXPECT_EQ(find_component_by_pin_id(root, b->declared_inputs[1]->id), b);
  EXPECT_EQ(find_component_by_pin_id(root, static_cast<TestComponent*>(c)->out->id), c);
  EXPECT_EQ(find_component_by_pin_id(root, -5), nullptr);
  ComponentGroup* group_b = root->child_groups[0]->child_groups[0];
  EXPECT_EQ(find_group_by_uuid(root, group_b->uuid), group_b);
  EXPECT_EQ(find_group_by_uuid(root, 12345), nullptr);
  EXPECT_EQ(find_component_by_id(nullptr, 1), nullptr);
  EXPECT_EQ(find_group_by_uuid(nullptr, 1), nullptr);
  EXPECT_TRUE(graph_has_output_id(static_cast<TestComponent*>(b)->out->id));
  EXPECT_FALSE(graph_has_output_id(b->declared_inputs[0]->id));

  ComponentGroup* added = root->AddGroup("new");
  EXPECT_NE(added->uuid, 0u);
  EXPECT_TRUE(added->enabled && added->open && added->gizmo);
  EXPECT_EQ(root->child_groups.back(), added);

  // Own components of a type only, in order.
  root->AddComponent(new TestComponent("other type", 5));
  root->AddComponent(new TestComponent("r2"));
  auto of_type = root->GetComponentsOfType(114);
  ASSERT_EQ(of_type.size(), 2u);
  EXPECT_EQ(of_type[0]->name, "r");
  EXPECT_EQ(of_type[1]->name, "r2");
  EXPECT_EQ(root->GetComponentsOfType(5).size(), 1u);
  project_contexts_reset_for_tests();
  EXPECT_FALSE(graph_has_output_id(1));  // no current project
}

TEST_F(ComponentGroupTest, EnabledFlagsPropagateThroughEnclosingGroups) {
  ComponentGroup root;
  build(&root, {"R", {"r"}, {{"A", {"a"}, {{"B", {"b"}, {}}}}, {"C", {"c"}, {}}}});
  root.child_groups[0]->enabled = false;
  root.PropagateEnabled(true);
  std::vector<bool> flags;
  for (auto it = ComponentTreeIterator::begin(&root); it != ComponentTreeIterator::end(); ++it) {
    flags.push_back((*it)->effectively_enabled);
  }
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false, true}));
}

}  // namespace
