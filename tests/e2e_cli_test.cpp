// The binary's command line end to end: help and version texts, the "ERROR:"
// block of every command-line error, precedence and exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/probe.h"
#include "support/run_binary.h"

namespace kelmo::testing {
namespace {

// The leading std::string makes + concatenate; the macros come from the build, so the expected
// help follows them.
const std::string kAuthor = std::string("AUTHOR:\n   ") + KELMO_AUTHOR + " <" + KELMO_EMAIL + ">\n\n";
const std::string kAddress = std::string("ADDRESS:\n   Repository: ") + KELMO_REPOSITORY + "\n\n";

// Built from kAuthor and kAddress, so it must stay below them: namespace-scope strings in one file
// are constructed in order of definition.
const std::string kMainHelp = "kelmo 0.3.1\nUseful tools collection\n\n" + kAuthor + kAddress +
                              "USAGE:\n"
                              "   kelmo [options] \n"
                              "   kelmo <command> [args]\n\n"
                              "OPTIONS:\n"
                              "   -h, --help          Show the help message\n"
                              "   -V, --version       Show the version message\n\n"
                              "CAMMANDS:\n"
                              "   zip, z      Unzip with charset setting\n"
                              "   path, P     Paths decoding with charset setting\n"
                              "   file, f     Files encoding/decoding with charset setting\n"
                              "   ping, p     ping domains/ips\n"
                              "   ip, i       Get ip address\n"
                              "   url, u      Urls decoding/encoding\n";

const std::string kCharsetHelp = "Sets the charset Kelmo using(utf8, utf16be, utf16le, gbk, gb18030, hz, big5)";

// The bracket after a value name holds the default. The widest option is followed by seven spaces
// and the others are padded to the same column, so -c takes 29 + 7 = 36 characters here and -h
// takes 10 + 26. A longer option or default shifts the whole block.
const std::string kZipHelp = "kelmo zip\nUnzip with charset setting\n\n" + kAuthor + kAddress +
                             "USAGE:\n"
                             "   kelmo zip [options] <ZipArchive>...\n\n"
                             "OPTIONS:\n"
                             "   -h, --help                          Show the help message\n"
                             "   -c, --charset <charset>[utf8]       " + kCharsetHelp + "\n"
                             "   -l, --list                          Only list files from ZipArchives\n"
                             "   -o, --outdir <outdir>[./]           Sets Output directory\n\n"
                             "ARGS:\n"
                             "   <ZipArchive>     ZipArchive need to unzip\n";

// The default depth is the largest 32-bit unsigned value, and its ten digits make -d the widest
// entry (31 characters), so -c gets nine spaces instead of seven.
const std::string kPathHelp = "kelmo path\nPaths decoding with charset setting\n\n" + kAuthor + kAddress +
                              "USAGE:\n"
                              "   kelmo path [options] <Path>...\n\n"
                              "OPTIONS:\n"
                              "   -h, --help                            Show the help message\n"
                              "   -c, --charset <charset>[utf8]         " + kCharsetHelp + "\n"
                              "   -d, --depth <depth>[4294967295]       decode paths recursively depth\n"
                              "   -l, --link                            follow symbolic links\n"
                              "   -s, --store                           store result by rename\n\n"
                              "ARGS:\n"
                              "   <Path>     Path need to decode\n";

// -c and -C differ by case alone and have separate values, each with its own default.
const std::string kFileHelp = "kelmo file\nFiles encoding/decoding with charset setting\n\n" + kAuthor + kAddress +
                              "USAGE:\n"
                              "   kelmo file [options] <File>...\n\n"
                              "OPTIONS:\n"
                              "   -h, --help                                  Show the help message\n"
                              "   -c, --charset <charset>[utf8]               " + kCharsetHelp + "\n"
                              "   -C, --charset-out <charset_out>[utf8]       charset output(encode) using\n"
                              "   -s, --store                                 store result by rewrite\n\n"
                              "ARGS:\n"
                              "   <File>     File need to encode/decode\n";

const std::string kPingHelp = "kelmo ping\nping domains/ips\n\n" + kAuthor + kAddress +
                              "USAGE:\n"
                              "   kelmo ping [options] <Host/IP>...\n\n"
                              "OPTIONS:\n"
                              "   -6                           use IPV6\n"
                              "   -h, --help                   Show the help message\n"
                              "   -c, --count <count>[3]       stop after sending count ECHO_REQUEST packets\n"
                              "   -l, --only-line              print result only-line\n\n"
                              "ARGS:\n"
                              "   <Host/IP>     Host or IP need to ping\n";

const std::string kIpHelp = "kelmo ip\nGet ip address\n\n" + kAuthor + kAddress +
                            "USAGE:\n"
                            "   kelmo ip [options]\n\n"
                            "OPTIONS:\n"
                            "   -h, --help       Show the help message\n";

const std::string kUrlHelp = "kelmo url\nUrls decoding/encoding\n\n" + kAuthor + kAddress +
                             "USAGE:\n"
                             "   kelmo url [options] <Url>...\n\n"
                             "OPTIONS:\n"
                             "   -h, --help         Show the help message\n"
                             "   -e, --encode       encode(default is decode)\n"
                             "   -p, --plus         replaces ' ' with '+'\n\n"
                             "ARGS:\n"
                             "   <Url>     Url need to decode/encode\n";

// The help passed in decides which command the error is attributed to, so a case checks both the
// message and the chosen help.
std::string error_block(const std::string& message, const std::string& help) {
  return "ERROR:\n   " + message + "\n\n" + help;
}

// Filled by position. out and err have the same type, so swapping them still compiles and fails at
// run time.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int code;
};

// Uses EXPECT, so one failing row does not stop the rows after it.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string trace;
    // Brackets make empty arguments and stray spaces visible: {"url", ""} is traced as "[url] []
    // ".
    for (const std::string& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    RunResult r = run_kelmo(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

// Help and version go to stdout with code 0. The position of -h picks the text: before a command
// it gives the main help, after it that command's help. -V is known only before a command.
TEST(CliEndToEnd, HelpAndVersion) {
  // -h directly after -o still shows help and is not taken as the directory. "-charset" is a run
  // of single letters, so its h brings up help before the unknown letters are reported. In "-hV"
  // the h comes first and wins.
  check({
      {{"-h"}, kMainHelp, "", 0},
      {{"--help"}, kMainHelp, "", 0},
      {{"-h", "zip"}, kMainHelp, "", 0},
      {{"zip", "-h"}, kZipHelp, "", 0},
      {{"z", "--help"}, kZipHelp, "", 0},
      {{"zip", "-o", "-h"}, kZipHelp, "", 0},
      {{"zip", "-charset", "gbk", "a.zip"}, kZipHelp, "", 0},
      {{"zip", "-o", "out", "-h"}, kZipHelp, "", 0},
      {{"path", "-h"}, kPathHelp, "", 0},
      {{"P", "-h"}, kPathHelp, "", 0},
      {{"file", "-h"}, kFileHelp, "", 0},
      {{"ping", "-h"}, kPingHelp, "", 0},
      {{"p", "-h"}, kPingHelp, "", 0},
      {{"ip", "-h"}, kIpHelp, "", 0},
      {{"url", "-h"}, kUrlHelp, "", 0},
      {{"-hV"}, kMainHelp, "", 0},
      {{"-V"}, "kelmo 0.3.1\n", "", 0},
      {{"--version"}, "kelmo 0.3.1\n", "", 0},
      {{"-V", "zip", "a.zip"}, "kelmo 0.3.1\n", "", 0},
      {{"zip", "-V"}, "", error_block("OPTION: \"-V\" is undefined", kZipHelp), 1},
      {{"zip", "--version"}, "", error_block("OPTION: \"--version\" is undefined", kZipHelp), 1},
  });
}

// Errors leave stdout empty and exit with 1. The help below the message belongs to the command
// found on the line, even if the fault stands before it: "foo zip a.zip" complains about foo but
// shows the zip help. "ZIP" matches no command, so the main help appears.
TEST(CliEndToEnd, CommandLineErrors) {
  // A value is taken as it stands: "-1" reaches the depth parser instead of being read as an
  // option, 4294967296 is one past the 32-bit maximum, "+" has no digits and "1 " keeps its space.
  // Within a group, -o finds no value when another letter follows, so "-ol out" fails. Long
  // options are not split at "=". An undefined short option is named by its whole character, as
  // "-é" shows, not by its first byte.
  check({
      {{}, "", error_block("OPTION/COMMAND missing", kMainHelp), 1},
      {{"ZIP", "a.zip"}, "", error_block("Command: \"ZIP\" is undefined", kMainHelp), 1},
      {{"foo", "zip", "a.zip"}, "", error_block("Command: \"foo\" is undefined", kZipHelp), 1},
      {{"-c", "gbk", "zip", "a.zip"}, "", error_block("OPTION: \"-c\" is undefined", kZipHelp), 1},
      {{"zip"}, "", error_block("Args(<ZipArchive>) not provide", kZipHelp), 1},
      {{"ip", "extra"}, "", error_block("Args: \"[\"extra\"]\" not need", kIpHelp), 1},
      {{"ip", "a", "b"}, "", error_block("Args: \"[\"a\", \"b\"]\" not need", kIpHelp), 1},
      {{"url", ""}, "", error_block("Args(<Url>) missing", kUrlHelp), 1},
      {{"zip", "-o", "", "a.zip"}, "", error_block("OPTION(<outdir>) missing", kZipHelp), 1},
      {{"zip", "a.zip", "-o"}, "", error_block("OPTION(-o)'s value missing", kZipHelp), 1},
      {{"zip", "-ol", "out", "a.zip"}, "", error_block("OPTION(-o)'s value missing", kZipHelp), 1},
      {{"zip", "-lx", "a.zip"}, "", error_block("OPTION: \"-x\" is undefined", kZipHelp), 1},
      {{"zip", "--outdir=out", "a.zip"}, "", error_block("OPTION: \"--outdir=out\" is undefined", kZipHelp), 1},
      {{"path", "-d", "-1", "."}, "", error_block("OPTION(<depth>) parse<u32> fails: \"-1\"", kPathHelp), 1},
      {{"path", "-d", "4294967296", "."}, "",
       error_block("OPTION(<depth>) parse<u32> fails: \"4294967296\"", kPathHelp), 1},
      {{"path", "-d", "+", "."}, "", error_block("OPTION(<depth>) parse<u32> fails: \"+\"", kPathHelp), 1},
      {{"ping", "-c", "1 ", "h"}, "", error_block("OPTION(<count>) parse<u64> fails: \"1 \"", kPingHelp), 1},
      {{"zip", "-c", "latin1", "a.zip"}, "",
       error_block("OPTION(<charset>) parse<CharSet> fails: \"latin1\"", kZipHelp), 1},
      {{"zip", "-c", "", "a.zip"}, "", error_block("OPTION(<charset>) parse<CharSet> fails: \"\"", kZipHelp), 1},
      {{"file", "-C", "UTF8", "a"}, "",
       error_block("OPTION(<charset_out>) parse<CharSet> fails: \"UTF8\"", kFileHelp), 1},
      {{"-log", "debug/", "zip", "a.zip"}, "", error_block("OPTION: \"-l\" is undefined", kZipHelp), 1},
      {{"zip", "--log", "x", "a.zip"}, "", error_block("OPTION: \"--log\" is undefined", kZipHelp), 1},
      {{"url", "-é"}, "", error_block("OPTION: \"-é\" is undefined", kUrlHelp), 1},
  });
}

// Neither "--" nor "-" is special; both are plain arguments. With -p a space becomes "+", without
// it "%20", and "~" is encoded as %7E either way. Repeating a flag changes nothing. An empty
// argument is dropped when others remain, whereas a lone one is an error in the table above.
TEST(CliEndToEnd, ValuesReachTheCommand) {
  check({
      {{"url", "--", "a"}, "--\na\n", "", 0},
      {{"u", "-ep", "a b~"}, "a+b%7E\n", "", 0},
      {{"url", "-e", "-e", "x y"}, "x%20y\n", "", 0},
      {{"url", "a", "", "b"}, "a\nb\n", "", 0},
      {{"url", "-"}, "-\n", "", 0},
  });
}

TEST(CliEndToEnd, NonUtf8ArgumentsAreKeptAsBytes) {
  RunResult r = run_kelmo({"url", "-e", "\xff\xfe"});
  EXPECT_EQ(r.out, "%FF%FE\n");
  EXPECT_EQ(r.code, 0);
  r = run_kelmo({"zip", "-\xff"});
  // The message shows the invalid byte as four visible characters, a backslash, x, f and f, hence
  // the doubled backslash here and the single one in the argument.
  EXPECT_EQ(r.err, error_block("OPTION: \"-\\xff\" is undefined", kZipHelp));
  EXPECT_EQ(r.code, 1);
}

TEST(CliEndToEnd, ErrorBlockHasNoColourInAPipe) {
  RunOptions opts;
  // A terminal type with colours is set, so missing colour comes from the pipe and not from an
  // unknown terminal.
  opts.env = {{"TERM", "xterm-256color"}};
  RunResult r = run_kelmo({"zip"}, opts);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// On a terminal with a terminfo entry the message line is red: setaf 1 before
// it, sgr0 after it, and the block is otherwise the same.
TEST(CliEndToEnd, ErrorLineIsRedOnATerminal) {
  if (const std::string& why = no_script(); !why.empty()) GTEST_SKIP() << why;
  RunOptions opts;
  // script runs the program on a pseudo-terminal, so the arguments below are script's own: -q
  // drops its banners, -c gives the command line, and /dev/null receives the typescript.
  opts.binary = find_program("script");
  opts.env = {{"TERM", "xterm"}};
  RunResult r = run_kelmo({"-q", "-c", std::string(KELMO_BINARY) + " zip", "/dev/null"}, opts);
  // The terminal merges stderr into the captured stdout and turns each \n into \r\n. Colour starts
  // before the three-space indent and ends before the line break.
  EXPECT_NE(r.out.find("ERROR:\r\n\x1b[31m   Args(<ZipArchive>) not provide\x1b(B\x1b[m\r\n\r\nkelmo zip\r\n"),
            std::string::npos)
      << r.out;
  // TERM stays set, so NO_COLOR is the one difference from the run above.
  opts.env.push_back({"NO_COLOR", "1"});
  RunResult plain = run_kelmo({"-q", "-c", std::string(KELMO_BINARY) + " zip", "/dev/null"}, opts);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
}

// With LOG letting the program's lines through, the runner's line comes first
// and shows the whole Config; the parser's own lines need "*".
TEST(CliEndToEnd, ConfigLogLine) {
  // Defaults except for the url list, which holds the "x" that each run below passes.
  const std::string defaults =
      "Config { zip: Zips { charset: UTF_8, outdir: \"./\", zips: [], task: UNZIP }, ping: Pings { _6: false, "
      "only_line: false, hosts: [], count: 3 }, url: Urls { is_plus: false, is_encode: false, strs: [\"x\"] }, "
      "path: Paths { depth: 4294967295, store: false, link: false, strs: [], charset: UTF_8 }, file: Files { "
      "store: false, strs: [], charset: UTF_8, charset_out: UTF_8 } }";
  struct LogCase {
    std::string setting;
    bool shows;
  };
  // A setting is a level, a slash and a module path. Levels ignore case and may be numbers: 5
  // admits the debug line, 4 does not. An empty or "*" level admits it too. Paths respect case and
  // match whole segments, so kelmo covers kelmo::args but kelmo::co does not. Outer spaces and
  // outer "::" are ignored, a space before the slash is not, and without a slash nothing is shown.
  const std::vector<LogCase> cases = {
      {"debug/", true},          {"DEBUG/kelmo", true},      {"/", true},
      {"*/", true},              {"5/", true},               {" debug/kelmo::args ", true},
      {"debug/::kelmo::", true}, {"debug/kelmo::co", false}, {"debug/Kelmo", false},
      {"debug /kelmo", false},   {"debug", false},           {"info/*", false},
      {"4/", false},             {"debug/,", false},         {"debug/kelmo/x", false},
      {"debug/kelmo::coll", false},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.setting);
    RunOptions opts;
    opts.env = {{"LOG", c.setting}};
    RunResult r = run_kelmo({"url", "x"}, opts);
    EXPECT_EQ(r.out, "x\n");
    // Equality also proves that no parser line slips in. The position 126:8 is literal text,
    // repeated in the checks below, so all of them must change together.
    EXPECT_EQ(r.err, c.shows ? "[Debug!]#kelmo::args:126:8 Config: Some(\"url\"): " + defaults + "\n" : "");
  }
  RunOptions star;
  // The comma separates two paths; "*" adds the parser's lines, so the checks search the output
  // instead of comparing all of it.
  star.env = {{"LOG", "debug/kelmo,*"}};
  RunResult r = run_kelmo({"url", "x"}, star);
  EXPECT_NE(r.err.find("[Debug!]#cli:"), std::string::npos);
  EXPECT_NE(r.err.find("[Debug!]#kelmo::args:126:8 Config: Some(\"url\")"), std::string::npos);
}

TEST(CliEndToEnd, LogFromTheCommandLine) {
  // "-log" is consulted only without LOG; where an option may stand the parser
  // rejects it, so only as an option's value does a command run.
  RunResult r = run_kelmo({"url", "-e", "-log", "debug/"});
  // -e takes no value, so -log stands where an option may and the run fails.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 1);

  // Here -log is the value of -o, but LOG is present, so the "debug/" after it has no effect on
  // logging.
  RunResult off = run_kelmo({"zip", "-o", "-log", "debug/", "a.zip"}, RunOptions{"", {{"LOG", "off"}}, "", ""});
  EXPECT_EQ(off.err.find("[Debug!]"), std::string::npos);

  // The words serve twice: "-log" is the output directory and "debug/" the first archive, while
  // the pair also switches on the debug line.
  RunResult on = run_kelmo({"zip", "-o", "-log", "debug/", "missing.zip"});
  EXPECT_NE(on.err.find("[Debug!]#kelmo::args:126:8 Config: Some(\"zip\"): Config { zip: Zips { charset: UTF_8, "
                        "outdir: \"-log\", zips: [\"debug/\", \"missing.zip\"], task: UNZIP }"),
            std::string::npos);
  // As the last word, --log has no setting after it. It still counts as the directory, so the
  // error is about the absent archive and not about -o.
  RunResult last = run_kelmo({"zip", "-o", "--log"});
  EXPECT_EQ(last.err.find("[Debug!]"), std::string::npos);
  EXPECT_TRUE(last.err.starts_with("ERROR:\n   Args(<ZipArchive>) not provide\n"));
}

}  // namespace
}  // namespace kelmo::testing
