/*
 * Keeps a position, rotation and scale and turns them into a matrix for one render item per
 * processed frame. Edits reach the owned entity through VariableChanged, while the matrix is
 * rebuilt from the variables on each use, so the two do not depend on each other. The item's
 * callback acts in the Geometry pass alone.
 */
#include "components/scene/null_component.h"

#include "components/scene/node_transform.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

EngineComponent* nullcomponent::Create(const std::string& name) { return new nullcomponent(name); }

nullcomponent::nullcomponent(const std::string& name) : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    const float one[3] = {1.0f, 1.0f, 1.0f};
    CvarTreeRegisterVec3(&position, "position", zero);
    CvarTreeRegisterVec3(&rotation, "rotation", zero);
    CvarTreeRegisterVec3(&scale, "scale", one);
  }
  for (Cvar* v : {&position, &rotation, &scale}) v->keyframeable = true;
  entity_.reset(entCreateEmptyObject());
  node_.owner = this;
}

bool nullcomponent::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &scale;
  return true;
}

Matrix nullcomponent::BuildTransform() const { return node_transform(position.value, rotation.value, scale.value); }

// The argument is ignored: whichever variable changed, all nine components are copied, so the
// entity cannot end up with a mix of old and new values.
void nullcomponent::VariableChanged(Cvar*) {
  for (int i = 0; i < 3; ++i) {
    entity_->position[i] = position.value[i];
    entity_->rotation[i] = rotation.value[i];
    entity_->scale[i] = scale.value[i];
  }
  // The first output is the "entity" pin, which the framework adds after creation.
  if (!all_outputs.empty()) notify_output_changed(all_outputs.front()->id);
}

// Only the low eight bits of the index count: -1 becomes 255 and selects the entity, while 0 and
// 256 both become 0 and deselect it.
void nullcomponent::SetEntityIndex(int index) { entity_->selected = static_cast<uint8_t>(index) != 0; }

void nullcomponent::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  push_component_item(lists, this, BuildTransform(),
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
                        RenderItemCallback(camera, matrix, pass);
                      });
}

void nullcomponent::RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass) {
  if (pass != Renderer::Geometry) return;
  const float empty[6] = {};
  frameitemPush(this, -1, camera, BuildTransform(), matrix, empty, 0);
}
