#pragma once
// The scratch folder of a test driver that runs the whole program: DIR is made empty;
// DIR/assets holds a copy of the repository's assets (its projects link left out) and
// of every given project under projects/<folder name>, with a "global" folder beside the
// first project coming along. Test thread only.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Empty on success (the projects' folder names appended to names), else what failed.
std::string prepare_program_scratch(const std::filesystem::path& scratch,
                                    const std::vector<std::filesystem::path>& projects,
                                    std::vector<std::string>& names);

}  // namespace testsupport
