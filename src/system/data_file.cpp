#include "system/data_file.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "system/log.h"

namespace {
// The base folder is a fixed-size prefix; a longer one is refused (logged) and the
// previous folder stays.
constexpr size_t kBasePathCapacity = 1024;
char g_base_path[kBasePathCapacity] = "assets/";

// Size of an open file, or -1 when it cannot be told or does not fit a signed int
// together with the four terminator bytes.
long long file_size(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  return size;
}

char* read_whole(FILE* f, long long size) {
  if (size < 0 || size > static_cast<long long>(INT_MAX) - 4) return nullptr;
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 4));
  if (!buffer) return nullptr;
  size_t got = std::fread(buffer, 1, static_cast<size_t>(size), f);
  std::memset(buffer + got, 0, 4);
  return buffer;
}
}  // namespace

void dataSetBasePath(const char* folder) {
  if (!folder) return;
  LOG_INFO("New base path for assets:<%s>", folder);
  if (std::strlen(folder) >= kBasePathCapacity) {
    LOG_ERROR("Asset base path too long (%zu characters), keeping <%s>", std::strlen(folder),
              g_base_path);
    return;
  }
  std::strcpy(g_base_path, folder);
}

std::string dataGetFullPath(const std::string& name) { return std::string(g_base_path) + name; }
std::string dataGetAssetPath(const std::string& name) { return dataGetFullPath(name); }

char* dataLoadFile(const std::string& name, int* size_out) {
  dataRecordUsedFile(name);
  char* buffer = nullptr;
  long long size = -1;
  if (FILE* f = std::fopen(dataGetFullPath(name).c_str(), "rb")) {
    size = file_size(f);
    buffer = read_whole(f, size);
    std::fclose(f);
  }
  if (!buffer) {
    LOG_ERROR_AT("dataLoadFile", "LoadFile: Failed to find a file: %s", name.c_str());
    return nullptr;
  }
  if (size_out) *size_out = static_cast<int>(size);
  return buffer;
}

char* dataLoadFileAbsolute(const std::string& path, unsigned int* size_out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  long long size = file_size(f);
  char* buffer = read_whole(f, size);
  std::fclose(f);
  if (buffer && size_out) *size_out = static_cast<unsigned int>(size);
  return buffer;
}

int dataGetFileSize(const std::string& name) {
  FILE* f = std::fopen(dataGetFullPath(name).c_str(), "rb");
  if (!f) return 0;
  long long size = file_size(f);
  std::fclose(f);
  return (size < 0 || size > INT_MAX) ? 0 : static_cast<int>(size);
}

unsigned int dataGetFileSizeAbsolute(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  long long size = file_size(f);
  std::fclose(f);
  return (size < 0 || size > UINT_MAX) ? 0u : static_cast<unsigned int>(size);
}

DataFile* dataFileOpen(const std::string& name) {
  auto* stream = static_cast<DataFile*>(std::calloc(1, sizeof(DataFile)));
  if (!stream) return nullptr;
  dataRecordUsedFile(name);
  stream->file = std::fopen(dataGetFullPath(name).c_str(), "rb");
  if (stream->file) {
    stream->kind = 1;
    return stream;
  }
  LOG_ERROR_AT("dataFileOpen", "LoadFile: Failed to find a file: %s", name.c_str());
  std::free(stream);
  return nullptr;
}

int dataFileRead(DataFile* stream, void* buffer, int count) {
  if (!stream || !buffer || !stream->file || count <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), stream->file));
}

void dataFileClose(DataFile* stream) {
  if (!stream) return;
  if (stream->file) std::fclose(stream->file);
  std::free(stream);
}

std::string dataGetFileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dataGetDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

int dataFileStat(const std::string& name, DataFileStatus* out) {
  struct stat st {};
  if (::stat(dataGetFullPath(name).c_str(), &st) != 0) return 0;
  if (out) {
    out->modification_time = static_cast<int64_t>(st.st_mtime);
    out->size = static_cast<int32_t>(st.st_size);
    out->is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
  }
  return 1;
}

std::string dataGetRelativePath(const std::string& path) {
  std::error_code ec;
  auto base = std::filesystem::weakly_canonical(std::filesystem::absolute(dataGetFullPath(""), ec), ec);
  auto target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return target.lexically_relative(base).make_preferred().string();
}
