#include "coll/file_.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include <fmt/format.h>

#include "coll/transcode.h"
#include "platform/codec.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kelmo::coll {
namespace {

// The log target of this file; the line:column pair of each of its log lines is
// fixed, the message's identity, not a position in this file (see log_debug).
constexpr std::string_view kTarget = "kelmo::coll::file_";

// The lossy reading of bytes in another charset can be three times their size,
// so it is made and written a piece at a time (as one report, under the lock).
constexpr std::size_t kLossyPiece = 1 << 20;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where a piece may end: before a byte that is no continuation byte, so no
// sequence (well-formed or not) is split; four continuation bytes in a row
// cannot all belong to one sequence.
std::size_t piece_end(std::string_view bytes, std::size_t end) {
  if (end >= bytes.size()) return bytes.size();
  for (std::size_t back = 0; back < 4 && end - back > 0; ++back) {
    if (!is_continuation(bytes[end - back])) return end - back;
  }
  return end;
}

void show_lossy(std::string_view header, std::string_view bytes) {
  stdio::OutReport report;
  if (!report.write(header)) return;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = piece_end(bytes, start + kLossyPiece);
    if (end <= start) end = std::min(bytes.size(), start + kLossyPiece);
    if (!report.write(codec::utf8_lossy(bytes.substr(start, end - start)))) return;
    start = end;
  }
  report.write("\n\n");
}

// The text of a file: the strict reading, else the lossy UTF-8 one.
struct FileText {
  std::string text;
  bool lossy = false;
};

// Runs one step of a file. Memory that runs out in it is the system error
// ENOMEM in that step's message.
template <class Step>
auto in_step(const std::string& shown, std::string_view name, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("{} {} fails: {}", shown, name, io::IoError::os(ENOMEM).display()));
  }
}

std::expected<FileText, std::string> read_text(const std::string& path, const std::string& shown, const Files& files) {
  auto file = fs::open_read(path);
  if (!file) return std::unexpected(fmt::format("{} open fails: {}", shown, file.error().display()));
  auto bytes = fs::read_all(*file);
  if (!bytes) return std::unexpected(fmt::format("{} read fails: {}", shown, bytes.error().display()));
  // Valid UTF-8 is taken as it is, without a copy.
  std::expected<std::string, std::string> decoded = std::unexpected(std::string());
  if (files.charset != CharSet::UTF_8) decoded = decode_bytes(files.charset, *bytes);
  if (decoded) return FileText{std::move(*decoded)};
  if (utf8::is_valid(*bytes)) return FileText{std::move(*bytes)};
  return FileText{codec::utf8_lossy(*bytes), true};
}

std::expected<std::string, std::string> encode_for(std::string text, const std::string& shown, const Files& files) {
  if (files.charset_out == CharSet::UTF_8) return text;
  auto encoded = encode_text(text, files.charset_out);
  if (!encoded) return std::unexpected(fmt::format("{} encode fails", shown));
  return std::move(*encoded);
}

std::expected<void, std::string> store(const std::string& path, const std::string& shown, const std::string& encoded) {
  auto replaced = fs::replace_contents(path, encoded);
  if (!replaced) {
    fs::ReplaceStep failed = replaced.error().step;
    std::string_view what = failed == fs::ReplaceStep::Create  ? "create"
                            : failed == fs::ReplaceStep::Write ? "write"
                                                               : "flush";
    return std::unexpected(fmt::format("{} {} fails: {}", shown, what, replaced.error().error.display()));
  }
  stdio::out(shown + " rewrite success\n");
  return {};
}

void show(const std::string& shown, const std::string& encoded, const Files& files) {
  if (files.charset_out == CharSet::UTF_8 || utf8::is_valid(encoded)) {
    stdio::out_parts({shown, ": \n", encoded, "\n\n"});
  } else {
    show_lossy(shown + ": \n", encoded);
  }
}

}  // namespace

std::expected<void, std::string> files_check(const Files& files) {
  for (const std::string& path : files.strs) {
    if (!fs::is_file(path)) return std::unexpected(fmt::format("File isn't exits {}", text::debug_str(path)));
  }
  return {};
}

std::expected<void, std::string> recode_file(const std::string& path, const std::shared_ptr<const Files>& files) {
  const std::string shown = text::debug_str(path);
  auto text = in_step(shown, "read", [&] { return read_text(path, shown, *files); });
  if (!text) return std::unexpected(std::move(text.error()));
  if (files->charset == files->charset_out) {
    stdio::out_parts({shown, ": \n", text->text, "\n\n"});
    return {};
  }
  const bool lossy = text->lossy;
  auto encoded = in_step(shown, "encode", [&] { return encode_for(std::move(text->text), shown, *files); });
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  if (files->store) {
    // Rewriting from a lossy reading would replace the undecodable bytes for good.
    if (lossy) return std::unexpected(fmt::format("{} decode fails", shown));
    return in_step(shown, "create", [&] { return store(path, shown, *encoded); });
  }
  return in_step(shown, "encode", [&]() -> std::expected<void, std::string> {
    show(shown, *encoded, *files);
    return {};
  });
}

std::expected<void, std::string> files_run(Files files) {
  log::log_debug(kTarget, 26, 8, [&] { return fmt::format("Config_file_: {}\n", files.debug_fmt()); });
  auto shared = std::make_shared<const Files>(std::move(files));
  for (const std::string& path : shared->strs) {
    auto result = recode_file(path, shared);
    if (!result) return result;
  }
  return {};
}

}  // namespace kelmo::coll
