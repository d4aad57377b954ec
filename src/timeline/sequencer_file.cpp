#include "timeline/sequencer_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/json_parse_quit.h"
#include "system/file_write.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/save_failures.h"
#include "timeline/keyframes.h"
#include "timeline/music.h"
#include "timeline/sequence.h"

namespace {

using nlohmann::json;

// What the file says, checked whole before any of it is taken.
struct StoredSettings {
  bool export_time_to_global = false;
  bool export_variables = false;
  int32_t frame_end = 0;
  int32_t frame_current = 0;
  int32_t loop_start = 0;
  int32_t loop_end = 0;
  bool loop_enabled = false;
  int32_t view_frame_start = 0;
  float view_frame_range = 0.4f;
  std::string audio_track_name;
  bool preview_selected_layer = false;
  bool auto_keyframe_enabled = true;
};

struct StoredProject {
  enum class Frames { None, Ranges, FirstRange };
  std::string name;
  Frames frames = Frames::None;
  std::vector<FrameRange> ranges;  // FirstRange: the one range of the older form
};

struct StoredVariable {
  uint64_t uuid = 0;
  bool active = true;
  bool interpolated = true;
  bool linear = false;
  bool spherical = false;
  std::vector<Keyframe> keyframes;  // frame, value and easing as read
};

struct StoredComponent {
  uint64_t uuid = 0;
  std::vector<StoredVariable> variables;
};

struct StoredFile {
  std::optional<StoredSettings> settings;
  std::vector<StoredProject> projects;
  std::vector<StoredComponent> components;
};

// Reads the members of one JSON object; the first fault is kept as "at <where>: <what>".
class ObjectReader {
 public:
  ObjectReader(const json& object, std::string where, std::string& error)
      : object_(object), where_(std::move(where)), error_(error) {}

  bool Bool(const char* key, bool& out) {
    const json* value = Find(key);
    if (!value) return true;
    if (!value->is_boolean()) return Fail(key, "must be a boolean");
    out = value->get<bool>();
    return true;
  }
  bool String(const char* key, std::string& out, bool required) {
    const json* value = Find(key);
    if (!value) return !required || Fail(key, "is missing");
    if (!value->is_string()) return Fail(key, "must be a string");
    out = value->get<std::string>();
    return true;
  }
  // An integer from lowest to highest; above INT32_MAX it is the unsigned 32-bit
  // reading of a negative int.
  bool Int(const char* key, int32_t& out, bool required, int64_t lowest = INT32_MIN, int64_t highest = INT32_MAX) {
    const json* value = Find(key);
    if (!value) return !required || Fail(key, "is missing");
    if (!value->is_number_integer()) return Fail(key, "must be an integer");
    const bool fits = value->is_number_unsigned() ? value->get<uint64_t>() <= static_cast<uint64_t>(highest)
                                                  : value->get<int64_t>() >= lowest && value->get<int64_t>() <= highest;
    if (!fits) return Fail(key, "is out of range: " + value->dump());
    out = static_cast<int32_t>(static_cast<uint32_t>(value->get<int64_t>()));
    return true;
  }
  bool UnsignedReading(const char* key, int32_t& out) { return Int(key, out, true, INT32_MIN, UINT32_MAX); }
  bool Float(const char* key, float& out, bool required) {
    const json* value = Find(key);
    if (!value) return !required || Fail(key, "is missing");
    if (!value->is_number()) return Fail(key, "must be a number");
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) return Fail(key, "is out of range: " + value->dump());
    out = static_cast<float>(number);
    return true;
  }
  // 64 bits, written unsigned; signed integers are taken as the same bits.
  bool Uuid(const char* key, uint64_t& out) {
    const json* value = Find(key);
    if (!value) return Fail(key, "is missing");
    if (!value->is_number_integer()) return Fail(key, "must be an integer");
    out = value->is_number_unsigned() ? value->get<uint64_t>() : static_cast<uint64_t>(value->get<int64_t>());
    return true;
  }
  // Null when absent (then nothing to read); a member of another type is a fault.
  const json* Array(const char* key, bool& ok) {
    const json* value = Find(key);
    ok = !value || value->is_array() || Fail(key, "must be an array");
    return ok ? value : nullptr;
  }
  const json* Object(const char* key, bool& ok) {
    const json* value = Find(key);
    ok = !value || value->is_object() || Fail(key, "must be an object");
    return ok ? value : nullptr;
  }
  bool Has(const char* key) const { return object_.contains(key); }

