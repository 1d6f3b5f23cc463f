#include "platform/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/http_fixture.h"
#include "support/run_binary.h"

namespace kelmo::net {
namespace {

using testing::PythonServer;
using testing::RawReply;
using testing::RawServer;

HeaderMap agent_fields() {
  HeaderMap fields;
  fields.set("User-Agent", "curl/7.52.1");
  return fields;
}

struct Outcome {
  std::optional<std::uint16_t> status;
  std::string body;
  std::string error;  // request or body error display text
};

Outcome fetch(HttpClient& client, const std::string& text) {
  Outcome outcome;
  auto url = url_parse(text);
  if (!url) {
    outcome.error = url.error();
    return outcome;
  }
  auto response = client.get(*url).headers(agent_fields()).send();
  if (!response) {
    outcome.error = response.error().display();
    return outcome;
  }
  outcome.status = response->status();
  char buf[1000];
  while (true) {
    auto n = response->read(buf, sizeof buf);
    if (!n) {
      outcome.error = n.error().display();
      break;
    }
    if (*n == 0) break;
    outcome.body.append(buf, *n);
  }
  return outcome;
}

Outcome fetch_plain(const std::string& text) {
  HttpClient client = HttpClient::plain();
  return fetch(client, text);
}

std::string expected_request(std::uint16_t port, const std::string& target = "/") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: curl/7.52.1\r\n\r\n";
}

TEST(RequestBytes, HostCarriesThePortOnlyWhenNeitherDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/", "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: curl/7.52.1\r\n\r\n"},
      {"http://h:443/", "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: curl/7.52.1\r\n\r\n"},
      {"https://h:80/", "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: curl/7.52.1\r\n\r\n"},
      {"http://h:8080/a?b=c#d", "GET /a?b=c HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: curl/7.52.1\r\n\r\n"},
      {"https://[::1]:8443/", "GET / HTTP/1.1\r\nHost: [::1]:8443\r\nUser-Agent: curl/7.52.1\r\n\r\n"},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    auto url = url_parse(text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(request_bytes(*url, agent_fields()), bytes);
  }
  auto url = url_parse("http://h/");
  EXPECT_EQ(request_bytes(*url, HeaderMap()), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(HttpClient, SendsExactlyTheRequestBytes) {
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"}});
  Outcome got = fetch_plain(server.url("/"));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.body, "abc");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], expected_request(server.port()));
}

TEST(HttpClient, HeadFaultsHaveTheirTexts) {
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 101; ++i) many += "F" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  const std::pair<std::string, const char*> cases[] = {
      {"HTTP/2 200 OK\r\n\r\n", "Invalid HTTP version specified"},
      {"garbage", "Invalid HTTP version specified"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "Invalid Status provided"},
      {"HTTP/1.1 200 OK\r\nbroken header\r\n\r\n", "Invalid Header provided"},
      {"HTTP/1.1 200 OK\r\nContent-Length: nine\r\n\r\n", "Invalid Header provided"},
      {many, "Message head is too large"},
      {"HTTP/1.1 200 OK\r\nBig: " + std::string(kMaxHeadBytes, 'x'), "Message head is too large"},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", "connection closed before the response head ended"},
      {"", "connection closed before the response head ended"},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(reply.substr(0, 40));
    RawServer server({{reply}});
    Outcome got = fetch_plain(server.url());
    EXPECT_FALSE(got.status.has_value());
    EXPECT_EQ(got.error, text);
  }
}

TEST(HttpClient, ReadsEveryFraming) {
  struct Case {
    std::string reply;
    std::uint16_t status;
    const char* body;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x\r\n!\r\n0\r\n\r\n", 200, "hello!"},
      {"HTTP/1.0 200 OK\r\n\r\nuntil the end", 200, "until the end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw bytes", 200, "raw bytes"},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\n", 304, ""},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 404, "gone"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       200, "ok"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nnot a body", 101, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    RawServer server({{c.reply}});
    Outcome got = fetch_plain(server.url());
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
}

TEST(HttpClient, BrokenBodiesAreReadErrors) {
  const std::pair<std::string, const char*> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", "connection closed before the end of the body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "connection closed before the end of the body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "invalid chunked body"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n" + std::string(16777217, 'a'),
       "response body is larger than 16 MiB"},
      // Refused on its announcement, before any byte of the body.
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\n", "response body is larger than 16 MiB"},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(reply.substr(0, 60));
    RawServer server({{reply}});
    Outcome got = fetch_plain(server.url());
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.error, text);
  }
}

