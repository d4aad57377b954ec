#include "system/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// Recursive: the report of a failed file open logs from inside the locked region.
std::recursive_mutex g_log_lock;
bool g_first_line_done = false;
FILE* g_log_file = nullptr;
bool g_verbose = true;
// Set once a write to the console failed: the console is gone (a pipe whose reader
// closed, a terminal hung up), and nothing more is written to it.
bool g_console_gone = false;
constexpr size_t kLineBufferSize = 32768;

// Writes to the console under the log lock. The first failure stops the console for
// the rest of the run, with one warning in the file saying why.
void console_write(const char* text, bool flush) {
  if (g_console_gone) return;
  errno = 0;
  bool failed = std::fputs(text, stdout) == EOF;
  if (!failed && flush) failed = std::fflush(stdout) == EOF;
  if (!failed && !std::ferror(stdout)) return;
  const int error = errno;
  g_console_gone = true;
  log_printf(SV_LOG_COLOR_WARNING "[%s : %4d]\"The console cannot be written to (%s); the log goes on in app_log.txt only\"",
             "log_console", __LINE__, error ? std::strerror(error) : "write error");
}
}  // namespace

void log_set_verbose(bool verbose) { g_verbose = verbose; }
bool log_is_verbose() { return g_verbose; }

void log_printf(const char* format, ...) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_log_lock);
    if (!g_first_line_done) {
      g_first_line_done = true;
      g_log_file = std::fopen("app_log.txt", "w");
      if (!g_log_file) {
        log_printf(SV_LOG_COLOR_ERROR "[%s : %4d]\"Failed to initialize log file <app_log.txt>\"",
                   "log_init", __LINE__);
        log_end_line();
      }
    }
  }

  // Formatted outside the lock: concurrent loggers only serialise on the writes.
  // A longer line is cut to the buffer, never rejected.
  char buffer[kLineBufferSize];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0) buffer[0] = '\0';
  va_end(args);

  std::lock_guard<std::recursive_mutex> lock(g_log_lock);
  if (g_verbose) console_write(buffer, false);
  if (g_log_file) {
    std::fputs(buffer, g_log_file);
    std::fputc('\n', g_log_file);
    std::fflush(g_log_file);
  }
}

void log_end_line() {
  if (!g_verbose) return;
  std::lock_guard<std::recursive_mutex> lock(g_log_lock);
  console_write("\x1b[39m\n", true);
}

void log_reset_for_tests() {
  std::lock_guard<std::recursive_mutex> lock(g_log_lock);
  if (g_log_file) std::fclose(g_log_file);
  g_log_file = nullptr;
  g_first_line_done = false;
  g_console_gone = false;
}
