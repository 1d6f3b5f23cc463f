// File-system calls of the zip command that the general layer does not offer.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "platform/fs.h"
#include "platform/io_error.h"

namespace kelmo::fs {

/// Opens a file for writing, created when missing and emptied when it exists,
/// unless it is the file with device `dev` and inode `ino` (links followed):
/// that one is left as it is and the result is an error of kind Other.
[[nodiscard]] std::expected<File, io::IoError> create_unless(const std::string& path, dev_t dev, ino_t ino);

/// The text of that error.
inline constexpr char kOutputIsArchive[] = "the output file is the archive being read";

}  // namespace kelmo::fs
