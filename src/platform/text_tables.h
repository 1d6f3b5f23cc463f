// Code point ranges generated from the Unicode Character Database.
#pragma once

#include <cstddef>

namespace kelmo::text {

struct CodeRange {
  char32_t lo;
  char32_t hi;
};

/// Characters a debug text escapes as \u{...}, sorted.
extern const CodeRange kEscapedRanges[];
extern const std::size_t kEscapedRangesSize;
/// Characters of the White_Space property, sorted.
extern const CodeRange kWhiteSpaceRanges[];
extern const std::size_t kWhiteSpaceRangesSize;

}  // namespace kelmo::text
