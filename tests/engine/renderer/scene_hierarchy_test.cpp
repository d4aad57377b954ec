// The scene hierarchy of a project frame and the component tags, on the CPU: parents
// resolved before their children whatever the map's order, look-at targets, the
// rate-limited messages of broken links and cycles, and tag numbering and masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/math.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/scratch_test.h"
#include "support/small_stack.h"
#include "support/test_components.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A placed component with the hierarchy pins and a look-at input.
class Placed : public TestComponent {
 public:
  explicit Placed(const std::string& name, int type_index = 114) : TestComponent(name, type_index, true) {
    declared_inputs.push_back(new InputPin("target obj", {PinTypeEntity}, false));
    AddChildPin();
    AddEntityPin();
  }
};

Matrix placed_at(float x, float y, float z, float turn_y = 0.0f) {
  Matrix m;
  matFromEulerDegrees(m, 0.0f, turn_y, 0.0f);
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

// a x b: b applied first.
Matrix times(const Matrix& a, const Matrix& b) {
  Matrix out;
  matMul4x4Safe(b, a, out);
  return out;
}

void expect_matrix(const Matrix& actual, const Matrix& expected, const std::string& what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << " element " << i;
}

class SceneHierarchyTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("scene"));
    scene_driver_reset_report_limits_for_tests();
    scene_hierarchy_clear();
  }
  void TearDown() override {
    scene_hierarchy_clear();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    ScratchTest::TearDown();
  }

 public:  // the case tables below build through these
  Placed* Add(const std::string& name, int type_index = 114) {
    auto* c = new Placed(name, type_index);
    CurrentRoot->AddComponent(c);
    return c;
  }
  static void Parent(Placed* parent, Placed* child) { parent->child_pin->connections.push_back(child->entity_pin->id); }
  static void Target(Placed* viewer, Placed* target) {
    viewer->FindInputPin("target obj")->connections = {target->entity_pin->id};
  }
  static void Item(FrameRenderLists& lists, EngineComponent* owner, const Matrix& transform) {
    RenderItem item;
    render_item_init(item, [](Camera*, const Matrix&, int32_t, Timestep) {}, owner, transform);
    lists.items.push_back(item);
  }
  static const Matrix& TransformOf(FrameRenderLists& lists, EngineComponent* owner) {
    for (auto it = lists.items.rbegin(); it != lists.items.rend(); ++it)
      if (it->owner == owner) return it->transform;
    static const Matrix none{};
    return none;
  }
  // One frame's resolve on fresh lists built by fill.
  template <typename Fill>
  void Frame(FrameRenderLists& lists, Fill fill) {
    scene_hierarchy_clear();
    lists = FrameRenderLists{};
    fill(lists);
    resolve_scene_hierarchy(&lists);
  }
};

TEST_F(SceneHierarchyTest, ChainResolvesParentsFirstInAnyOrder) {
  const Matrix q = placed_at(1.0f, 2.0f, 3.0f, 90.0f);
  const Matrix p = placed_at(0.0f, 0.0f, 5.0f, 30.0f);
  const Matrix c = placed_at(0.5f, 0.0f, -2.0f);
  // Every order in which the three items are registered, each with new components so
  // that the map holds them in another order too.
  std::array<int, 3> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::Message() << "items in order " << order[0] << order[1] << order[2]);
    Placed* qc = Add("Q");
    Placed* pc = Add("P");
    Placed* cc = Add("C");
    Parent(qc, pc);
    Parent(pc, cc);
    FrameRenderLists lists;
    Frame(lists, [&](FrameRenderLists& l) {
      const std::array<std::pair<EngineComponent*, Matrix>, 3> items = {{{qc, q}, {pc, p}, {cc, c}}};
      for (int i : order) Item(l, items[i].first, items[i].second);
    });
    expect_matrix(TransformOf(lists, cc), times(times(q, p), c), "child transform Q x P x C");
    expect_matrix(TransformOf(lists, pc), times(q, p), "parent transform Q x P");
    expect_matrix(TransformOf(lists, qc), q, "the root keeps its own");
    ASSERT_NE(scene_hierarchy_find_node(cc), nullptr);
    expect_matrix(scene_hierarchy_find_node(cc)->world, times(times(q, p), c), "child world");
    EXPECT_EQ(scene_hierarchy_find_node(cc)->transform, &TransformOf(lists, cc)) << "points into the item";
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_FALSE(logged("This should not happen"));
}

