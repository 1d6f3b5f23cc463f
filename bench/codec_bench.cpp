// Throughput of the charset codecs (bytes of input per second) on generated
// Chinese text, beside glibc's iconv(3) on the same bytes.
//
// The text: characters drawn with a skewed (Zipf-like) frequency from the
// 3755 common simplified characters of GB2312 (traditional: the 5401 common
// characters of Big5), full-width punctuation every few characters, now and
// then an ASCII word or number, a line break about every 40 characters.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/utf8.h"

namespace {

namespace codec = kelmo::codec;
namespace utf8 = kelmo::utf8;
namespace tables = codec::tables;

// 16 MiB of UTF-8, the least size of each generated text. The encoded inputs differ in size, since
// a Chinese character takes three bytes in UTF-8 but two in GBK or Big5.
constexpr std::size_t kTextBytes = 16 << 20;

// Peels bytes off the low end first, so 0x8CBCEF becomes EF BC 8C. Zero gives an empty string.
std::string unpack(std::uint32_t packed) {
  std::string out;
  for (; packed != 0; packed >>= 8) out += static_cast<char>(packed & 0xFF);
  return out;
}

std::string make_text(bool traditional) {
  std::vector<std::string> chars;
  if (traditional) {
    // Big5 cells are indexed as (lead - 0x81) * 157 plus the trail's position. Leads A4 to C6, the
    // last one only up to trail 7E, span cells 5495 to 10895, which is 5401 cells. Empty cells are
    // skipped, as they would unpack to empty strings.
    for (std::uint32_t p = (0xA4 - 0x81) * 157 + 0; p <= (0xC6 - 0x81) * 157 + (0x7E - 0x40); ++p)
      if (tables::kBig5Utf8[p] != 0) chars.push_back(unpack(tables::kBig5Utf8[p]));
  } else {
    // Forty rows of 94 trails, less the five that row D7 lacks, give 3755 characters. Each lead
    // has 190 cells and 7F is no trail, hence the offset 0x41 for trails above it: A1 is position
    // 96. The mask keeps three UTF-8 bytes and drops the entry's top byte before unpacking.
    for (std::uint32_t row = 0xB0; row <= 0xD7; ++row)
      for (std::uint32_t t = 0xA1; t <= (row == 0xD7 ? 0xF9u : 0xFEu); ++t) chars.push_back(unpack(tables::kGbUtf8[(row - 0x81) * 190 + t - 0x41] & 0xFFFFFF));
  }
  std::mt19937 rng(2024);
  // The shuffle decides which characters become frequent, so frequency doesn't follow table order.
  // The fixed seed repeats the same text on each run with the same standard library.
  std::shuffle(chars.begin(), chars.end(), rng);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const char* words[] = {"2024", "CPU", "Linux", "100", "API", "3.5", "OK", "http"};
  const std::string comma = "\xEF\xBC\x8C", stop = "\xE3\x80\x82";  // U+FF0C U+3002
  std::string text;
  // The last pass starts below the limit and adds one item and perhaps a line break, so the 64
  // spare bytes prevent a reallocation.
  text.reserve(kTextBytes + 64);
  int column = 0;
  while (text.size() < kTextBytes) {
    const double u = unit(rng);
    if (u < 0.04) {
      text += words[rng() % std::size(words)];
    } else if (u < 0.10) {
      text += rng() % 3 == 0 ? stop : comma;
    } else {
      // Cubing pulls draws towards zero: 0.5 becomes 0.125, which is index 469 of 3755, so about
      // half the picks come from the first 470 characters.
      const double z = std::pow(unit(rng), 3.0);  // favours the front of the shuffled list
      text += chars[static_cast<std::size_t>(z * static_cast<double>(chars.size() - 1))];
    }
    // Counts items, not bytes or letters: a whole word is one. From the 40th item on, each has a
    // one in four chance of ending the line.
    if (++column >= 40 && rng() % 4 == 0) {
      text += '\n';
      column = 0;
    }
  }
  return text;
}

// Built on first use and then shared by the benchmarks, which call it before their timed loops.
const std::string& simplified() {
  static const std::string t = make_text(false);
  return t;
}
const std::string& traditional() {
  static const std::string t = make_text(true);
  return t;
}

using Encode = codec::Result<std::string> (*)(std::string_view);
using Decode = codec::Result<std::string> (*)(std::string_view);

// Serves both directions, as Encode and Decode are the same pointer type. Creating and destroying
// the result string is part of the timed work.
void run(benchmark::State& state, Decode f, const std::string& in) {
  for (auto _ : state) {
    auto out = f(in);
    if (!out) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out);
  }
  // Counts the input side: encoded bytes when decoding, UTF-8 bytes when encoding. The two rates
  // of one charset therefore measure different units of text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Decode(benchmark::State& state, Encode encode, Decode decode, bool trad) {
  const std::string bytes = encode(trad ? traditional() : simplified()).value();
  run(state, decode, bytes);
}

