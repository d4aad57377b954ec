#include "engine/core/project/project_backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "engine/core/project_context.h"
#include "system/app_state.h"
#include "system/data_file.h"
#include "system/file_write.h"
#include "system/log.h"
#include "system/save_failures.h"
#include "system/timer.h"
#include "system/work_lock.h"

namespace {

namespace fs = std::filesystem;

constexpr float kBackupInterval = 180.0f;
constexpr size_t kBackupsKept = 5;
constexpr std::string_view kBackupPrefix = "backup_";
constexpr size_t kStampDigits = 12;
constexpr std::string_view kStagingSuffix = ".partial";
constexpr const char* kManifestName = "manifest.json";

float g_last_backup = 0.0f;
int64_t (*g_process_clock_ms)() = sys_process_clock_ms;
std::time_t real_wall_clock() { return std::time(nullptr); }
std::time_t (*g_wall_clock)() = real_wall_clock;

// The project whose backup is being written, its own folder meanwhile, and the files
// its callbacks were to write into the backup.
const ProjectContext* g_backing_up = nullptr;
std::string g_home_path;
std::set<std::string> g_expected_files;

// Projects whose folder was found gone; reported once until the folder is back.
std::set<const ProjectContext*> g_gone_reported;

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "backup_<12 digits>.<process id>.partial": a backup still being written, or one whose
// writer never finished.
bool is_staging_name(std::string_view name) {
  const size_t stamp_end = kBackupPrefix.size() + kStampDigits;
  if (name.size() <= stamp_end + 1 + kStagingSuffix.size()) return false;
  if (!is_backup_folder_name(std::string(name.substr(0, stamp_end)))) return false;
  if (name[stamp_end] != '.' || name.substr(name.size() - kStagingSuffix.size()) != kStagingSuffix) return false;
  return all_digits(name.substr(stamp_end + 1, name.size() - stamp_end - 1 - kStagingSuffix.size()));
}

// The staging folder of one backup, made and locked by this process. The lock (on the
// folder itself, so it follows the folder through the rename) tells other programs'
// clean-up that the folder is being written; it goes with the object.
class StagingFolder {
 public:
  explicit StagingFolder(std::string path) : path_(std::move(path)) {
    if (mkdir(path_.c_str(), 0777) != 0) {
      error_ = file_error_text(errno);
      return;
    }
    descriptor_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor_ < 0) {
      error_ = file_error_text(errno);
      return;
    }
    if (!work_lock_fresh(path_, descriptor_)) {
      error_ = "another program took it";
      close(descriptor_);
      descriptor_ = -1;
    }
  }
  ~StagingFolder() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  bool made() const { return descriptor_ >= 0; }
  const std::string& error() const { return error_; }

  // Renames the folder to `target` unless something of that name exists; the errno
  // value when that fails, else 0.
  int RenameTo(const std::string& target) {
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot refuse to replace: a rename would put the folder in
    // place of an empty one of that name.
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0) return EEXIST;
    return std::rename(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
  }
  // Removes the folder with what it holds; false, with the reason, when that fails.
  bool Remove(std::string* reason) {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) *reason = ec.message();
    return !ec;
  }

 private:
  std::string path_;
  std::string error_;
  int descriptor_ = -1;
};

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "<" : ", <") + name + ">";
  return text;
}

// The list of what the backup holds, written into it last: a backup is whole only
// while every file on it is there (backup_folder_can_serve). Empty when written, else
// the reason it is not.
std::string write_manifest(const std::string& staging_full) {
  nlohmann::json files = nlohmann::json::array();
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(staging_full, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) names.push_back(it->path().filename().string());
  }
  if (ec) return ec.message();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) files.push_back(name);
  const nlohmann::json manifest = {{"files", files}};
  const FileWriteStatus written = dataWriteFileAtomic(staging_full + "/" + kManifestName, manifest.dump(4));
  return written.ok() ? std::string() : written.reason();
}

// Removes a backup folder with what it holds, its list of files last: a removal cut
// short leaves a folder whose list names files it lacks, which no longer counts as a
// backup, rather than one that would pass for whole by its graph.json.
void remove_backup(const std::string& path, std::error_code& ec) {
  std::vector<fs::path> contents;
  fs::directory_iterator it(path, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename() != kManifestName) contents.push_back(it->path());
  if (ec) return;
  for (const fs::path& entry : contents) {
    fs::remove_all(entry, ec);
    if (ec) return;
  }
  fs::remove_all(path, ec);
}

