#pragma once
// The editor as start-up and the main loop see it.
// - uiSetup: called by start-up in both modes, once the window and the user interface
//   renderer exist and before any project loads; in editor mode initialises the node
//   canvas (node_canvas.h) and loads the editor's fonts (ui_fonts.h) into the user
//   interface context; registers the editor's exit callbacks
//   (once per process). The editor's answers to the lower layers' hooks (the placement
//   of loaded graphs, the material export's path prompt) are filled by start-up.
// - ui_save_graph_status: exit callback, also run into every backup; nothing without
//   "-ui". Otherwise writes the current project's graph.json and resources.json to its
//   current path, each unless it did not load whole in this run (exit_save_guard.h).
// - ui_draw_frame: the editor's per-frame user interface, drawn in editor mode after
//   the frame callback; it opens the user interface's frame. Its Space key pauses and
//   resumes the production (Sequencer::TogglePause) while no text input is active; it
//   draws the path prompt while one is open (save_prompt.h).
// - DroppedFileList: the paths dropped on the window, in drop order; drops are ignored
//   while the editor has not created it.
#include <string>
#include <vector>

void uiSetup();
void ui_save_graph_status();
void ui_draw_frame();

extern std::vector<std::string>* DroppedFileList;
