#pragma once
// One fuzz entry point per file. SOLVANE_FUZZ_TARGET(name) { ... } defines
// `int fuzz_<name>(const uint8_t*, size_t)`. Built for libFuzzer (SOLVANE_FUZZ_MAIN)
// it is also the program's LLVMFuzzerTestOneInput; built into the replay test it
// registers itself so the test can feed it every stored corpus and regression file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using FuzzEntry = int (*)(const uint8_t*, size_t);
struct FuzzTargetInfo {
  const char* name;
  FuzzEntry entry;
};
std::vector<FuzzTargetInfo>& fuzz_targets();
struct FuzzRegistrar {
  FuzzRegistrar(const char* name, FuzzEntry entry) { fuzz_targets().push_back({name, entry}); }
};

// Starts one input: on the first call makes a scratch working folder (under
// $SOLVANE_TEST_TMP or /tmp) with the asset base "assets/" and a quiet log; on every
// call empties "assets/" and starts a fresh "app_log.txt" so nothing of the previous
// input carries over.
void fuzz_begin_input();
// Writes the bytes as the asset file `name` (folders made as needed).
void fuzz_write_asset(const std::string& name, const uint8_t* data, size_t size);

#ifdef SOLVANE_FUZZ_MAIN
#define SOLVANE_FUZZ_TARGET(name)                                                    \
  int fuzz_##name(const uint8_t* data, size_t size);                                 \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {          \
    return fuzz_##name(data, size);                                                  \
  }                                                                                  \
  int fuzz_##name(const uint8_t* data, size_t size)
#else
#define SOLVANE_FUZZ_TARGET(name)                                                    \
  int fuzz_##name(const uint8_t* data, size_t size);                                 \
  static FuzzRegistrar fuzz_registrar_##name(#name, fuzz_##name);                    \
  int fuzz_##name(const uint8_t* data, size_t size)
#endif
