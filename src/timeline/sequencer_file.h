#pragma once
// sequencer.json, the timeline file of every project. Main thread only.
// - Load reads the project's own entry of "projects" (its "ranges", or the older
//   "frame_start"/"frame_end" pair) into the current project's row and keeps the rest
//   of the file for saving. A missing file is logged and changes nothing. A file that
//   is not JSON, or whose entry holds anything that cannot be taken (a frame number
//   that is not a 32-bit integer is refused, never wrapped), is logged, leaves the row
//   as it was and is marked as not loaded whole (system/file_load_status.h).
// - Save writes the current project's file as it was read, with the rows of this run's
//   projects in their entries; the file is written whole or not at all, and a failed
//   write is logged and answered false.
#include <string>

namespace SequencerManager {
// path: relative to the asset base folder.
bool Load(const std::string& path);
// full_path: a plain file path.
bool Save(const std::string& full_path);
}  // namespace SequencerManager

// Test hook: no file kept.
void sequencer_file_reset_for_tests();
