#include "system/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "system/file_load_status.h"
#include "system/log.h"

namespace {
// The base folder, taken whole whatever its length: a folder the system cannot use is
// refused at start-up (dataBasePathProblem), never cut or swapped for another.
std::string& base_path() {
  static std::string path = "assets/";
  return path;
}

// An open regular file, or why there is none. Only regular files are opened: opening a
// FIFO waits for a writer and a device may block or act on being opened, so the entry
// is looked at first, and the open itself cannot block (O_NONBLOCK) in case the entry
// was swapped for one of those in between, which the open descriptor's own status then
// catches.
struct OpenedFile {
  FILE* file = nullptr;
  long long size = -1;
  const char* not_regular = nullptr;  // set when the entry exists but is no regular file
  int error = 0;  // why an entry that may be there could not be opened; 0 when none is there
};

// The system's refusal of a path: none when nothing is there by that name.
int refusal(int error) { return error == ENOENT || error == ENOTDIR ? 0 : error; }

OpenedFile open_regular(const std::string& path) {
  OpenedFile opened;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    opened.error = refusal(errno);
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.not_regular = dataNotRegularKind(st.st_mode);
    return opened;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    opened.error = refusal(errno);
    return opened;
  }
  if (::fstat(fd, &st) != 0) {
    opened.error = errno;
    ::close(fd);
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.not_regular = dataNotRegularKind(st.st_mode);
    ::close(fd);
    return opened;
  }
  // Regular files never block; reads go back to the ordinary mode all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.file = ::fdopen(fd, "rb");
  if (!opened.file) {
    opened.error = errno;
    ::close(fd);
    return opened;
  }
  opened.size = static_cast<long long>(st.st_size);
  return opened;
}

// The error for a name under the base folder that could not be opened.
void report_unopened(const char* function, const std::string& name, const OpenedFile& opened) {
  if (opened.not_regular) {
    LOG_ERROR_AT(function, "LoadFile: %s is not a regular file (%s)", name.c_str(), opened.not_regular);
  } else {
    LOG_ERROR_AT(function, "LoadFile: Failed to find a file: %s", name.c_str());
  }
}

// A file that is there but was not read (no regular file, refused by the system, past the
// whole-file bound) is not a missing one: what the program then holds is not what the
// file holds, so the saves that run by themselves must leave it as it is, as they leave
// a file that did not load whole (system/file_load_status.h).
void mark_unread(const std::string& name, const OpenedFile& opened) {
  if (opened.not_regular) {
    fileLoadMarkFailed(name, std::string("it is not a regular file (") + opened.not_regular + ")");
  } else if (opened.file && opened.size > kDataFileLargestWhole) {
    fileLoadMarkFailed(name, "it holds " + std::to_string(opened.size) + " bytes, more than the " +
                                 std::to_string(kDataFileLargestWhole) + " a file is read whole up to");
  } else if (opened.file) {
    fileLoadMarkFailed(name, "it could not be read into memory");
  } else if (opened.error != 0) {
    fileLoadMarkFailed(name, std::string("it could not be opened: ") + std::strerror(opened.error));
  }
}

// The whole file plus four zero bytes, or nullptr when the size does not fit a signed
// int together with the terminator, or memory runs out.
char* read_whole(FILE* f, long long size) {
  if (size < 0 || size > kDataFileLargestWhole) return nullptr;
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 4));
  if (!buffer) return nullptr;
  size_t got = std::fread(buffer, 1, static_cast<size_t>(size), f);
  std::memset(buffer + got, 0, 4);
  return buffer;
}

// The named steps of a path after lexical normalisation, without "." and the empty
// step a trailing "/" leaves.
std::vector<std::string> path_steps(const std::string& path) {
  std::vector<std::string> steps;
  for (const auto& step : std::filesystem::path(path).lexically_normal()) {
    std::string text = step.string();
    if (!text.empty() && text != ".") steps.push_back(std::move(text));
  }
  return steps;
}
// The absolute form of a path with every symbolic link followed as far as the path
// exists; empty when it cannot be made.
std::filesystem::path resolved_path(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {};
  std::filesystem::path result = std::filesystem::weakly_canonical(absolute, error);
  if (error) return {};
  if (!result.empty() && result.filename().empty()) result = result.parent_path();
  return result;
}

// Whether path lies below root (or is root itself, when that counts).
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path, bool root_counts) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() && (root_counts || p != path.end());
}
}  // namespace

const char* dataNotRegularKind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "folder";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "unknown kind";
}

void dataSetBasePath(const char* folder) {
  if (!folder) return;
  LOG_INFO("New base path for assets:<%s>", folder);
  base_path() = folder;
}

std::string dataBasePathProblem(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // A folder that is not there yet is the projects' to report, each naming its own.
    return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  return std::string();
}

std::string dataGetFullPath(const std::string& name) { return base_path() + name; }
std::string dataGetAssetPath(const std::string& name) { return dataGetFullPath(name); }

char* dataLoadFile(const std::string& name, int* size_out) {
  dataRecordUsedFile(name);
  OpenedFile opened = open_regular(dataGetFullPath(name));
  char* buffer = nullptr;
  if (opened.file) {
    buffer = read_whole(opened.file, opened.size);
    std::fclose(opened.file);
  }
  if (!buffer) {
    report_unopened("dataLoadFile", name, opened);
    mark_unread(name, opened);
    return nullptr;
  }
  if (size_out) *size_out = static_cast<int>(opened.size);
  return buffer;
}