TEST(HttpClient, FollowsRedirectsOnTheKeptConnection) {
  RawServer server({
      {"HTTP/1.1 301 Moved\r\nLocation: /next?x=1\r\nContent-Length: 4\r\n\r\nmove", false},
      {"HTTP/1.1 307 Again\r\nLocation: final\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"},
  });
  Outcome got = fetch_plain(server.url("/start"));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.body, "done");
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], expected_request(server.port(), "/start"));
  EXPECT_EQ(requests[1], expected_request(server.port(), "/next?x=1"));
  EXPECT_EQ(requests[2], expected_request(server.port(), "/final"));
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, RedirectToAnotherServerCarriesItsHost) {
  RawServer target({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  RawServer first({{"HTTP/1.1 302 Found\r\nLocation: " + target.url("/x") + "\r\nConnection: close\r\n\r\n"}});
  Outcome got = fetch_plain(first.url());
  EXPECT_EQ(got.body, "ok");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0], expected_request(target.port(), "/x"));
}

TEST(HttpClient, ReplacesAKeptConnectionTheServerClosed) {
  // The first answer keeps the connection by its head, but the server closes it anyway.
  RawServer server({
      {"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
  });
  Outcome got = fetch_plain(server.url());
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.body, "ok");
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClient, RedirectsThatAreNotFollowed) {
  const std::pair<std::string, const char*> cases[] = {
      {"HTTP/1.1 302 Found\r\nContent-Length: 8\r\n\r\nno where", "no where"},
      {"HTTP/1.1 301 Moved\r\nLocation: http://h:99999/\r\nContent-Length: 3\r\n\r\nbad", "bad"},
      {"HTTP/1.1 303 See\r\nLocation: foo://h/\r\nContent-Length: 4\r\n\r\nfoo!", "foo!"},
  };
  for (const auto& [reply, body] : cases) {
    SCOPED_TRACE(reply.substr(0, 40));
    RawServer server({{reply}});
    Outcome got = fetch_plain(server.url());
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.body, body);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(HttpClient, PlainClientRefusesOtherSchemes) {
  RawServer server({{"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n"}});
  EXPECT_EQ(fetch_plain(server.url()).error, "Invalid scheme for Http");
  EXPECT_EQ(fetch_plain("https://127.0.0.1:1/").error, "Invalid scheme for Http");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, BoundsRedirects) {
  std::vector<RawReply> replies;
  for (int i = 0; i <= kMaxRedirects; ++i) {
    replies.push_back({"HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n", false});
  }
  RawServer server(replies);
  EXPECT_EQ(fetch_plain(server.url()).error, "too many redirects (more than 10)");
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kMaxRedirects + 1));
}

// A port bound on 127.0.0.1 that never listens: connections to it are refused,
// and while it is held no other test can take the port.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  /// 0 when no port could be bound.
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(HttpClient, RefusedConnectionShowsTheSystemText) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  Outcome got = fetch_plain("http://127.0.0.1:" + std::to_string(refusing.port()) + "/");
  EXPECT_EQ(got.error, "Connection refused (os error 111)");
}

TEST(HttpClient, ServerThatNeverAnswersTimesOut) {
  RawServer server({{"", true, true}});
  HttpClient client = HttpClient::plain();
  client.set_timeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});
  EXPECT_EQ(fetch(client, server.url()).error, "Connection timed out (os error 110)");
}

// Each byte comes well within the idle time-out, so only the request's
// deadline can end these; without it each would take seconds and succeed.
TEST(HttpClient, TricklingServerEndsAtTheDeadline) {
  using std::chrono::milliseconds;
  const std::string head = "HTTP/1.1 200 OK\r\nPadding: " + std::string(200, 'x') + "\r\nContent-Length: 200\r\n\r\n";
  const std::string body(200, 'b');
  const std::pair<const char*, RawReply> cases[] = {
      {"head", {"", true, false, head + body, milliseconds(20)}},
      {"body", {head, true, false, body, milliseconds(20)}},
  };
  for (const auto& [part, reply] : cases) {
    SCOPED_TRACE(part);
    RawServer server({reply});
    HttpClient client = HttpClient::plain();
    client.set_timeouts({.total = milliseconds(1000)});
    EXPECT_EQ(fetch(client, server.url()).error, "Connection timed out (os error 110)");
  }
}

