#include "support/scratch_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace kelmo::testing {
namespace {

// Moves the process into a mount namespace of its own, once; empty on
// success, else why it cannot.
const std::string& private_mounts() {
  static const std::string why_not = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    // Nothing mounted from here on reaches the namespace it came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return why_not;
}

}  // namespace

TmpfsMount::TmpfsMount(const std::string& options) : why_not_(private_mounts()) {
  if (!why_not_.empty()) return;
  if (::mount("kelmo-test", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  if (ok()) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

BindMount::BindMount(const std::string& from, const std::string& onto) : onto_(onto), why_not_(private_mounts()) {
  if (!why_not_.empty()) return;
  if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_not_ = std::string("cannot bind-mount a file: ") + std::strerror(errno);
  }
}

BindMount::~BindMount() {
  if (ok()) ::umount2(onto_.c_str(), MNT_DETACH);
}

}  // namespace kelmo::testing
