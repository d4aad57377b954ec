#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "components/scene/camera_component.h"
#include "components/scene/light_component.h"
#include "engine/core/frame_items.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"
#include "scene_fixture.h"

namespace {

using CameraComponentTest = SceneComponentsTest;

bool same_matrix(const Matrix& a, const Matrix& b) { return std::memcmp(a.m, b.m, sizeof(a.m)) == 0; }

TEST_F(CameraComponentTest, VariablesPinsRecordAndController) {
  const VariableRow rows[] = {
      {"Type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
      {"FOV", CvarTypeFloat, {45, 0, 0, 0}, 5, 120, true},
      {"Near", CvarTypeFloat, {0.01f, 0, 0, 0}, 0.01f, 10, false},
      {"Far", CvarTypeFloat, {100, 0, 0, 0}, 1, 5000, false},
      {"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"Rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
  };
  camerafx* first = Make<camerafx>(camerafx::kTypeIndex, "first");
  EXPECT_EQ(project_->camera_controller, first->controller());
  camerafx* camera = Make<camerafx>(camerafx::kTypeIndex, "second");
  EXPECT_EQ(project_->camera_controller, camera->controller()) << "the camera created last";

  CvarTreeNode* node = camera->GetVariablesNode();
  EXPECT_EQ(node->name, "second");
  EXPECT_EQ(node->owner, camera);
  expect_variable_table(*node, rows);
  if (HasFatalFailure()) return;
  ASSERT_EQ(node->children.size(), 1u);
  EXPECT_EQ(node->children[0]->name, "controller");
  EXPECT_EQ(camera->controller()->camera->name, "Controller");
  EXPECT_EQ(camera->controller()->followed_camera, camera->camera());

  ASSERT_EQ(camera->declared_inputs.size(), 1u);
  EXPECT_EQ(camera->declared_inputs[0]->name, "target obj");
  EXPECT_EQ(camera->declared_inputs[0]->accepted_types, std::vector<int32_t>{PinTypeEffectEntity});
  EXPECT_FALSE(camera->declared_inputs[0]->several_links);
  ASSERT_EQ(camera->declared_outputs.size(), 1u);
  EXPECT_EQ(camera->declared_outputs[0]->name, "cmr");
  EXPECT_EQ(camera->declared_outputs[0]->type, PinTypeCamera);

  // Both records bear one name; each carries its own entity.
  for (camerafx* c : {first, camera}) {
    SCOPED_TRACE(c->name);
    auto* record = static_cast<Resource*>(c->declared_outputs[0]->value);
    ASSERT_EQ(record, c->resource());
    EXPECT_EQ(record->type, resource_type::kCamera);
    EXPECT_EQ(record->name, "camerafx/Camera");
    EXPECT_EQ(c->resource()->camera, c->camera());
    EXPECT_EQ(c->camera()->owner, c);
    // Until processed the entity keeps what it was made with.
    EXPECT_EQ(c->camera()->fov, 0.0f);
    EXPECT_EQ(c->camera()->name, "Camera::Default");
  }
  EXPECT_NE(first->camera(), camera->camera());

  Cvar *position = nullptr, *rotation = nullptr, *scale = &camera->fov;
  EXPECT_TRUE(camera->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &camera->position);
  EXPECT_EQ(rotation, &camera->rotation);
  EXPECT_EQ(scale, nullptr);
  camera->SetEntityIndex(1);
  EXPECT_TRUE(camera->camera()->selected);
  camera->SetEntityIndex(0);
  EXPECT_FALSE(camera->camera()->selected);

  // A destroyed camera leaves no controller behind in the project.
  Destroy(camera);
  EXPECT_EQ(project_->camera_controller, nullptr);
  EXPECT_EQ(entRetiredCount(), 1u);
}

// "Position" and "Rotation" reach the entity at once; the lens and the name when the
// component is processed; the render transform is T * R.
TEST_F(CameraComponentTest, ProcessAndVariableChanges) {
  const RenderSizeInfo saved = RenderSize;
  RenderSize.width = 640;
  RenderSize.height = 360;
  camerafx* camera = Make<camerafx>(camerafx::kTypeIndex, "cam");
  Camera* entity = camera->camera();
  const float position[3] = {1, 2, 3}, rotation[3] = {10, 20, 30};
  std::memcpy(camera->position.value, position, sizeof(position));
  camera->VariableChanged(&camera->position);
  std::memcpy(camera->rotation.value, rotation, sizeof(rotation));
  camera->fov.value[0] = 60;
  camera->near_plane.value[0] = 0.5f;
  camera->far_plane.value[0] = 900;
  camera->VariableChanged(&camera->fov);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(entity->position[i], position[i]);
    EXPECT_FLOAT_EQ(entity->rotation[i], 0.0f) << "rotation not announced yet";
  }
  EXPECT_EQ(entity->fov, 0.0f) << "the lens waits for the next processed frame";
  camera->VariableChanged(&camera->rotation);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(entity->rotation[i], rotation[i]);

  FrameRenderLists lists;
  camera->Process(&lists, Timestep{});
  EXPECT_EQ(entity->name, "cam");
  EXPECT_FLOAT_EQ(entity->fov, 60);
  EXPECT_FLOAT_EQ(entity->aspect, 640.0f / 360.0f);
  EXPECT_FLOAT_EQ(entity->near_plane, 0.5f);
  EXPECT_FLOAT_EQ(entity->far_plane, 900);
  ASSERT_EQ(lists.items.size(), 1u);
  Matrix expected;
  matFromEulerDegrees(expected, 10, 20, 30);
  expected.at(0, 3) = 1, expected.at(1, 3) = 2, expected.at(2, 3) = 3;
  EXPECT_TRUE(same_matrix(lists.items[0].transform, expected));
  EXPECT_TRUE(same_matrix(camera->BuildTransform(), expected));
  EXPECT_EQ(lists.items[0].owner, camera);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);

  // One item, kind 3 with empty bounds and the component's name, in the Geometry pass only.
  FrameItemList.clear();
  scene_hierarchy_clear();
  Matrix world = matIdentity();
  world.at(2, 3) = 7;
  scene_hierarchy_get_node(camera).world = world;
  for (int32_t pass = 0; pass < 24; ++pass) lists.items[0].callback(nullptr, matIdentity(), pass, Timestep{});
  ASSERT_EQ(FrameItemList.size(), 1u);
  const FrameItem& item = FrameItemList[0];
  EXPECT_EQ(item.component, camera->instance_id);
  EXPECT_EQ(item.index, -1);
  EXPECT_EQ(item.owner, nullptr);
  EXPECT_EQ(item.value, 3);
  EXPECT_EQ(item.name, "cam");
  EXPECT_TRUE(same_matrix(item.local, expected));
  EXPECT_TRUE(same_matrix(item.world, world));
  const uint8_t zeros[24] = {};
  EXPECT_EQ(std::memcmp(item.bounds, zeros, sizeof(zeros)), 0);
  FrameItemList.clear();
  scene_hierarchy_clear();
  RenderSize = saved;
}

// Only a pulled camera is processed: unlinked, its entity keeps its values and it adds
// no item; linked to a scene player it runs every frame.
TEST_F(CameraComponentTest, ProcessedOnlyWhenPulled) {
  camerafx* camera = Make<camerafx>(camerafx::kTypeIndex, "cam");
  camera->fov.value[0] = 50;
  sceneplayerfx* player = MakePlayer("sp");
  auto items_of = [](const FrameRenderLists& lists, EngineComponent* owner) {
    int n = 0;
    for (const RenderItem& item : lists.items) n += item.owner == owner;
    return n;
  };
  {
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{});
    EXPECT_EQ(items_of(lists, camera), 0);
    EXPECT_EQ(camera->camera()->fov, 0.0f);
  }
  Link(player, player->cmr, camera->output);
  {
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{});
    EXPECT_EQ(items_of(lists, camera), 1);
    EXPECT_FLOAT_EQ(camera->camera()->fov, 50.0f);
  }
}

