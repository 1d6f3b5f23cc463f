// The zip command end to end: the binary lists and extracts archives built by
// the test ZIP writer (and ones written by Debian's zip and Python's zipfile)
// in a temporary directory; standard output, standard error, exit codes and the files
// written are compared byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/probe.h"
#include "support/run_binary.h"
#include "support/zip_writer.h"

#ifndef KELMO_PYTHON
// The name is pasted into a single-quoted shell word by literal concatenation, so an override from
// the build has to be a string literal and cannot contain a single quote.
#define KELMO_PYTHON "python3"
#endif

namespace kelmo::testing {
namespace {

namespace stdfs = std::filesystem;

// This text and the next one end the kelmo_Error lines printed while an archive is listed or
// planned. kBadChecksum belongs to the "Unzip ... fails" lines, which come from the extraction job
// of a single member.
constexpr char kEncrypted[] = "UnsupportedArchive(\"Encrypted files are not supported\")";
constexpr char kUnsafe[] = "InvalidArchive(\"Unsafe member path\")";
constexpr char kBadChecksum[] =
    "IO(Error { repr: Custom(Custom { kind: Other, error: StringError(\"Invalid checksum\") }) })";
// The two characters are the byte pairs D6 D0 and CE C4. Read as code page 437, the same four
// bytes are the box-drawing characters ╓╨╬─, which is the name the tests expect when no charset is
// given.
const std::string kGbkName = "docs/\xD6\xD0\xCE\xC4.txt";  // docs/中文.txt in GBK

// Frames a message the way the binary prints a failure that ends the command. Tests match it with
// starts_with when other text, such as the help, may follow it.
std::string error_block(const std::string& message) { return "ERROR:\n   " + message + "\n\n"; }

// Every entry below root: path -> content, or "<dir>" for a directory.
std::map<std::string, std::string> tree(const std::string& root) {
  // Keys are relative to root and the map is sorted, so two trees compare equal whatever order the
  // directory iterator returns their entries in.
  std::map<std::string, std::string> out;
  // A missing root gives an empty map. The iterator would throw here, and the test would stop with
  // an exception instead of a readable mismatch.
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    std::string rel = stdfs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path().string());
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so each test has its own dir_. Archives and plain
// files are written there with put_zip and put, and zip() then runs the binary with dir_ as its
// working directory. Relative names on the command line therefore appear unchanged in the expected
// output, and path() gives the full name of the same file for checks made from the test process.
class ZipE2e : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& bytes) { write_file(dir_ / name, bytes); }
  void put_zip(const std::string& name, const std::vector<ZipMember>& members) { put(name, zip_bytes(members)); }
  // Takes args by value because the subcommand is inserted in front of them. Callers pass only
  // what follows "zip", and env carries extra variables such as LOG.
  RunResult zip(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    args.insert(args.begin(), "zip");
    RunOptions opts;
    opts.cwd = dir_.path();
    opts.env = std::move(env);
    return run_kelmo(args, opts);
  }
  std::string path(const std::string& name) const { return dir_ / name; }

  // The position in this list is the number after $ in the output: 0 is the directory, 1 the
  // GBK-named file of 12 bytes, 2 the member flagged as encrypted. Reordering the members changes
  // the expected lines of the test that uses them.
  std::vector<ZipMember> worked_members() const {
    return {ZipMember("docs/"), ZipMember(kGbkName, "hello world!", kMethodDeflate),
            ZipMember("locked.bin", "secret").with_flags(kFlagEncrypted)};
  }

  TempDir dir_;
};

