// Standard output and standard error without buffering: every report goes out
// whole, in one write loop on the descriptor, under that stream's lock, so the
// reports of concurrent jobs never mix. A descriptor set non-blocking is waited
// on until it takes every byte. Failed writes are ignored (the caller has
// nothing better to do), and SIGPIPE is ignored by the program.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string_view>

namespace kelmo::stdio {

/// Writes all bytes to the descriptor, continuing short writes, retrying
/// interrupted ones and waiting (poll) while a non-blocking descriptor is full.
/// Returns false when a write fails.
bool write_all(int fd, std::string_view bytes);

/// The lock held while a whole report is written to standard error.
std::mutex& err_lock();
/// The lock held while a whole report is written to standard output.
std::mutex& out_lock();

/// Writes one report to standard output under its lock.
bool out(std::string_view bytes);
/// Writes one report to standard error under its lock.
bool err(std::string_view bytes);
/// Writes one report made of several pieces to standard output under one lock
/// hold, so a large text need not be copied to be framed.
bool out_parts(std::initializer_list<std::string_view> pieces);

/// Whether standard output is a terminal.
bool out_is_terminal();

/// Ignores SIGPIPE, so a closed pipe turns into a failed write.
void ignore_sigpipe();

}  // namespace kelmo::stdio
