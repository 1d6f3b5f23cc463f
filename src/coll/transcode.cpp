/*
 * Maps each CharSet to its codec function and turns codec errors into the fixed reason texts that
 * callers put in their messages. Decoding and encoding are strict and stop at the codec's error;
 * only decode_output falls back from one reading to the next and so yields a text for any input.
 */
#include "coll/transcode.h"

#include "platform/codec.h"

namespace kelmo::coll {

namespace {

std::string reason(codec::Error error) {
  switch (error) {
    case codec::Error::kInvalid: return "invalid sequence";
    case codec::Error::kIncomplete: return "incomplete sequence";
    case codec::Error::kUnrepresentable: return "unrepresentable character";
    case codec::Error::kGbkExtension: return "gbk doesn't support gb18030 extensions";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "invalid sequence";
}

std::expected<std::string, std::string> with_reason(codec::Result<std::string> result) {
  if (!result) return std::unexpected(reason(result.error()));
  return std::move(*result);
}

}  // namespace

std::expected<std::string, std::string> decode_bytes(CharSet charset, std::string_view bytes) {
  switch (charset) {
    case CharSet::UTF_8: return with_reason(codec::decode_utf8(bytes));
    case CharSet::UTF_16BE: return with_reason(codec::decode_utf16be(bytes));
    case CharSet::UTF_16LE: return with_reason(codec::decode_utf16le(bytes));
    case CharSet::GBK:
    case CharSet::GB18030: return with_reason(codec::decode_gb18030(bytes));
    case CharSet::HZ: return with_reason(codec::decode_hz(bytes));
    case CharSet::BIG5_2003: return with_reason(codec::decode_big5(bytes));
  }
  return std::unexpected(reason(codec::Error::kInvalid));
}

std::expected<std::string, std::string> encode_text(std::string_view text, CharSet charset) {
  switch (charset) {
    case CharSet::UTF_8: return with_reason(codec::encode_utf8(text));
    case CharSet::UTF_16BE: return with_reason(codec::encode_utf16be(text));
    case CharSet::UTF_16LE: return with_reason(codec::encode_utf16le(text));
    // Unlike decoding, encoding keeps GBK apart from GB18030, so a character that only GB18030 can
    // hold is refused here instead of written.
    case CharSet::GBK: return with_reason(codec::encode_gbk(text));
    case CharSet::GB18030: return with_reason(codec::encode_gb18030(text));
    case CharSet::HZ: return with_reason(codec::encode_hz(text));
    case CharSet::BIG5_2003: return with_reason(codec::encode_big5(text));
  }
  return std::unexpected(reason(codec::Error::kUnrepresentable));
}

std::string decode_output(std::string_view bytes) {
  // The first decoder that accepts the whole input wins, so the order decides how bytes valid in
  // several encodings are read. The list compiles only while the three functions share one
  // signature.
  for (auto decode : {codec::decode_gb18030, codec::decode_big5, codec::decode_hz}) {
    auto text = decode(bytes);
    if (text) return std::move(*text);
  }
  return codec::utf8_lossy(bytes);
}

}  // namespace kelmo::coll
