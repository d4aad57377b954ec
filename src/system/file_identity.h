#pragma once
// The identity on disk of the files this program holds a version of (the project
// files), as it was when the program read the file or last wrote it: device, inode, size
// and modification time to the nanosecond, or that there was no file. A save compares
// it with the file as it is just before replacing it, so that what another program
// wrote meanwhile (an editor of another run saving the same project, a file rewritten
// or replaced by hand) is noticed (system/file_write.h keeps that version beside).
// - file_identity_track: records a path's identity now; start-up calls it for every
//   project file before any is read, so a change made after the read is never missed.
//   Paths never tracked (backups, recorded frames, caches) are never compared.
// - file_identity_changed: whether a tracked path differs on disk from its record;
//   file_identity_record replaces the record of a tracked path (after this program
//   wrote it). Paths are compared after lexical normalisation; a link is followed.
// Callable from any thread.
#include <sys/stat.h>

#include <cstdint>
#include <string>

struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity file_identity_of(const struct stat& status);
// The identity of the file at `path` now (a link followed); not existing when stat fails.
FileIdentity file_identity_now(const std::string& path);

void file_identity_track(const std::string& path);
// True when `path` is tracked and the file on disk is not the one recorded; `now`
// receives its identity as it is.
bool file_identity_changed(const std::string& path, FileIdentity* now = nullptr);
// Replaces the record of a tracked path; an untracked path stays untracked.
void file_identity_record(const std::string& path, const FileIdentity& identity);

// Test hook: nothing tracked.
void file_identity_reset_for_tests();
