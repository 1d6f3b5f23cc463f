// How the reader works: open() finds the end of central directory record in
// the last 65,557 bytes, derives the archive offset (archives with data in front
// of them; from the ZIP64 end record when its locator stands before the end
// record), then walks the central directory record by record; after each
// record it reads that member's local header to learn where the data begins,
// and checks the MS-DOS date. The walk uses a second 8192-byte buffer of its
// own, so the directory and the local headers do not evict each other. A
// member opened by index starts at its data; the state and input of its
// method's decompressor (zip_decompress.h) and, for compressed data, the
// read-ahead blocks (read_ahead.h) are set up on the first read, so a listing
// costs none of them. Nothing is allocated from a declared size: names are
// read as they come from the file, the records are reserved at most as many
// as the file can hold.
#include "platform/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/codec.h"
#include "platform/read_ahead.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/zip_decompress.h"

namespace kelmo::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;  // without an extensible data sector
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint64_t kEndSearch = kEndSize + 0xFFFF;

constexpr char kNoEnd[] = "Could not find central directory end";
constexpr char kBadEndSignature[] = "Invalid digital signature header";
constexpr char kMultiDisk[] = "Support for multi-disk files is not implemented";
constexpr char kBadDirectoryBounds[] = "Invalid central directory size or offset";
constexpr char kBadCentral[] = "Invalid Central Directory header";
constexpr char kBadLocal[] = "Invalid local file header";
constexpr char kEncrypted[] = "Encrypted files are not supported";
constexpr char kBadMethod[] = "Compression method not supported";

io::IoError short_read() { return io::IoError::custom(io::ErrorKind::Other, "Could not read enough bytes"); }
io::IoError bad_checksum() { return io::IoError::custom(io::ErrorKind::Other, "Invalid checksum"); }

std::uint16_t le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

std::uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
         (std::uint32_t(u[3]) << 24);
}

std::uint64_t le64(const char* p) { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }

// Reads by offset, retrying interrupted reads; 0 at the end of the file.
std::expected<std::size_t, io::IoError> pread_some(int fd, char* out, std::size_t size, std::uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(io::IoError::last_os());
  }
}

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string cp437_name(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      utf8::append_char(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

}  // namespace

// ---- ArchiveError

ArchiveError ArchiveError::io(io::IoError error) { return ArchiveError(Kind::Io, {}, std::move(error)); }
ArchiveError ArchiveError::invalid(std::string message) {
  return ArchiveError(Kind::InvalidArchive, std::move(message), std::nullopt);
}
ArchiveError ArchiveError::unsupported(std::string message) {
  return ArchiveError(Kind::UnsupportedArchive, std::move(message), std::nullopt);
}
ArchiveError ArchiveError::file_not_found() { return ArchiveError(Kind::FileNotFound, {}, std::nullopt); }

std::string ArchiveError::debug_fmt() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("Io({})", io_->debug());
    case Kind::InvalidArchive: return fmt::format("InvalidArchive({})", text::debug_str(message_));
    case Kind::UnsupportedArchive: return fmt::format("UnsupportedArchive({})", text::debug_str(message_));
    case Kind::FileNotFound: break;
  }
  return "FileNotFound";
}

// ---- names and dates

std::string decode_member_name(std::string_view raw, bool utf8_flag) {
  return utf8_flag ? codec::utf8_lossy(raw) : cp437_name(raw);
}

bool valid_msdos_datetime(std::uint16_t date, std::uint16_t time) {
  if (date == 0 && time == 0) return true;
  unsigned day = date & 0x1F;
  unsigned month = (date >> 5) & 0x0F;
  unsigned year = 1980 + (date >> 9);
  unsigned seconds2 = time & 0x1F;
  unsigned minute = (time >> 5) & 0x3F;
  unsigned hour = time >> 11;
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  unsigned days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days && hour < 24 && minute < 60 && seconds2 < 30;
}

// ---- BufferedFile

BufferedFile::BufferedFile(int fd) : fd_(fd), buffer_(new char[kCapacity]) {}

void BufferedFile::seek(std::uint64_t pos) {
  if (pos >= base_ && pos - base_ <= len_) {
    cur_ = static_cast<std::size_t>(pos - base_);
    return;
  }
  base_ = pos;
  len_ = 0;
  cur_ = 0;
}

std::expected<std::string_view, io::IoError> BufferedFile::fill_buf() {
  if (cur_ == len_) {
    base_ += cur_;
    len_ = 0;
    cur_ = 0;
    auto n = pread_some(fd_, buffer_.get(), kCapacity, base_);
    if (!n) return std::unexpected(n.error());
    len_ = *n;
  }
  return std::string_view(buffer_.get() + cur_, len_ - cur_);
}

