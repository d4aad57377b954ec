#pragma once
// Where the editor's windows go when nothing saved says so: the first layout, made for
// the display the program has (any size from 1280x720 to 3840x2160), and kept made for
// it while the user leaves a window where the layout put it.
// - editor_first_layout is the arrangement, computed without a user-interface context:
//   the "Sequencer" along the bottom across the whole width; above it the "Simple node
//   editor" at the left over the "Shader Editor", the "Renderer" beside them (as wide as
//   a 16:9 image of its height needs) over the "Event log" and "GPUQueries" side by
//   side, and at the right edge a column holding the "Node Configuration Editor" over
//   the "Graph Node Toolbox", never narrower than the toolbox's longest button. These
//   are the windows open at start: each lies wholly within the display below the menu
//   bar and none overlaps another. The windows closed at start and opened on request
//   (the render debug windows, the managers, "Help") are placed over the others: the
//   "Gradient Manager" on the event log's place, the rest in the middle of the display,
//   each a title bar's height down and right of the one before.
// - ui_layout_place_window(title), called as each editor window is about to begin: a
//   window the layout file has no place for takes its place in the first layout and
//   counts as tiled; a tiled window whose place or size is no longer the one the layout
//   gave it (the user moved or resized it, a preset put it elsewhere) stops being tiled
//   for good; when the display size
//   changes, every tiled window takes its place in the layout of the new size. A window
//   whose caller sets its place or size for good (ImGuiCond_Always) before it begins
//   has that from the caller: the layout does not tile it.
// - The tiled windows and the display size each was tiled for are kept in the layout
//   file ("imgui.ini") and its presets, in a section of their own ("[EditorLayout]"):
//   a session started at another size, or a preset saved at another size, re-tiles the
//   windows that are still tiled; the others keep the places the file gives them.
// - ui_layout_install registers that section with the current user-interface context;
//   it must run before the context's first frame, which reads the layout file. A
//   context without it gets it at its first placement (its layout file, if any, has
//   then been read without the section: nothing counts as tiled from it).
// Main thread only.
#include <imgui.h>

#include <vector>

struct EditorLayoutInputs {
  ImVec2 display;                  // the main window's size in pixels
  float menu_bar_height = 0.0f;    // the main menu bar across the top
  float title_bar_height = 0.0f;   // a window's title bar
  ImVec2 window_padding;           // the windows' inner padding
  float side_column_width = 0.0f;  // the least width of the right column (the toolbox's buttons)
};

struct EditorWindowPlace {
  const char* title = nullptr;
  ImVec2 pos;
  ImVec2 size;
  bool on_request = false;  // closed at start, opened on request: placed over the others
};

// Every editor window's place at the inputs' display, in the frame's window order.
std::vector<EditorWindowPlace> editor_first_layout(const EditorLayoutInputs& inputs);
// The inputs for the current context, its style and font and its display (inside a
// frame, or after one: the text sizes need the frame's font).
EditorLayoutInputs editor_layout_inputs();

void ui_layout_install();
void ui_layout_place_window(const char* title);
// Called once the window has begun: the "Gradient Manager", which no click brings to
// the front, comes to the front as it opens, over the event log's place it takes.
void ui_layout_window_begun(const char* title);
// Whether the window is tiled (placed by the layout and left there); for tests and probes.
bool ui_layout_is_tiled(const char* title);
