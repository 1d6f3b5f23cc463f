// Feeds arbitrary bytes to the response parser as a server's answer: the head
// (skipping interim 1xx heads as the client does), the body framing, and the
// body decoder in pieces of a size the input chooses, checked against one
// whole-buffer run. A redirect's Location goes through reference resolution.
// Nothing may crash, hang, read out of bounds or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http_parse.h"
#include "platform/url_parse.h"

namespace {

using namespace kelmo::net;

// Bodies are legal at any length; keep each run small.
constexpr std::uint64_t kBodyCap = 1u << 20;

struct Decoded {
  std::string body;
  bool failed = false;
  BodyError error{};
  std::size_t consumed = 0;
  bool done = false;
};

Decoded decode(BodyFraming framing, std::string_view input, std::size_t step) {
  BodyDecoder decoder(framing, kBodyCap);
  Decoded result;
  while (!input.empty() && !decoder.done()) {
    std::string_view piece = input.substr(0, step);
    auto used = decoder.feed(piece, result.body);
    if (!used) {
      result.failed = true;
      result.error = used.error();
      return result;
    }
    if (*used > piece.size()) __builtin_trap();
    if (*used == 0 && !decoder.done()) __builtin_trap();  // no progress: a hang
    result.consumed += *used;
    input.remove_prefix(*used);
  }
  result.done = decoder.done();
  if (!decoder.done()) {
    auto end = decoder.finish();
    if (!end) {
      result.failed = true;
      result.error = end.error();
    }
  }
  return result;
}

// A prefix of the bytes never contradicts the whole: a fault stays a fault, a
// complete head stays the same head.
void check_prefix(std::string_view whole_input, std::size_t cut) {
  auto whole = parse_head(whole_input);
  auto part = parse_head(whole_input.substr(0, cut));
  if (!part) {
    if (whole || whole.error() != part.error()) __builtin_trap();
    return;
  }
  if (*part) {
    if (!whole || !*whole || (*whole)->length != (*part)->length) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 32 + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  check_prefix(input, input.size() / 2);

  std::size_t interim_bytes = 0;
  while (true) {
    auto parsed = parse_head(input);
    if (!parsed || !*parsed) return 0;
    const ParsedHead& head = **parsed;
    if (head.length == 0 || head.length > input.size()) __builtin_trap();
    if (head.head.fields.size() > kMaxHeaderFields) __builtin_trap();
    input.remove_prefix(head.length);
    const std::uint16_t status = head.head.status;
    if (status >= 100 && status < 200 && status != 101) {
      interim_bytes += head.length;
      if (interim_bytes > kMaxHeadBytes) return 0;
      continue;
    }
    (void)content_length(head.head.fields);
    if (const std::string* location = head.head.fields.get("Location")) {
      auto base = url_parse("http://127.0.0.1:8080/a/b?c");
      if (!base) __builtin_trap();
      auto next = url_join(*base, *location);
      if (next && (next->path.empty() || next->path[0] != '/')) __builtin_trap();
    }
    auto framing = body_framing(head.head);
    if (!framing) return 0;
    Decoded pieces = decode(*framing, input, step);
    Decoded whole = decode(*framing, input, input.size() + 1);
    if (pieces.failed != whole.failed || pieces.body != whole.body) __builtin_trap();
    if (pieces.failed && pieces.error != whole.error) __builtin_trap();
    if (!pieces.failed && pieces.consumed != whole.consumed) __builtin_trap();
    if (pieces.body.size() > kBodyCap) __builtin_trap();
    return 0;
  }
}
