#pragma once
// The timeline as start-up and the frame driver see it: the one Sequence, the
// playback flags, each project's row, the projects active at a frame, the keyframes,
// the music and the timeline file.
#include <string>
#include <utility>
#include <vector>

class ProjectContext;

struct Sequence {
  int current_frame = 0;
  int frames_per_second = 100;
  bool ExportTimeToGlobal = false;
};
Sequence& sequence_get();

extern bool ExportVariables;
extern bool SyncToAudio;
// The frame the timeline window last settled on (editor mode).
extern int ShownFrame;

// A project's row: its frame ranges (both ends included).
struct SequenceItem {
  std::vector<std::pair<int, int>> ranges;
};

namespace Sequencer {
// Finds or creates the project's row; a new row covers every frame from 0 on.
SequenceItem* GetSequenceItemForProject(ProjectContext* project);
// Every project of ProjectList, in list order, with a range holding the frame; the
// first project of the list when none has (empty only when the list is).
std::vector<ProjectContext*> GetProjectsAtFrame(int frame);
}  // namespace Sequencer

// Sets every keyframed variable of every project to its value at the frame; leaves
// the current project as it found it.
void ApplyKeyframes(double frame);

// Starts the music (player mode without "-record").
void InitAudioTrack();
// The music's playback position in seconds.
double MusicPositionSeconds();

// Test hook: no rows, the flags and the sequence as at program start.
void sequencer_reset_for_tests();


// sequencer.json, the timeline file of every project. Main thread only.
// - Load reads the project's own entry of "projects" (its "ranges", or the older
//   "frame_start"/"frame_end" pair) into the current project's row and keeps the rest
//   of the file for saving. A missing file is logged and changes nothing. A file that
//   is not JSON, or whose entry holds anything that cannot be taken (a frame number
//   that is not a 32-bit integer is refused, never wrapped), is logged, leaves the row
//   as it was and is marked as not loaded whole (system/file_load_status.h).
// - Save writes the current project's file as it was read, with the rows of this run's
//   projects in their entries; the file is written whole or not at all, and a failed
//   write is logged and answered false.
namespace SequencerManager {
// path: relative to the asset base folder.
bool Load(const std::string& path);
// full_path: a plain file path.
bool Save(const std::string& full_path);
}  // namespace SequencerManager
