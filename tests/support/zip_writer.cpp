/*
 * Builds a ZIP archive in memory from a list of members and reports where its parts begin.
 * build_zip packs each member, appends its local header and data to one string and its central
 * directory entry to another, then makes the optional ZIP64 records and the end record and joins
 * them all behind the prefix. Offsets written into the archive count from the end of the prefix,
 * while the positions in ZipImage count from the start of the bytes.
 */
#include "support/zip_writer.h"

#include <bzlib.h>
#include <zlib.h>

namespace kelmo::testing {
namespace {

// Low byte first, as ZIP wants: 0x1234 becomes 34 12. Bits above the low 16 are dropped, so longer
// lengths wrap.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Raw bytes win over the method, and a method without a compressor here stores the data unchanged,
// so the header can name a method that its bytes do not follow.
std::string compressed(const ZipMember& m) {
  if (m.raw) return *m.raw;
  switch (m.method) {
    case kMethodDeflate: return deflate_raw(m.data);
    case kMethodBzip2: return bzip2_compress(m.data);
    default: return m.data;
  }
}

}  // namespace

std::string deflate_raw(std::string_view data) {
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream, without the zlib header and checksum,
  // which is the form a ZIP member holds.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets the single Z_FINISH call below complete the stream.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2_compress(std::string_view data) {
  std::string out(data.size() + data.size() / 100 + 700, '\0');
  // Goes in as the capacity and comes back as the compressed length.
  auto len = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                           0, 0);
  out.resize(len);
  return out;
}

std::uint32_t crc32_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

ZipImage build_zip(const std::vector<ZipMember>& members, const ZipOptions& options) {
  ZipImage image;
  std::string body;
  std::string directory;
  for (const ZipMember& m : members) {
    std::string packed = compressed(m);
    // The CRC and size describe m.data even when m.raw supplies the packed bytes; the compressed
    // size below is that of the bytes really written.
    std::uint32_t crc = m.crc ? *m.crc : crc32_of(m.data);
    std::uint32_t size = m.uncompressed_size ? *m.uncompressed_size : static_cast<std::uint32_t>(m.data.size());
    // With a 10-byte prefix the first member has offset 0 here but local start 10.
    auto offset = static_cast<std::uint32_t>(body.size());
    image.local_starts.push_back(options.prefix.size() + body.size());

    // The local header and the directory entry share this run of fields, so an override such as
    // m.crc shows up in both.
    auto common = [&](std::string& out) {
      put16(out, 20);  // version needed
      put16(out, m.flags);
      put16(out, m.method);
      put16(out, m.time);
      put16(out, m.date);
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(packed.size()));
      put32(out, size);
      put16(out, static_cast<std::uint32_t>(m.name.size()));
      put16(out, static_cast<std::uint32_t>(m.extra.size()));
    };
    put32(body, 0x04034b50);
    common(body);
    body += m.name;
    body += m.extra;
    body += packed;

    put32(directory, 0x02014b50);
    put16(directory, 0x031E);  // made by: Unix
    common(directory);
    put16(directory, static_cast<std::uint32_t>(m.comment.size()));
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += m.name;
    directory += m.extra;
    directory += m.comment;
  }
  std::string zip64;
  if (options.zip64) {
    put32(zip64, 0x06064b50);
    // The size field leaves out the signature and itself, 12 bytes in all; the fixed fields after
    // it take 2+2+4+4+4*8 = 44.
    put64(zip64, 44 + options.zip64->size());  // the rest of the record
    put16(zip64, 0x032D);                       // made by: Unix, 4.5
    put16(zip64, 45);                           // version needed
    put32(zip64, 0);                            // disk
    put32(zip64, 0);                            // disk of the directory
    put64(zip64, members.size());
    put64(zip64, members.size());
    put64(zip64, directory.size());
    put64(zip64, body.size());
    zip64 += *options.zip64;
    put32(zip64, 0x07064b50);
    put32(zip64, 0);  // disk of the ZIP64 end record
    // Where the ZIP64 end record starts, right after the directory and again without the prefix.
    put64(zip64, body.size() + directory.size());
    put32(zip64, 1);  // disks
  }
  std::string end;
  put32(end, 0x06054b50);
  // The disk override reaches this field alone; the disk on which the directory starts stays 0.
  put16(end, options.disk.value_or(0));
  put16(end, 0);
  auto count = static_cast<std::uint16_t>(members.size());
  // One override fills both counts, this disk's and the total. Without it, more than 65535 members
  // would wrap.
  put16(end, options.entries.value_or(count));
  put16(end, options.entries.value_or(count));
  put32(end, options.directory_size.value_or(static_cast<std::uint32_t>(directory.size())));
  put32(end, options.directory_offset.value_or(static_cast<std::uint32_t>(body.size())));
  put16(end, options.comment_length.value_or(static_cast<std::uint16_t>(options.comment.size())));
  end += options.comment;

  // These sums must follow the order in which the parts are joined below. The locator is the last
  // 20 bytes (4+4+8+4) before the end record; without ZIP64 its position and that of the ZIP64 end
  // record both equal end_start.
  image.directory_start = options.prefix.size() + body.size();
  image.zip64_end_start = image.directory_start + directory.size();
  image.end_start = image.zip64_end_start + zip64.size();
  image.zip64_locator_start = image.end_start - (options.zip64 ? 20 : 0);
  image.bytes = options.prefix + body + directory + zip64 + end;
  return image;
}

std::string zip_bytes(const std::vector<ZipMember>& members, const ZipOptions& options) {
  return build_zip(members, options).bytes;
}

}  // namespace kelmo::testing
