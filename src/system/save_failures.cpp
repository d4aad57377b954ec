/*
 * Keeps the number of failed saves and the path of the latest one behind a single lock, so threads
 * that note failures and threads that ask afterwards do not collide.
 */
#include "system/save_failures.h"

#include <mutex>

namespace {

std::mutex g_lock;
uint64_t g_count = 0;
std::string g_last_path;

}  // namespace

void save_failure_note(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_count;
  g_last_path = path;
}

uint64_t save_failure_count() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_count;
}

std::string save_failure_last_path() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_last_path;
}

void save_failures_reset_for_tests() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_count = 0;
  g_last_path.clear();
}
