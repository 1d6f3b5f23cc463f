// The file command end to end, in temporary directories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coll/charset.h"
#include "support/run_binary.h"

namespace kelmo::testing {
namespace {

const std::string kGbkZhongwen = "\xd6\xd0\xce\xc4";  // 中文 in GBK
const std::string kReplacement = "\xef\xbf\xbd";

TEST(FileCommand, WorkedOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string after;
  };
  const std::string rep4 = kReplacement + kReplacement + kReplacement + kReplacement;
  const std::vector<Case> cases = {
      {{"file", "-c", "gbk", "a.txt"}, "\"a.txt\": \n中文\n\n", kGbkZhongwen},
      {{"file", "-c", "gbk", "-C", "gbk", "-s", "a.txt"}, "\"a.txt\": \n中文\n\n", kGbkZhongwen},
      {{"file", "a.txt"}, "\"a.txt\": \n" + rep4 + "\n\n", kGbkZhongwen},
      {{"file", "-c", "gbk", "-s", "a.txt"}, "\"a.txt\" rewrite success\n", "中文"},
      {{"f", "-c", "gbk", "-C", "big5", "a.txt"}, "\"a.txt\": \n" + rep4 + "\n\n", kGbkZhongwen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    TempDir dir;
    write_file(dir / "a.txt", kGbkZhongwen);
    RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(dir / "a.txt"), c.after);
  }
}

TEST(FileCommand, EncodingsShownAsLossyUtf8) {
  TempDir dir;
  write_file(dir / "u.txt", "中ab");
  // UTF-8 to GBK: D6 D0 61 62 read as UTF-8.
  EXPECT_EQ(run_in(dir, {"file", "-C", "gbk", "u.txt"}).out, "\"u.txt\": \n" + kReplacement + kReplacement + "ab\n\n");
  RunResult utf16 = run_in(dir, {"file", "-C", "utf16le", "u.txt"});
  EXPECT_EQ(utf16.out, std::string("\"u.txt\": \n-N") + std::string("a\0b\0", 4) + "\n\n");
  // HZ leaves GB mode open at the end.
  EXPECT_EQ(run_in(dir, {"file", "-C", "hz", "u.txt"}).out, "\"u.txt\": \n~{VP~}ab\n\n");
}

TEST(FileCommand, EmptyFile) {
  TempDir dir;
  write_file(dir / "e", "");
  EXPECT_EQ(run_in(dir, {"file", "-c", "hz", "-C", "hz", "e"}).out, "\"e\": \n\n\n");
  RunResult r = run_in(dir, {"file", "-c", "gbk", "-C", "utf16be", "-s", "e"});
  EXPECT_EQ(r.out, "\"e\" rewrite success\n");
  EXPECT_EQ(read_file(dir / "e"), "");
}

TEST(FileCommand, FailuresEndWithExitCodeOne) {
  TempDir dir;
  write_file(dir / "good.txt", "ok");
  write_file(dir / "bad.txt", "a\xff");
  mkdir((dir / "d").c_str(), 0755);

  RunResult missing = run_in(dir, {"file", "good.txt", "nope.txt"});
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("ERROR:\n   File isn't exits \"nope.txt\"\n\nkelmo file\n")) << missing.err;
  EXPECT_EQ(missing.code, 1);
  RunResult directory = run_in(dir, {"file", "d"});
  EXPECT_TRUE(directory.err.starts_with("ERROR:\n   File isn't exits \"d\"\n")) << directory.err;

  // U+FFFD from the lossy reading has no GBK code.
  RunResult encode = run_in(dir, {"file", "good.txt", "-C", "gbk", "bad.txt", "good.txt"});
  EXPECT_EQ(encode.out, "\"good.txt\": \nok\n\n");
  EXPECT_EQ(encode.err, "\"bad.txt\" encode fails\n");
  EXPECT_EQ(encode.code, 1);
}