 private:
  const json* Find(const char* key) const {
    auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }
  bool Fail(const char* key, const std::string& what) {
    error_ = fmt::format("at {0}: \"{1}\" {2}", where_, key, what);
    return false;
  }

  const json& object_;
  std::string where_;
  std::string& error_;
};

bool element_is_object(const json& element, const std::string& where, std::string& error) {
  if (element.is_object()) return true;
  error = fmt::format("at {0}: must be an object", where);
  return false;
}

// The uuid of a "components" entry that passed read_component.
uint64_t entry_uuid(const json& entry) {
  const json& uuid = entry["uuid"];
  return uuid.is_number_unsigned() ? uuid.get<uint64_t>() : static_cast<uint64_t>(uuid.get<int64_t>());
}

bool read_settings(const json& global, StoredSettings& out, std::string& error) {
  ObjectReader in(global, "global", error);
  return in.Bool("export_time_to_global", out.export_time_to_global) &&
         in.Bool("export_variables", out.export_variables) && in.UnsignedReading("frame_end", out.frame_end) &&
         in.Int("frame_current", out.frame_current, true) && in.UnsignedReading("loop_start", out.loop_start) &&
         in.UnsignedReading("loop_end", out.loop_end) && in.Bool("loop_enabled", out.loop_enabled) &&
         in.Int("view_frame_start", out.view_frame_start, false) &&
         in.Float("view_frame_range", out.view_frame_range, false) &&
         in.String("audio_track_name", out.audio_track_name, false) &&
         in.Bool("preview_selected_layer", out.preview_selected_layer) &&
         in.Bool("auto_keyframe_enabled", out.auto_keyframe_enabled);
}

bool read_project(const json& entry, const std::string& where, StoredProject& out, std::string& error) {
  if (!element_is_object(entry, where, error)) return false;
  ObjectReader in(entry, where, error);
  if (!in.String("name", out.name, true)) return false;
  // The older form: one range as "frame_start" and "frame_end" of the entry.
  FrameRange pair;
  const bool has_pair = in.Has("frame_start") || in.Has("frame_end");
  if (has_pair && !(in.Int("frame_start", pair.first, true) && in.Int("frame_end", pair.last, true))) return false;
  bool ok = false;
  const json* ranges = in.Array("ranges", ok);
  if (!ok) return false;
  if (ranges) {
    out.frames = StoredProject::Frames::Ranges;
    for (size_t i = 0; i < ranges->size(); ++i) {
      const std::string range_where = fmt::format("{0}.ranges[{1}]", where, i);
      const json& stored = (*ranges)[i];
      if (!element_is_object(stored, range_where, error)) return false;
      ObjectReader range(stored, range_where, error);
      FrameRange frames;
      if (!range.Int("frame_start", frames.first, true) || !range.Int("frame_end", frames.last, true)) return false;
      out.ranges.push_back(frames);
    }
  } else if (has_pair) {
    out.frames = StoredProject::Frames::FirstRange;
    out.ranges.push_back(pair);
  }
  return true;
}

bool read_variable(const json& entry, const std::string& where, StoredVariable& out, std::string& error) {
  if (!element_is_object(entry, where, error)) return false;
  ObjectReader in(entry, where, error);
  if (!in.Uuid("uuid", out.uuid) || !in.Bool("active", out.active) || !in.Bool("interpolated", out.interpolated) ||
      !in.Bool("linear", out.linear) || !in.Bool("spherical", out.spherical)) {
    return false;
  }
  bool ok = false;
  const json* keyframes = in.Array("keyframes", ok);
  if (!ok) return false;
  if (!keyframes) return true;
  for (size_t i = 0; i < keyframes->size(); ++i) {
    if (quit_signal_received()) return false;
    const std::string key_where = fmt::format("{0}.keyframes[{1}]", where, i);
    const json& stored = (*keyframes)[i];
    if (!element_is_object(stored, key_where, error)) return false;
    ObjectReader key(stored, key_where, error);
    Keyframe keyframe;
    if (!key.Int("frame", keyframe.frame, true) || !key.Float("v0", keyframe.value[0], true) ||
        !key.Float("v1", keyframe.value[1], true) || !key.Float("v2", keyframe.value[2], true) ||
        !key.Float("v3", keyframe.value[3], true) || !key.Bool("ease_in", keyframe.easeIn) ||
        !key.Bool("ease_out", keyframe.easeOut)) {
      return false;
    }
    out.keyframes.push_back(keyframe);
  }
  return true;
}

