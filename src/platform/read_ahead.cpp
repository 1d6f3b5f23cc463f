#include "platform/read_ahead.h"

#include <cerrno>
#include <new>
#include <utility>

namespace kelmo::zip {

void ReadAhead::start(Decompressor& source, bool ahead) {
  source_ = &source;
  std::size_t blocks = ahead ? kBlocks : 1;
  for (std::size_t i = 0; i < blocks; ++i) {
    if (!blocks_[i].data) blocks_[i].data.reset(new (std::nothrow) char[kBlock]);
    if (!blocks_[i].data) {
      // Without room for the read-ahead one block is filled on the reading
      // thread; without that one, the data fails.
      if (i == 0) {
        error_ = io::IoError::os(ENOMEM);
        finished_ = true;
      }
      ahead = false;
      break;
    }
  }
  if (!ahead) return;
  try {
    helper_ = std::thread([this] { produce(); });
  } catch (...) {
    // No thread to be had: the blocks are filled on the reading thread.
  }
}

std::expected<std::string_view, io::IoError> ReadAhead::next() {
  if (!helper_.joinable()) {
    // The first block, filled here each time it has been used up.
    Block& b = blocks_[0];
    if (!finished_) {
      finished_ = fill(b, kBlock);
      if (b.len > 0) return std::string_view(b.data.get(), b.len);
    }
    return end();
  }
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return consumed_ < produced_ || finished_; });
  if (consumed_ == produced_) return end();
  const Block& b = blocks_[consumed_ % kBlocks];
  return std::string_view(b.data.get(), b.len);
}

void ReadAhead::release() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    ++consumed_;
  }
  changed_.notify_all();
}

void ReadAhead::stop() {
  if (helper_.joinable()) {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    helper_.join();
  }
  source_ = nullptr;
  error_.reset();
  produced_ = consumed_ = 0;
  finished_ = stop_ = false;
  for (Block& b : blocks_) b.len = 0;
}

std::expected<std::string_view, io::IoError> ReadAhead::end() const {
  if (error_) return std::unexpected(*error_);
  return std::string_view();
}

// Decompresses into the block as far as it goes: until `limit` bytes are
// there, or the source runs dry, ends or fails (kept in error_). True when no
// block can follow.
bool ReadAhead::fill(Block& b, std::size_t limit) {
  b.len = 0;
  for (;;) {
    Step step = source_->step(b.data.get() + b.len, limit - b.len);
    b.len += step.wrote;
    switch (step.next) {
      case Step::Next::More:
        if (b.len == limit) return false;
        break;
      case Step::Next::Dry: return b.len == 0;
      case Step::Next::Ended: return true;
      case Step::Next::Failed: error_ = std::move(step.error); return true;
    }
  }
}

void ReadAhead::produce() {
  for (;;) {
    std::uint64_t slot = 0;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] { return produced_ - consumed_ < kBlocks || stop_; });
      if (stop_) return;
      slot = produced_;
    }
    Block& b = blocks_[slot % kBlocks];
    // Whatever fails here reaches the reads through error_.
    bool last = true;
    try {
      last = fill(b, slot == 0 ? kFirstBlock : kBlock);
    } catch (const std::bad_alloc&) {
      error_ = io::IoError::os(ENOMEM);
    }
    {
      std::lock_guard guard(lock_);
      if (b.len > 0) ++produced_;
      finished_ = last;
    }
    changed_.notify_all();
    if (last) return;
  }
}

}  // namespace kelmo::zip
