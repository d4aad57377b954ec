#include "editor/files/exit_saves.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "editor/canvas/node_editor.h"
#include "editor/editor_save.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/project/exit_save_guard.h"
#include "engine/core/project/project_backups.h"
#include "engine/core/project_context.h"
#include "engine/core/resource/resources_file.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/log.h"
#include "system/murmur_hash3.h"
#include "system/save_failures.h"

namespace {

constexpr const char* kGlobalBackupName = "global_resources.json";

// What the loaded state of a file that did not load whole serialised to, by the file's
// asset-relative path in the project's own folder.
std::map<std::string, MurmurHash128> g_loaded_fingerprints;
uint64_t g_gradients_round = 0;  // the exit round that last wrote the global gradients

MurmurHash128 fingerprint(const std::string& text) {
  return MurmurHash3_x64_128(text.data(), static_cast<int32_t>(text.size()), 0x5eed);
}

std::string key_of(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().generic_string();
}

void remember(const std::string& path, const std::string& text) {
  g_loaded_fingerprints[key_of(path)] = fingerprint(text);
}

// Whether the state differs from right after loading; a file with no fingerprint counts
// as changed, so that edits are never dropped.
bool changed_since_load(const std::string& path, const std::string& text) {
  auto it = g_loaded_fingerprints.find(key_of(path));
  if (it == g_loaded_fingerprints.end()) return true;
  const MurmurHash128 now = fingerprint(text);
  return now.h1 != it->second.h1 || now.h2 != it->second.h2;
}

std::string graph_text() {
  std::string text;
  return SerializeGraph(&text) ? text : std::string();
}

// A file of the current project that may not be written: its edits, if any, go beside
// it in the project's own folder.
void save_edits_beside(const char* file_name, const std::string& text) {
  if (text.empty()) return;
  const std::string home_file = fmt::format("{0}/{1}", project_home_path(CurrentProject), file_name);
  if (changed_since_load(home_file, text)) editor_save_text(home_file, text);
}

// Empty when the file cannot be read or is larger than the whole-file readers take.
std::string read_whole(const std::string& full_path) {
  std::string text;
  dataReadWholeAbsolute(full_path, &text);
  return text;
}

// No gradients, and none in the file (or no file): a save would change nothing but
// add an empty list, or fail for a project set without a global folder.
bool nothing_to_keep(const std::string& full_path) {
  if (SerializeGradientResources() != "[]") return false;
  std::error_code error;
  if (!std::filesystem::exists(full_path, error)) return true;
  const nlohmann::json on_disk = nlohmann::json::parse(read_whole(full_path), nullptr, false);
  return on_disk.is_object() && !on_disk.contains("gradient_resources");
}

// A backup round: the gradients every project shares go into the backup being written,
// as its own "global_resources.json" (the global file's text as an exit save would leave
// it, or the user's bytes when that file did not load whole); the live file is left
// alone, so that a hand edit of it is not replaced by a round, and each backup holds the
// gradients of its time.
void back_up_global_gradients() {
  const std::string path = GlobalProject->ResourcesPath();
  const std::string full = dataGetFullPath(path);
  std::string text;
  if (fileLoadFailed(path)) {
    std::error_code error;
    if (!std::filesystem::exists(full, error)) return;
    if (!dataReadWholeAbsolute(full, &text)) text.clear();
  } else {
    if (nothing_to_keep(full)) return;
    if (!GradientResourcesFileText(read_whole(full), &text)) text.clear();
  }
  const std::string copy = fmt::format("{0}/{1}", CurrentProject->path, kGlobalBackupName);
  project_backup_expect_file(kGlobalBackupName);
  if (text.empty()) {
    LOG_ERROR("Failed to copy the gradients of <%s> into the backup <%s>: the file could not be read", path.c_str(),
              copy.c_str());
    save_failure_note(copy);
    return;
  }
  if (const FileWriteStatus written = dataWriteFileAtomic(dataGetFullPath(copy), text); !written.ok()) {
    LOG_ERROR("Failed to copy the gradients of <%s> into the backup <%s>: %s", path.c_str(), copy.c_str(),
              written.reason().c_str());
    save_failure_note(copy);
  }
}

// The gradients every project shares, into the global project's file, once per round;
// into each backup instead during a backup round.
void save_global_gradients() {
  if (!GlobalProject) return;
  if (project_backup_in_progress(CurrentProject)) {
    // The edits of a global file that did not load whole still go beside it.
    const std::string path = GlobalProject->ResourcesPath();
    std::string reason;
    if (fileLoadFailed(path, &reason)) {
      if (fileLoadFirstSkip(path))
        LOG_WARNING("Not saving <%s>: it did not load whole in this run (%s); the file is left as it was",
                    path.c_str(), reason.c_str());
      if (changed_since_load(path, SerializeGradientResources())) editor_save_global_gradients();
    }
    back_up_global_gradients();
    return;
  }
  const uint64_t round = exit_round_current();
  if (round != 0 && round == g_gradients_round) return;
  g_gradients_round = round;
  const std::string path = GlobalProject->ResourcesPath();
  std::string reason;
  if (fileLoadFailed(path, &reason) && fileLoadFirstSkip(path)) {
    LOG_WARNING("Not saving <%s>: it did not load whole in this run (%s); the file is left as it was", path.c_str(),
                reason.c_str());
  }
  if (fileLoadFailed(path) && !changed_since_load(path, SerializeGradientResources())) return;
  editor_save_global_gradients();
}

}  // namespace

