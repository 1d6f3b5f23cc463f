// The larger the input and output of one decompressor call, the fewer calls
// end in zlib's slow path and the more back-references are copied within the
// output rather than from the decompressor's window: the compressed data comes
// in pieces of 256 KiB, and a step writes all the room it is given.
#include "platform/zip_decompress.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <new>
#include <string_view>
#include <utility>

#include "platform/zip_reader.h"

namespace kelmo::zip {
namespace {

io::IoError corrupt_deflate() { return io::IoError::custom(io::ErrorKind::InvalidInput, "corrupt deflate stream"); }
io::IoError bzip2_error(const char* name) { return io::IoError::custom_name(io::ErrorKind::InvalidInput, name); }
io::IoError out_of_memory() { return io::IoError::os(ENOMEM); }

Step failed(std::size_t wrote, io::IoError error) { return Step{wrote, Step::Next::Failed, std::move(error)}; }

class Stored final : public Decompressor {
 public:
  void begin(BufferedFile& file, std::uint64_t size) override {
    file_ = &file;
    remaining_ = size;
  }

  Step step(char* out, std::size_t room) override {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining_));
    if (want == 0) return Step{0, Step::Next::Ended, std::nullopt};
    auto n = file_->read(out, want);
    if (!n) return failed(0, n.error());
    if (*n == 0) {
      remaining_ = 0;
      return Step{0, Step::Next::Dry, std::nullopt};
    }
    remaining_ -= *n;
    return Step{*n, Step::Next::More, std::nullopt};
  }

 private:
  BufferedFile* file_ = nullptr;
  std::uint64_t remaining_ = 0;  // bytes not yet taken from the file
};

// A member's compressed bytes, taken from the archive a piece at a time.
class CompressedInput {
 public:
  static constexpr std::size_t kPiece = 262144;

  void begin(BufferedFile& file, std::uint64_t size) {
    file_ = &file;
    remaining_ = size;
    pos_ = len_ = 0;
  }

  // The bytes not yet used, the next piece once they are; empty once the data
  // (or the file) has ended.
  std::expected<std::string_view, io::IoError> next() {
    if (!data_) data_.reset(new (std::nothrow) char[kPiece]);
    if (!data_) return std::unexpected(out_of_memory());
    if (pos_ == len_ && remaining_ > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, remaining_));
      auto n = file_->read(data_.get(), want);
      if (!n) return std::unexpected(n.error());
      remaining_ = *n == 0 ? 0 : remaining_ - *n;  // the file may end before the data does
      pos_ = 0;
      len_ = *n;
    }
    return std::string_view(data_.get() + pos_, len_ - pos_);
  }

  void consume(std::size_t n) { pos_ += n; }

 private:
  BufferedFile* file_ = nullptr;
  std::uint64_t remaining_ = 0;  // bytes not yet taken from the file
  std::unique_ptr<char[]> data_;  // made for the first piece
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// What one library call did with the input it was given.
struct Call {
  std::size_t used = 0;
  Step step;
};

// A compressed stream: the input, the set-up on the first step, and the
// checks every method shares around its library's call.
class Compressed : public Decompressor {
 public:
  void begin(BufferedFile& file, std::uint64_t size) final {
    input_.begin(file, size);
    open_ = false;
  }

  Step step(char* out, std::size_t room) final {
    if (!open_) {
      if (auto opened = open(); !opened) return failed(0, std::move(opened.error()));
      open_ = true;
    }
    auto in = input_.next();
    if (!in) return failed(0, in.error());
    Call call = decompress(*in, out, room);
    input_.consume(call.used);
    if (call.step.next != Step::Next::More) return std::move(call.step);
    if (in->empty()) return Step{call.step.wrote, Step::Next::Dry, std::nullopt};
    // Input was there, yet nothing moved: the stream cannot go on.
    if (call.used == 0 && call.step.wrote == 0) return failed(0, stalled());
    return std::move(call.step);
  }

 protected:
  // Makes or resets the library's state for a member.
  virtual std::expected<void, io::IoError> open() = 0;
  virtual Call decompress(std::string_view in, char* out, std::size_t room) = 0;
  virtual io::IoError stalled() const = 0;

 private:
  CompressedInput input_;
  bool open_ = false;  // set up for this member
};

// The stream is made once and reset for each member, which counts with
// thousands of small members.
class Inflate final : public Compressed {
 public:
  ~Inflate() override {
    if (made_) inflateEnd(&z_);
  }

 private:
  // The parameters are fixed, so only memory can be lacking when these fail.
  std::expected<void, io::IoError> open() override {
    if ((made_ ? inflateReset(&z_) : inflateInit2(&z_, -15)) != Z_OK) return std::unexpected(out_of_memory());
    made_ = true;
    return {};
  }

  Call decompress(std::string_view in, char* out, std::size_t room) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(room);
    int ret = ::inflate(&z_, Z_NO_FLUSH);
    Call call{in.size() - z_.avail_in, Step{room - z_.avail_out, Step::Next::More, std::nullopt}};
    if (ret == Z_STREAM_END) {
      call.step.next = Step::Next::Ended;
    } else if (ret == Z_MEM_ERROR) {
      call.step = failed(call.step.wrote, out_of_memory());  // the window, made on the first call that needs it
    } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
      call.step = failed(call.step.wrote, corrupt_deflate());
    }
    return call;
  }

  io::IoError stalled() const override { return corrupt_deflate(); }

  z_stream z_{};
  bool made_ = false;  // z_ initialised
};

class Bunzip2 final : public Compressed {
 public:
  ~Bunzip2() override { end(); }

  void end() override {
    if (made_) BZ2_bzDecompressEnd(&bz_);
    made_ = false;
  }

 private:
  // The parameters are fixed, so only memory can be lacking when this fails.
  std::expected<void, io::IoError> open() override {
    bz_ = bz_stream{};
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return std::unexpected(out_of_memory());
    made_ = true;
    return {};
  }

  Call decompress(std::string_view in, char* out, std::size_t room) override {
    bz_.next_in = const_cast<char*>(in.data());
    bz_.avail_in = static_cast<unsigned>(in.size());
    bz_.next_out = out;
    bz_.avail_out = static_cast<unsigned>(room);
    int ret = BZ2_bzDecompress(&bz_);
    Call call{in.size() - bz_.avail_in, Step{room - bz_.avail_out, Step::Next::More, std::nullopt}};
    switch (ret) {
      case BZ_OK: break;
      case BZ_STREAM_END: call.step.next = Step::Next::Ended; break;
      case BZ_SEQUENCE_ERROR: call.step = failed(call.step.wrote, bzip2_error("Sequence")); break;
      case BZ_DATA_ERROR: call.step = failed(call.step.wrote, bzip2_error("Data")); break;
      case BZ_DATA_ERROR_MAGIC: call.step = failed(call.step.wrote, bzip2_error("DataMagic")); break;
      case BZ_MEM_ERROR: call.step = failed(call.step.wrote, out_of_memory()); break;
      default: call.step = failed(call.step.wrote, bzip2_error("Param")); break;
    }
    return call;
  }

  io::IoError stalled() const override { return bzip2_error("Data"); }

  bz_stream bz_{};
  bool made_ = false;  // bz_ initialised for this member
};

}  // namespace

std::unique_ptr<Decompressor> make_decompressor(std::uint16_t method) {
  switch (method) {
    case kMethodDeflate: return std::make_unique<Inflate>();
    case kMethodBzip2: return std::make_unique<Bunzip2>();
    default: break;
  }
  return std::make_unique<Stored>();
}

}  // namespace kelmo::zip
