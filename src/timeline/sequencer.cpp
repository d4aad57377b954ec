#include "timeline/sequencer.h"

#include <map>

bool ExportVariables = false;
bool SyncToAudio = false;

Sequence& sequence_get() {
  static Sequence sequence;
  return sequence;
}

namespace Sequencer {
// Rows exist only in memory until the timeline is built; every project gets the
// default range.
SequenceItem* GetSequenceItemForProject(ProjectContext* project) {
  static std::map<ProjectContext*, SequenceItem> rows;
  auto [it, inserted] = rows.try_emplace(project);
  if (inserted) it->second.ranges.push_back({0, 300});
  return &it->second;
}
}  // namespace Sequencer

// No music playback yet: the player runs on the application clock.
void InitAudioTrack() {}
