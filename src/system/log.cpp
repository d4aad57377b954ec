#include "system/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
// Recursive: the report of a failed file open logs from inside the locked region.
std::recursive_mutex g_log_lock;
bool g_first_line_done = false;
FILE* g_log_file = nullptr;
bool g_verbose = true;
constexpr size_t kLineBufferSize = 32768;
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
  if (g_verbose) std::fputs(buffer, stdout);
  if (g_log_file) {
    std::fputs(buffer, g_log_file);
    std::fputc('\n', g_log_file);
    std::fflush(g_log_file);
  }
}

void log_end_line() {
  if (!g_verbose) return;
  std::lock_guard<std::recursive_mutex> lock(g_log_lock);
  std::fputs("\x1b[39m\n", stdout);
  std::fflush(stdout);
}

void log_reset_for_tests() {
  std::lock_guard<std::recursive_mutex> lock(g_log_lock);
  if (g_log_file) std::fclose(g_log_file);
  g_log_file = nullptr;
  g_first_line_done = false;
}
