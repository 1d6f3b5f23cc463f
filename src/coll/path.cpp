// The walk keeps its own stack of directories instead of recursing, so a deep
// tree needs neither call stack nor descriptors: each directory's entries are
// read whole and the listing closed before any of them is handled (and maybe
// renamed), so a renamed entry is never met again under its new name. A
// renamed directory is entered under its new name; below it each name is
// decoded on its own and joined to its directory's decoded text, because the
// new UTF-8 name decoded again would be no GBK, or worse, valid GBK of other
// characters. Into a pipe or a file the lines are written in blocks; a rename
// line goes out at once.
#include "coll/path.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "coll/transcode.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace kelmo::coll {
namespace {

// The log target of this file; the line:column pair of each of its log lines is
// fixed, the message's identity, not a position in this file (see log_debug).
constexpr std::string_view kTarget = "kelmo::coll::path";

// Where the decoded text of the paths below a directory comes from.
enum class Below : std::uint8_t {
  Whole,   // no directory above was renamed in this run: the whole path is decoded
  Joined,  // the directory's decoded text joined with the name's
  Alone,   // below a renamed directory a name did not decode: printed alone
};

// A path with its decoded text: nullopt when it is printed alone.
struct Named {
  std::string path;
  std::optional<std::string> decoded;
  Below below = Below::Whole;  // for the entries below it
};

struct Frame {
  std::string dir;
  std::string decoded;  // the directory's decoded text, for Below::Joined
  Below below = Below::Whole;
  std::vector<fs::DirEntry> entries;
  std::size_t next = 0;
  std::int64_t counter = 0;  // counter of the directory itself
  dev_t dev = 0;
  ino_t ino = 0;
};

class Walk {
 public:
  // Lines are gathered only where nobody watches them come: not on a terminal,
  // and not between the walk's own log lines.
  explicit Walk(const Paths& paths)
      : paths_(paths),
        gather_(!stdio::out_is_terminal() && !(log::log_enabled() && log::log_filter(kTarget, log::Level::Debug))) {}

  std::expected<void, std::string> run(const std::string& root, std::int64_t counter) {
    Named named{root, decode_whole(root), Below::Whole};
    if (auto r = visit(named, counter, fs::FileType::Unknown); !r) return r;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const fs::DirEntry& entry = top.entries[top.next++];
      Named child = name_entry(top, entry.name);
      log::log_debug(kTarget, 96, 8, [&] { return text::debug_path(child.path) + "\n"; });
      const fs::FileType type = entry.type;
      const std::int64_t child_counter = top.counter - 1;
      // visit may grow the stack: top is not used past this point.
      if (auto r = visit(child, child_counter, type); !r) return r;
    }
    return {};
  }

 private:
  std::optional<std::string> decode_whole(const std::string& path) const {
    if (paths_.charset == CharSet::UTF_8) return std::nullopt;
    auto decoded = decode_bytes(paths_.charset, path);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }

  Named name_entry(const Frame& dir, const std::string& name) const {
    Named named{fs::join(dir.dir, name), std::nullopt, dir.below};
    switch (dir.below) {
      case Below::Whole: named.decoded = decode_whole(named.path); break;
      case Below::Joined:
        if (auto decoded = decode_bytes(paths_.charset, name)) {
          named.decoded = fs::join(dir.decoded, *decoded);
        } else {
          named.below = Below::Alone;
        }
        break;
      case Below::Alone: break;
    }
    return named;
  }

