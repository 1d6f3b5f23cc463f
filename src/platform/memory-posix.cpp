#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace kelmo::memory {
namespace {

constexpr std::size_t kHugePage = 2u << 20;

}  // namespace

void reserve_large(std::string& s, std::size_t n) {
  s.reserve(n);
  if (s.capacity() < 2 * kHugePage) return;
  // Advise the whole 2 MiB pages inside the buffer; nothing has touched them yet.
  auto begin = reinterpret_cast<std::uintptr_t>(s.data());
  auto end = begin + s.capacity();
  std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = end & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kelmo::memory