bool read_component(const json& entry, const std::string& where, StoredComponent& out, std::string& error) {
  if (!element_is_object(entry, where, error)) return false;
  ObjectReader in(entry, where, error);
  if (!in.Uuid("uuid", out.uuid)) return false;
  bool ok = false;
  const json* variables = in.Array("cvars", ok);
  if (!ok) return false;
  if (!variables) return true;
  for (size_t i = 0; i < variables->size(); ++i) {
    StoredVariable variable;
    if (!read_variable((*variables)[i], fmt::format("{0}.cvars[{1}]", where, i), variable, error)) return false;
    out.variables.push_back(std::move(variable));
  }
  return true;
}

bool read_file(const json& document, StoredFile& out, std::string& error) {
  if (!document.is_object()) {
    error = "the top level must be an object";
    return false;
  }
  ObjectReader in(document, "the top level", error);
  bool ok = false;
  if (const json* global = in.Object("global", ok)) {
    StoredSettings settings;
    if (!read_settings(*global, settings, error)) return false;
    out.settings = settings;
  }
  if (!ok) return false;
  if (const json* projects = in.Array("projects", ok)) {
    for (size_t i = 0; i < projects->size(); ++i) {
      StoredProject project;
      if (!read_project((*projects)[i], fmt::format("projects[{0}]", i), project, error)) return false;
      out.projects.push_back(std::move(project));
    }
  }
  if (!ok) return false;
  if (const json* components = in.Array("components", ok)) {
    for (size_t i = 0; i < components->size(); ++i) {
      if (quit_signal_received()) return false;
      StoredComponent component;
      if (!read_component((*components)[i], fmt::format("components[{0}]", i), component, error)) return false;
      out.components.push_back(std::move(component));
    }
  }
  return ok;
}

// The two settings player start-up forces, as the files held them: a player run
// writes these back, so it never changes what the author chose.
struct ExportSettings {
  bool export_variables = false;
  bool export_time_to_global = false;
};

// An entry of "components" whose component is not in the project's graph (its type is
// unknown or not built in this program, so the graph loader skipped it), as read: the
// project's saves write it back, or those tracks would be lost with the component. It
// goes back where it stood: after the entry of the graph's component that came before
// it in the file (`after`), or before every component when none did.
struct KeptEntry {
  json entry;
  std::optional<uint64_t> after;
};

// What a project's own part of its file would hold (all but "projects", which every
// file holds alike: see SharedProjects), in two parts so that noting it costs little
// however many keys its tracks hold: the text with every "keyframes" array left empty,
// and the keyframes of those arrays in their order. Two are the same when both parts
// are: a key is written as its frame, the bits of its four values and its ease flags.
struct FileSnapshot {
  std::string text;
  std::vector<size_t> counts;  // keys per "keyframes" array
  std::vector<Keyframe> keys;

  bool operator==(const FileSnapshot& other) const {
    auto same = [](const Keyframe& a, const Keyframe& b) {
      return a.frame == b.frame && std::memcmp(a.value, b.value, sizeof(a.value)) == 0 && a.easeIn == b.easeIn &&
             a.easeOut == b.easeOut;
    };
    return text == other.text && counts == other.counts &&
           std::equal(keys.begin(), keys.end(), other.keys.begin(), other.keys.end(), same);
  }
};

// The "projects" array, the same in every project's file, as the file lays it out. It
// names every project, so building it once per file would make a pass over all files
// (an exit, a backup) cost the square of their count: within an exit round
// (system/app_state.h), whose callbacks only save, it is built once and shared.
struct SharedProjects {
  uint64_t round = 0;      // the running round it was built in; 0: built outside a round
  bool rows_made = false;  // built by a save, which made the rows it needed
  bool same_as_loaded = false;
  std::string text;
};

