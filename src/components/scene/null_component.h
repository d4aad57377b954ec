#pragma once
// The null ("Null", row 9 of the type table): a transform-only node of the scene graph.
// It draws nothing and publishes nothing of its own; components linked to its "child"
// input are placed relative to it by the frame's hierarchy resolution.
// - "position", "rotation" (Euler degrees) and "scale" give its transform T * R * S
//   (BuildTransform), recomputed every processed frame for its render item; in the
//   Geometry pass that item pushes the editor's frame item (kind 0, empty bounds).
// - It owns an empty Object entity whose position, rotation and scale follow the
//   variables only through VariableChanged, which then announces the change on the
//   component's first output (its "entity" pin). Until the framework has given it that
//   pin there is nothing to announce on, and the announcement is skipped.
// - It is on demand: a null that nothing pulls and that is no one's parent is not
//   processed and pushes nothing that frame.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/math.h"

class nullcomponent : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 9;

  static EngineComponent* Create(const std::string& name);

  explicit nullcomponent(const std::string& name);

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  void SetEntityIndex(int index) override;

  // T * R * S from the variables.
  Matrix BuildTransform() const;
  // The editor's frame item; only in the Geometry pass.
  void RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass);

  Object* entity() const { return entity_.get(); }

  Cvar position, rotation, scale;

 private:
  CvarTreeNode node_;
  std::unique_ptr<Object> entity_;
};
