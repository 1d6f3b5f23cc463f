#include "platform/resolve.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace kelmo::net {
namespace {

SocketAddress v4_address(const in_addr& addr, std::uint16_t port) {
  SocketAddress out;
  auto* sin = reinterpret_cast<sockaddr_in*>(&out.storage);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(port);
  sin->sin_addr = addr;
  out.length = sizeof(sockaddr_in);
  out.family = AF_INET;
  return out;
}

SocketAddress v6_address(const in6_addr& addr, std::uint16_t port) {
  SocketAddress out;
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  sin6->sin6_addr = addr;
  out.length = sizeof(sockaddr_in6);
  out.family = AF_INET6;
  return out;
}

}  // namespace

std::expected<std::vector<SocketAddress>, io::IoError> resolve(const std::string& host, std::uint16_t port) {
  // Literals first: they need no resolver and never wait.
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return std::vector<SocketAddress>{v4_address(v4, port)};
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::vector<SocketAddress>{v6_address(v6, port)};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM && errno != 0) return std::unexpected(io::IoError::last_os());
    return std::unexpected(io::IoError::custom(io::ErrorKind::Other, ::gai_strerror(rc)));
  }
  std::vector<SocketAddress> out;
  for (addrinfo* it = list; it != nullptr; it = it->ai_next) {
    if (it->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress addr;
    std::memcpy(&addr.storage, it->ai_addr, it->ai_addrlen);
    addr.length = it->ai_addrlen;
    addr.family = it->ai_family;
    out.push_back(addr);
  }
  ::freeaddrinfo(list);
  return out;
}

bool resolves(const std::string& host) { return resolve(host, 0).has_value(); }

}  // namespace kelmo::net
