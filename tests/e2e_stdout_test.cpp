// Standard output that does not take the bytes, end to end: a non-blocking pipe
// that fills, /dev/full, and a pipe whose reader is gone. The work always
// completes. A failure other than the reader going away is told once at the
// end and turns exit code 0 into 1 (ping keeps 0); a gone reader is quiet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_ping.h"
#include "support/run_binary.h"
#include "support/zip_writer.h"

namespace kelmo::testing {
namespace {

constexpr char kFullLine[] = "standard output write fails: No space left on device (os error 28)\n";

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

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

enum class Sink { Full, Closed };

// A descriptor for the child's standard output: /dev/full, or the write end of
// a pipe whose read end is already closed. -1 where it cannot be made.
int open_sink(Sink sink) {
  if (sink == Sink::Full) return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

struct Case {
  std::string name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;
  std::function<void(const TempDir&)> check;  // the work was done in full
  std::string item_err;                       // an item's own failure line, before the end
  int code = 0;                               // into a closed pipe (into /dev/full: 1)
};

std::vector<Case> cases() {
  auto nothing = [](const TempDir&) {};
  auto gbk_files = [](const TempDir& dir) {
    write_file(dir / "a.txt", "\xD6\xD0");  // 中
    write_file(dir / "b.txt", "\xCE\xC4");  // 文
  };
  auto gbk_tree = [](const TempDir& dir) {
    std::filesystem::create_directory(dir / "d");
    write_file(dir / "d/\xD6\xD0", "");
    write_file(dir / "d/\xCE\xC4", "");
  };
  auto gbk_tree_kept = [](const TempDir& dir) {
    EXPECT_EQ(names_in(dir / "d"), (std::set<std::string>{"\xD6\xD0", "\xCE\xC4"}));
  };
  auto gbk_tree_renamed = [](const TempDir& dir) {
    EXPECT_EQ(names_in(dir / "d"), (std::set<std::string>{"中", "文"}));
  };
  auto utf8_file = [](const TempDir& dir) { write_file(dir / "u.txt", "中文"); };
  auto both_rewritten = [](const TempDir& dir) {
    EXPECT_EQ(read_file(dir / "a.txt"), "中");
    EXPECT_EQ(read_file(dir / "b.txt"), "文");
  };
  auto with_bad_file = [=](const TempDir& dir) {
    gbk_files(dir);
    write_file(dir / "bad.txt", "\xFF\xFF");  // neither GBK nor UTF-8
  };
  auto first_rewritten = [](const TempDir& dir) {
    EXPECT_EQ(read_file(dir / "a.txt"), "中");
    EXPECT_EQ(read_file(dir / "b.txt"), "\xCE\xC4");
  };
  auto archive = [](const TempDir& dir) {
    write_file(dir / "a.zip", zip_bytes({ZipMember("one.txt", "one"), ZipMember("sub/"),
                                         ZipMember("sub/two.txt", "two", kMethodDeflate)}));
  };
  auto extracted = [](const TempDir& dir) {
    EXPECT_EQ(read_file(dir / "out/one.txt"), "one");
    EXPECT_EQ(read_file(dir / "out/sub/two.txt"), "two");
  };
  return {
      {"file shows", gbk_files, {"file", "-c", "gbk", "a.txt", "b.txt"}, nothing, "", 0},
      {"file shows lossy pieces", utf8_file, {"file", "-C", "gbk", "u.txt"}, nothing, "", 0},
      {"file rewrites every file", gbk_files, {"file", "-c", "gbk", "-s", "a.txt", "b.txt"}, both_rewritten, "", 0},
      {"file ends on an item failure", with_bad_file, {"file", "-c", "gbk", "-s", "a.txt", "bad.txt", "b.txt"},
       first_rewritten, "\"bad.txt\" decode fails\n", 1},
      {"path gathers its lines", gbk_tree, {"path", "-c", "gbk", "d"}, gbk_tree_kept, "", 0},
      {"path renames every entry", gbk_tree, {"path", "-c", "gbk", "-s", "d"}, gbk_tree_renamed, "", 0},
      {"zip extracts every member", archive, {"zip", "-o", "out", "a.zip"}, extracted, "", 0},
      {"zip lists", archive, {"zip", "-l", "a.zip"}, nothing, "", 0},
      {"url", nothing, {"url", "a%20b", "c"}, nothing, "", 0},
  };
}

TEST(StdoutE2e, WriteFailureIsToldAtTheEndAfterTheWork) {
  for (Sink sink : {Sink::Full, Sink::Closed}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name + (sink == Sink::Full ? " into /dev/full" : " into a closed pipe"));
      const int fd = open_sink(sink);
      if (fd < 0) GTEST_SKIP() << "no /dev/full here";
      TempDir dir;
      c.setup(dir);
      RunOptions opts;
      opts.cwd = dir.path();
      opts.stdout_fd = fd;
      RunResult r = run_kelmo(c.args, opts);
      ::close(fd);
      if (sink == Sink::Full) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.item_err + kFullLine);
      } else {
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.item_err);
      }
      c.check(dir);
    }
  }
}

// An archive that fails ends the run with its error block, which the line precedes.
TEST(StdoutE2e, ArchiveFailureEndsTheRunAfterTheLine) {
  const std::string block = "ERROR:\n   \"bad.zip\"->ZIP(InvalidArchive(\"Could not find central directory end\"))\n\n";
  for (Sink sink : {Sink::Full, Sink::Closed}) {
    SCOPED_TRACE(sink == Sink::Full ? "into /dev/full" : "into a closed pipe");
    const int fd = open_sink(sink);
    if (fd < 0) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    write_file(dir / "a.zip", zip_bytes({ZipMember("one.txt", "one")}));
    write_file(dir / "bad.zip", "not an archive");
    RunOptions opts;
    opts.cwd = dir.path();
    opts.stdout_fd = fd;
    RunResult r = run_kelmo({"zip", "-l", "a.zip", "bad.zip"}, opts);
    ::close(fd);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with(sink == Sink::Full ? kFullLine + block : block)) << r.err;
  }
}

TEST(StdoutE2e, PingTellsAWriteFailureAndKeepsExitCodeZero) {
  FakePing fake;
  fake.answer("127.0.0.1", "PING\nreply\n\nstats\nrtt one\n");
  fake.answer("127.0.0.2", "PING\nreply\n\nstats\nrtt two\n");
  for (Sink sink : {Sink::Full, Sink::Closed}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ping", "127.0.0.1", "127.0.0.2"},
                                                  std::vector<std::string>{"ping", "-l", "127.0.0.1", "127.0.0.2"}}) {
      SCOPED_TRACE(args[1] + (sink == Sink::Full ? " into /dev/full" : " into a closed pipe"));
      const int fd = open_sink(sink);
      if (fd < 0) GTEST_SKIP() << "no /dev/full here";
      RunOptions opts;
      opts.env.emplace_back("PATH", fake.path_env());
      opts.stdout_fd = fd;
      RunResult r = run_kelmo(args, opts);
      ::close(fd);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, sink == Sink::Full ? kFullLine : "");
    }
  }
}

}  // namespace
}  // namespace kelmo::testing
