// The ip command: ask each IP-echo service in turn and print its answer.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/io_error.h"
#include "platform/url_parse.h"

namespace kelmo::coll {

/// The services of the build (KELMO_IP_SERVICE_1..3), asked in this order.
extern const std::array<std::string_view, 3> kIpServices;

/// Asks the build's services; always succeeds, failures are reported per service.
[[nodiscard]] std::expected<void, std::string> get_ip();
/// The same over the given service URLs; each service's request, redirects
/// and body included, ends within `timeouts.total` (tests shorten it).
[[nodiscard]] std::expected<void, std::string> get_ip(std::span<const std::string_view> services,
                                                      const net::Timeouts& timeouts = {});

/// A TLS-capable client for an "https" URL, else a plain one; the TLS layer's
/// text when its context cannot be made.
[[nodiscard]] std::expected<net::HttpClient, std::string> client_for_url(const net::ParsedUrl& url);
[[nodiscard]] net::HeaderMap new_headers();
void set_user_agent(net::HeaderMap& headers, std::string_view agent);
/// The whole body; an interrupted read is repeated, any other read error is returned.
[[nodiscard]] std::expected<std::string, io::IoError> read_body(net::HttpResponse& response);
/// The bytes as text when they are valid UTF-8.
[[nodiscard]] std::optional<std::string_view> body_text(std::string_view bytes);

}  // namespace kelmo::coll
