/*
 * Holds the list fuzz entries register in and gives each process a scratch folder for their input
 * files. fuzz_begin_input must run before fuzz_write_asset, which builds its paths on the folder
 * set there; an empty path marks the first call.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "fuzz_target.h"
#include "system/data_file.h"
#include "system/log.h"

namespace fs = std::filesystem;

// Built on first use, so registrars running during static initialization find a constructed list
// in whatever order they run.
std::vector<FuzzTargetInfo>& fuzz_targets() {
  static std::vector<FuzzTargetInfo> targets;
  return targets;
}

namespace {

fs::path& scratch_dir() {
  static fs::path dir;
  return dir;
}

void remove_scratch() {
  std::error_code ec;
  // Steps out first, as the scratch folder is the working directory.
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(scratch_dir(), ec);
}

}  // namespace

void fuzz_begin_input() {
  std::error_code ec;
  if (scratch_dir().empty()) {
    const char* tmp = std::getenv("SOLVANE_TEST_TMP");
    fs::path base = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
    scratch_dir() = base / ("solvane_fuzz_" + std::to_string(getpid()));
    fs::remove_all(scratch_dir(), ec);
    fs::create_directories(scratch_dir());
    fs::current_path(scratch_dir());
    log_set_verbose(false);
    dataSetBasePath("assets/");
    // Registered after the static path is constructed, so the handler runs before its destruction.
    std::atexit(remove_scratch);
  }
  fs::remove_all(scratch_dir() / "assets", ec);
  fs::create_directories(scratch_dir() / "assets");
  log_reset_for_tests();
}

void fuzz_write_asset(const std::string& name, const uint8_t* data, size_t size) {
  // A name whose folder is already a file (or is otherwise unusable) is simply not written.
  fs::path path = scratch_dir() / "assets" / name;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
