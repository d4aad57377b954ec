#include "system/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "system/hooks.h"
#include "system/log.h"
#include "system/work_lock.h"
#include "system/save_failures.h"

namespace {

// Numbers the writes of this process; with the process id it makes every temporary
// file's name its own.
std::atomic<uint64_t> WriteNumber{0};

// Names taken by files that dead processes with a recycled process id left, or files
// another program's clean-up took before they were locked, are passed over for the next
// number; this many tries find a free name in practice at once.
constexpr int kCreateAttempts = 64;

// Links followed from a target before its chain counts as a loop (as the system's own
// limit for a path).
constexpr int kMaxLinkHops = 40;

// The text of the symbolic link at `path`; false, with errno, when it cannot be read.
bool read_link(const std::string& path, std::string* text) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      text->assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    if (buffer.size() >= 65536) {
      errno = ENAMETOOLONG;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The file a write to `path` replaces: `path` itself unless it is a symbolic link, else
// the file at the end of its chain, each relative link read from its own link's folder
// (the joined path is left to the system to resolve, so ".." follows the folders as
// they are). A name that does not exist ends the chain there: that is where the file is
// made. False, with errno, for a loop (ELOOP) or a link that cannot be read.
bool follow_links(const std::string& path, std::string* destination) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0) {
      if (errno != ENOENT) return false;
      *destination = current;
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      *destination = current;
      return true;
    }
    std::string link;
    if (!read_link(current, &link)) return false;
    if (link.empty()) {
      errno = ENOENT;
      return false;
    }
    if (link.front() != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) link = current.substr(0, slash + 1) + link;
    }
    current = std::move(link);
  }
  errno = ELOOP;
  return false;
}

// Gives the new file the permission bits and, where the system allows it (as root), the
// owner and group of the file it replaces. A new file keeps what it was created with. A
// file system that keeps no owners or modes refuses them; the write goes on regardless.
void take_over_mode_and_owner(int descriptor, const std::string& destination) {
  struct stat old_file {};
  struct stat new_file {};
  if (stat(destination.c_str(), &old_file) != 0 || fstat(descriptor, &new_file) != 0) return;
  // The owner first: changing it clears set-user-id bits that the mode then restores.
  if (old_file.st_uid != new_file.st_uid || old_file.st_gid != new_file.st_gid)
    (void)fchown(descriptor, old_file.st_uid, old_file.st_gid);
  if ((old_file.st_mode & 07777) != (new_file.st_mode & 07777)) (void)fchmod(descriptor, old_file.st_mode & 07777);
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "<process id>-<number>", both decimal.
bool is_write_stamp(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// The temporary file of a JSON write: "<name>.json.<pid>-<n>.tmp", or "<name>.json.tmp"
// as earlier versions named it.
bool is_json_write_temporary(std::string_view name) {
  static constexpr std::string_view kJson = ".json";
  if (!ends_with(name, ".tmp")) return false;
  name.remove_suffix(4);
  if (!ends_with(name, kJson)) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !is_write_stamp(name.substr(dot + 1))) return false;
    name = name.substr(0, dot);
  }
  return ends_with(name, kJson) && name.size() > kJson.size();
}

}  // namespace

TemporaryWriteFile::TemporaryWriteFile(const std::string& target) : target_(target) {
  if (!follow_links(target, &destination_)) {
    error_ = errno;
    path_ = target;
    return;
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    path_ = destination_ + "." + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(++WriteNumber) +
            ".tmp";
    // A name with this process's id is this write's own or one a dead process left, so
    // marking it before it exists puts no live writer's file at risk.
    mark_.emplace(path_);
    const int descriptor = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      error_ = errno;
      if (error_ == EEXIST) continue;
      mark_.reset();
      return;
    }
    // Once locked and still named, the file is this write's until it lets go.
    if (SystemHooks().file_write_after_create) SystemHooks().file_write_after_create(path_);
    if (work_lock_fresh(path_, descriptor)) {
      descriptor_ = descriptor;
      error_ = 0;
      return;
    }
    // Taken by a clean-up: tried again under the next name, as for a name in use.
    error_ = EEXIST;
    close(descriptor);
  }
  mark_.reset();
}

TemporaryWriteFile::~TemporaryWriteFile() {
  if (descriptor_ < 0) return;
  if (!committed_) unlink(path_.c_str());
  close(descriptor_);  // lets the lock go
}