void BM_Encode(benchmark::State& state, Encode encode, bool trad) { run(state, encode, trad ? traditional() : simplified()); }

void BM_Utf8Valid(benchmark::State& state) {
  const std::string& text = simplified();
  for (auto _ : state) benchmark::DoNotOptimize(utf8::is_valid(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// GBK text read as UTF-8 is mostly ill-formed, so this times the replacement of bad sequences, not
// the passing of good ones.
void BM_LossyOfGbk(benchmark::State& state) {
  const std::string bytes = codec::encode_gbk(simplified()).value();
  for (auto _ : state) benchmark::DoNotOptimize(codec::utf8_lossy(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// glibc's iconv on the same input, the whole buffer in one call.
void BM_Iconv(benchmark::State& state, const char* from, const char* to, Encode prepare, bool trad) {
  const std::string in = prepare(trad ? traditional() : simplified()).value();
  iconv_t cd = iconv_open(to, from);
  // iconv_open signals failure with -1 cast to the handle type, not with null.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  // Allocated once and reused, so unlike run() the loop doesn't pay for a new output string. GBK
  // to UTF-8 grows two bytes to three, well within the threefold room; a full buffer would make
  // iconv return -1.
  std::string out(in.size() * 3 + 16, '\0');
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts, so they're set afresh for each
    // iteration.
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    // The call with null buffers returns the descriptor to its initial state, so no iteration
    // inherits state from the one before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Stands in the encoder's place where the input is to be the UTF-8 text itself.
codec::Result<std::string> same(std::string_view s) { return std::string(s); }

}  // namespace

// GB18030 extends GBK, so its decoder reads the GBK bytes too. The last argument picks the text:
// true for traditional, as Big5 lacks many simplified characters.
BENCHMARK_CAPTURE(BM_Decode, gbk, codec::encode_gbk, codec::decode_gb18030, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, gb18030, codec::encode_gb18030, codec::decode_gb18030, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, big5, codec::encode_big5, codec::decode_big5, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, hz, codec::encode_hz, codec::decode_hz, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, utf16le, codec::encode_utf16le, codec::decode_utf16le, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, utf16be, codec::encode_utf16be, codec::decode_utf16be, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, utf8, same, codec::decode_utf8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, gbk, codec::encode_gbk, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, gb18030, codec::encode_gb18030, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, big5, codec::encode_big5, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, hz, codec::encode_hz, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, utf16le, codec::encode_utf16le, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, utf8, codec::encode_utf8, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Valid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LossyOfGbk)->Unit(benchmark::kMillisecond);
// The prepare function must yield bytes in the charset named first, or iconv would be timed on
// input it rejects.
BENCHMARK_CAPTURE(BM_Iconv, gbk_to_utf8, "GBK", "UTF-8", codec::encode_gbk, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Iconv, gb18030_to_utf8, "GB18030", "UTF-8", codec::encode_gb18030, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Iconv, big5hkscs_to_utf8, "BIG5-HKSCS", "UTF-8", codec::encode_big5, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Iconv, utf8_to_gbk, "UTF-8", "GBK", same, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Iconv, utf8_to_big5hkscs, "UTF-8", "BIG5-HKSCS", same, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
