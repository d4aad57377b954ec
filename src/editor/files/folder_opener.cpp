/*
 * Turns an asset-relative path into a running desktop process. folder_open_for_asset cuts a file
 * path down to its folder; folder_open checks and resolves that folder, then gives the same
 * argument list to the test spawner, if one is set, or to spawn_detached. Refusals go through
 * refuse, which reports them and supplies the false result.
 */
#include "editor/files/folder_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "system/data_file.h"
#include "system/event_log.h"
#include "system/log.h"

extern char** environ;

namespace {

FolderSpawner g_spawner;

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // posix_spawnp finds the end of the list by this null, hence the extra slot reserved above.
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // The opener hands the folder to the desktop and ends; nobody waits for it but this.
  std::thread([pid] {
    // Without this wait the ended child would remain a zombie while the editor runs.
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

bool refuse(const std::string& folder, const char* why) {
  LOG_ERROR("Cannot open folder <%s>: %s", folder.c_str(), why);
  EventLog::AddLine("Cannot open folder <%s>: %s", folder.c_str(), why);
  return false;
}

}  // namespace

bool folder_open(const std::string& folder) {
  if (!dataIsInsideAssetFolder(folder)) return refuse(folder, "it is outside the asset folder");
  std::error_code error;
  const std::filesystem::path full = std::filesystem::canonical(dataGetFullPath(folder), error);
  if (error || !std::filesystem::is_directory(full, error)) return refuse(folder, "no such folder");
  const std::vector<std::string> argv = {kFolderOpenerProgram, full.string()};
  const bool started = g_spawner ? g_spawner(argv) : spawn_detached(argv);
  if (!started) return refuse(folder, "the folder opener (xdg-open) could not be started");
  return true;
}

bool folder_open_for_asset(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b/c.png" opens "a/b"; "c.png" has no slash and opens "", the asset folder.
  return folder_open(slash == std::string::npos ? std::string() : path.substr(0, slash));
}

void folder_opener_set_spawner_for_tests(FolderSpawner spawner) { g_spawner = std::move(spawner); }
