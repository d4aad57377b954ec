#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "support/scratch_test.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/log.h"

using testsupport::read_file;
using testsupport::write_file;

namespace {

namespace fs = std::filesystem;

using DataFileTest = testsupport::ScratchTest;

TEST_F(DataFileTest, LoadedFilesEndWithFourZeroBytes) {
  write_file("assets/shaders/a.glsl", "void main(){}");
  write_file("assets/empty.txt", "");
  int size = -1;
  char* text = dataLoadFile("shaders/a.glsl", &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 13);
  EXPECT_STREQ(text, "void main(){}");
  EXPECT_EQ(std::memcmp(text + 13, "\0\0\0\0", 4), 0);
  std::free(text);

  char* empty = dataLoadFile("empty.txt", &size);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(std::memcmp(empty, "\0\0\0\0", 4), 0);
  std::free(empty);

  unsigned int abs_size = 0;
  char* absolute = dataLoadFileAbsolute((dir_ / "assets/shaders/a.glsl").string(), &abs_size);
  ASSERT_NE(absolute, nullptr);
  EXPECT_EQ(abs_size, 13u);
  std::free(absolute);
}

TEST_F(DataFileTest, MissingFilesAreLoggedAndAnswerNothing) {
  EXPECT_EQ(dataLoadFile("nope.png"), nullptr);
  EXPECT_NE(log_text().find("[dataLoadFile : "), std::string::npos);
  EXPECT_NE(log_text().find("\"LoadFile: Failed to find a file: nope.png\""), std::string::npos);
  EXPECT_EQ(dataFileOpen("nope.png"), nullptr);
  EXPECT_NE(log_text().find("[dataFileOpen : "), std::string::npos);
  EXPECT_EQ(dataLoadFileAbsolute("/definitely/not/here"), nullptr);
  EXPECT_EQ(dataGetFileSize("nope.png"), 0);
  EXPECT_EQ(dataGetFileSizeAbsolute("/definitely/not/here"), 0u);
}

TEST_F(DataFileTest, BasePathIsAPlainPrefix) {
  dataSetBasePath("assets");
  EXPECT_EQ(dataGetFullPath("x.png"), "assetsx.png");
  EXPECT_EQ(dataGetAssetPath("x.png"), "assetsx.png");
  EXPECT_NE(log_text().find("\"New base path for assets:<assets>\""), std::string::npos);
  // Taken whole however long: a deep folder's files are read from there, never from a
  // folder cut short or left from before.
  fs::path deep = "assets";
  while (deep.string().size() <= 1100) deep /= "a_folder_some_levels_down";
  write_file(deep / "x.txt", "deep");
  dataSetBasePath((deep.string() + "/").c_str());
  EXPECT_EQ(dataGetFullPath("x.txt"), deep.string() + "/x.txt");
  char* text = dataLoadFile("x.txt");
  ASSERT_NE(text, nullptr) << log_text();
  EXPECT_STREQ(text, "deep");
  std::free(text);
}

// What the system refuses as the asset folder, and what it leaves to the projects.
TEST_F(DataFileTest, BasePathProblemsAreTheSystemsRefusals) {
  write_file(dir_ / "a_file", "");
  fs::create_directories("folder");
  struct Row {
    std::string folder;
    std::string problem;
  } rows[] = {
      {"folder/", ""},
      {"folder", ""},
      {"not_there_yet/", ""},  // the projects not found there say so themselves
      {"", ""},                // names relative to the working folder
      {"a_file", "not a folder"},
      {"a_file/", "Not a directory"},
      {std::string(300, 'n').append("/"), "File name too long"},
      {[] {  // more than the system takes in all, of names it would take one by one
         std::string path = "folder/";
         while (path.size() < 5000) path.append(99, 'p').push_back('/');
         return path;
       }(),
       "File name too long"},
  };
  for (const Row& row : rows) EXPECT_EQ(dataBasePathProblem(row.folder), row.problem) << row.folder.substr(0, 40);
}

TEST_F(DataFileTest, StreamsSizesAndStatus) {
  write_file("assets/data.bin", "0123456789");
  std::filesystem::create_directories("assets/folder");
  EXPECT_EQ(dataGetFileSize("data.bin"), 10);
  DataFile* stream = dataFileOpen("data.bin");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->kind, 1);
  char buffer[16] = {};
  EXPECT_EQ(dataFileRead(stream, buffer, 4), 4);
  EXPECT_STREQ(buffer, "0123");
  EXPECT_EQ(dataFileRead(stream, buffer, 16), 6);
  EXPECT_EQ(dataFileRead(nullptr, buffer, 4), 0);
  EXPECT_EQ(dataFileRead(stream, nullptr, 4), 0);
  dataFileClose(stream);