std::expected<std::size_t, io::IoError> BufferedFile::read(char* out, std::size_t size) {
  if (cur_ == len_ && size >= kCapacity) {
    // A large read with nothing buffered goes straight to the file.
    base_ += cur_;
    len_ = 0;
    cur_ = 0;
    auto n = pread_some(fd_, out, size, base_);
    if (!n) return std::unexpected(n.error());
    base_ += *n;
    return *n;
  }
  auto avail = fill_buf();
  if (!avail) return std::unexpected(avail.error());
  std::size_t n = std::min(size, avail->size());
  std::memcpy(out, avail->data(), n);
  consume(n);
  return n;
}

std::expected<void, io::IoError> BufferedFile::read_exact(char* out, std::size_t size) {
  while (size > 0) {
    auto n = read(out, size);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(short_read());
    out += *n;
    size -= *n;
  }
  return {};
}

// ---- ArchiveReader::open

namespace {

struct EndRecord {
  std::uint64_t position = 0;
  std::uint16_t disk = 0;
  std::uint16_t directory_disk = 0;
  std::uint64_t entries_on_disk = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};

// The end record: the last position from the end whose signature matches and
// whose comment length equals the bytes after the record.
std::expected<EndRecord, ArchiveError> find_end(int fd, std::uint64_t file_len) {
  if (file_len < kEndSize) return std::unexpected(ArchiveError::invalid(kNoEnd));
  std::uint64_t lowest = file_len > kEndSearch ? file_len - kEndSearch : 0;
  std::size_t tail_len = static_cast<std::size_t>(file_len - lowest);
  std::string tail(tail_len, '\0');
  std::size_t got = 0;
  while (got < tail_len) {
    auto n = pread_some(fd, tail.data() + got, tail_len - got, lowest + got);
    if (!n) return std::unexpected(ArchiveError::io(n.error()));
    if (*n == 0) return std::unexpected(ArchiveError::io(short_read()));
    got += *n;
  }
  for (std::size_t at = tail_len - kEndSize + 1; at-- > 0;) {
    const char* p = tail.data() + at;
    if (le32(p) != kEndSignature) continue;
    if (le16(p + 20) != tail_len - at - kEndSize) continue;
    EndRecord end;
    end.position = lowest + at;
    end.disk = le16(p + 4);
    end.directory_disk = le16(p + 6);
    end.entries_on_disk = le16(p + 8);
    end.directory_size = le32(p + 12);
    end.directory_offset = le32(p + 16);
    return end;
  }
  return std::unexpected(ArchiveError::invalid(kNoEnd));
}

std::expected<void, ArchiveError> read_at(BufferedFile& file, std::uint64_t pos, char* out, std::size_t size) {
  file.seek(pos);
  if (auto r = file.read_exact(out, size); !r) return std::unexpected(ArchiveError::io(r.error()));
  return {};
}

// Where the central directory is and how many records it holds.
struct Directory {
  std::uint64_t archive_offset = 0;  // bytes in front of the archive
  std::uint64_t offset = 0;          // recorded, from the start of the archive
  std::uint64_t entries = 0;
};

// The ZIP64 end record ends where its locator begins: it is where the locator
// says (nothing in front of the archive, or an extensible data sector), else
// 56 bytes before the locator, moved by the data in front of the archive. Its
// fields stand in for the end record's saturated ones, and the directory must
// end before it. Nothing is allocated from these fields: a count too large
// runs into the ZIP64 end record in the walk.
std::expected<Directory, ArchiveError> zip64_directory(BufferedFile& file, const EndRecord& end,
                                                       std::uint64_t locator_pos, std::uint64_t recorded) {
  if (locator_pos < kZip64EndSize || recorded > locator_pos - kZip64EndSize) {
    return std::unexpected(ArchiveError::invalid(kBadDirectoryBounds));
  }
  char record[kZip64EndSize];
  std::optional<std::uint64_t> found;
  for (std::uint64_t at : {recorded, locator_pos - kZip64EndSize}) {
    if (auto r = read_at(file, at, record, sizeof record); !r) return std::unexpected(r.error());
    // The size field leaves out the signature and the field itself.
    if (le32(record) == kZip64EndSignature && le64(record + 4) == locator_pos - at - 12) {
      found = at;
      break;
    }
  }
  if (!found) return std::unexpected(ArchiveError::invalid(kBadEndSignature));

  Directory dir{*found - recorded, end.directory_offset, end.entries_on_disk};
  std::uint64_t size = end.directory_size;
  if (end.entries_on_disk == 0xFFFF) dir.entries = le64(record + 24);
  if (end.directory_size == 0xFFFFFFFF) size = le64(record + 40);
  if (end.directory_offset == 0xFFFFFFFF) dir.offset = le64(record + 48);
  if (size > recorded || dir.offset > recorded - size) {
    return std::unexpected(ArchiveError::invalid(kBadDirectoryBounds));
  }
  return dir;
}

// With a ZIP64 locator right before the end record, the ZIP64 end record
// places the directory; without one, the directory ends where the end record
// begins, which gives the archive offset.
std::expected<Directory, ArchiveError> find_directory(BufferedFile& file, const EndRecord& end) {
  if (end.position >= kZip64LocatorSize) {
    std::uint64_t locator_pos = end.position - kZip64LocatorSize;
    char locator[kZip64LocatorSize];
    if (auto r = read_at(file, locator_pos, locator, sizeof locator); !r) return std::unexpected(r.error());
    if (le32(locator) == kZip64LocatorSignature) return zip64_directory(file, end, locator_pos, le64(locator + 8));
  }
  std::uint64_t used = end.directory_size + end.directory_offset;
  if (used > end.position) return std::unexpected(ArchiveError::invalid(kBadDirectoryBounds));
  return Directory{end.position - used, end.directory_offset, end.entries_on_disk};
}

}  // namespace

