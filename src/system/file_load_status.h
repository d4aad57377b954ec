#pragma once
// Which files did not load whole in this run. A loader marks a file when it refused it
// or any part of it (text that is not JSON, an element skipped, a number out of range):
// the program then holds less than the file says, so a save that runs by itself (at
// exit, into a backup) must not write it, or the user's file would lose that part.
// - Paths are asset-relative, as the loaders name them; "./" and doubled separators
//   do not make a path different.
// - A mark lasts for the run; the first reason given for a path is kept.
// - Explicit saves do not ask: only the unattended saves consult the record.
// Callable from any thread (one lock).
#include <string>

void fileLoadMarkFailed(const std::string& path, const std::string& reason);
// Whether the path was marked in this run; `reason`, when given, receives the reason.
bool fileLoadFailed(const std::string& path, std::string* reason = nullptr);
// For a file loaded in place of another (a project file read from a backup folder):
// the other is marked too when the copy failed, or when the copy is missing while the
// other exists, since saving what was read would replace the other.
void fileLoadStandsFor(const std::string& read_path, const std::string& target_path);
// True only the first time it is asked for a path in the run: a skipped save is
// reported once, however many exits and backups skip it again.
bool fileLoadFirstSkip(const std::string& path);

// Test hook: no file marked, nothing reported.
void fileLoadStatusResetForTests();
