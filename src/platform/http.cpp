// Sockets stay non-blocking. Every wait, for a connection, a read or a write,
// plain or when OpenSSL wants to read or write, is one poll of at most the
// connect or idle time-out and never past the request's deadline: a server
// that trickles a byte now and then cannot hold a request, its redirects and
// its body beyond that deadline.
// Heads are re-parsed only when a new line end arrives, so a server sending a
// byte at a time costs one parse per line, not one per byte.
#include "platform/http.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include "platform/ascii.h"
#include "platform/openssl_library.h"
#include "platform/resolve.h"
#include "platform/unique_fd.h"

namespace kelmo::net {

struct TlsConnector::Context {
  SSL_CTX* ctx = nullptr;
  ~Context() { openssl().SSL_CTX_free(ctx); }
};

namespace {

constexpr std::size_t kMaxIdleConnections = 5;

std::string openssl_error_text() {
  unsigned long code = openssl().ERR_get_error();
  openssl().ERR_clear_error();
  if (code == 0) return "TLS error";
  char buf[256];
  openssl().ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

using Clock = std::chrono::steady_clock;

io::IoError timed_out() { return io::IoError::os(ETIMEDOUT); }

// Waits until the descriptor is ready for `events`, for at most `longest` and
// never past `deadline`.
std::expected<void, io::IoError> wait_ready(int fd, short events, std::chrono::milliseconds longest,
                                            Clock::time_point deadline) {
  const Clock::time_point end = std::min(Clock::now() + longest, deadline);
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return std::unexpected(timed_out());
    pollfd pfd{fd, events, 0};
    int rc = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (rc < 0 && errno != EINTR) return std::unexpected(io::IoError::last_os());
    if (rc > 0) return {};
  }
}

io::IoError body_error(BodyError error) {
  switch (error) {
    case BodyError::UnexpectedEof:
      return io::IoError::custom(io::ErrorKind::UnexpectedEof, "connection closed before the end of the body");
    case BodyError::BadChunk: return io::IoError::custom(io::ErrorKind::InvalidData, "invalid chunked body");
    case BodyError::TooLarge:
      return io::IoError::custom(io::ErrorKind::InvalidData,
                                 fmt::format("response body is larger than {} MiB", kMaxBodyBytes >> 20));
  }
  return io::IoError::simple(io::ErrorKind::Other);
}

bool is_ip_literal(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::string host_field(const ParsedUrl& url) {
  if (url.port == 80 || url.port == 443) return url.host;
  return fmt::format("{}:{}", url.host, url.port);
}

std::string connection_key(const ParsedUrl& url) { return fmt::format("{}:{}", url.host, url.port); }

bool is_interim(std::uint16_t status) { return status >= 100 && status < 200 && status != 101; }

bool asks_close(const ResponseHead& head) {
  for (std::string_view item : field_items(head.fields, "Connection")) {
    if (ascii::equal_ignore_case(item, "close")) return true;
  }
  return false;
}

// Connects one address within the time-out and the deadline; the socket stays non-blocking.
std::expected<io::UniqueFd, io::IoError> connect_address(const SocketAddress& addr,
                                                         std::chrono::milliseconds timeout,
                                                         Clock::time_point deadline) {
  io::UniqueFd fd(::socket(addr.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.is_open()) return std::unexpected(io::IoError::last_os());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.storage), addr.length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(io::IoError::last_os());
    if (auto ready = wait_ready(fd.get(), POLLOUT, timeout, deadline); !ready) return std::unexpected(ready.error());
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return std::unexpected(io::IoError::last_os());
    if (error != 0) return std::unexpected(io::IoError::os(error));
  }
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

// One TCP connection, with TLS on top when ssl_ is set. Its waits end after
// the idle time-out and at the deadline of the request that uses it.
class Connection {
 public:
  Connection(io::UniqueFd fd, std::string key, std::chrono::milliseconds idle, Clock::time_point deadline)
      : fd_(std::move(fd)), key_(std::move(key)), idle_(idle), deadline_(deadline) {}
  ~Connection() {
    // The TLS state goes before the socket it sits on.
    if (ssl_ != nullptr) openssl().SSL_free(ssl_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& key() const { return key_; }
  /// A kept connection serves the next request within that request's deadline.
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  std::string buffer;  // bytes received and not consumed yet

  std::expected<void, HttpError> start_tls(SSL_CTX* ctx, const std::string& host) {
    openssl().ERR_clear_error();
    ssl_ = openssl().SSL_new(ctx);
    if (ssl_ == nullptr) return std::unexpected(HttpError::tls(openssl_error_text()));
    openssl().SSL_set_fd(ssl_, fd_.get());
    if (is_ip_literal(host)) {
      openssl().X509_VERIFY_PARAM_set1_ip_asc(openssl().SSL_get0_param(ssl_), host.c_str());
    } else {
      openssl().SSL_set_tlsext_host_name(ssl_, host.c_str());
      openssl().SSL_set1_host(ssl_, host.c_str());
    }
    while (true) {
      errno = 0;
      int rc = openssl().SSL_connect(ssl_);
      if (rc == 1) return {};
      int error = openssl().SSL_get_error(ssl_, rc);
      if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (auto ready = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ready) {
          return std::unexpected(HttpError::tls(ready.error().display()));
        }
        continue;
      }
      long verify = openssl().SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        openssl().ERR_clear_error();
        return std::unexpected(HttpError::tls(
            fmt::format("certificate verify failed: {}", openssl().X509_verify_cert_error_string(verify))));
      }
      if (error == SSL_ERROR_SYSCALL && openssl().ERR_peek_error() == 0) {
        if (errno != 0) return std::unexpected(HttpError::tls(io::IoError::last_os().display()));
        return std::unexpected(HttpError::tls("connection closed during the TLS handshake"));
      }
      return std::unexpected(HttpError::tls(openssl_error_text()));
    }
  }

  std::expected<void, io::IoError> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      if (ssl_ != nullptr) {
        openssl().ERR_clear_error();
        errno = 0;
        int n =
            openssl().SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        auto failure = ssl_failure(n);
        if (!failure) continue;  // interrupted, or waited until it can go on
        return std::unexpected(*failure);
      }
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(io::IoError::last_os());
      if (auto ready = wait(POLLOUT); !ready) return std::unexpected(ready.error());
    }
    return {};
  }

