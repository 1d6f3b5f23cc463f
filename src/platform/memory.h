// Large buffers: the multi-megabyte texts of the file command are touched once
// from end to end, so they are backed by huge pages where the system allows,
// which spares tens of thousands of page faults per 100 MB.
#pragma once

#include <cstddef>
#include <string>

namespace kelmo::memory {

/// Reserves room for n bytes; a large buffer is asked to use huge pages.
void reserve_large(std::string& s, std::size_t n);

}  // namespace kelmo::memory
