/*
 * Tests the ping command from its helper functions up to whole runs. The run cases share the
 * PingRun fixture, which puts a fake ping first on PATH and compares what pings_run() writes to
 * the two output descriptors. A host whose ping exits with 0 is reported on standard output, any
 * other on standard error, and the run itself succeeds in both cases. Answers must be set before
 * the run, because the fake reads them from files when it is started.
 */
#include "coll/ping.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "coll/transcode.h"
#include "platform/text.h"
#include "support/fake_ping.h"
#include "support/fd_capture.h"

namespace kelmo::coll {
namespace {

using testing::FakePing;
using testing::FdCapture;

TEST(PadToWidth, PadsByBytesAndNeverCuts) {
  // The width counts bytes, not characters: "\xc3\xa9" is one letter in two bytes, so width 3 adds
  // a single blank. A text longer than the width comes back whole.
  const std::tuple<const char*, std::size_t, const char*> cases[] = {
      {"a.example", 16, "a.example       "},
      {"host.example.org", 16, "host.example.org"},
      {"host.example.org", 4, "host.example.org"},
      {"\xc3\xa9", 3, "\xc3\xa9 "},
      {"", 2, "  "},
  };
  for (const auto& [text, width, padded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(pad_to_width(text, width), padded);
  }
}

TEST(PingArguments, CountAsDashCAndHostLast) {
  Pings six;
  six._6 = true;
  six.count = 5;
  EXPECT_EQ(ping_arguments(six, "::1"), (std::vector<std::string>{"-6", "-c", "5", "::1"}));
  Pings four;
  EXPECT_EQ(ping_arguments(four, "a.example"), (std::vector<std::string>{"-c", "3", "a.example"}));
  // This is 2^64 - 1, the largest 64-bit unsigned value: the count must not pass through a signed
  // or narrower type on its way to text.
  four.count = 18446744073709551615u;
  EXPECT_EQ(ping_arguments(four, "h")[1], "18446744073709551615");
}

TEST(OutputLines, TrimsEachPiece) {
  // Lines are split at the line feed and then trimmed, so "x\r\n\r\ny" becomes "x\r", "\r" and
  // "y", and then "x", "" and "y". Blank lines inside the text keep their place, which the summary
  // form relies on when it counts lines from the end.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"x", {"x"}},
      {"x\r\n\r\ny", {"x", "", "y"}},
      {"a\n\nb\nc", {"a", "", "b", "c"}},
      {"  lead\n\ttab\t", {"lead", "tab"}},
  };
  for (const auto& [text, lines] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(output_lines(text), lines);
  }
}

// Only literal addresses and localhost here: any other text would be looked up by
// the system resolver (the names are tried inside a network namespace, end to end).
TEST(PingsCheck, SplitsAndKeepsWhatResolves) {
  // The check rewrites `hosts` in place: each argument is split at slashes, blank pieces are
  // dropped, and order and duplicates are kept.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"127.0.0.1/::1"}, {"127.0.0.1", "::1"}},
      {{"127.0.0.1/127.0.0.1"}, {"127.0.0.1", "127.0.0.1"}},
      {{"::1"}, {"::1"}},
      {{"80"}, {"80"}},  // the resolver reads it as the address 0.0.0.80
      {{"/127.0.0.1//"}, {"127.0.0.1"}},
      {{"localhost", "127.0.0.2/ /127.0.0.3"}, {"localhost", "127.0.0.2", "127.0.0.3"}},
  };
  for (const auto& [arguments, hosts] : cases) {
    SCOPED_TRACE(arguments.front());
    Pings pings;
    pings.hosts = arguments;
    ASSERT_TRUE(pings_check(pings).has_value());
    EXPECT_EQ(pings.hosts, hosts);
  }
}

TEST(PingsCheck, ArgumentWithoutHostFailsTheCheck) {
  // The message repeats the failing argument untrimmed and adds one blank, so two blanks as the
  // argument give four after the colon. In the last case the good first argument does not save the
  // second.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"  "}, "ARG is't contains reachable domain/ip:    "},
      {{"/"}, "ARG is't contains reachable domain/ip: / "},
      {{"127.0.0.1", " / "}, "ARG is't contains reachable domain/ip:  /  "},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(arguments.back());
    Pings pings;
    pings.hosts = arguments;
    auto checked = pings_check(pings);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), error);
    EXPECT_EQ(pings.hosts, arguments);  // unchanged on failure
  }
}

