#pragma once
// Project backups: every 180 seconds of the process clock the editor writes the
// current state of every loaded project into "<project>/backup_YYYYMMDDhhmm" (local
// time) through the exit callbacks, and keeps the five newest backup folders.
// - The first cycle comes one interval after the first UpdateBackups call.
// - A backup folder that already exists (two cycles in one minute) is not written
//   again.
// - File-system errors (a missing folder, no permission, a full disk) are logged
//   and that project is skipped; nothing is thrown to the frame.
// - Each cycle is one exit round (system/app_state.h): a file all projects share is
//   written once per cycle.
// - The current project and each project's path are restored afterwards.
// Main thread only.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class ProjectContext;

// One step of the backup schedule; the frame driver calls it every editor frame.
void UpdateBackups(const std::vector<ProjectContext*>& projects);
// While a project's backup is written its path points at the backup folder: these
// tell the callbacks so. The project's own folder (its path at any other time), and
// whether its backup is being written now.
std::string project_home_path(const ProjectContext* project);
bool project_backup_in_progress(const ProjectContext* project);
// Removes all but the five newest "backup_" folders of a project folder (full path).
void prune_backups(const std::string& folder);

// Test hook: the process clock (milliseconds) and the wall clock that names the
// folders; nullptr restores the real one. Also restarts the schedule.
void backups_set_clocks_for_tests(int64_t (*process_clock_ms)(), std::time_t (*wall_clock)());