bool editor_save_global_gradients() {
  if (!GlobalProject) return false;
  const std::string path = GlobalProject->ResourcesPath();
  if (!fileLoadFailed(path)) {
    if (nothing_to_keep(dataGetFullPath(path))) return true;
    return SaveGradientResources(dataGetFullPath(path));
  }
  // The edits beside it: the file's other keys as they are, when it is an object at all.
  std::string text;
  if (!GradientResourcesFileText(read_whole(dataGetFullPath(path)), &text)) GradientResourcesFileText("", &text);
  return editor_save_text(path, text);
}

void editor_remember_loaded_files(ProjectContext* project) {
  if (!project) return;
  ScopedCurrentProject current(project);
  const std::string graph = fmt::format("{0}/graph.json", project_home_path(project));
  if (fileLoadFailed(graph)) remember(graph, graph_text());
  const std::string resources = fmt::format("{0}/resources.json", project_home_path(project));
  if (fileLoadFailed(resources)) remember(resources, SerializeResources());
  if (GlobalProject) {
    const std::string global = GlobalProject->ResourcesPath();
    if (fileLoadFailed(global) && !g_loaded_fingerprints.count(key_of(global))) {
      remember(global, SerializeGradientResources());
    }
  }
}

void ui_save_graph_status() {
  if (!app_is_editor() || !CurrentProject) return;
  LOG_INFO("Save Graph Status:%s\\n", CurrentProject->name.c_str());
  // Moved nodes reach graph.json: the canvas positions go into the components first.
  if (UI::NodeEditor* editor = ui_node_editor()) editor->PersistLayoutForGraph(CurrentProject);
  if (exit_save_allowed("graph.json")) {
    SaveGraph(dataGetFullPath(fmt::format("{0}/graph.json", CurrentProject->path)));
  } else {
    save_edits_beside("graph.json", graph_text());
  }
  if (exit_save_allowed("resources.json")) {
    SaveResources(dataGetFullPath(CurrentProject->ResourcesPath()));
  } else {
    save_edits_beside("resources.json", SerializeResources());
  }
  save_global_gradients();
}

void editor_exit_saves_reset_for_tests() {
  g_loaded_fingerprints.clear();
  g_gradients_round = 0;
}
