#pragma once
// The editor windows the frame draws besides its own (the event log, "Help", "Shader
// Editor"), with the objects they keep between frames. Until a window is built out, its
// function opens its window empty (so the layout, the "Windows" menu and the close
// buttons already work) and its object holds nothing.
// - ui_begin_editor_window is how every editor window begins: it gives the window its
//   first-use place (editor_window_first_use_pos) and tells the item recorder, when one
//   is installed, that the window began (item "<title>/##window", the title bar).
// Main thread only, inside the editor frame.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

struct GradientData;

// The windows the frame draws, in the order it draws them.
inline constexpr const char* kEditorWindowTitles[] = {
    "Deferred",          "Texture Debug",      "Gradient Manager",    "Resource Manager",
    "Event log",         "Simple node editor", "Node Configuration Editor", "Graph Node Toolbox",
    "Snippet Manager",   "Graph Tree Manager", "Graph Render Passes", "Help",
    "GPUQueries",        "Renderer",           "Shader Editor",       "Sequencer",
};
inline constexpr int kEditorWindowCount = 16;

// Where a window first appears (first use only; the layout file keeps what the user
// arranges): the sixteen windows tiled four by four over the display below the menu
// bar, in frame order, so a new user sees each one. (0, 0) for a title not listed.
ImVec2 editor_window_first_use_pos(const char* title);
bool ui_begin_editor_window(const char* title, bool* open = nullptr, ImGuiWindowFlags flags = 0);

struct GradientManagerState {
  GradientData* edited = nullptr;
  bool open = false;
};

namespace UI {
class GraphTreeManager {
 public:
  void Draw();
};
}  // namespace UI

void ui_draw_gradient_manager(GradientManagerState* state);
void ui_draw_resource_manager();
