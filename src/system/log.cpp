#include "system/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Set once a write to the file failed (a full disk): nothing more is written to it.
bool g_file_failed = false;
// Another running program holds app_log.txt: this run adds its lines to it.
bool g_file_shared = false;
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

bool file_takes_lines() { return g_log_file && !g_file_failed; }

// An error line also goes to standard error while the file cannot take it, without its
// colour: the reasons the console lines point to must reach the user somewhere.
void error_to_standard_error(const char* line) {
  const size_t colour = std::strlen(SV_LOG_COLOR_ERROR);
  if (std::strncmp(line, SV_LOG_COLOR_ERROR, colour) != 0) return;
  std::fprintf(stderr, "%s\n", line + colour);
  std::fflush(stderr);
}

// Opens app_log.txt under the log lock, emptied, with a lock of its own held for the
// run (not inherited by the programs this one starts). A second program started in the
// same folder while the first runs finds that lock taken: it leaves the file's lines
// alone and adds its own after them, so neither run's log is lost. Both write with
// O_APPEND and a line at a time, so lines never overwrite each other and a line is never
// split (the buffer holds a whole line). Where locks are not to be had (some network
// folders), the file is emptied as before.
FILE* open_log_file() {
  const int fd = open("app_log.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    g_file_shared = true;
  } else if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) {
    // Only a plain file is emptied: a log led to a device (/dev/null) is written as it is.
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "a");
  if (!file) {
    close(fd);
    return nullptr;
  }
  setvbuf(file, nullptr, _IOFBF, kLineBufferSize * 2);
  return file;
}
}  // namespace

void log_set_verbose(bool verbose) { g_verbose = verbose; }
bool log_is_verbose() { return g_verbose; }

void log_printf(const char* format, ...) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_log_lock);
    if (!g_first_line_done) {
      g_first_line_done = true;
      g_log_file = open_log_file();
      if (!g_log_file) {
        log_printf(SV_LOG_COLOR_ERROR "[%s : %4d]\"Failed to initialize log file <app_log.txt>\"",
                   "log_init", __LINE__);
        log_end_line();
      } else if (g_file_shared) {
        // Said on standard error too: whoever reads the file next must know that two
        // runs' lines are in it.
        log_printf(SV_LOG_COLOR_WARNING
                   "[%s : %4d]\"app_log.txt is being written by another running program in this folder; "
                   "this run (process %d) adds its lines to it\"",
                   "log_init", __LINE__, static_cast<int>(getpid()));
        log_end_line();
        std::fprintf(stderr,
                     "app_log.txt is being written by another running program in this folder; this run (process %d) "
                     "adds its lines to it\n",
                     static_cast<int>(getpid()));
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
  if (file_takes_lines()) {
    errno = 0;
    std::fputs(buffer, g_log_file);
    std::fputc('\n', g_log_file);
    if (std::fflush(g_log_file) != EOF && !std::ferror(g_log_file)) return;
    const int error = errno;
    g_file_failed = true;
    log_printf(SV_LOG_COLOR_ERROR "[%s : %4d]\"app_log.txt cannot be written to (%s); error lines go to standard error\"",
               "log_file", __LINE__, error ? std::strerror(error) : "write error");
    log_end_line();
  }
  error_to_standard_error(buffer);
}

bool log_file_takes_lines() {
  std::lock_guard<std::recursive_mutex> lock(g_log_lock);
  return file_takes_lines();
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
  g_file_failed = false;
  g_file_shared = false;
  g_console_gone = false;
}
