#include "platform/stdio.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace kelmo::stdio {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A full non-blocking descriptor: wait until it takes more. An error
        // or hang-up shows in the next write.
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::mutex& err_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex& out_lock() {
  static std::mutex lock;
  return lock;
}

bool out(std::string_view bytes) {
  std::lock_guard guard(out_lock());
  return write_all(STDOUT_FILENO, bytes);
}

bool err(std::string_view bytes) {
  std::lock_guard guard(err_lock());
  return write_all(STDERR_FILENO, bytes);
}

bool out_parts(std::initializer_list<std::string_view> pieces) {
  std::lock_guard guard(out_lock());
  for (std::string_view piece : pieces) {
    if (!write_all(STDOUT_FILENO, piece)) return false;
  }
  return true;
}

bool out_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kelmo::stdio
