#pragma once
// The editor as start-up and the main loop see it.
// - uiSetup: called by start-up in both modes, once the window and the user interface
//   renderer exist and before any project loads. In editor mode it logs "Initialize UI
//   Modules...", creates the editor's long-lived objects (the event log window, the
//   node editor, the dropped-files list, the renderer window state, the shader editor,
//   the gradient manager state, the resource manager state, the snippet store, the graph tree manager; once per
//   process, never freed), initialises the node canvas (node_canvas.h) and loads the
//   editor's fonts (ui_fonts.h) into the user interface context and, with a device,
//   builds the "Deferred" window's decode-normals program (render_debug_passes.h); in
//   player mode none of these exists. In both modes it registers
//   the editor's exit callbacks (once per process). The editor's answers to the lower
//   layers' hooks (the placement of loaded graphs, the material export's path prompt)
//   are filled by start-up.
// - In editor mode uiSetup first loads the editor state file (ui_state.h), which
//   registers its exit save; then it registers ui_save_graph_status (exit_saves.h) and
//   the layout file's exit save, ui_layout_save_at_exit (ui_shell.h).
// - ui_draw_frame: the editor's per-frame user interface, drawn in editor mode after
//   the frame callback: loads a pending layout preset, opens the user interface's
//   frame, saves the layout file when the toolkit asks for it
//   (ui_shell.h) and draws the editor (ui_draw_editor). Both answer what the "Renderer"
//   window asked of the scene in this frame (components/scene/viewport_input.h),
//   which the main loop applies before the next frame renders; ui_viewport_input keeps
//   it until the next editor frame (empty in player mode and before the first frame).
// - ui_draw_editor: the editor inside an open user-interface frame: layout-preset keys,
//   Space, the main menu bar with its "Windows" menu, Ctrl+L/G/H, then the sixteen
//   windows in a fixed order (editor_windows.h) with the timeline's current project made
//   current (the "Renderer" window, unless "Preview Selected Project" is on, sees the
//   project that was current before), then the path prompt while one is open
//   (save_prompt.h). Without the editor objects (player mode) only the path prompt.
// - The "Windows" menu holds a check item for every window with a close button: first
//   "Logger" (CTRL+L), "GPU Queries" (CTRL+G), "Graph Processing Debug" and "Help
//   Window", then, after a separator, "Deferred", "Texture Debug", "Gradient Manager",
//   "Resource Manager", "Snippet Manager", "Graph Tree Manager" and "Sequencer". A
//   window whose item is clear is not drawn (the "Sequencer" still settles the
//   timeline's frame, the snippet manager loads its store, the resource manager
//   releases superseded textures). The render debug windows and the managers start
//   closed; a file dropped on the editor opens the "Resource Manager", which imports it.
// - ui_window_open_flag(title): the open flag of a window with a close button (null for
//   the others, and before the editor objects exist); for drivers that show a window.
// - ui_needs_frames: true while the editor's picture may change with no window event to
//   say so, so the main loop must keep drawing: the timeline plays (the application
//   timer or the music runs), input waits in the queue or holds a key or pointer button
//   down, an item is active or takes text, a drag and drop is under way, or dropped
//   files wait for the "Resource Manager". False without the editor objects.
// - ui_set_window_probe_for_tests: test hook; the function (null: none, as in the
//   program) is called with each window's title just before the frame draws it.
#include "components/scene/viewport_input.h"
#include "editor/files/exit_saves.h"

void uiSetup();
const ViewportFrameInput& ui_draw_frame();
const ViewportFrameInput& ui_draw_editor();
const ViewportFrameInput& ui_viewport_input();

bool* ui_window_open_flag(const char* title);
bool ui_needs_frames();

void ui_set_window_probe_for_tests(void (*probe)(const char* title));
