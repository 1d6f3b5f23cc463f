#include "coll/ping.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "coll/transcode.h"
#include "platform/ascii.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/resolve.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace kelmo::coll {
namespace {

// The log target of this file; the line:column pair of each of its log lines is
// fixed, the message's identity, not a position in this file (see log_debug).
constexpr std::string_view kTarget = "kelmo::coll::ping";
constexpr auto kWaitStep = std::chrono::milliseconds(10);

// Tries `piece` (untrimmed) and appends it when it resolves.
bool add_if_resolves(std::string_view piece, std::vector<std::string>& hosts) {
  std::string host(piece);
  if (!net::resolves(host)) return false;
  hosts.push_back(std::move(host));
  return true;
}

// A line the output does not have is shown as an empty text.
std::string_view line_from_end(const std::vector<std::string>& lines, std::size_t back) {
  if (back >= lines.size()) return {};
  return lines[lines.size() - 1 - back];
}

}  // namespace

std::string pad_to_width(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::vector<std::string> ping_arguments(const Pings& pings, const std::string& host) {
  std::vector<std::string> args;
  if (pings._6) args.emplace_back("-6");
  args.emplace_back("-c");
  args.push_back(fmt::format("{}", pings.count));
  args.push_back(host);
  return args;
}

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  for (std::string_view piece : ascii::split(text, '\n')) lines.emplace_back(text::trim(piece));
  return lines;
}

std::expected<void, std::string> pings_check(Pings& pings) {
  std::vector<std::string> result;
  for (const std::string& argument : pings.hosts) {
    std::vector<std::string> found;
    for (std::string_view piece : ascii::split(argument, '/')) {
      if (text::trim(piece).empty()) continue;
      if (add_if_resolves(piece, found)) continue;
      for (std::string_view sub : ascii::split(piece, ':')) {
        if (text::trim(sub).empty()) continue;
        add_if_resolves(sub, found);
      }
    }
    if (found.empty()) return std::unexpected(fmt::format("ARG is't contains reachable domain/ip: {} ", argument));
    for (std::string& host : found) result.push_back(std::move(host));
  }
  pings.hosts = std::move(result);
  return {};
}

std::expected<void, std::string> pings_run(Pings pings) {
  log::log_debug(kTarget, 21, 8, [&] { return pings.debug_fmt() + "\n"; });
  pool::ThreadPool pool;
  pool.set_min_threads(pings.hosts.size());
  (void)pool.run();  // a worker that cannot start is the pool's to report; push still runs every job
  auto shared = std::make_shared<const Pings>(std::move(pings));
  std::size_t width = 0;
  for (const std::string& host : shared->hosts) width = std::max(width, host.size());
  for (std::size_t index = 0; index < shared->hosts.size(); ++index) {
    pool.push(std::make_unique<PingJob>(shared, index, width));
  }
  while (!pool.is_idle()) std::this_thread::sleep_for(kWaitStep);
  shared.reset();
  pool.shutdown();
  return {};
}

void PingJob::run() {
  const Pings& pings = *pings_;
  const std::string& host = pings.hosts[index_];
  auto finished = process::run_captured("ping", ping_arguments(pings, host));
  if (!finished) {
    (void)stdio::err(fmt::format("exec ping fails: {}\n", finished.error().description()));
    pings_.reset();
    return;
  }
  const std::string decoded = decode_output(finished->out);
  const std::string_view output = text::trim(decoded);
  if (finished->code == 0 && !pings.only_line) {
    (void)stdio::out(fmt::format("{}\n\n", output));
  } else if (finished->code == 0) {
    const std::vector<std::string> lines = output_lines(output);
    log::log_debug(kTarget, 120, 4, [&] { return text::debug_str(output) + "\n"; });
    (void)stdio::out(fmt::format("{}: {} -> {}\n", pad_to_width(host, width_), line_from_end(lines, 0),
                                 line_from_end(lines, 2)));
  } else {
    std::vector<std::string> lines = output_lines(output);
    // Linux ping says why it failed on standard error only; the trimming
    // makes its last line the last one that is not blank.
    if (lines.empty()) {
      const std::string why = decode_output(finished->err);
      lines = output_lines(text::trim(why));
    }
    (void)stdio::err(fmt::format("{}: {}\n", pad_to_width(host, width_), line_from_end(lines, 0)));
  }
  pings_.reset();
}

}  // namespace kelmo::coll