struct FileState {
  std::unordered_map<const ProjectContext*, ExportSettings> read_by_project;
  std::optional<ExportSettings> last_read;
  std::unordered_map<const ProjectContext*, std::vector<KeptEntry>> unmatched_by_project;
  // What each project's file would hold once every project had loaded: its own part,
  // and the part all files share.
  std::unordered_map<const ProjectContext*, FileSnapshot> loaded_state_by_project;
  std::optional<std::string> loaded_projects_text;
  SharedProjects shared;
  uint64_t project_entries_built = 0;
  // What a load stopped at a quit signal had parsed, left unfreed: the program ends
  // next, and freeing millions of values one by one would hold it up for seconds.
  json stopped_document;
};

FileState& file_state() {
  static FileState state;
  return state;
}

void apply_settings(const StoredSettings& stored) {
  Sequence& sequence = Sequencer::GetSequence();
  sequence.exportTimeToGlobal = stored.export_time_to_global;
  Sequencer::ExportVariables = stored.export_variables;
  sequence.frameCount = stored.frame_end;
  // Set directly: the music is not moved.
  sequence.currentFrame = stored.frame_current;
  sequence.loopStart = stored.loop_start;
  sequence.loopEnd = stored.loop_end;
  sequence.loopEnabled = stored.loop_enabled;
  sequence.viewFirstFrame = stored.view_frame_start;
  sequence.viewZoom = stored.view_frame_range;
  Sequencer::AudioTrackName = stored.audio_track_name;
  Sequencer::PreviewSelectedProject = stored.preview_selected_layer;
  Sequencer::AutoKeyframes = stored.auto_keyframe_enabled;
}

void apply_project_entry(const StoredFile& file, ProjectContext* project) {
  for (const StoredProject& entry : file.projects) {
    if (entry.name != project->name) continue;
    SequenceRow* row = Sequencer::GetProjectRow(project);
    switch (entry.frames) {
      case StoredProject::Frames::Ranges:
        row->ranges = entry.ranges;
        break;
      case StoredProject::Frames::FirstRange:
        // A row without ranges gets this one as its first.
        if (row->ranges.empty()) {
          row->ranges.push_back(entry.ranges.front());
        } else {
          row->ranges.front() = entry.ranges.front();
        }
        break;
      case StoredProject::Frames::None:
        // What the writer writes for a row without ranges.
        row->ranges.clear();
        break;
    }
    return;
  }
}

void list_variables(CvarTreeNode* node) {
  if (!node) return;
  CvarTreeAnyVariable(node, [](Cvar* variable) {
    std::printf("<%s> : %lld\n", variable->name.c_str(), static_cast<long long>(variable->uuid));
    return false;
  });
}

// Whether each entry of "components" found its component in the graph.
std::vector<bool> apply_keyframes(StoredFile& file, ProjectContext* project) {
  std::vector<bool> matched(file.components.size(), false);
  if (!project->root) return matched;
  // One walk of the graph: a uuid names the first component carrying it.
  std::unordered_map<uint64_t, EngineComponent*> by_uuid;
  for (auto it = ComponentTreeIterator::begin(project->root.get()); it.valid(); ++it) by_uuid.emplace((*it)->uuid, *it);
  for (size_t i = 0; i < file.components.size(); ++i) {
    StoredComponent& stored = file.components[i];
    auto found = by_uuid.find(stored.uuid);
    if (found == by_uuid.end()) {
      LOG_WARNING("No component with UUID %lld found", static_cast<long long>(stored.uuid));
      continue;
    }
    matched[i] = true;
    EngineComponent* component = found->second;
    Sequencer::GetComponentRow(component)->component = component;
    CvarTreeNode* node = component->GetVariablesNode();
    for (StoredVariable& entry : stored.variables) {
      // Uuid 0 is no uuid: it would name the first variable that has none.
      Cvar* variable = entry.uuid != 0 && node ? CvarTreeFindByUuid(entry.uuid, node) : nullptr;
      if (!variable) {
        LOG_WARNING("Variable with UUID <%llx> not found", static_cast<unsigned long long>(entry.uuid));
        list_variables(node);
        continue;
      }
      Sequencer::SetKeyframes(component, variable, std::move(entry.keyframes));
      if (!Sequencer::HasKeyframes(variable)) continue;
      KeyframeTrack* track = Sequencer::FindTrack(variable);
      track->active = entry.active;
      track->interpolated = entry.interpolated;
      track->linear = entry.linear;
      track->spherical = entry.spherical;
    }
  }
  return matched;
}

