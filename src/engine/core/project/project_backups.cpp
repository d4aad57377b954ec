#include "engine/core/project/project_backups.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "engine/core/project_context.h"
#include "system/app_state.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/timer.h"

namespace {

namespace fs = std::filesystem;

constexpr float kBackupInterval = 180.0f;
constexpr size_t kBackupsKept = 5;

float g_last_backup = 0.0f;
int64_t (*g_process_clock_ms)() = sys_process_clock_ms;
std::time_t real_wall_clock() { return std::time(nullptr); }
std::time_t (*g_wall_clock)() = real_wall_clock;

// The project whose backup is being written, and its own folder meanwhile.
const ProjectContext* g_backing_up = nullptr;
std::string g_home_path;

bool is_backup_name(const std::string& name) { return name.size() >= 7 && name.compare(0, 7, "backup_") == 0; }

// Writes the project's files into the backup folder through the exit callbacks,
// with the project's path pointing there; the path is restored whatever happens.
void write_backup(ProjectContext* project, const std::string& backup_path) {
  std::string saved_path = project->path;
  g_backing_up = project;
  g_home_path = saved_path;
  project->path = backup_path;
  try {
    for (ExitCallback& callback : exit_callback_list())
      if (callback) callback();
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to write backup <%s>: %s", backup_path.c_str(), e.what());
  }
  project->path = saved_path;
  g_backing_up = nullptr;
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
    std::string backup_path = fmt::format("{0}/backup_{1}", project->path, stamp);
    std::error_code ec;
    bool created = fs::create_directories(dataGetFullPath(backup_path), ec);
    if (ec) {
      LOG_ERROR("Failed to create backup folder <%s>: %s", backup_path.c_str(), ec.message().c_str());
      continue;
    }
    if (created) write_backup(project, backup_path);
    prune_backups(dataGetFullPath(project->path));
  }
}

std::string project_home_path(const ProjectContext* project) {
  if (!project) return std::string();
  return project == g_backing_up ? g_home_path : project->path;
}

bool project_backup_in_progress(const ProjectContext* project) { return project && project == g_backing_up; }

void prune_backups(const std::string& folder) {
  std::vector<std::string> backups;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && is_backup_name(it->path().filename().string()))
      backups.push_back(it->path().string());
  }
  if (ec) {
    LOG_ERROR("Failed to list backups in <%s>: %s", folder.c_str(), ec.message().c_str());
    return;
  }

  // The time-stamp names sort oldest first.
  std::sort(backups.begin(), backups.end());
  if (backups.size() <= kBackupsKept) return;
  for (size_t i = 0; i < backups.size() - kBackupsKept; ++i) {
    std::error_code remove_ec;
    fs::remove_all(backups[i], remove_ec);
    if (remove_ec)
      LOG_ERROR("Failed to remove backup <%s>: %s", backups[i].c_str(), remove_ec.message().c_str());
  }
}

void backups_set_clocks_for_tests(int64_t (*process_clock_ms)(), std::time_t (*wall_clock)()) {
  g_process_clock_ms = process_clock_ms ? process_clock_ms : sys_process_clock_ms;
  g_wall_clock = wall_clock ? wall_clock : real_wall_clock;
  g_last_backup = 0.0f;
}
