#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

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
  EXPECT_FALSE(log_file_takes_lines());
}

// A log file that cannot be opened (here a folder in its place) or whose writes fail
// (here /dev/full in its place, as a full disk): from then on every error line also goes
// to standard error, without its colour, whatever the console logging; other lines do
// not. One error line says why the file takes no more.
TEST_F(LogTest, ErrorLinesGoToStandardErrorWhenTheLogFileCannotTakeThem) {
  struct Row {
    const char* label;
    bool make_folder;  // else a link to /dev/full
    const char* says_why;
  } rows[] = {
      {"cannot be opened", true, "[log_init : "},
      {"cannot be written", false, "\"app_log.txt cannot be written to (No space left on device); error lines go to "
                                   "standard error\""},
  };
  for (const Row& row : rows) {
    log_reset_for_tests();
    std::filesystem::remove_all(dir_ / "app_log.txt");
    if (row.make_folder) {
      std::filesystem::create_directory(dir_ / "app_log.txt");
    } else {
      std::filesystem::create_symlink("/dev/full", dir_ / "app_log.txt");
    }
    log_set_verbose(false);
    testing::internal::CaptureStderr();
    LOG_INFO_AT("f", "an info line");
    LOG_WARNING_AT("f", "a warning");
    LOG_ERROR_AT("f", "Failed to write graph file <%s>: %s", "a.json", "Read-only file system");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(row.says_why), std::string::npos) << row.label << ":\n" << err;
    EXPECT_NE(err.find("\n[f : "), std::string::npos) << row.label << ": without its colour\n" << err;
    EXPECT_NE(err.find("]\"Failed to write graph file <a.json>: Read-only file system\"\n"), std::string::npos)
        << row.label << ":\n" << err;
    EXPECT_EQ(err.find("an info line"), std::string::npos) << row.label << ":\n" << err;
    EXPECT_EQ(err.find("a warning"), std::string::npos) << row.label << ":\n" << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << row.label << ":\n" << err;
    EXPECT_FALSE(log_file_takes_lines()) << row.label;
  }
  log_reset_for_tests();
  std::filesystem::remove_all(dir_ / "app_log.txt");
}

// A log file that takes its lines sends nothing to standard error.
TEST_F(LogTest, AWritableLogFileKeepsErrorLinesOffStandardError) {
  testing::internal::CaptureStderr();
  LOG_ERROR_AT("f", "bad");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(log_file_takes_lines());
}

// A second program started in the same folder while the first still writes app_log.txt
// (its lock held: here by this test, on a file opened as the first program's own) keeps
// the first one's lines and adds its own after them, the first of which says so, as one
// line on standard error does. Without a program holding it, an earlier run's file is
// emptied as ever.
TEST_F(LogTest, ASecondRunInTheFolderAddsItsLinesAfterTheFirstRunsInsteadOfEmptyingThem) {
  for (const bool held : {true, false}) {
    log_reset_for_tests();
    testsupport::write_file(dir_ / "app_log.txt", "[first :    1]\"the first run's line\"\n");
    const int first = open((dir_ / "app_log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(first, 0);
    if (held) {
      ASSERT_EQ(flock(first, LOCK_EX | LOCK_NB), 0);
    }
    testing::internal::CaptureStderr();
    log_printf("[%s : %4d]\"the second run's line\"", "second", 2);
    // The first run goes on writing: its line lands after the second's, none overwritten.
    const std::string later = "[first :    3]\"a later line of the first run\"\n";
    ASSERT_EQ(write(first, later.data(), later.size()), static_cast<ssize_t>(later.size()));
    log_printf("[%s : %4d]\"another line of the second run\"", "second", 4);
    const std::string err = testing::internal::GetCapturedStderr();
    close(first);
    const std::string says = "app_log.txt is being written by another running program in this folder; this run (process " +
                             std::to_string(getpid()) + ") adds its lines to it";
    const std::string file = read_file(dir_ / "app_log.txt");
    if (held) {
      EXPECT_EQ(file,
                "[first :    1]\"the first run's line\"\n"
                "\x1b[33m[log_init : " + file.substr(file.find("[log_init : ") + 12, 4) + "]\"" + says + "\"\n"
                "[second :    2]\"the second run's line\"\n" + later +
                "[second :    4]\"another line of the second run\"\n");
      EXPECT_EQ(err, says + "\n");
    } else {
      EXPECT_EQ(file, "[second :    2]\"the second run's line\"\n" + later +
                          "[second :    4]\"another line of the second run\"\n");
      EXPECT_EQ(err, "");
    }
  }
}

}  // namespace
