#include "platform/stdio.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <expected>
#include <poll.h>
#include <unistd.h>

namespace kelmo::stdio {
namespace {

std::expected<void, io::IoError> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A full non-blocking descriptor: wait until it takes more. An error
        // or hang-up shows in the next write.
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return std::unexpected(io::IoError::last_os());
        continue;
      }
      return std::unexpected(io::IoError::last_os());
    }
    if (n == 0) return std::unexpected(io::IoError::simple(io::ErrorKind::WriteZero));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The first failure of standard output, under out_lock().
std::optional<io::IoError>& out_failure_slot() {
  static std::optional<io::IoError> failure;
  return failure;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) { return write_fd(fd, bytes).has_value(); }

std::mutex& err_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex& out_lock() {
  static std::mutex lock;
  return lock;
}

bool OutReport::write(std::string_view bytes) {
  std::optional<io::IoError>& failure = out_failure_slot();
  if (failure) return false;
  auto written = write_fd(STDOUT_FILENO, bytes);
  if (!written) failure = std::move(written.error());
  return written.has_value();
}

bool out(std::string_view bytes) { return OutReport().write(bytes); }

bool err(std::string_view bytes) {
  std::lock_guard guard(err_lock());
  return write_all(STDERR_FILENO, bytes);
}

bool out_parts(std::initializer_list<std::string_view> pieces) {
  OutReport report;
  for (std::string_view piece : pieces) {
    if (!report.write(piece)) return false;
  }
  return true;
}

std::optional<io::IoError> out_failure() {
  std::lock_guard guard(out_lock());
  return out_failure_slot();
}

bool end_out() {
  std::optional<io::IoError> failure = out_failure();
  if (!failure || failure->kind() == io::ErrorKind::BrokenPipe) return false;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) err("standard output write fails: " + failure->display() + "\n");
  return true;
}

bool out_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void ignore_sigpipe() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kelmo::stdio
