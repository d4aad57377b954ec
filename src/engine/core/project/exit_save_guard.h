#pragma once
// The saves that run without the user asking for them (the exit callbacks, at shutdown
// and into every backup, project_backups.h) ask here before they write a file of the
// current project.
// - A file that did not load whole in this run (system/file_load_status.h) is never
//   written by them: it stays byte for byte as it is on disk. The first time, one
//   warning names the file and why; later exits and backups skip it silently.
// - While a backup is being written, such a file goes into the backup as a byte copy of
//   the user's file on disk, so that the backup restores exactly what the user had.
// - While a backup is being written, every file asked about here is one the backup must
//   hold (the save's own, or the byte copy of a file that is on disk), or it is not kept
//   (project_backups.h).
// - Explicit saves in the editor do not come here.
// Main thread only.
#include <string>

// Whether the caller may write `file_name` ("graph.json") of the current project to the
// project's current path (its folder, or the backup folder being written).
bool exit_save_allowed(const std::string& file_name);
