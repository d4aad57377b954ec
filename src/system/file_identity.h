#pragma once
// What this program knows of the files it holds a version of (the project files): the
// identity each had on disk when the program read it or last wrote it (device, inode,
// size and modification time to the nanosecond, or that there was no file) and a
// fingerprint of its bytes then. A save compares the identity with the file as it is just
// before replacing it, so that what another program wrote meanwhile (an editor of another
// run saving the same project, a file rewritten or replaced by hand) is noticed
// (system/file_write.h keeps that version beside).
// - file_identity_track: records a path as it is now, reading the file once a piece at a
//   time (a file past the largest project file, or a read a quit signal stops, keeps its
//   identity alone); start-up calls it for every project file before any is read, so a
//   change made after the read is never missed. What is no regular file (a FIFO, a
//   device, a socket, a folder) is never opened, so never waited on: its identity alone.
//   Paths never tracked (backups, recorded frames, caches) are never compared.
// - file_identity_changed: whether a tracked path's identity differs on disk from its
//   record; file_identity_known_bytes: whether bytes are the ones recorded for it (a file
//   another program wrote back unchanged holds nothing of its own);
//   file_identity_record replaces the record of a tracked path (after this program wrote
//   it). Paths are compared after lexical normalisation; a link is followed.
// Callable from any thread.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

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
// True when `path` is tracked and `bytes` are the bytes recorded for it.
bool file_identity_known_bytes(const std::string& path, std::string_view bytes);
// Replaces the record of a tracked path with the file this program put there; an
// untracked path stays untracked.
void file_identity_record(const std::string& path, const FileIdentity& identity, std::string_view bytes);

// Test hook: nothing tracked.
void file_identity_reset_for_tests();
