#pragma once
// The camera component ("Camera"): one perspective camera entity, published on its
// output "cmr" inside a camera record, for the scene players linked to it.
// - Its camera controller ("Controller", variables in the branch "controller") follows
//   the entity and becomes the current project's active controller at creation.
// - "Position" and "Rotation" reach the entity at once; the lens ("FOV", "Near", "Far",
//   the render size's aspect) and the name when the component is processed, which
//   happens only while a consumer pulls it. Until then the entity keeps the values it
//   was made with (field of view 0).
// - Every camera component's record is named "camerafx/Camera".
// - When it goes, its entity is retired (entReleaseAfterFrame) and the project forgets
//   its controller.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/camera_controller.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/core/resource.h"

class camerafx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 8;

  static EngineComponent* Create(const std::string& name);

  explicit camerafx(const std::string& name);
  ~camerafx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  void SetEntityIndex(int index) override;

  // T * R: "Position" and "Rotation" in degrees, no scale.
  Matrix BuildTransform() const;
  // The editor's gizmo item; only in the Geometry pass.
  void RenderItemCallback(int32_t pass);

  Camera* camera() const { return camera_; }
  CameraResource* resource() const { return resource_.get(); }
  CameraController* controller() const { return controller_.get(); }

  Cvar type, fov, near_plane, far_plane, position, rotation;

  InputPin* target_obj = nullptr;
  OutputPin* output = nullptr;

 private:
  CvarTreeNode node_;
  Camera* camera_ = nullptr;  // owned
  std::unique_ptr<CameraController> controller_;
  std::unique_ptr<CameraResource> resource_;
};
