#pragma once
// The timeline as start-up and the frame driver see it: the one Sequence, the
// playback flags, each project's row and the music start.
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

// A project's row: its frame ranges (both ends included).
struct SequenceItem {
  std::vector<std::pair<int, int>> ranges;
};

namespace Sequencer {
// Finds or creates the project's row; a new row covers frames 0 to 300.
SequenceItem* GetSequenceItemForProject(ProjectContext* project);
}  // namespace Sequencer

// Starts the music (player mode without "-record").
void InitAudioTrack();

// sequencer.json, the timeline file of every project. Main thread only.
// - Load reads the project's own entry of "projects" (its "ranges", or the older
//   "frame_start"/"frame_end" pair) into the current project's row and keeps the
//   file's "global" settings for saving; a missing or malformed file is logged and
//   changes nothing.
// - Save writes the kept settings and every project's row; the file is written whole
//   or not at all, and a failed write is logged and answered false.
namespace SequencerManager {
// path: relative to the asset base folder.
bool Load(const std::string& path);
// full_path: a plain file path.
bool Save(const std::string& full_path);
}  // namespace SequencerManager