// Writes the project's files into the staging folder through the exit callbacks, with
// the project's path pointing there; the path is restored whatever happens. True when
// the folder holds every file it was to hold and no save into it failed.
bool write_backup(ProjectContext* project, const std::string& staging_path, const std::string& backup_path) {
  const std::string saved_path = project->path;
  const uint64_t failures_before = save_failure_count();
  g_backing_up = project;
  g_home_path = saved_path;
  g_expected_files.clear();
  project->path = staging_path;
  bool finished = true;
  try {
    for (ExitCallback& callback : exit_callback_list())
      if (callback) callback();
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to write backup <%s>: %s; it is not kept", backup_path.c_str(), e.what());
    finished = false;
  }
  project->path = saved_path;
  g_backing_up = nullptr;
  if (!finished) return false;

  const std::string staging_full = dataGetFullPath(staging_path);
  std::vector<std::string> missing;
  for (const std::string& file : g_expected_files) {
    std::error_code ec;
    if (!fs::is_regular_file(staging_full + "/" + file, ec)) missing.push_back(file);
  }
  // A failed save into the folder counts even should a file of its name be there. Saves
  // elsewhere in the round (the gradients all projects share) answer for themselves.
  if (save_failure_count() != failures_before) {
    const std::string failed = save_failure_last_path();
    const std::string staging_name = fs::path(staging_path).filename().string();
    if (failed.find("/" + staging_name + "/") != std::string::npos) {
      const std::string file = fs::path(failed).filename().string();
      if (std::find(missing.begin(), missing.end(), file) == missing.end()) missing.push_back(file);
    }
  }
  if (!missing.empty()) {
    LOG_ERROR("The backup <%s> is not kept: %s could not be written into it", backup_path.c_str(),
              joined(missing).c_str());
    return false;
  }
  return true;
}

// One project's backup under the stamp; false when none was kept.
bool back_up_project(ProjectContext* project, const std::string& stamp) {
  const std::string home = project->path;
  const std::string home_full = dataGetFullPath(home);
  std::error_code ec;
  if (!fs::is_directory(home_full, ec)) {
    // Renamed or deleted while the editor runs: making it again would hide the loss.
    if (g_gone_reported.insert(project).second)
      LOG_ERROR("The folder of project <%s> is gone; nothing was saved there", project->name.c_str());
    return false;
  }
  g_gone_reported.erase(project);
  remove_unfinished_backups(home_full);

  const std::string name = fmt::format("{0}{1}", kBackupPrefix, stamp);
  const std::string backup_path = fmt::format("{0}/{1}", home, name);
  const std::string backup_full = dataGetFullPath(backup_path);
  if (fs::symlink_status(backup_full, ec).type() != fs::file_type::not_found) {
    // Another editor on the project (or a clock set back) wrote it this minute.
    LOG_WARNING("No backup of project <%s> in this round: <%s> exists already (another program wrote it this "
                "minute)",
                project->name.c_str(), backup_path.c_str());
    return false;
  }

  const std::string staging_path = fmt::format("{0}.{1}{2}", backup_path, static_cast<long>(getpid()), kStagingSuffix);
  StagingFolder staging(dataGetFullPath(staging_path));
  if (!staging.made()) {
    LOG_ERROR("Failed to create backup folder <%s>: %s", staging_path.c_str(), staging.error().c_str());
    return false;
  }
  bool whole = write_backup(project, staging_path, backup_path);
  if (whole) {
    if (const std::string failed = write_manifest(dataGetFullPath(staging_path)); !failed.empty()) {
      LOG_ERROR("The backup <%s> is not kept: <%s> could not be written into it (%s)", backup_path.c_str(),
                kManifestName, failed.c_str());
      whole = false;
    }
  }
  if (whole) {
    const int error = staging.RenameTo(backup_full);
    if (error == 0) {
      prune_backups(home_full, name);
      return true;
    }
    LOG_ERROR("The backup <%s> is not kept: %s", backup_path.c_str(),
              error == EEXIST || error == ENOTEMPTY ? "another program wrote a backup of that name meanwhile"
                                                    : file_error_text(error).c_str());
  }
  std::string reason;
  if (!staging.Remove(&reason)) LOG_ERROR("Failed to remove <%s>: %s", staging_path.c_str(), reason.c_str());
  return false;
}

}  // namespace

void UpdateBackups(const std::vector<ProjectContext*>& projects) {
  float now = static_cast<float>(g_process_clock_ms()) / 1000.0f;
  if (g_last_backup == 0.0f) g_last_backup = now;
  if (now - g_last_backup <= kBackupInterval) return;

  char stamp[64] = {};
  std::time_t wall = g_wall_clock();
  std::tm local{};
  localtime_r(&wall, &local);
  std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M", &local);
  LOG_INFO("Creating projects backup...%s", stamp);
  g_last_backup = now;

  ScopedExitRound round;
  for (ProjectContext* project : projects) {
    if (!project) continue;
    ScopedCurrentProject current(project);
    back_up_project(project, stamp);
  }
}

