// A program that ends on the quit signals as the editor does, for the tests of a
// terminal closed under it: it installs the program's handlers, says it runs by writing
// its process id to DIR/running, waits for a request to end, then writes a console line
// (the terminal or pipe may be gone by then), takes 300 ms over its "exit saves" (as a
// save of a real project does, time for a second signal to arrive), and writes
// DIR/saved. A second signal that ends it at once leaves no DIR/saved.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "system/quit_signal.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quit_signal_install();
  const std::filesystem::path dir = argv[1];
  {
    std::ofstream running(dir / "running.part");
    running << getpid();
  }
  std::filesystem::rename(dir / "running.part", dir / "running");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!quit_signal_received()) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("saving\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ofstream(dir / "saved") << "saved";
  return 0;
}
