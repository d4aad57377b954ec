// Replays every stored fuzz input (seed corpus and kept crashing inputs) through the
// fuzz entry functions: each must return without a crash or sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> listed_targets() {
  std::vector<std::string> names;
  std::stringstream list(SOLVANE_FUZZ_TARGET_NAMES);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

// The stored inputs of a target; with SOLVANE_FUZZ_REPLAY_DIR set, also the files in
// <that folder>/corpus_<target>/ (a long run's corpus, replayed with this build's
// compiler and sanitizers).
std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> folders;
  for (const char* kind : {"corpus", "regressions"}) {
    folders.push_back(fs::path(SOLVANE_SOURCE_DIR) / "fuzz" / kind / target);
  }
  if (const char* extra = std::getenv("SOLVANE_FUZZ_REPLAY_DIR"); extra && *extra) {
    folders.push_back(fs::path(extra) / ("corpus_" + target));
  }
  std::vector<fs::path> files;
  for (const fs::path& dir : folders) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzReplay, EveryListedTargetIsBuiltAndHasSeeds) {
  for (const std::string& name : listed_targets()) {
    bool built = std::any_of(fuzz_targets().begin(), fuzz_targets().end(),
                             [&](const FuzzTargetInfo& t) { return name == t.name; });
    EXPECT_TRUE(built) << name;
    EXPECT_FALSE(fs::is_empty(fs::path(SOLVANE_SOURCE_DIR) / "fuzz" / "corpus" / name)) << name;
  }
}

TEST(FuzzReplay, StoredInputsRunCleanThroughEveryTarget) {
  ASSERT_FALSE(fuzz_targets().empty());
  for (const FuzzTargetInfo& target : fuzz_targets()) {
    for (const fs::path& file : inputs_of(target.name)) {
      SCOPED_TRACE(file.string());
      std::ifstream in(file, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // -1: the target declined the input (it would reach outside the scratch folder).
      const int result = target.entry(bytes.data(), bytes.size());
      EXPECT_TRUE(result == 0 || result == -1) << result;
    }
  }
}

}  // namespace
