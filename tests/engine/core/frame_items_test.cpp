// The frame's item list: what each push records, which project it belongs to, and the
// removal of one project's items.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/core_fixture.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "support/test_components.h"

namespace {

// FrameItemList and the project contexts are global, so both are emptied before and after the
// test: the size and index checks count from an empty list, and no item is left holding a pointer
// to a project of an earlier test.
class FrameItemsTest : public CoreTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the clearing on both sides runs
    // while it is active.
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    FrameItemList.clear();
  }
  void TearDown() override {
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
};

TEST_F(FrameItemsTest, FrameItemsCarryTheirComponentProjectAndFlagsAndAreRemovedPerProject) {
  ProjectContext* a = ProjectContext::Create("a");
  ProjectContext* b = ProjectContext::Create("b");
  TestComponent plain("plain"), selected("selected"), highlighted("highlighted");
  selected.selected = true;
  highlighted.highlighted = true;
  const float bounds[6] = {-1, -2, -3, 1, 2, 3};
  Matrix world = matIdentity();
  // Only world gets a translation; previous stays identity. Reading 5 back from local.m[12]
  // therefore shows that world, not previous, was stored there.
  world.m[12] = 5.0f;
  const Matrix previous = matIdentity();
  int owner_record = 0;

  // The pushes take no project argument: an item gets the project that is current at that moment.
  // Switching a, b, a puts b's items between a's, which the removal below needs to show that order
  // survives.
  ProjectContext::MakeCurrent(a);
  frameitemPush(&plain, 2, &owner_record, world, previous, bounds, 7);
  frameitemPushComponent(&selected, nullptr, world, previous, bounds, 9);
  ProjectContext::MakeCurrent(b);
  frameitemPushSelf(&highlighted, nullptr, world, previous, nullptr);
  frameitemPushSelf(&selected, nullptr, world, previous, bounds);
  ProjectContext::MakeCurrent(a);
  frameitemPush(&highlighted, 0, nullptr, world, previous, bounds, 1);

  struct Expected {
    EngineComponent* component;
    int32_t index;
    ProjectContext* project;
    int32_t value;
    bool highlighted;
    bool pushed;
  };
  const std::vector<Expected> expected = {
      {&plain, 2, a, 7, false, true},
      {&selected, -1, a, 9, true, true},
      {&highlighted, -1, b, 0, false, false},  // Self items look at the selection only
      {&selected, -1, b, 0, true, false},
      {&highlighted, 0, a, 1, true, true},
  };
  ASSERT_EQ(FrameItemList.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const FrameItem& item = FrameItemList[i];
    EXPECT_TRUE(item.name.empty());
    EXPECT_EQ(item.component, expected[i].component->instance_id);
    EXPECT_EQ(item.index, expected[i].index);
    EXPECT_EQ(item.project, expected[i].project);
    EXPECT_EQ(item.value, expected[i].value);
    EXPECT_EQ(item.highlighted, expected[i].highlighted);
    EXPECT_EQ(item.pushed, expected[i].pushed);
    EXPECT_EQ(item.local.m[12], 5.0f);
  }
  EXPECT_EQ(FrameItemList[0].owner, &owner_record);
  EXPECT_EQ(std::memcmp(FrameItemList[0].bounds, bounds, sizeof(bounds)), 0) << "bounds copied as they are";
  // Six floats take 24 bytes. Item 2 was pushed with null bounds, so its stored bounds must be
  // zero bytes.
  const uint8_t zeros[24] = {};
  EXPECT_EQ(std::memcmp(FrameItemList[2].bounds, zeros, sizeof(zeros)), 0) << "no bounds record";

  ProjectContext* none = ProjectContext::Create("none");
  frameitems_remove_project(none);
  EXPECT_EQ(FrameItemList.size(), 5u) << "a project without items changes nothing";
  frameitems_remove_project(b);
  // Items 2 and 3 belonged to b; items 0, 1 and 4 close up to 0, 1 and 2.
  ASSERT_EQ(FrameItemList.size(), 3u);
  EXPECT_EQ(FrameItemList[0].component, plain.instance_id);
  EXPECT_EQ(FrameItemList[1].component, selected.instance_id);
  EXPECT_EQ(FrameItemList[2].component, highlighted.instance_id) << "the others keep their order";
}

}  // namespace
