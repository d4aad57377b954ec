#pragma once
// The editor's view settings: which windows are shown and what the debug views look at.
// One record, EditorUiState, holds them with their initial values from program start
// (plain data: it exists in both modes; only the editor reads it). The main view's
// image choice is the renderer's MainViewMode (engine/renderer/editor_links.h), not a
// field here.
//
// The editor state file, "<project folder>/ui_state.json" under the asset folder:
// - ui_load_cvar_status (editor set-up, current project = the last one named) reads it
//   step by step: "opengl" "debug" (missing: false); when "windows" is there, its
//   "logger", "gpu_queries" and "graph_processing" (each missing: false) and, when it
//   has "texture_dbg", that one's "name" and "mode" (both required); when "rendering"
//   is there, its "bbox" (BBoxMode) and "main" (MainViewMode), each kept when missing.
//   A file not there yet (a project's first editor run) is no error: one info line, "No
//   ui_state.json in this project yet; using defaults". One that is there but cannot be
//   read logs the asset layer's error and "Failed to load file. Using Defaults"; text
//   that is not JSON or a value of the wrong type (or a number out of the int32 range,
//   or one with a fraction) logs "Failed:%s" and stops there, the values read before it
//   kept. Reading and parsing stop at a quit signal (system/json_parse_quit.h), with
//   "Loading the editor state <%s> stopped: the program was asked to end" and nothing
//   taken; start-up then ends the program (app/project_loader.h). Each of these files is
//   marked as not loaded whole (system/file_load_status.h), so that no exit save writes
//   over it.
//   It then registers ui_save_state as an exit callback (once per process).
// - ui_save_state (exit callback, once per project and into every backup) writes the
//   current values, the same into every project's folder, as a JSON dump with four
//   spaces and sorted keys, whole or not at all; a file that cannot be written is
//   skipped without a word, and a file that did not load whole is left as it was
//   (engine/core/project/exit_save_guard.h says how it goes into backups).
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
  // The render debug windows and the managers are opened on request (the "Windows"
  // menu), so that the first screen holds the windows a person works in.
  bool show_deferred = false;            // not persisted
  bool show_texture_debug = false;       // not persisted
  bool show_resource_manager = false;    // not persisted; a file dropped on the editor sets it
  bool show_snippet_manager = false;     // not persisted
  bool show_graph_tree_manager = false;  // not persisted
  std::string texture_debug_name;  // the texture the "Texture Debug" window shows
  int32_t texture_debug_mode = 0;  // kept in the state file for its own sake
  int32_t BBoxMode = 2;            // bounding boxes drawn in the viewport
};

extern UiState EditorUiState;

void ui_load_cvar_status();
void ui_save_state();
// The file's text as ui_save_state writes it, from the current values.
std::string ui_state_text();
