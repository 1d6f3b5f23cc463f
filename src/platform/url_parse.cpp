// A small URL parser after the WHATWG URL Standard's rules for the parts an
// HTTP client needs: special schemes skip their slashes and read "\" as "/",
// hosts are percent-decoded, checked and lower-cased, numeric hosts go through
// the IPv4 number parser, paths lose their dot segments and get the standard's
// percent-encoding. Hosts outside ASCII (IDNA) are refused.
#include "platform/url_parse.h"

#include <arpa/inet.h>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "platform/ascii.h"

namespace kelmo::net {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidIdna = "invalid international domain name";

using ascii::hex_value;
using ascii::is_alpha;
using ascii::is_digit;
using ascii::is_hex_digit;
using ascii::to_lower;

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

enum class EncodeSet { Path, Query, SpecialQuery };

bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c <= 0x1f || c >= 0x7f) return true;
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>': return true;
    case '\'': return set == EncodeSet::SpecialQuery;
    case '?':
    case '^':
    case '`':
    case '{':
    case '}': return set == EncodeSet::Path;
    default: return false;
  }
}

void append_encoded(std::string& out, std::string_view part, EncodeSet set) {
  for (char ch : part) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(ch);
    }
  }
}

bool is_single_dot(std::string_view seg) { return seg == "." || ascii::equal_ignore_case(seg, "%2e"); }
bool is_double_dot(std::string_view seg) {
  return seg == ".." || ascii::equal_ignore_case(seg, ".%2e") || ascii::equal_ignore_case(seg, "%2e.") ||
         ascii::equal_ignore_case(seg, "%2e%2e");
}

