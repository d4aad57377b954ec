#pragma once
// Opening an asset folder in the desktop's file browser (the resource manager's
// "Open In Explorer").
// - The folder comes from a project file, so it is checked before anything starts: it
//   must lie inside the asset folder (dataIsInsideAssetFolder: no "..", no absolute
//   path, no link out) and exist as a folder. The opener program is then started
//   directly with the folder's canonical path as its one argument: no shell, no
//   command line to parse, so no name can change what runs.
// - Anything refused, or an opener that cannot be started (none installed), gives one
//   error line in the log and the event log naming the folder; false.
// - The spawner is replaceable for tests; the program's own starts "xdg-open" from the
//   PATH (posix_spawnp) and reaps the child on a detached thread.
// Main thread only.
#include <functional>
#include <string>
#include <vector>

// Starts argv[0] with argv; false when it could not be started.
using FolderSpawner = std::function<bool(const std::vector<std::string>& argv)>;

inline constexpr const char* kFolderOpenerProgram = "xdg-open";

// The folder holding the asset-relative file `path` (the asset folder itself for a name
// without a folder), opened as above.
bool folder_open_for_asset(const std::string& path);
// The asset-relative folder, opened as above.
bool folder_open(const std::string& folder);

// Test hook: the spawner used from now on (empty: the program's own).
void folder_opener_set_spawner_for_tests(FolderSpawner spawner);
