// Opens an arbitrary byte string as an archive and reads every member whole.
// Nothing may crash, hang, read out of bounds or allocate without bound.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fs.h"
#include "platform/zip_reader.h"

namespace {

// Decompression bombs are legal input; stop each run after this much output.
constexpr std::size_t kOutputCap = std::size_t(64) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("zip_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  kelmo::fs::File file(fd);
  for (std::size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  auto reader = kelmo::zip::ArchiveReader::open(std::move(file));
  if (!reader) {
    (void)reader.error().debug_fmt();
    return 0;
  }
  std::vector<char> buffer(8192);
  std::size_t total = 0;
  for (std::size_t i = 0; i <= reader->len(); ++i) {
    auto entry = reader->by_index(i);
    if (!entry) {
      (void)entry.error().debug_fmt();
      continue;
    }
    (void)entry->name();
    for (;;) {
      auto n = entry->read(buffer.data(), buffer.size());
      if (!n) {
        (void)n.error().debug();
        break;
      }
      if (*n == 0) break;
      total += *n;
      if (total > kOutputCap) return 0;
    }
  }
  return 0;
}
