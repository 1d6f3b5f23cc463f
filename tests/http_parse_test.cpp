#include "platform/http_parse.h"

#include <gtest/gtest.h>

namespace kelmo::net {
namespace {

TEST(HeaderMap, SetReplacesInPlaceWithoutRegardToCase) {
  HeaderMap map;
  map.set("User-Agent", "a");
  map.set("Accept", "b");
  map.set("user-agent", "c");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.fields()[0].name, "User-Agent");
  EXPECT_EQ(map.fields()[0].value, "c");
  EXPECT_EQ(map.fields()[1].name, "Accept");
  map.append("Accept", "d");
  EXPECT_EQ(map.get_all("ACCEPT").size(), 2u);
  map.set("accept", "e");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(*map.get("Accept"), "e");
  EXPECT_EQ(map.get("Missing"), nullptr);
}

TEST(ParseHead, ReadsStatusAndFields) {
  auto parsed = parse_head("HTTP/1.0 404 Not Found\r\nA: 1\r\nB:\t two words \r\nC:\r\n\r\nbody");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_TRUE(parsed->has_value());
  const ParsedHead& head = **parsed;
  EXPECT_EQ(head.head.minor_version, 0);
  EXPECT_EQ(head.head.status, 404);
  EXPECT_EQ(head.head.reason, "Not Found");
  ASSERT_EQ(head.head.fields.size(), 3u);
  EXPECT_EQ(*head.head.fields.get("b"), "two words");
  EXPECT_EQ(*head.head.fields.get("C"), "");
  EXPECT_EQ(head.length, std::string_view("HTTP/1.0 404 Not Found\r\nA: 1\r\nB:\t two words \r\nC:\r\n\r\n").size());
}

TEST(ParseHead, AcceptsBareLineFeedsAndNoReason) {
  for (const char* input : {"HTTP/1.1 200\n\n", "HTTP/1.1 200 \r\n\r\n", "HTTP/1.1 200 OK\nX: y\n\n"}) {
    SCOPED_TRACE(input);
    auto parsed = parse_head(input);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->has_value());
    EXPECT_EQ((*parsed)->head.status, 200);
  }
}

TEST(ParseHead, WaitsForMore) {
  for (const char* input : {"", "H", "HTTP/1.", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n",
                            "HTTP/1.1 200 OK\r\nA: b\r\n\r"}) {
    SCOPED_TRACE(input);
    auto parsed = parse_head(input);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(parsed->has_value());
  }
}

TEST(ParseHead, NamesEachFault) {
  const std::pair<std::string, HeadError> cases[] = {
      {"HTTP/2.0 200 OK\r\n\r\n", HeadError::Version},
      {"HTTP/1.2 200 OK\r\n\r\n", HeadError::Version},
      {"http/1.1 200 OK\r\n\r\n", HeadError::Version},
      {"SSH-2.0-OpenSSH", HeadError::Version},
      {"HTTP/1.10 200 OK\r\n\r\n", HeadError::Version},
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", HeadError::Version},
      {"HTTP/1.1\r\n\r\n", HeadError::Status},
      {"HTTP/1.1 20 OK\r\n\r\n", HeadError::Status},
      {"HTTP/1.1 2000 OK\r\n\r\n", HeadError::Status},
      {"HTTP/1.1 abc OK\r\n\r\n", HeadError::Status},
      {"HTTP/1.1 099 Low\r\n\r\n", HeadError::Status},
      {"HTTP/1.1  200 OK\r\n\r\n", HeadError::Status},
      {"HTTP/1.1 200 O\rK\r\n\r\n", HeadError::Status},
      {"HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", HeadError::Header},
      {"HTTP/1.1 200 OK\r\n: empty name\r\n\r\n", HeadError::Header},
      {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", HeadError::Header},
      {"HTTP/1.1 200 OK\r\nName : x\r\n\r\n", HeadError::Header},
      {"HTTP/1.1 200 OK\r\nA: x\ry\r\n\r\n", HeadError::Header},
      {std::string("HTTP/1.1 200 OK\r\nA: x\0y\r\n\r\n", 27), HeadError::Header},
      {"HTTP/1.1 200 OK\r\nA: x\r\n folded\r\n\r\n", HeadError::Header},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    auto parsed = parse_head(input);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), error);
  }
}

