#pragma once
// The frame driver: once per main-loop iteration main_frame_callback picks the frame's
// time (clock, timeline or music), renders it through RenderFrame and does the mode's
// housekeeping (file watching and backups in the editor, the end of the production in
// the player).
// - render_active_projects renders the projects the timeline makes active at the
//   time, in order. Each project renders with the render targets of its position in
//   that list (made once per position, reused by whoever renders there) and finds the
//   "layer" resources (camera, colour, depth) of every project rendered before it in
//   the same frame in its registry. Layer resources are made once per project and kept
//   for the run.
// - The current project is restored when the frame is done.
// - The frame's item list (engine/core/frame_items.h) is emptied at the start of every
//   driven frame.
// - File watching: a bounded step (resUpdateAll) in a running editor's frame, and a visit
//   of every watched file (resSweepAll) in the frame after the editor rested
//   (MainLoopRested), so an edit is seen within one rest however many files are watched.
// Main thread only.
#include "engine/core/timestep.h"  // FrameNumber, incremented here once per driven frame

class ProjectContext;
struct CameraImageResource;
struct TextureResource;

void main_frame_callback();
// Renders one frame at time (seconds); true when the production is over (player mode)
// and nothing was rendered. reset makes this frame a first frame (delta 0).
bool RenderFrame(float time, bool reset);
void render_active_projects(float time);

// Set at start-up; file watching runs in editor frames only while it is set.
extern bool FileWatchEnabled;

// The layer resources of a project, or null before it was first active.
struct FrameLayerResources {
  CameraImageResource* camera = nullptr;
  TextureResource* color = nullptr;
  TextureResource* depth = nullptr;
};
FrameLayerResources frame_layer_resources(ProjectContext* context);

// Test hook: the state at program start; layer resources and render targets freed.
void frame_driver_reset_for_tests();
