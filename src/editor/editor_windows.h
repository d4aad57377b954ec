#pragma once
// What every editor window shares: the frame's window list and order, where each first
// appears, how each begins, and the gradient manager's state.
// - ui_begin_editor_window is how every editor window begins: it gives the window its
//   first-use place (editor_window_first_use_pos) and, unless the caller set a size for
//   it, its first-use size (editor_window_first_use_size: one tile of that grid), and
//   tells the item recorder, when one is installed, that the window began (item
//   "<title>/##window", the title bar).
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
ImVec2 editor_window_first_use_size();
bool ui_begin_editor_window(const char* title, bool* open = nullptr, ImGuiWindowFlags flags = 0);

struct GradientManagerState {
  GradientData* edited = nullptr;
  bool open = false;
};

void ui_draw_gradient_manager(GradientManagerState* state);
