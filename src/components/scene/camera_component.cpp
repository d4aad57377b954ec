/*
 * Keeps one camera entity in step with editable variables and publishes it through a resource on
 * an output pin. The constructor builds the entity, controller, variables and resource; after that
 * VariableChanged pushes the pose, while Process pushes the name and lens and queues an item whose
 * callback runs per pass. Resource, controller and component share the same entity pointer, so a
 * consumer sees whatever was written last.
 */
#include "components/scene/camera_component.h"

#include <fmt/format.h>

#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/app_state.h"

namespace {

constexpr const char* kTypes[] = {"Perspective", nullptr};

}  // namespace

EngineComponent* camerafx::Create(const std::string& name) { return new camerafx(name); }

camerafx::camerafx(const std::string& name) : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    // The scope has to cover the controller's construction as well as the registrations below, so
    // that both end up under node_.
    ScopedCvarBranch branch(&node_);
    camera_ = entCreateCamera(0.0f);
    camera_->owner = this;
    controller_ = std::make_unique<CameraController>("Controller");
    // The newest camera replaces an earlier one's controller here, which is why the destructor
    // compares pointers before it clears the project's.
    if (CurrentProject) CurrentProject->camera_controller = controller_.get();
    controller_->followed_camera = camera_;

    const float zero[3] = {0.0f, 0.0f, 0.0f};
    CvarTreeRegisterChoice(&type, "Type", kTypes, 0);
    CvarTreeRegisterFloat(&fov, "FOV", 45.0f, 5.0f, 120.0f);
    CvarTreeRegisterFloat(&near_plane, "Near", 0.01f, 0.01f, 10.0f);
    CvarTreeRegisterFloat(&far_plane, "Far", 100.0f, 1.0f, 5000.0f);
    CvarTreeRegisterVec3(&position, "Position", zero);
    CvarTreeRegisterVec3(&rotation, "Rotation", zero);
    for (Cvar* v : {&fov, &position, &rotation}) v->keyframeable = true;
  }
  node_.owner = this;

  target_obj = new InputPin("target obj", {PinTypeEffectEntity}, false);
  declared_inputs.push_back(target_obj);
  RebuildPinLists();
  resource_ = std::make_unique<CameraResource>();
  resource_->type = resource_type::kCamera;
  // The component's name is offered too, but the format leaves it out.
  resource_->name = fmt::format("{0}/Camera", "camerafx", name);
  resource_->camera = camera_;
  output = AddOutputPin("cmr", PinTypeCamera);
  output->value = static_cast<Resource*>(resource_.get());
}

camerafx::~camerafx() {
  // A live project that still points at the controller must not keep a dangling one
  // (projects being torn down have left the list already).
  std::vector<ProjectContext*> projects = ProjectList;
  // These two may be null or already in the copied list; the loop skips null, and a second visit
  // finds the pointer already cleared.
  projects.push_back(GlobalProject);
  projects.push_back(CurrentProject);
  for (ProjectContext* project : projects) {
    if (project && project->camera_controller == controller_.get()) project->camera_controller = nullptr;
  }
  // Goes after the loop, which compares against its address, and before the entity it follows is
  // released.
  controller_.reset();
  // Scene players may still list the entity in the frame being built.
  entReleaseAfterFrame(camera_);
  camera_ = nullptr;
}

// Returns true although scale comes back null, so a caller must test each pointer and not just the
// result.
bool camerafx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = nullptr;
  return true;
}

void camerafx::VariableChanged(Cvar* variable) {
  if (variable != &position && variable != &rotation) return;
  for (int i = 0; i < 3; ++i) {
    camera_->rotation[i] = rotation.value[i];
    camera_->position[i] = position.value[i];
  }
}

// Only the low eight bits count: -1 becomes 255 and selects, while 0 and 256 both deselect.
void camerafx::SetEntityIndex(int index) { camera_->selected = static_cast<uint8_t>(index) != 0; }

Matrix camerafx::BuildTransform() const {
  Matrix m;
  matFromEulerDegrees(m, rotation.value[0], rotation.value[1], rotation.value[2]);
  for (int r = 0; r < 3; ++r) m.at(r, 3) = position.value[r];
  // The bottom row is written out, so the result is affine whatever the Euler helper leaves there.
  m.at(3, 0) = m.at(3, 1) = m.at(3, 2) = 0.0f;
  m.at(3, 3) = 1.0f;
  return m;
}

void camerafx::Process(FrameRenderLists* lists, Timestep) {
  camera_->name = name;
  camera_->fov = fov.value[0];
  camera_->aspect = static_cast<float>(RenderSize.width) / static_cast<float>(RenderSize.height);
  camera_->near_plane = near_plane.value[0];
  camera_->far_plane = far_plane.value[0];
  // Without lists the entity is still refreshed above; only the drawing item is left out.
  if (!lists) return;
  push_component_item(lists, this, BuildTransform(),
                      [this](Camera*, const Matrix&, int32_t pass, Timestep) { RenderItemCallback(pass); });
}

void camerafx::RenderItemCallback(int32_t pass) {
  if (pass != Renderer::Geometry) return;
  // Looked up by id under the current root; a component not found there gets a default Matrix as
  // its world.
  EngineComponent* found = find_component_by_id(CurrentRoot, instance_id);
  const Matrix world = found ? scene_hierarchy_get_node(found).world : Matrix{};
  const float empty[6] = {};
  FrameItem& item = frameitemPush(this, -1, nullptr, BuildTransform(), world, empty, 3);
  item.name = name;
}
