/*
 * Tests the components of an engine graph inside a project that is created and made current before
 * each test. Links are plain integers: an input pin's connection list holds the ids of output
 * pins, and whoever follows a link searches the current root group for the component behind the
 * id. Tests that follow links therefore add their components to CurrentRoot, while tests of one
 * component's own pins and variables can keep it on the stack. A change starts at
 * notify_output_changed and arrives at InputChanged of the linked components, where the relay
 * classes below send it on through their own output.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/core_fixture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph/graph_notices.h"
#include "engine/core/project_context.h"
#include "support/test_components.h"

namespace {

// A current project whose root group the component lookups walk.
class ComponentTest : public CoreTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the project contexts are reset while
    // it is still in place.
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // The component goes to the root group unless another group is given. The tests use the returned
  // pointer but do not delete it.
  TestComponent* Add(const std::string& name, bool transform = false, ComponentGroup* group = nullptr) {
    auto* c = new TestComponent(name, 114, transform);
    (group ? group : CurrentRoot)->AddComponent(c);
    return c;
  }
};

TEST_F(ComponentTest, IdsAreSharedByComponentsAndPinsAndNeverZero) {
  // Read before construction, because building one component draws four ids in a row from this
  // counter: the component, its two declared inputs, then its output.
  int32_t next = InstanceIdCounter;
  TestComponent c("c");
  EXPECT_EQ(c.instance_id, next);
  EXPECT_EQ(c.declared_inputs[0]->id, next + 1);
  EXPECT_EQ(c.declared_inputs[1]->id, next + 2);
  EXPECT_EQ(c.out->id, next + 3);
  // Read only after c is built, so d takes exactly this value and the next call to uuid_generate
  // gives one more.
  uint64_t uuid = static_cast<uint64_t>(UuidCounter.load());
  TestComponent d("d");
  EXPECT_EQ(d.uuid, uuid);
  EXPECT_EQ(uuid_generate(), uuid + 1);
  EXPECT_EQ(c.GetTypeName(), "ModifierFactorInstanceID");
  EXPECT_EQ(c.frame_stamp, 0);
  EXPECT_EQ(c.load_state, EngineComponent::NotResolved);
  EXPECT_TRUE(c.IsOnDemand());
  EXPECT_TRUE(c.GetSubItems().empty());
}

TEST_F(ComponentTest, PinListsKeepChildAndEntityLast) {
  TestComponent plain("plain");
  // Without the transform flag a component gets neither pin: both calls return null, and there is
  // no parent to find.
  EXPECT_EQ(plain.AddChildPin(), nullptr);
  EXPECT_EQ(plain.AddEntityPin(), nullptr);
  EXPECT_EQ(plain.FindParent(), nullptr);

  TestComponent c("c", 114, true);
  c.RebuildPinLists();
  InputPin* child = c.AddChildPin();
  OutputPin* entity = c.AddEntityPin();
  ASSERT_NE(child, nullptr);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(child->name, "child");
  EXPECT_EQ(child->accepted_types, std::vector<int32_t>{PinTypeEntity});
  EXPECT_TRUE(child->several_links);
  EXPECT_EQ(entity->type, PinTypeEntity);
  // A pin's value is an untyped pointer, so this cast relies on entity pins publishing an
  // EntityResource. The resource points back at its component, which is how a consumer gets from
  // the pin to the component.
  auto* published = static_cast<EntityResource*>(entity->value);
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published->type, 21);
  EXPECT_EQ(published->name, "<ECResource>");
  EXPECT_EQ(published->component, &c);
  EXPECT_EQ(c.AddChildPin(), child);  // one of each
  // A variable is exposed and an output added after the child and entity pins exist, to show that
  // those two still end up last. The inputs are then the two declared ones, amount and child, four
  // in all.
  c.amount.graph_exposed = true;
  c.UpdateVariableExposure(&c.amount);
  OutputPin* late = c.AddOutputPin("late", PinTypeValue);
  ASSERT_EQ(c.all_inputs.size(), 4u);
  EXPECT_EQ(c.all_inputs[2]->variable, &c.amount);
  EXPECT_EQ(c.all_inputs.back(), child);
  EXPECT_EQ(c.all_outputs, (std::vector<OutputPin*>{c.out, late, entity}));

  // Pin names are matched exactly.
  EXPECT_EQ(c.FindInputPin("child"), child);
  EXPECT_EQ(c.FindInputPin("Child"), nullptr);
  EXPECT_EQ(c.FindInputPin("amount"), c.all_inputs[2]);
}

TEST_F(ComponentTest, ConnectingByPinName) {
  TestComponent c("c");
  EXPECT_TRUE(c.ConnectInputInternal("in", 40));
  EXPECT_TRUE(c.ConnectInputInternal("in", 41));  // the loader appends whatever the flag
  // A repeated id is accepted but not stored again, so the list stays 40, 41.
  EXPECT_TRUE(c.ConnectInputInternal("in", 40));
  EXPECT_EQ(c.declared_inputs[0]->connections, (std::vector<int32_t>{40, 41}));
  // An unknown name, here only the wrong case, returns false, changes no pin and leaves a line in
  // the log.
  EXPECT_FALSE(c.ConnectInputInternal("IN", 42));
  EXPECT_TRUE(logged("\"No pin IN found in component c\""));
}

TEST_F(ComponentTest, ExposingAndHidingVariables) {
  TestComponent c("c");
  c.texture.graph_exposed = true;
  c.amount.graph_exposed = true;
  // Cleared so that the check below can tell that exposing a variable without a uuid gives it one.
  c.amount.uuid = 0;
  c.UpdateVariableExposure(&c.texture);
  c.UpdateVariableExposure(&c.amount);
  EXPECT_NE(c.amount.uuid, 0u);
  InputPin* texture_pin = c.FindInputPin("texture");
  InputPin* amount_pin = c.FindInputPin("amount");
  ASSERT_NE(texture_pin, nullptr);
  ASSERT_NE(amount_pin, nullptr);
  EXPECT_EQ(texture_pin->accepted_types, std::vector<int32_t>{PinTypeTexture});
  EXPECT_FALSE(texture_pin->several_links);
  EXPECT_EQ(amount_pin->accepted_types, std::vector<int32_t>{PinTypeValue});
  EXPECT_TRUE(amount_pin->several_links);
  // A null variable still yields a pin, with a placeholder name, and that pin stays on the
  // component.
  EXPECT_EQ(c.AddVariablePin(nullptr)->name, "<dummy>");

  // Hiding a linked variable removes its pin and links; exposing again starts afresh.
  ASSERT_TRUE(c.ConnectInputInternal("amount", 99));
  // The number is copied while the pin still exists, since amount_pin must not be used once the
  // variable is hidden.
  int32_t old_id = amount_pin->id;
  c.amount.graph_exposed = false;
  c.UpdateVariableExposure(&c.amount);
  EXPECT_EQ(c.FindInputPin("amount"), nullptr);
  // The texture pin and the placeholder pin remain; only the pin of amount has gone.
  EXPECT_EQ(c.dynamic_inputs.size(), 2u);
  c.amount.graph_exposed = true;
  c.UpdateVariableExposure(&c.amount);
  InputPin* again = c.FindInputPin("amount");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->id, old_id);
  EXPECT_TRUE(again->connections.empty());
}

TEST_F(ComponentTest, OutputChangesReachEveryLinkedInputOnce) {
  TestComponent* source = Add("source");
  ComponentGroup* group = CurrentRoot->AddGroup("g");
  // Placed in a nested group, so the notice has to reach below the root's direct members.
  TestComponent* a = Add("a", false, group);
  TestComponent* b = Add("b");
  TestComponent* other = Add("other");
  a->ConnectInputInternal("in", source->out->id);
  // An id that belongs to no output comes first in the list; the match on the second entry must
  // still be found.
  a->ConnectInputInternal("many", 1234);
  a->ConnectInputInternal("many", source->out->id);
  b->ConnectInputInternal("many", source->out->id);
  notify_output_changed(source->out->id);
  // Both inputs of a are linked to the source, so it is told once per input pin, in the order the
  // pins are declared.
  EXPECT_EQ(a->changed, (std::vector<int32_t>{a->declared_inputs[0]->id, a->declared_inputs[1]->id}));
  EXPECT_EQ(b->changed, std::vector<int32_t>{b->declared_inputs[1]->id});
  EXPECT_TRUE(other->changed.empty());
  EXPECT_TRUE(source->changed.empty());

  int payload = 7;
  source->out->value = &payload;
  // Null comes back both for an output whose value is not set and for a missing root, so a null
  // result does not tell the caller which it was.
  EXPECT_EQ(find_output_value_by_id(CurrentRoot, source->out->id), &payload);
  EXPECT_EQ(find_output_value_by_id(CurrentRoot, b->out->id), nullptr);
  EXPECT_EQ(find_output_value_by_id(nullptr, source->out->id), nullptr);
  EXPECT_TRUE(graph_has_output_id(source->out->id));
  // Inputs and outputs draw ids from one counter, but an input's id must not pass for an output's.
  EXPECT_FALSE(graph_has_output_id(a->declared_inputs[0]->id));
}

// Passes every change on to the consumers of its own output, as most components do
// from their InputChanged.
class Relay : public TestComponent {
 public:
  using TestComponent::TestComponent;
  void InputChanged(int32_t id) override {
    // Recorded before the change is passed on, so news that came round again would show as a
    // second entry.
    changed.push_back(id);
    notify_output_changed(out->id);
  }
};

// Links in a cycle pass a change round once: a relay linked to itself, and three in a
// ring, each answer a change from outside once, and the load of news ends. Off a cycle
// nothing is lost: a relay reached along two paths answers once, after both.
TEST_F(ComponentTest, ACycleOfRelaysPassesAChangeRoundOnce) {
  auto add_relay = [](const std::string& name) {
    auto* relay = new Relay(name);
    CurrentRoot->AddComponent(relay);
    return relay;
  };
  TestComponent* source = Add("source");

  Relay* self = add_relay("self");
  self->ConnectInputInternal("in", source->out->id);
  // The relay's own output feeds its second input, a cycle of one.
  self->ConnectInputInternal("many", self->out->id);
  Relay* ring[3] = {add_relay("r0"), add_relay("r1"), add_relay("r2")};
  ring[0]->ConnectInputInternal("in", source->out->id);
  ring[1]->ConnectInputInternal("in", ring[0]->out->id);
  ring[2]->ConnectInputInternal("in", ring[1]->out->id);
  // This link closes the ring: r0 feeds r1, r1 feeds r2, and r2 feeds the second input of r0.
  ring[0]->ConnectInputInternal("many", ring[2]->out->id);
  Relay* left = add_relay("left");
  Relay* right = add_relay("right");
  Relay* join = add_relay("join");
  left->ConnectInputInternal("in", source->out->id);
  right->ConnectInputInternal("in", source->out->id);
  join->ConnectInputInternal("many", left->out->id);
  join->ConnectInputInternal("many", right->out->id);

  notify_output_changed(source->out->id);
  // Only the input linked to the source is reported; the news that returns through the relay's own
  // output is dropped.
  EXPECT_EQ(self->changed, std::vector<int32_t>{self->declared_inputs[0]->id});
  for (Relay* relay : ring) {
    EXPECT_EQ(relay->changed, std::vector<int32_t>{relay->declared_inputs[0]->id}) << relay->name;
  }
  // Both paths end at the same pin, so two linked outputs still give one call.
  EXPECT_EQ(join->changed, std::vector<int32_t>{join->declared_inputs[1]->id});

  // Started inside the ring (a component's own rebuild tells its consumers): the news
  // comes back to its start once, and stops at the first relay it reaches again.
  for (Relay* relay : ring) relay->changed.clear();
  notify_output_changed(ring[1]->out->id);
  // The news travels from r1 to r2, then r0, then back to r1, which records it but whose own
  // notice goes no further.
  EXPECT_EQ(ring[2]->changed.size(), 1u);
  EXPECT_EQ(ring[0]->changed.size(), 1u);
  EXPECT_EQ(ring[1]->changed.size(), 1u);
}

// Counts its answers and notes when each came, then passes the change on.
class CountingRelay : public TestComponent {
 public:
  using TestComponent::TestComponent;
  void InputChanged(int32_t id) override {
    changed.push_back(id);
    // The number is taken before the change is passed on, so a consumer's number is higher even if
    // it is called from inside this notice.
    answered_at = ++answers_so_far;
    notify_output_changed(out->id);
  }
  // Shared by all relays so that their numbers can be compared; the check resets it between
  // rounds.
  static inline int answers_so_far = 0;
  // Zero means not answered. The source keeps zero because nothing feeds it, so the first level
  // still compares as later.
  int answered_at = 0;
};

// A chain of diamonds doubles the paths at every level (2^24 from the source to the last
// join): each relay answers a change once, after the relays that feed it, whether the
// news comes from one notice or from many held in one burst.
TEST_F(ComponentTest, NewsAlongManyPathsIsAnsweredOnceByEachComponentAfterItsProducers) {
  // One call per path would mean 16,777,216 calls at the last join, so a delivery that follows
  // every path shows up at once as a wrong count.
  constexpr int kLevels = 24;
  auto add = [](const std::string& name) {
    auto* relay = new CountingRelay(name);
    CurrentRoot->AddComponent(relay);
    return relay;
  };
  // Listed last level first, so the tree walk's order is not the order of the flow.
  std::vector<CountingRelay*> joins(kLevels + 1), lefts(kLevels + 1), rights(kLevels + 1);
  for (int level = kLevels; level >= 1; --level) {
    joins[level] = add("join" + std::to_string(level));
    lefts[level] = add("left" + std::to_string(level));
    rights[level] = add("right" + std::to_string(level));
  }
  joins[0] = add("source");
  for (int level = 1; level <= kLevels; ++level) {
    lefts[level]->ConnectInputInternal("in", joins[level - 1]->out->id);
    rights[level]->ConnectInputInternal("in", joins[level - 1]->out->id);
    joins[level]->ConnectInputInternal("many", lefts[level]->out->id);
    joins[level]->ConnectInputInternal("many", rights[level]->out->id);
  }

  auto check = [&](const char* how) {
    SCOPED_TRACE(how);
    for (int level = 1; level <= kLevels; ++level) {
      SCOPED_TRACE(level);
      EXPECT_EQ(lefts[level]->changed.size(), 1u);
      EXPECT_EQ(rights[level]->changed.size(), 1u);
      EXPECT_EQ(joins[level]->changed, std::vector<int32_t>{joins[level]->declared_inputs[1]->id});
      EXPECT_GT(lefts[level]->answered_at, joins[level - 1]->answered_at);
      EXPECT_GT(joins[level]->answered_at, std::max(lefts[level]->answered_at, rights[level]->answered_at));
    }
    // Level 0 holds only the source: its left and right entries stay null, hence the test before
    // clearing. Without clearing, the second round would add to the first one's counts.
    for (int level = 0; level <= kLevels; ++level)
      for (CountingRelay* relay : {joins[level], lefts[level], rights[level]})
        if (relay) {
          relay->changed.clear();
          relay->answered_at = 0;
        }
    CountingRelay::answers_so_far = 0;
  };
  notify_output_changed(joins[0]->out->id);
  check("one notice");

  // Held in one burst: nothing is answered before it closes, and the relays of the first
  // level, told directly and through the source alike, answer once.
  {
    // The inner scope matters, because held notices are delivered when the burst is destroyed at
    // its closing brace, before the check runs.
    GraphNoticeBurst burst;
    notify_output_changed(joins[0]->out->id);
    notify_output_changed(joins[0]->out->id);
    notify_output_changed(lefts[1]->out->id);
    EXPECT_TRUE(joins[1]->changed.empty());
  }
  check("one burst of three notices");
}

TEST_F(ComponentTest, ParentsAreFoundThroughTheChildAndEntityPins) {
  TestComponent* parent = Add("parent", true);
  ComponentGroup* group = CurrentRoot->AddGroup("g");
  TestComponent* child = Add("child", true, group);
  TestComponent* orphan = Add("orphan", true);
  for (TestComponent* c : {parent, child, orphan}) {
    c->AddChildPin();
    c->AddEntityPin();
  }
  // The link runs from the parent's child input to the child's entity output. The child sits in
  // another group than its parent, so the search is not limited to the child's own group.
  parent->ConnectInputInternal("child", child->entity_pin->id);
  EXPECT_EQ(child->FindParent(), parent);
  EXPECT_EQ(orphan->FindParent(), nullptr);
  EXPECT_EQ(parent->FindParent(), nullptr);
}

TEST_F(ComponentTest, MessagesGoToEveryStatusListenerWithAUuid) {
  struct Listener : ComponentStatusListener {
    std::vector<std::string> seen;
    void OnComponentStatus(uint64_t uuid, int severity, const std::string& text) override {
      seen.push_back(std::to_string(uuid) + "/" + std::to_string(severity) + "/" + text);
    }
  } first, second;
  TestComponent c("c");
  // With no listener registered the message simply goes nowhere.
  c.ReportMessage(2, "nobody listens");
  // Cleared to show that reporting assigns a uuid before the message is sent; both listeners must
  // then receive that same number.
  c.uuid = 0;
  ComponentStatusListeners = {&first, &second};
  c.ReportMessage(2, "shader failed");
  // The list holds plain pointers to listeners on this stack frame, so it is emptied before they
  // go out of scope.
  ComponentStatusListeners.clear();
  ASSERT_NE(c.uuid, 0u);
  std::string expected = std::to_string(c.uuid) + "/2/shader failed";
  EXPECT_EQ(first.seen, std::vector<std::string>{expected});
  EXPECT_EQ(second.seen, std::vector<std::string>{expected});
}

TEST_F(ComponentTest, InputsSortByTheNodePositionOfTheirSources) {
  TestComponent* low = Add("low");
  TestComponent* high = Add("high");
  TestComponent* middle = Add("middle");
  TestComponent* sink = Add("sink");
  low->node_position[1] = 300;
  high->node_position[1] = -20;
  middle->node_position[1] = 100;
  // Linked in the order 300, -20, 100, so the sort has something to move; the result is -20, 100,
  // 300.
  for (TestComponent* c : {low, high, middle}) sink->ConnectInputInternal("many", c->out->id);
  sink->ConnectInputInternal("many", 5555);  // no longer exists: stays last
  sink->ConnectInputInternal("in", low->out->id);
  EXPECT_TRUE(sink->SortInputsByNodePosition(CurrentRoot));
  EXPECT_EQ(sink->declared_inputs[1]->connections,
            (std::vector<int32_t>{high->out->id, middle->out->id, low->out->id, 5555}));
  // The result says whether anything moved: a second pass finds the order already right and
  // returns false.
  EXPECT_FALSE(sink->SortInputsByNodePosition(CurrentRoot));
}

}  // namespace
