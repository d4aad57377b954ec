#include "system/file_write.h"

#include <unistd.h>

#include <cstdio>

FileWriteResult dataWriteFileAtomic(const std::string& path, const std::string& contents) {
  std::string temporary = path + ".tmp";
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