bool TemporaryWriteFile::Write(const void* data, size_t size) {
  if (descriptor_ < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool TemporaryWriteFile::Sync() {
  if (descriptor_ < 0) return false;
  if (fsync(descriptor_) == 0) return true;
  error_ = errno;
  return false;
}

std::FILE* TemporaryWriteFile::OpenStream() {
  if (descriptor_ < 0) return nullptr;
  const int copy = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    error_ = errno;
    return nullptr;
  }
  std::FILE* stream = fdopen(copy, "wb");
  if (!stream) {
    error_ = errno;
    close(copy);
  }
  return stream;
}

bool TemporaryWriteFile::Commit() {
  if (descriptor_ < 0 || committed_) return false;
  if (SystemHooks().file_write_before_rename) SystemHooks().file_write_before_rename(target_);
  take_over_mode_and_owner(descriptor_, destination_);
  // Taken from the open file before the rename, so that nothing another program does
  // to the name afterwards can pass for this write.
  struct stat status {};
  written_ = fstat(descriptor_, &status) == 0 ? file_identity_of(status) : FileIdentity{};
  if (std::rename(path_.c_str(), destination_.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  committed_ = true;
  return true;
}

std::string file_error_text(int error) { return error_text(error); }

std::string FileWriteStatus::reason() const {
  if (ok()) return std::string();
  return error != 0 ? error_text(error) : std::string("unknown error");
}

namespace {

// "<folder>/<stem>.changed-<time>.json" for a copy of `path` as it was changed at
// `seconds`, under a name not taken yet; empty when none can be found.
std::string changed_copy_name(const std::string& path, int64_t seconds) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  const std::string base = (file.parent_path() / file.stem()).string() + ".changed-" + stamp;
  const std::string extension = file.extension().string();
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
    struct stat status {};
    if (lstat(name.c_str(), &status) != 0 && errno == ENOENT) return name;
  }
  return std::string();
}

// Before a save replaces a project file that another program changed since this one read
// or wrote it, that version goes beside it, whole; the save then goes ahead as asked. A
// file that holds the bytes this program knew there, or the ones it is about to write,
// holds nothing the save would lose. A copy that cannot be made is a failed save of its
// own (a line and a note), since the other program's work is then lost.
void keep_changed_version(const std::string& path, const std::string& contents) {
  FileIdentity now;
  // A file deleted meanwhile holds nothing to keep.
  if (!file_identity_changed(path, &now) || !now.exists) return;
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  const int open_error = errno;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.is_open() && !in.bad() && (bytes == contents || file_identity_known_bytes(path, bytes))) return;
  const std::string copy = changed_copy_name(path, now.mtime_seconds);
  FileWriteStatus kept;
  if (!in.is_open()) {
    kept = {FileWriteResult::OpenFailed, open_error != 0 ? open_error : EIO};
  } else if (in.bad()) {
    kept = {FileWriteResult::OpenFailed, EIO};
  } else if (copy.empty()) {
    kept = {FileWriteResult::OpenFailed, EEXIST};
  } else {
    kept = dataWriteFileAtomic(copy, bytes);  // a copy's name is never tracked: no copy of it
  }
  if (!kept.ok()) {
    LOG_ERROR("<%s> changed on disk since this program read or saved it; that version could not be kept as <%s>: %s",
              path.c_str(), copy.c_str(), kept.reason().c_str());
    save_failure_note(copy.empty() ? path : copy);
    return;
  }
  LOG_WARNING("<%s> changed on disk since this program read or saved it; that version is kept as <%s>", path.c_str(),
              copy.c_str());
}

}  // namespace

FileWriteStatus dataWriteFileAtomic(const std::string& path, const std::string& contents) {
  keep_changed_version(path, contents);
  TemporaryWriteFile temporary(path);
  if (!temporary.created()) return {FileWriteResult::OpenFailed, temporary.error()};
  // The first failure is the reason: a sync after a failed write only repeats it.
  const bool ok = temporary.Write(contents.data(), contents.size()) && temporary.Sync() && temporary.Commit();
  if (ok) {
    file_identity_record(path, temporary.written(), contents);
    return {};
  }
  return {FileWriteResult::WriteFailed, temporary.error()};
}

void dataRemoveUnfinishedWrites(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> unfinished;  // listed first, removed after the listing
  std::vector<std::string> linked;   // the files that links named "<name>.json" lead to
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    const fs::file_type type = it->symlink_status(kind_error).type();
    if (type == fs::file_type::regular && is_json_write_temporary(name)) unfinished.push_back(it->path());
    std::string destination;
    if (type == fs::file_type::symlink && ends_with(name, ".json") && follow_links(it->path().string(), &destination))
      linked.push_back(destination);
  }
  // The saves through a link write beside the file it leads to, often in another folder:
  // only that file's own temporary files are looked at there.
  for (const std::string& destination : linked) {
    const fs::path file(destination);
    const std::string prefix = file.filename().string() + ".";
    const fs::path where = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code list_error;
    for (fs::directory_iterator beside(where, list_error); !list_error && beside != fs::directory_iterator();
         beside.increment(list_error)) {
      const std::string file_name = beside->path().filename().string();
      std::string_view name = file_name;
      if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 || !ends_with(name, ".tmp"))
        continue;
      name.remove_prefix(prefix.size());
      name.remove_suffix(4);
      std::error_code kind_error;
      if (is_write_stamp(name) && beside->symlink_status(kind_error).type() == fs::file_type::regular &&
          std::find(unfinished.begin(), unfinished.end(), beside->path()) == unfinished.end())
        unfinished.push_back(beside->path());
    }
  }
  for (const fs::path& file : unfinished) {
    work_remove_abandoned("dataRemoveUnfinishedWrites", file.string(), false,
                          {"a save that did not finish", "a running program is saving it"});
  }
}
