#pragma once
// The rule of every save the user asks for in the editor (timeline, editor state,
// gradients, snippets, resources): a project file that did not load whole in this run
// (system/file_load_status.h) is never written over, and the user's edits are not
// thrown away either.
// - editor_save_allowed: whether `path` (asset-relative, as the loaders name it) may be
//   written; when not, `sibling` receives where the save goes instead:
//   "<folder>/<stem>.edited.json".
// - editor_save_text writes the text whole (temporary file, then rename) to the path,
//   or, for a file that did not load whole, to its sibling with one warning in the log
//   and the event log: "Not saving <path>: it did not load whole in this run
//   (<reason>); saved to <sibling> instead". The file itself stays byte for byte.
//   False when nothing could be written (an error is logged).
// Main thread only.
#include <string>

bool editor_save_allowed(const std::string& path, std::string* sibling = nullptr);
std::string editor_save_sibling(const std::string& path);
bool editor_save_text(const std::string& path, const std::string& text);