TEST(FileCommand, StoreNeverRewritesFromALossyReading) {
  TempDir dir;
  write_file(dir / "bad.txt", "a\xff");
  RunResult r = run_in(dir, {"file", "-C", "utf16le", "-s", "bad.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"bad.txt\" decode fails\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(read_file(dir / "bad.txt"), "a\xff");
  // Not GBK: the strict reading fails, the lossy one is only shown.
  RunResult shown = run_in(dir, {"file", "-c", "gbk", "-C", "utf16le", "bad.txt"});
  EXPECT_EQ(shown.code, 0);
}

TEST(FileCommand, StoreKeepsModeAndFollowsLinks) {
  TempDir dir;
  write_file(dir / "t.txt", kGbkZhongwen);
  chmod((dir / "t.txt").c_str(), 0640);
  ASSERT_EQ(symlink("t.txt", (dir / "link").c_str()), 0);
  RunResult r = run_in(dir, {"file", "-c", "gbk", "-s", "link"});
  EXPECT_EQ(r.out, "\"link\" rewrite success\n");
  struct stat st;
  ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat((dir / "t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(dir / "t.txt"), "中文");
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(FileCommand, SameFileTwiceIsHandledTwice) {
  TempDir dir;
  write_file(dir / "a.txt", kGbkZhongwen);
  RunResult r = run_in(dir, {"file", "-c", "gbk", "-s", "a.txt", "a.txt"});
  EXPECT_EQ(r.out, "\"a.txt\" rewrite success\n\"a.txt\" rewrite success\n");
  EXPECT_EQ(r.code, 0);
  // The second pass read the UTF-8 of the first as GBK (E4B8 ADE6 9687).
  EXPECT_EQ(read_file(dir / "a.txt"), "涓\xee\x85\x9f枃");
}

TEST(FileCommand, OpenFailureAfterEarlierOutput) {
  TempDir dir;
  write_file(dir / "good.txt", "ok");
  std::string unreadable = dir / "locked.txt";
  if (geteuid() == 0) {
    // Root reads every ordinary file; a write-only sysfs attribute refuses it.
    unreadable = "/sys/bus/pci/rescan";
    if (access(unreadable.c_str(), F_OK) != 0) GTEST_SKIP() << "no write-only sysfs file to read as root";
  } else {
    write_file(unreadable, "x");
    chmod(unreadable.c_str(), 0);
  }
  RunResult r = run_in(dir, {"file", "good.txt", unreadable});
  EXPECT_EQ(r.out, "\"good.txt\": \nok\n\n");
  EXPECT_EQ(r.err, "\"" + unreadable + "\" open fails: Permission denied (os error 13)\n");
  EXPECT_EQ(r.code, 1);
}

TEST(FileCommand, DebugLines) {
  TempDir dir;
  write_file(dir / "a.txt", "x");
  RunResult r = run_in(dir, {"file", "a.txt"}, {{"LOG", "debug/"}});
  EXPECT_TRUE(r.err.starts_with("[Debug!]#kelmo::args:126:8 Config: Some(\"file\"): Config { "));
  EXPECT_NE(r.err.find("\n[Debug!]#kelmo::coll::file_:26:8 Config_file_: Files { store: false, strs: [\"a.txt\"], "
                       "charset: UTF_8, charset_out: UTF_8 }\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kelmo::testing

namespace kelmo::testing {
namespace {

// Bytes shown as lossy UTF-8 piece by piece read exactly as the whole would.
TEST(FileCommand, LargeLossyOutputMatchesTheWholeReading) {
  TempDir dir;
  std::string text;
  unsigned seed = 7;
  while (text.size() < 5'000'000) {
    seed = seed * 1103515245u + 12345u;
    char32_t c = 0x4E00 + (seed >> 8) % 0x5000;
    if (seed % 7 == 0) c = 'a' + seed % 26;
    if (seed % 11 == 0) c = 0xE9;  // é: C3 A9 in UTF-8, A8 A6 in GBK
    std::string utf8;
    if (c < 0x80) {
      utf8 = std::string(1, static_cast<char>(c));
    } else if (c < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    }
    text += utf8;
  }
  write_file(dir / "f", text);
  auto encoded = coll::encode_text(text, CharSet::GB18030);
  ASSERT_TRUE(encoded.has_value());
  RunResult r = run_kelmo({"file", "-C", "gb18030", dir / "f"});
  EXPECT_EQ(r.code, 0);
  std::string expected = "\"" + (dir / "f") + "\": \n" + coll::lossy_utf8(*encoded) + "\n\n";
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);
}

}  // namespace
}  // namespace kelmo::testing

namespace kelmo::testing {
namespace {

// A write that fails half way (here the file size limit) leaves the old
// content whole and no temporary file behind.
TEST(FileCommand, FailedRewriteKeepsTheOldContent) {
  TempDir dir;
  std::string gbk;
  for (int i = 0; i < 1000; ++i) gbk += "\xd6\xd0";  // 2000 bytes; 3000 in UTF-8
  write_file(dir / "a.txt", gbk);
  RunOptions opts;
  opts.cwd = dir.path();
  opts.binary = "/bin/sh";
  // An ignored SIGXFSZ stays ignored across exec, so the write fails with EFBIG.
  RunResult r = run_kelmo({"-c", std::string("ulimit -f 2; trap '' XFSZ; exec ") + KELMO_BINARY +
                                     " file -c gbk -s a.txt"},
                          opts);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"a.txt\" write fails: File too large (os error 27)\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(read_file(dir / "a.txt"), gbk);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace kelmo::testing

namespace kelmo::testing {
namespace {

TEST(FileCommand, StoreHonoursWhatTheUserMayWrite) {
  if (!can_run_unprivileged()) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string gbk = "\xd6\xd0\xce\xc4";
  // A read-only file in a writable directory is refused as a plain rewrite would be.
  write_file(dir / "ro.txt", gbk);
  chmod((dir / "ro.txt").c_str(), 0444);
  RunResult ro = run_unprivileged(dir, {"file", "-c", "gbk", "-s", "ro.txt"});
  EXPECT_EQ(ro.err, "\"ro.txt\" create fails: Permission denied (os error 13)\n");
  EXPECT_EQ(ro.code, 1);
  EXPECT_EQ(read_file(dir / "ro.txt"), gbk);
  // A writable file in a directory the user cannot write to is rewritten in place.
  mkdir((dir / "locked").c_str(), 0755);
  write_file(dir / "locked/w.txt", gbk);
  chmod((dir / "locked/w.txt").c_str(), 0666);
  RunResult locked = run_unprivileged(dir, {"file", "-c", "gbk", "-s", "locked/w.txt"});
  EXPECT_EQ(locked.out, "\"locked/w.txt\" rewrite success\n");
  EXPECT_EQ(read_file(dir / "locked/w.txt"), "中文");
  // Someone else's writable file keeps its owner.
  write_file(dir / "root.txt", gbk);
  chmod((dir / "root.txt").c_str(), 0666);
  RunResult other = run_unprivileged(dir, {"file", "-c", "gbk", "-s", "root.txt"});
  EXPECT_EQ(other.code, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "root.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(read_file(dir / "root.txt"), "中文");
}

TEST(FileCommand, StoreKeepsHardLinksAndLongNames) {
  TempDir dir;
  write_file(dir / "h1", "\xd6\xd0");
  ASSERT_EQ(link((dir / "h1").c_str(), (dir / "h2").c_str()), 0);
  EXPECT_EQ(run_kelmo({"file", "-c", "gbk", "-s", dir / "h1"}).code, 0);
  EXPECT_EQ(read_file(dir / "h2"), "中");
  const std::string long_name(250, 'n');
  write_file(dir / long_name, "\xd6\xd0");
  RunResult r = run_kelmo({"file", "-c", "gbk", "-s", dir / long_name});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(dir / long_name), "中");
}

}  // namespace
}  // namespace kelmo::testing
