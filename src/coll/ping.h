// The ping command: the host arguments turned into hosts that resolve, then
// one system ping per host, all at once, each reporting when it ends.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "platform/thread_pool.h"

namespace kelmo::coll {

/// Replaces pings.hosts by the pieces of the arguments (split at "/", then at
/// ":" when a piece does not resolve) that resolve; fails on an argument that
/// gives none.
[[nodiscard]] std::expected<void, std::string> pings_check(Pings& pings);

/// Pings every host on a worker of its own and waits for all; always succeeds.
[[nodiscard]] std::expected<void, std::string> pings_run(Pings pings);

/// One host's ping, run on a pool worker.
class PingJob : public pool::Job {
 public:
  PingJob(std::shared_ptr<const Pings> pings, std::size_t index, std::size_t width)
      : pings_(std::move(pings)), index_(index), width_(width) {}
  /// Runs the system ping for the host and reports its result.
  void run() override;

 private:
  std::shared_ptr<const Pings> pings_;
  std::size_t index_;
  std::size_t width_;
};

/// The text followed by blanks up to `width` bytes; never cut.
[[nodiscard]] std::string pad_to_width(std::string_view text, std::size_t width);

/// The system ping's arguments for one host: [-6] -c <count> <host>.
[[nodiscard]] std::vector<std::string> ping_arguments(const Pings& pings, const std::string& host);

/// The lines of a trimmed output text: none for an empty text, else the
/// pieces between line feeds, each trimmed.
[[nodiscard]] std::vector<std::string> output_lines(std::string_view text);

}  // namespace kelmo::coll
