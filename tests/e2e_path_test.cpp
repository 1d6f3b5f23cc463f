// The path command end to end, in temporary directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/probe.h"
#include "support/run_binary.h"

namespace kelmo::testing {
namespace {

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// d holds one file é (C3 A9), which read as GBK is 茅.
TEST(PathCommand, WorkedOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string name_after;
  };
  const std::vector<Case> cases = {
      {{"path", "d"}, "\"d\"\n\"d/é\"\n", "é"},
      {{"path", "-c", "gbk", "d"}, "\"d\" : \"d\"\n\"d/é\" : \"d/茅\"\n", "é"},
      {{"path", "-c", "gbk", "-s", "d"}, "\"d\" : \"d\"\n\"d/é\" -> \"d/茅\"\n", "茅"},
      {{"P", "-c", "gbk", "-d", "0", "d"}, "\"d\" : \"d\"\n", "é"},
      {{"path", "-s", "d"}, "\"d\"\n\"d/é\"\n", "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    TempDir dir;
    mkdir((dir / "d").c_str(), 0755);
    write_file(dir / "d/é", "x");
    RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(names_in(dir / "d"), std::set<std::string>{c.name_after});
  }
}

TEST(PathCommand, Utf16OddLengthIsShownUndecoded) {
  TempDir dir;
  write_file(dir / "ab", "");
  write_file(dir / "abc", "");
  EXPECT_EQ(run_in(dir, {"path", "-c", "utf16le", "ab", "abc"}).out, "\"ab\" : \"扡\"\n\"abc\"\n");
  RunResult stored = run_in(dir, {"path", "-c", "utf16le", "-s", "ab", "abc"});
  EXPECT_EQ(stored.out, "\"ab\" -> \"扡\"\n\"abc\"\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"abc", "扡"}));
}

// Below a renamed directory each name is decoded on its own: "茅/é" decoded
// as a whole is no GBK, so the file would be printed alone.
TEST(PathCommand, RenamedDirectoryIsEnteredUnderItsNewName) {
  TempDir dir;
  mkdir((dir / "é").c_str(), 0755);
  write_file(dir / "é/é", "");
  EXPECT_EQ(run_in(dir, {"path", "-c", "gbk", "-s", "é"}).out, "\"é\" -> \"茅\"\n\"茅/é\" -> \"茅/茅\"\n");
  EXPECT_EQ(names_in(dir / "茅"), std::set<std::string>{"茅"});
}

// Every path below dir, a directory with a trailing "/"; links not followed.
std::set<std::string> tree_of(const std::string& dir) {
  std::set<std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).string();
    tree.insert(e.is_directory() && !e.is_symlink() ? rel + "/" : rel);
  }
  return tree;
}

// One run of --store converts a nested tree. r holds 中 (D6 D0) and 中文
// (D6 D0 CE C4), whose UTF-8 form is valid GBK again and so must be decoded
// only once; \x81 does not decode, and neither does anything below it.
TEST(PathCommand, StoreConvertsANestedTreeInOneRun) {
  // A directory ends with "/"; "name -> target" is a symbolic link.
  const std::vector<std::string> gbk = {"r/",
                                        "r/\xd6\xd0/",
                                        "r/\xd6\xd0/\xce\xc4/",
                                        "r/\xd6\xd0/\xce\xc4/\xd7\xd6",
                                        "r/\xd6\xd0/\x81/",
                                        "r/\xd6\xd0/\x81/\xce\xc4",
                                        "r/\xd6\xd0\xce\xc4/",
                                        "r/\xd6\xd0\xce\xc4/\xd7\xd6"};
  std::set<std::string> gbk_before;  // below r
  for (std::size_t i = 1; i < gbk.size(); ++i) gbk_before.insert(gbk[i].substr(2));
  struct Case {
    std::vector<std::string> nodes;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the argument's line first
    std::string top;                 // the argument's name afterwards
    std::set<std::string> tree;      // below top afterwards
  };
  const std::vector<Case> cases = {
      {gbk,
       {"path", "-c", "gbk", "-s", "r"},
       {"\"r\" : \"r\"", "\"r/\\xd6\\xd0\" -> \"r/中\"", "\"r/\\xd6\\xd0\\xce\\xc4\" -> \"r/中文\"",
        "\"r/中/\\x81\"", "\"r/中/\\x81/\\xce\\xc4\"", "\"r/中/\\xce\\xc4\" -> \"r/中/文\"",
        "\"r/中/文/\\xd7\\xd6\" -> \"r/中/文/字\"", "\"r/中文/\\xd7\\xd6\" -> \"r/中文/字\""},
       "r",
       {"中/", "中/文/", "中/文/字", "中/\x81/", "中/\x81/\xce\xc4", "中文/", "中文/字"}},
      // The depth counter runs on through a renamed directory.
      {gbk,
       {"path", "-c", "gbk", "-s", "-d", "2", "r"},
       {"\"r\" : \"r\"", "\"r/\\xd6\\xd0\" -> \"r/中\"", "\"r/\\xd6\\xd0\\xce\\xc4\" -> \"r/中文\"",
        "\"r/中/\\x81\"", "\"r/中/\\xce\\xc4\" -> \"r/中/文\"", "\"r/中文/\\xd7\\xd6\" -> \"r/中文/字\""},
       "r",
       {"中/", "中/文/", "中/文/\xd7\xd6", "中/\x81/", "中/\x81/\xce\xc4", "中文/", "中文/字"}},
      // Without --store the whole path is decoded, to the same text.
      {gbk,
       {"path", "-c", "gbk", "r"},
       {"\"r\" : \"r\"", "\"r/\\xd6\\xd0\" : \"r/中\"", "\"r/\\xd6\\xd0/\\x81\"",
        "\"r/\\xd6\\xd0/\\x81/\\xce\\xc4\"", "\"r/\\xd6\\xd0/\\xce\\xc4\" : \"r/中/文\"",
        "\"r/\\xd6\\xd0/\\xce\\xc4/\\xd7\\xd6\" : \"r/中/文/字\"", "\"r/\\xd6\\xd0\\xce\\xc4\" : \"r/中文\"",
        "\"r/\\xd6\\xd0\\xce\\xc4/\\xd7\\xd6\" : \"r/中文/字\""},
       "r",
       gbk_before},
      // With --link, a link back to r below the renamed directory is not
      // entered again.
      {{"r/", "r/\xd6\xd0/", "r/\xd6\xd0/up -> .."},
       {"path", "-c", "gbk", "-s", "-l", "r"},
       {"\"r\" : \"r\"", "\"r/\\xd6\\xd0\" -> \"r/中\"", "\"r/中/up\" : \"r/中/up\""},
       "r",
       {"中/", "中/up"}},
      // 扡/abc has an odd length, so it and what is below it are printed
      // alone, although 扡/abc/ab as a whole would decode.
      {{"ab/", "ab/cd", "ab/abc/", "ab/abc/ab"},
       {"path", "-c", "utf16le", "-s", "ab"},
       {"\"ab\" -> \"扡\"", "\"扡/abc\"", "\"扡/abc/ab\"", "\"扡/cd\" -> \"扡/摣\""},
       "扡",
       {"abc/", "abc/ab", "摣"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    TempDir dir;
    for (const std::string& node : c.nodes) {
      if (std::size_t arrow = node.find(" -> "); arrow != std::string::npos) {
        ASSERT_EQ(symlink(node.substr(arrow + 4).c_str(), (dir / node.substr(0, arrow)).c_str()), 0);
      } else if (node.ends_with("/")) {
        ASSERT_EQ(mkdir((dir / node).c_str(), 0755), 0);
      } else {
        write_file(dir / node, "");
      }
    }
    RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    // The argument's own line comes first.
    EXPECT_EQ(lines.front(), c.lines.front());
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> want = c.lines;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
    EXPECT_EQ(tree_of(dir / c.top), c.tree);
  }
}

TEST(PathCommand, GbkNamesOnDiskAreDecodedFromTheirBytes) {
  TempDir dir;
  mkdir((dir / "g").c_str(), 0755);
  write_file(dir / "g/\xd6\xd0\xce\xc4.txt", "x");
  EXPECT_EQ(run_in(dir, {"path", "-c", "gbk", "g"}).out,
            "\"g\" : \"g\"\n\"g/\\xd6\\xd0\\xce\\xc4.txt\" : \"g/中文.txt\"\n");
  EXPECT_EQ(run_in(dir, {"path", "g"}).out, "\"g\"\n\"g/\\xd6\\xd0\\xce\\xc4.txt\"\n");
  RunResult r = run_in(dir, {"path", "-c", "gbk", "-s", "g"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(names_in(dir / "g"), std::set<std::string>{"中文.txt"});
}

TEST(PathCommand, SymbolicLinksNeedLink) {
  TempDir dir;
  mkdir((dir / "real").c_str(), 0755);
  write_file(dir / "real/f", "");
  ASSERT_EQ(symlink("real", (dir / "ln").c_str()), 0);
  ASSERT_EQ(symlink("..", (dir / "real/up").c_str()), 0);  // a cycle back to the top
  EXPECT_EQ(run_in(dir, {"path", "ln"}).out, "\"ln\"\n");
  std::vector<std::string> lines = lines_of(run_in(dir, {"path", "-l", "ln"}).out);
  std::sort(lines.begin(), lines.end());
  // ln/up/.. is the top directory: entered once, its ln and real below it are
  // printed but not entered again.
  EXPECT_EQ(lines.front(), "\"ln\"");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "\"ln/f\""), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "\"ln/up\""), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "\"ln/up/real\""), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "\"ln/up/real/f\""), lines.end());
  // Within the real tree without --link the link is printed, not followed.
  std::vector<std::string> plain = lines_of(run_in(dir, {"path", "real"}).out);
  EXPECT_EQ(plain.size(), 3u);
}

