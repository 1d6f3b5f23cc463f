// Large buffers: the multi-megabyte texts of the file command are touched once
// from end to end, so they are backed by huge pages where the system allows;
// touching them 4 KiB at a time costs a page fault each, more than the
// conversion itself.
#pragma once

#include <cstddef>
#include <string>

namespace kelmo::memory {

/// Asks for huge pages under the whole 2 MiB pages of a large, untouched buffer
/// (a hint only; small buffers are left alone).
void advise_huge_pages(char* begin, std::size_t size);

/// Reserves room for n bytes; a large buffer is asked to use huge pages.
void reserve_large(std::string& s, std::size_t n);

}  // namespace kelmo::memory
