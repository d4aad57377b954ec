#pragma once
// Asset file access. Names are relative to one asset base folder, which is a plain
// prefix (it carries its own trailing "/") of any length; the *Absolute variants take
// paths as they are. Whole-file buffers end with four zero bytes so text can be used as a C
// string; the caller frees them with free(). Reads may come from worker threads
// (resource loading); the base folder is only set at start-up, before any worker.
// Only regular files are read: a FIFO, device, socket or folder under a name is never
// opened in a way that can block; the name-based readers log it as not a regular file
// and answer nothing (sizes answer 0, the *Absolute variants stay silent).
#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// A read stream: kind 1 reads a file on disk (file), kind 2 a byte range in memory
// that the caller keeps alive until the stream is closed (data, position, length).
struct DataFile {
  int kind;
  FILE* file;
  const uint8_t* data;
  size_t position;
  size_t length;
};

struct DataFileStatus {
  int64_t modification_time;  // seconds
  int32_t size;
  int is_directory;
};

// The largest file the whole-file readers take: its size and the four zero bytes fit a
// signed 32-bit int. A reader of project files that reads in pieces keeps the same bound.
constexpr long long kDataFileLargestWhole = static_cast<long long>(INT_MAX) - 4;

// What a file-system entry that is no regular file is, as the readers' lines name it
// ("folder", "fifo", "character device", "block device", "socket"); null for a regular
// file. For the other readers and writers of project files, which refuse the same.
const char* dataNotRegularKind(mode_t mode);

// Logs the new folder and uses it whole, however long.
void dataSetBasePath(const char* folder);
// Why the system cannot use folder as the asset base folder: the system's reason when
// it refuses the path ("File name too long", "Not a directory"), or "not a folder" for
// another kind of entry; empty when it is a folder, or when nothing is there yet (the
// projects that are not found then say so themselves).
std::string dataBasePathProblem(const std::string& folder);
std::string dataGetFullPath(const std::string& name);
std::string dataGetAssetPath(const std::string& name);
// The whole file under the base folder plus four zero bytes, or nullptr (logged).
// size_out, when given, receives the file's size without the terminator.
char* dataLoadFile(const std::string& name, int* size_out = nullptr);
char* dataLoadFileAbsolute(const std::string& path, unsigned int* size_out = nullptr);
// The whole file at the unchanged path, within the whole-file bound: false, with `out`
// empty, when it is missing, no regular file, larger than the bound or cannot be read.
// No recording, no log.
bool dataReadWholeAbsolute(const std::string& path, std::string* out);
int dataGetFileSize(const std::string& name);
unsigned int dataGetFileSizeAbsolute(const std::string& path);
DataFile* dataFileOpen(const std::string& name);
// A stream over length bytes at data (kind 2); nothing is copied or recorded as used.
// Null only when the record cannot be allocated.
DataFile* dataFileOpenMemory(const void* data, size_t length);
int dataFileRead(DataFile* stream, void* buffer, int count);
// The number of bytes the stream holds in all: the file's size now (kind 1), the range's
// length (kind 2); -1 without a stream or when the file's status cannot be read.
long long dataFileSize(const DataFile* stream);
// Closes the stream and frees the record.
void dataFileClose(DataFile* stream);
std::string dataGetFileName(const std::string& path);
std::string dataGetDirectory(const std::string& path);
int dataFileStat(const std::string& name, DataFileStatus* out);
// Whether nothing is there by the name under the base folder (the system knows no such
// entry): a file a project has not made yet, as against one that is there but cannot be
// read. Logs nothing.
bool dataFileMissing(const std::string& name);
std::string dataGetRelativePath(const std::string& path);
// Whether a name taken from a project file stays inside the asset folder: the base
// folder followed by the name, normalised lexically ("x/../a.png" is "a.png"), must not
// step out of it, and absolute names are refused. Then symbolic links are followed: the
// file must be inside the folder, or inside what an entry at the top of the folder
// leads to (a checkout's "projects" link to the project folders beside it keeps
// working); a link further down that leads anywhere else is refused. An empty name is
// the folder itself.
bool dataIsInsideAssetFolder(const std::string& name);

// The used-files list "resources_used.txt" in the working folder: one shell command per
// name read through this layer, copying the file to "assets/" followed by the name as
// the program named it, so that replaying the list with sh in an empty folder rebuilds
// the asset tree the run read from:
//   mkdir -p 'assets/textures' && cp '<source>/textures/x.png' 'assets/textures/x.png'
// (a name without a folder makes 'assets' itself). Every path is single-quoted so no
// name can change what the command does. The first line of a run empties the file.
// The list stays open between lines and each line is flushed as it is written, so the
// file on disk is whole after every call. Callable from any thread (one lock for the
// whole write).
void dataRecordUsedFile(const std::string& name);
// dataRecordUsedFile for each of names in order, written and flushed together (one
// check of the list, one write): for a reader that has just seen that every name is a
// regular file, so the names are not looked at again. Empty names write nothing.
void dataRecordUsedFiles(const std::vector<std::string>& names);
// The folder the copy commands read from (the machine's asset folder). Until it is
// set, the asset base folder made absolute.
void dataSetUsedFilesSourceFolder(const std::string& folder);
// The line recorded for a name, and the single-quoting it uses.
std::string dataUsedFileLine(const std::string& name);
std::string dataShellQuote(const std::string& text);
// Test hook: the next line starts a fresh file; the source folder is unset again.
void dataUsedFilesResetForTests();
