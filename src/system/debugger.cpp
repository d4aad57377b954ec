/*
 * Reads this process's kernel status text, takes the tracer's id from it and raises a trap only
 * when that id is positive.
 */
#include "system/debugger.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

long debugger_tracer_pid(const std::string& status_text) {
  static const char kKey[] = "TracerPid:";
  size_t at = 0;
  while ((at = status_text.find(kKey, at)) != std::string::npos) {
    // The key counts only at the start of a line; strtol skips the blank space before the number.
    if (at == 0 || status_text[at - 1] == '\n') return std::strtol(status_text.c_str() + at + sizeof(kKey) - 1, nullptr, 10);
    at += sizeof(kKey) - 1;
  }
  return 0;
}

bool debugger_attached() {
  std::ifstream status("/proc/self/status");
  if (!status) return false;
  std::ostringstream text;
  text << status.rdbuf();
  return debugger_tracer_pid(text.str()) > 0;
}

bool debugger_break_if_attached() {
  if (!debugger_attached()) return false;
  std::raise(SIGTRAP);
  return true;
}
