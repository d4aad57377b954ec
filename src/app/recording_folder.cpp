#include "app/recording_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "system/log.h"

bool recording_folder_make_ready(const std::string& folder) {
  namespace fs = std::filesystem;
  struct stat entry {};
  if (lstat(folder.c_str(), &entry) != 0) return true;  // made at the first frame
  std::error_code ec;
  if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec) return true;

  // The stamp says when the earlier recording was made: its folder's last change (the
  // link's own when it leads nowhere).
  struct stat target {};
  const std::time_t when = stat(folder.c_str(), &target) == 0 ? target.st_mtime : entry.st_mtime;
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  const std::string base = folder + "." + stamp;
  int error = EEXIST;
  for (int n = 1; n <= 1000 && error == EEXIST; ++n) {
    const std::string aside = base + (n == 1 ? "" : "-" + std::to_string(n));
    // Never over an existing name, not even an empty folder's, which a plain rename
    // would take.
    if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      LOG_WARNING("%s held an earlier recording; it was moved to %s", folder.c_str(), aside.c_str());
      std::fprintf(stderr, "%s held an earlier recording; it was moved to %s\n", folder.c_str(), aside.c_str());
      return true;
    }
    error = errno;
  }
  LOG_ERROR("%s holds an earlier recording that cannot be moved aside: %s; nothing was recorded", folder.c_str(),
            std::strerror(error));
  std::fprintf(stderr, "%s holds an earlier recording that cannot be moved aside: %s; nothing was recorded\n",
               folder.c_str(), std::strerror(error));
  return false;
}
