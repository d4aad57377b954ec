#pragma once
// Scratch folders for tests: a fresh, empty folder per call under the build tree, and
// a guard that runs a block with that folder as the working directory.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A new empty folder named after the current test (removed first if it exists).
std::filesystem::path fresh_dir(const std::string& tag = "");

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path previous_;
};

// A sample file set the tests read, kept in the repository under tests/data/<set> with
// its licence and source (tests/data/README.md).
std::filesystem::path test_data_dir(const std::string& set);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// The temporary files of writes to `target` still beside it, by name: those beginning
// with the target's name and a dot and ending in ".tmp" ("graph.json.4242-7.tmp", and
// "graph.json.tmp" as earlier versions named it). Empty for a missing folder.
std::vector<std::string> temporaries_beside(const std::filesystem::path& target);

}  // namespace testsupport