TEST_F(SceneHierarchyTest, AComponentWithSeveralItemsTracksTheLast) {
  Placed* parent = Add("parent");
  Placed* child = Add("child");
  Parent(parent, child);
  FrameRenderLists lists;
  Frame(lists, [&](FrameRenderLists& l) {
    Item(l, parent, placed_at(1.0f, 0.0f, 0.0f));
    Item(l, parent, placed_at(7.0f, 0.0f, 0.0f));
    Item(l, child, placed_at(0.0f, 1.0f, 0.0f));
  });
  EXPECT_EQ(scene_hierarchy_find_node(parent)->transform, &lists.items[1].transform);
  expect_matrix(lists.items[2].transform, placed_at(7.0f, 1.0f, 0.0f), "child under the last item");
  expect_matrix(lists.items[0].transform, placed_at(1.0f, 0.0f, 0.0f), "the first item is left alone");
}

// The target, moved into the viewer's space, lies on the viewer's view axis.
void expect_faces(const Matrix& viewer, const float target[3], const std::string& what) {
  Matrix inverse;
  matInverseRigid3x4(viewer, inverse);
  float local[3];
  for (int r = 0; r < 3; ++r) {
    local[r] = inverse.m[4 * r] * target[0] + inverse.m[4 * r + 1] * target[1] + inverse.m[4 * r + 2] * target[2] +
               inverse.m[4 * r + 3];
  }
  EXPECT_NEAR(local[0], 0.0f, 1e-4f) << what;
  EXPECT_NEAR(local[1], 0.0f, 1e-4f) << what;
  EXPECT_GT(std::fabs(local[2]), 1.0f) << what;
  // A rotation: orthonormal columns.
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      float dot = 0.0f;
      for (int r = 0; r < 3; ++r) dot += viewer.m[4 * r + a] * viewer.m[4 * r + b];
      EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-4f) << what << " columns " << a << b;
    }
  }
}

