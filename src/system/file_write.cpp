#include "system/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "system/data_file.h"
#include "system/hooks.h"
#include "system/log.h"
#include "system/work_lock.h"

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

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The extended attribute that holds a file's access ACL.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The names of the extended attributes of `path`; false, with errno, when they cannot
// be listed.
bool attribute_names(const std::string& path, std::vector<std::string>* names) {
  std::vector<char> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return false;
    buffer.resize(static_cast<size_t>(size));
    const ssize_t length = size == 0 ? 0 : listxattr(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (length < 0) return false;
    for (size_t at = 0; at < static_cast<size_t>(length);) {
      const std::string name(buffer.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names->push_back(name);
    }
    return true;
  }
  errno = ERANGE;
  return false;
}

// The value of the extended attribute `name` of `path`; false, with errno, when it
// cannot be read.
bool attribute_value(const std::string& path, const std::string& name, std::vector<char>* value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    const ssize_t length = size == 0 ? 0 : getxattr(path.c_str(), name.c_str(), value->data(), value->size());
    if (length < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (length < 0) return false;
    value->resize(static_cast<size_t>(length));
    return true;
  }
  errno = ERANGE;
  return false;
}

// Copies the extended attributes of `destination` to the open new file, but for the
// access ACL: `has_acl` says whether there is one, for the caller to set after the mode.
// `failed` collects the names that could not be copied ("all" when the list cannot be
// read) and `error` the last errno.
void copy_attributes(int descriptor, const std::string& destination, bool* has_acl, std::string* failed,
                     int* error) {
  std::vector<std::string> names;
  if (!attribute_names(destination, &names)) {
    // A file system without extended attributes has none to lose.
    if (errno == ENOTSUP) return;
    *error = errno;
    *failed = "all";
    return;
  }
  std::vector<char> value;
  for (const std::string& name : names) {
    if (name == kAccessAcl) {
      *has_acl = true;
      continue;
    }
    if (attribute_value(destination, name, &value) &&
        fsetxattr(descriptor, name.c_str(), value.data(), value.size(), 0) == 0)
      continue;
    *error = errno;
    *failed += (failed->empty() ? "" : ", ") + name;
  }
}

// Gives the new file the owner, group, permission bits, extended attributes and access
// ACL of the file it replaces, as far as the system lets the writer: the owner only as
// root; the group also as a member of it (an ordinary user may give a file a group of
// their own). What could not be kept is said in one line per kind, and the write goes
// on: a save in the user's own name is still better than none. A new file keeps what it
// was created with. A file system that keeps no owners or modes refuses them silently.
// The order matters: changing the owner clears set-user-id bits and capabilities, which
// the mode and attributes then restore; user attributes need a writable mode to be set;
// and the ACL comes after the mode, which would otherwise rewrite its mask.
void take_over_mode_and_owner(int descriptor, const std::string& destination) {
  struct stat old_file {};
  struct stat new_file {};
  if (stat(destination.c_str(), &old_file) != 0 || fstat(descriptor, &new_file) != 0) return;
  if (old_file.st_uid != new_file.st_uid || old_file.st_gid != new_file.st_gid) {
    if (fchown(descriptor, old_file.st_uid, old_file.st_gid) != 0) {
      const int error = errno;
      if (old_file.st_gid != new_file.st_gid) (void)fchown(descriptor, static_cast<uid_t>(-1), old_file.st_gid);
      struct stat saved = new_file;
      if (fstat(descriptor, &saved) != 0) saved = new_file;
      std::string lost;
      if (saved.st_uid != old_file.st_uid) lost = "owner " + std::to_string(old_file.st_uid);
      if (saved.st_gid != old_file.st_gid)
        lost += (lost.empty() ? "group " : " and group ") + std::to_string(old_file.st_gid);
      if (!lost.empty())
        LOG_WARNING("<%s> is saved with owner %u and group %u: its %s could not be kept: %s", destination.c_str(),
                    static_cast<unsigned>(saved.st_uid), static_cast<unsigned>(saved.st_gid), lost.c_str(),
                    error_text(error).c_str());
    }
  }
  bool has_acl = false;
  std::string failed;
  int error = 0;
  copy_attributes(descriptor, destination, &has_acl, &failed, &error);
  if ((old_file.st_mode & 07777) != (new_file.st_mode & 07777)) (void)fchmod(descriptor, old_file.st_mode & 07777);
  std::vector<char> acl;
  if (has_acl && !(attribute_value(destination, kAccessAcl, &acl) &&
                   fsetxattr(descriptor, kAccessAcl, acl.data(), acl.size(), 0) == 0)) {
    error = errno;
    failed += std::string(failed.empty() ? "" : ", ") + kAccessAcl;
  }
  if (!failed.empty())
    LOG_WARNING("<%s> is saved without its extended attributes (%s): %s", destination.c_str(), failed.c_str(),
                error_text(error).c_str());
}

// Writes `contents` over the regular file `file`, in place: written from its start, cut
// to the new length and flushed to the device. Its owner, mode, attributes and links
// stay as they are; a reader may see it half written meanwhile. `identity` receives
// what it holds once written.
FileWriteStatus write_in_place(const std::string& file, const std::string& contents, FileIdentity* identity) {
  // Not following a link and not waiting on a pipe: only a regular file is written.
  const int descriptor = open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return {FileWriteResult::OpenFailed, errno};
  struct stat status {};
  const bool known = fstat(descriptor, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    const int error = known ? EINVAL : errno;
    close(descriptor);
    return {FileWriteResult::OpenFailed, error};
  }
  size_t done = 0;
  int error = 0;
  while (done < contents.size() && error == 0) {
    const ssize_t written =
        pwrite(descriptor, contents.data() + done, contents.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno != EINTR) error = errno;
    if (written == 0) error = EIO;
    if (written > 0) done += static_cast<size_t>(written);
  }
  if (error == 0 && ftruncate(descriptor, static_cast<off_t>(contents.size())) != 0) error = errno;
  if (error == 0 && fsync(descriptor) != 0) error = errno;
  if (error == 0 && fstat(descriptor, &status) == 0) *identity = file_identity_of(status);
  if (close(descriptor) != 0 && error == 0) error = errno;
  if (error != 0) return {FileWriteResult::WriteFailed, error};
  return {};
}

// Keeps `contents` whole beside `link` as "<folder>/<stem>.session-<time>.json" (local
// time now, "%Y%m%d-%H%M%S"; "-2", "-3", ... added when that name is taken), never over
// an existing file: the text is written to a temporary file and linked under the first
// free name. The name, or empty with the failure in `status`.
std::string keep_session_text(const std::string& link, const std::string& contents, FileWriteStatus* status) {
  namespace fs = std::filesystem;
  const fs::path file(link);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  const std::string base = (file.parent_path() / file.stem()).string() + ".session-" + stamp;
  const std::string extension = file.extension().string();
  TemporaryWriteFile staging(base + extension);
  // The copy is the saver's alone: the file it stands for may be closed to others (a
  // 0600 scene), and the folder beside the link may be open to them.
  if (staging.created() && chmod(staging.path().c_str(), 0600) != 0) {
    *status = {FileWriteResult::WriteFailed, errno};
    return std::string();
  }
  if (!staging.created() || !staging.Write(contents.data(), contents.size()) || !staging.Sync()) {
    *status = {FileWriteResult::WriteFailed, staging.error()};
    return std::string();
  }
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
    if (::link(staging.path().c_str(), name.c_str()) == 0) return name;  // the staging file goes with `staging`
    if (errno != EEXIST) {
      *status = {FileWriteResult::WriteFailed, errno};
      return std::string();
    }
  }
  *status = {FileWriteResult::WriteFailed, EEXIST};
  return std::string();
}

