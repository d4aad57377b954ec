#pragma once
// "Instancing: Path": replicas along the path the component's own keyframed Position,
// Rotation and Scale take over time. Replica i samples that animation at t = i x
// "Time Step" + "Time Base" seconds (a negative t makes no instance; the later replicas
// keep their own indices as hashes) and is turned to face along the path where the
// path moves.
// - The gizmo moves the component itself (slot 1 names Position, Rotation and Scale);
//   Process registers one RenderItem with the current T x R x S, whose callback runs
//   the generator in the Geometry pass: one frame item (index -1), then every replica
//   resampled (nothing is cached between frames), the set's copies uploaded whole with
//   the block {count, 3, 0, count}, then the list generators' modifier pass.
// - The animation is read through the framework's evaluate_keyframes hook (the timeline
//   sits above the components); while it is unset every replica takes the variables'
//   current values.
// - n = trunc "Replicas", held to 1 .. what one storage binding holds; a replaced value
//   is logged once (variable_bounds.h).
// Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_generator.h"
#include "engine/core/math.h"

struct Camera;

// The path frame of a replica moving by d over the next 0.05 s: the inverse of the
// look-at rotation towards d rolled by roll_degrees, which turns local +Z onto d and
// local +Y onto (sin roll, cos roll, 0) made perpendicular to d. The identity when d
// is 0.01 long or shorter.
Matrix instancing_path_frame(const float d[3], float roll_degrees);

class instancingpathfx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 48;
  static EngineComponent* Create(const std::string& name);
  explicit instancingpathfx(const std::string& name);

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // One run (the Geometry pass): the frame item, the replicas, the modifier pass.
  void Run(Camera* camera, const Matrix& world);
  // translation(Position) x rotation(Rotation) x scale(Scale) from the current values.
  Matrix CurrentTransform() const;

  Cvar position;   // "Position"
  Cvar rotation;   // "Rotation", Euler degrees
  Cvar scale;      // "Scale"
  Cvar replicas;   // "Replicas"
  Cvar time_base;  // "Time Base", seconds
  Cvar time_step;  // "Time Step", seconds
};

void instancing_path_init();
