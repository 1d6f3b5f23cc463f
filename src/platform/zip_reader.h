// Reader of ZIP archives as the PKWARE APPNOTE lays them out: the end of
// central directory record, the central directory, the local headers, and
// Stored, raw Deflate and BZip2 member data with a CRC-32 check at the end.
// The archive file is read through one 8192-byte buffer with one position;
// the reader serves one member at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/io_error.h"

namespace kelmo::zip {

/// The reader's error. Its debug text is what the user sees.
class ArchiveError {
 public:
  enum class Kind : std::uint8_t { Io, InvalidArchive, UnsupportedArchive, FileNotFound };

  static ArchiveError io(io::IoError error);
  static ArchiveError invalid(std::string message);
  static ArchiveError unsupported(std::string message);
  static ArchiveError file_not_found();

  Kind kind() const { return kind_; }
  /// The input/output error of an Io error.
  const std::optional<io::IoError>& io_error() const { return io_; }
  const std::string& message() const { return message_; }

  /// "Io(<io error>)", "InvalidArchive(\"...\")", "UnsupportedArchive(\"...\")"
  /// or "FileNotFound".
  std::string debug_fmt() const;

 private:
  ArchiveError(Kind kind, std::string message, std::optional<io::IoError> io)
      : kind_(kind), message_(std::move(message)), io_(std::move(io)) {}

  Kind kind_;
  std::string message_;
  std::optional<io::IoError> io_;
};

/// A file read through an 8192-byte buffer with one position. It borrows the
/// descriptor and reads by offset, so two of them may share one file.
class BufferedFile {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedFile(int fd);

  /// Moves the position. Keeps the buffered bytes when the new position is
  /// inside them.
  void seek(std::uint64_t pos);
  std::uint64_t position() const { return base_ + cur_; }
  /// Reads up to `size` bytes; 0 at the end of the file.
  [[nodiscard]] std::expected<std::size_t, io::IoError> read(char* out, std::size_t size);
  /// Fills exactly `size` bytes, else "Could not read enough bytes".
  [[nodiscard]] std::expected<void, io::IoError> read_exact(char* out, std::size_t size);
  /// The buffered bytes at the position, refilled when none are left; empty at
  /// the end of the file.
  [[nodiscard]] std::expected<std::string_view, io::IoError> fill_buf();
  /// Moves the position over `n` bytes of what fill_buf gave.
  void consume(std::size_t n) { cur_ += n; }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t base_ = 0;  // file offset of buffer_[0]
  std::size_t len_ = 0;     // valid bytes in the buffer
  std::size_t cur_ = 0;     // position inside the buffer
};

/// What the central directory says about one member.
struct MemberRecord {
  std::string name_raw;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint64_t header_start = 0;
  std::uint64_t data_start = 0;

  bool encrypted() const { return (flags & 1u) != 0; }
  bool utf8_flag() const { return (flags & (1u << 11)) != 0; }
};

/// The reader's own decoding of a raw name: lossy UTF-8 with flag bit 11,
/// else code page 437.
std::string decode_member_name(std::string_view raw, bool utf8_flag);

/// Whether an MS-DOS date and time is a real calendar date and time
/// (the all-zero pair, "no date", counts as valid).
bool valid_msdos_datetime(std::uint16_t date, std::uint16_t time);

class ArchiveReader;
/// The state of reading one member's data, kept by the reader and lent to
/// one member at a time.
class MemberDecoder;

/// One open member; yields its decompressed bytes. Lives no longer than its
/// reader, and only one is open at a time.
class ArchiveEntry {
 public:
  ArchiveEntry(ArchiveEntry&& other) noexcept;
  ArchiveEntry& operator=(ArchiveEntry&&) = delete;
  ~ArchiveEntry();

  std::string_view name_raw() const { return record_->name_raw; }
  /// The reader's own decoding of the name.
  std::string name() const { return decode_member_name(record_->name_raw, record_->utf8_flag()); }
  std::uint64_t size() const { return record_->uncompressed_size; }
  std::uint32_t crc32() const { return record_->crc32; }
  std::uint16_t method() const { return record_->method; }

  /// Fills `out` with up to `size` decompressed bytes; 0 once the data has ended
  /// and its CRC-32 matched.
  [[nodiscard]] std::expected<std::size_t, io::IoError> read(char* out, std::size_t size);

 private:
  friend class ArchiveReader;
  ArchiveEntry(const MemberRecord& record, MemberDecoder& decoder) : record_(&record), decoder_(&decoder) {}

  const MemberRecord* record_;
  MemberDecoder* decoder_;  // null once moved from
  std::uint32_t crc_ = 0;
  bool done_ = false;  // the data ended and the check passed
};

class ArchiveReader {
 public:
  /// Reads the end record and the whole central directory, checking each
  /// member's local header and date.
  [[nodiscard]] static std::expected<ArchiveReader, ArchiveError> open(fs::File file);

  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  std::size_t len() const { return members_.size(); }
  const MemberRecord& record(std::size_t index) const { return members_[index]; }
  /// Opens a member straight at its data.
  [[nodiscard]] std::expected<ArchiveEntry, ArchiveError> by_index(std::size_t index);

 private:
  explicit ArchiveReader(fs::File file);

  std::unique_ptr<fs::File> file_;
  std::unique_ptr<BufferedFile> reader_;
  std::unique_ptr<MemberDecoder> decoder_;
  std::vector<MemberRecord> members_;
};

}  // namespace kelmo::zip
