/*
 * Gives a test a folder under the build tree, a scoped change of working directory, and whole-file
 * reads and writes in binary mode. The folder's path comes from the running test's name, so its
 * files stay there after the run until the next call clears them.
 */
#include "support/test_dirs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>
#include <sstream>

namespace testsupport {

std::filesystem::path fresh_dir(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Parameterised tests have names such as "Suite/Case.Name/0"; left in, each slash would start a
  // nested folder.
  for (char& c : name)
    if (c == '/') c = '_';
  if (!tag.empty()) name += "." + tag;
  std::filesystem::path dir = std::filesystem::path(SOLVANE_BINARY_DIR) / "test_tmp" / name;
  // A second call with the same tag in one test wipes what the first left; different tags keep
  // both folders.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}
ScopedCwd::~ScopedCwd() { std::filesystem::current_path(previous_); }

std::filesystem::path test_data_dir(const std::string& set) {
  return std::filesystem::path(SOLVANE_SOURCE_DIR) / "tests" / "data" / set;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> temporaries_beside(const std::filesystem::path& target) {
  const std::string prefix = target.filename().string() + ".";
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The 3 lets the prefix's last dot double as the dot of ".tmp": "graph.json." has 11
    // characters and "graph.json.tmp" has 14, so that name still counts.
    if (name.size() >= prefix.size() + 3 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0)
      names.push_back(name);
  }
  return names;
}

}  // namespace testsupport
