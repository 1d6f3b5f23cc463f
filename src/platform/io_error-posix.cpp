/*
 * Builds I/O errors from errno values, bare kinds or cause texts, and renders them as text. The
 * factories fix the representation once, and the three text forms branch on it. A system error
 * keeps its number and takes its kind from the errno mapping, while kind names and descriptions
 * come from one table indexed by kind.
 */
#include "platform/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/text.h"

namespace kelmo::io {
namespace {

// A row is found by position alone, with no range check, so a new ErrorKind needs its row at the
// same place in the table.
struct KindText {
  std::string_view name;
  std::string_view description;
};

// Indexed by ErrorKind.
constexpr KindText kKinds[] = {
    {"NotFound", "entity not found"},
    {"PermissionDenied", "permission denied"},
    {"AlreadyExists", "entity already exists"},
    {"BrokenPipe", "broken pipe"},
    {"TimedOut", "timed out"},
    {"InvalidInput", "invalid input parameter"},
    {"WouldBlock", "operation would block"},
    {"AddrInUse", "address in use"},
    {"AddrNotAvailable", "address not available"},
    {"ConnectionAborted", "connection aborted"},
    {"ConnectionReset", "connection reset"},
    {"NotConnected", "not connected"},
    {"ConnectionRefused", "connection refused"},
    {"InvalidData", "invalid data"},
    {"WriteZero", "write zero"},
    {"Interrupted", "operation interrupted"},
    {"UnexpectedEof", "unexpected end of file"},
    {"Other", "other os error"},
};

}  // namespace

std::string_view kind_name(ErrorKind kind) { return kKinds[static_cast<int>(kind)].name; }
std::string_view kind_description(ErrorKind kind) { return kKinds[static_cast<int>(kind)].description; }

// InvalidData, WriteZero and UnexpectedEof have no errno here and arise only when code names them.
// An unlisted number becomes Other, but IoError::os still keeps the number.
ErrorKind kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EPIPE: return ErrorKind::BrokenPipe;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINVAL: return ErrorKind::InvalidInput;
    case EAGAIN: return ErrorKind::WouldBlock;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ENOTCONN: return ErrorKind::NotConnected;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case EINTR: return ErrorKind::Interrupted;
    default: return ErrorKind::Other;
  }
}

std::string os_message(int code) {
  // This glibc function returns null for a number it does not know, and its text does not depend
  // on the locale.
  const char* text = strerrordesc_np(code);
  if (text == nullptr) return fmt::format("Unknown error {}", code);
  return text;
}

IoError IoError::os(int code) { return IoError(Repr::Os, kind_from_errno(code), code, {}); }
// Call this straight after the failed call, since a later library call may overwrite errno.
IoError IoError::last_os() { return os(errno); }
IoError IoError::simple(ErrorKind kind) { return IoError(Repr::Simple, kind, 0, {}); }
IoError IoError::custom(ErrorKind kind, std::string cause) {
  return IoError(Repr::Custom, kind, 0, std::move(cause));
}

IoError IoError::custom_name(ErrorKind kind, std::string name) {
  return IoError(Repr::Custom, kind, 0, std::move(name), true);
}

std::string IoError::description() const {
  if (repr_ == Repr::Custom) return cause_;
  // The table's text for Other speaks of an os error, which would be false for a bare kind with no
  // errno behind it.
  if (repr_ == Repr::Simple && kind_ == ErrorKind::Other) return "other error";
  return std::string(kind_description(kind_));
}

std::string IoError::display() const {
  switch (repr_) {
    case Repr::Os: return fmt::format("{} (os error {})", os_message(code_), code_);
    case Repr::Custom: return cause_;
    case Repr::Simple: break;
  }
  // Only a bare kind gets here, so its display and description are the same.
  return description();
}

std::string IoError::debug() const {
  switch (repr_) {
    case Repr::Os:
      // Doubled braces are fmt's escape for a literal brace.
      return fmt::format("Error {{ repr: Os {{ code: {}, message: {} }} }}", code_,
                         text::debug_str(os_message(code_)));
    case Repr::Custom:
      if (bare_) {
        // A bare name goes in unquoted, as in "error: X". Otherwise the cause is wrapped in
        // StringError and passed through debug_str.
        return fmt::format("Error {{ repr: Custom(Custom {{ kind: {}, error: {} }}) }}", kind_name(kind_), cause_);
      }
      return fmt::format("Error {{ repr: Custom(Custom {{ kind: {}, error: StringError({}) }}) }}",
                         kind_name(kind_), text::debug_str(cause_));
    case Repr::Simple: break;
  }
  // For a bare NotFound this gives "Error { repr: Kind(NotFound) }".
  return fmt::format("Error {{ repr: Kind({}) }}", kind_name(kind_));
}

}  // namespace kelmo::io
