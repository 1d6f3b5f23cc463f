// A small ZIP writer for tests: Stored, Deflate (zlib) and BZip2 (libbz2)
// members, every header field open to change, so that broken archives can be
// built as well as sound ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmo::testing {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodBzip2 = 12;
inline constexpr std::uint16_t kFlagEncrypted = 1;
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;
/// 1980-01-01, a valid MS-DOS date.
inline constexpr std::uint16_t kDate1980 = (1u << 5) | 1u;

struct ZipMember {
  ZipMember(std::string name_bytes, std::string content = {}, std::uint16_t method_field = kMethodStored)
      : name(std::move(name_bytes)), data(std::move(content)), method(method_field) {}

  ZipMember with_flags(std::uint16_t v) const { return with([&](ZipMember& m) { m.flags = v; }); }
  ZipMember with_date(std::uint16_t d, std::uint16_t t = 0) const {
    return with([&](ZipMember& m) { m.date = d, m.time = t; });
  }
  ZipMember with_raw(std::string v) const { return with([&](ZipMember& m) { m.raw = v; }); }
  ZipMember with_crc(std::uint32_t v) const { return with([&](ZipMember& m) { m.crc = v; }); }
  ZipMember with_size(std::uint32_t v) const { return with([&](ZipMember& m) { m.uncompressed_size = v; }); }

  std::string name;  // raw name bytes
  std::string data;  // uncompressed content
  std::uint16_t method = kMethodStored;
  std::uint16_t flags = 0;
  std::uint16_t date = kDate1980;
  std::uint16_t time = 0;
  /// Written as the compressed bytes instead of compressing `data`.
  std::optional<std::string> raw;
  /// Overrides of the recorded fields.
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> uncompressed_size;
  std::string extra;
  std::string comment;

 private:
  template <class F>
  ZipMember with(F&& change) const {
    ZipMember copy = *this;
    change(copy);
    return copy;
  }
};

struct ZipOptions {
  ZipOptions with_comment(std::string text, std::optional<std::uint16_t> length = std::nullopt) const {
    ZipOptions o = *this;
    o.comment = std::move(text);
    o.comment_length = length;
    return o;
  }
  ZipOptions with_prefix(std::string bytes) const {
    ZipOptions o = *this;
    o.prefix = std::move(bytes);
    return o;
  }
  ZipOptions with_disk(std::uint16_t v) const {
    ZipOptions o = *this;
    o.disk = v;
    return o;
  }
  ZipOptions with_entries(std::uint16_t v) const {
    ZipOptions o = *this;
    o.entries = v;
    return o;
  }
  ZipOptions with_directory(std::optional<std::uint32_t> offset, std::optional<std::uint32_t> size) const {
    ZipOptions o = *this;
    o.directory_offset = offset;
    o.directory_size = size;
    return o;
  }
  ZipOptions with_zip64(std::string extensible = {}) const {
    ZipOptions o = *this;
    o.zip64 = std::move(extensible);
    return o;
  }

  std::string comment;
  /// Written as the comment length instead of the comment's own length.
  std::optional<std::uint16_t> comment_length;
  /// Bytes in front of the archive (offsets stay relative to the archive).
  std::string prefix;
  /// Overrides of the end record.
  std::optional<std::uint16_t> disk;
  std::optional<std::uint16_t> entries;
  std::optional<std::uint32_t> directory_offset;
  std::optional<std::uint32_t> directory_size;
  /// When set: a ZIP64 end record with this extensible data sector, and its
  /// locator, between the directory and the end record. It holds the true
  /// count, size and offset; the end record's overrides above saturate them.
  std::optional<std::string> zip64;
};

struct ZipImage {
  std::string bytes;
  std::size_t directory_start = 0;  // position of the central directory in bytes
  std::size_t end_start = 0;        // position of the end record in bytes
  std::size_t zip64_end_start = 0;  // position of the ZIP64 end record, when written
  std::size_t zip64_locator_start = 0;
  std::vector<std::size_t> local_starts;
};

ZipImage build_zip(const std::vector<ZipMember>& members, const ZipOptions& options = {});
/// build_zip(...).bytes
std::string zip_bytes(const std::vector<ZipMember>& members, const ZipOptions& options = {});

std::string deflate_raw(std::string_view data);
std::string bzip2_compress(std::string_view data);
std::uint32_t crc32_of(std::string_view data);

}  // namespace kelmo::testing