  DataFileStatus status{};
  EXPECT_EQ(dataFileStat("data.bin", &status), 1);
  EXPECT_EQ(status.size, 10);
  EXPECT_EQ(status.is_directory, 0);
  EXPECT_GT(status.modification_time, 0);
  EXPECT_EQ(dataFileStat("folder", &status), 1);
  EXPECT_EQ(status.is_directory, 1);
  DataFileStatus untouched{42, 42, 42};
  EXPECT_EQ(dataFileStat("missing", &untouched), 0);
  EXPECT_EQ(untouched.size, 42);
}

// A memory stream reads the range it was given, in pieces, and never past its end; it
// is not a file, so nothing is recorded as used.
TEST_F(DataFileTest, MemoryStreamsReadTheirRangeOnly) {
  const char bytes[] = "0123456789ABCDEF";
  DataFile* stream = dataFileOpenMemory(bytes + 2, 10);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->kind, 2);
  char buffer[16] = {};
  EXPECT_EQ(dataFileRead(stream, buffer, 4), 4);
  EXPECT_STREQ(buffer, "2345");
  EXPECT_EQ(dataFileRead(stream, buffer, 0), 0);
  EXPECT_EQ(dataFileRead(stream, buffer, -3), 0);
  EXPECT_EQ(dataFileRead(stream, buffer, 16), 6);
  EXPECT_EQ(std::string(buffer, 6), "6789AB");
  EXPECT_EQ(dataFileRead(stream, buffer, 16), 0) << "at the end";
  dataFileClose(stream);
  DataFile* empty = dataFileOpenMemory(nullptr, 99);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(dataFileRead(empty, buffer, 4), 0);
  dataFileClose(empty);
  EXPECT_FALSE(std::filesystem::exists("resources_used.txt"));
}

