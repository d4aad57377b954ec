#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/scratch_test.h"
#include "system/data_file.h"
#include "system/log.h"

using testsupport::write_file;

namespace {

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
  std::string too_long(1024, 'a');
  dataSetBasePath(too_long.c_str());  // refused: the previous folder stays
  EXPECT_EQ(dataGetFullPath("x"), "assetsx");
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

}  // namespace
