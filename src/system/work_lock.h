#pragma once
// The lock that tells work in progress from what a dead program left behind: a save's
// temporary file (file_write.h), a backup's staging folder (engine/core/project/
// project_backups.h). The writer holds an exclusive flock on it from just after making it
// until it is renamed into place or removed; the system drops the locks of a process that
// ended, so a clean-up that gets the lock knows that nobody is writing it.
// Callable from any thread.
#include <string>

// An exclusive lock on the open descriptor, without waiting: false, with errno, when
// another open description holds one (EWOULDBLOCK) or locks cannot be had there.
bool work_lock_without_waiting(int descriptor);

// Whether `path` still names what is open as `descriptor` (not removed, not replaced).
bool work_path_names_open(const std::string& path, int descriptor);

// For a writer that has just made `path` and opened it as `descriptor`: takes the lock
// and answers whether the work is its own. Between the making and the lock another
// program's clean-up may have taken it: the lock is then refused, or the name no longer
// leads to it. A file system without locks (EWOULDBLOCK is the only sign of another
// holder) still answers true, the work then unprotected.
bool work_lock_fresh(const std::string& path, int descriptor);

// What the lines of work_remove_abandoned say of the kind of work.
struct AbandonedWorkTexts {
  const char* left_by;      // "a save that did not finish"
  const char* in_progress;  // "a running program is saving it"
};

// Removes `path` (a file or, with `folder`, a folder and what it holds) when its lock can
// be had and the path still leads to what was locked, with one warning under `function`:
//   Removed <path>: <left_by> left it
// Work a running program holds stays, with one info line:
//   Left <path>: <in_progress>
// A path gone already is passed over; any other failure is one error line:
//   Cannot remove <path>, left by <left_by>: <reason>
void work_remove_abandoned(const char* function, const std::string& path, bool folder,
                           const AbandonedWorkTexts& texts);