std::string head_with_fields(std::size_t count) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (std::size_t i = 0; i < count; ++i) head += "F" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

TEST(ParseHead, LimitsFieldsAndSize) {
  auto hundred = parse_head(head_with_fields(100));
  ASSERT_TRUE(hundred.has_value());
  EXPECT_TRUE(hundred->has_value());
  auto too_many = parse_head(head_with_fields(101));
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), HeadError::TooLarge);

  // One field whose line makes the head exactly the limit, then one byte more.
  const std::string start = "HTTP/1.1 200 OK\r\nBig: ";
  std::string fits = start + std::string(kMaxHeadBytes - start.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), kMaxHeadBytes);
  auto at_limit = parse_head(fits);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_TRUE(at_limit->has_value());
  std::string over = start + std::string(kMaxHeadBytes - start.size() - 3, 'x') + "\r\n\r\n";
  auto past = parse_head(over);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), HeadError::TooLarge);
  // An endless line with no line end is refused once past the limit.
  auto endless = parse_head(start + std::string(kMaxHeadBytes, 'x'));
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error(), HeadError::TooLarge);
}

ResponseHead head_of(const std::string& text) {
  auto parsed = parse_head(text);
  EXPECT_TRUE(parsed.has_value() && parsed->has_value()) << text;
  return parsed.has_value() && parsed->has_value() ? (*parsed)->head : ResponseHead{};
}

TEST(BodyFraming, FollowsTheStatusAndFields) {
  struct Case {
    const char* head;
    Framing kind;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"HTTP/1.1 100 Continue\r\n\r\n", Framing::None, 0},
      {"HTTP/1.1 101 Switching\r\n\r\n", Framing::None, 0},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", Framing::None, 0},
      {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", Framing::None, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", Framing::Chunked, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n", Framing::Chunked, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", Framing::Chunked, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 5\r\n\r\n", Framing::UntilClose, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", Framing::Length, 12},
      {"HTTP/1.1 200 OK\r\nContent-Length: 7, 7\r\nContent-Length: 7\r\n\r\n", Framing::Length, 7},
      {"HTTP/1.1 500 Oops\r\n\r\n", Framing::UntilClose, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    auto framing = body_framing(head_of(c.head));
    ASSERT_TRUE(framing.has_value());
    EXPECT_EQ(framing->kind, c.kind);
    EXPECT_EQ(framing->length, c.length);
  }
}