  /// Some bytes, or 0 at the end of the stream.
  std::expected<std::size_t, io::IoError> read_some(char* buf, std::size_t size) {
    while (true) {
      if (ssl_ != nullptr) {
        openssl().ERR_clear_error();
        errno = 0;
        int n = openssl().SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (n > 0) return static_cast<std::size_t>(n);
        int error = openssl().SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error == SSL_ERROR_SYSCALL && errno == 0 && openssl().ERR_peek_error() == 0) return 0;
        auto failure = ssl_failure(n);
        if (!failure) continue;
        return std::unexpected(*failure);
      }
      ssize_t n = ::recv(fd_.get(), buf, size, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(io::IoError::last_os());
      if (auto ready = wait(POLLIN); !ready) return std::unexpected(ready.error());
    }
  }

 private:
  std::expected<void, io::IoError> wait(short events) { return wait_ready(fd_.get(), events, idle_, deadline_); }

  // The error of a failed SSL_read/SSL_write; nullopt when it was interrupted
  // or the socket became ready for what OpenSSL wants to do next.
  std::optional<io::IoError> ssl_failure(int rc) {
    int saved = errno;
    int error = openssl().SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      auto ready = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
      if (!ready) return ready.error();
      return std::nullopt;
    }
    if (error == SSL_ERROR_SYSCALL && openssl().ERR_peek_error() == 0) {
      if (saved == EINTR) return std::nullopt;
      if (saved == EAGAIN || saved == EWOULDBLOCK) return timed_out();
      if (saved != 0) return io::IoError::os(saved);
      return io::IoError::simple(io::ErrorKind::UnexpectedEof);
    }
    return io::IoError::custom(io::ErrorKind::Other, openssl_error_text());
  }

