#pragma once
// What every editor window shares: the frame's window list and order, how each begins,
// and the gradient manager's state.
// - ui_begin_editor_window is how every editor window begins: the window takes its place
//   in the first layout when nothing saved places it, and keeps being re-tiled while the
//   user leaves it there (window_layout.h); then the item recorder, when one is
//   installed, is told that the window began (item "<title>/##window", the title bar).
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

bool ui_begin_editor_window(const char* title, bool* open = nullptr, ImGuiWindowFlags flags = 0);

struct GradientManagerState {
  GradientData* edited = nullptr;
  bool open = false;  // the close button's flag: the frame draws the window while it is set
};

void ui_draw_gradient_manager(GradientManagerState* state);
// The editor's one gradient manager state (null before the editor set-up).
GradientManagerState* ui_gradient_manager_state();
