#pragma once
// Loading the projects named at start-up: each project of ProjectList, made current in
// turn, gets its resources, the gradients of the "global" project, the null object
// "global/null_object", its graph under a root group named "Root", and its timeline.
// - Under "-load_backup" each project loads from its newest "backup_" folder; its path
//   is put back afterwards, so saving writes to the project folder.
// - In player mode the loader image "dummy.png" is presented as the first project
//   begins to load, then again before a project once kLoaderImagePeriod has passed since
//   the last time (a present copies the whole window: one per project would cost more
//   than small projects take to load); the count is logged ("Loader image presented %d
//   times while %d projects loaded"). Start-up presents it once before that too
//   (app_present_loader_image), so the window shows it while the renderer's programs
//   compile. It is loaded once, as texture "loader".
// - A graph that cannot be loaded ends the program with exit code 10, after the graph
//   loader's error line.
// - A quit signal (SIGINT, SIGTERM) while the projects load ends the program at the next
//   project, the next resource entry, the next component the graph loader resolves or
//   the next object of the timeline file being read, with exit code 0 and one warning
//   line, saving nothing: nothing was edited yet.
// - The project current before the call is current again afterwards.
// Main thread only; start-up calls fx_setup_ctx once.
#include <chrono>
#include <string>

// Where the loader image is, relative to the asset folder.
inline constexpr const char* kLoaderImagePath = "dummy.png";
// The loader image is presented again while projects load at most this often.
inline constexpr std::chrono::milliseconds kLoaderImagePeriod{250};
inline constexpr int kExitGraphLoadFailed = 10;

void fx_setup_ctx(int render_width, int render_height);
// Presents the loader image now (player mode; the window is open). Logs
// "Loader image presented" when it did.
void app_present_loader_image();
// Removes what saves that never finished left in the project folder and its "backup_"
// folders (the temporary "graph.json.<pid>-<n>.tmp" of a process killed while it saved;
// dataRemoveUnfinishedWrites logs each), never the temporary file of a save that another
// running program is making. Start-up calls it for every project and the "global" one
// before anything is read from them.
void remove_unfinished_saves(const std::string& project_path);
// The project path followed by its newest backup folder ("{path}/backup_..."), or the
// path unchanged when the folder has no backup or cannot be listed (logged).
std::string find_latest_backup(const std::string& project_path);
// Exit callback: saves the current project's timeline to its sequencer.json, unless
// the file did not load whole or, in player mode, the timeline is as it was once every
// project had loaded (fx_setup_ctx notes it).
void save_sequencer_callback();