  io::UniqueFd fd_;
  SSL* ssl_ = nullptr;
  std::string key_;
  std::chrono::milliseconds idle_;
  Clock::time_point deadline_;
};

namespace {

struct HeadFailure {
  HttpError error;
  bool stale;  // nothing at all came back: a kept connection the server had closed
};

std::expected<ResponseHead, HeadFailure> read_head(Connection& conn) {
  std::size_t interim_bytes = 0;
  std::size_t scanned = 0;  // bytes already searched for a line end
  bool received = !conn.buffer.empty();
  char chunk[16384];
  while (true) {
    if (conn.buffer.find('\n', scanned) != std::string::npos || conn.buffer.size() > kMaxHeadBytes) {
      auto parsed = parse_head(conn.buffer);
      if (!parsed) return std::unexpected(HeadFailure{HttpError::head(parsed.error()), false});
      if (*parsed) {
        conn.buffer.erase(0, (*parsed)->length);
        scanned = 0;
        if (!is_interim((*parsed)->head.status)) return std::move((*parsed)->head);
        // 100 Continue and its kind: skip it and read the next head, within one head's room.
        interim_bytes += (*parsed)->length;
        if (interim_bytes > kMaxHeadBytes) return std::unexpected(HeadFailure{HttpError::head(HeadError::TooLarge), false});
        continue;
      }
    }
    scanned = conn.buffer.size();
    auto n = conn.read_some(chunk, sizeof chunk);
    if (!n) {
      const io::ErrorKind kind = n.error().kind();
      bool stale = !received && (kind == io::ErrorKind::ConnectionReset || kind == io::ErrorKind::BrokenPipe);
      return std::unexpected(HeadFailure{HttpError::io(n.error()), stale});
    }
    if (*n == 0) {
      // The bytes so far may still show what is wrong with them.
      auto parsed = parse_head(conn.buffer);
      if (!parsed) return std::unexpected(HeadFailure{HttpError::head(parsed.error()), false});
      auto eof = io::IoError::custom(io::ErrorKind::UnexpectedEof, "connection closed before the response head ended");
      return std::unexpected(HeadFailure{HttpError::io(eof), !received});
    }
    received = true;
    conn.buffer.append(chunk, *n);
  }
}

// Reads a redirect's short body to its end so the connection can carry the next request.
bool drain_for_reuse(Connection& conn, BodyFraming framing) {
  if (framing.kind == Framing::UntilClose) return false;
  if (framing.kind == Framing::Length && framing.length > kMaxBodyReserve) return false;
  BodyDecoder decoder(framing, kMaxBodyReserve);
  std::string sink;
  char chunk[16384];
  while (!decoder.done()) {
    if (!conn.buffer.empty()) {
      auto used = decoder.feed(conn.buffer, sink);
      if (!used) return false;
      conn.buffer.erase(0, *used);
      sink.clear();
      continue;
    }
    auto n = conn.read_some(chunk, sizeof chunk);
    if (!n || *n == 0) return false;
    conn.buffer.append(chunk, *n);
  }
  return conn.buffer.empty();
}

// Sends the request and reads the head of its answer.
std::expected<ResponseHead, HeadFailure> send_and_read_head(Connection& conn, std::string_view request) {
  auto written = conn.write_all(request);
  // A kept connection that cannot take the request is stale: open a new one.
  if (!written) return std::unexpected(HeadFailure{HttpError::io(written.error()), true});
  return read_head(conn);
}

// Connects to the URL's host, trying its addresses in turn, with TLS when a context is given.
std::expected<std::unique_ptr<Connection>, HttpError> open_connection(const ParsedUrl& url, const Timeouts& timeouts,
                                                                      Clock::time_point deadline, SSL_CTX* tls) {
  auto addrs = resolve(url.connect_host(), url.port);
  if (!addrs) return std::unexpected(HttpError::io(addrs.error()));
  if (addrs->empty()) {
    return std::unexpected(
        HttpError::io(io::IoError::custom(io::ErrorKind::InvalidInput, "could not resolve to any addresses")));
  }
  std::optional<io::IoError> last_error;
  for (const SocketAddress& addr : *addrs) {
    auto fd = connect_address(addr, timeouts.connect, deadline);
    if (!fd) {
      last_error = fd.error();
      continue;
    }
    auto conn = std::make_unique<Connection>(std::move(*fd), connection_key(url), timeouts.idle, deadline);
    if (tls != nullptr) {
      auto started = conn->start_tls(tls, url.connect_host());
      if (!started) return std::unexpected(started.error());
    }
    return conn;
  }
  return std::unexpected(HttpError::io(*last_error));
}

std::unique_ptr<Connection> take_idle(std::vector<std::unique_ptr<Connection>>& idle, const std::string& key) {
  for (auto it = idle.begin(); it != idle.end(); ++it) {
    if ((*it)->key() != key) continue;
    std::unique_ptr<Connection> conn = std::move(*it);
    idle.erase(it);
    return conn;
  }
  return nullptr;
}

void keep_idle(std::vector<std::unique_ptr<Connection>>& idle, std::unique_ptr<Connection> conn) {
  if (idle.size() == kMaxIdleConnections) idle.erase(idle.begin());
  idle.push_back(std::move(conn));
}

}  // namespace

