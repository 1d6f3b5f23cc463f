// An input/output error: a system error (errno), a kind alone, or a kind with a
// cause text. Its three text forms live here, next to the type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmo::io {

enum class ErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  BrokenPipe,
  TimedOut,
  InvalidInput,
  WouldBlock,
  AddrInUse,
  AddrNotAvailable,
  ConnectionAborted,
  ConnectionReset,
  NotConnected,
  ConnectionRefused,
  InvalidData,
  WriteZero,
  Interrupted,
  UnexpectedEof,
  Other,
};

/// Name of a kind as its debug text shows it ("NotFound", "InvalidInput", ...).
std::string_view kind_name(ErrorKind kind);
/// Short description of a kind ("entity not found", ...).
std::string_view kind_description(ErrorKind kind);
/// Kind of a system error number.
ErrorKind kind_from_errno(int code);

class IoError {
 public:
  /// A system error with its errno value.
  static IoError os(int code);
  /// The system error in errno now.
  static IoError last_os();
  /// An error that is only a kind.
  static IoError simple(ErrorKind kind);
  /// An error of the program's own with a cause text.
  static IoError custom(ErrorKind kind, std::string cause);
  /// An error of the program's own whose cause is a bare name (shown as is in
  /// every form), such as a decompressor's error code.
  static IoError custom_name(ErrorKind kind, std::string name);

  ErrorKind kind() const { return kind_; }
  /// errno for a system error, else 0.
  int os_code() const { return code_; }

  /// "entity not found", or the cause text of a custom error.
  std::string description() const;
  /// "No such file or directory (os error 2)", or the cause text.
  std::string display() const;
  /// "Error { repr: Os { code: 2, message: \"No such file or directory\" } }".
  std::string debug() const;

 private:
  enum class Repr : std::uint8_t { Os, Simple, Custom };
  IoError(Repr repr, ErrorKind kind, int code, std::string cause, bool bare = false)
      : repr_(repr), kind_(kind), bare_(bare), code_(code), cause_(std::move(cause)) {}

  Repr repr_;
  ErrorKind kind_;
  bool bare_;  // custom cause shown without StringError(...)
  int code_;
  std::string cause_;
};

/// The system's message for an errno value, without the " (os error N)" suffix.
std::string os_message(int code);

}  // namespace kelmo::io