TEST_F(SceneHierarchyTest, LookAtTurnsTowardsTheTargetAndKeepsThePosition) {
  struct Row {
    const char* what;
    int type_index;
    float turn_y;  // the viewer's own turn, dropped by a camera
  } rows[] = {
      {"camera", kCameraTypeIndex, 0.0f},
      {"camera with a turn of its own", kCameraTypeIndex, 45.0f},
      {"other component", 114, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Placed* viewer = Add("viewer", row.type_index);
    Placed* target = Add("target");
    Target(viewer, target);
    const Matrix own = placed_at(1.0f, 2.0f, 3.0f, row.turn_y);
    FrameRenderLists lists;
    Frame(lists, [&](FrameRenderLists& l) {
      Item(l, viewer, own);
      Item(l, target, placed_at(4.0f, 6.0f, -9.0f));
    });
    const Matrix& result = TransformOf(lists, viewer);
    EXPECT_FLOAT_EQ(result.m[3], 1.0f);
    EXPECT_FLOAT_EQ(result.m[7], 2.0f);
    EXPECT_FLOAT_EQ(result.m[11], 3.0f);
    const float at[3] = {4.0f, 6.0f, -9.0f};
    expect_faces(result, at, row.what);
    expect_matrix(scene_hierarchy_find_node(viewer)->world, own, "the world matrix is not turned");
  }
}

// Broken links and cycles: each frame the hierarchy is rebuilt and the link met again.
struct ProblemRow {
  const char* what;
  // Builds the components and the items of one frame; links are made once.
  std::function<void(SceneHierarchyTest*, std::vector<Placed*>&)> build;
  std::function<void(FrameRenderLists&, const std::vector<Placed*>&)> items;
  std::string message;  // the logged text, up to the id
  int reported;         // the component whose id the message carries; -1: either
  size_t messages = 1;  // hierarchy messages of the first frame, this one included
};

TEST_F(SceneHierarchyTest, BrokenLinksAndCyclesAreReportedRateLimitedAndLeftOut) {
  auto item = [](FrameRenderLists& l, Placed* c) {
    RenderItem it;
    render_item_init(it, [](Camera*, const Matrix&, int32_t, Timestep) {}, c, placed_at(1.0f, 0.0f, 0.0f));
    l.items.push_back(it);
  };
  const std::vector<ProblemRow> rows = {
      {"parent without an item",
       [](SceneHierarchyTest* t, std::vector<Placed*>& c) {
         c = {t->Add("P"), t->Add("C")};
         Parent(c[0], c[1]);
       },
       [&](FrameRenderLists& l, const std::vector<Placed*>& c) { item(l, c[1]); },
       "This should not happen! Problematic Parent ID : ", 0},
      {"child without an item, reached through its own child",
       [](SceneHierarchyTest* t, std::vector<Placed*>& c) {
         c = {t->Add("P"), t->Add("C"), t->Add("G")};
         Parent(c[0], c[1]);
         Parent(c[1], c[2]);
       },
       [&](FrameRenderLists& l, const std::vector<Placed*>& c) {
         item(l, c[0]);
         item(l, c[2]);
       },
       "This should not happen! Problematic ID : ", 1, 2},  // and C as G's parent
      {"target without an item",
       [](SceneHierarchyTest* t, std::vector<Placed*>& c) {
         c = {t->Add("V"), t->Add("T")};
         Target(c[0], c[1]);
       },
       [&](FrameRenderLists& l, const std::vector<Placed*>& c) { item(l, c[0]); },
       "This should not happen! Problematic Target ID : ", 1},
      {"parent cycle: each linked to the other's child input",
       [](SceneHierarchyTest* t, std::vector<Placed*>& c) {
         c = {t->Add("A"), t->Add("B")};
         Parent(c[0], c[1]);
         Parent(c[1], c[0]);
       },
       [&](FrameRenderLists& l, const std::vector<Placed*>& c) {
         item(l, c[0]);
         item(l, c[1]);
       },
       "This should not happen! Problematic Parent ID : ", -1},
      {"component linked to its own child input",
       [](SceneHierarchyTest* t, std::vector<Placed*>& c) {
         c = {t->Add("S")};
         Parent(c[0], c[0]);
       },
       [&](FrameRenderLists& l, const std::vector<Placed*>& c) { item(l, c[0]); },
       "This should not happen! Problematic Parent ID : ", 0},
      {"target cycle",
       [](SceneHierarchyTest* t, std::vector<Placed*>& c) {
         c = {t->Add("A"), t->Add("B")};
         Target(c[0], c[1]);
         Target(c[1], c[0]);
       },
       [&](FrameRenderLists& l, const std::vector<Placed*>& c) {
         item(l, c[0]);
         item(l, c[1]);
       },
       "This should not happen! Problematic Target ID : ", -1},
  };
  for (const ProblemRow& row : rows) {
    SCOPED_TRACE(row.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create(row.what));
    scene_driver_reset_report_limits_for_tests();
    log_reset_for_tests();
    std::vector<Placed*> components;
    row.build(this, components);
    FrameRenderLists lists;
    auto frame = [&] { Frame(lists, [&](FrameRenderLists& l) { row.items(l, components); }); };

    frame();
    EXPECT_EQ(count_of(log_text(), row.message), 1u) << "the first occurrence";
    EXPECT_EQ(count_of(log_text(), "This should not happen!"), row.messages) << "nothing else";
    if (row.reported >= 0) {
      const Placed* named = components[row.reported];
      EXPECT_TRUE(logged(row.message + std::to_string(named->instance_id) + " UUID:" +
                         std::to_string(static_cast<long long>(named->uuid)) + " (" + named->name + ")"))
          << log_text();
    }
    frame();
    EXPECT_EQ(count_of(log_text(), row.message), 1u) << "not the second";
    for (int i = 3; i <= 50; ++i) frame();
    EXPECT_EQ(count_of(log_text(), row.message), 1u) << "nor up to the 50th";
    frame();
    EXPECT_EQ(count_of(log_text(), row.message), 2u) << "the 51st";
  }
}

TEST_F(SceneHierarchyTest, ACycleIsResolvedWithoutTheLinkThatClosesIt) {
  Placed* a = Add("A");
  Placed* b = Add("B");
  Parent(a, b);
  Parent(b, a);
  const Matrix ma = placed_at(1.0f, 0.0f, 0.0f);
  const Matrix mb = placed_at(0.0f, 2.0f, 0.0f);
  FrameRenderLists lists;
  Frame(lists, [&](FrameRenderLists& l) {
    Item(l, a, ma);
    Item(l, b, mb);
  });
  // Whichever the map gave first takes the other as parent once; the other keeps its own.
  const Matrix& ra = TransformOf(lists, a);
  const Matrix& rb = TransformOf(lists, b);
  const bool a_under_b = std::fabs(ra.m[7] - 2.0f) < 1e-5f;
  if (a_under_b) {
    expect_matrix(ra, times(mb, ma), "A under B");
    expect_matrix(rb, mb, "B as it was");
  } else {
    expect_matrix(rb, times(ma, mb), "B under A");
    expect_matrix(ra, ma, "A as it was");
  }
}

// Parent chains of thousands, each one step along x from its parent, the last looking
// at the first: resolved on a small stack, the last ends thousands of steps along and
// turned towards the first. The frame takes its components in an order of its own, so
// two chains are registered in opposite orders: whichever way it goes, one of them is
// met at its far end first and its parents must all be resolved before it.
TEST_F(SceneHierarchyTest, AParentChainOfThousandsResolvesOnASmallStack) {
  constexpr int kLength = 4000;
  // The resolving's own frames are small: a stack of 128 KB holds what it needs, not a
  // few frames per link of a chain this long.
  constexpr size_t kStackBytes = size_t{128} << 10;
  std::vector<std::vector<Placed*>> chains(2);
  for (size_t c = 0; c < chains.size(); ++c) {
    std::vector<Placed*>& chain = chains[c];
    for (int i = 0; i < kLength; ++i) {
      chain.push_back(Add("C" + std::to_string(c) + "N" + std::to_string(i)));
      if (i > 0) Parent(chain[i - 1], chain[i]);
    }
    Target(chain.back(), chain.front());
  }
  const Matrix step = placed_at(1.0f, 0.0f, 0.0f);
  FrameRenderLists lists;
  testsupport::run_on_small_stack([&] {
    Frame(lists, [&](FrameRenderLists& l) {
      for (int i = kLength - 1; i >= 0; --i) {
        Item(l, chains[0][i], i == 0 ? placed_at(0.0f, 0.0f, 1.0f) : step);
      }
      for (int i = 0; i < kLength; ++i) Item(l, chains[1][i], i == 0 ? placed_at(0.0f, 0.0f, 1.0f) : step);
    });
  }, kStackBytes);
  for (const std::vector<Placed*>& chain : chains) {
    SCOPED_TRACE(chain.front()->name);
    const Matrix& last = TransformOf(lists, chain.back());
    EXPECT_NEAR(last.m[3], kLength - 1.0f, 1e-2f);
    EXPECT_NEAR(last.m[11], 1.0f, 1e-4f);
    // Turned to face the first (at (0, 0, 1)): the first lies straight ahead of it.
    Matrix inverse;
    matInverseRigid3x4(last, inverse);
    const float first[3] = {0.0f, 0.0f, 1.0f};
    float local[3];
    for (int r = 0; r < 3; ++r) {
      local[r] = inverse.m[4 * r] * first[0] + inverse.m[4 * r + 1] * first[1] + inverse.m[4 * r + 2] * first[2] +
                 inverse.m[4 * r + 3];
    }
    EXPECT_NEAR(local[0], 0.0f, 1e-2f);
    EXPECT_NEAR(local[1], 0.0f, 1e-2f);
    EXPECT_NEAR(std::fabs(local[2]), kLength - 1.0f, 1.0f);
  }
}

// Tag numbering and masks: components with tags, a text, the mask.
struct TagRow {
  const char* what;
  std::vector<std::vector<std::string>> tags;  // one list per component
  std::string text;
  uint32_t mask;
  size_t numbered;
};

TEST_F(SceneHierarchyTest, TagsNumberInSortedOrderAndTextsBecomeMasks) {
  std::vector<std::string> many;
  for (int i = 0; i < 33; ++i) many.push_back(std::string("t") + (i < 10 ? "0" : "") + std::to_string(i));
  const std::vector<TagRow> rows = {
      {"no tags anywhere", {{}, {}}, "a\nb", 0u, 0},
      {"lines a, b, c with a and c known", {{"d", "c"}, {"a"}}, "a\nb\nc", 0b011u, 3},
      {"a trailing line feed adds nothing", {{"a", "c"}}, "c\n", 0b10u, 2},
      {"the same tag on two components is one tag", {{"x"}, {"x", "y"}}, "y", 0b10u, 2},
      {"case-sensitive: a tag and its upper case are two", {{"tag", "Tag"}}, "tag", 0b10u, 2},
      {"upper case alone", {{"tag"}}, "TAG", 0u, 1},
      {"an empty text", {{"a"}}, "", 0u, 1},
      {"33 tags: index 32 sets bit 0", {many}, "t32", 0b1u, 33},
      {"33 tags: index 31 sets bit 31", {many}, "t31", 0x80000000u, 33},
      {"the 32nd line", {{"x"}}, std::string(31, '\n') + "x", 0b1u, 1},
      {"past the 32nd line feed: part of line 32", {{"x"}}, std::string(32, '\n') + "x", 0u, 1},
  };
  for (const TagRow& row : rows) {
    SCOPED_TRACE(row.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create(row.what));
    ComponentGroup* child = CurrentRoot->AddGroup("inner");
    for (size_t i = 0; i < row.tags.size(); ++i) {
      auto* c = new TestComponent("c" + std::to_string(i));
      c->tags = row.tags[i];
      (i % 2 ? child : CurrentRoot)->AddComponent(c);  // child groups count too
    }
    TagIndexMap = {{"stale", 5}};
    gather_engine_component_tags(TagIndexMap);
    EXPECT_EQ(TagIndexMap.size(), row.numbered);
    EXPECT_EQ(TagIndexMap.count("stale"), 0u) << "replaced whole";
    EXPECT_EQ(tags_mask_from_text(row.text), row.mask);
  }
  // Sorted numbering.
  EXPECT_EQ(TagIndexMap.at("x"), 0);
}

}  // namespace