// Points PATH at the fake for the length of one test. The old PATH stays behind the fake's
// directory, since the script needs tools such as cat and dirname from it.
class PingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer from getenv.
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", fake_.path_env().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  struct Output {
    std::string out;
    std::string err;
  };
  // Expects success whatever the pings return, because a failing host is reported in `err` only.
  Output run(Pings pings) {
    FdCapture capture;
    EXPECT_TRUE(pings_run(std::move(pings)).has_value());
    capture.stop();
    return {capture.out(), capture.err()};
  }
  // Fills the hosts directly and skips pings_check(), so a made-up name such as "h" is not looked
  // up first.
  static Pings hosts(std::vector<std::string> list, bool only_line = false) {
    Pings pings;
    pings.hosts = std::move(list);
    pings.only_line = only_line;
    return pings;
  }

  FakePing fake_;
  std::string saved_path_;
};

TEST_F(PingRun, PassesTheArgumentList) {
  fake_.answer("::1", "ok");
  Pings pings = hosts({"::1"});
  pings._6 = true;
  pings.count = 5;
  run(pings);
  EXPECT_EQ(fake_.args("::1"), "[-6][-c][5][::1]");
}

TEST_F(PingRun, PlainFormPrintsTheTrimmedOutput) {
  fake_.answer("h", "\r\n  first line\r\nsecond line  \r\n\r\n", 0, "noise on stderr\n");
  Output got = run(hosts({"h"}));
  // Only the two ends of the whole output are trimmed; the CRLF between the lines stays. Two line
  // feeds close the report, and the child's standard error is dropped when it succeeds.
  EXPECT_EQ(got.out, "first line\r\nsecond line\n\n");
  EXPECT_EQ(got.err, "");
}

TEST_F(PingRun, SummaryForm) {
  // The summary shows the last line and then the third from the end. For "a\n\nb\nc" the lines are
  // "a", "", "b" and "c", so the third from the end is the empty one.
  const std::pair<const char*, const char*> cases[] = {
      {"x\ny\nz\n", "h: z -> x\n"},
      {"a\n\nb\nc", "h: c -> \n"},
      {"x\r\n\r\ny", "h: y -> x\n"},
      // Fewer lines than the summary needs: a missing line shows as empty.
      {"y\nz", "h: z -> \n"},
      {"only", "h: only -> \n"},
      {"", "h:  -> \n"},
  };
  for (const auto& [output, line] : cases) {
    SCOPED_TRACE(output);
    fake_.answer("h", output);
    Output got = run(hosts({"h"}, true));
    EXPECT_EQ(got.out, line);
    EXPECT_EQ(got.err, "");
  }
}

TEST_F(PingRun, FailureFormShowsTheLastLineOfStandardOutput) {
  for (bool only_line : {false, true}) {
    SCOPED_TRACE(only_line);
    fake_.answer("h", "line one\nlast line\n", 1, "the child's own error\n");
    Output got = run(hosts({"h"}, only_line));
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "h: last line\n");
  }
  // This answer also removes the error text left by the loop, so both streams are empty and only
  // the host prefix remains.
  fake_.answer("h", "", 2);
  EXPECT_EQ(run(hosts({"h"})).err, "h: \n");
}

// Standard error is consulted only when standard output is blank after trimming. Both forms must
// give the same line, so each case runs twice.
TEST_F(PingRun, FailureWithoutOutputShowsTheLastLineOfStandardError) {
  struct Case {
    const char* out;
    const char* err;
    const char* line;
  };
  const Case cases[] = {
      {"", "ping: connect: Network is unreachable\n", "h: ping: connect: Network is unreachable\n"},
      // Trimmed like standard output: blank lines at the end never make an empty last line.
      {"", "first\r\n\r\n  ping: unknown host h \r\n\r\n \n", "h: ping: unknown host h\n"},
      {"", "no line end", "h: no line end\n"},
      // Blanks only on standard output are no line.
      {" \r\n\n", "ping: why\n", "h: ping: why\n"},
      // "错误" in GBK, decoded as standard output is.
      {"", "\xb4\xed\xce\xf3\r\n", "h: 错误\n"},
      {"", "", "h: \n"},
      {"", " \n\n", "h: \n"},
      // A line on standard output wins, whatever standard error holds.
      {"\nout line\n", "err line\n", "h: out line\n"},
  };
  for (const Case& c : cases) {
    for (bool only_line : {false, true}) {
      SCOPED_TRACE(text::debug_str(c.err) + (only_line ? " only_line" : ""));
      fake_.answer("h", c.out, 2, c.err);
      Output got = run(hosts({"h"}, only_line));
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err, c.line);
    }
  }
}

