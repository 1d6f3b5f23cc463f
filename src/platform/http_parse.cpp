// The head parser works on whole lines and is called again as bytes arrive;
// it reports a fault as soon as a complete line (or the start of the status
// line) shows one. The body decoder is a byte-driven state machine, so it
// never needs to look back and holds nothing but counters.
#include "platform/http_parse.h"

#include <algorithm>

#include "platform/ascii.h"

namespace kelmo::net {
namespace {

// Bounds the digits, blanks and extension of one chunk size line, its CR and LF not counted. An
// extension delivers no body bytes, so the body limit alone would let it run on without end.
constexpr std::size_t kMaxChunkLine = 4096;

// Space and colon are not in the set, so "Name : x" and a folded line that starts with a blank
// both fail as HeadError::Header.
bool is_tchar(unsigned char c) {
  if (ascii::is_alnum(static_cast<char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// HTAB, SP, visible ASCII and obs-text.
bool is_field_char(unsigned char c) { return c == '\t' || c == ' ' || (c >= 0x21 && c != 0x7f); }

// Whether a partial first line can still become "HTTP/1.0" or "HTTP/1.1".
bool version_prefix_ok(std::string_view partial) {
  // Comparing only the bytes that have arrived lets "HTT" pass and wait for more, while "SSH"
  // fails at once instead of waiting for a newline.
  std::size_t n = std::min<std::size_t>(partial.size(), 8);
  return std::string_view("HTTP/1.0").substr(0, n) == partial.substr(0, n) ||
         std::string_view("HTTP/1.1").substr(0, n) == partial.substr(0, n);
}

std::expected<void, HeadError> parse_status_line(std::string_view line, ResponseHead& head) {
  if (line.size() < 8 || !(line.starts_with("HTTP/1.0") || line.starts_with("HTTP/1.1"))) {
    return std::unexpected(HeadError::Version);
  }
  head.minor_version = line[7] - '0';
  if (line.size() == 8) return std::unexpected(HeadError::Status);
  // The size test before this keeps line[8] in range. Another byte here means a longer version
  // such as "HTTP/1.10", hence Version and not Status.
  if (line[8] != ' ') return std::unexpected(HeadError::Version);
  // Twelve bytes are the version, a space and three digits. "HTTP/1.1 204" is complete without a
  // reason, but "HTTP/1.1 2040" fails because a space must follow the code.
  if (line.size() < 12) return std::unexpected(HeadError::Status);
  int code = 0;
  for (char c : line.substr(9, 3)) {
    if (!ascii::is_digit(c)) return std::unexpected(HeadError::Status);
    code = code * 10 + (c - '0');
  }
  if (code < 100) return std::unexpected(HeadError::Status);
  head.status = static_cast<std::uint16_t>(code);
  if (line.size() == 12) return {};
  if (line[12] != ' ') return std::unexpected(HeadError::Status);
  std::string_view reason = line.substr(13);
  for (char c : reason) {
    if (!is_field_char(static_cast<unsigned char>(c))) return std::unexpected(HeadError::Status);
  }
  head.reason = std::string(reason);
  return {};
}

std::expected<void, HeadError> parse_field(std::string_view line, HeaderMap& fields) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::unexpected(HeadError::Header);
  std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (!is_tchar(static_cast<unsigned char>(c))) return std::unexpected(HeadError::Header);
  }
  // Blanks go before the check, so "A:  b " stores "b". An empty value is accepted.
  std::string_view value = ascii::trim_spaces_tabs(line.substr(colon + 1));
  for (char c : value) {
    if (!is_field_char(static_cast<unsigned char>(c))) return std::unexpected(HeadError::Header);
  }
  fields.append(name, value);
  return {};
}

}  // namespace

void HeaderMap::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return ascii::equal_ignore_case(f.name, name); });
  if (first == fields_.end()) {
    append(name, value);
    return;
  }
  // The field keeps its place and the spelling of its name. Removal starts one past it, so the
  // value just written survives.
  first->value = std::string(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(),
                               [&](const Field& f) { return ascii::equal_ignore_case(f.name, name); }),
                fields_.end());
}

void HeaderMap::append(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

// The pointer leads into fields_, so a later set or append may leave it dangling.
const std::string* HeaderMap::get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (ascii::equal_ignore_case(f.name, name)) return &f.value;
  }
  return nullptr;
}

// The items are views into the strings of `fields`, valid only while that map lives and is not
// changed.
std::vector<std::string_view> field_items(const HeaderMap& fields, std::string_view name) {
  std::vector<std::string_view> items;
  for (std::string_view value : fields.get_all(name)) {
    for (std::string_view piece : ascii::split(value, ',')) {
      std::string_view item = ascii::trim_spaces_tabs(piece);
      if (!item.empty()) items.push_back(item);
    }
  }
  return items;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Field& f : fields_) {
    if (ascii::equal_ignore_case(f.name, name)) out.push_back(f.value);
  }
  return out;
}

