#include "engine/core/project/exit_save_guard.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine/core/project/project_backups.h"
#include "engine/core/project_context.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/log.h"

namespace {

// The user's file as it is on disk goes into the backup in place of what the program
// holds; a file that is gone by now leaves the backup without it, and so, with the
// failure's line, does one larger than the whole-file readers take.
void copy_into_backup(const std::string& home_file, const std::string& backup_file) {
  const std::string home_path = dataGetFullPath(home_file);
  std::string bytes;
  const bool read = dataReadWholeAbsolute(home_path, &bytes);
  std::error_code error;
  if (!read && !std::filesystem::exists(home_path, error)) return;
  if (!read || dataWriteFileAtomic(dataGetFullPath(backup_file), bytes) != FileWriteResult::Ok) {
    LOG_ERROR("Failed to copy <%s> into the backup <%s>", home_file.c_str(), backup_file.c_str());
  }
}

}  // namespace

bool exit_save_allowed(const std::string& file_name) {
  if (!CurrentProject) return false;
  const std::string home_file = fmt::format("{0}/{1}", project_home_path(CurrentProject), file_name);
  std::string reason;
  if (!fileLoadFailed(home_file, &reason)) return true;
  if (fileLoadFirstSkip(home_file)) {
    LOG_WARNING("Not saving <%s>: it did not load whole in this run (%s); the file is left as it was",
                home_file.c_str(), reason.c_str());
  }
  if (project_backup_in_progress(CurrentProject)) {
    copy_into_backup(home_file, fmt::format("{0}/{1}", CurrentProject->path, file_name));
  }
  return false;
}
