/*
 * Checks on real descriptors of /dev/null that a UniqueFd closes what it holds when it is
 * destroyed, reset or assigned over, and that moving or releasing hands the descriptor on still
 * open. The tests keep the raw number beside the wrapper and ask the kernel whether that number is
 * open.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "platform/unique_fd.h"

namespace kelmo::io {
namespace {

bool is_open_fd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhereverItIsMoved) {
  const int raw = open_null();
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    EXPECT_TRUE(is_open_fd(raw));
  }
  EXPECT_FALSE(is_open_fd(raw));
}

TEST(UniqueFd, ResetClosesAndReleaseKeepsOpen) {
  const int first = open_null();
  const int second = open_null();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  UniqueFd fd(first);
  fd.reset(second);
  EXPECT_FALSE(is_open_fd(first));
  EXPECT_EQ(fd.release(), second);
  EXPECT_FALSE(fd.is_open());
  // The wrapper is empty after release(), so this reset must leave second open; the test closes it
  // itself.
  fd.reset();
  EXPECT_TRUE(is_open_fd(second));
  ::close(second);
}

TEST(UniqueFd, MoveAssignmentClosesWhatItHeld) {
  const int first = open_null();
  const int second = open_null();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  UniqueFd a(first);
  UniqueFd b(second);
  a = std::move(b);
  EXPECT_FALSE(is_open_fd(first));
  EXPECT_EQ(a.get(), second);
}

}  // namespace
}  // namespace kelmo::io
