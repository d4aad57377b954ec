#pragma once
// File systems that fail the way users' disks do, for tests that run as root (which
// folder modes do not stop): a full one and a read-only one, as small tmpfs mounts.
// - The mounts live in a mount namespace of the calling thread's own (unshare), whose
//   mounts propagate nowhere: no other process sees them, except the children the
//   thread starts afterwards (the program under test), and none outlives the test
//   process even when it dies. The destructor unmounts them all the same.
// - available() is false where the namespace or a mount is refused (no CAP_SYS_ADMIN);
//   why() then says why, for the test's skip message.
// - Once made, the calling thread stays in the namespace for the rest of the process;
//   it sees the same files as before.
// Test thread only.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class PrivateMounts {
 public:
  PrivateMounts();
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  bool available() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // A tmpfs of `bytes` over `folder` (made when missing); false (and why()) when refused.
  bool Tmpfs(const std::filesystem::path& folder, size_t bytes);
  // Fills the file system holding `folder` to its last byte with a file "filler" there.
  bool Fill(const std::filesystem::path& folder);
  // Remounts a tmpfs this object made read-only.
  bool MakeReadOnly(const std::filesystem::path& folder);

 private:
  std::string why_;
  std::vector<std::filesystem::path> mounted_;
};

}  // namespace testsupport
