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
#include "system/save_failures.h"

namespace {

// The user's file as it is on disk goes into the backup in place of what the program
// holds; a file that is gone by now leaves the backup without it. One that is there
// must reach the backup, or the backup is not kept: a file larger than the whole-file
// readers take cannot, and the failure's line says so.
void copy_into_backup(const std::string& home_file, const std::string& backup_file, const std::string& file_name) {
  const std::string home_path = dataGetFullPath(home_file);
  std::string bytes;
  const bool read = dataReadWholeAbsolute(home_path, &bytes);
  std::error_code error;
  if (!read && !std::filesystem::exists(home_path, error)) return;
  project_backup_expect_file(file_name);
  if (!read) {
    LOG_ERROR("Failed to copy <%s> into the backup <%s>: it could not be read", home_file.c_str(),
              backup_file.c_str());
    save_failure_note(backup_file);
    return;
  }
  if (const FileWriteStatus written = dataWriteFileAtomic(dataGetFullPath(backup_file), bytes); !written.ok()) {
    LOG_ERROR("Failed to copy <%s> into the backup <%s>: %s", home_file.c_str(), backup_file.c_str(),
              written.reason().c_str());
    save_failure_note(backup_file);
  }
}

}  // namespace

bool exit_save_allowed(const std::string& file_name) {
  if (!CurrentProject) return false;
  const std::string home_file = fmt::format("{0}/{1}", project_home_path(CurrentProject), file_name);
  std::string reason;
  if (!fileLoadFailed(home_file, &reason)) {
    // The save goes into the backup being written, if any: the backup must then hold it.
    if (project_backup_in_progress(CurrentProject)) project_backup_expect_file(file_name);
    return true;
  }
  if (fileLoadFirstSkip(home_file)) {
    LOG_WARNING("Not saving <%s>: it did not load whole in this run (%s); the file is left as it was",
                home_file.c_str(), reason.c_str());
  }
  if (project_backup_in_progress(CurrentProject)) {
    copy_into_backup(home_file, fmt::format("{0}/{1}", CurrentProject->path, file_name), file_name);
  }
  return false;
}
