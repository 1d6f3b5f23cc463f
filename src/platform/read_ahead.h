// Decompressed data in blocks of 256 KiB, which the reads are served from. A
// helper thread fills the next blocks while the reads take the finished ones
// (and the caller checks and writes them); without the helper the same blocks
// are filled on the reading thread as they are needed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/io_error.h"
#include "platform/zip_decompress.h"

namespace kelmo::zip {

class ReadAhead {
 public:
  static constexpr std::size_t kBlock = 262144;
  static constexpr std::size_t kFirstBlock = 32768;  // the helper's first, so that the reads start early
  static constexpr std::size_t kBlocks = 3;

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { stop(); }

  /// Serves `source`'s data from now on; with `ahead`, through a helper thread
  /// when one can be had. The blocks are made once and kept for the next data.
  void start(Decompressor& source, bool ahead);
  /// The next block: empty once the data has ended; the data's failure once
  /// the blocks before it were taken.
  [[nodiscard]] std::expected<std::string_view, io::IoError> next();
  /// Hands back the block next() gave, so that it can be filled again.
  void release();
  /// Stops the helper; the source is no longer used.
  void stop();

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t len = 0;
  };

  bool fill(Block& b, std::size_t limit);
  void produce();
  std::expected<std::string_view, io::IoError> end() const;

  Decompressor* source_ = nullptr;
  Block blocks_[kBlocks];
  std::optional<io::IoError> error_;  // served once the blocks before it are taken
  std::thread helper_;
  std::mutex lock_;
  std::condition_variable changed_;
  // A block between consumed_ and produced_ belongs to the reads; the helper
  // fills only the block at produced_, and only while fewer than kBlocks wait.
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;
  bool finished_ = false;  // no block follows produced_: the data ended or failed
  bool stop_ = false;
};

}  // namespace kelmo::zip
