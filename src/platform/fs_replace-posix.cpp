// Replacing a file's content (`file --store`) so that no failure and no kill
// loses the old content or leaves a stray file, and nobody gets at the file
// who could not before.
//
// The usual route writes a new file beside the old one and renames it over
// it. The new file is anonymous (O_TMPFILE) until it is complete, and gets a
// name only just before the rename, so a killed run leaves nothing; where the
// file system makes no anonymous file, a named one is removed by a handler of
// SIGINT, SIGTERM and SIGHUP. Before it gets a name it is given the old file's
// extended attributes, owner, ACL and mode, in an order that never makes it
// more open than the old file.
//
// Where a new file could not be the same file (several hard links, an owner,
// group or attribute that cannot be given, no right to create a file there, a
// mount point that rename cannot replace), the old file is overwritten in
// place instead, after room for the new content was reserved, so that a full
// disk fails before an old byte changes.
#include "platform/fs.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <utility>

namespace kelmo::fs {
namespace {

using Step = ReplaceStep;
using Failure = StepError<Step>;
using StepResult = std::expected<void, Failure>;

Failure failure(Step step, int error) { return {step, io::IoError::os(error)}; }
StepResult step_error(Step step) { return std::unexpected(failure(step, errno)); }

bool lacks_rights(int error) { return error == EACCES || error == EPERM; }

// --- the named temporary file, removed when a signal ends the run

constexpr int kCleanSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kCleanSignals);
constexpr std::size_t kNameSize = 24;  // ".kelmo-" and 8 hex digits

// Where the named file is while it exists; set before the handler is
// installed, and read by it.
volatile std::sig_atomic_t g_stray_dir = -1;
char g_stray_name[kNameSize];
struct sigaction g_saved[kSignalCount];
bool g_installed[kSignalCount];

void remove_stray(int sig) {
  int dir = g_stray_dir;
  if (dir >= 0) ::unlinkat(dir, g_stray_name, 0);
  // SA_RESETHAND put the default back: the signal ends the run as it would have.
  ::raise(sig);
}

// Holds those signals back while a name is made or given up, so the handler
// never meets a name half made or half gone.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// With the signals held: the name is to be removed if one of them comes. A
// signal the run ignores or handles itself is left as it is.
void watch_stray(int dir, const char* name) {
  std::snprintf(g_stray_name, kNameSize, "%s", name);
  g_stray_dir = dir;
  struct sigaction action {};
  action.sa_handler = remove_stray;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kCleanSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    g_installed[i] = ::sigaction(kCleanSignals[i], nullptr, &g_saved[i]) == 0 &&
                     (g_saved[i].sa_flags & SA_SIGINFO) == 0 && g_saved[i].sa_handler == SIG_DFL;
    if (g_installed[i]) ::sigaction(kCleanSignals[i], &action, nullptr);
  }
}

// With the signals held: the name is gone or has taken the file's place.
void forget_stray() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) ::sigaction(kCleanSignals[i], &g_saved[i], nullptr);
    g_installed[i] = false;
  }
  g_stray_dir = -1;
}

void fresh_name(char (&name)[kNameSize]) {
  unsigned value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<unsigned>(std::time(nullptr)) * 2654435761u ^ static_cast<unsigned>(::getpid());
  }
  std::snprintf(name, kNameSize, ".kelmo-%08x", value);
}

// The new file that is to take the old one's place, in the directory `dir`.
// It has no name until link(), or a name the signal handler knows; unless it
// took the old file's place, it is gone at the end of its scope.
class TempFile {
 public:
  explicit TempFile(int dir) : dir_(dir) {}
  ~TempFile() { discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  /// Makes the file: true, or false where there is no right to create one
  /// here; errno on any other failure.
  std::expected<bool, int> make() {
    int fd = ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_ = File(fd);
      // It is linked later through /proc, unless the run may link by descriptor.
      char proc[32];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
      if (::access(proc, F_OK) == 0) return true;
      file_ = File();
    } else {
      int error = errno;
      if (lacks_rights(error)) return false;
      // The file system (or the kernel) makes no anonymous file.
      if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return std::unexpected(error);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      SignalsHeld held;
      char name[kNameSize];
      fresh_name(name);
      fd = ::openat(dir_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        file_ = File(fd);
        take_name(name);
        return true;
      }
      int error = errno;
      if (error == EEXIST) continue;
      if (lacks_rights(error)) return false;
      return std::unexpected(error);
    }
    return std::unexpected(EEXIST);
  }

