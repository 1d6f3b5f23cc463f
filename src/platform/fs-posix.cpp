/*
 * Carries out the file operations with POSIX calls and hands failures back as values made from
 * errno. Since a later call may change errno, it is read or saved before any cleanup. The stat
 * family shares one conversion to Metadata, and the yes-or-no questions are built on metadata().
 * Both ways of opening a file go through open_no_wait, whose File then owns the descriptor.
 * read_all takes its size hint from File::metadata and its bytes from File::read.
 */
#include "platform/fs.h"

#include "platform/memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace kelmo::fs {
namespace {

FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::File;
  if (S_ISDIR(mode)) return FileType::Dir;
  // Seen only with lstat, as stat reports what the link leads to.
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

Metadata from_stat(const struct stat& st) {
  Metadata m;
  m.type = type_of_mode(st.st_mode);
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  // Drops the file type bits and keeps the permissions with set-id and sticky bits: 0100644
  // becomes 0644.
  m.mode = st.st_mode & 07777;
  m.uid = st.st_uid;
  m.gid = st.st_gid;
  m.size = static_cast<std::uint64_t>(st.st_size);
  return m;
}

FileType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileType::File;
    case DT_DIR: return FileType::Dir;
    case DT_LNK: return FileType::Symlink;
    // Some file systems do not fill in the type; this stays apart from Other so that a caller can
    // ask again with a stat.
    case DT_UNKNOWN: return FileType::Unknown;
    default: return FileType::Other;
  }
}

}  // namespace

std::expected<Metadata, io::IoError> metadata(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io::IoError::last_os());
  return from_stat(st);
}

std::expected<Metadata, io::IoError> symlink_metadata(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(io::IoError::last_os());
  return from_stat(st);
}

// A symbolic link whose target is missing counts as not existing.
bool exists(const std::string& path) { return metadata(path).has_value(); }

bool is_file(const std::string& path) {
  auto m = metadata(path);
  return m && m->is_file();
}

bool is_dir(const std::string& path) {
  auto m = metadata(path);
  return m && m->is_dir();
}

std::expected<void, io::IoError> create_dir_all(const std::string& path) {
  if (path.empty()) return {};
  // The directory itself is tried first, so the parents are visited only when one is missing.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  // Saved because is_dir makes a call that may overwrite errno.
  int error = errno;
  if (error == EEXIST) {
    if (is_dir(path)) return {};
    return std::unexpected(io::IoError::os(error));
  }
  if (error != ENOENT) return std::unexpected(io::IoError::os(error));
  std::optional<std::string> up = parent(path);
  // Ends the recursion: a bare relative name has the parent "", for which there is nothing to
  // create.
  if (up && !up->empty() && *up != path) {
    auto made = create_dir_all(*up);
    if (!made) return made;
  }
  // Someone else may have made the directory since the first try, which is as good as making it
  // here.
  if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_dir(path))) return {};
  return std::unexpected(io::IoError::last_os());
}

// Works on the text alone; "." and ".." get no special treatment. Repeated slashes count as one:
// "a//b/" loses its last slash, is cut to "a/" and ends as "a".
std::optional<std::string> parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view up = path.substr(0, slash);
  while (up.size() > 1 && up.back() == '/') up.remove_suffix(1);
  // The only slash was the leading one, as in "/a".
  if (up.empty()) return std::string("/");
  return std::string(up);
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir gives the bare name, and a dir ending in a slash gets no second one.
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::expected<std::size_t, io::IoError> File::read(void* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(io::IoError::last_os());
  }
}

std::expected<void, io::IoError> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only a part: if 4 of 10 bytes are taken, the next round offers the other 6.
    ssize_t n = ::write(fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io::IoError::last_os());
    }
    // Without this, a write that takes nothing would repeat for ever.
    if (n == 0) return std::unexpected(io::IoError::custom(io::ErrorKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, io::IoError> File::sync() {
  if (::fsync(fd()) != 0) return std::unexpected(io::IoError::last_os());
  return {};
}

std::expected<Metadata, io::IoError> File::metadata() const {
  struct stat st;
  if (::fstat(fd(), &st) != 0) return std::unexpected(io::IoError::last_os());
  return from_stat(st);
}

std::expected<void, io::IoError> File::close() {
  // Given up before the close, so the destructor cannot close the same number again. A File that
  // is not open gives a negative number and succeeds.
  int fd = release();
  // An interrupted close is not retried: Linux has already freed the descriptor, and its number
  // may belong to another file by then.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(io::IoError::last_os());
  return {};
}

namespace {

// Opens without waiting: a FIFO with no one at its other end would block the
// open for ever (a reader gets one that reads as empty, a writer ENXIO). The
// descriptor is then made blocking again for ordinary reads and writes.
std::expected<File, io::IoError> open_no_wait(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io::IoError::last_os());
  // Owned from here on, so the error return below closes it.
  File file(fd);
  int now = ::fcntl(fd, F_GETFL);
  // Only O_NONBLOCK is taken out; the other status flags stay as they are.
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) return std::unexpected(io::IoError::last_os());
  return file;
}

}  // namespace