HttpError HttpError::url(std::string text) { return HttpError(std::move(text)); }
HttpError HttpError::io(io::IoError error) { return HttpError(error.display()); }
HttpError HttpError::tls(std::string text) { return HttpError(std::move(text)); }
HttpError HttpError::too_many_redirects() {
  return HttpError(fmt::format("too many redirects (more than {})", kMaxRedirects));
}

HttpError HttpError::head(HeadError error) {
  switch (error) {
    case HeadError::Version: return HttpError("Invalid HTTP version specified");
    case HeadError::Status: return HttpError("Invalid Status provided");
    case HeadError::Header: return HttpError("Invalid Header provided");
    case HeadError::TooLarge: return HttpError("Message head is too large");
  }
  return HttpError("Invalid Header provided");
}

std::string HttpError::display() const { return text_; }

std::expected<TlsConnector, std::string> TlsConnector::make() {
  if (auto loaded = load_openssl(); !loaded) return std::unexpected(loaded.error());
  openssl().ERR_clear_error();
  auto context = std::make_shared<Context>();
  context->ctx = openssl().SSL_CTX_new(openssl().TLS_client_method());
  if (context->ctx == nullptr) return std::unexpected(openssl_error_text());
  SSL_CTX* ctx = context->ctx;
  const OpenSslLibrary& ssl = openssl();
  if (ssl.SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1 ||
      ssl.SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 || ssl.SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return std::unexpected(openssl_error_text());
  }
  openssl().SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Many servers end a body by closing without close_notify.
  openssl().SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  TlsConnector connector;
  connector.context_ = std::move(context);
  return connector;
}

HttpClient HttpClient::plain() { return HttpClient(); }

