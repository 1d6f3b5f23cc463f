// Mounts for tests that need a small or odd file system: a tmpfs with few
// blocks or inodes, a file bound over another. They are made in a mount
// namespace of the test process's own, so none is seen outside it and none
// outlives the process, and each is unmounted at the end of its scope.
#pragma once

#include <string>

#include "support/run_binary.h"

namespace kelmo::testing {

/// A tmpfs with the given mount options ("size=64k,nr_inodes=16") on a fresh
/// directory.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& options);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  /// Whether it is mounted; when not, why_not() says why (a reason to skip).
  bool ok() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  std::string why_not_;
};

/// The file `from` bound over the existing file `onto`.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& onto);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool ok() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string onto_;
  std::string why_not_;
};

}  // namespace kelmo::testing
