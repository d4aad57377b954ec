#include "editor/editor_save.h"

#include <filesystem>

#include "system/data_file.h"
#include "system/event_log.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/log.h"
#include "system/save_failures.h"

std::string editor_save_sibling(const std::string& path) {
  const std::filesystem::path file(path);
  return (file.parent_path() / (file.stem().string() + ".edited.json")).string();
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
