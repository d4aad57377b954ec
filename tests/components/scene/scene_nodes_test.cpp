// The scene hierarchy's transform-only nodes on the CPU: the scene group and the null
// (variables, local matrices, the items they register and the editor items those push,
// their place in the hierarchy), and the node-order sort of a group's child links.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/scene/null_component.h"
#include "components/scene/scene_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"
#include "scene_fixture.h"
#include "support/test_components.h"

namespace {

// Not on demand: processed every frame, and pulls whatever is linked to its inputs.
class Puller : public TestComponent {
 public:
  explicit Puller(const std::string& name) : TestComponent(name) {}
  bool IsOnDemand() override { return false; }
};

// Counts the announcements reaching its one input.
class Listener : public TestComponent {
 public:
  explicit Listener(const std::string& name) : TestComponent(name) {}
};

::testing::AssertionResult matrices_near(const Matrix& actual, const Matrix& expected) {
  for (int i = 0; i < 16; ++i) {
    if (std::fabs(actual.m[i] - expected.m[i]) > 1e-5f) {
      return ::testing::AssertionFailure() << "element " << i << " (row " << i / 4 << ", column " << i % 4
                                           << ") is " << actual.m[i] << ", expected " << expected.m[i];
    }
  }
  return ::testing::AssertionSuccess();
}

Matrix rows(std::initializer_list<float> values) {
  Matrix m{};
  int i = 0;
  for (float v : values) m.m[i++] = v;
  return m;
}

void set3(Cvar& v, float x, float y, float z) {
  v.value[0] = x;
  v.value[1] = y;
  v.value[2] = z;
}

class SceneNodesTest : public SceneComponentsTest {
 protected:
  void SetUp() override {
    SceneComponentsTest::SetUp();
    FrameItemList.clear();
  }
  void TearDown() override {
    FrameItemList.clear();
    scene_hierarchy_clear();
    SceneComponentsTest::TearDown();
  }
  // As the graph loader makes them: the framework's "child" and "entity" pins added.
  template <typename T>
  T* MakeNode(int32_t type_index, const std::string& name) {
    T* made = Make<T>(type_index, name);
    made->AddChildPin();
    made->AddEntityPin();
    return made;
  }
  // The child's "entity" output linked to the parent's "child" input.
  static void Adopt(EngineComponent* parent, EngineComponent* child) {
    parent->child_pin->connections.push_back(child->entity_pin->id);
  }
  static size_t ItemsOf(const FrameRenderLists& lists, const EngineComponent* owner) {
    size_t n = 0;
    for (const RenderItem& item : lists.items) n += item.owner == owner;
    return n;
  }
  static const RenderItem* ItemOf(const FrameRenderLists& lists, const EngineComponent* owner) {
    for (const RenderItem& item : lists.items)
      if (item.owner == owner) return &item;
    return nullptr;
  }
};

TEST_F(SceneNodesTest, GroupVariablesAndPins) {
  const VariableRow rows_expected[] = {
      {"scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
      {"rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
  };
  auto* group = Make<scenegroupfx>(scenegroupfx::kTypeIndex, "group");
  ASSERT_NE(group, nullptr) << "the type table makes a scene group";
  EXPECT_EQ(group->GetTypeName(), "SceneGroup");
  EXPECT_EQ(group->GetVariablesNode()->name, "group");
  EXPECT_EQ(group->GetVariablesNode()->owner, group);
  expect_variable_table(*group->GetVariablesNode(), rows_expected);
  EXPECT_TRUE(group->all_inputs.empty());
  EXPECT_TRUE(group->all_outputs.empty());
  EXPECT_TRUE(group->IsOnDemand());

  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  EXPECT_TRUE(group->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &group->position);
  EXPECT_EQ(rotation, &group->rotation);
  EXPECT_EQ(scale, &group->scale);
  ASSERT_NE(group->AddChildPin(), nullptr);
  ASSERT_NE(group->AddEntityPin(), nullptr);
  ASSERT_EQ(group->all_inputs.size(), 1u);
  EXPECT_EQ(group->all_inputs[0]->name, "child");
  EXPECT_EQ(group->all_inputs[0]->accepted_types, std::vector<int32_t>{PinTypeEntity});
  ASSERT_EQ(group->all_outputs.size(), 1u);
  EXPECT_EQ(group->all_outputs[0]->name, "entity");
}

// The local matrices of the group and the null, which share one construction:
// T * R * S, S scaling R's columns.
TEST_F(SceneNodesTest, LocalMatrices) {
  struct Row {
    const char* what;
    float position[3], rotation[3], scale[3];
    Matrix expected;
  } table[] = {
      {"defaults", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, matIdentity()},
      {"rotation (0, 0, 90), scale (2, 1, 1): column 0 is the rotated x axis times 2",
       {0, 0, 0}, {0, 0, 90}, {2, 1, 1},
       rows({0, -1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
      {"translation only", {1, -2, 3}, {0, 0, 0}, {1, 1, 1},
       rows({1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 1, 3, 0, 0, 0, 1})},
      {"rotation (0, 90, 0), scale (1, 1, 3), translated: column 2 is the rotated z axis times 3",
       {4, 5, 6}, {0, 90, 0}, {1, 1, 3},
       rows({0, 0, 3, 4, 0, 1, 0, 5, -1, 0, 0, 6, 0, 0, 0, 1})},
      {"a zero scale component passes through", {0, 0, 0}, {0, 0, 0}, {1, 0, 2},
       rows({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1})},
  };
  auto* group = Make<scenegroupfx>(scenegroupfx::kTypeIndex, "group");
  auto* null = Make<nullcomponent>(nullcomponent::kTypeIndex, "null");
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    for (Cvar* v : {&group->position, &null->position}) set3(*v, row.position[0], row.position[1], row.position[2]);
    for (Cvar* v : {&group->rotation, &null->rotation}) set3(*v, row.rotation[0], row.rotation[1], row.rotation[2]);
    for (Cvar* v : {&group->scale, &null->scale}) set3(*v, row.scale[0], row.scale[1], row.scale[2]);
    Matrix local;
    scenegroupfx::GetLocalMatrix(local, *group);
    EXPECT_TRUE(matrices_near(local, row.expected)) << "group";
    EXPECT_TRUE(matrices_near(null->BuildTransform(), row.expected)) << "null";
  }
}

// Pulled by a consumer, the group registers one item of its local matrix every frame,
// without children too; the item's callback pushes the editor's item only in the
// Geometry pass.
TEST_F(SceneNodesTest, GroupRegistersAnItemEveryProcessedFrame) {
  auto* group = MakeNode<scenegroupfx>(scenegroupfx::kTypeIndex, "group");
  set3(group->position, 1, 2, 3);
  auto* consumer = new Puller("consumer");
  CurrentRoot->AddComponent(consumer);

  FrameRenderLists unpulled;
  process_graph_frame(&unpulled, Timestep{});
  EXPECT_EQ(ItemsOf(unpulled, group), 0u) << "nothing pulls it yet";

  consumer->declared_inputs[1]->connections.push_back(group->entity_pin->id);
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{frame / 60.0f, 1 / 60.0f, false});
    ASSERT_EQ(ItemsOf(lists, group), 1u);
    const RenderItem* item = ItemOf(lists, group);
    EXPECT_EQ(item->kind, RenderItemKind::Ordinary);
    EXPECT_TRUE(item->dependencies.empty());
    Matrix local;
    scenegroupfx::GetLocalMatrix(local, *group);
    EXPECT_TRUE(matrices_near(item->transform, local));
  }

  FrameRenderLists lists;
  process_graph_frame(&lists, Timestep{});
  RenderItem* item = nullptr;
  for (RenderItem& i : lists.items)
    if (i.owner == group) item = &i;
  ASSERT_NE(item, nullptr);
  Matrix received = matIdentity();
  received.m[3] = 9.0f;
  for (int32_t pass = 0; pass < Renderer::PassCount; ++pass)
    if (pass != Renderer::Geometry) item->callback(nullptr, received, pass, Timestep{});
  EXPECT_TRUE(FrameItemList.empty()) << "only the Geometry pass pushes";
  item->callback(nullptr, received, Renderer::Geometry, Timestep{});
  ASSERT_EQ(FrameItemList.size(), 1u);
  const FrameItem& pushed = FrameItemList[0];
  EXPECT_EQ(pushed.component, group->instance_id);
  EXPECT_EQ(pushed.index, -1);
  EXPECT_EQ(pushed.owner, nullptr);
  EXPECT_EQ(pushed.value, 1);
  EXPECT_FLOAT_EQ(pushed.local.m[7], 2.0f) << "the group's own local matrix";
  EXPECT_FLOAT_EQ(pushed.world.m[3], 9.0f) << "the matrix the callback received";
  const uint8_t zero[24] = {};
  EXPECT_EQ(std::memcmp(pushed.bounds, zero, sizeof(zero)), 0);
}

// A null under a group under nothing: the hierarchy places the null by the group's
// matrix (group x null), the group by its own.
TEST_F(SceneNodesTest, ChildOfAGroupIsPlacedByTheGroupsMatrix) {
  auto* group = MakeNode<scenegroupfx>(scenegroupfx::kTypeIndex, "group");
  auto* null = MakeNode<nullcomponent>(nullcomponent::kTypeIndex, "null");
  auto* consumer = new Puller("consumer");
  CurrentRoot->AddComponent(consumer);
  consumer->declared_inputs[1]->connections.push_back(group->entity_pin->id);
  Adopt(group, null);
  set3(group->position, 10, 0, 0);
  set3(group->rotation, 0, 0, 90);
  set3(group->scale, 2, 2, 2);
  set3(null->position, 1, 0, 0);
  set3(null->rotation, 0, 45, 0);

  FrameRenderLists lists;
  process_graph_frame(&lists, Timestep{});
  ASSERT_EQ(ItemsOf(lists, null), 1u) << "the group pulls its child";
  resolve_scene_hierarchy(&lists);
  Matrix group_local;
  scenegroupfx::GetLocalMatrix(group_local, *group);
  Matrix expected;
  matMul4x4Safe(null->BuildTransform(), group_local, expected);  // group x null
  SceneHierarchyNode* node = scene_hierarchy_find_node(null);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(matrices_near(node->world, expected));
  // The null's origin (1, 0, 0) turned by 90 degrees about z, doubled, moved by 10.
  EXPECT_NEAR(node->world.m[3], 10.0f, 1e-5f);
  EXPECT_NEAR(node->world.m[7], 2.0f, 1e-5f);
  SceneHierarchyNode* top = scene_hierarchy_find_node(group);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(matrices_near(top->world, group_local));
}

// The links of a group's "child" input follow the node heights of the children, top
// first; links of equal height keep their order; a link whose component is gone does
// not stop the sort and goes after the others.
TEST_F(SceneNodesTest, ChildLinksSortByNodeHeight) {
  struct Row {
    const char* what;
    std::vector<int> linked;  // indices into the children, in link order (-1: a gone component)
    std::vector<float> heights;
    std::vector<int> expected;
    bool changed;
  } table[] = {
      {"C, A, B with A < B < C", {2, 0, 1}, {0, 10, 20}, {0, 1, 2}, true},
      {"already in order", {0, 1, 2}, {0, 10, 20}, {0, 1, 2}, false},
      {"ties keep their order", {1, 0, 2}, {5, 5, 0}, {2, 1, 0}, true},
      {"ties keep their order, reversed", {0, 1, 2}, {5, 5, 0}, {2, 0, 1}, true},
      {"a gone component goes last", {2, -1, 0}, {0, 10, 20}, {0, 2, -1}, true},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    auto* group = MakeNode<scenegroupfx>(scenegroupfx::kTypeIndex, "group");
    std::vector<nullcomponent*> children;
    for (size_t i = 0; i < row.heights.size(); ++i) {
      children.push_back(MakeNode<nullcomponent>(nullcomponent::kTypeIndex, "child" + std::to_string(i)));
      children.back()->node_position[1] = row.heights[i];
    }
    auto id_of = [&](int index) { return index < 0 ? 987654 : children[static_cast<size_t>(index)]->entity_pin->id; };
    for (int index : row.linked) group->child_pin->connections.push_back(id_of(index));
    std::vector<int32_t> expected;
    for (int index : row.expected) expected.push_back(id_of(index));

    EXPECT_EQ(group->SortInputsByNodePosition(CurrentRoot), row.changed);
    EXPECT_EQ(group->child_pin->connections, expected);
    EXPECT_FALSE(group->SortInputsByNodePosition(CurrentRoot)) << "a second sort changes nothing";
    EXPECT_EQ(group->child_pin->connections, expected);
  }
}

TEST_F(SceneNodesTest, NullVariablesEntityAndPins) {
  const VariableRow rows_expected[] = {
      {"position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
  };
  auto* null = Make<nullcomponent>(nullcomponent::kTypeIndex, "null");
  ASSERT_NE(null, nullptr) << "the type table makes a null";
  EXPECT_EQ(null->GetTypeName(), "Null");
  EXPECT_EQ(null->GetVariablesNode()->owner, null);
  expect_variable_table(*null->GetVariablesNode(), rows_expected);
  EXPECT_TRUE(null->all_inputs.empty());
  EXPECT_TRUE(null->all_outputs.empty());
  EXPECT_TRUE(null->IsOnDemand());
  ASSERT_NE(null->entity(), nullptr);
  EXPECT_EQ(null->entity()->kind, kEntityObject);
  EXPECT_EQ(null->entity()->geometry, nullptr);

  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  EXPECT_TRUE(null->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &null->position);
  EXPECT_EQ(rotation, &null->rotation);
  EXPECT_EQ(scale, &null->scale);

  null->SetEntityIndex(1);
  EXPECT_TRUE(null->entity()->selected);
  null->SetEntityIndex(256);  // only the byte counts
  EXPECT_FALSE(null->entity()->selected);
}

// Any variable change copies the three variables into the entity and announces it on
// the "entity" output; before the framework has added that pin there is nothing to
// announce on, and the copy still happens.
TEST_F(SceneNodesTest, NullVariableChangeCopiesIntoTheEntityAndAnnounces) {
  auto* null = Make<nullcomponent>(nullcomponent::kTypeIndex, "null");
  set3(null->position, 1, 2, 3);
  set3(null->rotation, 10, 20, 30);
  set3(null->scale, 4, 0, 6);
  null->VariableChanged(&null->position);  // no pins yet
  const Object* entity = null->entity();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(entity->position[i], null->position.value[i]) << i;
    EXPECT_FLOAT_EQ(entity->rotation[i], null->rotation.value[i]) << i;
    EXPECT_FLOAT_EQ(entity->scale[i], null->scale.value[i]) << i;
  }

  null->AddChildPin();
  null->AddEntityPin();
  auto* listener = new Listener("listener");
  CurrentRoot->AddComponent(listener);
  listener->declared_inputs[1]->connections.push_back(null->entity_pin->id);
  struct Row {
    const char* what;
    Cvar* variable;
  } table[] = {{"position", &null->position}, {"rotation", &null->rotation}, {"scale", &null->scale}};
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    listener->changed.clear();
    set3(*row.variable, 7, 8, 9);
    null->VariableChanged(row.variable);
    EXPECT_EQ(listener->changed, std::vector<int32_t>{listener->declared_inputs[1]->id});
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(entity->position[i], 7.0f + i);
    EXPECT_FLOAT_EQ(entity->rotation[i], 7.0f + i);
    EXPECT_FLOAT_EQ(entity->scale[i], 7.0f + i);
  }
}

// Pulled, the null registers its transform as an item; in the Geometry pass the item
// pushes a kind-0 editor item owned by the camera it was called with. Not pulled and no
// one's child, it is not processed and pushes nothing.
TEST_F(SceneNodesTest, NullItemAndEditorItem) {
  auto* null = MakeNode<nullcomponent>(nullcomponent::kTypeIndex, "null");
  set3(null->position, 0, 5, 0);
  FrameRenderLists alone;
  process_graph_frame(&alone, Timestep{});
  EXPECT_EQ(ItemsOf(alone, null), 0u);

  auto* consumer = new Puller("consumer");
  CurrentRoot->AddComponent(consumer);
  consumer->declared_inputs[1]->connections.push_back(null->entity_pin->id);
  FrameRenderLists lists;
  process_graph_frame(&lists, Timestep{});
  ASSERT_EQ(ItemsOf(lists, null), 1u);
  RenderItem* item = nullptr;
  for (RenderItem& i : lists.items)
    if (i.owner == null) item = &i;
  EXPECT_EQ(item->kind, RenderItemKind::Ordinary);
  EXPECT_TRUE(matrices_near(item->transform, null->BuildTransform()));

  Camera camera;
  Matrix received = matIdentity();
  received.m[11] = -4.0f;
  item->callback(&camera, received, Renderer::Deferred, Timestep{});
  item->callback(&camera, received, Renderer::Shadowmap, Timestep{});
  EXPECT_TRUE(FrameItemList.empty());
  item->callback(&camera, received, Renderer::Geometry, Timestep{});
  ASSERT_EQ(FrameItemList.size(), 1u);
  const FrameItem& pushed = FrameItemList[0];
  EXPECT_EQ(pushed.component, null->instance_id);
  EXPECT_EQ(pushed.owner, &camera);
  EXPECT_EQ(pushed.value, 0);
  EXPECT_FLOAT_EQ(pushed.local.m[7], 5.0f);
  EXPECT_FLOAT_EQ(pushed.world.m[11], -4.0f);
}

}  // namespace