TEST_F(DataFileTest, PathSplitting) {
  struct Row {
    const char* path;
    const char* name;
    const char* directory;
  } rows[] = {
      {"shaders/materials/commons_indirect.glsl", "commons_indirect.glsl", "shaders/materials"},
      {"commons_indirect.glsl", "commons_indirect.glsl", "commons_indirect.glsl"},
      {"a/", "", "a"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(dataGetFileName(row.path), row.name) << row.path;
    EXPECT_EQ(dataGetDirectory(row.path), row.directory) << row.path;
  }
}

TEST_F(DataFileTest, RelativePathsToTheBaseFolder) {
  std::filesystem::create_directories("assets/textures");
  EXPECT_EQ(dataGetRelativePath((dir_ / "assets/textures/a.png").string()), "textures/a.png");
  EXPECT_EQ(dataGetRelativePath("assets/textures/../b.png"), "b.png");
  EXPECT_EQ(dataGetRelativePath((dir_ / "other/c.png").string()), "../other/c.png");
}

// Runs calls that must not block on the FIFO at fifo. Should they block anyway, the test
// fails and a writer opened and closed on the FIFO lets the blocked reader see its end,
// so the run goes on.
void expect_no_block(const fs::path& fifo, const std::string& label, const std::function<void()>& calls) {
  auto done = std::async(std::launch::async, calls);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
  ADD_FAILURE() << label << ": blocked on the FIFO";
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
}

// Only regular files are read: a FIFO (whose open would wait for a writer), a folder and
// a device (reached through a link inside the asset folder) are refused without
// blocking, with an error line naming them and what they are, and get no line in the
// used-files list.
TEST_F(DataFileTest, OnlyRegularFilesAreRead) {
  dataUsedFilesResetForTests();
  fs::create_directories("assets/textures/folder.png");
  ASSERT_EQ(::mkfifo("assets/textures/fifo.png", 0600), 0);
  fs::create_symlink("/dev/null", "assets/textures/null.png");
  write_file("assets/textures/regular.png", "12345");
  write_file("assets/textures/link.png.target", "123");
  fs::create_symlink("link.png.target", "assets/textures/link.png");
  struct Row {
    const char* name;
    const char* kind;  // null: a regular file of size bytes
    int size;
  } rows[] = {
      {"textures/fifo.png", "fifo", 0},
      {"textures/folder.png", "folder", 0},
      {"textures/null.png", "character device", 0},
      {"textures/regular.png", nullptr, 5},
      {"textures/link.png", nullptr, 3},  // the user's own links to regular files still work
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's log starts afresh with its own name.
    log_reset_for_tests();
    LOG_INFO("%s", row.name);
    const fs::path absolute = dir_ / "assets" / row.name;
    char* loaded = nullptr;
    DataFile* stream = nullptr;
    char* loaded_absolute = nullptr;
    int size = -1;
    unsigned int size_absolute = 0;
    expect_no_block(dir_ / "assets/textures/fifo.png", row.name, [&] {
      loaded = dataLoadFile(row.name);
      stream = dataFileOpen(row.name);
      loaded_absolute = dataLoadFileAbsolute(absolute.string());
      size = dataGetFileSize(row.name);
      size_absolute = dataGetFileSizeAbsolute(absolute.string());
    });
    const std::string error = std::string("LoadFile: ") + row.name + " is not a regular file (" +
                              (row.kind ? row.kind : "") + ")";
    if (row.kind) {
      EXPECT_EQ(loaded, nullptr);
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(loaded_absolute, nullptr);
      EXPECT_EQ(size, 0);
      EXPECT_EQ(size_absolute, 0u);
      const std::string log = log_text();
      EXPECT_NE(log.find("[dataLoadFile : "), std::string::npos) << log;
      EXPECT_NE(log.find("[dataFileOpen : "), std::string::npos) << log;
      EXPECT_EQ(log.find("Failed to find a file"), std::string::npos) << log;
      // Once from each of the two name-based readers; the others stay silent.
      size_t lines = 0;
      for (size_t at = 0; (at = log.find(error, at)) != std::string::npos; at += error.size()) ++lines;
      EXPECT_EQ(lines, 2u) << log;
    } else {
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(std::string(loaded), read_file(absolute));
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(stream->kind, 1);
      ASSERT_NE(loaded_absolute, nullptr);
      EXPECT_EQ(size, row.size);
      EXPECT_EQ(size_absolute, static_cast<unsigned int>(row.size));
      EXPECT_EQ(log_text().find("LoadFile"), std::string::npos) << log_text();
    }
    std::free(loaded);
    dataFileClose(stream);
    std::free(loaded_absolute);
    const std::string used = read_file(dir_ / "resources_used.txt");
    EXPECT_EQ(used.find(std::string("'assets/") + row.name + "'") != std::string::npos, row.kind == nullptr)
        << used;
  }
  // The folder is still a folder to the status query, which never opens anything.
  DataFileStatus status{};
  EXPECT_EQ(dataFileStat("textures/folder.png", &status), 1);
  EXPECT_EQ(status.is_directory, 1);
  dataUsedFilesResetForTests();
}

// A file that is there but is not read is not a missing one: it is marked as not loaded
// whole, so the saves that run by themselves leave it as it is; a missing one is not.
TEST_F(DataFileTest, FilesThatAreThereButNotReadAreMarkedAsNotLoadedWhole) {
  fileLoadStatusResetForTests();
  fs::create_directories("assets/projects/p");
  ASSERT_EQ(::mkfifo("assets/projects/p/fifo.json", 0600), 0);
  {
    std::ofstream out("assets/projects/p/huge.json", std::ios::binary);
  }
  fs::resize_file("assets/projects/p/huge.json", static_cast<uintmax_t>(kDataFileLargestWhole) + 1);  // sparse
  write_file("assets/projects/p/regular.json", "{}");
  const struct {
    const char* name;
    bool marked;
    const char* reason;
  } rows[] = {
      {"projects/p/missing.json", false, ""},
      {"projects/p/fifo.json", true, "it is not a regular file (fifo)"},
      {"projects/p/huge.json", true, "it holds 2147483644 bytes, more than the 2147483643 a file is read whole up to"},
      {"projects/p/regular.json", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool stream : {false, true}) {
      fileLoadStatusResetForTests();
      if (stream) {
        dataFileClose(dataFileOpen(row.name));
      } else {
        std::free(dataLoadFile(row.name));
      }
      std::string reason;
      // A stream reads in pieces: its reader decides whether the size is too much.
      const bool marked = row.marked && !(stream && std::string(row.name) == "projects/p/huge.json");
      EXPECT_EQ(fileLoadFailed(row.name, &reason), marked) << (stream ? "stream" : "whole");
      if (marked) {
        EXPECT_EQ(reason, row.reason);
      }
    }
  }
  fs::remove("assets/projects/p/huge.json");
  fileLoadStatusResetForTests();
}

// Names from project files must stay inside the asset folder once the base folder and
// the name are normalised together, and again where links lead.
TEST_F(DataFileTest, NamesInsideTheAssetFolder) {
  struct Row {
    const char* base;
    const char* name;
    bool inside;
  } rows[] = {
      {"assets/", "a.png", true},
      {"assets/", "x/../a.png", true},
      {"assets/", "./textures/./a.png", true},
      {"assets/", "textures//a.png", true},
      {"assets/", "../a.png", false},
      {"assets/", "x/../../a.png", false},
      {"assets/", "x/../../assets/a.png", true},  // out and straight back in
      {"assets/", "textures/../../../etc/passwd", false},
      {"assets/", "/etc/passwd", false},
      {"assets/", "//etc/passwd", false},
      {"assets/", "..", false},
      {"assets/", "", true},  // the folder itself, which no reader takes as a file
      {"assets/", "x/..", true},
      {"assets/", "..a.png", true},  // a name that merely starts with dots
      {"./", "projects/demo/graph.json", true},
      {"./", "../../outside.png", false},
      {"../../game/assets/", "../assets/a.png", true},
      {"../../game/assets/", "../other/a.png", false},
      {"/srv/game/assets/", "textures/a.png", true},
      {"/srv/game/assets/", "../../../etc/passwd", false},
      // Without its trailing "/" the base is a prefix of names in its own folder.
      {"assets", "x.png", true},
  };
  for (const Row& row : rows) {
    dataSetBasePath(row.base);
    EXPECT_EQ(dataIsInsideAssetFolder(row.name), row.inside) << "base <" << row.base << "> name <" << row.name << ">";
  }
  // The project folders are a link out of the asset folder in a usual checkout: the
  // files behind a link at the top of the folder stay readable.
  dataSetBasePath("assets/");
  fs::create_directories("projects/demo");
  fs::create_directories("assets");
  fs::create_symlink("../projects", "assets/projects");
  write_file("projects/demo/graph.json", "{}");
  EXPECT_TRUE(dataIsInsideAssetFolder("projects/demo/graph.json"));

  // Links further down, and links of single files, must lead inside; so must what a name
  // that goes through a link and back up with ".." reaches.
  fs::create_directories("assets/textures");
  fs::create_directories("elsewhere/deep");
  write_file("elsewhere/secret.png", "x");
  write_file("assets/a.png", "x");
  fs::create_symlink(fs::absolute("elsewhere/secret.png"), "assets/textures/out.png");
  fs::create_symlink("../../elsewhere/secret.png", "projects/demo/out.png");
  fs::create_symlink("../elsewhere/secret.png", "assets/top.png");
  fs::create_symlink("../a.png", "assets/textures/in.png");
  fs::create_symlink("../../projects/demo/graph.json", "assets/textures/graph.json");
  fs::create_symlink("../elsewhere/deep", "assets/deep");
  fs::create_symlink("loop.png", "assets/textures/loop.png");
  const struct {
    const char* name;
    bool inside;
  } links[] = {
      {"textures/out.png", false},
      {"projects/demo/out.png", false},
      {"top.png", false},
      {"textures/in.png", true},
      {"textures/graph.json", false},  // into the project folders, but not through the top link
      {"deep/../secret.png", false},   // "secret.png" to the eye, elsewhere/secret.png to the system
      {"deep/../a.png", false},
      {"textures/loop.png", false},
      {"textures/missing.png", true},  // a missing file is the reader's to report
  };
  for (const auto& link : links) EXPECT_EQ(dataIsInsideAssetFolder(link.name), link.inside) << link.name;
}

// Replaying the used-files list with sh in an empty folder rebuilds the asset tree the
// run read from: exactly the files that were read, at the names the program used, with
// the same bytes. Missing files and refused entries do not stop the replay.
TEST_F(DataFileTest, ReplayingTheUsedFilesListRebuildsTheAssetTree) {
  dataUsedFilesResetForTests();
  const std::map<std::string, std::string> files = {
      {"top.txt", "top"},
      {"textures/nested/deep.png", std::string("\x89PNG\0\r\n", 7)},
      {"it's a file.png", "quote and space"},
      {"sub dir/$(touch pwned).png", "a name that would run a command"},
  };
  for (const auto& [name, bytes] : files) write_file(dir_ / "assets" / name, bytes);
  ASSERT_EQ(::mkfifo("assets/fifo.png", 0600), 0);
  write_file(dir_ / "resources_used.txt", "stale line from an earlier run\n");

  for (const auto& [name, bytes] : files) {
    if (name == "top.txt") {
      DataFile* stream = dataFileOpen(name);
      ASSERT_NE(stream, nullptr);
      dataFileClose(stream);
    } else {
      std::free(dataLoadFile(name));
    }
  }
  expect_no_block(dir_ / "assets/fifo.png", "fifo", [] { EXPECT_EQ(dataLoadFile("fifo.png"), nullptr); });
  EXPECT_EQ(dataLoadFile("missing.png"), nullptr);
  const std::string list = read_file(dir_ / "resources_used.txt");
  EXPECT_EQ(list.find("stale"), std::string::npos) << list;
  EXPECT_NE(list.find("mkdir -p 'assets/textures/nested' && cp '"), std::string::npos) << list;

  const fs::path replay = dir_ / "replay";
  fs::create_directories(replay);
  const std::string command =
      "cd '" + replay.string() + "' && timeout 60 /bin/sh ../resources_used.txt 2>/dev/null";
  // The missing file's copy fails; the rest goes on.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << list;
  EXPECT_NE(WEXITSTATUS(status), 124) << "the replay did not finish\n" << list;

  std::map<std::string, std::string> rebuilt;
  for (const auto& entry : fs::recursive_directory_iterator(replay)) {
    if (entry.is_regular_file()) rebuilt[entry.path().lexically_relative(replay).string()] = read_file(entry.path());
  }
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : files) expected["assets/" + name] = bytes;
  EXPECT_EQ(rebuilt, expected) << list;
  EXPECT_FALSE(fs::exists(replay / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  dataUsedFilesResetForTests();
}

// The list is written line by line without reopening it, and is still whole on disk
// after every line: a run killed outright leaves every line it recorded. A list
// deleted or moved away meanwhile, or a new working folder, gets the next lines by
// name as a fresh open would give them.
TEST_F(DataFileTest, TheUsedFilesListIsWholeAfterEveryLineAndFollowsItsName) {
  dataUsedFilesResetForTests();
  dataSetUsedFilesSourceFolder("/src");
  const std::string a = dataUsedFileLine("a.png"), b = dataUsedFileLine("b.png"), c = dataUsedFileLine("c.png"),
                    d = dataUsedFileLine("d.png");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dataRecordUsedFile("a.png");
    dataRecordUsedFile("b.png");
    ::raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file("resources_used.txt"), a + b) << "lines of a killed run";

  dataRecordUsedFile("a.png");
  EXPECT_EQ(read_file("resources_used.txt"), a) << "the run's first line starts the list afresh";
  fs::remove("resources_used.txt");
  dataRecordUsedFile("b.png");
  EXPECT_EQ(read_file("resources_used.txt"), b);
  fs::rename("resources_used.txt", "moved.txt");
  dataRecordUsedFile("c.png");
  EXPECT_EQ(read_file("resources_used.txt"), c);
  EXPECT_EQ(read_file("moved.txt"), b);
  fs::create_directories("elsewhere");
  {
    testsupport::ScopedCwd cwd(dir_ / "elsewhere");
    dataRecordUsedFile("d.png");
  }
  EXPECT_EQ(read_file(dir_ / "elsewhere/resources_used.txt"), d);
  dataRecordUsedFile("a.png");
  EXPECT_EQ(read_file("resources_used.txt"), c + a);
  // Several names at once: the same lines in the same order, empty names skipped, the
  // list followed by name as for one line.
  fs::remove("resources_used.txt");
  dataRecordUsedFiles({"b.png", "", "d.png"});
  EXPECT_EQ(read_file("resources_used.txt"), b + d);
  dataRecordUsedFiles({"c.png"});
  EXPECT_EQ(read_file("resources_used.txt"), b + d + c);
  dataUsedFilesResetForTests();
}

}  // namespace