// A save through a link to a file in a folder this user may not write (`refused` is why
// no temporary file could be made there) goes into that file in place, as long as the
// user may write the file itself. That is not atomic, so the session's text is first
// kept whole beside the link, named in a line, and removed once the file holds it; when
// the file cannot be written, that copy stays, with a line, and the save counts as
// failed. Any other refusal is returned as it is.
FileWriteStatus write_through_link_in_place(const std::string& path, const std::string& contents, int refused) {
  const FileWriteStatus failed{FileWriteResult::OpenFailed, refused};
  struct stat status {};
  std::string destination;
  if ((refused != EACCES && refused != EPERM) || lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) ||
      !follow_links(path, &destination))
    return failed;
  FileWriteStatus kept;
  const std::string copy = keep_session_text(path, contents, &kept);
  if (copy.empty()) {
    LOG_ERROR("<%s> leads to <%s> in a folder this user may not write, and the session's text could not be kept "
              "beside the link either: %s",
              path.c_str(), destination.c_str(), kept.reason().c_str());
    return failed;
  }
  LOG_WARNING("<%s> leads to <%s> in a folder this user may not write: that file is written in place; the session's "
              "text is kept as <%s> until it is done",
              path.c_str(), destination.c_str(), copy.c_str());
  FileIdentity identity;
  const FileWriteStatus written = write_in_place(destination, contents, &identity);
  if (!written.ok()) {
    LOG_ERROR("<%s> could not be written in place: %s; the session's text is kept as <%s>", destination.c_str(),
              written.reason().c_str(), copy.c_str());
    return written;
  }
  file_identity_record(path, identity, contents);
  (void)unlink(copy.c_str());
  return {};
}