TEST(BodyFraming, InvalidContentLengthIsAHeaderFault) {
  for (const char* value : {"-1", "+5", "5 5", "0x10", "", "5,", "5, 6", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    ResponseHead head = head_of(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + value + "\r\n\r\n");
    EXPECT_FALSE(content_length(head.fields).has_value());
    auto framing = body_framing(head);
    ASSERT_FALSE(framing.has_value());
    EXPECT_EQ(framing.error(), HeadError::Header);
  }
  ResponseHead differing = head_of("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n");
  EXPECT_FALSE(body_framing(differing).has_value());
}

struct Decoded {
  std::string body;
  std::optional<BodyError> error;
  std::size_t consumed = 0;
  bool done = false;
};

// Feeds the input in pieces of `step` bytes, then ends the stream.
Decoded decode(BodyFraming framing, std::string_view input, std::size_t step, std::uint64_t max = kMaxBodyBytes) {
  BodyDecoder decoder(framing, max);
  Decoded result;
  while (!input.empty() && !decoder.done()) {
    std::string_view piece = input.substr(0, step);
    auto used = decoder.feed(piece, result.body);
    if (!used) {
      result.error = used.error();
      return result;
    }
    result.consumed += *used;
    input.remove_prefix(*used);
    if (*used < piece.size()) break;  // done inside this piece
  }
  result.done = decoder.done();
  if (!decoder.done()) {
    auto end = decoder.finish();
    if (!end) result.error = end.error();
  }
  return result;
}

TEST(BodyDecoder, ChunkedInAnyPieces) {
  const std::string wire = "5\r\nhello\r\n6;name=value\r\n world\r\nA \r\n0123456789\r\n0\r\nTrailer: x\r\n\r\nNEXT";
  for (std::size_t step : {1u, 2u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(step);
    Decoded d = decode({Framing::Chunked, 0}, wire, step);
    EXPECT_FALSE(d.error.has_value());
    EXPECT_TRUE(d.done);
    EXPECT_EQ(d.body, "hello world0123456789");
    EXPECT_EQ(d.consumed, wire.size() - 4);  // stops before the next message
  }
}

TEST(BodyDecoder, ChunkedWithBareLineFeeds) {
  Decoded d = decode({Framing::Chunked, 0}, "3\nabc\n0\n\n", 1);
  EXPECT_FALSE(d.error.has_value());
  EXPECT_EQ(d.body, "abc");
  EXPECT_TRUE(d.done);
}

TEST(BodyDecoder, BrokenChunked) {
  const std::pair<std::string, BodyError> cases[] = {
      {"x\r\n", BodyError::BadChunk},
      {"\r\n", BodyError::BadChunk},
      {"5x\r\nhello\r\n0\r\n\r\n", BodyError::BadChunk},
      {"5\r\nhelloX\r\n0\r\n\r\n", BodyError::BadChunk},
      {"5\rX", BodyError::BadChunk},
      {"11111111111111111\r\n", BodyError::BadChunk},
      {"5\r\nhel", BodyError::UnexpectedEof},
      {"5\r\nhello\r\n", BodyError::UnexpectedEof},
      {"0\r\nTrailer: x\r\n", BodyError::UnexpectedEof},
      {"5;" + std::string(5000, 'e') + "\r\n", BodyError::BadChunk},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input.substr(0, 40));
    Decoded d = decode({Framing::Chunked, 0}, input, 3);
    ASSERT_TRUE(d.error.has_value());
    EXPECT_EQ(*d.error, error);
  }
}

TEST(BodyDecoder, LengthAndUntilClose) {
  Decoded exact = decode({Framing::Length, 5}, "helloEXTRA", 2);
  EXPECT_EQ(exact.body, "hello");
  EXPECT_TRUE(exact.done);
  EXPECT_FALSE(exact.error.has_value());

  Decoded short_body = decode({Framing::Length, 10}, "hello", 2);
  EXPECT_EQ(short_body.error, BodyError::UnexpectedEof);

  Decoded until_close = decode({Framing::UntilClose, 0}, "all of it", 4);
  EXPECT_EQ(until_close.body, "all of it");
  EXPECT_FALSE(until_close.error.has_value());

  Decoded none = decode({Framing::None, 0}, "ignored", 4);
  EXPECT_TRUE(none.body.empty());
  EXPECT_TRUE(none.done);
  EXPECT_EQ(none.consumed, 0u);
}

TEST(BodyDecoder, CapsTheBody) {
  const std::pair<BodyFraming, const char*> cases[] = {
      {{Framing::Length, 11}, "0123456789X"},
      {{Framing::UntilClose, 0}, "0123456789X"},
  };
  for (const auto& [framing, input] : cases) {
    SCOPED_TRACE(static_cast<int>(framing.kind));
    EXPECT_EQ(decode(framing, input, 4, 10).error, BodyError::TooLarge);
  }
  EXPECT_FALSE(decode({Framing::Length, 10}, "0123456789", 4, 10).error.has_value());
  // An announced length past the limit fails at once, before the bytes arrive.
  Decoded announced = decode({Framing::Length, 1000000000000}, "0", 4, 10);
  EXPECT_EQ(announced.error, BodyError::TooLarge);
  EXPECT_EQ(announced.body, "");
  EXPECT_FALSE(decode({Framing::UntilClose, 0}, "0123456789", 4, 10).error.has_value());
  Decoded chunked = decode({Framing::Chunked, 0}, "6\r\n012345\r\n6\r\n678901\r\n0\r\n\r\n", 5, 10);
  EXPECT_EQ(chunked.error, BodyError::TooLarge);
}

}  // namespace
}  // namespace kelmo::net
