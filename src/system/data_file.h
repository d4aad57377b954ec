#pragma once
// Asset file access. Names are relative to one asset base folder, which is a plain
// prefix (it carries its own trailing "/"); the *Absolute variants take paths as
// they are. Whole-file buffers end with four zero bytes so text can be used as a C
// string; the caller frees them with free(). Reads may come from worker threads
// (resource loading); the base folder is only set at start-up, before any worker.
#include <cstdint>
#include <cstdio>
#include <string>

struct DataFile {
  int kind;  // 1 = a file on disk
  FILE* file;
};

struct DataFileStatus {
  int64_t modification_time;  // seconds
  int32_t size;
  int is_directory;
};

void dataSetBasePath(const char* folder);
std::string dataGetFullPath(const std::string& name);
std::string dataGetAssetPath(const std::string& name);
// The whole file under the base folder plus four zero bytes, or nullptr (logged).
// size_out, when given, receives the file's size without the terminator.
char* dataLoadFile(const std::string& name, int* size_out = nullptr);
char* dataLoadFileAbsolute(const std::string& path, unsigned int* size_out = nullptr);
int dataGetFileSize(const std::string& name);
unsigned int dataGetFileSizeAbsolute(const std::string& path);
DataFile* dataFileOpen(const std::string& name);
int dataFileRead(DataFile* stream, void* buffer, int count);
// Closes the stream and frees the record.
void dataFileClose(DataFile* stream);
std::string dataGetFileName(const std::string& path);
std::string dataGetDirectory(const std::string& path);
int dataFileStat(const std::string& name, DataFileStatus* out);
std::string dataGetRelativePath(const std::string& path);

// Records a name read through this layer (the used-files list of resource loading).
void dataRecordUsedFile(const std::string& name);
