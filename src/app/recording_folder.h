#pragma once
// The folder "-record" writes its frames into, made ready at start-up so that two
// recordings never mix: a recording written over a longer earlier one would leave that
// one's last frames after its own, and a video made from the folder would join them.
// - A folder of that name that is missing or empty (or a link to an empty folder) is
//   used as it is; the main loop makes it at the first frame.
// - Anything else of that name (a folder holding an earlier recording or other files, a
//   link to one, a file) is renamed, whole and unchanged, to "<name>.<time>" beside it:
//   the time it last changed, local, "%Y%m%d-%H%M%S", with "-2", "-3", ... when that
//   name is taken; nothing of an existing name is ever replaced. One line on standard
//   error and in the log names both:
//     !frames held an earlier recording; it was moved to !frames.20251218-101530
// - When it cannot be renamed (no permission, a mount point), nothing may be recorded
//   into it: false, after a line on standard error and in the log saying why.
// Main thread, at start-up, before the main loop.
#include <string>

inline constexpr const char* kRecordingFolder = "!frames";

bool recording_folder_make_ready(const std::string& folder);
