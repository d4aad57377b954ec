/*
 * Keeps a scale, rotation and position in a variable tree and offers them to the frame as a local
 * matrix. Process registers a render item with that matrix, and the item's callback later receives
 * the matrix to draw with and pushes the editor item from it.
 */
#include "components/scene/scene_group.h"

#include "components/scene/node_transform.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

EngineComponent* scenegroupfx::Create(const std::string& name) { return new scenegroupfx(name); }

scenegroupfx::scenegroupfx(const std::string& name) : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    // The branch is current only inside this block, so the three variables must be registered
    // before it closes to land under this node.
    ScopedCvarBranch branch(&node_);
    const float one[3] = {1.0f, 1.0f, 1.0f};
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    CvarTreeRegisterVec3(&scale, "scale", one);
    CvarTreeRegisterVec3(&rotation, "rotation", zero);
    CvarTreeRegisterVec3(&position, "position", zero);
  }
  for (Cvar* v : {&scale, &rotation, &position}) v->keyframeable = true;
  node_.owner = this;
}

// Hands out pointers to the live variables, so a caller's writes change the group. Outputs passed
// as null are skipped.
bool scenegroupfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &scale;
  return true;
}

void scenegroupfx::GetLocalMatrix(Matrix& out, const scenegroupfx& group) {
  out = node_transform(group.position.value, group.rotation.value, group.scale.value);
}

void scenegroupfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  Matrix local;
  GetLocalMatrix(local, *this);
  // The callback captures this, so the group must stay alive until the lists have run their items.
  push_component_item(lists, this, local, [this](Camera*, const Matrix& matrix, int32_t pass, Timestep) {
    RenderItemCallback(matrix, pass);
  });
}

void scenegroupfx::RenderItemCallback(const Matrix& matrix, int32_t pass) {
  if (pass != Renderer::Geometry) return;
  // Computed again here because the callback receives only the item's matrix, while the editor
  // item takes the local one as well.
  Matrix local;
  GetLocalMatrix(local, *this);
  const float empty[6] = {};
  frameitemPush(this, -1, nullptr, local, matrix, empty, 1);
}
