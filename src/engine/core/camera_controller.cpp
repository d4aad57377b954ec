/*
 * Steers a camera entity whose pose is kept in registered variables, so that input methods and the
 * variable tree change the same values. Translate, Turn and RollAndLift edit those values and mark
 * the controller detached. Update, meant to run after them, either takes the pose from the
 * followed camera or keeps the flown one, then rebuilds the matrices from the variables. The
 * matrix member stores the axes as rows, while the camera's world matrix has them as columns.
 */
#include "engine/core/camera_controller.h"

#include <algorithm>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/entity.h"
#include "engine/core/entity_links.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/geometry/axis_rotation.h"
#include "engine/geometry/geometry_ops.h"
#include "system/app_state.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;

void cross3(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

CameraController::CameraController(const std::string& camera_name) {
  camera = entCreateCamera(90.0f);
  camera->name = camera_name;
  // Taken once from the render size; Update does not refresh it.
  camera->aspect = static_cast<float>(RenderSize.width) / static_cast<float>(RenderSize.height);
  RegisterVariables();
}

CameraController::~CameraController() {
  // The branch outlives the controller: take our variables out of it.
  if (branch_) {
    for (Cvar& v : variables_) branch_->variables.remove(&v);
  }
  delete camera;
}

// The variables live in the branch "controller" below the current branch.
void CameraController::RegisterVariables() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float forward[3] = {0.0f, 0.0f, 1.0f};
  const float up[3] = {0.0f, 1.0f, 0.0f};
  // Registration goes to the current branch, so this scope must stay open until the last variable
  // is registered. By default the controller is detached and writes nothing back.
  ScopedCvarBranch controller_branch("controller", CvarTreeTargetCurrent, nullptr);
  branch_ = controller_branch.branch();
  CvarTreeRegisterFloat(&variables_[kSensitivity], "sensitivity", 1.0f, 0.01f, 10.0f);
  CvarTreeRegisterVec3(&variables_[kPosition], "position", zero);
  CvarTreeRegisterVec3(&variables_[kDirection], "direction", forward);
  CvarTreeRegisterVec3(&variables_[kUp], "up", up);
  CvarTreeRegisterBool(&variables_[kDetached], "detached", 1.0f);
  CvarTreeRegisterBool(&variables_[kFollowDetached], "follow detached", 0.0f);
}

// Points into the variable's own storage, so writing through it changes the variable. Booleans are
// floats too, hence the tests against 0.5.
float* CameraController::Value(Variable variable) { return variables_[variable].value; }

