// Standard output that does not take the bytes at once, end to end: a
// non-blocking pipe that fills.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/run_binary.h"

namespace kelmo::testing {
namespace {

// Reads until end of file, starting late and taking small bites, so the
// writer finds the pipe full again and again.
std::string drain_slowly(int fd) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string got;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

TEST(StdoutE2e, NonBlockingPipeGetsEveryByte) {
  TempDir dir;
  std::string text;
  for (int line = 0; text.size() < 600 * 1000; ++line) text += "line " + std::to_string(line) + " of the big file\n";
  write_file(dir / "big.txt", text);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  std::string got;
  std::thread reader([&] { got = drain_slowly(ends[0]); });
  RunOptions opts;
  opts.cwd = dir.path();
  opts.stdout_fd = ends[1];
  RunResult r = run_kelmo({"file", "big.txt"}, opts);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected = "\"big.txt\": \n" + text + "\n\n";
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace kelmo::testing
