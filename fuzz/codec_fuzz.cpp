// Feeds arbitrary bytes to every decoder and encoder. Nothing may crash or
// read out of bounds; every text that decodes is UTF-8 and, where the same
// charset can represent it, re-encodes to bytes that decode to the same text;
// the lossy reading is UTF-8 and leaves UTF-8 unchanged; the validators and
// the two lossy readings agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "coll/transcode.h"
#include "platform/codec.h"
#include "platform/utf8.h"

namespace {

using kelmo::CharSet;
namespace codec = kelmo::codec;
namespace coll = kelmo::coll;
namespace utf8 = kelmo::utf8;

constexpr CharSet kAll[] = {CharSet::UTF_8, CharSet::UTF_16BE, CharSet::UTF_16LE, CharSet::GBK,
                            CharSet::GB18030, CharSet::HZ, CharSet::BIG5_2003};

void require(bool ok) {
  if (!ok) std::abort();
}

void round_trip(CharSet charset, std::string_view bytes) {
  const auto text = coll::decode_bytes(charset, bytes);
  if (!text) {
    require(text.error() == "invalid sequence" || text.error() == "incomplete sequence");
    return;
  }
  require(utf8::is_valid(*text));
  const auto again = coll::encode_text(*text, charset);
  if (!again) return;  // GBK text with GB18030 extensions, U+E5E5, Big5's Hong Kong codes below A1
  const auto back = coll::decode_bytes(charset, *again);
  require(back.has_value() && *back == *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = utf8::check(bytes).has_value();
  if (utf8::detail::cpu_has_avx2()) require(utf8::detail::is_valid_avx2(bytes) == valid);
  const std::string lossy = codec::utf8_lossy(bytes);
  require(lossy == codec::detail::utf8_lossy_portable(bytes));
  require(utf8::is_valid(lossy));
  require(!valid || lossy == bytes);

  for (CharSet charset : kAll) {
    round_trip(charset, bytes);
    // The bytes as text: refused unless UTF-8; what encodes decodes back.
    const auto encoded = coll::encode_text(bytes, charset);
    if (!valid) {
      require(!encoded.has_value());
      continue;
    }
    if (encoded) {
      const auto back = coll::decode_bytes(charset, *encoded);
      require(back.has_value() && *back == bytes);
    }
  }
  require(utf8::is_valid(coll::decode_output(bytes)));
  return 0;
}
