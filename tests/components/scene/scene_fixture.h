#pragma once
// The scene component tests' fixture: a current project, the scene components set up as
// start-up sets them up, and small publishers that stand for the components whose
// outputs a scene player reads (a camera, a light, any other record).
// - PublisherComponent (rows "Camera", "Light", "Null" through the fixture's factories,
//   and any row made directly): one output of the given pin type whose value is a
//   record the component owns; for a camera or a light the record holds an entity the
//   component owns too.
// - The frame counter the jitter follows is the fixture's own.
// - SceneComponentsTest: the same with the real camera, light and null components.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/modifier_snippet.h"
#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/timestep.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/scene_hooks.h"
#include "support/test_components.h"
#include "support/variable_table.h"
#include "system/app_state.h"

class PublisherComponent : public OneOutputComponent {
 public:
  PublisherComponent(const std::string& name, int32_t type_index, int32_t pin_type)
      : OneOutputComponent(type_index, name) {
    if (pin_type == PinTypeCamera) {
      camera_ = std::unique_ptr<Camera>(entCreateCamera(70.0f));
      camera_->name = name;
      camera_->aspect = 2.0f;
      auto record = std::make_unique<CameraResource>();
      record->camera = camera_.get();
      record_ = std::move(record);
    } else if (pin_type == PinTypeLight) {
      light_ = std::unique_ptr<Light>(entCreateLightSpot(45.0f, false, 64, 64));
      light_->name = name;
      auto record = std::make_unique<LightResource>();
      record->light = light_.get();
      record_ = std::move(record);
    } else if (pin_type == PinTypeVertexModifier || pin_type == PinTypeModifierFactor) {
      // A modifier without parameters: its texts only.
      auto snippet = std::make_unique<ModifierSnippet>(pin_type, name + "/out");
      snippet->paramsCode = "// params of " + name;
      snippet->callCode = "// call of " + name;
      record_ = std::move(snippet);
    } else {
      record_ = std::make_unique<TextureResource>();
    }
    record_->type = pin_type == PinTypeUntyped ? PinTypeTexture : pin_type;
    record_->name = name + "/out";
    Publish("out", pin_type, record_.get());
  }

  Camera* camera() const { return camera_.get(); }
  Light* light() const { return light_.get(); }
  Resource* record() const { return record_.get(); }

 private:
  std::unique_ptr<Camera> camera_;
  std::unique_ptr<Light> light_;
  std::unique_ptr<Resource> record_;
};

inline EngineComponent* make_camera_publisher(const std::string& name) {
  return new PublisherComponent(name, component_type_find("Camera"), PinTypeCamera);
}
inline EngineComponent* make_light_publisher(const std::string& name) {
  return new PublisherComponent(name, component_type_find("Light"), PinTypeLight);
}
inline EngineComponent* make_texture_publisher(const std::string& name) {
  return new PublisherComponent(name, component_type_find("Null"), PinTypeTexture);
}

class SceneTest : public CoreTest {
 protected:
  static constexpr const char* kFactoryRows[] = {"Sceneplayer", "Meshrenderer", "Camera", "Light", "Null"};

  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
    scene_components_init();
    component_type_set_factory_for_tests(component_type_find("Camera"), make_camera_publisher);
    component_type_set_factory_for_tests(component_type_find("Light"), make_light_publisher);
    component_type_set_factory_for_tests(component_type_find("Null"), make_texture_publisher);
    FrameNumber = 0;
  }
  void TearDown() override {
    for (const char* row : kFactoryRows) component_type_set_factory_for_tests(component_type_find(row), nullptr);
    project_contexts_reset_for_tests();
    FrameNumber = 0;
    CoreTest::TearDown();
  }

  // A scene player made through the type table, in the current root.
  sceneplayerfx* MakePlayer(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[sceneplayerfx::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<sceneplayerfx*>(made);
  }
  PublisherComponent* MakePublisher(const std::string& name, int32_t pin_type, int32_t type_index = 9) {
    auto* made = new PublisherComponent(name, type_index, pin_type);
    CurrentRoot->AddComponent(made);
    return made;
  }
  // Takes the component out of the current root and frees it.
  static void Destroy(EngineComponent* component) {
    auto& list = CurrentRoot->components;
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
    delete component;
  }
  // Links the output to the player's input as the node editor does.
  static void Link(sceneplayerfx* player, InputPin* pin, const OutputPin* output) {
    pin->connections.push_back(output->id);
    player->OnInputConnected(pin->id);
  }
  static void Unlink(sceneplayerfx* player, InputPin* pin, const OutputPin* output) {
    auto& links = pin->connections;
    links.erase(std::remove(links.begin(), links.end(), output->id), links.end());
    player->OnInputDisconnected(pin->id);
  }

  // The graph's part of a frame: process, then the camera update.
  static void RunFrame(int frame) {
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{frame / 60.0f, frame ? 1 / 60.0f : 0.0f, false});
    scene_update_active_camera();
  }

  ProjectContext* project_ = nullptr;
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

// The real camera, light and null components in place of the publishers; entities retired
// by a test are freed at its end.
class SceneComponentsTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    scene_components_init();
    entReleaseRetired();
  }
  void TearDown() override {
    entReleaseRetired();
    SceneTest::TearDown();
  }

  template <typename T>
  T* Make(int32_t type_index, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
};

