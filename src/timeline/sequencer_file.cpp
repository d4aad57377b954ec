#include "timeline/sequencer_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/core/project_context.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/log.h"
#include "timeline/sequence.h"

namespace {
// Each project's timeline file as read, for what the stand-in does not model.
std::map<ProjectContext*, nlohmann::json>& kept_files() {
  static std::map<ProjectContext*, nlohmann::json> files;
  return files;
}

// The "global" settings last read: the one timeline's, for a project without a file.
nlohmann::json& shared_global() {
  static nlohmann::json global = nlohmann::json::object();
  return global;
}
}  // namespace

void sequencer_file_reset_for_tests() {
  kept_files().clear();
  shared_global() = nlohmann::json::object();
}

// Stands in for the full timeline file until keyframes, music and the timeline window
// exist: the project rows are read and written; everything else of a project's file
// (its "global" settings, the entries of projects not loaded in this run, keys the
// stand-in does not know) is kept as read and written back unchanged.
namespace SequencerManager {
namespace {
using nlohmann::json;

enum class IntRead { Absent, Ok, NotInteger, OutOfRange };

// Frame numbers are 32-bit integers: anything else is refused, never wrapped.
IntRead read_int(const json& object, const char* key, int& out) {
  auto it = object.find(key);
  if (it == object.end()) return IntRead::Absent;
  if (!it->is_number_integer()) return IntRead::NotInteger;
  const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX)
                                             : it->get<int64_t>() >= INT32_MIN && it->get<int64_t>() <= INT32_MAX;
  if (!fits) return IntRead::OutOfRange;
  out = static_cast<int>(it->get<int64_t>());
  return IntRead::Ok;
}

// Reads one frame number of the project's entry; logs and marks the file when it is
// there but cannot be taken.
bool read_frame(const json& object, const char* key, int& out, const std::string& path, const std::string& project,
                bool required) {
  switch (read_int(object, key, out)) {
    case IntRead::Ok:
      return true;
    case IntRead::Absent:
      if (!required) return false;
      LOG_ERROR("Sequencer file <%s>: \"%s\" of project <%s> is missing", path.c_str(), key, project.c_str());
      fileLoadMarkFailed(path, fmt::format("\"{0}\" of project <{1}> is missing", key, project));
      return false;
    case IntRead::NotInteger:
      LOG_ERROR("Sequencer file <%s>: \"%s\" of project <%s> must be an integer; not taken", path.c_str(), key,
                project.c_str());
      fileLoadMarkFailed(path, fmt::format("\"{0}\" of project <{1}> is not an integer", key, project));
      return false;
    case IntRead::OutOfRange:
    default:
      LOG_ERROR("Sequencer file <%s>: \"%s\" of project <%s> is out of range (%s); not taken", path.c_str(), key,
                project.c_str(), object[key].dump().c_str());
      fileLoadMarkFailed(path, fmt::format("\"{0}\" of project <{1}> is out of range: {2}", key, project,
                                           object[key].dump()));
      return false;
  }
}

// Reads the project's entry into its ranges; false (logged, file marked) when any of it
// cannot be taken, and then nothing of it is.
bool read_entry(const json& entry, const std::string& path, const std::string& project,
                std::vector<FrameRange>& ranges) {
  auto stored = entry.find("ranges");
  if (stored == entry.end()) {
    // The older form: one range as "frame_start" and "frame_end" of the entry.
    FrameRange frames;
    const bool has_start = entry.contains("frame_start");
    const bool has_end = entry.contains("frame_end");
    if (!has_start && !has_end) return true;
    if (!read_frame(entry, "frame_start", frames.first, path, project, true) ||
        !read_frame(entry, "frame_end", frames.last, path, project, true)) {
      return false;
    }
    ranges.push_back(frames);
    return true;
  }
  if (!stored->is_array()) {
    LOG_ERROR("Sequencer file <%s>: \"ranges\" of project <%s> must be an array", path.c_str(), project.c_str());
    fileLoadMarkFailed(path, fmt::format("\"ranges\" of project <{0}> is not an array", project));
    return false;
  }
  for (const json& range : *stored) {
    if (!range.is_object()) {
      LOG_ERROR("Malformed range of project <%s> in <%s>", project.c_str(), path.c_str());
      fileLoadMarkFailed(path, fmt::format("a range of project <{0}> is not an object", project));
      return false;
    }
    FrameRange frames;
    if (!read_frame(range, "frame_start", frames.first, path, project, true) ||
        !read_frame(range, "frame_end", frames.last, path, project, true)) {
      return false;
    }
    ranges.push_back(frames);
  }
  return true;
}
}  // namespace