std::string project_home_path(const ProjectContext* project) {
  if (!project) return std::string();
  return project == g_backing_up ? g_home_path : project->path;
}

bool project_backup_in_progress(const ProjectContext* project) { return project && project == g_backing_up; }

void project_backup_expect_file(const std::string& file_name) {
  if (g_backing_up) g_expected_files.insert(file_name);
}

bool is_backup_folder_name(const std::string& name) {
  return name.size() == kBackupPrefix.size() + kStampDigits && name.compare(0, kBackupPrefix.size(), kBackupPrefix) == 0 &&
         all_digits(std::string_view(name).substr(kBackupPrefix.size()));
}

bool backup_folder_can_serve(const std::string& folder, std::string* why) {
  std::string reason;
  std::error_code ec;
  if (!fs::is_regular_file(folder + "/graph.json", ec)) {
    reason = "it holds no graph.json";
  } else if (fs::symlink_status(folder + "/" + kManifestName, ec).type() != fs::file_type::not_found) {
    // Written by this version: every file on its list must be there. Without a list it
    // comes from an earlier version, whole by its graph.json as it always was.
    std::string text;
    nlohmann::json manifest;
    if (dataReadWholeAbsolute(folder + "/" + kManifestName, &text))
      manifest = nlohmann::json::parse(text, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array()) {
      reason = fmt::format("its list of files <{0}> cannot be read", kManifestName);
    } else {
      std::vector<std::string> lacking;
      for (const nlohmann::json& name : manifest["files"]) {
        const std::string file = name.is_string() ? name.get<std::string>() : std::string();
        const bool plain_name = !file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos;
        if (!plain_name || !fs::is_regular_file(folder + "/" + file, ec)) lacking.push_back(file);
      }
      if (!lacking.empty()) reason = "it lacks " + joined(lacking) + ", which it was written with";
    }
  }
  if (why) *why = reason;
  return reason.empty();
}

void prune_backups(const std::string& folder, const std::string& keep) {
  std::vector<std::string> backups;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const std::string name = it->path().filename().string();
    if (is_backup_folder_name(name) && it->is_directory(type_ec) && backup_folder_can_serve(it->path().string()))
      backups.push_back(name);
  }
  if (ec) {
    LOG_ERROR("Failed to list backups in <%s>: %s", folder.c_str(), ec.message().c_str());
    return;
  }

  // The time-stamp names sort oldest first.
  std::sort(backups.begin(), backups.end());
  if (!keep.empty() && !backups.empty() && backups.back() != keep &&
      std::find(backups.begin(), backups.end(), keep) != backups.end()) {
    LOG_WARNING("The new backup <%s/%s> sorts before <%s/%s>, stamped later (was the clock set back?); it is "
                "kept beside the five newest",
                folder.c_str(), keep.c_str(), folder.c_str(), backups.back().c_str());
  }
  if (backups.size() <= kBackupsKept) return;
  for (size_t i = 0; i < backups.size() - kBackupsKept; ++i) {
    if (backups[i] == keep) continue;
    const std::string path = folder + "/" + backups[i];
    std::error_code remove_ec;
    remove_backup(path, remove_ec);
    if (remove_ec) {
      LOG_ERROR("Failed to remove backup <%s>: %s", path.c_str(), remove_ec.message().c_str());
    } else {
      LOG_INFO("Removed the old backup <%s>", path.c_str());
    }
  }
}

void remove_unfinished_backups(const std::string& folder) {
  std::vector<std::string> unfinished;  // listed first, removed after the listing
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (is_staging_name(it->path().filename().string()) &&
        it->symlink_status(type_ec).type() == fs::file_type::directory)
      unfinished.push_back(it->path().string());
  }
  for (const std::string& path : unfinished) {
    work_remove_abandoned("remove_unfinished_backups", path, true,
                          {"a backup that did not finish", "a running program is writing this backup"});
  }
}

void backups_set_clocks_for_tests(int64_t (*process_clock_ms)(), std::time_t (*wall_clock)()) {
  g_process_clock_ms = process_clock_ms ? process_clock_ms : sys_process_clock_ms;
  g_wall_clock = wall_clock ? wall_clock : real_wall_clock;
  g_last_backup = 0.0f;
  g_gone_reported.clear();
}
