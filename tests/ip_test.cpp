/*
 * Drives get_ip and its helpers, mostly against local servers, and compares the exact bytes
 * written to standard output and standard error. Most get_ip cases go through ask(), which
 * captures both descriptors around one call. An answer comes out as the service URL, a line feed,
 * the body and one more line feed; a failure becomes one line on standard error that starts with
 * the quoted URL. The servers stay alive through the call, and their ports are part of the
 * expected text.
 */
#include "coll/ip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "args.h"

#include "platform/text.h"
#include "support/fd_capture.h"
#include "support/http_fixture.h"
#include "support/run_binary.h"

namespace kelmo::coll {
namespace {

using testing::FdCapture;
using testing::PythonServer;
using testing::RawServer;

struct Output {
  std::string out;
  std::string err;
};

// The call must succeed even when every service in the list fails: such failures show only in
// `err`. The views point into `services`, which outlives the call, and the texts can be read only
// after stop() has filled them.
Output ask(const std::vector<std::string>& services, const net::Timeouts& timeouts = {}) {
  std::vector<std::string_view> views(services.begin(), services.end());
  FdCapture capture;
  EXPECT_TRUE(get_ip(views, timeouts).has_value());
  capture.stop();
  return {capture.out(), capture.err()};
}

std::string quoted(const std::string& url) { return text::debug_str(url); }

TEST(IpServices, ComeFromTheBuild) {
  for (std::string_view service : kIpServices) {
    SCOPED_TRACE(service);
    auto url = net::url_parse(service);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->port, 80);
    EXPECT_EQ(url->target(), "/");
  }
}

// The second call must overwrite the first value rather than append, so that a request carries one
// User-Agent line.
TEST(UserAgent, SetReplacesTheField) {
  net::HeaderMap headers = new_headers();
  EXPECT_EQ(headers.size(), 0u);
  set_user_agent(headers, "first");
  set_user_agent(headers, "curl/7.52.1");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers.fields()[0].name, "User-Agent");
  EXPECT_EQ(headers.fields()[0].value, "curl/7.52.1");
}

// An empty body is a present, empty text, which differs from the missing value that stands for
// bytes that are not UTF-8.
TEST(BodyText, OnlyValidUtf8) {
  EXPECT_EQ(body_text("203.0.113.9\n"), "203.0.113.9\n");
  EXPECT_EQ(body_text(""), "");
  EXPECT_EQ(body_text("\xe4\xb8\xad"), "\xe4\xb8\xad");
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and here nothing follows it. Below, ED A0
  // 80 has the right shape but would decode to U+D800.
  EXPECT_FALSE(body_text("caf\xe9").has_value());
  EXPECT_FALSE(body_text("\xed\xa0\x80").has_value());  // a surrogate
}

// The redirect leads to https, and the expected error names the scheme rather than a failed
// connection: the plain client refuses the target before it connects.
TEST(ClientForUrl, PlainForAnythingButHttps) {
  RawServer server({{"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n"}});
  auto url = net::url_parse(server.url());
  auto client = client_for_url(*url);
  ASSERT_TRUE(client.has_value());
  auto response = client->get(*url).send();
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().display(), "Invalid scheme for Http");
}

