#include "engine/geometry/import/model_folder.h"

#include <algorithm>
#include <filesystem>

#include "system/data_file.h"

namespace {

namespace fs = std::filesystem;

// The canonical form of a path with symbolic links followed (as far as it exists),
// without a trailing empty element.
fs::path canonical_of(const std::string& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (!result.empty() && result.filename().empty()) result = result.parent_path();
  return result;
}

// Strictly below root; false when either could not be made canonical.
bool path_is_within(const fs::path& root, const fs::path& path) {
  if (root.empty() || path.empty()) return false;
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() && p != path.end();
}

}  // namespace

std::string model_folder_refusal(const std::string& folder, const std::string& name) {
  if (name.empty()) return "is empty";
  if (name[0] == '/') return "is an absolute path";
  for (unsigned char c : name) {
    if (c == '\\') return "holds a backslash";
    if (c < 0x20) return "holds a control character";
  }
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return "steps out with \"..\"";
    start = end + 1;
  }
  const std::string path = folder.empty() ? name : folder + "/" + name;
  if (!path_is_within(canonical_of(dataGetFullPath(folder)), canonical_of(dataGetFullPath(path)))) {
    return "leads outside the model's folder";
  }
  return "";
}
