#include "system/work_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "system/log.h"

namespace {

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Removes what `path` names: true when it went; false with the reason when it could not,
// or with none when it was gone already.
bool remove_entry(const std::string& path, bool folder, std::string* failure) {
  if (folder) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) *failure = ec.message();
    return !ec;
  }
  if (unlink(path.c_str()) == 0) return true;
  if (errno != ENOENT) *failure = error_text(errno);
  return false;
}

}  // namespace

bool work_lock_without_waiting(int descriptor) {
  int result = 0;
  do {
    result = flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool work_path_names_open(const std::string& path, int descriptor) {
  struct stat by_path {};
  struct stat held {};
  return lstat(path.c_str(), &by_path) == 0 && fstat(descriptor, &held) == 0 && by_path.st_dev == held.st_dev &&
         by_path.st_ino == held.st_ino;
}

bool work_lock_fresh(const std::string& path, int descriptor) {
  const bool locked = work_lock_without_waiting(descriptor);
  return (locked || errno != EWOULDBLOCK) && work_path_names_open(path, descriptor);
}

void work_remove_abandoned(const char* function, const std::string& path, bool folder,
                           const AbandonedWorkTexts& texts) {
  // Opened to take its lock; the lock is what tells abandoned work from work in progress,
  // whose writer holds it until its rename.
  const int descriptor =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
  if (descriptor < 0) {
    // Gone already: its work finished, or another program's clean-up took it.
    if (errno != ENOENT)
      LOG_ERROR_AT(function, "Cannot remove <%s>, left by %s: %s", path.c_str(), texts.left_by,
                   error_text(errno).c_str());
    return;
  }
  if (!work_lock_without_waiting(descriptor)) {
    if (errno == EWOULDBLOCK) {
      LOG_INFO_AT(function, "Left <%s>: %s", path.c_str(), texts.in_progress);
    } else {
      LOG_ERROR_AT(function, "Cannot remove <%s>, left by %s: %s", path.c_str(), texts.left_by,
                   error_text(errno).c_str());
    }
  } else if (work_path_names_open(path, descriptor)) {
    // Locked, and the name still leads to what was locked (its writer did not rename it
    // into place before letting go): nobody is writing it.
    std::string failure;
    if (remove_entry(path, folder, &failure)) {
      LOG_WARNING_AT(function, "Removed <%s>: %s left it", path.c_str(), texts.left_by);
    } else if (!failure.empty()) {
      LOG_ERROR_AT(function, "Cannot remove <%s>, left by %s: %s", path.c_str(), texts.left_by, failure.c_str());
    }
  }
  close(descriptor);
}