// Keeps the unmatched entries as read, each with the graph component it followed; an
// entry read again for the same uuid replaces the earlier one, so loading a file twice
// keeps it once.
void keep_unmatched(const json& document, const StoredFile& file, const std::vector<bool>& matched,
                    ProjectContext* project) {
  if (std::all_of(matched.begin(), matched.end(), [](bool m) { return m; })) return;
  std::vector<KeptEntry>& kept = file_state().unmatched_by_project[project];
  const json& entries = document.at("components");
  std::optional<uint64_t> after;
  for (size_t index = 0; index < matched.size(); ++index) {
    const uint64_t uuid = file.components[index].uuid;
    if (matched[index]) {
      after = uuid;
      continue;
    }
    auto same = std::find_if(kept.begin(), kept.end(), [&](const KeptEntry& k) { return entry_uuid(k.entry) == uuid; });
    if (same != kept.end()) {
      *same = KeptEntry{entries[index], after};
    } else {
      kept.push_back(KeptEntry{entries[index], after});
    }
  }
}

// With a snapshot, the keyframes go into it and the entry's array stays empty.
json variable_entry(const Cvar* variable, const KeyframeTrack& track, FileSnapshot* snapshot) {
  json keyframes = json::array();
  if (snapshot) {
    snapshot->counts.push_back(track.keyframes.size());
    snapshot->keys.insert(snapshot->keys.end(), track.keyframes.begin(), track.keyframes.end());
  } else {
    for (const Keyframe& keyframe : track.keyframes) {
      json stored = {{"frame", keyframe.frame},
                     {"v0", keyframe.value[0]},
                     {"v1", keyframe.value[1]},
                     {"v2", keyframe.value[2]},
                     {"v3", keyframe.value[3]}};
      if (keyframe.easeIn) stored["ease_in"] = true;
      if (keyframe.easeOut) stored["ease_out"] = true;
      keyframes.push_back(std::move(stored));
    }
  }
  return {{"uuid", variable->uuid},
          {"active", track.active},
          {"interpolated", track.interpolated},
          {"linear", track.linear},
          {"spherical", track.spherical},
          {"keyframes", std::move(keyframes)}};
}

json settings_entry(ProjectContext* project) {
  const Sequence& sequence = Sequencer::GetSequence();
  ExportSettings exported{Sequencer::ExportVariables, sequence.exportTimeToGlobal};
  if (!app_is_editor()) {
    const FileState& state = file_state();
    auto found = state.read_by_project.find(project);
    exported = found != state.read_by_project.end() ? found->second : state.last_read.value_or(ExportSettings{});
  }
  return {{"export_time_to_global", exported.export_time_to_global},
          {"export_variables", exported.export_variables},
          {"frame_start", 0},
          {"frame_end", static_cast<uint32_t>(sequence.frameCount)},
          {"frame_current", sequence.currentFrame},
          {"loop_start", static_cast<uint32_t>(sequence.loopStart)},
          {"loop_end", static_cast<uint32_t>(sequence.loopEnd)},
          {"loop_enabled", sequence.loopEnabled},
          {"view_frame_start", sequence.viewFirstFrame},
          {"view_frame_range", sequence.viewZoom},
          {"audio_track_name", Sequencer::AudioTrackName},
          {"preview_selected_layer", Sequencer::PreviewSelectedProject},
          {"auto_keyframe_enabled", Sequencer::AutoKeyframes}};
}

json component_entry(EngineComponent* component, FileSnapshot* snapshot) {
  json entry = {{"uuid", component->uuid}};
  if (CvarTreeNode* node = component->GetVariablesNode()) {
    json variables = json::array();
    CvarTreeAnyVariable(node, [&](Cvar* variable) {
      if (Sequencer::HasKeyframes(variable)) {
        variables.push_back(variable_entry(variable, *Sequencer::FindTrack(variable), snapshot));
      }
      return false;
    });
    if (!variables.empty()) entry["cvars"] = std::move(variables);
  }
  return entry;
}

