// imgSavePNG: 8-bit RGB files with the rows in reverse order and alpha dropped, written
// whole or not at all; failures log and answer false.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "engine/api/image/image.h"
#include "support/child_wait.h"
#include "support/image_test_util.h"
#include "support/png_fixture.h"

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class PngSaveTest : public imagetest::ImageFileTest {};

TEST_F(PngSaveTest, WritesRgbRowsLastInputRowFirst) {
  const uint8_t pixels[] = {1, 2, 3, 200, 4, 5, 6, 201,     // input row 0
                            7, 8, 9, 202, 10, 11, 12, 203};  // input row 1
  ASSERT_TRUE(imgSavePNG("out.png", pixels, 2, 2));
  imagetest::DecodedPng png;
  ASSERT_TRUE(imagetest::decode_png_file("out.png", png));
  EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.width, 2u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.pixels, (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(testsupport::temporaries_beside("out.png").empty());
  EXPECT_EQ(log_text(), "");
}

TEST_F(PngSaveTest, LargerFramesRoundTripExactlyAndReplaceTheOldFile) {
  const uint32_t w = 301, h = 97;
  std::mt19937 rng(3);
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i % 4 == 0 ? i / 4 % w : rng()) & 0xff);
  testsupport::write_file(dir_ / "frame.png", "previous content");
  ASSERT_TRUE(imgSavePNG("frame.png", rgba.data(), w, h));
  imagetest::DecodedPng png;
  ASSERT_TRUE(imagetest::decode_png_file("frame.png", png));
  ASSERT_EQ(png.pixels.size(), size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(png.pixels[(size_t(y) * w + x) * 3 + c], rgba[(size_t(h - 1 - y) * w + x) * 4 + c])
            << x << "," << y << " channel " << c;
}

TEST_F(PngSaveTest, FailuresLogAnswerFalseAndLeaveNoPartialFile) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  // The folder does not exist.
  EXPECT_FALSE(imgSavePNG("no_such_dir/a.png", pixel, 1, 1));
  EXPECT_THAT(log_text(), HasSubstr("[imgSavePNG : "));
  EXPECT_THAT(log_text(),
              ContainsRegex("\"Failed to open file <no_such_dir/a\\.png\\.[0-9]+-[0-9]+\\.tmp> for writing\""));

  // Nothing to encode: the old file stays as it was.
  testsupport::write_file(dir_ / "keep.png", "old");
  EXPECT_FALSE(imgSavePNG("keep.png", nullptr, 4, 4));
  EXPECT_FALSE(imgSavePNG("keep.png", pixel, 0, 1));
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to encode png <keep.png> : empty image 0x1\""));
  EXPECT_EQ(testsupport::read_file("keep.png"), "old");

  // libpng refuses the header (wider than PNG allows): encoding fails, nothing is left.
  EXPECT_FALSE(imgSavePNG("wide.png", pixel, 0x80000000u, 1));
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to encode png <wide.png> : "));
  EXPECT_FALSE(fs::exists("wide.png"));
  EXPECT_TRUE(testsupport::temporaries_beside("wide.png").empty());

  // The target is a folder: it is left as it is, and nothing is left beside it.
  fs::create_directories("taken.png/inside");
  EXPECT_FALSE(imgSavePNG("taken.png", pixel, 1, 1));
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to write file <taken.png>: it is not a regular file (folder)"));
  EXPECT_TRUE(testsupport::temporaries_beside("taken.png").empty());
}

// A device that takes no more bytes: a file-size limit stands for it (writes past the
// limit fail, as on a full disk), set in a child process so that it goes with the child.
// The save answers false and leaves neither the file nor its temporary file.
TEST_F(PngSaveTest, AFullDeviceIsAWriteFailure) {
  // Noise: its PNG is far larger than the limit.
  std::vector<uint8_t> rgba(128 * 128 * 4);
  std::mt19937 rng(5);
  for (uint8_t& value : rgba) value = static_cast<uint8_t>(rng());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of ending the process
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    _exit(imgSavePNG("full.png", rgba.data(), 128, 128) ? 1 : 0);
  }
  int status = 0;
  ASSERT_TRUE(testsupport::wait_child_or_kill(child, std::chrono::seconds(30), status));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save answered true; 2: no limit";
  EXPECT_THAT(log_text(), ::testing::AnyOf(HasSubstr("\"Failed to write file <full.png>\""),
                                           HasSubstr("\"Failed to encode png <full.png> : ")));
  EXPECT_FALSE(fs::exists("full.png"));
  EXPECT_TRUE(testsupport::temporaries_beside("full.png").empty());
}

// Recorded frames are written by several workers at once, each to its own file.
TEST_F(PngSaveTest, ConcurrentSavesEachWriteTheirOwnFrame) {
  const uint32_t w = 64, h = 48;
  std::vector<std::vector<uint8_t>> frames(8, std::vector<uint8_t>(size_t(w) * h * 4));
  for (size_t t = 0; t < frames.size(); ++t)
    for (size_t i = 0; i < frames[t].size(); ++i) frames[t][i] = static_cast<uint8_t>(i * 7 + t * 31);
  std::vector<std::thread> threads;
  std::vector<char> ok(frames.size(), 0);
  for (size_t t = 0; t < frames.size(); ++t)
    threads.emplace_back([&, t] { ok[t] = imgSavePNG("frame" + std::to_string(t) + ".png", frames[t].data(), w, h); });
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < frames.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(ok[t]);
    imagetest::DecodedPng png;
    ASSERT_TRUE(imagetest::decode_png_file("frame" + std::to_string(t) + ".png", png));
    ASSERT_EQ(png.pixels.size(), size_t(w) * h * 3);
    EXPECT_EQ(png.pixels[0], frames[t][size_t(h - 1) * w * 4]);  // first PNG row: last input row
    EXPECT_EQ(png.pixels.back(), frames[t][size_t(w) * 4 - 2]);  // last PNG row: first input row, blue
  }
}

}  // namespace
