#pragma once
// Runs body(0) .. body(count - 1) on the machine's threads; each index exactly once, in
// no fixed order. The bodies must not share writable state.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace lookup {

template <typename Body>
void parallel_for(uint32_t count, Body&& body) {
  const uint32_t threads = std::max(1u, std::min(count, std::thread::hardware_concurrency()));
  std::atomic<uint32_t> next{0};
  auto worker = [&] {
    for (uint32_t i = next++; i < count; i = next++) body(i);
  };
  std::vector<std::thread> pool;
  for (uint32_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& thread : pool) thread.join();
}

}  // namespace lookup