HttpClient HttpClient::with_tls(TlsConnector tls) {
  HttpClient client;
  client.tls_ = std::move(tls);
  return client;
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpRequest HttpClient::get(const ParsedUrl& url) { return HttpRequest(*this, url); }

HttpRequest& HttpRequest::headers(HeaderMap fields) {
  fields_ = std::move(fields);
  return *this;
}

std::string request_bytes(const ParsedUrl& url, const HeaderMap& fields) {
  HeaderMap wire;
  wire.set("Host", host_field(url));
  for (const HeaderMap::Field& field : fields.fields()) wire.set(field.name, field.value);
  std::string out = fmt::format("GET {} HTTP/1.1\r\n", url.target());
  for (const HeaderMap::Field& field : wire.fields()) out += fmt::format("{}: {}\r\n", field.name, field.value);
  out += "\r\n";
  return out;
}

std::expected<HttpResponse, HttpError> HttpRequest::send() {
  HttpClient& client = *client_;
  ParsedUrl url = url_;
  int redirects = 0;
  // One deadline for the whole request: every redirect and the final body.
  const Clock::time_point deadline = Clock::now() + client.timeouts_.total;
  while (true) {
    if (!client.tls_ && url.scheme != "http") {
      return std::unexpected(HttpError::io(io::IoError::custom(io::ErrorKind::InvalidInput, "Invalid scheme for Http")));
    }
    const std::string request = request_bytes(url, fields_);
    std::optional<ResponseHead> head;
    std::unique_ptr<Connection> conn = take_idle(client.idle_, connection_key(url));
    if (conn) {
      conn->set_deadline(deadline);
      auto got = send_and_read_head(*conn, request);
      if (got) {
        head = std::move(*got);
      } else if (got.error().stale) {
        conn.reset();
      } else {
        return std::unexpected(got.error().error);
      }
    }
    if (!conn) {
      SSL_CTX* tls = client.tls_ && url.scheme == "https" ? client.tls_->context_->ctx : nullptr;
      auto opened = open_connection(url, client.timeouts_, deadline, tls);
      if (!opened) return std::unexpected(opened.error());
      conn = std::move(*opened);
      auto got = send_and_read_head(*conn, request);
      if (!got) return std::unexpected(got.error().error);
      head = std::move(*got);
    }

    auto framing = body_framing(*head);
    if (!framing) return std::unexpected(HttpError::head(framing.error()));
    const std::string* location = head->fields.get("Location");
    if (head->status >= 300 && head->status <= 399 && location != nullptr) {
      auto next = url_join(url, *location);
      if (next) {
        if (redirects == kMaxRedirects) return std::unexpected(HttpError::too_many_redirects());
        ++redirects;
        // Only the plain client keeps connections, and only those it could read to the end.
        if (!client.tls_ && head->minor_version == 1 && !asks_close(*head) && drain_for_reuse(*conn, *framing)) {
          keep_idle(client.idle_, std::move(conn));
        }
        url = std::move(*next);
        continue;
      }
    }
    return HttpResponse(std::move(*head), std::move(url), std::move(conn), *framing);
  }
}

HttpResponse::HttpResponse(ResponseHead head, ParsedUrl url, std::unique_ptr<Connection> connection,
                           BodyFraming framing)
    : head_(std::move(head)), url_(std::move(url)), connection_(std::move(connection)), decoder_(framing) {}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::expected<std::size_t, io::IoError> HttpResponse::read(char* buf, std::size_t size) {
  char chunk[16384];
  while (true) {
    if (pending_pos_ < pending_.size()) {
      std::size_t n = std::min(size, pending_.size() - pending_pos_);
      std::copy_n(pending_.data() + pending_pos_, n, buf);
      pending_pos_ += n;
      return n;
    }
    pending_.clear();
    pending_pos_ = 0;
    if (decoder_.done() || size == 0) return 0;
    Connection& conn = *connection_;
    if (!conn.buffer.empty()) {
      auto used = decoder_.feed(conn.buffer, pending_);
      if (!used) return std::unexpected(body_error(used.error()));
      conn.buffer.erase(0, *used);
      continue;
    }
    // A body announced beyond the cap fails before waiting for any byte of it.
    if (auto checked = decoder_.feed({}, pending_); !checked) return std::unexpected(body_error(checked.error()));
    auto n = conn.read_some(chunk, sizeof chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      auto finished = decoder_.finish();
      if (!finished) return std::unexpected(body_error(finished.error()));
      return 0;
    }
    conn.buffer.append(chunk, *n);
  }
}

}  // namespace kelmo::net
