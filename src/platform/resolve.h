// Name resolution: an IPv4 address in dotted decimal form, an IPv6 address,
// or else a host name through the system resolver.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/io_error.h"

namespace kelmo::net {

/// One resolved address, ready for connect().
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = 0;
};

/// The addresses of `host` with `port`, in the resolver's order. A literal
/// address gives itself; a failed lookup gives the resolver's message.
[[nodiscard]] std::expected<std::vector<SocketAddress>, io::IoError> resolve(const std::string& host,
                                                                             std::uint16_t port);

/// Whether `host` resolves (port 0); the addresses are not kept.
[[nodiscard]] bool resolves(const std::string& host);

}  // namespace kelmo::net
