#pragma once
// The rule of every save the user asks for in the editor (timeline, editor state,
// gradients, snippets, resources): a project file that did not load whole in this run
// (system/file_load_status.h) is never written over, and the user's edits are not
// thrown away either.
// - editor_save_allowed: whether `path` (asset-relative, as the loaders name it) may be
//   written; when not, `sibling` receives where the save goes instead:
//   "<folder>/<stem>.edited.json", or, when a file of that name is there already (the
//   unmerged edits of an earlier session), the first of "<stem>.edited-2.json",
//   "<stem>.edited-3.json", ... not there. An existing copy is never written over; the
//   name chosen for a path holds for the rest of the run, so this run's later saves
//   replace only its own copy.
// - editor_save_text writes the text whole (temporary file, then rename) to the path,
//   or, for a file that did not load whole, to its sibling with one warning in the log
//   and the event log: "Not saving <path>: it did not load whole in this run
//   (<reason>); saved to <sibling> instead". The file itself stays byte for byte.
//   False when nothing could be written (an error is logged).
// - editor_report_unmerged_copies: start-up calls it for every project folder and the
//   "global" one before anything is saved: each copy found there ("<stem>.edited.json",
//   "<stem>.edited-<n>.json") gets one warning in the log and the event log:
//   "An unmerged copy of <projects/demo/graph.json> is there: <projects/demo/graph.edited.json>; merge it by hand"
// Main thread only.
#include <string>

bool editor_save_allowed(const std::string& path, std::string* sibling = nullptr);
std::string editor_save_sibling(const std::string& path);
bool editor_save_text(const std::string& path, const std::string& text);
void editor_report_unmerged_copies(const std::string& project_path);
