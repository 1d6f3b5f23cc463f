/*
 * Builds ZIP archives in memory, many of them with one deliberate fault, writes them to a
 * temporary directory and opens them with ArchiveReader. The checks follow the reader's three
 * stages: opening, which goes through the records of the whole archive, by_index, which may refuse
 * a member, and reading, where bad data and wrong checksums show. Failures are compared by their
 * full debug text, so both the stage and the exact wording are fixed here. The fixture's helpers
 * turn a whole stage into one string for the tables.
 */
#include "platform/zip_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "platform/fs.h"
#include "support/run_binary.h"
#include "support/zip_writer.h"

namespace kelmo::zip {
namespace {

using testing::TempDir;
using testing::ZipMember;
using testing::ZipOptions;

// Given when a record, or a name or extra field that it announces, needs more bytes than the file
// has left.
constexpr char kShortRead[] =
    "Io(Error { repr: Custom(Custom { kind: Other, error: StringError(\"Could not read enough bytes\") }) })";
constexpr char kNoEnd[] = "InvalidArchive(\"Could not find central directory end\")";
constexpr char kEinval[] = "Io(Error { repr: Os { code: 22, message: \"Invalid argument\" } })";
// The texts for failed reads have no Io(...) around them, because read_all takes the debug text of
// the read error itself, not of an ArchiveError.
constexpr char kBadChecksum[] =
    "Error { repr: Custom(Custom { kind: Other, error: StringError(\"Invalid checksum\") }) }";
constexpr char kCorruptDeflate[] =
    "Error { repr: Custom(Custom { kind: InvalidInput, error: StringError(\"corrupt deflate stream\") }) }";

// Overwrites two bytes in place, low byte first as ZIP stores its numbers: 0x0100 is written as 00
// 01. The bytes must already exist, since the string does not grow.
void put16_at(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

// The eight-byte form for ZIP64 fields, also low byte first.
void put64_at(std::string& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A ZIP64 end record whose fields the end record leaves to it, as written for
// more than 65,535 members or more than 4 GiB.
ZipOptions saturated_zip64() {
  // 0xFFFF and 0xFFFFFFFF are the marks by which ZIP says that the real value is in the ZIP64
  // record. with_directory takes the offset first and the size second. The options are returned by
  // value, so callers can chain a prefix, a comment or further data onto them.
  return ZipOptions().with_zip64().with_entries(0xFFFF).with_directory(0xFFFFFFFF, 0xFFFFFFFF);
}

// The same size and seed give the same text everywhere, since the output of std::mt19937 is fixed
// by the standard and is used here without a distribution. The repeated words make the text
// compress well.
std::string pseudo_random_text(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out;
  out.reserve(size);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "中文 ", "\x01\x02", "zzzzzzzz "};
  while (out.size() < size) out += words[gen() % 7];
  // The last word is cut to reach the exact size, which can split a Chinese character, so the
  // result is bytes and not always valid UTF-8.
  out.resize(size);
  return out;
}

// Gives the tests a directory of their own and helpers that take an archive as a string of bytes.
// Success and failure both come back as plain strings, so one table can hold cases of either kind.
class ReaderTest : public ::testing::Test {
 protected:
  std::expected<ArchiveReader, ArchiveError> open_bytes(const std::string& bytes) {
    // The counter gives archives opened in one test separate files, so a later one does not
    // overwrite the file that an earlier reader may still be using.
    std::string path = dir_ / fmt::format("a{}.zip", counter_++);
    testing::write_file(path, bytes);
    auto file = fs::open_read(path);
    EXPECT_TRUE(file.has_value());
    return ArchiveReader::open(std::move(*file));
  }

  // Reads a member whole in 8192-byte reads; the error's debug text on failure.
  static std::expected<std::string, std::string> read_all(ArchiveEntry& entry, std::string* partial = nullptr) {
    std::string out;
    std::vector<char> buffer(8192);
    for (;;) {
      auto n = entry.read(buffer.data(), buffer.size());
      if (!n) {
        // A wrong checksum shows only after the data has ended, so out can hold the whole member
        // here. partial is written on failure alone; on success the caller has the data as the
        // result.
        if (partial) *partial = out;
        return std::unexpected(n.error().debug());
      }
      // A read of 0 bytes is the end of the member; shorter reads than the buffer are allowed
      // before it.
      if (*n == 0) return out;
      out.append(buffer.data(), *n);
    }
  }

  // Reads member 0 of an archive that must open; the read's error text (empty
  // when it succeeds) and the bytes read before it.
  std::pair<std::string, std::string> read_first(const std::string& bytes) {
    auto reader = open_bytes(bytes);
    // The prefixes keep a failure of an earlier stage from matching the text expected of a read.
    if (!reader) return {"open: " + reader.error().debug_fmt(), ""};
    auto entry = reader->by_index(0);
    if (!entry) return {"by_index: " + entry.error().debug_fmt(), ""};
    std::string partial;
    auto data = read_all(*entry, &partial);
    if (data) return {"", *data};
    return {data.error(), partial};
  }

  std::string open_error(const std::string& bytes) {
    auto reader = open_bytes(bytes);
    // A word that no error text equals, so the tables can also list archives that must open.
    if (reader) return "opened";
    return reader.error().debug_fmt();
  }

  TempDir dir_;
  int counter_ = 0;
};

TEST_F(ReaderTest, OpeningFailsWithTheTextOfEachCheck) {
  std::vector<ZipMember> one = {ZipMember("a.txt", "hello")};
  testing::ZipImage image = testing::build_zip(one);

  std::string bad_central = image.bytes;
  bad_central[image.directory_start] = 'X';
  std::string bad_local = image.bytes;
  bad_local[image.local_starts[0] + 1] = 'X';
  // In a central directory record the name length is at byte 28, the extra field length at 30 and
  // the local header offset at 42. Changing one of them leaves the signatures intact, so the check
  // that fails is the read of what the field announces.
  std::string name_past_end = image.bytes;
  put16_at(name_past_end, image.directory_start + 28, 0xFFFF);
  std::string extra_past_end = image.bytes;
  put16_at(extra_past_end, image.directory_start + 30, 0x8000);
  std::string local_past_end = image.bytes;
  local_past_end[image.directory_start + 42] = '\x7F';  // offset far beyond the end
  // The file ends inside the record: 20 bytes of it, then the 22-byte end record.
  testing::ZipImage cut = testing::build_zip(one, ZipOptions().with_directory(std::nullopt, 20));
  // The end record gives the directory size as 20 to match the cut. The size and offset therefore
  // agree, and the failure comes from reading the record, not from the bounds check.
  std::string directory_cut = cut.bytes.substr(0, cut.directory_start + 20) + cut.bytes.substr(cut.end_start);

  // An end record is at least 22 bytes, so 21 bytes fail even with the right signature. Its
  // comment length must match what follows exactly: for "hello" both 3 and 9 are refused. The
  // longest comment is 65,535 bytes, so the record starts at most 65,557 bytes before the end of
  // the file; 65,536 spaces behind it put it at 65,558, one too far.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // A DOS date is the year since 1980 shifted by 9, the month by 5, and the day; a time is the
  // hour shifted by 11, the minute by 5, and half the seconds. So 20u << 9 is the year 2000, which
  // has a 29 February while 2001 has not, and a seconds field of 30 means second 60. Date and time
  // both zero are accepted as no date at all, but a zero date with a time is not.
  const Case cases[] = {
      {"empty file", "", kNoEnd},
      {"21 bytes", std::string(21, 'P'), kNoEnd},
      {"no zip at all", std::string(70000, 'x'), kNoEnd},
      {"end record alone, short", std::string("PK\x05\x06", 4) + std::string(17, '\0'), kNoEnd},
      {"comment length too small", testing::zip_bytes(one, ZipOptions().with_comment("hello", 3)), kNoEnd},
      {"comment length too large", testing::zip_bytes(one, ZipOptions().with_comment("hello", 9)), kNoEnd},
      {"end record beyond the search window", testing::zip_bytes(one) + std::string(65536, ' '), kNoEnd},
      {"multi-disk", testing::zip_bytes(one, ZipOptions().with_disk(1)),
       "UnsupportedArchive(\"Support for multi-disk files is not implemented\")"},
      {"directory offset too large", testing::zip_bytes(one, ZipOptions().with_directory(1000, std::nullopt)),
       "InvalidArchive(\"Invalid central directory size or offset\")"},
      {"directory size too large", testing::zip_bytes(one, ZipOptions().with_directory(std::nullopt, 0xFFFFFF00u)),
       "InvalidArchive(\"Invalid central directory size or offset\")"},
      {"central header signature", bad_central, "InvalidArchive(\"Invalid Central Directory header\")"},
      {"one record more than there are", testing::zip_bytes(one, ZipOptions().with_entries(2)),
       "InvalidArchive(\"Invalid Central Directory header\")"},
      {"local header signature", bad_local, "InvalidArchive(\"Invalid local file header\")"},
      {"name runs past the end", name_past_end, kShortRead},
      {"extra field runs past the end", extra_past_end, kShortRead},
      {"local header past the end", local_past_end, kShortRead},
      {"central directory cut short", directory_cut, kShortRead},
      {"month 13", testing::zip_bytes({ZipMember("a").with_date((13u << 5) | 1u)}), kEinval},
      {"month 0", testing::zip_bytes({ZipMember("a").with_date(1u)}), kEinval},
      {"day 0", testing::zip_bytes({ZipMember("a").with_date(1u << 5)}), kEinval},
      {"30 February 2000", testing::zip_bytes({ZipMember("a").with_date((20u << 9) | (2u << 5) | 30u)}), kEinval},
      {"29 February 2001", testing::zip_bytes({ZipMember("a").with_date((21u << 9) | (2u << 5) | 29u)}), kEinval},
      {"31 April", testing::zip_bytes({ZipMember("a").with_date((4u << 5) | 31u)}), kEinval},
      {"hour 24", testing::zip_bytes({ZipMember("a").with_date(testing::kDate1980, 24u << 11)}), kEinval},
      {"minute 60", testing::zip_bytes({ZipMember("a").with_date(testing::kDate1980, 60u << 5)}), kEinval},
      {"second 60", testing::zip_bytes({ZipMember("a").with_date(testing::kDate1980, 30u)}), kEinval},
      {"no date but a time", testing::zip_bytes({ZipMember("a").with_date(0, 1u << 11)}), kEinval},
      {"all-zero date and time", testing::zip_bytes({ZipMember("a").with_date(0, 0)}), "opened"},
      {"29 February 2000", testing::zip_bytes({ZipMember("a").with_date((20u << 9) | (2u << 5) | 29u)}), "opened"},
      {"last moment of 2107",
       testing::zip_bytes({ZipMember("a").with_date((127u << 9) | (12u << 5) | 31u, (23u << 11) | (59u << 5) | 29u)}),
       "opened"},
      {"sound archive with a comment", testing::zip_bytes(one, ZipOptions().with_comment("a comment")), "opened"},
      {"comment of 65535 bytes", testing::zip_bytes(one, ZipOptions().with_comment(std::string(65535, 'c'))), "opened"},
      {"empty archive", testing::zip_bytes({}), "opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_error(c.bytes), c.error);
  }
}

TEST_F(ReaderTest, BadRecordAfterGoodOnesFailsTheWholeArchive) {
  // Member a is sound and b has month 13. Dates are checked for the whole archive while opening,
  // so one bad record keeps the good members from being read as well.
  std::vector<ZipMember> members = {ZipMember("a", "1"), ZipMember("b", "2").with_date(13u << 5)};
  EXPECT_EQ(open_error(testing::zip_bytes(members)), kEinval);
}

// The two halves together show that opening finishes one member, local header included, before it
// turns to the next. A reader that went through the directory first and the local headers
// afterwards would report the date in the first half.
TEST_F(ReaderTest, FirstFailureInRecordOrderCounts) {
  // Member 0 has a bad local header, member 1 a bad date: the local header comes first.
  std::vector<ZipMember> members = {ZipMember("a", "1"), ZipMember("b", "2").with_date(13u << 5)};
  testing::ZipImage image = testing::build_zip(members);
  image.bytes[image.local_starts[0]] = 'Q';
  EXPECT_EQ(open_error(image.bytes), "InvalidArchive(\"Invalid local file header\")");
  // A bad date of member 0 comes before the bad local header of member 1.
  members = {ZipMember("a", "1").with_date(13u << 5), ZipMember("b", "2")};
  image = testing::build_zip(members);
  image.bytes[image.local_starts[1]] = 'Q';
  EXPECT_EQ(open_error(image.bytes), kEinval);
}

// The ZIP64 end record, found through its locator right before the end
// record, places the directory and gives the fields the end record saturates.
TEST_F(ReaderTest, Zip64EndRecordPlacesTheDirectory) {
  // A directory and one member of each method, so that a directory placed wrongly shows in the
  // names or in the data.
  std::vector<ZipMember> members = {ZipMember("dir/"), ZipMember("a.txt", "stored"),
                                    ZipMember("b.txt", "deflated deflated", testing::kMethodDeflate),
                                    ZipMember("c.txt", "bzip2", testing::kMethodBzip2)};
  const std::string front(1000, '#');
  struct Case {
    const char* what;
    ZipOptions options;
    bool empty = false;
  };
  // The cases mark the end record's fields one by one and together, with and without 1,000 bytes
  // in front. Extensible data opens here with nothing in front of the archive; the two combined
  // are an error in the next test.
  const Case cases[] = {
      {"fields that fit, as zip writes from standard input", ZipOptions().with_zip64()},
      {"fields that fit, data in front", ZipOptions().with_zip64().with_prefix(front)},
      {"all fields saturated", saturated_zip64()},
      {"all fields saturated, data in front", saturated_zip64().with_prefix(front)},
      {"only the count saturated", ZipOptions().with_zip64().with_entries(0xFFFF)},
      {"only the offset saturated, data in front",
       ZipOptions().with_zip64().with_directory(0xFFFFFFFF, std::nullopt).with_prefix(front)},
      {"only the size saturated", ZipOptions().with_zip64().with_directory(std::nullopt, 0xFFFFFFFF)},
      {"extensible data sector", saturated_zip64().with_zip64(std::string(30, 'e'))},
      {"archive comment", saturated_zip64().with_comment("a comment")},
      {"no members", saturated_zip64().with_prefix(front), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case without members uses the same options on an empty list, so a count of zero must be
    // read from the ZIP64 record as well.
    const std::vector<ZipMember> wanted = c.empty ? std::vector<ZipMember>{} : members;
    auto reader = open_bytes(testing::zip_bytes(wanted, c.options));
    ASSERT_TRUE(reader.has_value()) << reader.error().debug_fmt();
    ASSERT_EQ(reader->len(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      SCOPED_TRACE(wanted[i].name);
      auto entry = reader->by_index(i);
      ASSERT_TRUE(entry.has_value()) << entry.error().debug_fmt();
      EXPECT_EQ(entry->name_raw(), wanted[i].name);
      // A failed read turns into "?", which is not the data of a member here, so it cannot pass as
      // success.
      EXPECT_EQ(read_all(*entry).value_or("?"), wanted[i].data);
    }
  }
}

// The offsets used below follow the ZIP64 format. In the record the size is at byte 4, the number
// of members at 24, the directory's size at 40 and its offset at 48; in the locator the record's
// offset is at 8. The record takes 56 bytes and its size field leaves out the first 12, so the
// right value is 44, and 43 and 45 are one off.
TEST_F(ReaderTest, BrokenZip64EndRecordFailsWithTheReadersErrors) {
  constexpr char kBadSignature[] = "InvalidArchive(\"Invalid digital signature header\")";
  constexpr char kBadBounds[] = "InvalidArchive(\"Invalid central directory size or offset\")";
  constexpr char kBadCentral[] = "InvalidArchive(\"Invalid Central Directory header\")";
  std::vector<ZipMember> one = {ZipMember("a.txt", "hello")};
  const testing::ZipImage image = testing::build_zip(one, saturated_zip64());
  const std::size_t record = image.zip64_end_start;
  const std::size_t locator = image.zip64_locator_start;
  // Works on a fresh copy of the sound image, so a case carries its own change and none of the
  // others'.
  auto changed = [&](auto change) {
    std::string bytes = image.bytes;
    change(bytes);
    return bytes;
  };
  auto set64 = [&](std::size_t at, std::uint64_t v) { return changed([&](std::string& b) { put64_at(b, at, v); }); };
  // The member's local header offset moved to a ZIP64 extra field, which is not read.
  auto offset_in_extra = [&](const ZipOptions& options) {
    testing::ZipImage i = testing::build_zip(one, options);
    // Only the mark 0xFFFFFFFF is written, over the four bytes of the offset. Taken as a plain
    // offset it lies far past the end of this small file, hence the short read.
    for (int k = 0; k < 4; ++k) i.bytes[i.directory_start + 42 + k] = '\xFF';
    return i.bytes;
  };
  // What is left is the locator and the end record, too little in front of the locator for a
  // 56-byte record.
  std::string locator_alone = image.bytes.substr(locator);

  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // The last place for the record is 56 bytes before the locator, which makes locator - 55 the
  // first offset too far. The largest count must fail at the missing second record, just like a
  // count of 2; a reader that reserved room for that many members beforehand would not get there.
  const Case cases[] = {
      {"record signature", changed([&](std::string& b) { b[record + 1] = 'X'; }), kBadSignature},
      {"record size one too large", set64(record + 4, 45), kBadSignature},
      {"record size one too small", set64(record + 4, 43), kBadSignature},
      {"extensible data behind data in front",
       testing::zip_bytes(one, saturated_zip64().with_zip64("extensible").with_prefix("front")), kBadSignature},
      {"locator offset past the end of the file", set64(locator + 8, ~std::uint64_t(0)), kBadBounds},
      {"locator offset one past the last place for the record", set64(locator + 8, locator - 55), kBadBounds},
      {"locator offset at the start, before the directory", set64(locator + 8, 0), kBadBounds},
      {"locator right at the start of the file", locator_alone, kBadBounds},
      {"directory size past the record", set64(record + 40, std::uint64_t(1) << 63), kBadBounds},
      {"directory offset past the record", set64(record + 48, ~std::uint64_t(0)), kBadBounds},
      {"directory size and offset that overflow together",
       changed([&](std::string& b) {
         // Twice 2^63 is 2^64, which wraps to 0 in 64 bits. A check of the sum alone would pass,
         // so size and offset have to be checked in a way that cannot overflow.
         put64_at(b, record + 40, std::uint64_t(1) << 63);
         put64_at(b, record + 48, std::uint64_t(1) << 63);
       }),
       kBadBounds},
      {"one record more than there are", set64(record + 24, 2), kBadCentral},
      {"the largest count", set64(record + 24, ~std::uint64_t(0)), kBadCentral},
      {"multi-disk end record", testing::zip_bytes(one, saturated_zip64().with_disk(1)),
       "UnsupportedArchive(\"Support for multi-disk files is not implemented\")"},
      {"member offset in a ZIP64 extra field", offset_in_extra(saturated_zip64()), kShortRead},
      {"member offset in a ZIP64 extra field, no ZIP64 end record", offset_in_extra(ZipOptions()), kShortRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_error(c.bytes), c.error);
  }
}

TEST_F(ReaderTest, MembersReadBackInEveryMethod) {
  // 200,000 bytes need at least 25 reads of 8,192, so the decoders must carry their state from one
  // read to the next. The empty members cover streams that end without giving a byte.
  std::string big = pseudo_random_text(200000, 7);
  std::vector<ZipMember> members = {
      ZipMember("dir/"),
      ZipMember("stored.txt", big, testing::kMethodStored),
      ZipMember("deflate.txt", big, testing::kMethodDeflate),
      ZipMember("bzip2.txt", big, testing::kMethodBzip2),
      ZipMember("empty-stored", "", testing::kMethodStored),
      ZipMember("empty-deflate", "", testing::kMethodDeflate),
      ZipMember("empty-bzip2", "", testing::kMethodBzip2),
      ZipMember("small", "twelve bytes", testing::kMethodDeflate),
  };
  // The second round puts 1,000 bytes in front of the archive, and the members must still be found
  // at their data.
  for (const std::string& prefix : {std::string(), std::string(1000, '#')}) {
    SCOPED_TRACE(prefix.empty() ? "no prefix" : "data in front of the archive");
    auto reader = open_bytes(testing::zip_bytes(members, ZipOptions().with_prefix(prefix)));
    ASSERT_TRUE(reader.has_value()) << reader.error().debug_fmt();
    ASSERT_EQ(reader->len(), members.size());
    // Out of order: each member is opened straight at its data.
    for (std::size_t i : {3u, 1u, 7u, 0u, 2u, 6u, 5u, 4u, 2u}) {
      SCOPED_TRACE(members[i].name);
      // Index 2 comes up twice in the list, so a member must also open again after others have
      // been read.
      auto entry = reader->by_index(i);
      ASSERT_TRUE(entry.has_value()) << entry.error().debug_fmt();
      EXPECT_EQ(entry->name_raw(), members[i].name);
      EXPECT_EQ(entry->name(), members[i].name);
      EXPECT_EQ(entry->size(), members[i].data.size());
      auto data = read_all(*entry);
      ASSERT_TRUE(data.has_value()) << data.error();
      EXPECT_EQ(*data, members[i].data);
      // Reading after the end goes on giving 0, here with no buffer and no length. An error would
      // become 99 and fail the comparison.
      auto again = entry->read(nullptr, 0);
      EXPECT_EQ(again.value_or(99), 0u);
    }
  }
}

// The recorded size is passed on unchecked and says nothing certain about the data: here it claims
// 4,000,000,000 bytes for a member of three. The value fits in 32 unsigned bits but not in a
// signed int, so the size must not pass through one.
TEST_F(ReaderTest, SizeIsTheRecordedUncompressedSize) {
  auto reader = open_bytes(testing::zip_bytes({ZipMember("a", "abc").with_size(4000000000u)}));
  ASSERT_TRUE(reader.has_value());
  auto entry = reader->by_index(0);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->size(), 4000000000u);
  EXPECT_EQ(read_all(*entry).value_or("?"), "abc");  // the data is what the compressed size holds
}

// Encryption is checked before the method, as the second member shows: it has both faults and
// reports the first. Index 5 is one past the last member.
TEST_F(ReaderTest, OpeningAMemberChecksInOrder) {
  std::vector<ZipMember> members = {
      ZipMember("locked", "x").with_flags(testing::kFlagEncrypted),
      ZipMember("locked-lzma", "x", 14).with_flags(testing::kFlagEncrypted),
      ZipMember("lzma", "x", 14),
      ZipMember("deflate64", "x", 9),
      ZipMember("fine", "x"),
  };
  auto reader = open_bytes(testing::zip_bytes(members));
  // Opening succeeds although four members cannot be read. They are refused one at a time by
  // by_index, and the fine member stays within reach.
  ASSERT_TRUE(reader.has_value());
  const char* expected[] = {
      "UnsupportedArchive(\"Encrypted files are not supported\")",
      "UnsupportedArchive(\"Encrypted files are not supported\")",
      "UnsupportedArchive(\"Compression method not supported\")",
      "UnsupportedArchive(\"Compression method not supported\")",
      "ok",
      "FileNotFound",
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    auto entry = reader->by_index(i);
    EXPECT_EQ(entry ? std::string("ok") : entry.error().debug_fmt(), expected[i]);
  }
}

TEST_F(ReaderTest, BrokenDataEndsWithTheReadersError) {
  std::string text = pseudo_random_text(50000, 3);
  std::string deflated = testing::deflate_raw(text);
  std::string bzipped = testing::bzip2_compress(text);
  std::string bad_deflate = deflated;
  bad_deflate[0] = static_cast<char>(0xFF);  // block type 3 does not exist
  std::string bad_bzip2_magic = bzipped;
  bad_bzip2_magic[0] = 'X';
  std::string bad_bzip2_data = bzipped;
  // The first ten bytes of a bzip2 stream are its header and the mark of the first block. Changing
  // bytes from 10 on leaves both intact, so the error is Data and not DataMagic.
  for (std::size_t i = 10; i < 40; ++i) bad_bzip2_data[i] = static_cast<char>(bad_bzip2_data[i] ^ 0x5A);

  struct Case {
    const char* what;
    ZipMember member;
    std::string error;
    // True for the checksum cases, where the sound data is handed out in full and the error comes
    // only at its end.
    bool whole_data_before_error;
  };
  // A compressed stream that stops early is not an error of the decoder. It counts as the end of
  // the data, which then fails the checksum; this holds for an empty deflate stream as well.
  const Case cases[] = {
      {"stored, wrong CRC", ZipMember("a", text).with_crc(1), kBadChecksum, true},
      {"deflate, wrong CRC", ZipMember("a", text, 8).with_crc(1), kBadChecksum, true},
      {"bzip2, wrong CRC", ZipMember("a", text, 12).with_crc(1), kBadChecksum, true},
      {"corrupt deflate", ZipMember("a", text, 8).with_raw(bad_deflate), kCorruptDeflate, false},
      {"deflate cut short", ZipMember("a", text, 8).with_raw(deflated.substr(0, deflated.size() / 2)),
       kBadChecksum, false},
      {"deflate, no data at all", ZipMember("a", text, 8).with_raw(""), kBadChecksum, false},
      {"bzip2, bad magic", ZipMember("a", text, 12).with_raw(bad_bzip2_magic),
       "Error { repr: Custom(Custom { kind: InvalidInput, error: DataMagic }) }", false},
      {"bzip2, corrupt block", ZipMember("a", text, 12).with_raw(bad_bzip2_data),
       "Error { repr: Custom(Custom { kind: InvalidInput, error: Data }) }", false},
      {"bzip2 cut short", ZipMember("a", text, 12).with_raw(bzipped.substr(0, bzipped.size() / 2)),
       kBadChecksum, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [error, partial] = read_first(testing::zip_bytes({c.member}));
    EXPECT_EQ(error, c.error);
    if (c.whole_data_before_error) {
      EXPECT_EQ(partial, text);
    }
    // What came before the error must be the start of the right data. substr stops at the end of
    // text, so surplus bytes would fail the comparison too.
    EXPECT_EQ(partial, text.substr(0, partial.size()));
  }
}

TEST_F(ReaderTest, StoredMemberCutByTheEndOfTheFileFailsItsChecksum) {
  std::string text = pseudo_random_text(20000, 5);
  testing::ZipImage image = testing::build_zip({ZipMember("a", text)});
  // A compressed size far beyond the end of the file: the data stops at the end.
  put16_at(image.bytes, image.directory_start + 22, 0x0100);
  auto [error, partial] = read_first(image.bytes);
  EXPECT_EQ(error, kBadChecksum);
  // The local header is 30 bytes and the name one, so the data starts at 31. With the size too
  // large, the read runs on through the directory and the end record up to the end of the file.
  EXPECT_EQ(partial, image.bytes.substr(image.local_starts[0] + 31));
}

// The member's UTF-8 flag decides how a name is decoded: with it as UTF-8, without it as code page
// 437. name_raw() gives the stored bytes in both cases.
TEST_F(ReaderTest, NamesDecodeWithFlagOrCodePage) {
  struct Case {
    const char* what;
    std::string raw;
    std::uint16_t flags;
    std::string name;
  };
  // Bad UTF-8 does not fail the member; U+FFFD takes the place of each maximal ill-formed part. F0
  // 9F 98 is a good start that breaks off, so it gives one mark, while ED A0 80 is wrong from its
  // second byte on and gives three. Without the flag, bytes below 0x80 stay as they are, control
  // characters and NUL included.
  const Case cases[] = {
      {"GBK bytes, no flag: code page 437", "docs/\xD6\xD0\xCE\xC4.txt", 0, "docs/╓╨╬─.txt"},
      {"every high byte", "\x80\x9F\xA0\xB0\xE0\xFF", 0, "Çƒá░α\u00A0"},
      {"low bytes as themselves", std::string("\x01\x7F\0z", 4), 0, std::string("\x01\x7F\0z", 4)},
      {"UTF-8 flag, valid", "docs/中文.txt", testing::kFlagUtf8, "docs/中文.txt"},
      {"UTF-8 flag, GBK bytes", "\xD6\xD0\xCE\xC4", testing::kFlagUtf8, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 flag, cut sequence", "a\xE4\xB8", testing::kFlagUtf8, "a\uFFFD"},
      {"UTF-8 flag, overlong", "\xC0\xAF", testing::kFlagUtf8, "\uFFFD\uFFFD"},
      {"UTF-8 flag, surrogate", "\xED\xA0\x80", testing::kFlagUtf8, "\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 flag, beyond U+10FFFF", "\xF4\x90\x80\x80", testing::kFlagUtf8, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 flag, four-byte start cut", "\xF0\x9F\x98z", testing::kFlagUtf8, "\uFFFDz"},
      {"UTF-8 flag, stray continuation", "\x80\xBF", testing::kFlagUtf8, "\uFFFD\uFFFD"},
  };
  std::vector<ZipMember> members;
  for (const Case& c : cases) members.push_back(ZipMember(c.raw).with_flags(c.flags));
  auto reader = open_bytes(testing::zip_bytes(members));
  ASSERT_TRUE(reader.has_value());
  // The members were added in the order of the table, so the index of a case is also that of its
  // member.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto entry = reader->by_index(i);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name_raw(), cases[i].raw);
    EXPECT_EQ(entry->name(), cases[i].name);
  }
}

TEST_F(ReaderTest, ManyMembersOpenAndRead) {
  std::vector<ZipMember> members;
  // Names spread over 17 directories, one member in three is stored and the others are deflated.
  // The sizes run from 0 to 299, so empty members come up again and again.
  for (int i = 0; i < 3000; ++i) {
    members.emplace_back(fmt::format("d{}/f{}.txt", i % 17, i),
                         pseudo_random_text(static_cast<std::size_t>(i % 300), static_cast<unsigned>(i)),
                         static_cast<std::uint16_t>(i % 3 == 0 ? 0 : 8));
  }
  auto reader = open_bytes(testing::zip_bytes(members));
  ASSERT_TRUE(reader.has_value());
  ASSERT_EQ(reader->len(), members.size());
  // The condition compares before it counts down, so the body sees 2999 down to 0 and the unsigned
  // index is not used after it wraps.
  for (std::size_t i = members.size(); i-- > 0;) {
    auto entry = reader->by_index(i);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(read_all(*entry).value_or("?"), members[i].data) << i;
  }
}

// Deflate members of 256 KiB of compressed data or more are decompressed ahead
// on a helper thread; the bytes, the errors and their order stay the same.
TEST_F(ReaderTest, LargeMembersGiveTheSameBytesAndErrors) {
  // Random bytes hardly compress, so 3 MiB of them keep the deflate stream large enough to be
  // decompressed ahead. The assertion below guards this: a stream under 256 KiB would leave the
  // helper thread untested without failing.
  std::mt19937 gen(11);
  std::string noise(3u << 20, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  std::string deflated = testing::deflate_raw(noise);
  std::string bzipped = testing::bzip2_compress(noise);
  ASSERT_GT(deflated.size(), 1u << 20);
  std::string bad_bzip2 = bzipped;
  // A place in the last block lets the blocks before it come out whole, which is why at least 2
  // MiB of right data are expected before the error.
  bad_bzip2[bzipped.size() * 9 / 10] ^= 0x10;  // in the last block

  std::vector<ZipMember> members = {
      ZipMember("deflate", noise, testing::kMethodDeflate),
      ZipMember("bzip2", noise, testing::kMethodBzip2).with_raw(bzipped),
      ZipMember("stored", noise),
      ZipMember("deflate-crc", noise, testing::kMethodDeflate).with_crc(5),
      ZipMember("deflate-cut", noise, testing::kMethodDeflate).with_raw(deflated.substr(0, deflated.size() * 2 / 3)),
      ZipMember("bzip2-corrupt", noise, testing::kMethodBzip2).with_raw(bad_bzip2),
  };
  auto reader = open_bytes(testing::zip_bytes(members));
  ASSERT_TRUE(reader.has_value());
  struct Expect {
    const char* error;      // empty: the whole data
    std::size_t at_least;   // bytes before the error
    // This is compared apart from at_least because the number of bytes handed out does not prove
    // them right.
    std::size_t verified;   // of them, equal to the data (a bad bzip2 block is still written out)
  };
  // In the order of members. The wrong checksum still gives the whole data first. The stream cut
  // at two thirds is asked for 1 MiB, well below the roughly 2 MiB it holds, so the test does not
  // depend on the exact place of the cut.
  const Expect expected[] = {
      {"", 0, 0},
      {"", 0, 0},
      {"", 0, 0},
      {kBadChecksum, noise.size(), noise.size()},
      {kBadChecksum, 1u << 20, 1u << 20},
      {"Error { repr: Custom(Custom { kind: InvalidInput, error: Data }) }", 2u << 20, 2u << 20},
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    auto entry = reader->by_index(i);
    ASSERT_TRUE(entry.has_value());
    std::string partial;
    auto data = read_all(*entry, &partial);
    if (expected[i].error[0] == '\0') {
      ASSERT_TRUE(data.has_value()) << data.error();
      // Compared inside EXPECT_TRUE, so a failure does not print megabytes of binary data.
      EXPECT_TRUE(*data == noise);
      continue;
    }
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error(), expected[i].error);
    EXPECT_GE(partial.size(), expected[i].at_least);
    EXPECT_TRUE(partial.compare(0, expected[i].verified, noise, 0, expected[i].verified) == 0);
    EXPECT_LE(partial.size(), noise.size());
  }
  // A member left after one read, then another member, then the first again.
  for (int round = 0; round < 3; ++round) {
    // The entry goes away at the end of each round with nearly all of its data unread, while work
    // ahead of the reader may still be going on. That must neither hang nor disturb the members
    // opened afterwards, which are then read to the end.
    auto first = reader->by_index(0);
    ASSERT_TRUE(first.has_value());
    std::vector<char> buffer(8192);
    ASSERT_EQ(first->read(buffer.data(), buffer.size()).value_or(0), 8192u);
  }
  auto second = reader->by_index(1);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(read_all(*second).value_or("?") == noise);
  auto again = reader->by_index(0);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(read_all(*again).value_or("?") == noise);
}

// Fixes the outer form of each kind of error. The text of an Io error comes from the system's
// error number, here 2, and quotes are part of the format.
TEST(ArchiveErrorTest, DebugTexts) {
  EXPECT_EQ(ArchiveError::io(io::IoError::os(2)).debug_fmt(),
            "Io(Error { repr: Os { code: 2, message: \"No such file or directory\" } })");
  EXPECT_EQ(ArchiveError::invalid("Unsafe member path").debug_fmt(), "InvalidArchive(\"Unsafe member path\")");
  EXPECT_EQ(ArchiveError::unsupported("x").debug_fmt(), "UnsupportedArchive(\"x\")");
  EXPECT_EQ(ArchiveError::file_not_found().debug_fmt(), "FileNotFound");
}

// A message made at run time stays in the error after its text is gone.
TEST(ArchiveErrorTest, KeepsAMessageMadeAtRunTime) {
  std::optional<ArchiveError> error;
  {
    std::string message = fmt::format("member {} is odd", 7);
    error = ArchiveError::invalid(message);
    // Overwriting at the same length changes the characters in place. An error that had merely
    // kept a view of the message would show x's, where freed memory might by chance still hold the
    // old text.
    message.assign(message.size(), 'x');
  }
  EXPECT_EQ(error->debug_fmt(), "InvalidArchive(\"member 7 is odd\")");
}

}  // namespace
}  // namespace kelmo::zip
