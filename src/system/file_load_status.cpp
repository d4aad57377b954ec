/*
 * Keeps a process-wide map of failed paths and a set of paths already reported, both behind one
 * mutex and keyed by normalised path, so that different spellings of a path meet in one entry.
 */
#include "system/file_load_status.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

#include "system/data_file.h"

namespace {

struct Record {
  std::mutex lock;
  std::unordered_map<std::string, std::string> failed;  // path -> first reason
  std::set<std::string> reported;
};

Record& record() {
  static Record r;
  return r;
}

// Works on the text alone: "a/./b//c" and "a/x/../b/c" both give "a/b/c", while a link and its
// target stay two keys.
std::string key_of(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().generic_string();
}

}  // namespace

void fileLoadMarkFailed(const std::string& path, const std::string& reason) {
  Record& r = record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.failed.emplace(key_of(path), reason);
}

bool fileLoadFailed(const std::string& path, std::string* reason) {
  Record& r = record();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.failed.find(key_of(path));
  if (it == r.failed.end()) return false;
  if (reason) *reason = it->second;
  return true;
}

// Holds no lock itself: the calls below each take the non-recursive mutex, so locking here would
// deadlock.
void fileLoadStandsFor(const std::string& read_path, const std::string& target_path) {
  if (key_of(read_path) == key_of(target_path)) return;
  std::string reason;
  if (fileLoadFailed(read_path, &reason)) {
    fileLoadMarkFailed(target_path, "read in its place from <" + read_path + ">: " + reason);
    return;
  }
  std::error_code error;
  // With an error code, exists gives false instead of throwing, so a copy that cannot be examined
  // counts as missing.
  if (!std::filesystem::exists(dataGetFullPath(read_path), error) &&
      std::filesystem::exists(dataGetFullPath(target_path), error)) {
    fileLoadMarkFailed(target_path, "read in its place from <" + read_path + ">, which does not exist");
  }
}

bool fileLoadFirstSkip(const std::string& path) {
  Record& r = record();
  std::lock_guard<std::mutex> guard(r.lock);
  // Lookup and insertion happen under one lock, so of two threads asking together only one gets
  // true.
  return r.reported.insert(key_of(path)).second;
}

void fileLoadStatusResetForTests() {
  Record& r = record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.failed.clear();
  r.reported.clear();
}
