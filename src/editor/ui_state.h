#pragma once
// The editor's view settings: which windows are shown and what the debug views look at.
// One record, EditorUiState, holds them with their initial values from program start
// (plain data: it exists in both modes; only the editor reads it). The main view's
// image choice is the renderer's MainViewMode (engine/renderer/editor_links.h), not a
// field here. The editor state file reads and writes the persisted fields.
// Main thread only.
#include <cstdint>
#include <string>

struct UiState {
  bool opengl_debug = false;  // kept in the state file for its own sake; nothing reads it
  // Window flags: the "Windows" menu, Ctrl+L/G/H and the windows' close buttons.
  bool show_logger = true;
  bool show_gpu_queries = true;
  bool show_graph_processing = false;
  bool show_help = false;          // not persisted
  bool show_sequencer = true;      // not persisted
  std::string texture_debug_name;  // the texture the "Texture Debug" window shows
  int32_t texture_debug_mode = 0;
  int32_t BBoxMode = 2;            // bounding boxes drawn in the viewport
};

extern UiState EditorUiState;
