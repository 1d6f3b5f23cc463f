/*
 * Sends one GET per service URL, in order on the calling thread, and prints either the URL with
 * the answer below it or an error line. The headers are built once and shared by the requests,
 * while each service gets a client of its own. A failure at any step ends that service's turn
 * alone, so the result is success even when no service answered.
 */
#include "coll/ip.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/stdio.h"
#include "platform/text.h"
#include "platform/utf8.h"

#ifndef KELMO_IP_SERVICE_1
#define KELMO_IP_SERVICE_1 "http://ifconfig.me/"
#endif
#ifndef KELMO_IP_SERVICE_2
#define KELMO_IP_SERVICE_2 "http://icanhazip.com/"
#endif
#ifndef KELMO_IP_SERVICE_3
#define KELMO_IP_SERVICE_3 "http://api.ipify.org/"
#endif

namespace kelmo::coll {

const std::array<std::string_view, 3> kIpServices = {KELMO_IP_SERVICE_1, KELMO_IP_SERVICE_2, KELMO_IP_SERVICE_3};

namespace {

constexpr std::string_view kUserAgent = "curl/7.52.1";

void request_fails(std::string_view service, std::string_view error) {
  (void)stdio::err(fmt::format("{} Request GET fails: {}\n", text::debug_str(service), error));
}

void ask(std::string_view service, const net::HeaderMap& headers, const net::Timeouts& timeouts) {
  auto url = net::url_parse(service);
  if (!url) return request_fails(service, net::HttpError::url(url.error()).display());
  std::string body;
  {
    // The client and the response live only in this block, so both are gone before the answer is
    // checked and printed; only body outlives it.
    auto client = client_for_url(*url);
    if (!client) return request_fails(service, client.error());
    client->set_timeouts(timeouts);
    auto response = client->get(*url).headers(headers).send();
    if (!response) return request_fails(service, response.error().display());
    auto read = read_body(*response);
    // A body that cannot be read is a failed request, not an empty answer.
    if (!read) return request_fails(service, read.error().display());
    body = std::move(*read);
  }
  // The answer is a view into body, not a copy, so body must stay unchanged until the line is
  // printed.
  std::optional<std::string_view> answer = body_text(body);
  if (!answer) {
    (void)stdio::err(fmt::format("{} text GET fails\n", text::debug_str(service)));
    return;
  }
  (void)stdio::out(fmt::format("{}\n{}\n", service, *answer));
}

}  // namespace

std::expected<net::HttpClient, std::string> client_for_url(const net::ParsedUrl& url) {
  if (url.scheme != "https") return net::HttpClient::plain();
  auto tls = net::TlsConnector::make();
  if (!tls) return std::unexpected(tls.error());
  return net::HttpClient::with_tls(std::move(*tls));
}

net::HeaderMap new_headers() { return net::HeaderMap(); }

void set_user_agent(net::HeaderMap& headers, std::string_view agent) { headers.set("User-Agent", agent); }

std::expected<std::string, io::IoError> read_body(net::HttpResponse& response) {
  std::string bytes;
  // The announced length only sizes the first allocation, capped at kMaxBodyReserve so that a huge
  // header value does not reserve that much. The loop below still reads to the real end, whatever
  // was announced.
  if (auto announced = net::content_length(response.headers())) {
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*announced, net::kMaxBodyReserve)));
  }
  char chunk[16384];
  while (true) {
    auto n = response.read(chunk, sizeof chunk);
    if (!n) {
      if (n.error().kind() == io::ErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    // Zero bytes read marks the end of the body; an empty body thus gives an empty string, not an
    // error.
    if (*n == 0) return bytes;
    bytes.append(chunk, *n);
  }
}

std::optional<std::string_view> body_text(std::string_view bytes) {
  if (!utf8::is_valid(bytes)) return std::nullopt;
  return bytes;
}

std::expected<void, std::string> get_ip() { return get_ip(kIpServices); }

std::expected<void, std::string> get_ip(std::span<const std::string_view> services, const net::Timeouts& timeouts) {
  net::HeaderMap headers = new_headers();
  set_user_agent(headers, kUserAgent);
  for (std::string_view service : services) ask(service, headers, timeouts);
  return {};
}

}  // namespace kelmo::coll
