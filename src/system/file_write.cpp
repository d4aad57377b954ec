#include "system/file_write.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "system/log.h"
#include "system/temporary_files.h"

FileWriteResult dataWriteFileAtomic(const std::string& path, const std::string& contents) {
  std::string temporary = path + ".tmp";
  // Removed should the process be ended at once while it exists (a second quit signal).
  const TemporaryFileMark mark(temporary);
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return FileWriteResult::OpenFailed;
  bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return FileWriteResult::Ok;
  std::remove(temporary.c_str());
  return FileWriteResult::WriteFailed;
}

void dataRemoveUnfinishedWrites(const std::string& folder) {
  namespace fs = std::filesystem;
  static constexpr std::string_view kSuffix = ".json.tmp";
  std::vector<fs::path> unfinished;  // listed first, removed after the listing
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    std::error_code kind_error;
    if (it->is_regular_file(kind_error)) unfinished.push_back(it->path());
  }
  for (const fs::path& file : unfinished) {
    std::error_code remove_error;
    if (fs::remove(file, remove_error)) {
      LOG_WARNING("Removed <%s>: a save that did not finish left it", file.string().c_str());
    } else if (remove_error) {
      LOG_ERROR("Cannot remove <%s>, left by a save that did not finish: %s", file.string().c_str(),
                remove_error.message().c_str());
    }
  }
}