char* dataLoadFileAbsolute(const std::string& path, unsigned int* size_out) {
  OpenedFile opened = open_regular(path);
  if (!opened.file) return nullptr;
  char* buffer = read_whole(opened.file, opened.size);
  std::fclose(opened.file);
  if (buffer && size_out) *size_out = static_cast<unsigned int>(opened.size);
  return buffer;
}

bool dataReadWholeAbsolute(const std::string& path, std::string* out) {
  out->clear();
  OpenedFile opened = open_regular(path);
  if (!opened.file) return false;
  bool read = opened.size >= 0 && opened.size <= kDataFileLargestWhole;
  if (read) {
    out->resize(static_cast<size_t>(opened.size));
    out->resize(std::fread(out->data(), 1, out->size(), opened.file));
    read = !std::ferror(opened.file);
  }
  std::fclose(opened.file);
  if (!read) out->clear();
  return read;
}

int dataGetFileSize(const std::string& name) {
  OpenedFile opened = open_regular(dataGetFullPath(name));
  if (!opened.file) return 0;
  std::fclose(opened.file);
  return opened.size > INT_MAX ? 0 : static_cast<int>(opened.size);
}

unsigned int dataGetFileSizeAbsolute(const std::string& path) {
  OpenedFile opened = open_regular(path);
  if (!opened.file) return 0;
  std::fclose(opened.file);
  return opened.size > UINT_MAX ? 0u : static_cast<unsigned int>(opened.size);
}

DataFile* dataFileOpen(const std::string& name) {
  auto* stream = static_cast<DataFile*>(std::calloc(1, sizeof(DataFile)));
  if (!stream) return nullptr;
  dataRecordUsedFile(name);
  OpenedFile opened = open_regular(dataGetFullPath(name));
  stream->file = opened.file;
  if (stream->file) {
    stream->kind = 1;
    return stream;
  }
  report_unopened("dataFileOpen", name, opened);
  mark_unread(name, opened);
  std::free(stream);
  return nullptr;
}

DataFile* dataFileOpenMemory(const void* data, size_t length) {
  auto* stream = static_cast<DataFile*>(std::calloc(1, sizeof(DataFile)));
  if (!stream) return nullptr;
  stream->kind = 2;
  stream->data = static_cast<const uint8_t*>(data);
  stream->length = data ? length : 0;
  return stream;
}

int dataFileRead(DataFile* stream, void* buffer, int count) {
  if (!stream || !buffer || count <= 0) return 0;
  if (stream->kind == 2) {
    const size_t left = stream->length - stream->position;
    const size_t n = std::min(left, static_cast<size_t>(count));
    if (n > 0) std::memcpy(buffer, stream->data + stream->position, n);
    stream->position += n;
    return static_cast<int>(n);
  }
  if (!stream->file) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), stream->file));
}

long long dataFileSize(const DataFile* stream) {
  if (!stream) return -1;
  if (stream->kind == 2) return static_cast<long long>(stream->length);
  struct stat st {};
  if (!stream->file || ::fstat(::fileno(stream->file), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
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

bool dataFileMissing(const std::string& name) {
  struct stat st {};
  return ::stat(dataGetFullPath(name).c_str(), &st) != 0 && refusal(errno) == 0;
}

std::string dataGetRelativePath(const std::string& path) {
  std::error_code ec;
  auto base = std::filesystem::weakly_canonical(std::filesystem::absolute(dataGetFullPath(""), ec), ec);
  auto target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return target.lexically_relative(base).make_preferred().string();
}

bool dataIsInsideAssetFolder(const std::string& name) {
  if (!name.empty() && name.front() == '/') return false;
  // The folder is the base prefix up to its last "/" (the base normally ends with one;
  // without it the prefix's own folder holds what the names resolve to).
  const std::string& base = base_path();
  const size_t slash = base.rfind('/');
  const std::string folder_path = slash == std::string::npos ? "" : base.substr(0, slash + 1);
  const std::vector<std::string> folder = path_steps(folder_path);
  const std::vector<std::string> full = path_steps(base + name);
  if (full.size() < folder.size() || !std::equal(folder.begin(), folder.end(), full.begin())) return false;
  if (std::find(full.begin() + static_cast<std::ptrdiff_t>(folder.size()), full.end(), "..") != full.end()) {
    return false;
  }
  // Then where the file really is, links followed: inside the folder, or inside what an
  // entry at the top of the folder leads to (the user's own layout, such as a checkout's
  // link to the project folders beside it). A link further down that leads elsewhere
  // is refused: a project handed on could carry one to any file on the machine.
  const std::filesystem::path target = resolved_path(base + name);
  const std::filesystem::path root = resolved_path(folder_path.empty() ? "." : folder_path);
  if (target.empty() || root.empty()) return false;
  if (is_within(root, target, true)) return true;
  if (full.size() < folder.size() + 2) return false;
  const std::filesystem::path top = resolved_path(folder_path + full[folder.size()]);
  return !top.empty() && is_within(top, target, false);
}