std::expected<ArchiveReader, ArchiveError> ArchiveReader::open(fs::File file) {
  ArchiveReader reader(std::move(file));
  int fd = reader.file_->fd();
  off_t end_pos = ::lseek(fd, 0, SEEK_END);
  if (end_pos < 0) return std::unexpected(ArchiveError::io(io::IoError::last_os()));
  auto file_len = static_cast<std::uint64_t>(end_pos);

  auto end = find_end(fd, file_len);
  if (!end) return std::unexpected(end.error());
  // Read the record again where it was found.
  BufferedFile dir(fd);
  dir.seek(end->position);
  char sig[4];
  if (auto r = dir.read_exact(sig, 4); !r) return std::unexpected(ArchiveError::io(r.error()));
  if (le32(sig) != kEndSignature) return std::unexpected(ArchiveError::invalid(kBadEndSignature));
  if (end->disk != end->directory_disk) return std::unexpected(ArchiveError::unsupported(kMultiDisk));
  auto directory = find_directory(dir, *end);
  if (!directory) return std::unexpected(directory.error());
  std::uint64_t archive_offset = directory->archive_offset;

  std::uint64_t count = directory->entries;
  reader.members_.reserve(std::min<std::uint64_t>(count, file_len / kCentralSize));
  dir.seek(directory->offset + archive_offset);
  BufferedFile& local = *reader.reader_;
  char fixed[kCentralSize];
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto r = dir.read_exact(fixed, 4); !r) return std::unexpected(ArchiveError::io(r.error()));
    if (le32(fixed) != kCentralSignature) return std::unexpected(ArchiveError::invalid(kBadCentral));
    if (auto r = dir.read_exact(fixed + 4, kCentralSize - 4); !r) {
      return std::unexpected(ArchiveError::io(r.error()));
    }
    MemberRecord m;
    m.flags = le16(fixed + 8);
    m.method = le16(fixed + 10);
    std::uint16_t time = le16(fixed + 12);
    std::uint16_t date = le16(fixed + 14);
    m.crc32 = le32(fixed + 16);
    m.compressed_size = le32(fixed + 20);
    m.uncompressed_size = le32(fixed + 24);
    std::size_t name_len = le16(fixed + 28);
    std::size_t extra_len = le16(fixed + 30);
    std::size_t comment_len = le16(fixed + 32);
    m.header_start = std::uint64_t(le32(fixed + 42)) + archive_offset;
    m.name_raw.resize(name_len);
    if (auto r = dir.read_exact(m.name_raw.data(), name_len); !r) {
      return std::unexpected(ArchiveError::io(r.error()));
    }
    // The extra field and the comment are not used, but must be there.
    std::size_t skip = extra_len + comment_len;
    if (dir.position() + skip > file_len) {
      dir.seek(file_len);
      return std::unexpected(ArchiveError::io(short_read()));
    }
    dir.seek(dir.position() + skip);

    char head[kLocalSize];
    local.seek(m.header_start);
    if (auto r = local.read_exact(head, 4); !r) return std::unexpected(ArchiveError::io(r.error()));
    if (le32(head) != kLocalSignature) return std::unexpected(ArchiveError::invalid(kBadLocal));
    if (auto r = local.read_exact(head + 4, kLocalSize - 4); !r) {
      return std::unexpected(ArchiveError::io(r.error()));
    }
    m.data_start = m.header_start + kLocalSize + le16(head + 26) + le16(head + 28);

    if (!valid_msdos_datetime(date, time)) return std::unexpected(ArchiveError::io(io::IoError::os(EINVAL)));
    reader.members_.push_back(std::move(m));
  }
  return reader;
}

