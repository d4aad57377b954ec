/*
 * Chooses where an editor save lands and performs it. editor_save_text asks editor_save_allowed,
 * which goes by the file's load status and, on a refusal, gets a substitute name from
 * editor_save_sibling; the text is then written to whichever path came out. The map of chosen
 * names is the only state kept here between saves. The start-up scan recognises copies by the same
 * name pattern that editor_save_sibling builds, so the two must change together.
 */
#include "editor/editor_save.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "system/data_file.h"
#include "system/event_log.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/log.h"
#include "system/save_failures.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kEditedMark = ".edited";

// The copy each file's edits go to in this run, by the file's absolute path: chosen once, so
// that an earlier session's copy found at the first save is never this run's.
std::map<std::string, std::string> g_chosen_siblings;

// Anything but a definite not_found counts as taken. symlink_status does not follow links, so a
// dangling link also occupies its name.
bool taken(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(dataGetFullPath(path), error).type() != fs::file_type::not_found;
}

// Whether `name` is an edited copy ("<stem>.edited.json", "<stem>.edited-<n>.json"); its
// file's name goes to `original`.
bool edited_copy_of(const std::string& name, std::string* original) {
  const std::string suffix = ".json";
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string rest = name.substr(0, name.size() - suffix.size());
  // The last mark counts: "a.edited.edited-2.json" is a copy of "a.edited.json", not of "a.json".
  // A mark at position 0 would leave an empty stem and is refused.
  const size_t mark = rest.rfind(kEditedMark);
  if (mark == std::string::npos || mark == 0) return false;
  const std::string number = rest.substr(mark + std::char_traits<char>::length(kEditedMark));
  if (!number.empty()) {
    // "-12" passes; a lone "-", "-02" and "-2b" do not.
    if (number.size() < 2 || number[0] != '-' || number[1] == '0' ||
        !std::all_of(number.begin() + 1, number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
  }
  *original = rest.substr(0, mark) + suffix;
  return true;
}

}  // namespace

std::string editor_save_sibling(const std::string& path) {
  std::error_code error;
  // Normalised so that "a/./b.json" and "a/b.json" share one entry.
  const std::string key = fs::absolute(dataGetFullPath(path), error).lexically_normal().string();
  if (auto chosen = g_chosen_siblings.find(key); chosen != g_chosen_siblings.end()) return chosen->second;
  const fs::path file(path);
  const std::string base = (file.parent_path() / (file.stem().string() + kEditedMark)).string();
  std::string sibling = base + ".json";
  for (int n = 2; taken(sibling); ++n) sibling = base + "-" + std::to_string(n) + ".json";
  // Without this entry the next save would find this run's own copy taken and move on to another
  // number.
  g_chosen_siblings[key] = sibling;
  return sibling;
}

bool editor_save_allowed(const std::string& path, std::string* sibling) {
  if (!fileLoadFailed(path)) return true;
  if (sibling) *sibling = editor_save_sibling(path);
  return false;
}

bool editor_save_text(const std::string& path, const std::string& text) {
  std::string sibling;
  const bool allowed = editor_save_allowed(path, &sibling);
  const std::string& target = allowed ? path : sibling;
  // A failed write returns before the warning below, which would otherwise name a copy that was
  // not saved.
  if (const FileWriteStatus written = dataWriteFileAtomic(dataGetFullPath(target), text); !written.ok()) {
    LOG_ERROR("Failed to save <%s>: %s", target.c_str(), written.reason().c_str());
    save_failure_note(target);
    return false;
  }
  if (!allowed) {
    std::string reason;
    fileLoadFailed(path, &reason);
    LOG_WARNING("Not saving %s: it did not load whole in this run (%s); saved to %s instead", path.c_str(),
                reason.c_str(), sibling.c_str());
    EventLog::AddLine("Not saving %s: it did not load whole in this run (%s); saved to %s instead", path.c_str(),
                      reason.c_str(), sibling.c_str());
  }
  return true;
}

void editor_report_unmerged_copies(const std::string& project_path) {
  std::vector<std::pair<std::string, std::string>> copies;  // (copy, its file), listed first
  std::error_code error;
  // A folder that cannot be opened sets the error, so the loop never starts and nothing is
  // reported.
  fs::directory_iterator it(dataGetFullPath(project_path), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string original;
    std::error_code kind_error;
    const std::string name = it->path().filename().string();
    if (edited_copy_of(name, &original) && !it->is_directory(kind_error))
      copies.emplace_back(project_path + "/" + name, project_path + "/" + original);
  }
  // Directory iteration has no specified order; sorting keeps the warnings in a stable one.
  std::sort(copies.begin(), copies.end());
  for (const auto& [copy, original] : copies) {
    LOG_WARNING("An unmerged copy of <%s> is there: <%s>; merge it by hand", original.c_str(), copy.c_str());
    EventLog::AddLine("An unmerged copy of <%s> is there: <%s>; merge it by hand", original.c_str(), copy.c_str());
  }
}