// No state is kept between calls: each one parses from the first byte, so the caller passes
// everything received so far and not just the new part.
std::expected<std::optional<ParsedHead>, HeadError> parse_head(std::string_view bytes) {
  ParsedHead parsed;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    std::size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (first && !version_prefix_ok(bytes.substr(pos))) return std::unexpected(HeadError::Version);
      // Without another newline all the input belongs to the head, so its whole size counts. For a
      // finished line the check below uses the line's end instead, because body bytes may already
      // follow.
      if (bytes.size() > kMaxHeadBytes) return std::unexpected(HeadError::TooLarge);
      return std::optional<ParsedHead>();
    }
    if (nl + 1 > kMaxHeadBytes) return std::unexpected(HeadError::TooLarge);
    std::string_view line = bytes.substr(pos, nl - pos);
    // Only one CR is dropped. After "\r\r\n" a CR stays in the line, and the status or field check
    // refuses it.
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = nl + 1;
    if (first) {
      auto status = parse_status_line(line, parsed.head);
      if (!status) return std::unexpected(status.error());
      first = false;
      continue;
    }
    if (line.empty()) {
      // pos is already past the newline, so length is also the offset of the first body byte.
      parsed.length = pos;
      return std::optional<ParsedHead>(std::move(parsed));
    }
    auto field = parse_field(line, parsed.head.fields);
    if (!field) return std::unexpected(field.error());
    if (parsed.head.fields.size() > kMaxHeaderFields) return std::unexpected(HeadError::TooLarge);
  }
}

std::optional<std::uint64_t> content_length(const HeaderMap& fields) {
  std::optional<std::uint64_t> result;
  for (std::string_view value : fields.get_all("Content-Length")) {
    for (std::string_view piece : ascii::split(value, ',')) {
      std::string_view item = ascii::trim_spaces_tabs(piece);
      // Empty, signed, non-decimal or absurdly long items make the whole field invalid.
      if (item.empty() || item.size() > 19) return std::nullopt;
      // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so n cannot wrap.
      std::uint64_t n = 0;
      for (char c : item) {
        if (!ascii::is_digit(c)) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // "5, 5" gives 5, while "5, 6" makes the whole field invalid.
      if (result && *result != n) return std::nullopt;
      result = n;
    }
  }
  return result;
}

std::expected<BodyFraming, HeadError> body_framing(const ResponseHead& head) {
  if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) {
    return BodyFraming{Framing::None, 0};
  }
  std::vector<std::string_view> codings = field_items(head.fields, "Transfer-Encoding");
  if (!codings.empty()) {
    // Parameters after ';' are cut off before the comparison. "gzip, chunked" is framed by chunks,
    // but "chunked, gzip" runs until close, and in both cases Content-Length is not consulted.
    std::string_view last = ascii::trim_spaces_tabs(codings.back().substr(0, codings.back().find(';')));
    if (ascii::equal_ignore_case(last, "chunked")) return BodyFraming{Framing::Chunked, 0};
    return BodyFraming{Framing::UntilClose, 0};
  }
  // Presence is tested first because content_length gives nullopt both for a missing field and for
  // an invalid one, and only the invalid one is an error.
  if (head.fields.get("Content-Length") != nullptr) {
    std::optional<std::uint64_t> length = content_length(head.fields);
    if (!length) return std::unexpected(HeadError::Header);
    return BodyFraming{Framing::Length, *length};
  }
  return BodyFraming{Framing::UntilClose, 0};
}

BodyDecoder::BodyDecoder(BodyFraming framing, std::uint64_t max_body)
    : framing_(framing), max_body_(max_body), state_(State::Done) {
  switch (framing.kind) {
    case Framing::None: state_ = State::Done; break;
    case Framing::Length:
      remaining_ = framing.length;
      // An empty body must start as Done, since take_body leaves Raw only after it has taken
      // bytes.
      state_ = remaining_ == 0 ? State::Done : State::Raw;
      break;
    case Framing::UntilClose: state_ = State::Raw; break;
    case Framing::Chunked: state_ = State::Size; break;
  }
}

void BodyDecoder::end_size_line() {
  size_digits_ = 0;
  line_bytes_ = 0;
  in_extension_ = false;
  // A size of zero marks the last chunk, and the trailer follows it. remaining_ is kept here
  // because it now counts the chunk's data.
  state_ = remaining_ == 0 ? State::Trailer : State::Data;
}

bool BodyDecoder::add_body(std::size_t n) {
  // delivered_ never exceeds max_body_, so the subtraction cannot wrap, as delivered_ + n could
  // for a huge n.
  if (n > max_body_ - delivered_) return false;
  delivered_ += n;
  return true;
}

