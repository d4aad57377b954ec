#pragma once
// The editor as the window layer sees it.
// - uiSetup: called by the window layer in both modes before any project loads;
//   registers the editor's exit callbacks.
// - ui_draw_frame: the editor's per-frame user interface, drawn in editor mode after
//   the frame callback; it opens the user interface's frame.
// - DroppedFileList: the paths dropped on the window, in drop order; drops are ignored
//   while the editor has not created it.
#include <string>
#include <vector>

void uiSetup();
void ui_draw_frame();

extern std::vector<std::string>* DroppedFileList;
