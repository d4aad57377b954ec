#pragma once
// Runs a piece of a test on a thread of its own with a small stack, so that a walk that
// recursed once per component of a long chain would run out of stack there (and crash
// the test program) at a chain length a test can afford, long before it would on the
// main thread's megabytes. Header-only.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace testsupport {

// A quarter of a megabyte: room for the log's line buffer and a few dozen frames of
// anything, not for a frame per component of a chain of thousands.
inline constexpr size_t kSmallStackBytes = size_t{256} << 10;

inline void run_on_small_stack(const std::function<void()>& work, size_t bytes = kSmallStackBytes) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const int made = pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(made, 0);
  pthread_join(thread, nullptr);
}

}  // namespace testsupport
