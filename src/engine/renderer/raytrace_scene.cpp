/*
 * Rolls the per-frame counts over, copying them before the zeroing would lose them.
 */
#include "engine/renderer/raytrace_scene.h"

RaytraceScene* SharedRaytraceScene = nullptr;

void raytrace_scene_begin_frame(RaytraceScene& scene) {
  scene.previous_entry_count = scene.entry_count;
  scene.previous_second_count = scene.second_count;
  scene.entry_count = 0;
  scene.second_count = 0;
}