TEST(GetIp, PrintsEachAnswerInOrder) {
  PythonServer server;
  ASSERT_TRUE(server.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  Output got = ask({base + "/", base + "/latin1", base + "/missing", base + "/empty", base + "/broken",
                    base + "/redirect"});
  // The body of "/" ends with a line feed of its own, so a blank line follows it. An empty body
  // still gets its URL line, error pages are printed like other answers, and a redirected service
  // is listed under the URL that was asked for.
  EXPECT_EQ(got.out, base + "/\n192.0.2.7\n\n" + base + "/missing\nno such page\n\n" + base + "/empty\n\n" +
                         base + "/broken\nserver fault\n\n" + base + "/redirect\n192.0.2.7\n\n");
  EXPECT_EQ(got.err, quoted(base + "/latin1") + " text GET fails\n");
}

TEST(GetIp, SendsTheRequestBytes) {
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"}});
  Output got = ask({server.url()});
  EXPECT_EQ(got.out, server.url() + "\nabc\n");
  ASSERT_EQ(server.requests().size(), 1u);
  // The whole request is compared, so an added header or a changed header order fails here.
  EXPECT_EQ(server.requests()[0], "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                      "\r\nUser-Agent: curl/7.52.1\r\n\r\n");
}

TEST(GetIp, EachFailureIsOneLineAndTheNextServiceFollows) {
  RawServer short_body({{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n198.51."}});
  // The size line says 4, so the chunk is "1.2." and the "3." after it stands where the line end
  // must be.
  RawServer broken_chunks({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n1.2.3.4\r\n"}});
  RawServer to_https({{"HTTP/1.1 301 Moved\r\nLocation: https://127.0.0.1/\r\nContent-Length: 0\r\n\r\n"}});
  RawServer bad_version({{"ICY 200 OK\r\n\r\n"}});
  // A redirect without a Location is taken as the final answer, so its body is printed.
  RawServer no_location({{"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nstay\n"}});
  // Only 3 bytes follow, yet the expected error is the size limit and not an early close: the
  // declared length alone is enough to refuse the body.
  RawServer huge({{"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n10."}});
  RawServer last({{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n10.0.0.1"}});
  const std::vector<std::string> services = {
      short_body.url(), broken_chunks.url(), to_https.url(), bad_version.url(),
      "foo://h/",       "http:///",          no_location.url(), huge.url(), last.url(),
  };
  Output got = ask(services);
  EXPECT_EQ(got.out, no_location.url() + "\nstay\n\n" + last.url() + "\n10.0.0.1\n");
  EXPECT_EQ(got.err,
            quoted(short_body.url()) + " Request GET fails: connection closed before the end of the body\n" +
                quoted(broken_chunks.url()) + " Request GET fails: invalid chunked body\n" +
                quoted(to_https.url()) + " Request GET fails: Invalid scheme for Http\n" +
                quoted(bad_version.url()) + " Request GET fails: Invalid HTTP version specified\n" +
                "\"foo://h/\" Request GET fails: invalid port number\n" +
                "\"http:///\" Request GET fails: empty host\n" + quoted(huge.url()) +
                " Request GET fails: response body is larger than 16 MiB\n");
}

TEST(GetIp, TricklingServiceEndsAtTheDeadlineAndTheNextFollows) {
  // A byte every 20 ms: a few seconds for the whole answer, and never idle long.
  RawServer slow({{"", true, false, "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(200, '1'),
                   std::chrono::milliseconds(20)}});
  RawServer next({{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n10.0.0.1"}});
  // The slow answer has 40 header bytes and 200 body bytes, so at 20 ms each it would need 4.8 s
  // against a limit of 1 s. The second service still succeeds, so the limit counts for each
  // service and not for the whole run.
  Output got = ask({slow.url(), next.url()}, {.total = std::chrono::milliseconds(1000)});
  EXPECT_EQ(got.out, next.url() + "\n10.0.0.1\n");
  EXPECT_EQ(got.err, quoted(slow.url()) + " Request GET fails: Connection timed out (os error 110)\n");
}

TEST(GetIp, HttpsServiceGetsTheTlsClient) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_localhost_certificate(dir / "cert.pem", dir / "key.pem"));
  PythonServer server(dir / "cert.pem", dir / "key.pem");
  ASSERT_TRUE(server.ok());
  ::setenv("SSL_CERT_FILE", (dir / "cert.pem").c_str(), 1);
  // The certificate names only DNS:localhost, so the URL must use that name and not 127.0.0.1.
  // SSL_CERT_FILE has to be set before the call for the client to accept this self-signed
  // certificate.
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
  Output got = ask({url});
  EXPECT_EQ(got.out, url + "\n192.0.2.7\n\n");
  EXPECT_EQ(got.err, "");
}

// The answer goes to /dev/full: the run tells the lost output and still ends with 0.
TEST(GetIpDeathTest, AFailedAnswerWriteIsToldAndTheExitCodeStaysZero) {
  // In this style the child starts the binary anew and runs the test up to the death check, so it
  // has a server with live threads of its own; a bare fork keeps only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the server runs threads
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n192.0.2.7\r\n"}});
  const std::string url = server.url();
  // Standard output is replaced in the child only. The result of get_ip is dropped because
  // end_run() is what tells the failure and gives the exit code. The pattern is anchored at both
  // ends, so the message must stand alone on standard error.
  EXPECT_EXIT(
      {
        ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        const std::string_view services[] = {url};
        (void)get_ip(services);
        std::exit(static_cast<int>(end_run("ip")));
      },
      ::testing::ExitedWithCode(0), "^standard output write fails: No space left on device \\(os error 28\\)\n$");
}

}  // namespace
}  // namespace kelmo::coll
