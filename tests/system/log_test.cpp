#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/scratch_test.h"
#include "system/log.h"

using testsupport::read_file;

namespace {

using LogTest = testsupport::ScratchTest;

TEST_F(LogTest, QuietModeWritesEveryLineToTheFileInTheExactFormatAndNothingToStdout) {
  log_set_verbose(false);
  testing::internal::CaptureStdout();
  log_printf("[%s : %4d]\"Frame %d\"", "render", 12, 7);
  log_end_line();
  log_printf("\x1b[33m[%s : %4d]\"Slow <%s>\"", "load", 1234, "a.png");
  log_end_line();
  log_printf("\x1b[31m[%s : %4d]\"Failed %s\"", "save", 56789, "x");
  log_end_line();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(dir_ / "app_log.txt"),
            "[render :   12]\"Frame 7\"\n"
            "\x1b[33m[load : 1234]\"Slow <a.png>\"\n"
            "\x1b[31m[save : 56789]\"Failed x\"\n");
}

TEST_F(LogTest, VerboseModeWritesTheLineAndTheColourResetToStdout) {
  log_set_verbose(true);
  testing::internal::CaptureStdout();
  LOG_ERROR_AT("f", "bad %s", "thing");
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 7), "\x1b[31m[f");
  testing::internal::CaptureStdout();
  log_printf("[%s : %4d]\"ok\"", "g", 3);
  log_end_line();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[g :    3]\"ok\"\x1b[39m\n");
  // The colour reset reaches the console only.
  std::string file = read_file(dir_ / "app_log.txt");
  EXPECT_EQ(file.find("\x1b[39m"), std::string::npos);
  EXPECT_NE(file.find("\x1b[31m[f : "), std::string::npos);
}

TEST_F(LogTest, MacrosUseTheCallingFunctionAndPassDataThroughAsArguments) {
  log_set_verbose(false);
  LOG_INFO("value %s", "100% done");
  std::string file = read_file(dir_ / "app_log.txt");
  EXPECT_EQ(file.rfind("[TestBody : ", 0), 0u) << file;
  EXPECT_NE(file.find("]\"value 100% done\"\n"), std::string::npos) << file;
}

TEST_F(LogTest, LongLinesAreCutToTheBuffer) {
  log_set_verbose(false);
  std::string big(40000, 'a');
  log_printf("[%s : %4d]\"%s\"", "f", 1, big.c_str());
  std::string file = read_file(dir_ / "app_log.txt");
  EXPECT_EQ(file.size(), 32767u + 1u);  // cut line plus the line break
  EXPECT_EQ(file.back(), '\n');
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  log_set_verbose(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_printf("[%s : %4d]\"%s\"", "worker", t, std::string(100, 'a' + t).c_str());
    });
  for (auto& thread : threads) thread.join();
  std::string file = read_file(dir_ / "app_log.txt");
  size_t lines = 0, start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = file.substr(start, end - start);
    ASSERT_EQ(line.size(), 15u + 100u + 2u) << line;
    char c = line[16];
    EXPECT_EQ(line.substr(16, 100), std::string(100, c));
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

TEST_F(LogTest, UnwritableLogFileReportsOnceAndKeepsLoggingToTheConsole) {
  log_reset_for_tests();
  std::filesystem::remove(dir_ / "app_log.txt");
  std::filesystem::create_directory(dir_ / "app_log.txt");  // a folder cannot be opened as a file
  log_set_verbose(true);
  testing::internal::CaptureStdout();
  log_printf("[%s : %4d]\"after\"", "f", 1);
  log_end_line();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[log_init : "), std::string::npos) << out;
  EXPECT_NE(out.find("\"Failed to initialize log file <app_log.txt>\""), std::string::npos);
  EXPECT_NE(out.find("\"after\""), std::string::npos);
}

}  // namespace
