#include "timeline/sequencer.h"

#include <limits>
#include <map>

#include "engine/core/project_context.h"
#include "system/timer.h"

bool ExportVariables = false;
bool SyncToAudio = false;
int ShownFrame = 0;

Sequence& sequence_get() {
  static Sequence sequence;
  return sequence;
}

namespace {
std::map<ProjectContext*, SequenceItem>& rows() {
  static std::map<ProjectContext*, SequenceItem> table;
  return table;
}
}  // namespace

void sequencer_reset_for_tests() {
  rows().clear();
  sequence_get() = Sequence{};
  ExportVariables = false;
  SyncToAudio = false;
  ShownFrame = 0;
}

namespace Sequencer {
// Rows exist only in memory until the timeline is built; every project gets one row
// covering all frames, so every loaded project is active all the time.
SequenceItem* GetSequenceItemForProject(ProjectContext* project) {
  auto [it, inserted] = rows().try_emplace(project);
  if (inserted) it->second.ranges.push_back({0, std::numeric_limits<int>::max()});
  return &it->second;
}

std::vector<ProjectContext*> GetProjectsAtFrame(int frame) {
  std::vector<ProjectContext*> active;
  for (ProjectContext* project : ProjectList) {
    for (const auto& [first, last] : GetSequenceItemForProject(project)->ranges) {
      if (first <= frame && frame <= last) {
        active.push_back(project);
        break;
      }
    }
  }
  if (active.empty() && !ProjectList.empty()) active.push_back(ProjectList.front());
  return active;
}
}  // namespace Sequencer

// Stands in for the timeline's keyframe tracks: there are none to apply yet.
void ApplyKeyframes(double) {}

// No music playback yet: the player runs on the application clock.
void InitAudioTrack() {}

// Stands in for the music's position: the application clock while no music plays.
double MusicPositionSeconds() { return static_cast<double>(System::Timer::timerGetElapsed(1.0f)); }
