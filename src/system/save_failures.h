#pragma once
// The saves of project files that failed in this run, kept for what must answer for
// them: the backup round (a backup that missed a file is not kept) and the program's
// exit code (an exit save that failed does not end the program as a success).
// - A save that failed calls save_failure_note once, after its own line naming the file
//   and the reason.
// - A caller that needs to know whether its own saves failed compares the count before
//   and after them.
// Callable from any thread.
#include <cstdint>
#include <string>

void save_failure_note(const std::string& path);
// How many saves failed so far in this run.
uint64_t save_failure_count();
// The file of the last failed save; empty when none failed.
std::string save_failure_last_path();

// Test hook: no failure noted.
void save_failures_reset_for_tests();
