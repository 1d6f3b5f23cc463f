// The ip command with the build's services, in a network namespace that has no
// network: every service fails, each with one line, and the run still succeeds.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/probe.h"
#include "support/run_binary.h"

namespace kelmo::testing {
namespace {

TEST(IpE2e, DefaultServicesWithoutNetwork) {
  if (const std::string& why = no_net_namespace(); !why.empty()) GTEST_SKIP() << why;
  RunOptions opts;
  opts.binary = find_program("unshare");
  RunResult r = run_kelmo({"--net", KELMO_BINARY, "ip"}, opts);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string_view rest = r.err;
  for (const char* service : {KELMO_IP_SERVICE_1, KELMO_IP_SERVICE_2, KELMO_IP_SERVICE_3}) {
    SCOPED_TRACE(service);
    const std::string start = text::debug_str(service) + " Request GET fails: ";
    ASSERT_TRUE(rest.starts_with(start)) << r.err;
    std::size_t end = rest.find('\n');
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_GT(end, start.size());  // some error text
    rest.remove_prefix(end + 1);
  }
  EXPECT_EQ(rest, "");
}

}  // namespace
}  // namespace kelmo::testing
