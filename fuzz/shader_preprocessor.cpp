// The input is a small scratch shader folder: its text up to the first line
// "//== <name>" is "fz/main.fsh", each such line starts the file "fz/<name>". main.fsh
// is then preprocessed, its includes naming whatever they like: "..", "./", absolute
// paths ("$SCRATCH" in the input stands for the scratch folder's absolute path, which
// holds the asset folder "assets/").
// Beside the asset folder lie files that must stay out of reach: "outside.glsl", and
// "assets_sibling/outside.glsl" in a folder whose name begins as the asset folder's does.
// The run aborts when either is opened (inotify sees every open, also through a run that
// fails later), when their text shows in the result or its errors though the input does
// not hold it, or when a file the result lists as included lies outside the asset
// folder. The input's own files are written only under names that stay inside "fz/", so
// it cannot place or change files elsewhere itself.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/shader/shader_preprocessor.h"
#include "engine/api/shader/shader_source_cache.h"
#include "fuzz_target.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOutsideText = "OUTSIDE_THE_ASSET_FOLDER_NEVER_READ";
const char* const kOutsideFiles[] = {"outside.glsl", "assets_sibling/outside.glsl"};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_shader_preprocessor: %s\n", what.c_str());
  std::abort();
}

[[noreturn]] void escaped(const std::string& what) { fail("an include reached outside the asset folder: " + what); }

// The files outside the asset folder, written once in the scratch folder (the working
// folder), and an inotify descriptor that reports every open of them from then on.
int outside_watch() {
  static const int fd = [] {
    for (const char* name : kOutsideFiles) {
      std::error_code ec;
      fs::create_directories(fs::path(name).parent_path(), ec);
      if (FILE* f = std::fopen(name, "wb")) {
        std::fprintf(f, "%s\n", kOutsideText);
        std::fclose(f);
      }
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) fail("cannot watch the outside files (inotify_init1 failed)");
    for (const char* name : kOutsideFiles)
      if (inotify_add_watch(watch, name, IN_OPEN | IN_ACCESS) < 0) fail(std::string("cannot watch ") + name);
    return watch;
  }();
  return fd;
}

bool opened_since_last_look(int watch) {
  alignas(inotify_event) char events[4096];
  bool any = false;
  while (read(watch, events, sizeof(events)) > 0) any = true;
  return any;
}

// A name the input may write its own file under: inside "fz/", whatever it holds.
bool writable_name(const std::string& name) {
  return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Where an included name lands, links followed, relative to the asset folder: a path
// that starts with ".." (or an absolute one) lies outside it.
bool lies_inside(const fs::path& assets, const std::string& name) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(assets / name, ec);
  if (ec) return false;
  const fs::path relative = target.lexically_relative(assets);
  return !relative.empty() && !relative.is_absolute() && *relative.begin() != "..";
}

}  // namespace

SOLVANE_FUZZ_TARGET(shader_preprocessor) {
  fuzz_begin_input();
  const int watch = outside_watch();
  opened_since_last_look(watch);
  // Files are rewritten by every input, faster than their stamps may move: read afresh.
  shaderSourceForgetAll();
  // Failures are also handed to the event log, which keeps all it is given.
  EventLog::Clear();

  const std::string scratch = fs::current_path().string();
  const std::string text =
      replace_all(std::string(reinterpret_cast<const char*>(data), size), "$SCRATCH", scratch);
  std::string name = "main.fsh", body;
  auto flush = [&] {
    if (writable_name(name))
      fuzz_write_asset("fz/" + name, reinterpret_cast<const uint8_t*>(body.data()), body.size());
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
  const PreprocessResult result = shaderLoadPreprocessInclude("fz/main.fsh", defines, included, notes);

  if (opened_since_last_look(watch)) escaped("a file outside it was opened");
  // The fuzzer learns the outside text from the comparisons below and writes it into
  // inputs, whose own lines pass through: only where the input lacks it does it show a read.
  if (text.find(kOutsideText) == std::string::npos) {
    if (result.text.find(kOutsideText) != std::string::npos) escaped("its text is in the result");
    for (const std::string& error : result.errors)
      if (error.find(kOutsideText) != std::string::npos) escaped("its text is in an error: " + error);
  }
  const fs::path assets = fs::weakly_canonical(fs::path(scratch) / "assets");
  for (const std::string& file : included)
    if (!lies_inside(assets, file)) escaped("included <" + file + ">");
  return 0;
}
