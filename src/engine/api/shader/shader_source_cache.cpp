/*
 * Serves shader source text from a process-wide table keyed by full path, going back to disk only
 * when a file's stat no longer matches the stamp kept beside its text. A read stamps the file
 * first, then either copies the kept text or loads and stores it. The lock is not held while a
 * file is loaded, so two threads may load the same file at once and the later store wins.
 */
#include "engine/api/shader/shader_source_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "system/data_file.h"

namespace {

using SourceStamp = ShaderSourceStamp;

struct KeptSource {
  SourceStamp stamp;
  std::string text;
};

struct SourceTable {
  std::mutex mutex;
  std::unordered_map<std::string, KeptSource> by_path;  // by full path
  std::atomic<uint64_t> generation{0};
};

SourceTable& source_table() {
  static SourceTable table;
  return table;
}

bool stamp_of(const std::string& full_path, SourceStamp& stamp) {
  struct stat st {};
  if (::stat(full_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp = {st.st_dev, st.st_ino, st.st_size,
           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec), true};
  return true;
}

}  // namespace

bool shaderSourceRead(const std::string& name, bool quiet, std::string& text, ShaderSourceStamp* stamp_out) {
  const std::string full_path = dataGetFullPath(name);
  SourceStamp stamp;
  const bool stamped = stamp_of(full_path, stamp);
  if (stamp_out) *stamp_out = stamped ? stamp : SourceStamp{};
  SourceTable& table = source_table();
  if (stamped) {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto kept = table.by_path.find(full_path);
    // Equality covers the valid flag and every stat field, so a file saved at the same size but
    // with a new modification time still misses.
    if (kept != table.by_path.end() && kept->second.stamp == stamp) {
      text = kept->second.text;
      // A hit skips dataLoadFile, which records the use on a miss, so the use is recorded here
      // instead.
      if (!quiet) dataRecordUsedFile(name);
      return true;
    }
  }
  // Read as before: the data layer records the use and reports what it cannot open.
  char* data = quiet ? dataLoadFileAbsolute(full_path) : dataLoadFile(name);
  if (!data) return false;
  text = data;
  std::free(data);
  // The stamp was taken before the read: a file changed in between looks changed at the
  // next read and is read again, never the other way round.
  if (stamped) {
    std::lock_guard<std::mutex> lock(table.mutex);
    table.by_path[full_path] = KeptSource{stamp, text};
  }
  return true;
}

bool shaderSourceUnchanged(const std::string& name, const ShaderSourceStamp& stamp) {
  SourceStamp now;
  return stamp.valid && stamp_of(dataGetFullPath(name), now) && now == stamp;
}

uint64_t shaderSourceGeneration() { return source_table().generation.load(); }

void shaderSourceForget(const std::string& name) {
  SourceTable& table = source_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.by_path.erase(dataGetFullPath(name));
  // The counter moves even when the path had no kept text, so results made from it count as stale
  // either way.
  ++table.generation;
}

void shaderSourceForgetAll() {
  SourceTable& table = source_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.by_path.clear();
  ++table.generation;
}
