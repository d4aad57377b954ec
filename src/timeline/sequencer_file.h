#pragma once
// sequencer.json, the timeline file of every project: the timeline's settings ("global"),
// the frame ranges of every project of the list ("projects") and the keyframes of the
// saving project's components ("components"). Main thread only.
// - Load reads the file with the project being loaded current: it takes the settings
//   (the last project loaded wins: there is one timeline), the current project's own
//   entry of "projects" and the keyframes of its components. It makes the Sequence
//   first, whether or not the file exists. A missing file is logged by the asset
//   reader and answered false. The whole document is checked before anything is taken:
//   text that is not JSON, a "global" without "frame_end", "frame_current",
//   "loop_start" or "loop_end", a value of the wrong JSON type or a number out of its
//   range (never wrapped) is logged as "Malformed sequencer file <path>: <what and
//   where>", marks the file as not loaded whole (it is then not written at exit) and
//   changes nothing. Unknown component or variable uuids are warned about and passed
//   over; the rest loads. Loading merges into the keyframes already there. The entry of
//   a component that is not in the graph (the graph loader skipped it: its type is
//   unknown or not built) is kept as read, and the project's saves write it back where
//   it stood: after the graph component whose entry it followed in the file.
//   Keyframes load in time that grows with their number. A quit signal (SIGINT,
//   SIGTERM) that comes while the file is parsed or read stops the load before it
//   applies anything: logged, answered false, nothing changed; the project loader
//   then ends the program.
// - Save writes the current project's file: the settings, every project's ranges
//   (an entry without "ranges" for a row without any) and every component of the
//   project's graph with its keyframed variables, the kept entries among them (those
//   whose neighbour left the graph last). Keys are sorted, two spaces per
//   level. The file is written whole or not at all; a failed write is logged and
//   answered false. In player mode, whose start-up forces "Export Variables" and
//   "Export Time To Global", the values the file held are written back for those two.
// - RememberLoadedState notes what every project's file would hold, once every project
//   has loaded (the project loader calls it once); ChangedSinceLoad tells whether the
//   current project's changed since. Neither makes rows or logs. The player, which
//   edits nothing, saves at exit only when it did, so an unchanged file keeps its bytes.
// - Every file holds every project's ranges: that part is built once for all files
//   while an exit round runs (system/app_state.h) and once by RememberLoadedState, so an
//   exit, a backup or the end of loading costs what the project count is, not its
//   square (the bytes the editor writes aside: each file names every project).
// - "frame_end", "loop_start" and "loop_end" are stored as unsigned 32-bit readings of
//   their int (-5 is 4294967291); uuids are 64-bit and read from signed or unsigned
//   JSON integers.
// - Where files go: the exit save, the node editor's save and the sequencer window's
//   "Save" all write to SavePath, the asset base path followed by the project's
//   "{path}/sequencer.json", which is where Load reads from. Text is what Save writes,
//   for savers that write the file their own way (the window's "Save").
#include <cstdint>
#include <string>

class ProjectContext;

namespace SequencerManager {
// path: relative to the asset base folder.
bool Load(const std::string& path);
// full_path: a plain file path.
bool Save(const std::string& full_path);
// The current project's file as Save writes it (the rows rebuilt for it first); empty
// without a current project.
std::string Text();
// The asset base path followed by the project's "{path}/sequencer.json".
std::string SavePath(const ProjectContext* project);
// The node editor's graph-saving button: the current project's file at its SavePath.
bool SaveCurrentProject();
// Notes every project's timeline as its file would hold it now.
void RememberLoadedState();
// Whether the current project's timeline differs from what RememberLoadedState noted;
// true when nothing was noted for it, false without a current project.
bool ChangedSinceLoad();
}  // namespace SequencerManager

// Test hook: no file read yet.
void sequencer_file_reset_for_tests();
// Test hook: the project entries of "projects" built since that reset (a file's text
// holds one per project of the list).
uint64_t sequencer_file_project_entries_built();
