#pragma once
// Loading the projects named at start-up: each project of ProjectList, made current in
// turn, gets its resources, the gradients of the "global" project, the null object
// "global/null_object", its graph under a root group named "Root", and its timeline.
// - Under "-load_backup" each project loads from its newest whole backup
//   (find_latest_backup); its path is put back afterwards, so saving writes to the
//   project folder. The editor first copies the project's own files, which this run's
//   saves would replace with the backup's content, into "<project>/before-load-backup-
//   <YYYYMMDD-hhmmss>" (a name no pruning and no "-load_backup" takes; "-2", "-3", ...
//   when taken), with one line:
//     The files of project <demo> were kept in <projects/demo/before-load-backup-20260101-120000> before this run saves the backup's content over them
//   When they cannot be copied (an error line says why), nothing of the run is saved
//   over them: they count as files that did not load whole, and every exit logs "Not
//   saving the files of project <demo>: ..." and counts a failed save.
// - In player mode the loader image "dummy.png" is presented as the first project
//   begins to load, then again before a project once kLoaderImagePeriod has passed since
//   the last time (a present copies the whole window: one per project would cost more
//   than small projects take to load); the count is logged ("Loader image presented %d
//   times while %d projects loaded"). Start-up presents it once before that too
//   (app_present_loader_image), so the window shows it while the renderer's programs
//   compile. It is loaded once, as texture "loader".
// - A graph that cannot be loaded ends the program with exit code 10, after the graph
//   loader's error line.
// - A quit signal (SIGINT, SIGTERM, SIGHUP) while the projects load ends the program at
//   the next project, the next resource entry, the next component the graph loader
//   resolves or the next object of the timeline file being read, with exit code 0 and one
//   warning line, saving nothing: nothing was edited yet. Start-up ends the same way when
//   the signal comes while the window opens (the editor reads its state file then) or
//   stops the load of the variable tree before the projects.
// - The project current before the call is current again afterwards.
// Main thread only; start-up calls fx_setup_ctx once.
#include <chrono>
#include <string>

class ProjectContext;

// Where the loader image is, relative to the asset folder.
inline constexpr const char* kLoaderImagePath = "dummy.png";
// The loader image is presented again while projects load at most this often.
inline constexpr std::chrono::milliseconds kLoaderImagePeriod{250};
inline constexpr int kExitGraphLoadFailed = 10;

void fx_setup_ctx(int render_width, int render_height);
// Once a quit signal came while loading (start-up's variable tree, then every project):
// logs "The program was asked to end while loading project <%s>; it ends now and saves
// nothing" and ends the program with exit code 0, saving nothing. Else nothing.
void app_end_if_asked_while_loading(const ProjectContext* context);
// Presents the loader image now (player mode; the window is open). Logs
// "Loader image presented" when it did.
void app_present_loader_image();
// Removes what saves that never finished left in the project folder and its backup
// folders (the temporary "graph.json.<pid>-<n>.tmp" of a process killed while it saved;
// dataRemoveUnfinishedWrites logs each), and the staging folders of backups that never
// finished (remove_unfinished_backups, project_backups.h), never what another running
// program is writing. Start-up calls it for every project and the "global" one before
// anything is read from them.
void remove_unfinished_saves(const std::string& project_path);
// The project path followed by its newest backup that can be loaded
// ("{path}/backup_<12 digits>", whole: backup_folder_can_serve, project_backups.h), or
// the path unchanged when there is none or the folder cannot be listed (one line). Only
// the program's own backup names count: a folder "backup_mine" is never opened. Each
// newer backup passed over gets one warning with the reason ("Passing over the backup
// <projects/demo/backup_202401011200>: it holds no graph.json"), and so does the fall-back to the project
// folder, unless `quiet` (for a look that the project's loading makes again).
std::string find_latest_backup(const std::string& project_path, bool quiet = false);
// Exit callback: saves the current project's timeline to its sequencer.json, unless
// the file did not load whole or, in player mode, the timeline is as it was once every
// project had loaded (fx_setup_ctx notes it).
void save_sequencer_callback();
