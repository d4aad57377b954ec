#pragma once
// The camera a scene renders with: it follows a scene camera, or flies freely while
// "detached" (the editor viewport moves it with Translate).
// - The controller owns its camera (made with entCreateCamera(90)); the followed
//   camera belongs to someone else and is set every frame by the scene player.
// - Its pose lives in the console variables of the branch "controller": "sensitivity",
//   "position", "direction", "up", "detached" and "follow detached".
// - Translate, Turn and RollAndLift are the moves of the editor viewport's navigation;
//   each detaches the controller.
// - Update runs once per frame after the scene update. Main thread only.
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/math.h"

struct Camera;
class CvarTreeNode;

class CameraController {
 public:
  // The variables of the branch "controller", in registration order.
  enum Variable {
    kSensitivity,     // float, 1, range 0.01 to 10
    kPosition,        // 3-vector
    kDirection,       // 3-vector, (0, 0, 1)
    kUp,              // 3-vector, (0, 1, 0)
    kDetached,        // bool, on
    kFollowDetached,  // bool, off
    kVariableCount,
  };

  // Makes the own camera (named camera_name, aspect of the render size) and
  // registers the variables under the branch "controller" of the current branch.
  explicit CameraController(const std::string& camera_name);
  ~CameraController();
  CameraController(const CameraController&) = delete;
  CameraController& operator=(const CameraController&) = delete;

  // Follows the followed camera unless detached, copies its lens, writes the pose
  // back into it when "follow detached" is on, and rebuilds the own camera.
  void Update();
  // Moves "position" by move (camera space: right, up, forward) times "sensitivity"
  // and detaches the controller.
  void Translate(const float move[3]);
  // Turns the view: "direction" and "up" about the right axis (up x direction, left as
  // it is when that is zero) by pitch degrees, both normalised; then "direction" about
  // the new "up" by yaw degrees, normalised.
  void Turn(float pitch_degrees, float yaw_degrees);
  // Rolls "up" about "direction" by roll degrees (normalised), then moves up by lift
  // (Translate, so times "sensitivity").
  void RollAndLift(float roll_degrees, float lift);

  // The four-float value of a variable.
  float* Value(Variable variable);

  Camera* camera = nullptr;           // owned; the frame renders with it
  Camera* followed_camera = nullptr;  // not owned
  // The pose: rows hold the right, up and direction axes, column 3 the position.
  Matrix matrix = matIdentity();

 private:
  void RegisterVariables();

  Cvar variables_[kVariableCount];
  CvarTreeNode* branch_ = nullptr;
};
