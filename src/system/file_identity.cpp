#include "system/file_identity.h"

#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace {

std::mutex g_identity_lock;
std::unordered_map<std::string, FileIdentity> g_identities;

std::string identity_key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

FileIdentity file_identity_of(const struct stat& status) {
  FileIdentity identity;
  identity.exists = true;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  identity.size = static_cast<int64_t>(status.st_size);
  identity.mtime_seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
  identity.mtime_nanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
  return identity;
}

FileIdentity file_identity_now(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? file_identity_of(status) : FileIdentity{};
}

void file_identity_track(const std::string& path) {
  const FileIdentity now = file_identity_now(path);
  std::lock_guard<std::mutex> lock(g_identity_lock);
  g_identities[identity_key(path)] = now;
}

bool file_identity_changed(const std::string& path, FileIdentity* now) {
  const std::string key = identity_key(path);
  FileIdentity recorded;
  {
    std::lock_guard<std::mutex> lock(g_identity_lock);
    auto found = g_identities.find(key);
    if (found == g_identities.end()) return false;
    recorded = found->second;
  }
  const FileIdentity current = file_identity_now(path);
  if (now) *now = current;
  return current != recorded;
}

void file_identity_record(const std::string& path, const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(g_identity_lock);
  auto found = g_identities.find(identity_key(path));
  if (found != g_identities.end()) found->second = identity;
}

void file_identity_reset_for_tests() {
  std::lock_guard<std::mutex> lock(g_identity_lock);
  g_identities.clear();
}