TEST(PathCommand, RenameFailures) {
  TempDir dir;
  write_file(dir / "ab", "new");
  write_file(dir / "扡", "old");
  RunResult exists = run_in(dir, {"path", "-c", "utf16le", "-s", "ab"});
  EXPECT_EQ(exists.out, "");
  EXPECT_EQ(exists.err, "\"ab\" rename fails: entity already exists\n");
  EXPECT_EQ(exists.code, 1);
  EXPECT_EQ(read_file(dir / "扡"), "old");
  EXPECT_EQ(read_file(dir / "ab"), "new");

  std::filesystem::remove(dir / "扡");
  RunResult twice = run_in(dir, {"path", "-c", "utf16le", "-s", "ab", "ab"});
  EXPECT_EQ(twice.out, "\"ab\" -> \"扡\"\n");
  EXPECT_EQ(twice.err, "\"ab\" rename fails: entity not found\n");
  EXPECT_EQ(twice.code, 1);
}

TEST(PathCommand, MissingArgument) {
  TempDir dir;
  RunResult r = run_in(dir, {"path", ".", "missing"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("ERROR:\n   Path isn't exits \"missing\"\n\nkelmo path\n")) << r.err;
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(symlink("nowhere", (dir / "broken").c_str()), 0);
  EXPECT_TRUE(run_in(dir, {"path", "broken"}).err.starts_with("ERROR:\n   Path isn't exits \"broken\"\n"));
}

TEST(PathCommand, UnlistableDirectory) {
  TempDir dir;
  mkdir((dir / "locked").c_str(), 0);
  chmod(dir.path().c_str(), 0755);
  // Root lists every directory; run as an unprivileged user there.
  if (geteuid() == 0 && !can_run_unprivileged()) GTEST_SKIP() << "root lists every directory, and " << no_setpriv();
  RunResult r = geteuid() == 0 ? run_unprivileged(dir, {"path", "locked"}) : run_in(dir, {"path", "locked"});
  EXPECT_EQ(r.out, "\"locked\"\n");
  EXPECT_EQ(r.err, "\"locked\" read fails: permission denied\n");
  EXPECT_EQ(r.code, 1);
}

// Renaming while a listing is open could meet renamed entries again and
// decode their names a second time; every file is renamed exactly once.
TEST(PathCommand, ManyRenamesInOneDirectory) {
  TempDir dir;
  mkdir((dir / "many").c_str(), 0755);
  for (int i = 0; i < 2000; ++i) write_file(dir / ("many/\xd6\xd0" + std::to_string(i)), "");
  RunResult r = run_in(dir, {"path", "-c", "gbk", "-s", "many"});
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> lines = lines_of(r.out);
  EXPECT_EQ(lines.size(), 2001u);
  std::set<std::string> names = names_in(dir / "many");
  EXPECT_EQ(names.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(names.count("中" + std::to_string(i))) << i;
}

TEST(PathCommand, DeepTreeAndDepth) {
  TempDir dir;
  std::string p = dir.path();
  for (int i = 0; i < 1500; ++i) {
    p += "/a";
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
  }
  EXPECT_EQ(lines_of(run_in(dir, {"path", "a"}).out).size(), 1500u);
  EXPECT_EQ(lines_of(run_in(dir, {"path", "-d", "2", "a"}).out), (std::vector<std::string>{"\"a\"", "\"a/a\"", "\"a/a/a\""}));
}

// A directory whose path grows past the system's limit is no directory for
// the walk: that branch ends, and the run succeeds.
TEST(PathCommand, TreeDeeperThanThePathLimit) {
  TempDir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 2100; ++i) {
    ASSERT_EQ(mkdirat(fd, "a", 0755), 0);
    int next = openat(fd, "a", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
  RunResult r = run_in(dir, {"path", "a"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_GT(lines_of(r.out).size(), 2000u);
  EXPECT_EQ(std::system(("rm -rf " + dir.path() + "/a").c_str()), 0);
}

// With the walk's log lines on, each entry's line follows its log line.
TEST(PathCommand, LogLinesAndOutputInterleave) {
  TempDir dir;
  mkdir((dir / "d").c_str(), 0755);
  write_file(dir / "d/x", "");
  RunOptions opts;
  opts.cwd = dir.path();
  opts.binary = "/bin/sh";
  opts.env = {{"LOG", "debug/kelmo::coll::path"}};
  RunResult r = run_kelmo({"-c", std::string(KELMO_BINARY) + " path d 2>&1"}, opts);
  EXPECT_EQ(r.out,
            "[Debug!]#kelmo::coll::path:32:8 Config_path: Paths { depth: 4294967295, store: false, link: false, strs: "
            "[\"d\"], charset: UTF_8 }\n\"d\"\n[Debug!]#kelmo::coll::path:96:8 \"d/x\"\n\"d/x\"\n");
}

TEST(PathCommand, DebugLines) {
  TempDir dir;
  mkdir((dir / "d").c_str(), 0755);
  write_file(dir / "d/x", "");
  RunResult r = run_in(dir, {"path", "d"}, {{"LOG", "debug/kelmo::coll"}});
  EXPECT_EQ(r.err,
            "[Debug!]#kelmo::coll::path:32:8 Config_path: Paths { depth: 4294967295, store: false, link: false, strs: "
            "[\"d\"], charset: UTF_8 }\n[Debug!]#kelmo::coll::path:96:8 \"d/x\"\n");
}

}  // namespace
}  // namespace kelmo::testing

namespace kelmo::testing {
namespace {

// A listing larger than memory fails as the listing's own read.
TEST(PathCommand, ListingLargerThanMemoryFailsToRead) {
  if (std::string why = why_no_memory_limit(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  mkdir((dir / "d").c_str(), 0755);
  const std::uint64_t least = least_memory(dir, {"path", "d"});
  ASSERT_NE(least, 0u);
  // About 3 MB of names, where 1 MB is left.
  for (int i = 0; i < 10000; ++i) {
    int fd = ::open((dir / ("d/" + std::to_string(i) + std::string(240, 'n'))).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  RunResult r = run_with_memory(dir, least + (1 << 20), {"path", "d"});
  EXPECT_EQ(r.out, "\"d\"\n");
  EXPECT_EQ(r.err, "\"d\"'s entry read fails: other os error\n");
  EXPECT_EQ(r.code, 1);
}

}  // namespace
}  // namespace kelmo::testing
