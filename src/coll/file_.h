// The file command: re-encodes the contents of text files.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "config.h"

namespace kelmo::coll {

/// Every argument must be a regular file (links followed).
[[nodiscard]] std::expected<void, std::string> files_check(const Files& files);
/// Handles every file; stops at the first failing one and fails with its
/// message (the run shows it alone).
[[nodiscard]] std::expected<void, std::string> files_run(Files files);
/// One file: read, decode, and show or rewrite it; the error text on failure.
[[nodiscard]] std::expected<void, std::string> recode_file(const std::string& path,
                                                           const std::shared_ptr<const Files>& files);

}  // namespace kelmo::coll