// A value as the writer lays it out one level down in an object (two spaces per
// level): its text inside {"k": value}, less that object's own first and last lines.
std::string nested_text(json value) {
  json holder = json::object();
  holder["k"] = std::move(value);
  const std::string text = holder.dump(2);
  constexpr size_t kHead = sizeof("{\n  \"k\": ") - 1;
  constexpr size_t kTail = sizeof("\n}") - 1;
  return text.substr(kHead, text.size() - kHead - kTail);
}

// The "projects" array as every project's file holds it: the ranges of each project of
// the list in list order. A save (make_rows) makes the rows it needs, with their
// warnings; without make_rows nothing is made or logged, and a project without a row
// is written with the ranges a new row gets, which is what a save would write.
std::string projects_text(bool make_rows) {
  json projects = json::array();
  for (ProjectContext* listed : ProjectList) {
    json entry = {{"name", listed->name}};
    const std::vector<FrameRange> ranges =
        make_rows ? Sequencer::GetSequenceItemForProject(listed)->ranges : Sequencer::ProjectRanges(listed);
    if (!ranges.empty()) {
      json stored = json::array();
      for (const FrameRange& range : ranges) stored.push_back({{"frame_start", range.first}, {"frame_end", range.last}});
      entry["ranges"] = std::move(stored);
    }
    projects.push_back(std::move(entry));
  }
  file_state().project_entries_built += ProjectList.size();
  return nested_text(std::move(projects));
}

// The shared part, built now, or once for the running exit round.
const SharedProjects& shared_projects(bool make_rows) {
  FileState& state = file_state();
  SharedProjects& shared = state.shared;
  const bool in_round = exit_round_running();
  if (in_round && shared.round == exit_round_current() && (shared.rows_made || !make_rows)) return shared;
  shared.text = projects_text(make_rows);
  shared.round = in_round ? exit_round_current() : 0;
  shared.rows_made = make_rows;
  shared.same_as_loaded = state.loaded_projects_text && *state.loaded_projects_text == shared.text;
  return shared;
}

// The project's own part of its file as it would be written now ("components" and
// "global"), as a whole document. A save (make_rows) makes the component rows it needs,
// with their warnings. With a snapshot, the text goes into it and the keyframes as
// FileSnapshot says.
std::string own_text(ProjectContext* project, bool make_rows, FileSnapshot* snapshot) {
  // The graph's components in tree order, each kept entry where it stood in the file
  // (see KeptEntry); a kept entry whose component of the graph carries its uuid now is
  // that component's own entry, and one whose neighbour left the graph comes last.
  static const std::vector<KeptEntry> kNone;
  auto found = file_state().unmatched_by_project.find(project);
  const std::vector<KeptEntry>& kept = found != file_state().unmatched_by_project.end() ? found->second : kNone;
  std::vector<EngineComponent*> graph;
  std::unordered_set<uint64_t> taken;
  if (project->root) {
    for (auto it = ComponentTreeIterator::begin(project->root.get()); it.valid(); ++it) {
      graph.push_back(*it);
      taken.insert((*it)->uuid);
    }
  }
  json components = json::array();
  std::vector<bool> placed(kept.size(), false);
  auto place_kept = [&](const std::optional<uint64_t>& after) {
    for (size_t i = 0; i < kept.size(); ++i) {
      if (placed[i] || kept[i].after != after) continue;
      placed[i] = true;
      if (taken.insert(entry_uuid(kept[i].entry)).second) components.push_back(kept[i].entry);
    }
  };
  place_kept(std::nullopt);
  for (EngineComponent* component : graph) {
    if (make_rows) Sequencer::GetSequenceItemForComponent(component);
    components.push_back(component_entry(component, snapshot));
    place_kept(component->uuid);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!placed[i] && taken.insert(entry_uuid(kept[i].entry)).second) components.push_back(kept[i].entry);
  }

  const json own = {{"global", settings_entry(project)}, {"components", std::move(components)}};
  return own.dump(2);
}

