#pragma once
// The editor's saves of the project files at exit and into every backup.
// - ui_save_graph_status: exit callback (registered by uiSetup after the state file's),
//   run once per project with it current; nothing without "-ui". Logs "Save Graph
//   Status:<name>\n" (a literal backslash and n), copies the node editor's positions
//   into the project's components (node_editor.h), writes graph.json and resources.json
//   to the project's current path (its folder, or the backup folder being written),
//   each unless it did not load whole in this run (engine/core/project/exit_save_guard.h),
//   then, once per exit round (system/app_state.h), the registry's gradients into the
//   "global" project's resources.json, in place, under the same rule asked by that
//   file's own path; only its "gradient_resources" changes (resources_file.h).
// - During a backup round the global file is left alone: each project's backup gets its
//   own "global_resources.json", the global file's text with the registry's gradients
//   (a byte copy of the file when it did not load whole; nothing when there are no
//   gradients and the file has none), a file the backup must hold. "-load_backup" does
//   not read it: the global file serves every project; it is there to restore by hand.
// - A file that did not load whole and that the user changed in the editor keeps its
//   bytes, and the edits go whole beside it, "<stem>.edited.json" in the file's own
//   folder (also during a backup), through editor_save.h with its one warning line.
//   "Changed" means the state serialises differently from right after loading (a
//   fingerprint taken by editor_remember_loaded_files); variable values that the
//   timeline animated count as a change too. Unchanged: nothing is written.
// - editor_remember_loaded_files: called by the project loader in editor mode once a
//   project has loaded, with it current: fingerprints those of its files (and the
//   global gradients, the first time) that did not load whole.
// - editor_save_global_gradients: the same write of the global gradients when the user
//   asks for it ("Save Resources"): in place, or beside a file that did not load whole
//   (with the warning); no exit-round bookkeeping. False when nothing could be written or
//   there is no "global" project.
// Main thread only.
class ProjectContext;

void ui_save_graph_status();
bool editor_save_global_gradients();
void editor_remember_loaded_files(ProjectContext* project);

// Test hook: no fingerprints, no global gradients written in any round yet.
void editor_exit_saves_reset_for_tests();
