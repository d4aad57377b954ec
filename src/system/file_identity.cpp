#include "system/file_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "system/data_file.h"
#include "system/murmur_hash3.h"
#include "system/quit_signal.h"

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

// Files past this size are not fingerprinted (their identity alone is compared): the
// program reads no project file that large, and reading one here would only cost the time.
constexpr int64_t kLargestFingerprinted = kDataFileLargestWhole;

// A fingerprint is made piece by piece, each piece of 64 KB hashed with the hash so far
// as its seed, so that a file read in pieces and bytes held whole give the same one
// without the file being held in memory.
constexpr size_t kFingerprintPiece = size_t{1} << 16;

class FingerprintBuilder {
 public:
  void AddPiece(const char* data, size_t size) {
    const MurmurHash128 hash = MurmurHash3_x64_128(
        data, static_cast<int32_t>(size), static_cast<uint32_t>(hash_.h1 ^ (hash_.h2 >> 32) ^ pieces_));
    hash_.h1 ^= hash.h1;
    hash_.h2 = hash_.h2 * 0x9e3779b97f4a7c15ull + hash.h2;
    ++pieces_;
  }
  Fingerprint Done() const { return hash_; }

 private:
  Fingerprint hash_;
  uint64_t pieces_ = 0;
};

std::optional<Fingerprint> fingerprint_of(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(kLargestFingerprinted)) return std::nullopt;
  FingerprintBuilder builder;
  for (size_t at = 0; at < bytes.size(); at += kFingerprintPiece)
    builder.AddPiece(bytes.data() + at, std::min(kFingerprintPiece, bytes.size() - at));
  return builder.Done();
}

// Fills `buffer` from the descriptor as far as the file goes: the bytes read, or -1.
ssize_t read_piece(int descriptor, char* buffer, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = read(descriptor, buffer + filled, size - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    filled += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

// The file as it is now, identity and fingerprint from one open file, read a piece at a
// time. A file too large, one that cannot be read whole, or a read stopped by a quit
// signal leaves the identity alone. So does an entry that is no regular file, which is
// never opened, as the whole-file readers never open one: a FIFO's open waits for a
// writer (start-up would hang before its window, deaf to a quit signal) and a device
// may act on being opened or never end. The open itself cannot block either, in case
// the entry was swapped for one of those in between; the open file's own status tells.
TrackedFile read_tracked(const std::string& path) {
  TrackedFile file;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return file;
  file.identity = file_identity_of(status);
  if (!S_ISREG(status.st_mode) || file.identity.size > kLargestFingerprinted) return file;
  int descriptor = -1;
  do {
    descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return file;  // there, but unreadable: its identity alone
  if (fstat(descriptor, &status) != 0) {
    close(descriptor);
    return file;
  }
  file.identity = file_identity_of(status);
  if (!S_ISREG(status.st_mode) || file.identity.size > kLargestFingerprinted) {
    close(descriptor);
    return file;
  }
  std::vector<char> buffer(kFingerprintPiece);
  FingerprintBuilder builder;
  bool whole = true;
  for (;;) {
    if (quit_signal_received()) {
      whole = false;
      break;
    }
    const ssize_t got = read_piece(descriptor, buffer.data(), buffer.size());
    if (got < 0) {
      whole = false;
      break;
    }
    if (got > 0) builder.AddPiece(buffer.data(), static_cast<size_t>(got));
    if (static_cast<size_t>(got) < buffer.size()) break;
  }
  close(descriptor);
  if (whole) file.bytes = builder.Done();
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
