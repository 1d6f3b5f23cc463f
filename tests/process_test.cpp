/*
 * Runs real programs through run_captured() and checks the exit code, both captured streams and
 * the start errors. A non-zero exit or a death by signal is still a result with a value; a program
 * that cannot be found is an error.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

namespace kelmo::process {
namespace {

TEST(RunCaptured, CapturesBothStreamsAndTheExitCode) {
  auto done = run_captured("sh", {"-c", "printf 'out\\n'; printf 'err\\n' >&2; exit 3"});
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(done->code, 3);
  EXPECT_EQ(done->out, "out\n");
  EXPECT_EQ(done->err, "err\n");
}

TEST(RunCaptured, PassesEachArgumentAsItIs) {
  // printf repeats its format for each argument, so every argument, even the empty one, shows in
  // its own brackets.
  auto done = run_captured("printf", {"[%s]", "a b", "", "-c", "\xe4\xb8\xad"});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->code, 0);
  EXPECT_EQ(done->out, "[a b][][-c][\xe4\xb8\xad]");
}

TEST(RunCaptured, StandardInputIsEmpty) {
  // cat ends at once only if its input is at end of file.
  auto done = run_captured("sh", {"-c", "cat; echo end"});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->out, "end\n");
}

// Both pipes are read at once: a child that fills standard error before it
// writes standard output must not stall.
TEST(RunCaptured, FullPipesDoNotStall) {
  // A million bytes is far more than the 64 KiB a Linux pipe holds by default.
  auto done = run_captured("sh", {"-c", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero; exit 0"});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->err.size(), 1000000u);
  EXPECT_EQ(done->out.size(), 1000000u);
}

TEST(RunCaptured, SignalEndsWithItsCode) {
  auto done = run_captured("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(done.has_value());
  // The shell convention: 128 plus the signal number, here 137.
  EXPECT_EQ(done->code, 128 + 9);
}

TEST(RunCaptured, MissingProgramIsNotFound) {
  auto done = run_captured("kelmo-no-such-program", {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().description(), "entity not found");
  auto path = run_captured("/nonexistent/dir/prog", {});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().description(), "entity not found");
}

}  // namespace
}  // namespace kelmo::process