  File& file() { return file_; }

  /// Gives an anonymous file a fresh name beside the old one.
  std::expected<void, int> link() {
    if (named_) return {};
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", file_.fd());
    for (int attempt = 0; attempt < 100; ++attempt) {
      SignalsHeld held;
      char name[kNameSize];
      fresh_name(name);
      // By descriptor needs CAP_DAC_READ_SEARCH; through /proc does not.
      int error = 0;
      if (::linkat(file_.fd(), "", dir_, name, AT_EMPTY_PATH) != 0) {
        error = errno;
        if (error != EEXIST) error = ::linkat(AT_FDCWD, proc, dir_, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      }
      if (error == 0) {
        take_name(name);
        return {};
      }
      if (error != EEXIST) return std::unexpected(error);
    }
    return std::unexpected(EEXIST);
  }

  /// Renames the named file over `name` in the same directory; 0 or errno.
  int rename_over(const std::string& name) {
    SignalsHeld held;
    if (::renameat(dir_, name_, dir_, name.c_str()) != 0) return errno;
    named_ = false;
    forget_stray();
    return 0;
  }

 private:
  // With the signals held.
  void take_name(const char* name) {
    std::snprintf(name_, kNameSize, "%s", name);
    named_ = true;
    watch_stray(dir_, name_);
  }

  void discard() {
    file_ = File();
    if (!named_) return;
    SignalsHeld held;
    ::unlinkat(dir_, name_, 0);
    named_ = false;
    forget_stray();
  }

  int dir_;
  File file_;
  bool named_ = false;
  char name_[kNameSize] = {};
};

// --- extended attributes

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The names of a file's extended attributes; none where the file system keeps none.
std::expected<std::vector<std::string>, int> xattr_names(int fd) {
  std::string list;
  while (true) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return {};
      return std::unexpected(errno);
    }
    if (size == 0) return {};  // no attribute
    list.resize(static_cast<std::size_t>(size));
    ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::unexpected(errno);  // ERANGE: it grew meanwhile
  }
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = std::min(list.find('\0', at), list.size());
    if (end > at) names.emplace_back(list, at, end - at);
    at = end + 1;
  }
  return names;
}

std::expected<std::string, int> xattr_value(int fd, const std::string& name) {
  std::string value;
  while (true) {
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::unexpected(errno);
    if (size == 0) return value;
    value.resize(static_cast<std::size_t>(size));
    ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::unexpected(errno);
  }
}

// Every attribute that a new file is to carry: all but security.capability,
// which any write clears.
std::expected<Attributes, int> attributes_to_copy(int fd) {
  auto names = xattr_names(fd);
  if (!names) return std::unexpected(names.error());
  Attributes out;
  for (std::string& name : *names) {
    if (name == "security.capability") continue;
    auto value = xattr_value(fd, name);
    if (!value) return std::unexpected(value.error());
    out.emplace_back(std::move(name), std::move(*value));
  }
  return out;
}

// ACLs and the like: they say who may do what, so they are set once the file
// has its owner.
bool is_access_rule(const std::string& name) { return name.starts_with("system."); }

// --- the two routes

enum class Route : std::uint8_t { Done, InPlace };
using RouteResult = std::expected<Route, Failure>;

