// Local servers for the HTTP client's tests, on 127.0.0.1 only: a raw socket
// server that records each request head and answers with canned bytes, and
// Python's http.server (optionally over TLS) for ordinary answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelmo::testing {

struct RawReply {
  std::string bytes;      // sent once a request head has arrived
  bool close = true;      // close the connection after sending (else wait for the next request)
  bool hang = false;      // send nothing and hold the connection until the server stops
  std::string trickle{};  // sent after `bytes`, one byte every `gap`
  std::chrono::milliseconds gap{0};
};

class RawServer {
 public:
  /// Each request received, on any connection, takes the next reply in order;
  /// a request with no reply left gets its connection closed.
  explicit RawServer(std::vector<RawReply> replies);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>" + path
  std::string url(std::string_view path = "/") const;
  /// The request heads received so far, in order.
  std::vector<std::string> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool trickle(int fd, const RawReply& reply) const;

  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd, readable once the server stops
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;
  std::vector<RawReply> replies_;
  std::size_t next_reply_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

/// Python's http.server running tests/support/http_server.py on 127.0.0.1.
/// Paths: "/" a one-line address, "/empty", "/missing" (404), "/broken" (500),
/// "/latin1" (bytes that are not UTF-8), "/redirect" (302 to "/"),
/// "/to-https" (302 to an https URL), "/headers" (echoes the request fields).
class PythonServer {
 public:
  /// With cert_file and key_file, the server speaks TLS.
  explicit PythonServer(const std::string& cert_file = {}, const std::string& key_file = {});
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  int pid_ = -1;
  std::uint16_t port_ = 0;
};

/// Writes a fresh self-signed certificate for the DNS name "localhost" and its
/// key as PEM files; returns false on failure.
bool write_localhost_certificate(const std::string& cert_file, const std::string& key_file);

}  // namespace kelmo::testing
