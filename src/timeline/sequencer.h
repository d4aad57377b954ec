#pragma once
// The timeline as start-up and the frame driver see it: the one Sequence, the
// playback flags, each project's row, the projects active at a frame, the keyframes
// and the music.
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