// A project as a file describes it: a scene player with a camera and a spot light. The
// player renders through the camera it is told to, gathers the light, and takes the new
// entity when a change of "type" rebuilds the light; the old entity stays whole until
// the next frame begins and is freed then (AddressSanitizer watches the frames after).
TEST_F(CameraComponentTest, PlayerCameraAndLightFromAGraphFile) {
  constexpr const char* kGraph = R"({"components": [
    {"type": "Sceneplayer", "name": "sp", "id": 1,
     "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
     "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]}],
     "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}]}},
    {"type": "Camera", "name": "lens", "id": 3, "outputs": [{"id": 12}],
     "variables": {"branch_name": "lens", "variables": [{"name": "FOV", "type": 0, "value": {"v": 30}}]}},
    {"type": "Light", "name": "lamp", "id": 4, "outputs": [{"id": 13}],
     "variables": {"branch_name": "lamp", "variables": [
       {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
       {"name": "range", "type": 0, "value": {"v": 50}}]}}]})";
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, kGraph);
  ASSERT_NE(loaded, nullptr);
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  sceneplayerfx* player = nullptr;
  camerafx* camera = nullptr;
  lightcomponent* light = nullptr;
  for (EngineComponent* c : CurrentRoot->components) {
    if (auto* p = dynamic_cast<sceneplayerfx*>(c)) player = p;
    if (auto* p = dynamic_cast<camerafx*>(c)) camera = p;
    if (auto* p = dynamic_cast<lightcomponent*>(c)) light = p;
  }
  ASSERT_NE(player, nullptr);
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(light, nullptr);
  // Loading applied the light's variables: a shadowed spot light of the default size.
  ASSERT_EQ(player->scene->lights.size(), 1u);
  EXPECT_EQ(player->scene->lights[0], light->light());
  EXPECT_EQ(light->light()->light_type, kLightSpot);
  EXPECT_TRUE(light->light()->shadowcasting);
  EXPECT_EQ(light->light()->shadow_map_width, 2048u);
  EXPECT_FLOAT_EQ(light->light()->far_plane, 50.0f);
  ASSERT_EQ(player->scene->cameras.size(), 2u);
  EXPECT_EQ(player->scene->cameras[1], camera->camera());
  EXPECT_EQ(entRetiredCount(), 1u) << "the light's factory entity";
  entReleaseRetired();

  // The controller attached: it takes the camera's place as well as its lens.
  Cvar* detached = CvarTreeFindVariable("detached", CvarTreeFindChild("controller", CvarTreeTargetNode,
                                                                      player->GetVariablesNode()));
  ASSERT_NE(detached, nullptr);
  detached->value[0] = 0.0f;
  camera->position.value[0] = 4;
  camera->position.value[2] = -6;
  camera->VariableChanged(&camera->position);

  // One frame as the scene driver runs it on the CPU; the Geometry stage calls the items.
  auto run_frame = [](int frame) {
    FrameRenderLists lists;
    scene_hierarchy_clear();
    FrameItemList.clear();
    process_graph_frame(&lists, Timestep{frame / 60.0f, frame ? 1 / 60.0f : 0.0f, false});
    resolve_scene_hierarchy(&lists);
    scene_update_active_camera();
    for (RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
  };
  auto pushed_kinds = [] {
    std::vector<int32_t> kinds;
    for (const FrameItem& item : FrameItemList) kinds.push_back(item.value);
    return kinds;
  };
  run_frame(0);
  EXPECT_EQ(player->debug_string.text, "Camera:lens");
  EXPECT_EQ(player->controller->followed_camera, camera->camera());
  const Camera& rendered = *player->scene->active_camera;
  EXPECT_EQ(&rendered, player->controller->camera);
  EXPECT_FLOAT_EQ(rendered.fov, 30.0f);
  EXPECT_FLOAT_EQ(rendered.far_plane, 100.0f);
  EXPECT_FLOAT_EQ(rendered.world.at(0, 3), 4.0f);
  EXPECT_FLOAT_EQ(rendered.world.at(2, 3), -6.0f);
  EXPECT_EQ(pushed_kinds(), (std::vector<int32_t>{2, 3})) << "the light's and the camera's items";

  // A change of "type" during the frame: the player lists the new entity at once.
  Light* old_light = light->light();
  light->type.value[0] = 0;  // a point light, shadowed through its faces
  light->VariableChanged(&light->type);
  ASSERT_NE(light->light(), old_light);
  ASSERT_EQ(player->scene->lights.size(), 1u);
  EXPECT_EQ(player->scene->lights[0], light->light());
  EXPECT_EQ(light->light()->face_list.size(), 6u);
  EXPECT_EQ(entRetiredCount(), 1u);
  EXPECT_EQ(old_light->light_type, kLightSpot) << "whole until the frame is over";

  // The next frame begins: the old entity goes; the frames after use only the new one.
  entReleaseRetired();
  for (int frame = 1; frame < 4; ++frame) run_frame(frame);
  EXPECT_EQ(player->scene->lights[0], light->light());
  EXPECT_EQ(light->light()->frame_stamp, player->default_camera->frame_stamp);
  EXPECT_EQ(pushed_kinds(), (std::vector<int32_t>{1, 3}));
  FrameItemList.clear();
  scene_hierarchy_clear();
}

}  // namespace