bool Load(const std::string& path) {
  if (!CurrentProject) return false;
  Sequencer::GetSequence();
  int size = 0;
  char* data = dataLoadFile(path, &size);
  if (!data) return false;
  std::string text(data, static_cast<size_t>(size));
  std::free(data);
  json file = json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) {
    LOG_ERROR("Failed to parse sequencer file <%s>", path.c_str());
    fileLoadMarkFailed(path, file.is_discarded() ? "not valid JSON" : "the top level is not an object");
    return false;
  }
  auto global = file.find("global");
  if (global != file.end() && !global->is_object()) {
    LOG_ERROR("Sequencer file <%s>: \"global\" must be an object", path.c_str());
    fileLoadMarkFailed(path, "\"global\" is not an object");
  }
  kept_files()[CurrentProject] = file;
  if (global != file.end() && global->is_object()) shared_global() = *global;

  auto projects = file.find("projects");
  if (projects == file.end()) return true;
  if (!projects->is_array()) {
    LOG_ERROR("Sequencer file <%s>: \"projects\" must be an array", path.c_str());
    fileLoadMarkFailed(path, "\"projects\" is not an array");
    return false;
  }
  for (const json& entry : *projects) {
    auto name = entry.is_object() ? entry.find("name") : entry.end();
    if (!entry.is_object() || name == entry.end() || *name != CurrentProject->name) continue;
    std::vector<FrameRange> ranges;
    if (!read_entry(entry, path, CurrentProject->name, ranges)) return false;
    Sequencer::GetSequenceItemForProject(CurrentProject)->ranges = ranges;
    return true;
  }
  return true;
}

bool Save(const std::string& full_path) {
  json file = json::object();
  auto kept = kept_files().find(CurrentProject);
  if (kept != kept_files().end()) file = kept->second;
  if (!file.contains("global")) file["global"] = shared_global();
  if (!file.contains("projects") || !file["projects"].is_array()) file["projects"] = json::array();

  // Entries of this run's projects get their rows; the others stay as they were.
  json& entries = file["projects"];
  std::vector<bool> written(ProjectList.size(), false);
  auto row_of = [](ProjectContext* project) {
    json ranges = json::array();
    for (const FrameRange& range : Sequencer::GetSequenceItemForProject(project)->ranges) {
      ranges.push_back({{"frame_start", range.first}, {"frame_end", range.last}});
    }
    return ranges;
  };
  for (json& entry : entries) {
    if (!entry.is_object() || !entry.contains("name")) continue;
    for (size_t i = 0; i < ProjectList.size(); ++i) {
      if (written[i] || entry["name"] != ProjectList[i]->name) continue;
      json ranges = row_of(ProjectList[i]);
      entry.erase("frame_start");
      entry.erase("frame_end");
      if (!ranges.empty() || entry.contains("ranges")) entry["ranges"] = std::move(ranges);
      written[i] = true;
      break;
    }
  }
  for (size_t i = 0; i < ProjectList.size(); ++i) {
    if (written[i]) continue;
    json entry{{"name", ProjectList[i]->name}};
    json ranges = row_of(ProjectList[i]);
    if (!ranges.empty()) entry["ranges"] = std::move(ranges);
    entries.push_back(std::move(entry));
  }
  if (dataWriteFileAtomic(full_path, file.dump(4)) != FileWriteResult::Ok) {
    LOG_ERROR("Failed to save sequencer file <%s>", full_path.c_str());
    return false;
  }
  return true;
}
}  // namespace SequencerManager
