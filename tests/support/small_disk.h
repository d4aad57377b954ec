#pragma once
// A folder that is a small file system of its own, for tests of what a full disk does
// to saves: a tmpfs of the given size mounted over an existing folder (the tests run as
// root, locally and in CI), filled to its last page on request. The mount goes with the
// object (detached, so an open file cannot keep it), and nothing of it is left behind.
// When mounting is not allowed, mounted() is false and the test says so.
// Test thread only.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace testsupport {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, const std::string& size) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + size;
    mounted_ = geteuid() == 0 && mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

  // Takes every free page with a file "filler" in the folder; true once a write was
  // refused for want of space.
  bool Fill() {
    const std::string filler = (folder_ / "filler").string();
    const int descriptor = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    const std::string block(4096, 'x');
    bool full = false;
    for (;;) {
      if (write(descriptor, block.data(), block.size()) < 0) {
        full = errno == ENOSPC;
        break;
      }
    }
    close(descriptor);
    return full;
  }
  // Gives the space back.
  void Empty() {
    std::error_code ignored;
    std::filesystem::remove(folder_ / "filler", ignored);
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace testsupport