// ---- members

// How a member's data reaches the reads: Stored data straight from the
// archive; compressed data through the blocks of a read-ahead, which has a
// helper thread only for a large Deflate member. BZip2 writes its output byte
// by byte; sharing those blocks with another core costs it more than the
// overlap gains.
class MemberDecoder {
 public:
  static constexpr std::uint64_t kReadAheadFrom = 1u << 18;  // compressed bytes

  MemberDecoder() = default;
  MemberDecoder(const MemberDecoder&) = delete;
  MemberDecoder& operator=(const MemberDecoder&) = delete;
  ~MemberDecoder() { finish(); }

  void begin(BufferedFile& file, const MemberRecord& m) {
    finish();
    std::unique_ptr<Decompressor>& kept = m.method == kMethodStored    ? stored_
                                          : m.method == kMethodDeflate ? inflate_
                                                                       : bunzip2_;
    if (!kept) kept = make_decompressor(m.method);
    decompressor_ = kept.get();
    decompressor_->begin(file, m.compressed_size);
    direct_ = m.method == kMethodStored;
    ahead_ = m.method == kMethodDeflate && m.compressed_size >= kReadAheadFrom;
  }

  // Stops the helper and forgets the member.
  void finish() {
    blocks_.stop();
    if (decompressor_) decompressor_->end();
    decompressor_ = nullptr;
    started_ = false;
    block_ = {};
  }

  std::expected<std::size_t, io::IoError> read(char* out, std::size_t size) {
    if (direct_) {
      Step step = decompressor_->step(out, size);
      if (step.error) return std::unexpected(std::move(*step.error));
      return step.wrote;
    }
    // Set up on the first read, so that a listing costs no blocks and no thread.
    if (!started_) {
      started_ = true;
      blocks_.start(*decompressor_, ahead_);
    }
    if (block_.empty()) {
      auto next = blocks_.next();
      if (!next) return std::unexpected(next.error());
      block_ = *next;
      if (block_.empty()) return 0;
    }
    std::size_t n = std::min(size, block_.size());
    std::memcpy(out, block_.data(), n);
    block_.remove_prefix(n);
    if (block_.empty()) blocks_.release();
    return n;
  }

 private:
  // One decompressor per method, made when the first member of its method is opened.
  std::unique_ptr<Decompressor> stored_;
  std::unique_ptr<Decompressor> inflate_;
  std::unique_ptr<Decompressor> bunzip2_;
  Decompressor* decompressor_ = nullptr;  // of the member's method
  bool direct_ = false;                   // the reads take the data straight from the decompressor
  bool ahead_ = false;                    // worth a helper thread
  bool started_ = false;                  // the blocks serve this member
  ReadAhead blocks_;
  std::string_view block_;  // what is left of the block being served
};

ArchiveReader::ArchiveReader(fs::File file)
    : file_(std::make_unique<fs::File>(std::move(file))),
      reader_(std::make_unique<BufferedFile>(file_->fd())),
      decoder_(std::make_unique<MemberDecoder>()) {}
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

std::expected<ArchiveEntry, ArchiveError> ArchiveReader::by_index(std::size_t index) {
  if (index >= members_.size()) return std::unexpected(ArchiveError::file_not_found());
  const MemberRecord& m = members_[index];
  if (m.encrypted()) return std::unexpected(ArchiveError::unsupported(kEncrypted));
  reader_->seek(m.data_start);
  if (m.method != kMethodStored && m.method != kMethodDeflate && m.method != kMethodBzip2) {
    return std::unexpected(ArchiveError::unsupported(kBadMethod));
  }
  decoder_->begin(*reader_, m);
  return ArchiveEntry(m, *decoder_);
}

ArchiveEntry::ArchiveEntry(ArchiveEntry&& other) noexcept
    : record_(other.record_), decoder_(std::exchange(other.decoder_, nullptr)), crc_(other.crc_), done_(other.done_) {}

ArchiveEntry::~ArchiveEntry() {
  if (decoder_) decoder_->finish();
}

std::expected<std::size_t, io::IoError> ArchiveEntry::read(char* out, std::size_t size) {
  if (done_ || size == 0) return 0;
  auto n = decoder_->read(out, size);
  if (!n) return n;
  if (*n == 0) {
    if (crc_ != record_->crc32) return std::unexpected(bad_checksum());
    done_ = true;
    return 0;
  }
  crc_ = static_cast<std::uint32_t>(::crc32(crc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(*n)));
  return n;
}

}  // namespace kelmo::zip
