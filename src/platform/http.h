// A small HTTP/1.1 client for GET requests: plain TCP, or TLS through OpenSSL
// for https. It follows redirects, keeps idle plain connections for the
// redirects of one client, and bounds what a server can make it wait for or
// hold in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_parse.h"
#include "platform/io_error.h"
#include "platform/url_parse.h"

namespace kelmo::net {

/// Redirects followed for one request before it fails.
inline constexpr int kMaxRedirects = 10;
/// Most room reserved up front from a Content-Length value.
inline constexpr std::size_t kMaxBodyReserve = 64u << 10;

class HttpError {
 public:
  static HttpError url(std::string text);
  static HttpError io(io::IoError error);
  static HttpError tls(std::string text);
  static HttpError head(HeadError error);
  static HttpError too_many_redirects();

  /// The text shown to the user: the URL parser's or TLS layer's text, the
  /// display text of an I/O error, or the fixed text of a head fault.
  [[nodiscard]] std::string display() const;

 private:
  explicit HttpError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct Timeouts {
  std::chrono::milliseconds connect{10'000};  // per address tried
  std::chrono::milliseconds idle{30'000};     // any read or write without progress
  std::chrono::milliseconds total{60'000};    // one request: its redirects and its whole body
};

/// A TLS client context: TLS 1.0 to 1.2, the server's certificate verified
/// against the system trust store and the URL's host, which is also sent as
/// the server name.
class TlsConnector {
 public:
  [[nodiscard]] static std::expected<TlsConnector, std::string> make();

 private:
  friend class HttpRequest;
  struct Context;
  std::shared_ptr<Context> context_;
};

class Connection;
class HttpClient;

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  [[nodiscard]] std::uint16_t status() const { return head_.status; }
  [[nodiscard]] const HeaderMap& headers() const { return head_.fields; }
  /// The URL that gave this response, after redirects.
  [[nodiscard]] const ParsedUrl& url() const { return url_; }

  /// Reads body bytes into buf; 0 at the end of the body. An interrupted read
  /// may be repeated; any other error ends the body.
  [[nodiscard]] std::expected<std::size_t, io::IoError> read(char* buf, std::size_t size);

 private:
  friend class HttpRequest;
  HttpResponse(ResponseHead head, ParsedUrl url, std::unique_ptr<Connection> connection, BodyFraming framing);

  ResponseHead head_;
  ParsedUrl url_;
  std::unique_ptr<Connection> connection_;
  BodyDecoder decoder_;
  std::string pending_;  // decoded bytes not handed out yet
  std::size_t pending_pos_ = 0;
};

class HttpRequest {
 public:
  /// The caller's fields, sent after Host in their map order.
  HttpRequest& headers(HeaderMap fields);
  /// Sends the request, follows redirects, and returns the final response
  /// with its head read and its body ready to read.
  [[nodiscard]] std::expected<HttpResponse, HttpError> send();

 private:
  friend class HttpClient;
  HttpRequest(HttpClient& client, ParsedUrl url) : client_(&client), url_(std::move(url)) {}
  HttpClient* client_;
  ParsedUrl url_;
  HeaderMap fields_;
};

class HttpClient {
 public:
  /// A client that connects only "http" URLs, over TCP.
  static HttpClient plain();
  /// A client that connects "https" URLs over TLS and any other over TCP.
  static HttpClient with_tls(TlsConnector tls);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  /// A GET request for the URL, sent through this client (which must outlive it).
  [[nodiscard]] HttpRequest get(const ParsedUrl& url);
  /// Replaces the time-outs (tests use short ones).
  void set_timeouts(Timeouts timeouts) { timeouts_ = timeouts; }

 private:
  friend class HttpRequest;
  HttpClient() = default;

  std::optional<TlsConnector> tls_;
  Timeouts timeouts_;
  std::vector<std::unique_ptr<Connection>> idle_;  // plain client only, at most five
};

/// The request head as it goes on the wire.
[[nodiscard]] std::string request_bytes(const ParsedUrl& url, const HeaderMap& fields);

}  // namespace kelmo::net
