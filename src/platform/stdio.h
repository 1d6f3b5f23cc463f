// Standard output and standard error without buffering: every report goes out
// whole, in one write loop on the descriptor, under that stream's lock, so the
// reports of concurrent jobs never mix. A descriptor set non-blocking is waited
// on until it takes every byte. SIGPIPE is ignored by the program.
//
// A failed write never stops the work. Standard output remembers its first
// failure and writes nothing after it, so its text is never a copy with a gap;
// at the end of the run end_out() tells that failure, unless it was only the
// reader going away (EPIPE), which ends the output quietly.
#pragma once

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/io_error.h"

namespace kelmo::stdio {

/// Writes all bytes to the descriptor, continuing short writes, retrying
/// interrupted ones and waiting (poll) while a non-blocking descriptor is full.
/// Returns false when a write fails. Standard output goes through out(),
/// out_parts() or OutReport instead, which remember the failure.
bool write_all(int fd, std::string_view bytes);

/// The lock held while a whole report is written to standard error.
std::mutex& err_lock();
/// The lock held while a whole report is written to standard output.
std::mutex& out_lock();

/// One report written to standard output in several steps under one hold of
/// its lock, for a text made a piece at a time.
class OutReport {
 public:
  OutReport() : guard_(out_lock()) {}
  /// Writes the bytes; false when this or an earlier write to standard output
  /// failed (nothing is written after a failure).
  bool write(std::string_view bytes);

 private:
  std::lock_guard<std::mutex> guard_;
};

/// Writes one report to standard output under its lock.
bool out(std::string_view bytes);
/// Writes one report to standard error under its lock.
bool err(std::string_view bytes);
/// Writes one report made of several pieces to standard output under one lock
/// hold, so a large text need not be copied to be framed.
bool out_parts(std::initializer_list<std::string_view> pieces);

/// The first failed write to standard output in this run, if any.
std::optional<io::IoError> out_failure();

/// The end of the run for standard output: where a write to it failed for a
/// reason other than the reader going away, writes "standard output write
/// fails: <display text>" to standard error (once per run) and returns true.
bool end_out();

/// Whether standard output is a terminal.
bool out_is_terminal();

/// Ignores SIGPIPE and SIGXFSZ, so a closed pipe or a file-size limit turns
/// into a failed write (EPIPE, EFBIG).
void ignore_sigpipe();

}  // namespace kelmo::stdio
