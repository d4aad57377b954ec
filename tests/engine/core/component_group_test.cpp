/*
 * Builds small component trees from nested literals and checks how they are walked and searched,
 * and how enabled flags spread through them. Both iterators go depth first, and the walks they
 * give serve as the expected answer for the look-ups. Tests that need a current project clear the
 * project contexts first, make one project current and build into CurrentRoot, while the others
 * use a root on the stack. The longest test applies a chain of edits to one tree and compares
 * look-ups with plain walks after each edit.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/core_fixture.h"
#include "engine/core/component_group.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"
#include "support/test_components.h"

namespace {

using ComponentGroupTest = CoreTest;

// A small tree written as nested groups: {name, component names, child groups}.
struct Shape {
  std::string name;
  std::vector<std::string> components;
  // A vector may name the still incomplete Shape as its element type since C++17, which lets the
  // literals below nest to whatever depth a row needs.
  std::vector<Shape> children;
};

// Fills an existing group, so the caller supplies the root and AddGroup supplies the rest, depth
// first. The name given to AddGroup is set again by the nested call; for the root, that assignment
// is what names it.
void build(ComponentGroup* group, const Shape& shape) {
  group->name = shape.name;
  for (const auto& c : shape.components) group->AddComponent(new TestComponent(c));
  for (const auto& child : shape.children) build(group->AddGroup(child.name), child);
}

// Collects names in the order the iterator meets the components. A null root gives an empty list,
// because begin(nullptr) already equals end().
std::vector<std::string> component_walk(ComponentGroup* root) {
  std::vector<std::string> names;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    names.push_back((*it)->name);
  }
  return names;
}

// Lists the root itself first, then its descendants. The loop stops on valid() where the component
// walk compares with end().
std::vector<std::string> group_walk(ComponentGroup* root) {
  std::vector<std::string> names;
  for (auto it = GroupTreeIterator::begin(root); it.valid(); ++it) names.push_back((*it)->name);
  return names;
}

using Names = std::vector<std::string>;

// The expected order is a group's own components, then each child group's whole subtree. In the
// example tree B and its child D are finished before C starts, giving a1, a2, b1, d1, c1. Groups
// without components add nothing to the component walk, but still appear in the group walk.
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
    // A new root for each row keeps one tree's groups and components out of the next.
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
  // The copy must hold its own position: after it moves on to a2, the original still has to give
  // a1. It then passes b1 and reaches the end, three steps from the start.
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
  // Clears earlier projects, so that CurrentRoot below belongs to the one created here. The tree
  // goes into that root because graph_has_output_id takes no root argument and depends on the
  // current project.
  project_contexts_reset_for_tests();
  ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  ComponentGroup* root = CurrentRoot;
  build(root, {"R", {"r"}, {{"A", {"a1", "a2"}, {{"B", {"b"}, {}}}}, {"C", {"c"}, {}}}});
  std::vector<EngineComponent*> all;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) all.push_back(*it);
  // The walk gives r, a1, a2, b, c, which is why indices 3 and 4 below are b and c. The assertion
  // ends the test before a shorter list could be indexed out of range.
  ASSERT_EQ(all.size(), 5u);
  EngineComponent* b = all[3];
  EngineComponent* c = all[4];
  c->uuid = b->uuid;  // two components with one uuid: the first met wins
  EXPECT_EQ(find_component_by_uuid(root, b->uuid), b);
  EXPECT_EQ(find_component_by_id(root, c->instance_id), c);
  EXPECT_EQ(find_component_by_id(root, 0), nullptr);
  // The pin look-up covers both directions: an input pin's id finds b here, and an output pin's id
  // finds c on the next line.
  EXPECT_EQ(find_component_by_pin_id(root, b->declared_inputs[1]->id), b);
  EXPECT_EQ(find_component_by_pin_id(root, static_cast<TestComponent*>(c)->out->id), c);
  EXPECT_EQ(find_component_by_pin_id(root, -5), nullptr);
  // The first child of the root is A, and A's first child is B.
  ComponentGroup* group_b = root->child_groups[0]->child_groups[0];
  EXPECT_EQ(find_group_by_uuid(root, group_b->uuid), group_b);
  EXPECT_EQ(find_group_by_uuid(root, 12345), nullptr);
  EXPECT_EQ(find_component_by_id(nullptr, 1), nullptr);
  EXPECT_EQ(find_group_by_uuid(nullptr, 1), nullptr);
  EXPECT_TRUE(graph_has_output_id(static_cast<TestComponent*>(b)->out->id));
  // The id exists in the graph but belongs to an input pin, so it must not count as an output.
  EXPECT_FALSE(graph_has_output_id(b->declared_inputs[0]->id));

  ComponentGroup* added = root->AddGroup("new");
  EXPECT_NE(added->uuid, 0u);
  EXPECT_TRUE(added->enabled && added->open && added->gizmo);
  EXPECT_EQ(root->child_groups.back(), added);

  // Own components of a type only, in order.
  root->AddComponent(new TestComponent("other type", 5));
  root->AddComponent(new TestComponent("r2"));
  // TestComponent gets type 114 when no type is passed, so r and r2 match while the type 5
  // component added between them is skipped. The components in A, B and C have type 114 too, and
  // the count of 2 shows that child groups are not searched.
  auto of_type = root->GetComponentsOfType(114);
  ASSERT_EQ(of_type.size(), 2u);
  EXPECT_EQ(of_type[0]->name, "r");
  EXPECT_EQ(of_type[1]->name, "r2");
  EXPECT_EQ(root->GetComponentsOfType(5).size(), 1u);
  project_contexts_reset_for_tests();
  EXPECT_FALSE(graph_has_output_id(1));  // no current project
}

// The look-ups by pin id and by instance id answer through an index of the tree; after
// every kind of edit (through the group's calls or by hand on its lists) they answer what
// a walk of the tree answers, for every id ever handed out (gone ones included).
TEST_F(ComponentGroupTest, LookupsFollowTheTreeThroughEveryKindOfEdit) {
  project_contexts_reset_for_tests();
  ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  ComponentGroup* root = CurrentRoot;
  build(root, {"R", {"r1", "r2"}, {{"A", {"a1", "a2"}, {{"B", {"b1"}, {}}}}, {"C", {"c1"}, {}}}});
  std::vector<int32_t> ids;  // every component and pin id made, gone ones included
  // Repeated calls for one component append the same ids again, which only repeats some
  // comparisons.
  auto note = [&](EngineComponent* c) {
    ids.push_back(c->instance_id);
    for (const InputPin* pin : c->all_inputs) ids.push_back(pin->id);
    for (const OutputPin* pin : c->all_outputs) ids.push_back(pin->id);
  };
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) note(*it);
  // The expected answer comes from the iterator alone and uses none of the look-ups under test, so
  // a stale index cannot affect both sides of the comparison.
  auto walked_pin_owner = [&](int32_t id) -> EngineComponent* {
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
      for (const InputPin* pin : (*it)->all_inputs)
        if (pin->id == id) return *it;
      for (const OutputPin* pin : (*it)->all_outputs)
        if (pin->id == id) return *it;
    }
    return nullptr;
  };
  auto walked_component = [&](int32_t id) -> EngineComponent* {
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it)
      if ((*it)->instance_id == id) return *it;
    return nullptr;
  };
  auto group = [&](const std::string& name) {
    for (auto it = GroupTreeIterator::begin(root); it.valid(); ++it)
      if ((*it)->name == name) return *it;
    // The cast gives both return statements the same type, which the lambda's deduced return type
    // requires.
    return static_cast<ComponentGroup*>(nullptr);
  };
  auto named = [&](const std::string& name) {
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it)
      if ((*it)->name == name) return static_cast<TestComponent*>(*it);
    return static_cast<TestComponent*>(nullptr);
  };
  // Only unlinks the pointer; the component is not deleted. It must be in that group's list, since
  // erasing the end iterator is undefined.
  auto remove_by_hand = [](ComponentGroup* from, EngineComponent* c) {
    from->components.erase(std::find(from->components.begin(), from->components.end(), c));
  };
  // Carries a1 from the edit that removes it to the later one that puts it back.
  EngineComponent* kept_apart = nullptr;
  auto* made_earlier = new TestComponent("e1");  // made before the index is, added later

  struct Edit {
    const char* what;
    std::function<void()> apply;
  };
  // The edits run in this order on one tree and build on each other, so moving or dropping one can
  // break those after it.
  const std::vector<Edit> edits = {
      {"nothing yet", [] {}},
      {"added through AddComponent", [&] { group("B")->AddComponent(new TestComponent("b2")); }},
      {"added to a list by hand", [&] { group("C")->components.push_back(new TestComponent("c2")); }},
      {"made earlier, added to a list by hand", [&] { group("B")->components.push_back(made_earlier); }},
      {"removed from its list by hand, kept alive",
       [&] {
         // Must be fetched before the removal, since named() walks the tree and could not find it
         // afterwards.
         kept_apart = named("a1");
         remove_by_hand(group("A"), kept_apart);
       }},
      {"moved to another group by hand",
       [&] {
         EngineComponent* moved = named("r2");
         remove_by_hand(root, moved);
         group("B")->components.push_back(moved);
       }},
      // Its ids were asked for while it was away (and remembered as absent): putting it
      // back by hand is told.
      {"given back to a group by hand, and told",
       [&] {
         // It returns to the root's list, not to A's, so it outlasts the last edit, which removes
         // A.
         root->components.push_back(kept_apart);
         graph_shape_changed();
       }},
      {"a variable exposed",
       [&] {
         TestComponent* c = named("a2");
         c->AddVariablePin(&c->amount);
         note(c);
       }},
      {"a variable's pin removed",
       [&] {
         TestComponent* c = named("a2");
         c->amount.graph_exposed = false;
         c->UpdateVariableExposure(&c->amount);
       }},
      {"a group made apart, then appended by hand (a paste)",
       [&] {
         auto* pasted = new ComponentGroup();
         pasted->name = "P";
         pasted->AddComponent(new TestComponent("p1"));
         const int32_t output = static_cast<TestComponent*>(pasted->components[0])->out->id;
         // The look-up has to work with the detached group as its root, before the main tree knows
         // of it.
         EXPECT_NE(find_component_by_pin_id(pasted, output), nullptr);
         root->child_groups.push_back(pasted);
       }},
      {"a group taken out by hand, kept alive",
       [&] {
         ComponentGroup* a = group("A");
         root->child_groups.erase(std::find(root->child_groups.begin(), root->child_groups.end(), a));
         // C must still hang under the root here, because group() finds it by walking from there.
         // After this edit a walk reaches only r1, a1 and p1.
         group("C")->child_groups.push_back(a);  // under another parent
         ComponentGroup* c = group("C");
         root->child_groups.erase(std::find(root->child_groups.begin(), root->child_groups.end(), c));
         delete c;  // with A and everything in them
       }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    edit.apply();
    // Noting the tree again after each edit adds the ids of new components and pins before the
    // comparison.
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) note(*it);
    // Component and pin ids share one list and both look-ups get each of them, so an id of the
    // wrong kind must also give what the walk gives.
    for (int32_t id : ids) {
      EXPECT_EQ(find_component_by_pin_id(root, id), walked_pin_owner(id)) << "pin " << id;
      EXPECT_EQ(find_component_by_id(root, id), walked_component(id)) << "component " << id;
    }
  }
}

TEST_F(ComponentGroupTest, EnabledFlagsPropagateThroughEnclosingGroups) {
  ComponentGroup root;
  build(&root, {"R", {"r"}, {{"A", {"a"}, {{"B", {"b"}, {}}}}, {"C", {"c"}, {}}}});
  // Only A is switched off. Its child B keeps its own flag, yet b must end up disabled because A
  // encloses it.
  root.child_groups[0]->enabled = false;
  root.PropagateEnabled(true);
  std::vector<bool> flags;
  for (auto it = ComponentTreeIterator::begin(&root); it != ComponentTreeIterator::end(); ++it) {
    flags.push_back((*it)->effectively_enabled);
  }
  // In walk order these are r, a, b, c: the two under A are off, and the sibling group C is
  // unaffected.
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false, true}));
}

}  // namespace