// Why a write to `target` must leave `destination` (the file at the end of its links) as it
// is: it is there and is no regular file. Renaming a file over it would replace the
// folder's, the pipe's or the device's name with a plain file (the machine's /dev/null
// behind a link, for a writer running as root). Empty when it is a regular file or not
// there; `error` then untouched.
std::string not_regular_refusal(const std::string& target, const std::string& destination, int* error) {
  struct stat status {};
  if (stat(destination.c_str(), &status) != 0) return std::string();
  const char* kind = dataNotRegularKind(status.st_mode);
  if (!kind) return std::string();
  *error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  const std::string what = std::string("not a regular file (") + kind + ")";
  if (destination == target) return "it is " + what + "; it is left as it is";
  return "it leads to <" + destination + ">, which is " + what + "; it is left as it is";
}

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
  refusal_ = not_regular_refusal(target, destination_, &error_);
  if (!refusal_.empty()) {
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
  if (!refusal.empty()) return refusal;
  return error != 0 ? error_text(error) : std::string("unknown error");
}

namespace {

// "<folder>/<stem>.changed-<time>.json" beside `path` (the file a save replaces), for a
// version of it as it was changed at `seconds`, under a name not taken yet; empty when
// none can be found.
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
// holds nothing the save would lose. The copy goes where the save goes: beside the file
// at the end of the links. The file is read as the whole-file readers read one (never an
// entry that is no regular file, which the writer then refuses; never past their bound),
// so no pipe or device holds the exit up. When no copy can be made the other program's
// version would be lost: the save is refused and the session's text goes beside it. The
// answer is Ok when the save may go ahead, else the refusal.
FileWriteStatus keep_changed_version(const std::string& path, const std::string& contents) {
  FileIdentity now;
  // A file deleted meanwhile holds nothing to keep.
  if (!file_identity_changed(path, &now) || !now.exists) return {};
  // Links that cannot be followed, or no regular file at their end: the writer refuses
  // the save with its own reason, and what is there stays.
  std::string destination;
  if (!follow_links(path, &destination)) return {};
  struct stat status {};
  if (stat(destination.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  std::string bytes;
  int read_error = 0;
  if (status.st_size > kDataFileLargestWhole) {
    read_error = EFBIG;
  } else {
    errno = 0;
    if (!dataReadWholeAbsolute(destination, &bytes)) read_error = errno != 0 ? errno : EIO;
  }
  if (read_error == 0 && (bytes == contents || file_identity_known_bytes(path, bytes))) return {};
  const std::string copy = read_error == 0 ? changed_copy_name(destination, now.mtime_seconds) : "";
  FileWriteStatus kept;
  if (read_error != 0) {
    kept = {FileWriteResult::OpenFailed, read_error};
  } else if (copy.empty()) {
    kept = {FileWriteResult::OpenFailed, EEXIST};
  } else {
    kept = dataWriteFileAtomic(copy, bytes);  // a copy's name is never tracked: no copy of it
  }
  if (kept.ok()) {
    LOG_WARNING("<%s> changed on disk since this program read or saved it; that version is kept as <%s>", path.c_str(),
                copy.c_str());
    return {};
  }
  // Beside the file, or else beside the link, whose folder may take it where the file's
  // does not (a link into a folder this user may not write).
  FileWriteStatus beside;
  std::string session = keep_session_text(destination, contents, &beside);
  if (session.empty() && destination != path) session = keep_session_text(path, contents, &beside);
  std::string why = "it changed on disk since this program read or saved it, and that version could not be kept";
  if (!copy.empty()) why += " as <" + copy + ">";
  why += " (" + kept.reason() + "); it is left as it is, ";
  why += !session.empty() ? "and this session's version is saved as <" + session + ">"
                          : "and this session's version could not be saved beside it (" + beside.reason() + ")";
  return {FileWriteResult::Refused, kept.error, why};
}

}  // namespace

FileWriteStatus dataWriteFileAtomic(const std::string& path, const std::string& contents) {
  if (FileWriteStatus kept = keep_changed_version(path, contents); !kept.ok()) return kept;
  TemporaryWriteFile temporary(path);
  if (!temporary.refusal().empty()) return {FileWriteResult::Refused, temporary.error(), temporary.refusal()};
  if (!temporary.created()) return write_through_link_in_place(path, contents, temporary.error());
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
