// The path command: decodes file and directory names with a charset, prints
// them and, on request, renames the entries; descends into directories.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "config.h"

namespace kelmo::coll {

/// Every argument must exist (links followed).
[[nodiscard]] std::expected<void, std::string> paths_check(const Paths& paths);
/// Walks every argument; stops at the first failure and fails with its message
/// (the run shows it alone, after the lines already written).
[[nodiscard]] std::expected<void, std::string> paths_run(Paths paths);
/// Decodes one path and the tree below it, down to `counter` levels.
[[nodiscard]] std::expected<void, std::string> decode_path(const std::string& path, std::int64_t counter,
                                                           const std::shared_ptr<const Paths>& paths);

}  // namespace kelmo::coll
