#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace kelmo::memory {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void advise_huge_pages(char* begin, std::size_t size) {
  if (size < 4 * kHugePage) return;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void reserve_large(std::string& s, std::size_t n) {
  s.reserve(n);
  advise_huge_pages(s.data(), s.capacity());
}

}  // namespace kelmo::memory
