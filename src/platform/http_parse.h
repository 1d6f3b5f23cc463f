// The response side of HTTP/1.1 without any socket: the head parser, the
// choice of body framing, and an incremental body decoder. The client feeds
// them the bytes it receives; the fuzz target feeds them anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmo::net {

inline constexpr std::size_t kMaxHeaderFields = 100;
// A head may fill an 8 KiB read buffer and 4 KiB for each of the fields it may
// hold: 8192 + 100 * 4096 = 417792 bytes.
inline constexpr std::size_t kMaxHeadBytes = 8192 + kMaxHeaderFields * 4096;
static_assert(kMaxHeadBytes == 417792);
inline constexpr std::uint64_t kMaxBodyBytes = 16u << 20;

/// Header fields in wire order; names compare without regard to case.
class HeaderMap {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  /// Replaces the value of the field with this name in place (dropping any
  /// later fields of the same name), or appends a new field.
  void set(std::string_view name, std::string_view value);
  /// Appends a field even when the name is present (response heads).
  void append(std::string_view name, std::string_view value);
  /// The value of the first field with this name.
  [[nodiscard]] const std::string* get(std::string_view name) const;
  [[nodiscard]] std::vector<std::string_view> get_all(std::string_view name) const;
  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
  [[nodiscard]] std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

/// The items of a comma-separated list field over every field of that name,
/// blanks trimmed, empty items left out.
[[nodiscard]] std::vector<std::string_view> field_items(const HeaderMap& fields, std::string_view name);

enum class HeadError : std::uint8_t {
  Version,   // the status line does not begin with HTTP/1.0 or HTTP/1.1
  Status,    // a malformed status code or status line
  Header,    // a malformed header field or line end
  TooLarge,  // more than kMaxHeaderFields fields, or more than kMaxHeadBytes
};

struct ResponseHead {
  int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  std::uint16_t status = 0;
  std::string reason;
  HeaderMap fields;
};

struct ParsedHead {
  ResponseHead head;
  std::size_t length = 0;  // bytes of the head, its empty line included
};

/// Parses the response head at the start of `bytes`. nullopt: the head is
/// not complete yet (and what there is has no fault). Lines end with CRLF or LF.
[[nodiscard]] std::expected<std::optional<ParsedHead>, HeadError> parse_head(std::string_view bytes);

enum class Framing : std::uint8_t { None, Length, Chunked, UntilClose };

struct BodyFraming {
  Framing kind = Framing::None;
  std::uint64_t length = 0;  // for Framing::Length
};

/// The Content-Length of the fields when it is present and valid (several
/// fields or list items must agree).
[[nodiscard]] std::optional<std::uint64_t> content_length(const HeaderMap& fields);

/// How the body of a response to a GET is delimited: none for 1xx, 204 and
/// 304; chunked when the last transfer coding is chunked; until close for any
/// other transfer coding; else Content-Length; else until close. An invalid
/// Content-Length is HeadError::Header.
[[nodiscard]] std::expected<BodyFraming, HeadError> body_framing(const ResponseHead& head);

enum class BodyError : std::uint8_t {
  UnexpectedEof,  // the connection ended inside the body
  BadChunk,       // malformed chunked framing
  TooLarge,       // more than the body limit
};

/// Decodes a body of one framing from the bytes that follow the head.
class BodyDecoder {
 public:
  explicit BodyDecoder(BodyFraming framing, std::uint64_t max_body = kMaxBodyBytes);

  /// Consumes a prefix of `input`, appending body bytes to `out`; returns the
  /// number of bytes consumed. Stops consuming once the body is done.
  [[nodiscard]] std::expected<std::size_t, BodyError> feed(std::string_view input, std::string& out);
  /// The connection has ended: fine for a body that runs until close or is done.
  [[nodiscard]] std::expected<void, BodyError> finish() const;
  [[nodiscard]] bool done() const { return state_ == State::Done; }

 private:
  enum class State : std::uint8_t {
    Raw,         // Length or UntilClose data
    Size,        // chunk size digits
    SizeTail,    // blanks or extension after the size, up to the line end
    SizeLf,      // after CR of the size line
    Data,        // chunk data
    DataEnd,     // CRLF after chunk data
    DataLf,      // after CR of the data end
    Trailer,     // start of a trailer line
    TrailerLine, // inside a trailer line
    TrailerLf,   // after CR of a trailer line
    Done,
  };

  [[nodiscard]] bool add_body(std::size_t n);
  void end_size_line();
  // Body bytes at the front of `input` (Raw or Data): how many were taken.
  [[nodiscard]] std::expected<std::size_t, BodyError> take_body(std::string_view input, std::string& out);
  // One byte of a chunk's size line, the line end after its data, or the
  // trailer: whether it was taken (false: the next state reads it again).
  [[nodiscard]] std::expected<bool, BodyError> step_size_line(char c);
  [[nodiscard]] std::expected<bool, BodyError> step_data_end(char c);
  [[nodiscard]] std::expected<bool, BodyError> step_trailer(char c);

  BodyFraming framing_;
  std::uint64_t max_body_;
  std::uint64_t delivered_ = 0;
  std::uint64_t remaining_ = 0;  // Length: bytes left; Data: bytes of the chunk left
  std::size_t size_digits_ = 0;
  std::size_t line_bytes_ = 0;     // bytes of the current size line
  std::size_t trailer_bytes_ = 0;  // bytes of all trailer lines
  bool in_extension_ = false;      // after ";" on a size line
  bool trailer_line_empty_ = true;
  State state_;
};

}  // namespace kelmo::net