void CameraController::Update() {
  float* position = Value(kPosition);
  float* direction = Value(kDirection);
  float* up = Value(kUp);
  const bool detached = Value(kDetached)[0] > 0.5f;

  if (!detached && followed_camera) {
    Matrix m = followed_camera->world;
    if (followed_camera->owner) {
      // The owner's own transform this frame, when the owner placed itself.
      EngineComponent* owner = entity_find_owner_in_current_project(followed_camera->owner);
      SceneHierarchyNode* node = owner ? scene_hierarchy_find_node(owner) : nullptr;
      if (node && node->transform) {
        m = *node->transform;
        followed_camera->world = m;
        matInverseRigid3x4(m, followed_camera->view);
      }
    }
    matrix = m;
    // In a world matrix, column 3 is the position, column 2 the direction and column 1 the up
    // axis.
    position[0] = m[3], position[1] = m[7], position[2] = m[11];
    direction[0] = m[2], direction[1] = m[6], direction[2] = m[10];
    up[0] = m[1], up[1] = m[5], up[2] = m[9];
  }

  if (followed_camera && followed_camera->kind == kEntityCamera) {
    // Lens settings follow the other camera even while detached; only the pose is independent.
    camera->fov = followed_camera->fov;
    camera->far_plane = followed_camera->far_plane;
    camera->near_plane = followed_camera->near_plane;
    camera->split_weight = followed_camera->split_weight;
    camera->projection = followed_camera->projection;

    if (Value(kFollowDetached)[0] > 0.5f && Value(kDetached)[0] > 0.5f) {
      // Write the flown pose back into the followed camera (or its component).
      Matrix r = matrix;
      // The transpose turns the axis rows into columns, as the angle formulas expect. This is
      // still the matrix of the previous Update, so later moves are written back one call late. A
      // direction of (1, 0, 0) gives yaw atan2(1, 0) = 90 degrees and pitch 0.
      matTransposeRotation3x4(matrix, r);
      // Clamped: a direction that is not unit length must not turn into NaN angles.
      const double sin_x = std::clamp(-static_cast<double>(r.at(1, 2)), -1.0, 1.0);
      const float angles[3] = {
          static_cast<float>(std::asin(sin_x) * kRadToDeg),
          static_cast<float>(std::atan2(r.at(0, 2), r.at(2, 2)) * kRadToDeg),
          static_cast<float>(std::atan2(r.at(1, 0), r.at(1, 1)) * kRadToDeg),
      };
      const float pose_position[3] = {r.at(0, 3), r.at(1, 3), r.at(2, 3)};
      if (followed_camera->owner) {
        entity_write_owner_transform(followed_camera->owner, pose_position, angles);
      } else {
        std::memcpy(followed_camera->position, pose_position, sizeof(pose_position));
        std::memcpy(followed_camera->rotation, angles, sizeof(angles));
      }
    }
  }

  // The own camera from the variables: rows are the axes, column 3 the position.
  float right[3];
  // Up (0, 1, 0) crossed with forward (0, 0, 1) gives right (1, 0, 0); swapping the operands would
  // mirror the view.
  cross3(up, direction, right);
  // clang-format off
  matrix = Matrix{{
      right[0], right[1], right[2], position[0],
      up[0], up[1], up[2], position[1],
      direction[0], direction[1], direction[2], position[2],
      0.0f, 0.0f, 0.0f, 1.0f,
  }};
  // clang-format on
  Matrix& world = camera->world;
  world = matrix;
  std::memcpy(camera->position, position, sizeof(camera->position));
  matInverseRigid3x4(world, world);  // the axes become columns
  matOrthonormalize3x3(world);
  // The rigid inverse also replaced the translation with a rotated, negated one, so the position
  // is put back before the view is derived.
  world[3] = position[0];
  world[7] = position[1];
  world[11] = position[2];
  matInverseRigid3x4(world, camera->view);
}

// The move is given along the camera's own axes and scaled by the sensitivity: 2 at 0.5 moves by
// 1. The axes are those of the last Update, not of a Turn made since.
void CameraController::Translate(const float move[3]) {
  const float sensitivity = Value(kSensitivity)[0];
  float offset[3] = {move[0] * sensitivity, move[1] * sensitivity, move[2] * sensitivity};
  Matrix inverse;
  matInverseRigid3x4(matrix, inverse);
  vecMulMatrix3(offset, offset, inverse);
  Value(kDetached)[0] = 1.0f;
  float* position = Value(kPosition);
  for (int i = 0; i < 3; ++i) position[i] += offset[i];
}

// Up and direction must not be parallel, or there is no right axis to pitch about. Pitch rotates
// both vectors, which keeps them perpendicular.
void CameraController::Turn(float pitch_degrees, float yaw_degrees) {
  Value(kDetached)[0] = 1.0f;
  float* d = Value(kDirection);
  float* u = Value(kUp);
  float r[3];
  cross3(u, d, r);
  vecNormalize3(r, r);
  vecRotateAxisAngle(d, r, pitch_degrees);
  vecRotateAxisAngle(u, r, pitch_degrees);
  vecNormalize3(d, d);
  vecNormalize3(u, u);
  // Yaw goes around the camera's own, already pitched up axis, so up itself stays as it is.
  // Normalising stops rounding errors from building up over many calls.
  vecRotateAxisAngle(d, u, yaw_degrees);
  vecNormalize3(d, d);
}

// Rolling about the view direction changes the up axis alone. The lift goes through Translate, so
// the sensitivity scales it as well.
void CameraController::RollAndLift(float roll_degrees, float lift) {
  Value(kDetached)[0] = 1.0f;
  float* d = Value(kDirection);
  float* u = Value(kUp);
  vecRotateAxisAngle(u, d, roll_degrees);
  vecNormalize3(u, u);
  const float move[3] = {0.0f, lift, 0.0f};
  Translate(move);
}
