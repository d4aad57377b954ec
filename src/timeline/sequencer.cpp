#include "timeline/sequencer.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "engine/core/project_context.h"
#include "system/data_file.h"
#include "system/file_write.h"
#include "system/log.h"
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

// Stands in for the full timeline file until keyframes, music and the timeline window
// exist: the project rows and the "global" settings are kept, nothing else.
namespace SequencerManager {
namespace {
nlohmann::json& kept_global() {
  static nlohmann::json global = nlohmann::json::object();
  return global;
}

bool read_int(const nlohmann::json& object, const char* key, int& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  out = it->get<int>();
  return true;
}
}  // namespace

bool Load(const std::string& path) {
  if (!CurrentProject) return false;
  int size = 0;
  char* data = dataLoadFile(path, &size);
  if (!data) return false;
  std::string text(data, static_cast<size_t>(size));
  std::free(data);
  nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) {
    LOG_ERROR("Failed to parse sequencer file <%s>", path.c_str());
    return false;
  }
  std::vector<std::pair<int, int>> ranges;
  bool found = false;
  auto projects = file.find("projects");
  if (projects != file.end() && projects->is_array()) {
    for (const nlohmann::json& entry : *projects) {
      if (!entry.is_object() || entry.value("name", nlohmann::json()) != CurrentProject->name) continue;
      found = true;
      auto stored = entry.find("ranges");
      if (stored != entry.end() && stored->is_array()) {
        for (const nlohmann::json& range : *stored) {
          std::pair<int, int> frames;
          if (!range.is_object() || !read_int(range, "frame_start", frames.first) ||
              !read_int(range, "frame_end", frames.second)) {
            LOG_ERROR("Malformed range of project <%s> in <%s>", CurrentProject->name.c_str(), path.c_str());
            return false;
          }
          ranges.push_back(frames);
        }
      } else {
        std::pair<int, int> frames;
        if (read_int(entry, "frame_start", frames.first) && read_int(entry, "frame_end", frames.second)) {
          ranges.push_back(frames);
        }
      }
      break;
    }
  }
  auto global = file.find("global");
  if (global != file.end() && global->is_object()) kept_global() = *global;
  if (found) Sequencer::GetSequenceItemForProject(CurrentProject)->ranges = ranges;
  return true;
}

bool Save(const std::string& full_path) {
  nlohmann::json file;
  file["global"] = kept_global();
  file["projects"] = nlohmann::json::array();
  for (ProjectContext* project : ProjectList) {
    nlohmann::json entry;
    entry["name"] = project->name;
    const SequenceItem* row = Sequencer::GetSequenceItemForProject(project);
    for (const auto& [first, last] : row->ranges) {
      entry["ranges"].push_back({{"frame_start", first}, {"frame_end", last}});
    }
    file["projects"].push_back(entry);
  }
  if (dataWriteFileAtomic(full_path, file.dump(4)) != FileWriteResult::Ok) {
    LOG_ERROR("Failed to save sequencer file <%s>", full_path.c_str());
    return false;
  }
  return true;
}
}  // namespace SequencerManager
