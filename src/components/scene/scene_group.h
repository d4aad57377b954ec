#pragma once
// The scene group ("SceneGroup", row 84 of the type table): a transform node of the
// scene hierarchy. Components become its children by linking their "entity" output
// to its "child" input; the frame's hierarchy resolution composes its matrix into
// theirs. It draws nothing.
// - "scale", "rotation" (Euler degrees) and "position" give its local matrix
//   T * R * S (GetLocalMatrix), read afresh whenever it is needed; it keeps no state
//   between frames.
// - Every frame it is processed (it is on demand: a consumer pulls it through its
//   "entity" link) it registers one render item, even without children, so that it
//   takes part in the hierarchy; in the Geometry pass that item pushes the editor's
//   frame item (value 1, empty bounds).
// - It declares no pins: the framework gives it "child" and "entity" because it has
//   transform variables (the graph loader, and the glTF scene import through the
//   type table).
// Main thread only.
#include <cstdint>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"

class scenegroupfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 84;

  static EngineComponent* Create(const std::string& name);
  // The group's local matrix from its variables.
  static void GetLocalMatrix(Matrix& out, const scenegroupfx& group);

  explicit scenegroupfx(const std::string& name);

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The editor's frame item; only in the Geometry pass.
  void RenderItemCallback(const Matrix& matrix, int32_t pass);

  Cvar rotation, position, scale;

 private:
  CvarTreeNode node_;
};