RouteResult replace_by_new_file(int dir, const std::string& name, const struct stat& old, const Attributes& attrs,
                                std::string_view bytes) {
  TempFile temp(dir);
  auto made = temp.make();
  if (!made) return std::unexpected(failure(Step::Create, made.error()));
  if (!*made) return Route::InPlace;
  const int fd = temp.file().fd();
  // Attributes that need the right to write to it, while it is ours alone (0600).
  for (const auto& [key, value] : attrs) {
    if (!is_access_rule(key) && ::fsetxattr(fd, key.c_str(), value.data(), value.size(), 0) != 0) {
      return Route::InPlace;
    }
  }
  // Closed to everyone before it changes hands; then opened by the old ACL,
  // and by the old mode last, as a change of owner clears set-id bits.
  if (::fchmod(fd, 0) != 0) return std::unexpected(failure(Step::Create, errno));
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) return Route::InPlace;
  for (const auto& [key, value] : attrs) {
    if (is_access_rule(key) && ::fsetxattr(fd, key.c_str(), value.data(), value.size(), 0) != 0) {
      return Route::InPlace;
    }
  }
  // What it has and the old file has not (an ACL from the directory's default) goes.
  auto now = xattr_names(fd);
  if (!now) return Route::InPlace;
  for (const std::string& key : *now) {
    bool kept = std::any_of(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == key; });
    if (!kept && ::fremovexattr(fd, key.c_str()) != 0) return Route::InPlace;
  }

  if (auto written = temp.file().write_all(bytes); !written) return std::unexpected(Failure{Step::Write, written.error()});
  if (::fchmod(fd, old.st_mode & 07777) != 0) return std::unexpected(failure(Step::Create, errno));
  if (auto synced = temp.file().sync(); !synced) return std::unexpected(Failure{Step::Flush, synced.error()});
  if (auto linked = temp.link(); !linked) return std::unexpected(failure(Step::Create, linked.error()));
  if (auto closed = temp.file().close(); !closed) return std::unexpected(Failure{Step::Flush, closed.error()});
  int error = temp.rename_over(name);
  if (error == 0) return Route::Done;
  // A mount point stays where it is: its file is rewritten instead.
  if (error == EBUSY || error == EXDEV) return Route::InPlace;
  return std::unexpected(failure(Step::Create, error));
}

// Whether `length` bytes fit in the file: within the file size limit, and
// reserved where the file system can, else checked against its free space.
std::expected<void, int> reserve(int fd, const struct stat& st, std::uint64_t length) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur) {
    return std::unexpected(EFBIG);
  }
  if (length == 0) return {};
  // Kept at its size: the room is taken without a change anyone could see.
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return {};
  int error = errno;
  if (error != EOPNOTSUPP && error != ENOSYS) {
    // Blocks that a part of the reservation took past the end are given back.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_blocks > st.st_blocks) (void)::ftruncate(fd, st.st_size);
    return std::unexpected(error);
  }
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0) return {};  // a size it does not tell
  std::uint64_t held = static_cast<std::uint64_t>(st.st_blocks) * 512;
  if (length > held && length - held > static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize) {
    return std::unexpected(ENOSPC);
  }
  return {};
}

StepResult overwrite_in_place(File& file, const struct stat& old, std::string_view bytes) {
  if (auto room = reserve(file.fd(), old, bytes.size()); !room) return std::unexpected(failure(Step::Write, room.error()));
  if (::lseek(file.fd(), 0, SEEK_SET) != 0) return step_error(Step::Write);
  if (auto written = file.write_all(bytes); !written) return std::unexpected(Failure{Step::Write, written.error()});
  if (::ftruncate(file.fd(), static_cast<off_t>(bytes.size())) != 0) return step_error(Step::Write);
  if (auto synced = file.sync(); !synced) return std::unexpected(Failure{Step::Flush, synced.error()});
  if (auto closed = file.close(); !closed) return std::unexpected(Failure{Step::Flush, closed.error()});
  return {};
}

}  // namespace

std::expected<void, StepError<ReplaceStep>> replace_contents(const std::string& path, std::string_view bytes) {
  // Replace the target of a symbolic link, not the link.
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  // The file must be writable as it stands, as a plain rewrite would need.
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return step_error(Step::Create);
  File file(fd);
  struct stat old {};
  if (::fstat(fd, &old) != 0) return step_error(Step::Create);
  // A new file would part hard links, and one without every attribute would
  // not be the same file.
  std::expected<Attributes, int> attrs = std::unexpected(EMLINK);
  if (old.st_nlink <= 1) attrs = attributes_to_copy(fd);
  if (attrs) {
    std::optional<std::string> up = parent(target);
    std::string dir_path = up && !up->empty() ? *up : std::string(".");
    std::size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    int dir = ::open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return step_error(Step::Create);
    File dir_file(dir);
    RouteResult route = replace_by_new_file(dir, name, old, *attrs, bytes);
    if (!route) return std::unexpected(std::move(route.error()));
    if (*route == Route::Done) return {};
  }
  return overwrite_in_place(file, old, bytes);
}

}  // namespace kelmo::fs