std::expected<std::size_t, BodyError> BodyDecoder::feed(std::string_view input, std::string& out) {
  // An announced length beyond the limit fails before any byte is taken.
  if (framing_.kind == Framing::Length && framing_.length > max_body_) return std::unexpected(BodyError::TooLarge);
  std::size_t i = 0;
  while (i < input.size() && state_ != State::Done) {
    if (state_ == State::Raw || state_ == State::Data) {
      auto taken = take_body(input.substr(i), out);
      if (!taken) return std::unexpected(taken.error());
      i += *taken;
      continue;
    }
    std::expected<bool, BodyError> taken;
    switch (state_) {
      case State::Size:
      case State::SizeTail:
      case State::SizeLf: taken = step_size_line(input[i]); break;
      case State::DataEnd:
      case State::DataLf: taken = step_data_end(input[i]); break;
      default: taken = step_trailer(input[i]); break;
    }
    if (!taken) return std::unexpected(taken.error());
    // A byte that was not taken is read again in the new state. That state either takes it or
    // fails, so the loop cannot stall.
    if (*taken) ++i;
  }
  return i;
}

std::expected<std::size_t, BodyError> BodyDecoder::take_body(std::string_view input, std::string& out) {
  // A chunk, or a body of known length, ends after `remaining_` bytes.
  const bool counted = state_ == State::Data || framing_.kind == Framing::Length;
  std::size_t n = input.size();
  if (counted) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
  // The limit is checked before the append, so a piece that would cross it adds nothing to `out`.
  // Bytes appended earlier in the same feed stay there.
  if (!add_body(n)) return std::unexpected(BodyError::TooLarge);
  out.append(input.substr(0, n));
  if (counted) {
    remaining_ -= n;
    // remaining_ is zero when a chunk ends, which the next size line relies on, as it adds its
    // digits to the old value.
    if (remaining_ == 0) state_ = state_ == State::Data ? State::DataEnd : State::Done;
  }
  return n;
}

std::expected<bool, BodyError> BodyDecoder::step_size_line(char c) {
  const auto bad = std::unexpected(BodyError::BadChunk);
  if (state_ == State::Size) {
    const int digit = ascii::hex_value(c);
    if (digit < 0) {
      // A size line needs at least one digit, so an empty line where a size is due is malformed.
      if (size_digits_ == 0) return bad;
      state_ = State::SizeTail;
      return false;
    }
    // Sixteen hex digits fill 64 bits exactly, and a seventeenth would push the top digit out.
    // Leading zeros count too.
    if (size_digits_ == 16) return bad;
    // For "1a" this gives 1, then 1 * 16 + 10 = 26.
    remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(digit);
    ++size_digits_;
    ++line_bytes_;
    return true;
  }
  if (state_ == State::SizeLf) {
    if (c != '\n') return bad;
    end_size_line();
    return true;
  }
  if (c == '\r') {
    state_ = State::SizeLf;
  } else if (c == '\n') {
    end_size_line();
  } else {
    // The flag is set before the two tests below, so the ';' itself passes them. Before it only
    // blanks may follow the digits: "1a ;x" is accepted and "1a x" is not.
    if (c == ';') in_extension_ = true;
    if (!in_extension_ && !ascii::is_space_or_tab(c)) return bad;
    if (in_extension_ && static_cast<unsigned char>(c) < 0x20 && c != '\t') return bad;
    if (++line_bytes_ > kMaxChunkLine) return bad;
  }
  return true;
}

std::expected<bool, BodyError> BodyDecoder::step_data_end(char c) {
  if (c == '\r' && state_ == State::DataEnd) {
    state_ = State::DataLf;
    return true;
  }
  // A chunk's data may end with CRLF or a bare LF. Any other byte means that the announced size
  // and the data disagree.
  if (c != '\n') return std::unexpected(BodyError::BadChunk);
  state_ = State::Size;
  return true;
}

std::expected<bool, BodyError> BodyDecoder::step_trailer(char c) {
  switch (state_) {
    case State::Trailer:
      if (c == '\n') {
        state_ = State::Done;
        return true;
      }
      if (c == '\r') {
        trailer_line_empty_ = true;
        state_ = State::TrailerLf;
        return true;
      }
      // The first byte of a trailer line is left for TrailerLine, which counts it towards the
      // limit.
      trailer_line_empty_ = false;
      state_ = State::TrailerLine;
      return false;
    case State::TrailerLine:
      if (c == '\n') {
        state_ = State::Trailer;
      } else if (c == '\r') {
        state_ = State::TrailerLf;
      } else if (++trailer_bytes_ > kMaxHeadBytes) {
        return std::unexpected(BodyError::BadChunk);
      }
      return true;
    default:  // TrailerLf
      if (c != '\n') return std::unexpected(BodyError::BadChunk);
      // TrailerLf is reached from an empty line and from a filled one, and the flag tells them
      // apart: only the empty line ends the body.
      state_ = trailer_line_empty_ ? State::Done : State::Trailer;
      return true;
  }
}

std::expected<void, BodyError> BodyDecoder::finish() const {
  if (state_ == State::Done) return {};
  // Such a body never reaches Done by itself, so the end of the connection is its normal end. A
  // chunked body cut off before the trailer's empty line is still an error.
  if (framing_.kind == Framing::UntilClose) return {};
  return std::unexpected(BodyError::UnexpectedEof);
}

}  // namespace kelmo::net
