#include "platform/stdio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kelmo::stdio {
namespace {

TEST(WriteAll, WaitsWhileANonBlockingPipeIsFull) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  std::string bytes;
  for (int i = 0; bytes.size() < 300 * 1000; ++i) bytes += std::to_string(i) + "\n";
  std::string got;
  std::thread reader([&] {
    // Late and in small bites, so the pipe is full at each write.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(write_all(ends[1], bytes));
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
}

// Run in a death test's child, which has a standard output of its own: writes
// once into `sink`, then points standard output at an empty file and writes
// again. Exits 0 when the later writes put nothing in the file, the failure
// remembered is `code`, and end_out() answers `told` twice; else with the
// number of the check that failed.
[[noreturn]] void write_after_failure(int sink, int code, bool told) {
  ignore_sigpipe();
  ::dup2(sink, STDOUT_FILENO);
  if (out("first")) std::_Exit(2);
  const int file = ::open("/tmp", O_TMPFILE | O_RDWR, 0600);
  ::dup2(file, STDOUT_FILENO);
  if (out("b") || out_parts({"c", "d"}) || OutReport().write("e")) std::_Exit(3);
  if (::lseek(file, 0, SEEK_END) != 0) std::_Exit(4);
  std::optional<io::IoError> failure = out_failure();
  if (!failure || failure->os_code() != code) std::_Exit(5);
  if (end_out() != told || end_out() != told) std::_Exit(6);
  std::_Exit(0);
}

TEST(OutFailureDeathTest, FirstFailureIsKeptToldOnceAndNothingFollowsIt) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EXIT(write_after_failure(full, ENOSPC, true), ::testing::ExitedWithCode(0),
              "^standard output write fails: No space left on device \\(os error 28\\)\n$");
  ::close(full);
}

TEST(OutFailureDeathTest, AGoneReaderEndsTheOutputQuietly) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  EXPECT_EXIT(write_after_failure(ends[1], EPIPE, false), ::testing::ExitedWithCode(0), "^$");
  ::close(ends[1]);
}

}  // namespace
}  // namespace kelmo::stdio
