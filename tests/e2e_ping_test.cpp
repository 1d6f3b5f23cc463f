// The ping command end to end: a fake ping first on PATH, and once the real one
// against 127.0.0.1. Names other than localhost are only looked up inside a
// network namespace of their own.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_ping.h"
#include "support/probe.h"
#include "support/run_binary.h"

namespace kelmo::testing {
namespace {

// gtest builds a fresh fixture for each test, so answers set and arguments recorded by one test
// never reach another. A test sets up its answers first, runs the command, then reads back through
// fake_.args what the child was started with.
class PingE2e : public ::testing::Test {
 protected:
  // PATH is added after the caller's variables, so a test can pass others, such as LOG, and still
  // get the fake ping.
  RunResult ping(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions opts;
    opts.env = std::move(env);
    opts.env.emplace_back("PATH", fake_.path_env());
    std::vector<std::string> words = {"ping"};
    words.insert(words.end(), args.begin(), args.end());
    return run_kelmo(words, opts);
  }
  FakePing fake_;
};

TEST_F(PingE2e, ArgumentListAndPlainBlock) {
  fake_.answer("::1", "PING ::1\r\nreply from ::1\r\n\r\n");
  RunResult r = ping({"-6", "-c", "5", "::1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fake_.args("::1"), "[-6][-c][5][::1]");
  // The block is trimmed at its end only: the inner \r\n stays, the trailing \r\n\r\n goes, and
  // \n\n is put after it.
  EXPECT_EQ(r.out, "PING ::1\r\nreply from ::1\n\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(PingE2e, DefaultCountAndEveryPieceOfAnArgument) {
  fake_.answer("127.0.0.1", "one");
  fake_.answer("127.0.0.2", "two");
  RunResult r = ping({"127.0.0.1/127.0.0.2"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fake_.args("127.0.0.1"), "[-c][3][127.0.0.1]");
  EXPECT_EQ(fake_.args("127.0.0.2"), "[-c][3][127.0.0.2]");
  // The two pings run side by side, so either block may come first, but neither may be split by
  // the other.
  EXPECT_TRUE(r.out == "one\n\ntwo\n\n" || r.out == "two\n\none\n\n") << r.out;
}

// With -l a line shows the last line of ping's output, then the third from the end. Here "rtt
// line" is last and the third from the end is the blank line, so nothing follows the arrow; a
// single line of output leaves it empty too.
TEST_F(PingE2e, SummaryAndFailureLinesShareOnePaddedColumn) {
  fake_.answer("127.0.0.1", "PING\nreply\n\nstats\nrtt line\n");
  fake_.answer("127.0.0.10", "PING\nno reply\nlost all\n", 1, "ping: error text\n");
  fake_.answer("::1", "just one line");
  RunResult r = ping({"-l", "127.0.0.1", "127.0.0.10", "::1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("127.0.0.1 : rtt line -> \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("::1       : just one line -> \n"), std::string::npos) << r.out;
  // Both lines may come in either order; the equal size shows that nothing else was printed.
  EXPECT_EQ(r.out.size(), std::string("127.0.0.1 : rtt line -> \n::1       : just one line -> \n").size());
  EXPECT_EQ(r.err, "127.0.0.10: lost all\n");
}

TEST_F(PingE2e, DebugLinesShowTheCheckedHostsAndTheOutput) {
  fake_.answer("127.0.0.1", "a\nb\nc");
  RunResult r = ping({"-l", "-c", "2", "127.0.0.1"}, {{"LOG", "debug/kelmo::coll::ping"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "127.0.0.1: c -> a\n");
  EXPECT_NE(r.err.find("[Debug!]#kelmo::coll::ping:21:8 Pings { _6: false, only_line: true, hosts: [\"127.0.0.1\"], "
                       "count: 2 }\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[Debug!]#kelmo::coll::ping:120:4 \"a\\nb\\nc\"\n"), std::string::npos) << r.err;
}

TEST_F(PingE2e, ArgumentWithoutHostFailsBeforeAnyPing) {
  fake_.answer("127.0.0.1", "never");
  RunResult r = ping({"127.0.0.1", " / "});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ARG is't contains reachable domain/ip:  /  \n"), std::string::npos) << r.err;
  EXPECT_EQ(fake_.args("127.0.0.1"), "");
}

// The run still succeeds: each host that cannot be pinged says so on its own line.
TEST_F(PingE2e, NoPingProgramIsReportedPerHost) {
  // PATH names only an empty directory, so run_kelmo is called directly: the helper would add the
  // fake ping.
  TempDir empty;
  RunOptions opts;
  opts.env = {{"PATH", empty.path()}};
  RunResult r = run_kelmo({"ping", "127.0.0.1", "::1"}, opts);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "exec ping fails: entity not found\nexec ping fails: entity not found\n");
}

// Each fake ping waits until all ten have started: run one after another, the
// first would wait in vain and fail.
TEST_F(PingE2e, TenHostsAtOnce) {
  std::vector<std::string> args = {"-l"};
  for (int i = 1; i <= 10; ++i) {
    std::string host = "127.0.0." + std::to_string(i);
    // The host is the last line of its own answer, so output credited to the wrong host would
    // show.
    fake_.answer(host, "x\ny\n" + host);
    args.push_back(host);
  }
  fake_.wait_for_all(10);
  RunResult r = ping(args);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  for (int i = 1; i <= 10; ++i) {
    std::string host = "127.0.0." + std::to_string(i);
    EXPECT_NE(r.out.find(host + std::string(10 - host.size(), ' ') + ": " + host + " -> x\n"), std::string::npos)
        << host;
  }
}

// Inside a namespace with no network only localhost and literals resolve, so
// the names tried here never reach a resolver outside.
class PingNamespace : public PingE2e {
 protected:
  // A skip in SetUp keeps the test body from running, so no name is looked up outside the
  // namespace.
  void SetUp() override {
    if (const std::string& why = no_net_namespace(); !why.empty()) GTEST_SKIP() << why;
  }
  // The program started is unshare, which runs kelmo as its child. LOG is set because the tests
  // read the accepted hosts from the debug line.
  RunResult ping_isolated(const std::vector<std::string>& args) {
    RunOptions opts;
    opts.env = {{"PATH", fake_.path_env()}, {"LOG", "debug/kelmo::coll::ping"}};
    opts.binary = find_program("unshare");
    std::vector<std::string> words = {"--net", KELMO_BINARY, "ping"};
    words.insert(words.end(), args.begin(), args.end());
    return run_kelmo(words, opts);
  }
  // The flags and the count of 3 are the defaults, so this matches only runs without options;
  // hosts must already be in its printed form, quotes and brackets included.
  static std::string hosts_line(const std::string& hosts) {
    return "[Debug!]#kelmo::coll::ping:21:8 Pings { _6: false, only_line: false, hosts: " + hosts + ", count: 3 }\n";
  }
};

TEST_F(PingNamespace, PiecesThatResolveEnterTheList) {
  // Pieces are split at "/" and ":", yet ::1 stays whole. Pieces that do not resolve are dropped
  // without an error as long as one remains, 80 counts as resolvable, and duplicates are kept in
  // order.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"ftp://localhost/pub"}, "[\"localhost\"]"},
      {{"127.0.0.1:80"}, "[\"127.0.0.1\", \"80\"]"},
      {{"127.0.0.1:x.invalid"}, "[\"127.0.0.1\"]"},
      {{"a.invalid/::1/localhost:b.invalid"}, "[\"::1\", \"localhost\"]"},
      {{"::1", "localhost/localhost"}, "[\"::1\", \"localhost\", \"localhost\"]"},
  };
  for (const auto& [args, hosts] : cases) {
    SCOPED_TRACE(args.front());
    RunResult r = ping_isolated(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(hosts_line(hosts)), std::string::npos) << r.err;
  }
}

TEST_F(PingNamespace, ArgumentThatGivesNoHost) {
  fake_.answer("localhost", "never");
  RunResult r = ping_isolated({"localhost", "no-such-host.invalid"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ARG is't contains reachable domain/ip: no-such-host.invalid \n"), std::string::npos) << r.err;
  EXPECT_EQ(fake_.args("localhost"), "");
}

// This uses plain TEST, without the fixture, so the system's own ping is found.
TEST(PingReal, LoopbackOnce) {
  if (const std::string& why = no_ping(); !why.empty()) GTEST_SKIP() << why;
  RunResult plain = run_kelmo({"ping", "-c", "1", "127.0.0.1"});
  EXPECT_EQ(plain.code, 0);
  EXPECT_NE(plain.out.find("1 packets transmitted, 1 received"), std::string::npos) << plain.out << plain.err;
  EXPECT_TRUE(plain.out.ends_with("\n\n"));

  RunResult line = run_kelmo({"ping", "-l", "-c", "1", "127.0.0.1"});
  EXPECT_EQ(line.code, 0);
  EXPECT_TRUE(line.out.starts_with("127.0.0.1: rtt ")) << line.out;
  // The statistics heading is third from the end, before the packet counts and the rtt line.
  EXPECT_TRUE(line.out.ends_with(" -> --- 127.0.0.1 ping statistics ---\n")) << line.out;
}

}  // namespace
}  // namespace kelmo::testing
