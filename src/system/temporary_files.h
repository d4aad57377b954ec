#pragma once
// The temporary files that whole-file writes keep beside their target while they write
// ("graph.json.4242-7.tmp" until it is renamed over graph.json, system/file_write.h),
// marked so that a process that ends in the middle of such a write leaves none behind.
// - A TemporaryFileMark lives while its file may exist: made before the file is created,
//   destroyed once it was renamed over its target or removed.
// - temporary_files_remove_marked unlinks every marked file. A second quit signal, which
//   ends the process at once (system/quit_signal.h), calls it first. It reads a fixed
//   table of atomics and path buffers and calls only unlink, so it is safe in a signal
//   handler, on whichever thread the signal lands.
// - At most kTemporaryFileMarks files are marked at once, paths up to
//   kTemporaryFilePathBytes - 1 bytes; a write beyond either goes unmarked, and a file it
//   leaves is found by the loader's clean-up at the next start, as after a kill.
// - Any thread: each mark owns its own slot.
#include <cstddef>
#include <string>

inline constexpr int kTemporaryFileMarks = 64;
inline constexpr size_t kTemporaryFilePathBytes = 4096;

class TemporaryFileMark {
 public:
  explicit TemporaryFileMark(const std::string& path);
  ~TemporaryFileMark();
  TemporaryFileMark(const TemporaryFileMark&) = delete;
  TemporaryFileMark& operator=(const TemporaryFileMark&) = delete;

 private:
  int slot_ = -1;  // -1: the path is not marked
};

// Unlinks every marked file (async-signal-safe). Marks stay as they are.
void temporary_files_remove_marked();
