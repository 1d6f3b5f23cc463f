// The file command end to end, in temporary directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coll/transcode.h"
#include "platform/codec.h"
#include "support/probe.h"
#include "support/run_binary.h"
#include "support/scratch_mount.h"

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
  std::string expected = "\"" + (dir / "f") + "\": \n" + codec::utf8_lossy(*encoded) + "\n\n";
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
  if (const std::string& why = no_setpriv(); !why.empty()) GTEST_SKIP() << why;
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

namespace kelmo::testing {
namespace {

// `file --store` never loses the old content, never leaves a stray file and
// never opens the file to anyone new: full disks, no free inode, extended
// attributes, mount points and killed runs.

const std::string kGbk = "\xd6\xd0\xce\xc4";  // 中文

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Empty files until the file system has no inode left.
void use_up_inodes(const std::string& dir) {
  for (int i = 0;; ++i) {
    int fd = ::open((dir + "/inode" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    ::close(fd);
  }
}

// One file grown until the file system has no block left.
void use_up_blocks(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string chunk(4096, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

// Runs kelmo, or `binary` with its arguments, in the directory cwd.
RunResult run_at(const std::string& cwd, const std::vector<std::string>& args, const std::string& binary = {}) {
  RunOptions opts;
  opts.cwd = cwd;
  opts.binary = binary;
  return run_kelmo(args, opts);
}

// Whether the helper that refuses calls can install its seccomp filter here.
bool can_refuse() { return run_at("", {"tmpfile", "/bin/true"}, KELMO_REFUSE).code == 0; }

TEST(FileCommand, StoreWithNoInodeForTheTemporaryFileTouchesNothing) {
  TmpfsMount fs("size=1m,nr_inodes=16");
  if (!fs.ok()) GTEST_SKIP() << fs.why_not();
  write_file(fs / "a.txt", kGbk);
  use_up_inodes(fs.path());
  const std::set<std::string> before = names_in(fs.path());
  RunResult r = run_at(fs.path(), {"file", "-c", "gbk", "-s", "a.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"a.txt\" create fails: No space left on device (os error 28)\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(read_file(fs / "a.txt"), kGbk);
  EXPECT_EQ(names_in(fs.path()), before);
}

TEST(FileCommand, StoreInPlaceOnAFullDiskFailsBeforeAnyByteChanges) {
  struct Case {
    const char* name;
    std::string refused;  // calls the refuse helper answers with EOPNOTSUPP
  };
  const std::vector<Case> cases = {
      {"room reserved", ""},
      {"no reservation: free space checked", "fallocate"},
  };
  // 40,000 bytes of GBK grow to 60,000 in UTF-8: more than the disk has left.
  std::string gbk;
  for (int i = 0; i < 20000; ++i) gbk += "\xd6\xd0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refused.empty() && !can_refuse()) GTEST_SKIP() << "no seccomp filter can be installed";
    TmpfsMount fs("size=256k,nr_inodes=64");
    if (!fs.ok()) GTEST_SKIP() << fs.why_not();
    write_file(fs / "h1", gbk);
    ASSERT_EQ(::link((fs / "h1").c_str(), (fs / "h2").c_str()), 0);
    use_up_blocks(fs / "filler");
    std::vector<std::string> args = {"file", "-c", "gbk", "-s", "h1"};
    std::string binary;
    if (!c.refused.empty()) {
      args.insert(args.begin(), {c.refused, KELMO_BINARY});
      binary = KELMO_REFUSE;
    }
    RunResult r = run_at(fs.path(), args, binary);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\"h1\" write fails: No space left on device (os error 28)\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(read_file(fs / "h1") == gbk);
    EXPECT_TRUE(read_file(fs / "h2") == gbk);
    EXPECT_EQ(names_in(fs.path()), (std::set<std::string>{"filler", "h1", "h2"}));
    // With room again the same route succeeds, and both names see the new text.
    ASSERT_EQ(::truncate((fs / "filler").c_str(), 0), 0);
    EXPECT_EQ(run_at(fs.path(), args, binary).code, 0);
    EXPECT_EQ(read_file(fs / "h2").size(), 60000u);
  }
}

TEST(FileCommand, StoreOnAFileMountedOverAnother) {
  TempDir dir;
  write_file(dir / "source.txt", kGbk);
  write_file(dir / "b.txt", "x");
  {
    BindMount bound(dir / "source.txt", dir / "b.txt");
    if (!bound.ok()) GTEST_SKIP() << bound.why_not();
    RunResult r = run_in(dir, {"file", "-c", "gbk", "-s", "b.txt"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"b.txt\" rewrite success\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(dir / "b.txt"), "中文");
  }
  EXPECT_EQ(read_file(dir / "source.txt"), "中文");
  EXPECT_EQ(read_file(dir / "b.txt"), "x");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"b.txt", "source.txt"}));
}

// A POSIX ACL as the kernel stores it in system.posix_acl_access/default.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
constexpr std::uint32_t kDaemon = 1;

std::string acl_xattr(std::initializer_list<AclEntry> entries) {
  std::string out;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);  // version
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// What a file lets whom do: its mode, owner and every extended attribute.
struct Access {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::map<std::string, std::string> xattrs;
  bool operator==(const Access&) const = default;
};

void PrintTo(const Access& a, std::ostream* out) {
  *out << "mode " << std::oct << a.mode << std::dec << ", owner " << a.uid << ":" << a.gid;
  for (const auto& [name, value] : a.xattrs) *out << ", " << name << " (" << value.size() << " bytes)";
}

Access access_of(const std::string& path) {
  Access a;
  struct stat st {};
  ::stat(path.c_str(), &st);
  a.mode = st.st_mode & 07777;
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  std::string names(65536, '\0');
  ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  names.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    std::string name = names.c_str() + at;
    std::string value(65536, '\0');
    ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    a.xattrs[name] = value;
  }
  return a;
}

// Sets an attribute; false when the file system does not keep such attributes.
bool set_xattr(const std::string& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

TEST(FileCommand, StoreKeepsEveryExtendedAttributeAndWidensNothing) {
  const std::string file_acl = acl_xattr(
      {{kUserObj, 6, kNoId}, {kUser, 4, kDaemon}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});
  const std::string dir_default = acl_xattr(
      {{kUserObj, 7, kNoId}, {kUser, 6, kDaemon}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
  struct Case {
    const char* name;
    mode_t mode;
    std::string access_acl;   // on the file
    std::string default_acl;  // on its directory, set after the file was made
    std::string user_note;    // user.note, when not empty
  };
  const std::vector<Case> cases = {
      {"ACL mask narrower than the group bits, and a user attribute", 0600, file_acl, "", "kept"},
      {"no ACL, in a directory whose default ACL a new file inherits", 0644, "", dir_default, ""},
      {"set-group-id bit beside an ACL", 02600, file_acl, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.txt", kGbk);
    ASSERT_EQ(::chmod((dir / "a.txt").c_str(), c.mode), 0);
    if (!c.access_acl.empty() && !set_xattr(dir / "a.txt", "system.posix_acl_access", c.access_acl)) {
      GTEST_SKIP() << "/tmp keeps no ACL: " << std::strerror(errno);
    }
    if (!c.user_note.empty() && !set_xattr(dir / "a.txt", "user.note", c.user_note)) {
      GTEST_SKIP() << "/tmp keeps no user attribute: " << std::strerror(errno);
    }
    if (!c.default_acl.empty()) {
      ASSERT_TRUE(set_xattr(dir.path(), "system.posix_acl_default", c.default_acl));
    }
    const Access before = access_of(dir / "a.txt");
    ASSERT_EQ(before.xattrs.contains("system.posix_acl_access"), !c.access_acl.empty());
    RunResult r = run_in(dir, {"file", "-c", "gbk", "-s", "a.txt"});
    EXPECT_EQ(r.out, "\"a.txt\" rewrite success\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "a.txt"), "中文");
    const Access after = access_of(dir / "a.txt");
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.xattrs, before.xattrs);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.txt"});
  }
}

TEST(FileCommand, StoreByTheOwnerReplacesTheFileWithItsAttributes) {
  if (!can_run_unprivileged()) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  write_file(dir / "a.txt", kGbk);
  ASSERT_EQ(::chown((dir / "a.txt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "a.txt").c_str(), 0640), 0);
  if (!set_xattr(dir / "a.txt", "user.note", "kept")) {
    GTEST_SKIP() << "/tmp keeps no user attribute";
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
  const ino_t old_inode = st.st_ino;
  const Access before = access_of(dir / "a.txt");
  RunResult r = run_unprivileged(dir, {"file", "-c", "gbk", "-s", "a.txt"});
  EXPECT_EQ(r.out, "\"a.txt\" rewrite success\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(dir / "a.txt"), "中文");
  ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, old_inode);  // a new file took the name, not a rewrite in place
  EXPECT_EQ(access_of(dir / "a.txt"), before);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.txt"});
}

TEST(FileCommand, StoreWhereNoAnonymousFileCanBeMade) {
  if (!can_refuse()) GTEST_SKIP() << "no seccomp filter can be installed";
  TempDir dir;
  write_file(dir / "a.txt", kGbk);
  ASSERT_EQ(::chmod((dir / "a.txt").c_str(), 0640), 0);
  RunResult r = run_at(dir.path(), {"tmpfile", KELMO_BINARY, "file", "-c", "gbk", "-s", "a.txt"}, KELMO_REFUSE);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "\"a.txt\" rewrite success\n");
  EXPECT_EQ(read_file(dir / "a.txt"), "中文");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.txt"});
}

// Starts a program in dir with no standard streams and the signals of the
// test at their defaults (a shell may have left SIGINT ignored).
pid_t start_in(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Whether the process has a file in dir open other than `except`: the
// temporary file, with a name or without.
bool has_other_file_open(pid_t pid, const std::string& dir, const std::string& except) {
  std::error_code ec;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != end;
       it.increment(ec)) {
    std::string target = std::filesystem::read_symlink(it->path(), ec).string();
    if (!ec && target.starts_with(dir + "/") && target != except) return true;
    ec.clear();
  }
  return false;
}

TEST(FileCommand, KilledRewriteLeavesOneFileWithOldOrNewContent) {
  struct Case {
    const char* name;
    bool anonymous;  // else the file system makes no anonymous file
    int signal;
  };
  const std::vector<Case> cases = {
      {"anonymous temporary file, SIGKILL", true, SIGKILL},
      {"anonymous temporary file, SIGTERM", true, SIGTERM},
      {"named temporary file, SIGTERM", false, SIGTERM},
      {"named temporary file, SIGINT", false, SIGINT},
      {"named temporary file, SIGHUP", false, SIGHUP},
  };
  // Large enough that writing and syncing it takes a while.
  std::string gbk, utf8;
  for (int i = 0; i < (1 << 24); ++i) gbk += "\xd6\xd0";
  for (int i = 0; i < (1 << 24); ++i) utf8 += "中";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.anonymous && !can_refuse()) GTEST_SKIP() << "no seccomp filter can be installed";
    TempDir dir;
    write_file(dir / "big.txt", gbk);
    std::vector<std::string> args = {KELMO_BINARY, "file", "-c", "gbk", "-s", "big.txt"};
    if (!c.anonymous) args.insert(args.begin(), {KELMO_REFUSE, "tmpfile"});
    pid_t pid = start_in(dir.path(), args);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (has_other_file_open(pid, dir.path(), dir / "big.txt")) {
        ::kill(pid, c.signal);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ended) {
      if (!killed) ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(killed) << "the temporary file was never seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"big.txt"});
    const std::string after = read_file(dir / "big.txt");
    EXPECT_TRUE(after == gbk || after == utf8) << "size " << after.size();
  }
}

TEST(FileCommand, FileLargerThanMemoryFailsToRead) {
  if (std::string why = why_no_memory_limit(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  write_file(dir / "big", "");
  ASSERT_EQ(truncate((dir / "big").c_str(), 256 << 20), 0);  // sparse: no disk used
  RunResult r = run_with_memory(dir, 64 << 20, {"file", "big"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"big\" read fails: Cannot allocate memory (os error 12)\n");
  EXPECT_EQ(r.code, 1);
}

// The new text is made in memory that holds it and its source, not the
// worst case (three times the source for GBK, twice it for GB18030).
TEST(FileCommand, RecodingNeedsNoRoomForTheWorstCase) {
  if (std::string why = why_no_memory_limit(); !why.empty()) GTEST_SKIP() << why;
  // Lines of Chinese text: 3 bytes a character in UTF-8, 2 in GBK and GB18030.
  std::string line;
  for (int i = 0; i < 40; ++i) line += {static_cast<char>(0xB0 + i), static_cast<char>(0xA1 + 2 * i)};
  line = coll::decode_bytes(CharSet::GBK, line).value() + "\n";
  std::string text;
  while (text.size() < (12u << 20)) text += line;
  const std::string gbk = coll::encode_text(text, CharSet::GBK).value();
  const std::string gb18030 = coll::encode_text(text, CharSet::GB18030).value();
  struct Case {
    std::vector<std::string> args;
    const std::string& before;
    const std::string& after;
    // Address space on top of what a tiny file needs: the source, its new
    // bytes and a little more, but less than the source and the worst case.
    std::size_t room;
  };
  const Case cases[] = {
      {{"file", "-c", "gbk", "-s", "f"}, gbk, text, gbk.size() * 16 / 5},
      {{"file", "-C", "gb18030", "-s", "f"}, text, gb18030, text.size() * 11 / 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    TempDir dir;
    write_file(dir / "f", "a");
    const std::uint64_t least = least_memory(dir, c.args);
    ASSERT_NE(least, 0u);
    write_file(dir / "f", c.before);
    RunResult r = run_with_memory(dir, least + c.room, c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"f\" rewrite success\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(read_file(dir / "f") == c.after);
  }
}

// A file-size limit fails the rewrite's write; the old content stays.
TEST(FileCommand, FileSizeLimitIsAWriteFailure) {
  if (!can_limit()) GTEST_SKIP() << "needs prlimit";
  TempDir dir;
  std::string gbk;
  for (int i = 0; i < 1000; ++i) gbk += "\xd6\xd0";  // 2000 bytes; 3000 in UTF-8
  write_file(dir / "a.txt", gbk);
  RunResult r = run_limited(dir, {"--fsize=2048"}, {"file", "-c", "gbk", "-s", "a.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"a.txt\" write fails: File too large (os error 27)\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(read_file(dir / "a.txt"), gbk);
}

}  // namespace
}  // namespace kelmo::testing
