#include "system/file_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "system/murmur_hash3.h"

namespace {

struct Fingerprint {
  uint64_t h1 = 0;
  uint64_t h2 = 0;
  bool operator==(const Fingerprint&) const = default;
};

struct TrackedFile {
  FileIdentity identity;
  std::optional<Fingerprint> bytes;  // none for no file, or one too large to fingerprint
};

std::mutex g_identity_lock;
std::unordered_map<std::string, TrackedFile> g_identities;

std::string identity_key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

std::optional<Fingerprint> fingerprint_of(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  const MurmurHash128 hash = MurmurHash3_x64_128(bytes.data(), static_cast<int32_t>(bytes.size()), 0x1de7);
  return Fingerprint{hash.h1, hash.h2};
}

// The file as it is now, identity and bytes from one open file.
TrackedFile read_tracked(const std::string& path) {
  TrackedFile file;
  int descriptor = -1;
  do {
    descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    file.identity = file_identity_now(path);  // there, but unreadable: its identity alone
    return file;
  }
  struct stat status {};
  if (fstat(descriptor, &status) == 0) file.identity = file_identity_of(status);
  std::string bytes;
  char buffer[65536];
  bool whole = true;
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof(buffer));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      whole = false;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(descriptor);
  if (whole) file.bytes = fingerprint_of(bytes);
  return file;
}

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
  TrackedFile now = read_tracked(path);
  std::lock_guard<std::mutex> lock(g_identity_lock);
  g_identities[identity_key(path)] = std::move(now);
}

bool file_identity_changed(const std::string& path, FileIdentity* now) {
  FileIdentity recorded;
  {
    std::lock_guard<std::mutex> lock(g_identity_lock);
    auto found = g_identities.find(identity_key(path));
    if (found == g_identities.end()) return false;
    recorded = found->second.identity;
  }
  const FileIdentity current = file_identity_now(path);
  if (now) *now = current;
  return current != recorded;
}

bool file_identity_known_bytes(const std::string& path, std::string_view bytes) {
  const std::optional<Fingerprint> fingerprint = fingerprint_of(bytes);
  std::lock_guard<std::mutex> lock(g_identity_lock);
  auto found = g_identities.find(identity_key(path));
  return found != g_identities.end() && fingerprint && found->second.bytes == fingerprint;
}

void file_identity_record(const std::string& path, const FileIdentity& identity, std::string_view bytes) {
  const std::optional<Fingerprint> fingerprint = fingerprint_of(bytes);
  std::lock_guard<std::mutex> lock(g_identity_lock);
  auto found = g_identities.find(identity_key(path));
  if (found != g_identities.end()) found->second = {identity, fingerprint};
}

void file_identity_reset_for_tests() {
  std::lock_guard<std::mutex> lock(g_identity_lock);
  g_identities.clear();
}
