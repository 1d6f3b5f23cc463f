// The ZIP reader's decompressors, one per method. Stored data is read straight
// from the archive into the caller's room; Deflate and BZip2 data is taken in
// pieces of up to 256 KiB (a read at least as large as the archive's 8192-byte
// buffer passes it by) and decompressed with one library call per step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/io_error.h"

namespace kelmo::zip {

class BufferedFile;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodBzip2 = 12;

/// What one step of a decompressor did: the bytes it wrote, and what follows.
struct Step {
  enum class Next : std::uint8_t {
    More,    // the data goes on
    Dry,     // no compressed byte was left (the archive ended before the data)
    Ended,   // the member's data is complete
    Failed,  // the data cannot go on; the bytes written before `error` stand
  };
  std::size_t wrote = 0;
  Next next = Next::More;
  std::optional<io::IoError> error;  // set when Failed
};

/// Decodes one member's data at a time through one method. The reader keeps
/// one per method across members, so its state is made once and reset for
/// each member; nothing is set up before the first step.
class Decompressor {
 public:
  virtual ~Decompressor() = default;
  /// The member's data: the next `size` bytes of `file`.
  virtual void begin(BufferedFile& file, std::uint64_t size) = 0;
  /// Writes the next bytes of the data to `out`, at most `room` (> 0).
  virtual Step step(char* out, std::size_t room) = 0;
  /// Lets go of what the member needed.
  virtual void end() {}
};

/// The decompressor of kMethodStored, kMethodDeflate or kMethodBzip2.
std::unique_ptr<Decompressor> make_decompressor(std::uint16_t method);

}  // namespace kelmo::zip
