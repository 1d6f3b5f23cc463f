// Captures what the code under test writes to file descriptors 1 and 2 (the
// program writes there directly, with no stream buffer in between).
#pragma once

#include <string>

namespace kelmo::testing {

class FdCapture {
 public:
  FdCapture();
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  /// Restores the descriptors and returns what was written (once).
  void stop();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  int saved_[2] = {-1, -1};
  int files_[2] = {-1, -1};
  std::string out_;
  std::string err_;
};

}  // namespace kelmo::testing