// Runs one archive three ways: extracted with the right charset, extracted with the default one,
// and only listed. Listing shows the bare member names, while extraction puts the output directory
// in front of them.
TEST_F(ZipE2e, WorkedOutputOfTheListing) {
  put_zip("a.zip", worked_members());
  struct Case {
    std::vector<std::string> args;
    std::string out;
    bool extracts;
  };
  // The same line is expected in all three cases, with exit code 0: a member that cannot be read
  // is reported, but it does not make the command fail.
  const std::string err = "kelmo_Error: \"a.zip\"$2 ->" + std::string(kEncrypted) + "\n";
  const Case cases[] = {
      {{"-c", "gbk", "-o", "out", "a.zip"}, "$0-> \"out/docs/\"\n$1-> \"out/docs/中文.txt\": 12\n", true},
      {{"-o", "out", "a.zip"}, "$0-> \"out/docs/\"\n$1-> \"out/docs/╓╨╬─.txt\": 12\n", true},
      {{"--list", "-c", "gbk", "-o", "out", "a.zip"}, "$0-> \"docs/\"\n$1-> \"docs/中文.txt\": 12\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The cases share one output directory. Without this, the second tree would still hold the
    // file of the first case, and the listing case would find a directory it did not create.
    stdfs::remove_all(path("out"));
    RunResult r = zip(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.code, 0);
    if (c.extracts) {
      // The file on disk must carry the same decoded name as the printed line, so the expected key
      // is chosen from the expected output.
      std::string name = c.out.find("中文") != std::string::npos ? "docs/中文.txt" : "docs/╓╨╬─.txt";
      EXPECT_EQ(tree(path("out")), (std::map<std::string, std::string>{{"docs", "<dir>"}, {name, "hello world!"}}));
    } else {
      EXPECT_FALSE(stdfs::exists(path("out")));
    }
  }
}

// The arguments are checked as a whole before the first archive is processed, so standard output
// stays empty even when a.zip comes first and is valid.
TEST_F(ZipE2e, ChecksFailBeforeAnythingIsListed) {
  put_zip("a.zip", {ZipMember("x.txt", "x")});
  put("notes.txt", "a file");
  stdfs::create_directory(path("adir"));
  // A FIFO exists but is neither a regular file nor a directory, so as an output directory it gets
  // a message of its own with ENOTDIR (20) instead of "is a file".
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The order of arguments matters in the last case: both archives are wrong, and the first one,
  // adir, is the one reported. The --list case with notes.txt shows that the output directory is
  // checked even though a listing writes nothing.
  const Case cases[] = {
      {{"-o", "notes.txt", "a.zip"}, "outdir \"notes.txt\" is a file."},
      {{"--list", "-o", "notes.txt", "a.zip"}, "outdir \"notes.txt\" is a file."},
      {{"-o", "fifo", "a.zip"},
       "outdir \"fifo\" is invalid Error { repr: Os { code: 20, message: \"Not a directory\" } }."},
      {{"a.zip", "missing.zip"}, "Arguments(ZipArchives): \"\"missing.zip\"\" is not exists"},
      {{"a.zip", "adir"}, "Arguments(ZipArchives): \"\"adir\"\" is a directory"},
      {{"--list", "adir", "missing.zip"}, "Arguments(ZipArchives): \"\"adir\"\" is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = zip(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(error_block(c.message))) << r.err;
    EXPECT_NE(r.err.find("kelmo zip\n"), std::string::npos);  // the zip command's help follows
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(stdfs::exists(path("x.txt")));
  }
}

// A slash is appended unless the name already ends in one. A backslash does not count as a
// separator, so the third case writes into a directory whose name ends in a backslash. The debug
// form doubles that character, and the string literal here doubles it again: four backslashes in
// the source stand for one in the name.
TEST_F(ZipE2e, OutputDirectoryGetsItsSlashAndDebugLinesShowIt) {
  put_zip("a.zip", {ZipMember("x.txt", "x")});
  struct Case {
    std::string outdir;
    std::string shown;   // outdir in the debug lines
    std::string listed;  // the member's output path
  };
  const Case cases[] = {
      {"out", "\"out/\"", "\"out/x.txt\""},
      {"out/", "\"out/\"", "\"out/x.txt\""},
      {"out\\", "\"out\\\\/\"", "\"out\\\\/x.txt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outdir);
    RunResult r = zip({"-o", c.outdir, "a.zip"}, {{"LOG", "debug/kelmo::coll::unzip"}});
    std::string config = "Config_zip: Zips { charset: UTF_8, outdir: " + c.shown +
                         ", zips: [\"a.zip\"], task: UNZIP }\n";
    // Standard error is compared whole, so the LOG value must let through these two lines and
    // nothing else. The source positions 65:8 and 67:8 are part of the expected text.
    EXPECT_EQ(r.err, "[Debug!]#kelmo::coll::unzip:65:8 " + config + "[Debug!]#kelmo::coll::unzip:67:8 " + config);
    EXPECT_EQ(r.out, "$0-> " + c.listed + ": 1\n");
    EXPECT_EQ(r.code, 0);
  }
  EXPECT_EQ(read_file(path("out/x.txt")), "x");
  EXPECT_EQ(read_file(path("out\\/x.txt")), "x");
}

// The two runs differ only in what follows the slash in LOG. With nothing there the thread pool's
// lines are left out; with * they appear. The second run also proves that such lines exist,
// without which the first check would mean little.
TEST_F(ZipE2e, ThreadPoolLinesStayOutOfTheProgramsModules) {
  put_zip("a.zip", {ZipMember("x.txt", "x")});
  RunResult own = zip({"-o", "out", "a.zip"}, {{"LOG", "debug/"}});
  EXPECT_EQ(own.err.find("threadpool"), std::string::npos) << own.err;
  RunResult all = zip({"-o", "out", "a.zip"}, {{"LOG", "debug/*"}});
  EXPECT_NE(all.err.find("]#threadpool:"), std::string::npos) << all.err;
}

// Extraction refuses each bad name by its index and goes on to the next member; a listing prints
// the same names as they are and reports no error.
TEST_F(ZipE2e, UnsafeNamesAreRefusedWhenExtractingAndListedWhenListing) {
  // The names leave the output directory in different ways: parent steps, a leading slash or
  // backslash, a drive prefix, and ".." hidden behind a normal component. The last two contain a
  // NUL byte, so they need an explicit length; built from a plain C string, the first of them
  // would end after "nul".
  const std::vector<std::string> unsafe = {"../evil.txt", "/evil.txt",  "C:/evil.txt", "c:evil.txt",
                                           "a/../../evil.txt", "..\\evil.txt", "\\evil.txt", "a/..",
                                           std::string("nul\0/../../evil.txt", 19), std::string("x\0y", 3)};
  std::vector<ZipMember> members;
  for (const std::string& name : unsafe) members.emplace_back(name, "evil");
  // Dots inside a longer component are ordinary characters, so "..x" and "a..b" must be accepted.
  // This member follows ten refused ones and therefore has index 10.
  members.emplace_back("ok/..x/a..b", "fine");
  put_zip("a.zip", members);
  // The command runs one level below the temporary directory, so a name that climbed out of in/out
  // by a step or two would still land inside the tree compared below.
  stdfs::create_directory(path("in"));

  std::string err;
  for (std::size_t i = 0; i < unsafe.size(); ++i) {
    err += "kelmo_Error: \"../a.zip\"$" + std::to_string(i) + " ->" + kUnsafe + "\n";
  }
  RunOptions in;
  in.cwd = path("in");
  RunResult r = run_kelmo({"zip", "-o", "out", "../a.zip"}, in);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "$10-> \"out/ok/..x/a..b\": 4\n");
  EXPECT_EQ(r.code, 0);
  // Compares the whole temporary directory, not just the output directory, so a stray evil.txt
  // beside in or out would show up as an extra key.
  EXPECT_EQ(tree(path("")),
            (std::map<std::string, std::string>{{"a.zip", read_file(path("a.zip"))},
                                                {"in", "<dir>"},
                                                {"in/out", "<dir>"},
                                                {"in/out/ok", "<dir>"},
                                                {"in/out/ok/..x", "<dir>"},
                                                {"in/out/ok/..x/a..b", "fine"}}));

  RunResult listed = zip({"--list", "a.zip"});
  EXPECT_EQ(listed.err, "");
  EXPECT_TRUE(listed.out.starts_with("$0-> \"../evil.txt\": 4\n$1-> \"/evil.txt\": 4\n")) << listed.out;
  EXPECT_NE(listed.out.find("$8-> \"nul\\u{0}/../../evil.txt\": 4\n"), std::string::npos) << listed.out;
}

// The empty name maps to the output directory itself, so it is shown as "out/" without a size when
// extracting, yet as an empty name with its 5 bytes when listing. "dir\" is a file, because only a
// forward slash marks a directory. "deep/er/a.txt" has no directory members, so its parents must
// be created along the way.
TEST_F(ZipE2e, NameEdgeCases) {
  put_zip("a.zip", {ZipMember("", "empty"), ZipMember("dir\\", "backslash"), ZipMember("deep/er/a.txt", "a"),
                    ZipMember("dup.txt", "first"), ZipMember("dup.txt", "second")});
  RunResult r = zip({"-c", "gbk", "-o", "out", "a.zip"});
  EXPECT_EQ(r.out,
            "$0-> \"out/\"\n"
            "$1-> \"out/dir\\\\\": 9\n"
            "$2-> \"out/deep/er/a.txt\": 1\n"
            "$3-> \"out/dup.txt\": 5\n"
            "$4-> \"out/dup.txt\": 6\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(path("out/dir\\")), "backslash");
  EXPECT_EQ(read_file(path("out/deep/er/a.txt")), "a");
  // Both members are written to the same path and their jobs have no fixed order, so either
  // content is accepted, but not a mixture of the two.
  std::string dup = read_file(path("out/dup.txt"));
  EXPECT_TRUE(dup == "first" || dup == "second") << dup;

  RunResult listed = zip({"--list", "a.zip"});
  EXPECT_TRUE(listed.out.starts_with("$0-> \"\": 5\n$1-> \"dir\\\\\": 9\n")) << listed.out;
}

// The UTF-8 flag does not override the -c option. The name is first decoded with the given
// charset, and only if that fails for the name as a whole is it taken as UTF-8.
TEST_F(ZipE2e, UtfFlaggedNamesFallBackToTheReadersDecoding) {
  put_zip("a.zip", {ZipMember("utf8/中文.txt", "u").with_flags(kFlagUtf8)});
  struct Case {
    const char* charset;
    std::string shown;
  };
  // In the GBK case decoding succeeds, so there is no fallback: the six bytes E4 B8 AD E6 96 87
  // pair up into three characters. The middle pair, AD E6, maps to the private-use code point
  // U+E15F, which is printed as an escape.
  const Case cases[] = {
      {"utf8", "utf8/中文.txt"},
      {"utf16le", "utf8/中文.txt"},  // 15 bytes: no UTF-16
      {"big5", "utf8/中文.txt"},     // 96 87 is no Big5
      {"gbk", "utf8/涓\\u{e15f}枃.txt"},  // the UTF-8 bytes read as GBK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    RunResult r = zip({"--list", "-c", c.charset, "a.zip"});
    EXPECT_EQ(r.out, "$0-> \"" + c.shown + "\": 1\n");
    EXPECT_EQ(r.err, "");
  }
}

// Three members fail while being unpacked, two are rejected before that, and two are good. The
// exit code stays 0, since failures of single members do not fail the command.
TEST_F(ZipE2e, BrokenMembersReportAndTheRestIsExtracted) {
  std::string text(30000, 'k');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::string bad_deflate = deflate_raw(text);
  // The low three bits of 0xFF announce a final block of the reserved type 3, so the decoder stops
  // at the first byte and nothing is written.
  bad_deflate[0] = static_cast<char>(0xFF);
  std::string bad_bzip2 = bzip2_compress(text);
  // A bzip2 stream starts with "BZh"; breaking the B makes the decoder reject the header before it
  // produces output.
  bad_bzip2[0] = 'X';
  // The checksum 7 does not belong to the text, and that is only noticed once the data has been
  // unpacked. This is why crc.txt is expected complete below while the two corrupt streams leave
  // nothing.
  put_zip("a.zip", {ZipMember("crc.txt", text).with_crc(7), ZipMember("deflate.txt", text, kMethodDeflate).with_raw(bad_deflate),
                    ZipMember("bzip2.txt", text, kMethodBzip2).with_raw(bad_bzip2), ZipMember("lzma.bin", "x", 14),
                    ZipMember("locked.bin", "x").with_flags(kFlagEncrypted), ZipMember("good.txt", text, kMethodBzip2),
                    ZipMember("empty.txt", "", kMethodDeflate)});
  RunResult r = zip({"-o", "out", "a.zip"});
  EXPECT_EQ(r.out,
            "$0-> \"out/crc.txt\": 30000\n$1-> \"out/deflate.txt\": 30000\n$2-> \"out/bzip2.txt\": 30000\n"
            "$5-> \"out/good.txt\": 30000\n$6-> \"out/empty.txt\": 0\n");
  // Listing failures first, in index order; the jobs' lines follow.
  std::string listing_errors = "kelmo_Error: \"a.zip\"$3 ->UnsupportedArchive(\"Compression method not supported\")\n"
                               "kelmo_Error: \"a.zip\"$4 ->" + std::string(kEncrypted) + "\n";
  ASSERT_TRUE(r.err.starts_with(listing_errors)) << r.err;
  // What remains belongs to the extraction jobs. Their order is not fixed, so each line is
  // searched for, and the count of three newlines then rules out further lines.
  std::string job_lines = r.err.substr(listing_errors.size());
  for (const std::string& line : {
           "Unzip `$0->out/crc.txt` fails: " + std::string(kBadChecksum) + "\n",
           std::string("Unzip `$1->out/deflate.txt` fails: IO(Error { repr: Custom(Custom { kind: InvalidInput, "
                       "error: StringError(\"corrupt deflate stream\") }) })\n"),
           std::string("Unzip `$2->out/bzip2.txt` fails: IO(Error { repr: Custom(Custom { kind: InvalidInput, "
                       "error: DataMagic }) })\n")}) {
    EXPECT_NE(job_lines.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(std::count(job_lines.begin(), job_lines.end(), '\n'), 3);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(path("out/crc.txt")), text);  // whole but unverified
  EXPECT_EQ(read_file(path("out/deflate.txt")), "");
  EXPECT_EQ(read_file(path("out/bzip2.txt")), "");
  EXPECT_EQ(read_file(path("out/good.txt")), text);
  EXPECT_TRUE(stdfs::exists(path("out/empty.txt")));
  EXPECT_FALSE(stdfs::exists(path("out/lzma.bin")));
  EXPECT_FALSE(stdfs::exists(path("out/locked.bin")));
}

// An archive that cannot be read is fatal, unlike a bad member: the command ends with code 1 at
// that archive. What was done for earlier archives stays printed, and c.zip at the end shows that
// later ones are not touched.
TEST_F(ZipE2e, FailingArchiveEndsTheCommandAndLaterArchivesAreNotOpened) {
  put_zip("a.zip", {ZipMember("a.txt", "a")});
  put("notzip.txt", "this is no archive at all");
  put_zip("c.zip", {ZipMember("c.txt", "c")});
  ZipImage cut = build_zip({ZipMember("x", "x")}, ZipOptions().with_directory(std::nullopt, 20));
  // Keeps only the first 20 bytes of the directory and puts the end record right behind them. One
  // directory header has 46 fixed bytes, so the end record is found but the first entry cannot be
  // read in full, which gives a different error from notzip.txt.
  put("cut.zip", cut.bytes.substr(0, cut.directory_start + 20) + cut.bytes.substr(cut.end_start));
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string message;
  };
  const Case cases[] = {
      {{"-o", "out", "a.zip", "notzip.txt", "c.zip"}, "$0-> \"out/a.txt\": 1\n",
       "\"notzip.txt\"->ZIP(InvalidArchive(\"Could not find central directory end\"))"},
      {{"-o", "out", "cut.zip", "c.zip"}, "",
       "\"cut.zip\"->ZIP(Io(Error { repr: Custom(Custom { kind: Other, error: StringError(\"Could not read enough "
       "bytes\") }) }))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    stdfs::remove_all(path("out"));
    RunResult r = zip(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(error_block(c.message))) << r.err;
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(stdfs::exists(path("out/c.txt")));
  }
}

// The output directory is created with its missing parents even if there is nothing to put in it.
// A listing creates no directory, even when -o names one.
TEST_F(ZipE2e, EmptyArchiveCreatesOnlyTheOutputDirectory) {
  put_zip("a.zip", {});
  RunResult r = zip({"-o", "new/out", "a.zip"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(stdfs::is_directory(path("new/out")));
  RunResult listed = zip({"--list", "-o", "other", "a.zip"});
  EXPECT_EQ(listed.out + listed.err, "");
  EXPECT_FALSE(stdfs::exists(path("other")));
}

// Directories are made while the archive is planned, and files are written by jobs that start
// after planning. A conflict therefore ends the archive if it hits a directory member, but costs
// only one file if it hits a file member.
TEST_F(ZipE2e, FileWhereADirectoryMustGo) {
  stdfs::create_directory(path("out"));
  put("out/docs", "a file");
  // A directory member there fails the archive; no file of it is extracted.
  put_zip("a.zip", {ZipMember("first.txt", "1"), ZipMember("docs/"), ZipMember("later.txt", "2")});
  RunResult r = zip({"-o", "out", "a.zip"});
  // first.txt was planned and printed before docs/ failed, so its line appears although the file
  // is never written. EEXIST (17) comes from creating the directory over a regular file.
  EXPECT_EQ(r.out, "$0-> \"out/first.txt\": 1\n$1-> \"out/docs/\"\n");
  EXPECT_TRUE(
      r.err.starts_with(error_block("\"a.zip\"->IO(Error { repr: Os { code: 17, message: \"File exists\" } })")))
      << r.err;
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(stdfs::exists(path("out/first.txt")));
  // A file member below it is planned; its job fails and the archive succeeds.
  put_zip("b.zip", {ZipMember("docs/x.txt", "x"), ZipMember("y.txt", "y")});
  r = zip({"-o", "out", "b.zip"});
  EXPECT_EQ(r.out, "$0-> \"out/docs/x.txt\": 1\n$1-> \"out/y.txt\": 1\n");
  // Opening a path that runs through a regular file gives ENOTDIR (20). Only this job fails, and
  // y.txt beside it is still written.
  EXPECT_EQ(r.err, "Unzip `$0->out/docs/x.txt` fails: IO(Error { repr: Os { code: 20, message: \"Not a directory\" } })\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(path("out/y.txt")), "y");
  EXPECT_EQ(read_file(path("out/docs")), "a file");
}

// The archive lies in its own output directory and has a member with its own name. Opening that
// output for writing would truncate the file being read, so the job must be refused before that.
TEST_F(ZipE2e, ExistingOutputsAreOverwrittenExceptTheArchiveItself) {
  stdfs::create_directories(path("out/adir"));
  put("out/old.txt", std::string(5000, 'o'));
  put_zip("out/self.zip", {ZipMember("self.zip", "would empty the archive"), ZipMember("old.txt", "new"),
                           ZipMember("adir", "x"), ZipMember("link.zip", "through a link")});
  // The link target is relative to the link's directory, so out/link.zip is another name for
  // out/self.zip. Comparing path strings would miss this; the refusal has to recognise the file
  // itself.
  ASSERT_EQ(symlink("self.zip", path("out/link.zip").c_str()), 0);
  std::string archive = read_file(path("out/self.zip"));
  RunResult r = zip({"-o", "out", "out/self.zip"});
  EXPECT_EQ(r.out, "$0-> \"out/self.zip\": 23\n$1-> \"out/old.txt\": 3\n$2-> \"out/adir\": 1\n$3-> \"out/link.zip\": 14\n");
  const std::string refused =
      "IO(Error { repr: Custom(Custom { kind: Other, error: StringError(\"the output file is the archive being "
      "read\") }) })\n";
  for (const std::string& line : {"Unzip `$0->out/self.zip` fails: " + refused,
                                  "Unzip `$3->out/link.zip` fails: " + refused,
                                  std::string("Unzip `$2->out/adir` fails: IO(Error { repr: Os { code: 21, message: "
                                              "\"Is a directory\" } })\n")}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  }
  EXPECT_EQ(r.code, 0);
  // The archive must still equal the copy taken before the run. In old.txt, three bytes replace
  // 5000, so a file that was not truncated would show leftover bytes.
  EXPECT_EQ(read_file(path("out/self.zip")), archive);
  EXPECT_EQ(read_file(path("out/old.txt")), "new");
}

// Permission cases, as an unprivileged user where the tests run as root.
TEST_F(ZipE2e, UnreadableArchiveAndReadOnlyOutput) {
  if (geteuid() == 0 && !can_run_unprivileged()) {
    GTEST_SKIP() << "root passes every permission check, and " << no_setpriv();
  }
  // Under root the binary is run as an unprivileged user, otherwise directly, so that permission
  // bits apply in both cases.
  auto run = [&](const std::vector<std::string>& args) {
    return geteuid() == 0 ? run_unprivileged(dir_, args) : run_in(dir_, args);
  };
  // The other user has to enter this directory and write to out. The modes are set with chmod
  // because the umask would cut down those given at creation.
  chmod(dir_.path().c_str(), 0777);
  put_zip("a.zip", {ZipMember("ro.txt", "new content")});
  chmod(path("a.zip").c_str(), 0644);
  stdfs::create_directories(path("out"));
  chmod(path("out").c_str(), 0777);
  put("out/ro.txt", "old");
  chmod(path("out/ro.txt").c_str(), 0444);
  RunResult ro = run({"zip", "-o", "out", "a.zip"});
  EXPECT_EQ(ro.out, "$0-> \"out/ro.txt\": 11\n");
  EXPECT_EQ(ro.err,
            "Unzip `$0->out/ro.txt` fails: IO(Error { repr: Os { code: 13, message: \"Permission denied\" } })\n");
  EXPECT_EQ(ro.code, 0);
  // The open fails before the file is truncated, so the old content survives. The failure counts
  // against the member only, hence code 0, while the unreadable archive below is an argument error
  // with code 1.
  EXPECT_EQ(read_file(path("out/ro.txt")), "old");

  chmod(path("a.zip").c_str(), 0);
  RunResult locked = run({"zip", "-l", "a.zip"});
  EXPECT_TRUE(locked.err.starts_with(error_block("Arguments(ZipArchives): \"\"a.zip\"\" is invalid"))) << locked.err;
  EXPECT_EQ(locked.code, 1);
}

// A FIFO, as the archive or at a member's output path, fails instead of
// waiting for ever for its other end.
TEST_F(ZipE2e, FifosFailInsteadOfBlocking) {
  // Opening a FIFO normally waits until the other end is opened, and nothing opens it here, so a
  // blocking open would hang the test. ESPIPE (29) shows that the open returned and the first seek
  // failed.
  ASSERT_EQ(mkfifo(path("fifo.zip").c_str(), 0644), 0);
  RunResult archive = zip({"fifo.zip"});
  EXPECT_TRUE(archive.err.starts_with(
      error_block("\"fifo.zip\"->ZIP(Io(Error { repr: Os { code: 29, message: \"Illegal seek\" } }))")))
      << archive.err;
  EXPECT_EQ(archive.code, 1);

  put_zip("b.zip", {ZipMember("p", "data"), ZipMember("q", "more")});
  stdfs::create_directories(path("out"));
  // ENXIO (6) is what a non-blocking open for writing gives on a FIFO without a reader. The job
  // for q must still finish.
  ASSERT_EQ(mkfifo(path("out/p").c_str(), 0644), 0);
  RunResult output = zip({"-o", "out", "b.zip"});
  EXPECT_EQ(output.err,
            "Unzip `$0->out/p` fails: IO(Error { repr: Os { code: 6, message: \"No such device or address\" } })\n");
  EXPECT_EQ(output.code, 0);
  EXPECT_EQ(read_file(path("out/q")), "more");
}

// Puts many jobs on the pool at once. The archive has no directory members, so files sharing one
// of the nine directories depend on it being created without the jobs getting in each other's way.
TEST_F(ZipE2e, ManyMembersAllArrive) {
  std::vector<ZipMember> members;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 400; ++i) {
    std::string name = "d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt";
    // Sizes run from 0 to 399 * 37 = 14763 bytes, and the method changes with each member. For
    // example, i = 4 gives d4/f4.txt with 148 times 'e', compressed with Deflate.
    std::string data(static_cast<std::size_t>(i * 37 % 20000), static_cast<char>('a' + i % 26));
    members.emplace_back(name, data, static_cast<std::uint16_t>(i % 3 == 0 ? kMethodStored : i % 3 == 1 ? kMethodDeflate : kMethodBzip2));
    expected[name] = data;
    expected["d" + std::to_string(i % 9)] = "<dir>";
  }
  put_zip("a.zip", members);
  RunResult r = zip({"-o", "out", "a.zip"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 400);
  EXPECT_EQ(tree(path("out")), expected);
}

// With no thread to be had, every job runs on the main thread.
TEST_F(ZipE2e, ExtractsWhenNoWorkerThreadCanStart) {
  // The helpers return the reason why a tool cannot be used, or an empty string if it can; the
  // reason becomes the skip message.
  if (const std::string& why = no_prlimit(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string& why = no_setpriv(); !why.empty()) GTEST_SKIP() << why;
  put_zip("a.zip", {ZipMember("a.txt", "a"), ZipMember("b.txt", "b", kMethodDeflate)});
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  RunOptions opts;
  opts.cwd = dir_.path();
  // The process started is prlimit, which runs setpriv, which in turn runs the real binary. The
  // limit is set first and the user changed after it, because root is not held to the process
  // limit. With the limit at 1, the process itself uses up the allowance and no thread can be
  // added.
  opts.binary = find_program("prlimit");
  opts.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};  // the leak check needs a thread of its own
  // A user of its own: the process limit counts every process of that user,
  // and other tests run as nobody at the same time.
  RunResult r = run_kelmo({"--nproc=1", find_program("setpriv"), "--reuid=65531", "--regid=65531", "--clear-groups",
                           KELMO_BINARY, "zip", "-o", "out", "a.zip"},
                          opts);
  EXPECT_EQ(r.out, "$0-> \"out/a.txt\": 1\n$1-> \"out/b.txt\": 1\n");
  const std::string warning =
      "Warning: cannot start a worker thread (operation would block), the job runs on this thread\n";
  // One warning per member is expected: each job tries to get a thread, fails, and then runs on
  // the main thread.
  EXPECT_EQ(r.err, warning + warning);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(path("out/a.txt")) + read_file(path("out/b.txt")), "ab");
}

// An archive written by Debian's zip (UTF-8 names) gives the same tree as
// Debian's unzip extracts from it.
TEST_F(ZipE2e, SameTreeAsDebianUnzip) {
  if (access("/usr/bin/zip", X_OK) != 0 || access("/usr/bin/unzip", X_OK) != 0) {
    GTEST_SKIP() << "Debian's zip and unzip are not installed";
  }
  // The sources cover nested non-ASCII names, spaces, an empty directory, an empty file, a highly
  // repetitive file and a large varied one.
  std::string src = path("src");
  stdfs::create_directories(src + "/中文目录/深/层");
  stdfs::create_directories(src + "/empty dir");
  write_file(src + "/中文目录/说明.txt", "你好，世界\n");
  write_file(src + "/中文目录/深/层/数据.bin", std::string(100000, '\x01') + "end");
  write_file(src + "/plain name.txt", "plain\n");
  write_file(src + "/empty.txt", "");
  std::string big;
  // The largest product is 199999 * 7919 = 1583792081, which fits a 32-bit int; beyond about
  // 271000 rounds it would overflow. The numbers look irregular but are the same in each run.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 100003) + (i % 13 ? " " : "\n");
  write_file(src + "/big.txt", big);
  std::string script = "cd '" + src + "' && LC_ALL=C.UTF-8 zip -q -r ../debian.zip . && cd .. && " +
                       "LC_ALL=C.UTF-8 unzip -q debian.zip -d by-unzip";
  ASSERT_EQ(std::system(script.c_str()), 0);

  RunResult r = zip({"-o", "by-kelmo", "debian.zip"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  auto expected = tree(path("by-unzip"));
  // Checks the reference before using it: if unzip itself had changed names or content, agreeing
  // with it would prove nothing.
  EXPECT_EQ(expected, tree(src));
  EXPECT_EQ(tree(path("by-kelmo")), expected);
}

// A ZIP64 end record, with data in front of the archive or without, and with
// the end record's fields saturated or not.
TEST_F(ZipE2e, Zip64EndRecordPlacesTheDirectory) {
  const std::vector<ZipMember> members = {ZipMember("docs/"), ZipMember("docs/a.txt", "alpha", kMethodDeflate),
                                          ZipMember("b.txt", "beta")};
  // The values 0xFFFF and 0xFFFFFFFF in the end record mean that the real count, size and offset
  // are to be taken from the ZIP64 record. In the cases without them, both records hold usable
  // values.
  const ZipOptions saturated = ZipOptions().with_zip64().with_entries(0xFFFF).with_directory(0xFFFFFFFF, 0xFFFFFFFF);
  struct Case {
    const char* what;
    ZipOptions options;
  };
  const Case cases[] = {
      {"fields that fit", ZipOptions().with_zip64()},
      {"fields that fit, data in front", ZipOptions().with_zip64().with_prefix("#!/bin/sh\nexit 0\n")},
      {"saturated fields", saturated},
      {"saturated fields, data in front", saturated.with_prefix(std::string(5000, '\x7F'))},
  };
  // Each variant is both listed and extracted: a listing needs only the directory, whereas
  // extraction also has to find the data of each member.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(path("out"));
    put("a.zip", zip_bytes(members, c.options));
    RunResult listed = zip({"--list", "a.zip"});
    EXPECT_EQ(listed.out, "$0-> \"docs/\"\n$1-> \"docs/a.txt\": 5\n$2-> \"b.txt\": 4\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.code, 0);
    RunResult r = zip({"-o", "out", "a.zip"});
    EXPECT_EQ(r.out, "$0-> \"out/docs/\"\n$1-> \"out/docs/a.txt\": 5\n$2-> \"out/b.txt\": 4\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(tree(path("out")),
              (std::map<std::string, std::string>{{"docs", "<dir>"}, {"docs/a.txt", "alpha"}, {"b.txt", "beta"}}));
  }
}

// zip reading standard input into a seekable file writes a ZIP64 end record
// (its fields all fit); so does the same archive behind a shell stub.
TEST_F(ZipE2e, ArchiveZipWroteFromStandardInput) {
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "Debian's zip is not installed";
  std::string data;
  for (int i = 1; i <= 3000; ++i) data += std::to_string(i) + "\n";
  write_file(path("data.txt"), data);
  // The stub is simply put in front with cat, so the offsets stored in sfx.zip are all 17 bytes
  // too small, and the reader must work out the shift. The doubled backslashes leave the \n for
  // the shell's printf to expand. zip names a member read from standard input "-".
  std::string script = "cd '" + dir_.path() + "' && zip -q - - < data.txt > stdin.zip && " +
                       "{ printf '#!/bin/sh\\nexit 0\\n'; cat stdin.zip; } > sfx.zip";
  ASSERT_EQ(std::system(script.c_str()), 0);
  for (const char* archive : {"stdin.zip", "sfx.zip"}) {
    SCOPED_TRACE(archive);
    stdfs::remove_all(path("out"));
    RunResult listed = zip({"--list", archive});
    EXPECT_EQ(listed.out, "$0-> \"-\": " + std::to_string(data.size()) + "\n");
    EXPECT_EQ(listed.err, "");
    RunResult r = zip({"-o", "out", archive});
    EXPECT_EQ(r.out, "$0-> \"out/-\": " + std::to_string(data.size()) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(tree(path("out")), (std::map<std::string, std::string>{{"-", data}}));
  }
}

// Python's zipfile writes a ZIP64 end record for more than 65,535 members and
// saturates the end record's count.
TEST_F(ZipE2e, PythonArchiveOfMoreThan65535Members) {
  constexpr int kMembers = 65537;
  // The Python program sits inside single quotes for the shell, so it may use only double quotes
  // itself. The member count is passed as an argument, which keeps it tied to kMembers.
  std::string script = "cd '" + dir_.path() + "' && '" KELMO_PYTHON "' -c '" +
                       "import sys, zipfile\n"
                       "with zipfile.ZipFile(\"py.zip\", \"w\") as z:\n"
                       "    for i in range(int(sys.argv[1])):\n"
                       "        z.writestr(f\"d{i % 16}/f{i}\", str(i))\n' " +
                       std::to_string(kMembers);
  ASSERT_EQ(std::system(script.c_str()), 0);
  std::string listing;
  std::string extracted;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kMembers; ++i) {
    std::string name = "d" + std::to_string(i % 16) + "/f" + std::to_string(i);
    std::string content = std::to_string(i);
    // The tail of the line is the same for listing and extraction; only the "out/" in front
    // differs. Member 20, for instance, gives d4/f20 with size 2.
    std::string line = name + "\": " + std::to_string(content.size()) + "\n";
    listing += "$" + std::to_string(i) + "-> \"" + line;
    extracted += "$" + std::to_string(i) + "-> \"out/" + line;
    expected[name] = content;
    expected["d" + std::to_string(i % 16)] = "<dir>";
  }
  RunResult listed = zip({"--list", "py.zip"});
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch, tens of
  // thousands of lines each. The first 200 characters are enough to see what went wrong.
  EXPECT_TRUE(listed.out == listing) << listed.out.substr(0, 200);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.code, 0);
  RunResult r = zip({"-o", "out", "py.zip"});
  EXPECT_TRUE(r.out == extracted) << r.out.substr(0, 200);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(tree(path("out")) == expected);
}

}  // namespace
}  // namespace kelmo::testing

namespace kelmo::testing {
namespace {

constexpr char kNoMemory[] = "IO(Error { repr: Os { code: 12, message: \"Cannot allocate memory\" } })";

// Under a small address-space limit a worker thread's stack does not fit, so
// each job runs on the main thread and says so; that line is not under test.
std::string without_thread_warnings(std::string err) {
  const std::string warning =
      "Warning: cannot start a worker thread (operation would block), the job runs on this thread\n";
  // Searches again from the start after each removal and stops when no warning is left, so the
  // number of warnings does not matter.
  for (std::size_t at; (at = err.find(warning)) != std::string::npos;) err.erase(at, warning.size());
  return err;
}

// From the least memory a listing needs up to room for everything, each limit
// ends in one of two ways: the run fails as a whole with ENOMEM (the archive
// could not be opened, listed or planned), or every member is whole or has
// its failure line with ENOMEM while the others are extracted. Never a crash,
// an empty or short file without a line, or another error.
TEST_F(ZipE2e, OutOfMemoryIsTheFailureOfTheStepThatRanOut) {
  if (std::string why = why_no_memory_limit(); !why.empty()) GTEST_SKIP() << why;
  // The fixed seed makes the archive identical in each run. Random bytes hardly compress, so d.bin
  // stays above the 256 KiB (262144 bytes) at which decompression ahead begins.
  std::mt19937 rng(5);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // BZip2 of block size 900k takes 3.6 MB to decompress; Deflate data of
  // 256 KiB and more is decompressed ahead in three blocks of 256 KiB.
  const std::vector<ZipMember> members = {ZipMember("a.txt", "a"), ZipMember("b.bz", "bb", kMethodBzip2),
                                          ZipMember("d.bin", noise, kMethodDeflate), ZipMember("c.txt", "c")};
  put_zip("a.zip", members);
  std::string listing;
  for (std::size_t i = 0; i < members.size(); ++i) {
    listing += "$" + std::to_string(i) + "-> \"out/" + members[i].name + "\": ";
    listing += std::to_string(members[i].data.size()) + "\n";
  }
  const std::uint64_t least = least_memory(dir_, {"zip", "--list", "a.zip"});
  // A result of 0 gives no starting point for the limits below, so the test stops here.
  ASSERT_NE(least, 0u);
  bool member_failed = false;
  bool all_whole = false;
  // Covers 6 MiB in steps of 256 KiB, which makes 25 runs with both ends included.
  for (std::uint64_t limit = least; limit <= least + (6 << 20); limit += 256 << 10) {
    SCOPED_TRACE(limit);
    stdfs::remove_all(path("out"));
    RunResult r = run_with_memory(dir_, limit, {"zip", "-o", "out", "a.zip"});
    std::string err = without_thread_warnings(r.err);
    if (r.code == 1) {
      // The archive's own failure, or the last resort for what comes before it.
      EXPECT_TRUE(err.starts_with(error_block("\"a.zip\"->" + std::string(kNoMemory))) ||
                  err == "memory allocation fails: Cannot allocate memory (os error 12)\n")
          << err;
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    // Once the exit code is 0, planning went through, so the lines of all four members must be
    // there even if some of their jobs failed afterwards.
    EXPECT_EQ(r.out, listing);
    bool whole = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string out_path = "out/" + members[i].name;
      const std::string line = "Unzip `$" + std::to_string(i) + "->" + out_path + "` fails: " + kNoMemory + "\n";
      if (std::size_t at = err.find(line); at != std::string::npos) {
        // Expected failure lines are cut out one by one, so whatever is left in err after the loop
        // is an unexpected message. A member without such a line must have its full content on
        // disk.
        err.erase(at, line.size());
        member_failed = true;
        whole = false;
      } else {
        const std::string got = read_file(path(out_path));
        EXPECT_TRUE(got == members[i].data) << out_path << " holds " << got.size() << " bytes";
      }
    }
    EXPECT_EQ(err, "");
    all_whole = all_whole || whole;
  }
  // These two checks show that the range of limits reached both outcomes. Without them the loop
  // would also pass if each run failed as a whole, or if none ran short of memory.
  EXPECT_TRUE(member_failed) << "no limit reached a member's own allocation";
  EXPECT_TRUE(all_whole) << "no limit left room for every member";
}

// A file-size limit fails the write of the member that crosses it; the
// members after it are extracted.
TEST_F(ZipE2e, FileSizeLimitIsTheWriteFailureOfThatMember) {
  if (!can_limit()) GTEST_SKIP() << "needs prlimit";
  const std::string big(3000, 'x');
  put_zip("a.zip", {ZipMember("big.bin", big), ZipMember("small.txt", "small", kMethodDeflate)});
  // Crossing the file-size limit raises SIGXFSZ, which by default ends the process. The failure
  // line with EFBIG (27) and exit code 0 can only appear if the binary does not let that signal
  // end it.
  RunResult r = run_limited(dir_, {"--fsize=2048"}, {"zip", "-o", "out", "a.zip"});
  EXPECT_EQ(r.out, "$0-> \"out/big.bin\": 3000\n$1-> \"out/small.txt\": 5\n");
  EXPECT_EQ(r.err, "Unzip `$0->out/big.bin` fails: IO(Error { repr: Os { code: 27, message: \"File too large\" } })\n");
  EXPECT_EQ(r.code, 0);
  // The 2048 bytes that fitted stay on disk, so the failed member leaves a shortened file; the
  // failure line is what tells the user about it.
  EXPECT_EQ(read_file(path("out/big.bin")), big.substr(0, 2048));
  EXPECT_EQ(read_file(path("out/small.txt")), "small");
}

}  // namespace
}  // namespace kelmo::testing