  // Prints (and renames) one path, then opens it as a directory when the walk
  // goes below it, under its new name if it got one. `listed` is the type the
  // listing gave, Unknown if none.
  std::expected<void, std::string> visit(Named& named, std::int64_t counter, fs::FileType listed) {
    auto renamed = print_or_rename(named.path, named.decoded);
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    if (*renamed) {
      named.path = *named.decoded;
      if (named.below == Below::Whole) named.below = Below::Joined;
    }
    if (counter <= 0) return {};
    const std::string& path = named.path;
    // A file or special entry from the listing needs no stat to answer "no".
    if (listed == fs::FileType::File || listed == fs::FileType::Other) return {};
    if (listed == fs::FileType::Symlink && !paths_.link) return {};
    // The directory test follows links; a path that no longer exists or is
    // too long for the system is no directory.
    auto meta = fs::metadata(path);
    if (!meta || !meta->is_dir()) return {};
    const std::string shown = text::debug_path(path);
    if (!paths_.link) {
      auto own = fs::symlink_metadata(path);
      if (!own) return std::unexpected(fmt::format("{} read without symlink fails: {}", shown, own.error().display()));
      if (!own->is_dir()) return {};
    }
    // With --link, a directory already on the way down is not entered again.
    if (paths_.link) {
      for (const Frame& frame : stack_) {
        if (frame.dev == meta->dev && frame.ino == meta->ino) return {};
      }
    }
    // Without --link the listing is opened without following a link, so an
    // entry swapped for a link since the test is not entered.
    auto entries = fs::read_dir(path, paths_.link);
    if (!entries) {
      const std::string why = entries.error().error.description();
      if (entries.error().step == fs::ListStep::Open) {
        return std::unexpected(fmt::format("{} read fails: {}", shown, why));
      }
      return std::unexpected(fmt::format("{}'s entry read fails: {}", shown, why));
    }
    const dev_t dev = meta->dev;
    const ino_t ino = meta->ino;
    stack_.push_back(Frame{std::move(named.path), named.decoded ? std::move(*named.decoded) : std::string(),
                           named.below, std::move(*entries), 0, counter, dev, ino});
    return {};
  }

  // Prints the line of one path, renaming it first where asked; whether it
  // was renamed.
  std::expected<bool, std::string> print_or_rename(const std::string& path,
                                                   const std::optional<std::string>& decoded) {
    const std::size_t line_start = out_.size();
    text::append_debug_str(out_, path);
    if (!decoded) {
      out_ += "\n";
      maybe_flush();
      return false;
    }
    if (!paths_.store || *decoded == path) {
      out_ += " : ";
      text::append_debug_str(out_, *decoded);
      out_ += "\n";
      maybe_flush();
      return false;
    }
    auto moved = fs::rename_noreplace(path, *decoded);
    if (!moved) {
      std::string shown = out_.substr(line_start);
      out_.resize(line_start);
      flush();
      return std::unexpected(fmt::format("{} rename fails: {}", shown, moved.error().description()));
    }
    out_ += " -> ";
    text::append_debug_str(out_, *decoded);
    out_ += "\n";
    // A rename is told at once, so the output never lags behind the disk.
    flush();
    return true;
  }

  void maybe_flush() {
    if (!gather_ || out_.size() >= kFlushAt) flush();
  }

 public:
  /// Writes the lines not yet written.
  void flush() {
    if (out_.empty()) return;
    stdio::out(out_);
    out_.clear();
  }

 private:
  // Lines are gathered up to this size before one write.
  static constexpr std::size_t kFlushAt = 32 * 1024;

  const Paths& paths_;
  const bool gather_;
  std::string out_;
  std::vector<Frame> stack_;
};

}  // namespace

std::expected<void, std::string> paths_check(const Paths& paths) {
  for (const std::string& path : paths.strs) {
    if (!fs::exists(path)) return std::unexpected(fmt::format("Path isn't exits {}", text::debug_str(path)));
  }
  return {};
}

std::expected<void, std::string> decode_path(const std::string& path, std::int64_t counter,
                                             const std::shared_ptr<const Paths>& paths) {
  Walk walk(*paths);
  auto result = walk.run(path, counter);
  walk.flush();
  return result;
}

std::expected<void, std::string> paths_run(Paths paths) {
  log::log_debug(kTarget, 32, 8, [&] { return fmt::format("Config_path: {}\n", paths.debug_fmt()); });
  auto shared = std::make_shared<const Paths>(std::move(paths));
  const std::int64_t depth = shared->depth;
  for (const std::string& path : shared->strs) {
    auto result = decode_path(path, depth, shared);
    if (!result) return result;
  }
  return {};
}

}  // namespace kelmo::coll