// The path without dot segments, percent-encoded, starting with "/".
std::string normalize_path(std::string_view raw) {
  if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::vector<std::string> out;
  const std::vector<std::string_view> segs = ascii::split(raw, '/');
  for (std::size_t k = 0; k < segs.size(); ++k) {
    std::string_view seg = segs[k];
    bool last = k + 1 == segs.size();
    if (is_double_dot(seg)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) out.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, seg, EncodeSet::Path);
      out.push_back(std::move(encoded));
    }
  }
  std::string path;
  for (const std::string& seg : out) {
    path.push_back('/');
    path += seg;
  }
  if (path.empty()) path = "/";
  return path;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// One part of a numeric host: "0x" hex, leading "0" octal, else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && to_lower(part[1]) == 'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex_digit(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffull) value = 0x100000000ull;  // too large anyway; stop growing
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts = ascii::split(host, '.');
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool ends_in_number(std::string_view host) {
  std::string_view last = split_dots(host).back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  if (last.size() < 2 || last[0] != '0' || to_lower(last[1]) != 'x') return false;
  for (char c : last.substr(2)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.size() > 4) return std::unexpected(std::string(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    if (part.empty()) return std::unexpected(std::string(kInvalidIpv4));
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(std::string(kInvalidIpv4));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string(kInvalidIpv4));
  }
  std::size_t n = numbers.size();
  if (numbers.back() >= (1ull << (8 * (5 - n)))) return std::unexpected(std::string(kInvalidIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                     address & 255);
}

std::expected<std::string, std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return std::unexpected(std::string(kEmptyHost));
  if (raw.front() == '[') {
    if (raw.back() != ']') return std::unexpected(std::string(kInvalidIpv6));
    std::string inner(raw.substr(1, raw.size() - 2));
    in6_addr addr{};
    if (::inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return std::unexpected(std::string(kInvalidIpv6));
    char buf[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &addr, buf, sizeof buf);
    return fmt::format("[{}]", buf);
  }
  std::string host = percent_decode(raw);
  for (char& c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::unexpected(std::string(kInvalidIdna));
    if (is_forbidden_domain_char(u)) return std::unexpected(std::string(kInvalidDomainChar));
    c = to_lower(c);
  }
  if (host.empty()) return std::unexpected(std::string(kEmptyHost));
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

std::expected<std::uint16_t, std::string> parse_port(std::string_view raw) {
  std::uint32_t value = 0;
  for (char c : raw) {
    if (!is_digit(c)) return std::unexpected(std::string(kInvalidPort));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::unexpected(std::string(kInvalidPort));
  }
  return static_cast<std::uint16_t>(value);
}

// Leading and trailing C0 controls and spaces go, tabs and line breaks anywhere.
std::string clean_input(std::string_view text) {
  text = ascii::trim_if(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The parts of a reference (RFC 3986, appendix B).
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

Reference split_reference(std::string_view s) {
  Reference ref;
  std::size_t colon = s.find_first_of(":/?#");
  if (colon != std::string_view::npos && colon > 0 && s[colon] == ':' && is_alpha(s[0])) {
    bool valid = true;
    for (char c : s.substr(0, colon)) valid = valid && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.');
    if (valid) {
      ref.scheme = std::string(s.substr(0, colon));
      s.remove_prefix(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    std::size_t end = s.find_first_of("/?#");
    ref.authority = std::string(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  std::size_t end = s.find_first_of("?#");
  ref.path = std::string(s.substr(0, end));
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  if (s.starts_with('?')) {
    s.remove_prefix(1);
    ref.query = std::string(s.substr(0, s.find('#')));
  }
  return ref;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

std::string ParsedUrl::connect_host() const {
  if (host.size() >= 2 && host.front() == '[') return host.substr(1, host.size() - 2);
  return host;
}

std::string ParsedUrl::target() const { return query ? path + "?" + *query : path; }

std::string ParsedUrl::text() const {
  std::string out = scheme + "://" + host;
  if (default_port(scheme) != port) out += fmt::format(":{}", port);
  return out + target();
}

std::expected<ParsedUrl, std::string> url_parse(std::string_view input) {
  const std::string cleaned = clean_input(input);
  std::string_view s = cleaned;

  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(s[0])) return std::unexpected(std::string(kNoBase));
  for (char c : s.substr(0, colon)) {
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::unexpected(std::string(kNoBase));
  }
  ParsedUrl url;
  for (char c : s.substr(0, colon)) url.scheme.push_back(to_lower(c));
  s.remove_prefix(colon + 1);

  const bool special = is_special(url.scheme);
  std::string rest(s);
  if (special) {
    for (char& c : rest) {
      if (c == '?' || c == '#') break;
      if (c == '\\') c = '/';
    }
  }
  s = rest;
  if (special) {
    while (s.starts_with('/')) s.remove_prefix(1);
  } else if (s.starts_with("//")) {
    s.remove_prefix(2);
  } else {
    return std::unexpected(std::string(kEmptyHost));
  }

  std::size_t auth_end = s.find_first_of("/?#");
  std::string_view authority = s.substr(0, auth_end);
  s.remove_prefix(auth_end == std::string_view::npos ? s.size() : auth_end);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host_part = authority;
  std::optional<std::string_view> port_part;
  std::size_t bracket = authority.rfind(']');
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host_part = authority.substr(0, port_colon);
    port_part = authority.substr(port_colon + 1);
  }
  auto host = parse_host(host_part);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);

  std::optional<std::uint16_t> port = default_port(url.scheme);
  if (port_part && !port_part->empty()) {
    auto explicit_port = parse_port(*port_part);
    if (!explicit_port) return std::unexpected(explicit_port.error());
    port = *explicit_port;
  }
  if (!port) return std::unexpected(std::string(kInvalidPort));
  url.port = *port;

  std::size_t path_end = s.find_first_of("?#");
  url.path = normalize_path(s.substr(0, path_end));
  s.remove_prefix(path_end == std::string_view::npos ? s.size() : path_end);
  if (s.starts_with('?')) {
    s.remove_prefix(1);
    std::string query;
    append_encoded(query, s.substr(0, s.find('#')), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    url.query = std::move(query);
  }
  return url;
}

std::expected<ParsedUrl, std::string> url_join(const ParsedUrl& base, std::string_view reference) {
  const std::string cleaned = clean_input(reference);
  Reference ref = split_reference(cleaned);
  // An absolute reference: the parser reads it whole.
  if (ref.scheme) return url_parse(cleaned);
  const std::string& scheme = base.scheme;
  std::string authority;
  std::string path;
  std::optional<std::string> query;
  if (ref.authority) {
    authority = *ref.authority;
    path = ref.path;
    query = ref.query;
  } else {
    authority = base.host;
    if (default_port(base.scheme) != base.port) authority += fmt::format(":{}", base.port);
    if (ref.path.empty()) {
      path = base.path;
      query = ref.query ? ref.query : base.query;
    } else {
      path = ref.path.starts_with('/') ? ref.path : base.path.substr(0, base.path.rfind('/') + 1) + ref.path;
      query = ref.query;
    }
  }
  std::string joined = scheme + "://" + authority + (path.empty() || path.starts_with('/') ? "" : "/") + path;
  if (query) joined += "?" + *query;
  return url_parse(joined);
}

}  // namespace kelmo::net
