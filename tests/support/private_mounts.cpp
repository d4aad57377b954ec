/*
 * The constructor moves the calling thread into its own mount namespace, and the other methods
 * then mount, fill or remount tmpfs file systems inside it. The error text doubles as state: any
 * recorded failure, including a later mount or remount, makes available() false, and Tmpfs then
 * refuses further work.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

PrivateMounts::PrivateMounts() {
  if (geteuid() != 0) {
    why_ = "not root: mounts are refused";
    return;
  }
  if (unshare(CLONE_NEWNS) != 0) {
    why_ = error_text("unshare(CLONE_NEWNS)");
    return;
  }
  // Without this, a namespace copied from one with shared mounts would pass the test's
  // mounts back to the machine's.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) why_ = error_text("making / private");
}

PrivateMounts::~PrivateMounts() {
  // Newest first, so a mount made inside an earlier one goes before it; MNT_DETACH detaches even a
  // mount still in use.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

bool PrivateMounts::Tmpfs(const fs::path& folder, size_t bytes) {
  if (!available()) return false;
  std::error_code ignored;
  // A folder that could not be made shows up as the mount's own failure below.
  fs::create_directories(folder, ignored);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = error_text("mounting a tmpfs on " + folder.string());
    return false;
  }
  mounted_.push_back(folder);
  return true;
}

bool PrivateMounts::Fill(const fs::path& folder) {
  const fs::path filler = folder / "filler";
  const int descriptor = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  const std::string block(4096, 'x');
  // Whole pages first, then single bytes, until the file system has none left.
  for (size_t size : {block.size(), size_t{1}}) {
    while (write(descriptor, block.data(), size) > 0) {
    }
  }
  // Read before close, which may change errno; a write that stopped for another reason doesn't
  // count as full.
  const bool full = errno == ENOSPC;
  close(descriptor);
  return full;
}

bool PrivateMounts::MakeReadOnly(const fs::path& folder) {
  // Linux refuses this while a file there is open for writing.
  if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    why_ = error_text("remounting " + folder.string() + " read-only");
    return false;
  }
  return true;
}

}  // namespace testsupport
