// Records of the ray-traced scene shared by the partitioning, the draw-indirect
// generation, the ray tracer's passes and the ray-traced shadow buffers, gathered from
// their parts: the per-entry records, the grid of cells, the camera block, the hit and
// dispatch records, the grid walk. Types, constants and pure helpers; every includer
// declares the buffers it binds itself, except for two opt-in sections:
// - RT_SETUP_BINDING: the "RTSetupBuffer" block (RTSetup), in raytrace_camera.glsl.
// - RT_TRACE_SCENE: the scene's buffers, read-only under the names
//   buffer_bindings_add_raytrace_scene binds plus "buff_grid_marker" and
//   "s_grid_marker", and the grid walk with its triangle test (rt_trace), in
//   raytrace_walk.glsl.
#ifndef RAYTRACE_COMMONS_GLSL
#define RAYTRACE_COMMONS_GLSL

#include <shaders/geometry_partitioning/raytrace_scene_records.glsl>
#include <shaders/geometry_partitioning/raytrace_cells.glsl>
#include <shaders/geometry_partitioning/raytrace_camera.glsl>
#include <shaders/geometry_partitioning/raytrace_hits.glsl>
#include <shaders/geometry_partitioning/raytrace_walk.glsl>

#endif
