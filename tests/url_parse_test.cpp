/*
 * Runs url_parse and url_join over tables of inputs and compares the parts, the rebuilt text or
 * the reason of the failure. The tables fix how a URL is normalised: case, default ports, dot
 * segments, percent-encoding and the spelling of addresses. The join tests first parse a base and
 * then resolve references against it, so a fault in the parser shows there as well.
 */
#include "platform/url_parse.h"

#include <gtest/gtest.h>

namespace kelmo::net {
namespace {

// The expected parts are the normalised ones: port is the scheme's default where the input gives
// none, and target is the path with its query, without the fragment.
struct Good {
  const char* input;
  const char* scheme;
  const char* host;
  std::uint16_t port;
  const char* target;
};

TEST(UrlParse, ReadsTheParts) {
  const Good cases[] = {
      {"http://ifconfig.me/", "http", "ifconfig.me", 80, "/"},
      {"http://ifconfig.me", "http", "ifconfig.me", 80, "/"},
      {"HTTP://Example.COM:8080/a/b?x=1#frag", "http", "example.com", 8080, "/a/b?x=1"},
      {"https://example.org/", "https", "example.org", 443, "/"},
      {"https://example.org:443/p", "https", "example.org", 443, "/p"},
      {"http://h:/p", "http", "h", 80, "/p"},
      {"http://user:pw@h/p", "http", "h", 80, "/p"},
      {"http://[::1]:9/", "http", "[::1]", 9, "/"},
      {"http://[0:0::1]/", "http", "[::1]", 80, "/"},
      {"http://127.0.0.1:80/", "http", "127.0.0.1", 80, "/"},
      {"http://0x7f.1/", "http", "127.0.0.1", 80, "/"},
      {"http://2130706433/", "http", "127.0.0.1", 80, "/"},
      {"http://h/a/./b/../c", "http", "h", 80, "/a/c"},
      {"http://h/a/%2e%2E/c", "http", "h", 80, "/c"},
      {"http://h/a/..", "http", "h", 80, "/"},
      {"http://h/../../x", "http", "h", 80, "/x"},
      {"http://h/a b?c d", "http", "h", 80, "/a%20b?c%20d"},
      {"http://h/?", "http", "h", 80, "/?"},
      {"http://h?q", "http", "h", 80, "/?q"},
      {"http:\\\\h\\a\\b", "http", "h", 80, "/a/b"},
      {"  http://h/\t\n ", "http", "h", 80, "/"},
      {"http://h/caf\xc3\xa9", "http", "h", 80, "/caf%C3%A9"},
      {"foo://h:21/x", "foo", "h", 21, "/x"},
      {"http://h%2Ename/", "http", "h.name", 80, "/"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = url_parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target(), c.target);
  }
}

TEST(UrlParse, NamesTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"http:///", "empty host"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"foo:bar", "empty host"},
      {"foo://h/", "invalid port number"},
      {"http://h:99999/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},
      {"/just/a/path", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[zz]/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://09/", "invalid IPv4 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%20b/", "invalid domain character"},
      {"http://h\xc3\xa9/", "invalid international domain name"},
  };
  for (const auto& [input, reason] : cases) {
    SCOPED_TRACE(input);
    auto url = url_parse(input);
    ASSERT_FALSE(url.has_value()) << url->text();
    EXPECT_EQ(url.error(), reason);
  }
}

TEST(UrlParse, HostForConnectingAndTextForShowing) {
  auto v6 = url_parse("http://[::1]:8080/x?y");
  ASSERT_TRUE(v6.has_value());
  // The brackets belong to the URL's spelling, so text() keeps them and the host for connecting
  // goes without.
  EXPECT_EQ(v6->connect_host(), "::1");
  EXPECT_EQ(v6->text(), "http://[::1]:8080/x?y");
  auto plain = url_parse("https://h:443/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->connect_host(), "h");
  // 443 is the default of https and is left out of the text, unlike 8080 above.
  EXPECT_EQ(plain->text(), "https://h/");
}

// RFC 3986, section 5.4: the normal and abnormal examples (those an HTTP URL can show).
TEST(UrlJoin, ResolvesReferences) {
  // The base ends in the segment d;p and a query. A relative path replaces that segment, a query
  // alone keeps it, and an empty reference or a bare fragment keeps both. From /b/c/ two steps up
  // reach the root, where the third step of ../../../g has no effect.
  auto base = url_parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other:8443/x", "https://other:8443/x"},
      {"http://b:8080", "http://b:8080/"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    auto joined = url_join(*base, reference);
    ASSERT_TRUE(joined.has_value()) << joined.error();
    EXPECT_EQ(joined->text(), expected);
  }
}

TEST(UrlJoin, KeepsTheBasePortAndFailsLikeTheParser) {
  auto base = url_parse("http://127.0.0.1:8080/a/b");
  ASSERT_TRUE(base.has_value());
  auto joined = url_join(*base, "c");
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->text(), "http://127.0.0.1:8080/a/c");
  EXPECT_EQ(url_join(*base, "http://h:99999/").error(), "invalid port number");
  // An absolute reference does not borrow the base's 8080, so a scheme without a default port
  // fails as it does in url_parse.
  EXPECT_EQ(url_join(*base, "ftp://files/").error(), "invalid port number");
}

}  // namespace
}  // namespace kelmo::net
