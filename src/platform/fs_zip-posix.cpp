#include "platform/fs_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmo::fs {

std::expected<File, io::IoError> create_unless(const std::string& path, dev_t dev, ino_t ino) {
  // Opened without O_TRUNC, so the file can be recognised before anything in it is lost.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io::IoError::last_os());
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io::IoError::last_os());
  if (st.st_dev == dev && st.st_ino == ino) {
    return std::unexpected(io::IoError::custom(io::ErrorKind::Other, kOutputIsArchive));
  }
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    return std::unexpected(io::IoError::last_os());
  }
  return file;
}

}  // namespace kelmo::fs