TEST(HttpClient, RedirectsShareOneDeadline) {
  using std::chrono::milliseconds;
  // Each answer takes about 0.3 s, well within the deadline; all of them take longer.
  const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n";
  std::vector<RawReply> replies;
  for (int i = 0; i < 5; ++i) replies.push_back({"", false, false, redirect, milliseconds(5)});
  replies.push_back({"", true, false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", milliseconds(5)});
  RawServer server(replies);
  HttpClient client = HttpClient::plain();
  client.set_timeouts({.total = milliseconds(1000)});
  EXPECT_EQ(fetch(client, server.url()).error, "Connection timed out (os error 110)");
  EXPECT_GT(server.requests().size(), 1u);  // it ended on a redirect, not on the first answer
}

TEST(HttpClient, TlsHandshakeEndsAtTheDeadline) {
  // The server takes the connection and never answers the TLS hello.
  RawServer server({{"", true, true}});
  auto tls = TlsConnector::make();
  ASSERT_TRUE(tls.has_value()) << tls.error();
  HttpClient client = HttpClient::with_tls(std::move(*tls));
  const std::chrono::milliseconds idle(60'000);
  client.set_timeouts({.idle = idle, .total = std::chrono::milliseconds(300)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(client, "https://127.0.0.1:" + std::to_string(server.port()) + "/").error,
            "Connection timed out (os error 110)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, idle / 2);  // the idle time-out did not end it
}

TEST(HttpClient, OrdinaryServer) {
  PythonServer server;
  ASSERT_TRUE(server.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* path;
    std::uint16_t status;
    const char* body;
  };
  const Case cases[] = {
      {"/", 200, "192.0.2.7\n"},
      {"/empty", 200, ""},
      {"/missing", 404, "no such page\n"},
      {"/broken", 500, "server fault\n"},
      {"/redirect", 200, "192.0.2.7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome got = fetch_plain(base + c.path);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
  Outcome echoed = fetch_plain(base + "/headers");
  EXPECT_EQ(echoed.body, "Host: 127.0.0.1:" + std::to_string(server.port()) + "\nUser-Agent: curl/7.52.1\n");
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = dir_ / "cert.pem";
    ASSERT_TRUE(testing::write_localhost_certificate(cert_, dir_ / "key.pem"));
    server_ = std::make_unique<PythonServer>(cert_, dir_ / "key.pem");
    ASSERT_TRUE(server_->ok());
  }
  std::string url(const char* host) const {
    return std::string("https://") + host + ":" + std::to_string(server_->port()) + "/";
  }
  Outcome fetch_tls(const std::string& text) {
    auto tls = TlsConnector::make();
    EXPECT_TRUE(tls.has_value());
    HttpClient client = HttpClient::with_tls(std::move(*tls));
    return fetch(client, text);
  }

  testing::TempDir dir_;
  std::string cert_;
  std::unique_ptr<PythonServer> server_;
};

TEST_F(TlsTest, TrustedCertificateForTheName) {
  ::setenv("SSL_CERT_FILE", cert_.c_str(), 1);
  Outcome got = fetch_tls(url("localhost"));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.body, "192.0.2.7\n");
}

TEST_F(TlsTest, CertificateThatFailsVerification) {
  ::setenv("SSL_CERT_FILE", cert_.c_str(), 1);
  EXPECT_EQ(fetch_tls(url("127.0.0.1")).error, "certificate verify failed: IP address mismatch");
  ::setenv("SSL_CERT_FILE", (dir_ / "missing.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir_.path().c_str(), 1);
  EXPECT_EQ(fetch_tls(url("localhost")).error, "certificate verify failed: self-signed certificate");
}

TEST_F(TlsTest, TlsClientTalksPlainToOtherSchemes) {
  RawServer plain({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain"}});
  EXPECT_EQ(fetch_tls(plain.url()).body, "plain");
}

}  // namespace
}  // namespace kelmo::net
