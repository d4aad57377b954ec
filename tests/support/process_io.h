#pragma once
// What this process has read so far: the bytes its read-like system calls delivered, all
// threads together (the kernel's "rchar" of /proc/self/io), whatever the page cache or a
// sparse file made them cost. A test that measures the bytes a step reads sees a step
// that reads a file it should have left alone, however fast the machine reads it.
// Header-only; any thread.
#include <fstream>
#include <string>

namespace testsupport {

// -1 when the system does not tell.
inline long long process_bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

}  // namespace testsupport
