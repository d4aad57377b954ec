#pragma once
// The scene player's answers to the lower layers' hooks, filled as start-up fills them
// (a benchmark runs without start-up): the core's active scene, which the frame's camera
// update reads, and the framework's ray-traced scene for the instancing programs. The
// rows stay filled for the process.
#include "components/framework/hooks.h"
#include "components/scene/sceneplayer.h"
#include "engine/core/hooks.h"

namespace bench {

inline void fill_scene_hooks() {
  CoreHooks().active_scene = sceneplayer_active_view;
  FrameworkHooks().instancing_raytrace_scene = sceneplayer_raytrace_scene;
}

// A ray-traced scene of the benchmark's own in place of the scene player's (transformed
// data made by hand, without a ray tracer).
inline void fill_raytrace_scene_hook(const RaytraceScene* (*scene)()) {
  FrameworkHooks().instancing_raytrace_scene = scene;
}

}  // namespace bench