TEST_F(PingRun, PadsTheHostColumn) {
  fake_.answer("a.example", "1\n2\n3", 0);
  fake_.answer("host.example.org", "4\n5\n6", 1);
  Output got = run(hosts({"a.example", "host.example.org"}, true));
  // The column is as wide as the longest host, 16 bytes here, so "a.example" with 9 bytes gets 7
  // blanks. The failing host counts for the width too, although its line goes to the other stream.
  EXPECT_EQ(got.out, "a.example       : 3 -> 1\n");
  EXPECT_EQ(got.err, "host.example.org: 6\n");
}

TEST_F(PingRun, DecodesGbkOutput) {
  // "来自 127.0.0.1 的回复: 字节=32 时间<1ms TTL=128", a blank line, and a statistics line, in GBK.
  const std::string gbk =
      "\xc0\xb4\xd7\xd4 127.0.0.1 \xb5\xc4\xbb\xd8\xb8\xb4: \xd7\xd6\xbd\xda=32 \xca\xb1\xbc\xe4<1ms TTL=128\r\n\r\n"
      "    \xca\xfd\xbe\xdd\xb0\xfc: \xd2\xd1\xb7\xa2\xcb\xcd = 3\xa3\xac\xd2\xd1\xbd\xd3\xca\xd5 = 3\r\n";
  fake_.answer("h", gbk);
  // The blanks before the statistics line survive because they lie inside the text. The summary
  // below trims each line and so loses them.
  EXPECT_EQ(run(hosts({"h"})).out,
            "来自 127.0.0.1 的回复: 字节=32 时间<1ms TTL=128\r\n\r\n    数据包: 已发送 = 3，已接收 = 3\n\n");
  Output summary = run(hosts({"h"}, true));
  EXPECT_EQ(summary.out, "h: 数据包: 已发送 = 3，已接收 = 3 -> 来自 127.0.0.1 的回复: 字节=32 时间<1ms TTL=128\n");
}

TEST_F(PingRun, ReadsUtf8OutputTheWayTheDecoderDoes) {
  const std::string utf8 = "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms \xe2\x9c\x93\n";
  fake_.answer("h", utf8);
  // The expected text comes from the decoder itself, so this pins that the run uses
  // decode_output(), not what the decoder makes of these bytes.
  const std::string decoded = decode_output(utf8);
  EXPECT_EQ(run(hosts({"h"})).out, std::string(text::trim(decoded)) + "\n\n");
}

TEST_F(PingRun, AllHostsAtOnceWithWholeReports) {
  std::vector<std::string> list;
  std::vector<std::string> blocks;
  for (int i = 0; i < 10; ++i) {
    std::string host = "host" + std::to_string(i);
    std::string output;
    // Each report has 200 lines and about 4 KB, so output written line by line by ten pings at
    // once would very likely mix.
    for (int line = 0; line < 200; ++line) output += host + " reply line " + std::to_string(line) + "\n";
    fake_.answer(host, output);
    list.push_back(host);
    blocks.push_back(std::string(text::trim(output)) + "\n\n");
  }
  // Each fake ping waits until all ten have started, then all answer together.
  fake_.wait_for_all(10);
  Output got = run(hosts(list));
  EXPECT_EQ(got.err, "");
  // Each block is written whole: the output is the blocks in some order.
  std::vector<std::string> seen;
  std::string_view rest = got.out;
  // No report has a blank line inside, so the first "\n\n" ends a block. Text without that ending
  // stops the test instead of looping on.
  while (!rest.empty()) {
    std::size_t end = rest.find("\n\n");
    ASSERT_NE(end, std::string_view::npos);
    seen.emplace_back(rest.substr(0, end + 2));
    rest.remove_prefix(end + 2);
  }
  // The hosts finish in no fixed order, so both lists are sorted before they are compared.
  std::sort(seen.begin(), seen.end());
  std::sort(blocks.begin(), blocks.end());
  // Compared as a bool to keep a failure message at 200 bytes instead of printing both lists.
  EXPECT_TRUE(seen == blocks) << "the output is not the ten blocks, each whole: " << got.out.substr(0, 200);
}

}  // namespace
}  // namespace kelmo::coll
