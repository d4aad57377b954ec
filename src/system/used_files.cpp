// The list of used asset files, "resources_used.txt" in the working folder: one copy
// command per file the run read, so that replaying the list gathers every asset a
// production needs into an "assets/" tree laid out as the program names its files.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "system/data_file.h"

namespace {
std::mutex& used_files_mutex() {
  static std::mutex mutex;
  return mutex;
}
bool g_line_written = false;  // the first line of a run empties the file
bool g_source_folder_set = false;
// The list stays open between lines, so a start-up that reads hundreds of files does not
// open and close it for each. Every line is flushed as it is written: a run that ends or
// crashes leaves the list whole on disk. The file's identity is kept so that a list
// moved, deleted or replaced meanwhile (or a working folder changed) is opened again by
// name, as a fresh open per line would.
FILE* g_file = nullptr;
dev_t g_file_device = 0;
ino_t g_file_inode = 0;
std::string g_source_folder;

// The folder the copy commands read from: the configured one, else the asset base
// folder made absolute. Without its trailing "/".
std::string source_folder() {
  std::string folder = g_source_folder;
  if (!g_source_folder_set) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::absolute(dataGetFullPath(""), error);
    folder = error ? dataGetFullPath("") : base.lexically_normal().string();
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// A name the readers refused because it is a FIFO, device or folder: a copy command for
// it would make the replay wait on it, so it gets no line. Missing files keep theirs.
bool names_non_regular_entry(const std::string& name) {
  struct stat st {};
  return ::stat(dataGetFullPath(name).c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void close_list() {
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
}

// The list to write the next line into: emptied while no line of this run was written,
// else the open one as long as it is still the file the name leads to. Null when it
// cannot be opened. Called under the lock.
FILE* list_file() {
  if (g_file && g_line_written) {
    struct stat st {};
    if (::stat("resources_used.txt", &st) == 0 && st.st_dev == g_file_device && st.st_ino == g_file_inode)
      return g_file;
  }
  close_list();
  g_file = std::fopen("resources_used.txt", g_line_written ? "a" : "w");
  struct stat st {};
  if (g_file && ::fstat(fileno(g_file), &st) == 0) {
    g_file_device = st.st_dev;
    g_file_inode = st.st_ino;
  }
  return g_file;
}
}  // namespace

std::string dataShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

void dataSetUsedFilesSourceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(used_files_mutex());
  g_source_folder = folder;
  g_source_folder_set = true;
}

namespace {
// The copy lands where the program would look for it with "assets/" as its base.
std::string used_file_line(const std::string& folder, const std::string& name) {
  const std::string target = "assets/" + name;
  return "mkdir -p " + dataShellQuote(target.substr(0, target.rfind('/'))) + " && cp " +
         dataShellQuote(folder + "/" + name) + " " + dataShellQuote(target) + "\n";
}
}  // namespace

std::string dataUsedFileLine(const std::string& name) { return used_file_line(source_folder(), name); }

void dataRecordUsedFile(const std::string& name) {
  if (!name.empty() && names_non_regular_entry(name)) return;
  std::lock_guard<std::mutex> lock(used_files_mutex());
  FILE* file = list_file();
  if (!file || name.empty()) return;
  g_line_written = true;
  std::string line = dataUsedFileLine(name);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

void dataRecordUsedFiles(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::lock_guard<std::mutex> lock(used_files_mutex());
  FILE* file = list_file();
  if (!file) return;
  g_line_written = true;
  const std::string folder = source_folder();
  std::string lines;
  for (const std::string& name : names)
    if (!name.empty()) lines += used_file_line(folder, name);
  std::fwrite(lines.data(), 1, lines.size(), file);
  std::fflush(file);
}

void dataUsedFilesResetForTests() {
  std::lock_guard<std::mutex> lock(used_files_mutex());
  close_list();
  g_line_written = false;
  g_source_folder_set = false;
  g_source_folder.clear();
}
