#pragma once
// "Instancing: Replicator": instances laid out on the CPU in one of three patterns,
// chosen by "type": a 3D grid centred on the origin (optionally only its outer shell),
// a radial fan of rotations and growing scales, or a ring in the XY plane.
// - The pattern is rebuilt only in a run that follows a change: the flag is set at
//   creation and by every VariableChanged (the timeline's keyframe writes included),
//   never by ApplyVariables. A rebuild writes the set's CPU copies and the block
//   {count, 3, 0, count}; a "type" outside 0 .. 3 builds nothing and keeps the set.
// - Every run (a RenderTask without dependencies) uploads the transform, colour and
//   hash copies whole and runs the list generators' modifier pass over the count.
// - Counts: max(1, trunc) per axis, so fractions, zero, negatives and NaN count as 1.
//   The grid's cells are counted in 64 bits and kept to what one storage binding holds
//   (instancing_clamp_storage_count, with its warning); a clamped grid keeps its first
//   cells in loop order (k outermost, then j, then i).
// - No gizmo: the component names no transform variables.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_generator.h"

class replicatorfx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 41;
  static EngineComponent* Create(const std::string& name);
  explicit replicatorfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;

  // One frame: the pattern when due, the uploads, the modifier pass.
  void Run();
  // The pattern "type" chooses, into the set; false when "type" names none.
  bool BuildPattern();

  Cvar type;         // "type": 0 grid, 1 radial, 2 circular
  Cvar position;     // "instance position": the grid's spacing, the ring's offset
  Cvar scale;        // "instance scale"
  Cvar rotation;     // "instance rotation", degrees: the step per cell or replica
  Cvar replicas;     // "replicas": cells per axis (grid), else x is the count
  Cvar exterior;     // "exterior only": the grid's outer shell alone
  Cvar radius;       // "radius" of the ring
  bool pattern_due = true;

 private:
  void BuildGrid();
  void BuildRadial();
  void BuildCircular();
};

void replicator_init();
