#include "platform/resolve.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace kelmo::net {
namespace {

std::expected<std::vector<SocketAddress>, io::IoError> lookup(const std::string& host, std::uint16_t port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  hints.ai_flags = flags;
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

}  // namespace

std::expected<std::vector<SocketAddress>, io::IoError> resolve(const std::string& host, std::uint16_t port) {
  // Literal addresses first: they never reach the resolver, so they never wait.
  auto literal = lookup(host, port, AI_NUMERICHOST);
  if (literal) return literal;
  return lookup(host, port, 0);
}

bool resolves(const std::string& host) { return resolve(host, 0).has_value(); }

}  // namespace kelmo::net
