#pragma once
// The program's log: console (only while verbose) and "app_log.txt" (always).
// - Safe from any thread: a line is formatted on the caller's stack outside the
//   lock; the writes to the console and the file happen under one recursive lock.
// - The file opens at the first line (truncating it) and is flushed after every
//   line so that it survives a crash; it is never closed. It stays locked for the run:
//   a second program started in the same folder meanwhile does not empty it but adds
//   its own lines after the first one's, saying so in it and on standard error.
// - When the file cannot be opened, or a write to it fails (a full disk), it takes no
//   more lines, with one error line saying why; from then on every error line also goes
//   to standard error (without its colour), so that reasons are not lost.
// - Every line is "[function : line]" then the message in double quotes; an error
//   starts with ESC[31m, a warning with ESC[33m. Use the macros below, which pass
//   the calling function and line and end the line with log_end_line().
// - Messages that carry outside text (file contents, compiler output) must pass it
//   as an argument ("%s"), never as the format.
#include <string>

// The format begins with "[%s : %4d]": the first two arguments are the calling
// function's name and the source line, then the message's own arguments.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends a log line on the console: ESC[39m and a line break, only while verbose.
void log_end_line();

// True while app_log.txt takes the lines: it opened and no write to it failed. False
// before the first line. A console line that sends the user to app_log.txt asks this
// first; when false, the error lines it would point to went to standard error.
bool log_file_takes_lines();

void log_set_verbose(bool verbose);
bool log_is_verbose();

// Test hook: forget the open file so the next line opens "app_log.txt" anew in the
// current working directory.
void log_reset_for_tests();

#define SV_LOG_COLOR_ERROR "\x1b[31m"
#define SV_LOG_COLOR_WARNING "\x1b[33m"

// Logs under an explicit function name (for names such as "log_init" or
// "System::Timer::timerIndependentTiming" that the log must show as they are).
#define LOG_INFO_AT(func, fmt, ...)                                                    \
  do {                                                                                 \
    log_printf("[%s : %4d]\"" fmt "\"", func, __LINE__ __VA_OPT__(, ) __VA_ARGS__);    \
    log_end_line();                                                                    \
  } while (0)
#define LOG_WARNING_AT(func, fmt, ...)                                                 \
  do {                                                                                 \
    log_printf(SV_LOG_COLOR_WARNING "[%s : %4d]\"" fmt "\"", func,                     \
               __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                   \
    log_end_line();                                                                    \
  } while (0)
#define LOG_ERROR_AT(func, fmt, ...)                                                   \
  do {                                                                                 \
    log_printf(SV_LOG_COLOR_ERROR "[%s : %4d]\"" fmt "\"", func,                       \
               __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                   \
    log_end_line();                                                                    \
  } while (0)

#define LOG_INFO(fmt, ...) LOG_INFO_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARNING(fmt, ...) LOG_WARNING_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(fmt, ...) LOG_ERROR_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
