#include "components/scene/sceneplayer.h"

sceneplayerfx* CurrentScenePlayer = nullptr;

namespace {
constexpr int kSceneplayerTypeIndex = 0;  // registry row "Sceneplayer"
}

sceneplayerfx::sceneplayerfx(const std::string& name)
    : EngineComponent(kSceneplayerTypeIndex, name), node_(name, nullptr) {
  node_.owner = this;
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&camera_idx, "camera_idx", 0.0f, 0.0f, 16.0f);
    CvarTreeRegisterFloat(&fov, "fov", 90.0f, 1.0f, 179.0f);
    CvarTreeRegisterFloat(&near_plane, "near", 0.1f, 0.001f, 100.0f);
    CvarTreeRegisterFloat(&far_plane, "far", 10000.0f, 1.0f, 100000.0f);
    CvarTreeRegisterFloat(&shadowsplit, "shadowsplit", 0.75f, 0.0f, 1.0f);
    controller = new CameraController(name);
  }
  Camera* own = entCreateCamera(90.0f);
  own->name = name;
  scene.cameras.push_back(own);
  scene.active_camera = own;
}

sceneplayerfx::~sceneplayerfx() {
  if (CurrentScenePlayer == this) CurrentScenePlayer = nullptr;
  delete controller;
  delete scene.cameras.front();
}

void sceneplayerfx::Process(FrameRenderLists*, Timestep) { CurrentScenePlayer = this; }

void sceneplayerfx::FillRenderSettings(SceneRenderSettings& out) {
  out.camera_jitter[0] = camera_jitter[0];
  out.camera_jitter[1] = camera_jitter[1];
}

bool sceneplayer_active_view(ActiveSceneView& out) {
  sceneplayerfx* player = CurrentScenePlayer;
  if (!player) return false;
  out.scene = &player->scene;
  out.camera_idx = &player->camera_idx;
  out.fov = &player->fov;
  out.near_plane = &player->near_plane;
  out.far_plane = &player->far_plane;
  out.shadowsplit = &player->shadowsplit;
  out.controller = player->controller;
  out.view_name = &player->view_name;
  SceneRenderSettings settings;
  player->FillRenderSettings(settings);
  out.camera_jitter[0] = settings.camera_jitter[0];
  out.camera_jitter[1] = settings.camera_jitter[1];
  return true;
}
