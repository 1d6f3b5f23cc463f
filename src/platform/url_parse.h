// URLs for the HTTP client: scheme, host, port, path and query of an absolute
// URL, and the resolution of a reference (a redirect's Location) against one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelmo::net {

struct ParsedUrl {
  std::string scheme;                // lower case
  std::string host;                  // lower-case name, dotted IPv4, or IPv6 in brackets
  std::uint16_t port = 0;            // the explicit port, else the scheme's default
  std::string path;                  // starts with "/"
  std::optional<std::string> query;  // without the "?"

  /// The host as the resolver takes it (IPv6 without brackets).
  std::string connect_host() const;
  /// path, then "?" and the query when there is one.
  std::string target() const;
  /// The URL written out again (port shown when it is not the default).
  std::string text() const;
};

/// Default port of a scheme: 80 for "http", 443 for "https", else none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

/// Parses an absolute URL. The error texts name the reason: "empty host",
/// "invalid port number" (also for a scheme without a default port and no
/// port given), "relative URL without a base", "invalid IPv4 address",
/// "invalid IPv6 address", "invalid domain character",
/// "invalid international domain name". A fragment is dropped.
[[nodiscard]] std::expected<ParsedUrl, std::string> url_parse(std::string_view text);

/// Resolves `reference` against `base` (RFC 3986, section 5.2) and parses the result.
[[nodiscard]] std::expected<ParsedUrl, std::string> url_join(const ParsedUrl& base, std::string_view reference);

}  // namespace kelmo::net
