#pragma once
// File watching for hot reload: a list of watched files and folders (relative to
// the asset base folder), each with a callback and an owner.
// - resUpdateAll re-examines at most 32 distinct paths per call, walking the list
//   with a cursor, so a running editor's frame pays for a few stat calls however many
//   files are watched; an entry's callback runs once its file changed and then stayed
//   unchanged for two further visits (countdown 2 -> 1 -> 0).
// - resSweepAll visits every entry once: for the call after the editor rested, so that
//   an edit made while it waited is seen when the wait ends, however long the list.
// - Callbacks run synchronously inside resUpdateAll (or resSweepAll) and may register
//   and remove entries. An entry removed while such a call runs is freed only when it
//   ends, so no later entry can take its address during the call and a collected
//   entry that was removed is recognised and skipped.
// - Folders are compared by hashdirectory, files by size and modification time.
// - Registering, removing and handing entries over cost the same however long the list
//   is: entries are indexed by (callback, owner), and removal leaves a hole that later
//   calls compact.
// Main thread only; the list lives for the whole run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ResourceWatchEntry;

// The callback's result is ignored; a plain function so that registrations can be
// compared.
using ResourceWatchCallback = bool (*)(ResourceWatchEntry* entry, void* owner);

struct ResourceWatchEntry {
  ResourceWatchCallback callback = nullptr;
  void* owner = nullptr;
  std::string path;
  int64_t modification_time = 0;  // as dataFileStat reports it
  int32_t size = 0;
  int countdown = 0;  // 0 idle, 2 after a change was seen
  int is_directory = 0;
  uint32_t folder_hash = 0;  // folders only
  size_t list_slot = 0;      // its place in the registration list (kept by file_watch.cpp)
};

// False when (path, callback, owner) is already registered, the path is empty or
// cannot be examined.
bool resRegister(const std::string& path, ResourceWatchCallback callback, void* owner);
// Removes the first entry with that path, callback and owner, if any.
void resUnregister(const std::string& path, ResourceWatchCallback callback, void* owner);
// One step of file watching (the frame driver calls it in editor mode).
void resUpdateAll();
// One visit of every entry, in registration order, with the same status sharing,
// countdowns and callbacks as resUpdateAll; the cursor of resUpdateAll's walk stays
// where it was.
void resSweepAll();

// Every entry of (callback, owner) goes to new_owner, except where new_owner
// already watches that path: that entry is removed instead, so no (path,
// callback, owner) is ever listed twice. The shader reload hands the entries of a
// rebuilt program to the program that keeps running.
void resReassignOwner(ResourceWatchCallback callback, void* owner, void* new_owner);
// Removes every entry of (callback, owner): an owner that goes away.
void resUnregisterOwner(ResourceWatchCallback callback, void* owner);

// Sum of size and last-write time (100 ns units) of the folder's files, low 32
// bits each, wrapping; sub-folders are not visited. 0 (logged) when the folder
// cannot be listed.
uint32_t hashdirectory(const std::string& folder);

// The watch list in registration order (for inspection).
const std::vector<ResourceWatchEntry*>& resWatchList();
// Test hook: frees every entry and resets the cursor.
void resResetForTests();
