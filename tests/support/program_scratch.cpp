/*
 * Builds the folder a whole-program test runs in: the shared assets first, then the project
 * folders inside them. A failed copy ends the call with a message naming its source. The caller's
 * name list is extended only after the last copy, so an error returned earlier leaves it
 * unchanged.
 */
#include "support/program_scratch.h"

#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

std::string prepare_program_scratch(const fs::path& scratch, const std::vector<fs::path>& projects,
                                    std::vector<std::string>& names) {
  if (projects.empty()) return "no project given";
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch / "assets" / "projects", ec);
  if (ec) return "cannot make " + scratch.string() + ": " + ec.message();
  for (const auto& entry : fs::directory_iterator(fs::path(SOLVANE_SOURCE_DIR) / "assets")) {
    if (entry.path().filename() == "projects") continue;
    fs::copy(entry.path(), scratch / "assets" / entry.path().filename(), fs::copy_options::recursive, ec);
    if (ec) return "cannot copy " + entry.path().string() + ": " + ec.message();
  }
  std::vector<fs::path> folders = projects;
  const fs::path global = projects.front().parent_path() / "global";
  bool global_given = false;
  for (const fs::path& folder : projects) global_given = global_given || folder.filename() == "global";
  // A missing global folder is no error. One found here is copied but not named: given only
  // /p/demo with /p/global beside it, both are copied and names gains demo.
  if (!global_given && fs::is_directory(global)) folders.push_back(global);
  for (const fs::path& folder : folders) {
    fs::copy(folder, scratch / "assets" / "projects" / folder.filename(), fs::copy_options::recursive, ec);
    if (ec) return "cannot copy the project " + folder.string() + ": " + ec.message();
  }
  for (const fs::path& folder : projects) names.push_back(folder.filename().string());
  return "";
}

}  // namespace testsupport
