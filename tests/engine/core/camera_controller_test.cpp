/*
 * Exercises a camera controller that keeps its pose in console variables, owns a camera built from
 * them, and can trade pose and lens with a followed entity. Most tests write variables through
 * Value, call Update, and then read back the variables, the controller's own camera or the
 * followed one. Update rebuilds the pose from the variables, while Translate and the write-back
 * use the pose left by an earlier Update, so the number and order of Update calls matter. World
 * matrices hold up in column 1, direction in column 2 and the translation in elements 3, 7 and 11.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/core/camera_controller.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"

namespace {

using V = CameraController::Variable;

// Value returns a pointer to the live storage, so these writes take effect without a setter. Use
// it only with variables that hold three floats, not with a scalar such as the sensitivity.
void set3(CameraController& controller, V variable, float x, float y, float z) {
  float* value = controller.Value(variable);
  value[0] = x, value[1] = y, value[2] = z;
}

// An eps of 0 demands exact equality, which suits defaults and plain copies; computed results need
// a tolerance.
void expect3(const float* got, float x, float y, float z, float eps, const std::string& label) {
  EXPECT_NEAR(got[0], x, eps) << label;
  EXPECT_NEAR(got[1], y, eps) << label;
  EXPECT_NEAR(got[2], z, eps) << label;
}

// Passes when a undoes b, so it checks a view matrix against its world matrix without computing an
// inverse.
void expect_identity_product(const Matrix& a, const Matrix& b, const std::string& label) {
  Matrix product;
  matMul4x4Safe(a, b, product);
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(product[i], matIdentity()[i], 1e-5f) << label << " " << i;
}

TEST(CameraController, StartsDetachedWithItsOwnCameraAndDefaultVariables) {
  CameraController controller("controller");
  ASSERT_NE(controller.camera, nullptr);
  EXPECT_EQ(controller.camera->name, "controller");
  EXPECT_EQ(controller.camera->fov, 90.0f);
  EXPECT_FLOAT_EQ(controller.camera->aspect, 1920.0f / 1080.0f);
  EXPECT_EQ(controller.followed_camera, nullptr);
  EXPECT_EQ(controller.Value(V::kSensitivity)[0], 1.0f);
  expect3(controller.Value(V::kPosition), 0, 0, 0, 0, "position");
  expect3(controller.Value(V::kDirection), 0, 0, 1, 0, "direction");
  expect3(controller.Value(V::kUp), 0, 1, 0, 0, "up");
  EXPECT_EQ(controller.Value(V::kDetached)[0], 1.0f);
  EXPECT_EQ(controller.Value(V::kFollowDetached)[0], 0.0f);
}

// The branch pointer is kept beyond the controller's scope: the node must outlive the controller,
// and only the variables registered in it go away.
TEST(CameraController, VariablesLiveInTheControllerBranchUntilTheControllerGoes) {
  CvarTreeNode* controller_branch = nullptr;
  {
    CameraController controller("controller");
    controller_branch = CvarTreeFindChild("controller", 1, nullptr);
    ASSERT_NE(controller_branch, nullptr);
    Cvar* sensitivity = CvarTreeFindVariable("sensitivity", controller_branch);
    ASSERT_NE(sensitivity, nullptr);
    // Compares addresses, not numbers: the tree and the controller share one storage, so a change
    // made through either is seen by the other.
    EXPECT_EQ(sensitivity->value, controller.Value(V::kSensitivity));
    EXPECT_NE(CvarTreeFindVariable("follow detached", controller_branch), nullptr);
  }
  EXPECT_TRUE(controller_branch->variables.empty());
}

TEST(CameraController, TranslateMovesAlongTheControllersAxesScaledBySensitivity) {
  // Gives the direction (s, 0, s) unit length, so distances in the table come from the move and
  // the sensitivity alone.
  const float s = static_cast<float>(1.0 / std::sqrt(2.0));
  struct Row {
    float move[3];
    float want[3];  // with direction (s, 0, s), up (0, 1, 0): right is up x direction = (s, 0, -s)
  };
  // clang-format off
  const Row rows[] = {
      {{0, 0, 1}, {2 * s, 0, 2 * s}},
      {{1, 0, 0}, {2 * s, 0, -2 * s}},
      {{0, 1, 0}, {0, 2, 0}},
      {{0, 0, -5}, {-10 * s, 0, -10 * s}},
  };
  // clang-format on
  for (const Row& row : rows) {
    // A new controller for each row keeps the moves from adding up.
    CameraController controller("c");
    controller.Value(V::kSensitivity)[0] = 2;
    // Cleared so that the check after Translate can see the move set it again. With no followed
    // camera, Update leaves the position at (1, 2, 3).
    controller.Value(V::kDetached)[0] = 0;
    set3(controller, V::kDirection, s, 0, s);
    set3(controller, V::kPosition, 1, 2, 3);
    controller.Update();  // builds the controller's pose from the variables
    controller.Translate(row.move);
    const std::string label = "move " + std::to_string(row.move[0]) + "," +
                              std::to_string(row.move[1]) + "," + std::to_string(row.move[2]);
    // For the move (0, 0, -5) at sensitivity 2, the offset is -10 along (s, 0, s), about -7.071 in
    // x and z, so the position ends near (-6.071, 2, -4.071).
    expect3(controller.Value(V::kPosition), 1 + row.want[0], 2 + row.want[1], 3 + row.want[2],
            1e-5f, label);
    // A move has to detach the controller, or the next Update would replace the new position with
    // that of the followed camera.
    EXPECT_EQ(controller.Value(V::kDetached)[0], 1.0f) << label;
  }
  // Before any update the pose is the identity, so a move goes along the world axes.
  CameraController fresh("c");
  const float forward[3] = {0, 0, 1};
  fresh.Translate(forward);
  expect3(fresh.Value(V::kPosition), 0, 0, 1, 0, "fresh controller");
}

TEST(CameraController, FollowsTheCameraWhileAttachedAndAlwaysCopiesItsLens) {
  // Declared before the controller, which holds only a raw pointer to it, so it is destroyed after
  // the controller.
  std::unique_ptr<Camera> followed(entCreateCamera(55));
  followed->aspect = 1.25f;
  followed->near_plane = 0.5f;
  followed->far_plane = 300;
  followed->split_weight = 0.5f;
  followed->rotation[0] = 15, followed->rotation[1] = -70, followed->rotation[2] = 8;
  followed->position[0] = -3, followed->position[1] = 4, followed->position[2] = 9;
  // Builds the matrices from the fields just set. The controller takes its pose from the world
  // matrix, so without this call it would not see the new angles and position.
  entSetupTransformation(followed.get());

  CameraController controller("c");
  controller.followed_camera = followed.get();
  controller.Value(V::kDetached)[0] = 0;
  controller.Update();

  const Matrix& w = followed->world;
  expect3(controller.Value(V::kPosition), w[3], w[7], w[11], 0, "position from the translation");
  expect3(controller.Value(V::kDirection), w[2], w[6], w[10], 0, "direction from column 2");
  expect3(controller.Value(V::kUp), w[1], w[5], w[9], 0, "up from column 1");
  const Camera& own = *controller.camera;
  // The controller's world matrix is rebuilt from the position, direction and up variables, hence
  // a tolerance where the variables themselves match exactly.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(own.world[i], w[i], 1e-5f) << "own world " << i;
  expect_identity_product(own.view, own.world, "own view");
  expect3(own.position, -3, 4, 9, 0, "own position");
  EXPECT_EQ(own.fov, 55.0f);
  EXPECT_EQ(own.near_plane, 0.5f);
  EXPECT_EQ(own.far_plane, 300.0f);
  EXPECT_EQ(own.split_weight, 0.5f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(own.projection[i], followed->projection[i]);

  // Detached: the pose stays where it was, the lens is still copied.
  controller.Value(V::kDetached)[0] = 1;
  followed->position[0] = 100;
  followed->fov = 30;
  entSetupTransformation(followed.get());
  controller.Update();
  // The followed camera is now at x = 100, yet the variable keeps the -3 copied while attached;
  // only the field of view moves on, from 55 to 30.
  EXPECT_EQ(controller.Value(V::kPosition)[0], -3.0f);
  EXPECT_EQ(controller.camera->fov, 30.0f);
  EXPECT_NEAR(controller.camera->world[3], -3.0f, 1e-6f);
}

// The followed entity may be something other than a camera. A light has no lens to lend, so the
// controller's camera keeps its default 90 degrees and far plane of 1000.
TEST(CameraController, OnlyCamerasLendTheirLens) {
  std::unique_ptr<Light> light(entCreateLightSpot(20, true, 64, 64));
  entSetupTransformation(light.get());
  CameraController controller("c");
  controller.followed_camera = light.get();
  controller.Update();
  EXPECT_EQ(controller.camera->fov, 90.0f);
  EXPECT_EQ(controller.camera->far_plane, 1000.0f);
}

TEST(CameraController, FollowDetachedWritesTheFlownPoseBackIntoTheCamera) {
  // The first angle stays between -90 and 90 while the others go beyond. Each pose must come back
  // as these same three angles, not as another triple describing the same rotation.
  const float angles[][3] = {{20, 35, 10}, {-45, 170, 0}, {0, -90, 30}, {60, 0, -120}};
  for (const auto& a : angles) {
    const std::string label =
        std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]);
    Matrix pose;
    matFromEulerDegrees(pose, a[0], a[1], a[2]);
    std::unique_ptr<Camera> followed(entCreateCamera(90));
    followed->aspect = 1;
    CameraController controller("c");
    controller.followed_camera = followed.get();
    controller.Value(V::kFollowDetached)[0] = 1;
    // Takes direction and up from columns 2 and 1 of the pose. The controller is detached by
    // default, so Update does not overwrite them from the followed camera.
    set3(controller, V::kDirection, pose[2], pose[6], pose[10]);
    set3(controller, V::kUp, pose[1], pose[5], pose[9]);
    set3(controller, V::kPosition, 7, -8, 9);
    controller.Update();  // builds the pose from the variables
    controller.Update();  // writes it back
    expect3(followed->position, 7, -8, 9, 1e-5f, label);
    // Looser than the position check, because the angles are in degrees and have passed through a
    // matrix and back in single precision.
    expect3(followed->rotation, a[0], a[1], a[2], 1e-3f, label);
    // The write-back is checked on position and rotation; the world matrix has to be rebuilt from
    // them before it can be compared.
    entSetupTransformation(followed.get());
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(followed->world[i], controller.camera->world[i], 1e-5f) << label << " " << i;
  }
  // A direction that is not unit length still gives finite angles.
  std::unique_ptr<Camera> followed(entCreateCamera(90));
  CameraController controller("c");
  controller.followed_camera = followed.get();
  controller.Value(V::kFollowDetached)[0] = 1;
  // Points straight up with length 3. An inverse sine or cosine taken of 3 would give NaN, which
  // the finite check below would catch. Up is turned to z so that it is not parallel to the
  // direction.
  set3(controller, V::kDirection, 0, 3, 0);
  set3(controller, V::kUp, 0, 0, 1);
  controller.Update();
  controller.Update();
  for (float r : followed->rotation) EXPECT_TRUE(std::isfinite(r));
}

}  // namespace