// The project's file as it would be written now: its own part with the shared
// "projects" after it, which is where the sorted keys put it. A save (make_rows) first
// rebuilds the rows for the project.
std::string file_text(ProjectContext* project, bool make_rows) {
  if (make_rows) Sequencer::GetSequence().RebuildRows(project);
  const std::string& projects = shared_projects(make_rows).text;
  std::string text = own_text(project, make_rows, nullptr);
  // {\n  "components": ...,\n  "global": ...\n} becomes
  // {\n  "components": ...,\n  "global": ...,\n  "projects": ...\n}.
  constexpr size_t kClose = sizeof("\n}") - 1;
  text.resize(text.size() - kClose);
  text += ",\n  \"projects\": ";
  text += projects;
  text += "\n}";
  return text;
}

// What the project's own part would hold now, noted cheaply.
FileSnapshot snapshot_of(ProjectContext* project) {
  FileSnapshot snapshot;
  snapshot.text = own_text(project, false, &snapshot);
  return snapshot;
}

}  // namespace

void sequencer_file_reset_for_tests() { file_state() = FileState{}; }

uint64_t sequencer_file_project_entries_built() { return file_state().project_entries_built; }

namespace SequencerManager {

bool Load(const std::string& path) {
  Sequencer::GetSequence();
  ProjectContext* project = CurrentProject;
  if (!project) return false;
  LOG_INFO("Loading the timeline of project <%s>", project->name.c_str());
  std::string text;
  if (!data_read_hearing_quit(path, text)) return false;

  // Reading, parsing and taking the values out stop at a quit signal; so does the load
  // before it applies anything. What it applies then grows with the keys and takes no
  // time to speak of.
  std::string error;
  StoredFile file;
  json document;
  bool whole = false;
  try {
    whole = !quit_signal_received() && json_parse_hearing_quit(text, document) && read_file(document, file, error);
  } catch (const json::exception& parse_error) {
    error = fmt::format("not JSON: {0}", parse_error.what());
  }
  text = std::string();
  if (quit_signal_received()) {
    LOG_WARNING("Loading the timeline <%s> stopped: the program was asked to end", path.c_str());
    file_state().stopped_document = std::move(document);
    return false;
  }
  if (!whole) {
    LOG_ERROR("Malformed sequencer file <%s>: %s", path.c_str(), error.c_str());
    fileLoadMarkFailed(path, error);
    return false;
  }

  if (file.settings) {
    apply_settings(*file.settings);
    const ExportSettings exported{file.settings->export_variables, file.settings->export_time_to_global};
    file_state().read_by_project[project] = exported;
    file_state().last_read = exported;
  }
  apply_project_entry(file, project);
  keep_unmatched(document, file, apply_keyframes(file, project), project);
  return true;
}

void RememberLoadedState() {
  FileState& state = file_state();
  state.loaded_projects_text = projects_text(false);
  // A shared part built before compared itself with what was noted before.
  state.shared = SharedProjects{};
  for (ProjectContext* project : ProjectList) state.loaded_state_by_project[project] = snapshot_of(project);
}

bool ChangedSinceLoad() {
  ProjectContext* project = CurrentProject;
  if (!project) return false;
  const auto& loaded = file_state().loaded_state_by_project;
  auto found = loaded.find(project);
  if (found == loaded.end()) return true;
  return !shared_projects(false).same_as_loaded || found->second != snapshot_of(project);
}

std::string Text() {
  ProjectContext* project = CurrentProject;
  if (!project) return std::string();
  return file_text(project, true);
}

bool Save(const std::string& full_path) {
  if (!CurrentProject) return false;
  if (const FileWriteStatus written = dataWriteFileAtomic(full_path, Text()); !written.ok()) {
    LOG_ERROR("Failed to save sequencer file <%s>: %s", full_path.c_str(), written.reason().c_str());
    save_failure_note(full_path);
    return false;
  }
  return true;
}

std::string SavePath(const ProjectContext* project) { return dataGetFullPath(project->SequencerPath()); }

bool SaveCurrentProject() {
  if (!CurrentProject) return false;
  return Save(SavePath(CurrentProject));
}

}  // namespace SequencerManager