std::expected<File, io::IoError> open_read(const std::string& path) { return open_no_wait(path, O_RDONLY); }

std::expected<File, CreateUnlessError> create_unless(const std::string& path, dev_t dev, ino_t ino) {
  // Opened without O_TRUNC, so the file can be recognised before anything in it is lost.
  auto file = open_no_wait(path, O_WRONLY | O_CREAT);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(io::IoError::last_os());
  // Both are compared because an inode number is unique only within its device.
  if (st.st_dev == dev && st.st_ino == ino) return std::unexpected(SameFile{});
  // Only a regular file with content is cut; ftruncate would fail on a FIFO or a device such as
  // /dev/null.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(file->fd(), 0) != 0) {
    return std::unexpected(io::IoError::last_os());
  }
  return file;
}

std::expected<std::string, io::IoError> read_all(File& file) {
  // A file larger than memory fails as the system's own allocations do.
  try {
    std::string out;
    auto meta = file.metadata();
    // Only a hint: files under /proc may give size 0 and still have content, so the loop reads
    // until a read returns 0.
    std::size_t hint = meta && meta->is_file() ? static_cast<std::size_t>(meta->size) : 0;
    // One byte more than the size, so the end is seen without a second grow.
    memory::reserve_large(out, hint + 1);
    std::size_t used = 0;
    while (true) {
      // A full buffer grows to 64 KiB first and then doubles, so a long stream needs few copies.
      if (used == out.capacity()) memory::reserve_large(out, out.capacity() < 65536 ? 65536 : out.capacity() * 2);
      std::expected<std::size_t, io::IoError> n;
      // The bytes are written by read() itself; nothing is zero-filled first.
      out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t size) {
        n = file.read(data + used, size - used);
        // On a failed read the length stays at what was read before, and n carries the error out
        // of the lambda.
        return used + (n ? *n : 0);
      });
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      used += *n;
    }
    out.resize(used);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(io::IoError::os(ENOMEM));
  }
}

std::expected<void, io::IoError> can_list(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(io::IoError::last_os());
  ::closedir(dir);
  return {};
}

std::expected<std::vector<DirEntry>, StepError<ListStep>> read_dir(const std::string& path, bool follow_link) {
  // opendir takes no flags, so the directory is opened here and handed to fdopendir.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    io::IoError error = io::IoError::last_os();
    // Needed only when fdopendir failed; after it succeeds, closedir closes the descriptor too.
    if (fd >= 0) ::close(fd);
    return std::unexpected(StepError<ListStep>{ListStep::Open, std::move(error)});
  }
  std::vector<DirEntry> entries;
  while (true) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      int error = errno;
      ::closedir(dir);
      if (error != 0) return std::unexpected(StepError<ListStep>{ListStep::Read, io::IoError::os(error)});
      return entries;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    try {
      // The name is copied because the next readdir may overwrite the entry.
      entries.push_back({std::string(name), type_of_dirent(entry->d_type)});
    } catch (const std::bad_alloc&) {
      ::closedir(dir);
      return std::unexpected(StepError<ListStep>{ListStep::Read, io::IoError::os(ENOMEM)});
    }
  }
}

std::expected<void, io::IoError> rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  // Any other error is final, EEXIST for a taken target among them.
  if (error != EINVAL && error != ENOSYS) return std::unexpected(io::IoError::os(error));
  // The file system cannot rename without replacing: link + unlink keeps an
  // existing target safe for files; a directory is renamed after a check.
  auto meta = symlink_metadata(from);
  if (!meta) return std::unexpected(meta.error());
  if (!meta->is_dir()) {
    // link fails with EEXIST when the target exists, so the check and the creation are one step.
    // Until the unlink, the file has both names.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(io::IoError::last_os());
    if (::unlink(from.c_str()) != 0) return std::unexpected(io::IoError::last_os());
    return {};
  }
  struct stat st;
  // lstat also finds a symbolic link that leads nowhere, which counts as an existing entry.
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(io::IoError::os(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(io::IoError::last_os());
  return {};
}

}  // namespace kelmo::fs
