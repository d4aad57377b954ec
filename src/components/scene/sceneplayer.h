#pragma once
// The scene player as the graph's frame processing sees it: its cameras and lights,
// the variables that choose and shape the active camera, its camera controller and
// the render settings it fills each frame.
// - The player owns its own camera (the first of its camera list) and its controller.
// - CurrentScenePlayer is the player whose Process ran last; a player clears it only
//   when it is destroyed. sceneplayer_active_view hands it to the core's camera update
//   (ActiveSceneSource, installed by scene_components_init).
// Main thread only.
#include <string>

#include "engine/core/camera_controller.h"
#include "engine/core/cvar.h"
#include "engine/core/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/graph_process.h"
#include "engine/renderer/scene_render_settings.h"

// Stands in for the scene player component until the scene components exist: it
// holds what the frame processing reads and registers no render work.
class sceneplayerfx : public EngineComponent {
 public:
  explicit sceneplayerfx(const std::string& name);
  ~sceneplayerfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  bool IsOnDemand() override { return false; }

  void FillRenderSettings(SceneRenderSettings& out);

  SceneEntityLists scene;
  Cvar camera_idx, fov, near_plane, far_plane, shadowsplit;
  CameraController* controller = nullptr;
  std::string view_name;
  float camera_jitter[2] = {0.0f, 0.0f};

 private:
  CvarTreeNode node_;
};

extern sceneplayerfx* CurrentScenePlayer;

// The current scene player as the camera update sees it, its render settings of the
// frame filled now; false when there is none.
bool sceneplayer_active_view(ActiveSceneView& out);
