#pragma once
// Project backups: every 180 seconds of the process clock the editor writes the
// current state of every loaded project into "<project>/backup_YYYYMMDDhhmm" (local
// time) through the exit callbacks, and keeps the five newest backups.
// - The first cycle comes one interval after the first UpdateBackups call.
// - Only a folder named "backup_" and twelve digits is a backup, for the pruning and for
//   "-load_backup" alike: a user's "backup_notes" is never removed nor opened.
// - A backup is written into a staging folder "backup_YYYYMMDDhhmm.<process id>.partial"
//   (not a backup by name), which its writer holds locked, and is renamed to its name
//   only when it holds every file the callbacks were to write there (each file they ask
//   exit_save_allowed about, exit_save_guard.h) and no save into it failed
//   (system/save_failures.h), with a list of the files it holds, "manifest.json"
//   ({"files": ["graph.json", ...]}), written into it last. One that missed a file is
//   removed, with one line naming the file. A cycle killed midway thus leaves only a staging folder; the next cycle
//   and the next start remove it (remove_unfinished_backups), unless a running program
//   still holds it.
// - A backup folder that already exists (two cycles, or two editors, in one minute) is
//   not written again; one warning says so:
//     No backup of project <demo> in this round: <projects/demo/backup_202401011200> exists already (another program wrote it this minute)
// - A backup is whole (backup_folder_can_serve) when it holds a graph.json and, when it
//   has a "manifest.json", every file that list names; one without the list comes from
//   an earlier version and is whole by its graph.json alone.
// - Pruning follows only a backup written whole: it keeps the five newest backups by
//   name, counting only whole ones (one that is not, from an earlier version or cut
//   short, is never removed), removes a backup's list last, so that a removal cut short
//   leaves a folder that no longer counts, and never removes the one just written,
//   even when a clock set back stamps it older than the rest (one line says so).
// - A project whose folder is gone (renamed or deleted while the editor runs) gets no
//   folder made again: one line says so, once until the folder is back.
// - Other file-system errors are logged and that project is skipped; nothing is thrown
//   to the frame.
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
// While a project's backup is written its path points at the backup's staging folder:
// these tell the callbacks so. The project's own folder (its path at any other time),
// and whether its backup is being written now.
std::string project_home_path(const ProjectContext* project);
bool project_backup_in_progress(const ProjectContext* project);
// The backup being written must hold `file_name` ("graph.json") when its callbacks are
// done, or it is not kept. Nothing happens when no backup is being written.
void project_backup_expect_file(const std::string& file_name);

// "backup_" followed by exactly twelve digits: the names backups are written under.
bool is_backup_folder_name(const std::string& name);
// Whether a backup folder (full path) is whole and can be loaded from (above); when not,
// `why` receives the reason ("it holds no graph.json", "it lacks <resources.json>, which
// it was written with").
bool backup_folder_can_serve(const std::string& folder, std::string* why = nullptr);
// Removes all but the five newest whole backups of a project folder (full path); `keep`
// (a folder name) is never removed.
void prune_backups(const std::string& folder, const std::string& keep = std::string());
// Removes the staging folders that backups which never finished left in a project
// folder (full path), each with one warning:
//   Removed <assets/projects/demo/backup_202401011200.4242.partial>: a backup that did not finish left it
// one that a running program is writing stays, with one info line. A missing folder
// removes nothing.
void remove_unfinished_backups(const std::string& folder);

// Test hook: the process clock (milliseconds) and the wall clock that names the
// folders; nullptr restores the real one. Also restarts the schedule and forgets which
// projects were reported gone.
void backups_set_clocks_for_tests(int64_t (*process_clock_ms)(), std::time_t (*wall_clock)());
