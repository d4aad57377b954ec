#pragma once
// Whole-file writes that never leave a half-written file behind: the text goes to a
// temporary file beside the target ("<path>.tmp"), which is then renamed over it. Either
// the old file stays untouched or the new one is complete. The temporary file is removed
// when the write fails, and when a second quit signal ends the process during the write
// (system/temporary_files.h); only a process killed outright leaves it, for the loader to
// remove at the next start (dataRemoveUnfinishedWrites). Callable from any thread for
// distinct paths.
#include <string>

enum class FileWriteResult {
  Ok,
  OpenFailed,   // the temporary file could not be created (no folder, no permission)
  WriteFailed,  // writing, flushing or renaming failed; the old file is untouched
};

FileWriteResult dataWriteFileAtomic(const std::string& path, const std::string& contents);

// Removes the temporary files of JSON writes that never finished ("<name>.json.tmp")
// from the folder (a full path; not its sub-folders), each with one warning naming it:
//   Removed <projects/demo/graph.json.tmp>: a save that did not finish left it
// Their targets are untouched (a write replaces its target only once complete). A
// missing folder removes nothing.
void dataRemoveUnfinishedWrites(const std::string& folder);
