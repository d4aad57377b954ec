// The input is a small scratch shader folder: its text up to the first line
// "//== <name>" is "fz/main.fsh", each such line starts the file "fz/<name>". main.fsh
// is then preprocessed with its includes resolving inside the folder. Names holding
// ".." or starting with "/" are dropped so includes stay inside the scratch folder.
#include <string>
#include <vector>

#include "engine/api/shader/shader_preprocessor.h"
#include "fuzz_target.h"

namespace {

bool inside(const std::string& name) {
  return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

SOLVANE_FUZZ_TARGET(shader_preprocessor) {
  fuzz_begin_input();
  std::string text(reinterpret_cast<const char*>(data), size);
  // Includes name files by path: keep every path inside the scratch folder.
  if (text.find("..") != std::string::npos) return 0;
  std::string name = "main.fsh", body;
  auto flush = [&] {
    if (inside(name)) fuzz_write_asset("fz/" + name, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, next - pos);
    if (line.rfind("//== ", 0) == 0) {
      flush();
      name = line.substr(5);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      body.clear();
    } else {
      body += line;
    }
    pos = next;
  }
  flush();
  ShaderDefines defines;
  std::vector<std::string> included, notes;
  PreprocessResult result = shaderLoadPreprocessInclude("fz/main.fsh", defines, included, notes);
  (void)result;
  return 0;
}
