#pragma once
// Whole-file writes that never leave a half-written file behind: the text goes to a
// temporary file beside the target, which is then renamed over it. Either the old file
// stays untouched or the new one is complete. Callable from any thread for distinct
// paths.
#include <string>

enum class FileWriteResult {
  Ok,
  OpenFailed,   // the temporary file could not be created (no folder, no permission)
  WriteFailed,  // writing, flushing or renaming failed; the old file is untouched
};

FileWriteResult dataWriteFileAtomic(const std::string& path, const std::string& contents);
