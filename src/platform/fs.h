// The file system as the commands see it. A path is its bytes (std::string).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/io_error.h"
#include "platform/unique_fd.h"

namespace kelmo::fs {

enum class FileType : std::uint8_t { Unknown, File, Dir, Symlink, Other };

struct Metadata {
  FileType type = FileType::Unknown;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;  // permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  std::uint64_t size = 0;

  bool is_file() const { return type == FileType::File; }
  bool is_dir() const { return type == FileType::Dir; }
};

/// Metadata following symbolic links.
[[nodiscard]] std::expected<Metadata, io::IoError> metadata(const std::string& path);
/// Metadata of the entry itself, a final symbolic link not followed.
[[nodiscard]] std::expected<Metadata, io::IoError> symlink_metadata(const std::string& path);

/// These follow links; unreadable metadata counts as "no".
bool exists(const std::string& path);
bool is_file(const std::string& path);
bool is_dir(const std::string& path);

/// Creates the directory and every missing parent; succeeds when it exists.
[[nodiscard]] std::expected<void, io::IoError> create_dir_all(const std::string& path);
/// The parent of a path ("a/b" -> "a", "b" -> "", "/a" -> "/"); nullopt for "" and "/".
std::optional<std::string> parent(std::string_view path);
/// dir joined with name by "/".
std::string join(std::string_view dir, std::string_view name);

/// An open file descriptor, closed when it goes out of scope.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  bool is_open() const { return fd_.is_open(); }
  int release() { return fd_.release(); }

  /// Reads up to size bytes; 0 at the end. Interrupted reads are retried.
  [[nodiscard]] std::expected<std::size_t, io::IoError> read(void* buffer, std::size_t size);
  /// Writes every byte; a write that takes none is WriteZero
  /// "failed to write whole buffer".
  [[nodiscard]] std::expected<void, io::IoError> write_all(std::string_view bytes);
  /// Flushes the data to the device.
  [[nodiscard]] std::expected<void, io::IoError> sync();
  [[nodiscard]] std::expected<Metadata, io::IoError> metadata() const;
  /// Closes now, reporting a failure of close.
  [[nodiscard]] std::expected<void, io::IoError> close();

 private:
  io::UniqueFd fd_;
};

/// The failure of an operation of several steps: which step failed, and why.
template <class StepKind>
struct StepError {
  StepKind step;
  io::IoError error;
};

/// Opens for reading.
[[nodiscard]] std::expected<File, io::IoError> open_read(const std::string& path);
/// The path leads to the file that create_unless was to leave alone.
struct SameFile {};
using CreateUnlessError = std::variant<io::IoError, SameFile>;
/// Opens for writing, created when missing and emptied when it exists, unless
/// it is the file with device `dev` and inode `ino` (links followed): that one
/// is left as it is and the result is SameFile.
[[nodiscard]] std::expected<File, CreateUnlessError> create_unless(const std::string& path, dev_t dev, ino_t ino);
/// Reads a whole file.
[[nodiscard]] std::expected<std::string, io::IoError> read_all(File& file);

struct DirEntry {
  std::string name;
  FileType type = FileType::Unknown;  // from the listing; Unknown when it does not say
};

/// Whether a directory can be opened for listing (opened and closed at once).
[[nodiscard]] std::expected<void, io::IoError> can_list(const std::string& path);
/// Reads all entries of a directory ("." and ".." left out), in listing order,
/// and closes the listing. A failure tells whether it came from opening the
/// listing or from reading an entry. Without `follow_link`, a path that is a
/// symbolic link fails to open.
enum class ListStep : std::uint8_t { Open, Read };
[[nodiscard]] std::expected<std::vector<DirEntry>, StepError<ListStep>> read_dir(const std::string& path,
                                                                                  bool follow_link = true);

/// Renames without ever replacing an existing entry (EEXIST when it exists).
[[nodiscard]] std::expected<void, io::IoError> rename_noreplace(const std::string& from,
                                                                const std::string& to);

/// Replaces a file's content without risking the old one: writes a new file
/// beside the file (following a symbolic link to its target), anonymous until
/// it is complete, gives it the old file's extended attributes (ACLs included,
/// security.capability excepted), owner, group and mode without ever making it
/// more open than the old file, syncs it and renames it over the old file. On
/// failure, or when the run is killed, the old file is untouched and no
/// temporary file is left. Where the new file would not be the same file
/// (several hard links, an owner, group or attribute that cannot be given, a
/// mount point that cannot be renamed over) or there is no right to create a
/// file there, the file is overwritten in place instead, after room for the new
/// content was reserved. No room for the new file (or any other failure to make
/// it) fails as Create. A file that cannot be opened for writing is refused
/// either way. A failure tells which step failed.
enum class ReplaceStep : std::uint8_t { Create, Write, Flush };
[[nodiscard]] std::expected<void, StepError<ReplaceStep>> replace_contents(const std::string& path,
                                                                           std::string_view bytes);

}  // namespace kelmo::fs
