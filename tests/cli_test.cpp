// The parser through its non-exiting entry: which command a line selects and
// what it writes into the records.
#include <cstdlib>

#include <gtest/gtest.h>

#include "args.h"

namespace kelmo {
namespace {

struct Parsed {
  cli::ParseOutcome outcome;
  Config config;
  bool list = false;
};

// Each call starts from a fresh Config and list flag, so nothing set by one line leaks into the
// next.
Parsed parse(const std::vector<std::string>& words) {
  Parsed p;
  cli::Parser parser = build_parser(p.config, p.list);
  p.outcome = parser.parse(words);
  return p;
}

TEST(Parser, CommandNamesAndShortWords) {
  struct Case {
    std::vector<std::string> words;
    std::string command;
  };
  // Short words are case-sensitive: "P" selects path while "p" selects ping.
  const std::vector<Case> cases = {
      {{"z", "a.zip"}, "zip"}, {{"zip", "a.zip"}, "zip"}, {{"P", "."}, "path"}, {{"p", "h"}, "ping"},
      {{"f", "x"}, "file"},    {{"i"}, "ip"},             {{"u", "x"}, "url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    Parsed p = parse(c.words);
    EXPECT_EQ(p.outcome.kind, cli::ParseOutcome::Kind::Ok);
    EXPECT_EQ(p.outcome.command, c.command);
  }
}

TEST(Parser, FillsTheRecords) {
  // "-lo out" joins a flag with an option whose value is the next word. The repeated -c keeps the
  // last value, HZ, and the empty operand is dropped.
  Parsed zip = parse({"zip", "-lo", "out", "-c", "gbk", "-c", "hz", "a.zip", "", "b.zip"});
  ASSERT_EQ(zip.outcome.kind, cli::ParseOutcome::Kind::Ok);
  EXPECT_TRUE(zip.list);
  EXPECT_EQ(zip.config.zip.outdir, "out");
  EXPECT_EQ(zip.config.zip.charset, CharSet::HZ);
  EXPECT_EQ(zip.config.zip.zips, (std::vector<std::string>{"a.zip", "b.zip"}));

  // A leading plus sign is accepted in a number, and "-sl" sets two flags at once.
  Parsed path = parse({"path", "-d", "+7", "-sl", "."});
  EXPECT_EQ(path.config.path.depth, 7u);
  EXPECT_TRUE(path.config.path.store);
  EXPECT_TRUE(path.config.path.link);

  Parsed ping = parse({"ping", "-c", "2", "-c", "5", "-6l", "h"});
  EXPECT_EQ(ping.config.ping.count, 5u);
  EXPECT_TRUE(ping.config.ping._6);
  EXPECT_TRUE(ping.config.ping.only_line);

  Parsed file = parse({"file", "--charset-out", "gbk", "x"});
  // The line sets only the output charset, so this one must still read UTF_8.
  EXPECT_EQ(file.config.file.charset, CharSet::UTF_8);
  EXPECT_EQ(file.config.file.charset_out, CharSet::GBK);

  // The word after -o is its value even when it begins with a dash; "-log" is not split into flags
  // here.
  Parsed value = parse({"zip", "-o", "-log", "debug/", "a.zip"});
  EXPECT_EQ(value.config.zip.outdir, "-log");
  EXPECT_EQ(value.config.zip.zips, (std::vector<std::string>{"debug/", "a.zip"}));

  // The count reaches 2^64 - 1; one more must be an error and not wrap to 0.
  Parsed count = parse({"ping", "-c", "18446744073709551615", "h"});
  EXPECT_EQ(count.config.ping.count, 18446744073709551615ull);
  EXPECT_EQ(parse({"ping", "-c", "18446744073709551616", "h"}).outcome.kind, cli::ParseOutcome::Kind::Error);
}

TEST(Parser, FirstErrorWins) {
  Parsed p = parse({"zip", "-x", "-y"});
  EXPECT_EQ(p.outcome.text, "OPTION: \"-x\" is undefined");
  // The empty value of -o raises no error, so the bad charset after it is the first one reported.
  Parsed q = parse({"zip", "-o", "", "-c", "bad"});
  EXPECT_EQ(q.outcome.text, "OPTION(<charset>) parse<CharSet> fails: \"bad\"");
}

// Runs the command and reports its failure as parse_args does; main would return
// the code, here the death test's child exits with it.
void run_to_exit(const std::optional<std::string>& name) {
  Config config;
  bool list = false;
  const cli::Parser parser = build_parser(config, list);
  std::expected<void, RunError> ran = run_command(Config{}, name);
  std::exit(ran ? 0 : static_cast<int>(report_failure(parser, ran.error(), name)));
}

TEST(RunCommandDeathTest, UnknownCommandIsAnInternalError) {
  // The statement runs in a child process, and the pattern is matched against its stderr; the
  // anchors here tie the message to both ends of the output.
  EXPECT_EXIT(run_to_exit(std::string("bogus")), ::testing::ExitedWithCode(101),
              "^internal error: entered unreachable code\n$");
  EXPECT_EXIT(run_to_exit(std::nullopt), ::testing::ExitedWithCode(101), "internal error: entered unreachable code");
}

}  // namespace
}  // namespace kelmo
