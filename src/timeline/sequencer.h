#pragma once
// The timeline as start-up and the frame driver see it: the one Sequence, the
// playback flags, each project's row and the music start.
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
