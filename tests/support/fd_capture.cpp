/*
 * Points descriptors 1 and 2 at unnamed temporary files, and reads the files back once stop() has
 * restored the saved descriptors.
 */
#include "support/fd_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kelmo::testing {
namespace {

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

FdCapture::FdCapture() {
  // Text buffered earlier must reach the old target, not the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  for (int i = 0; i < 2; ++i) {
    files_[i] = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    saved_[i] = ::dup(i + 1);
    ::dup2(files_[i], i + 1);
  }
}

FdCapture::~FdCapture() { stop(); }

void FdCapture::stop() {
  // Makes a second call, such as the destructor's, do nothing.
  if (saved_[0] < 0) return;
  for (int i = 0; i < 2; ++i) {
    ::dup2(saved_[i], i + 1);
    ::close(saved_[i]);
    saved_[i] = -1;
  }
  out_ = read_all(files_[0]);
  err_ = read_all(files_[1]);
  ::close(files_[0]);
  ::close(files_[1]);
}

}  // namespace kelmo::testing
