/*
 * Checks how a debug setting is parsed, how it filters log targets, and how a log line is laid
 * out. parse_setting() turns a text such as "debug/kelmo" into a Setting, and setting_passes()
 * then asks it about one target and level.
 */
#include <gtest/gtest.h>

#include "platform/log.h"

namespace kelmo::log {
namespace {

TEST(LogSetting, GrammarAndFilter) {
  struct Case {
    std::string setting;
    std::string target;
    bool passes;
  };
  // The slash is required, and an empty list after it falls back to the default name, here
  // "kelmo". Names match whole "::" segments: "kelmo" covers "kelmo::args", but "kel" does not.
  const std::vector<Case> cases = {
      {"debug/", "kelmo::args", true},
      {"debug/", "cli", false},
      {"debug/*", "cli", true},
      {"DeBuG/kelmo", "kelmo::coll::ping", true},
      {"all/kelmo::coll", "kelmo::coll::unzip", true},
      {"all/kelmo::coll", "kelmo::args", false},
      {"5/kelmo::coll::ping", "kelmo::coll::ping", true},
      {"5/kelmo::coll::ping", "kelmo::coll::path", false},
      {"debug/kel", "kelmo::args", false},
      {"debug/kelmo::coll::p", "kelmo::coll::ping", false},
      {"debug/: kelmo", "kelmo::args", false},
      {"debug/::kelmo::", "kelmo::args", true},
      {"debug/ x , kelmo::args ,", "kelmo::args", true},
      {"debug/,", "kelmo::args", false},
      {"debug/, ,:", "kelmo::args", false},
      {"info/", "kelmo::args", false},
      {"6/", "kelmo::args", true},
      {"/", "kelmo::args", true},
      {"*/cli", "cli", true},
      {"debug", "kelmo::args", false},
      {"debug /kelmo", "kelmo::args", false},
      {"verbose/", "kelmo::args", false},
      {"debug/kelmo/x", "kelmo::args", false},
      {" debug/kelmo ", "kelmo::args", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting + " " + c.target);
    Setting s = parse_setting(c.setting, "kelmo");
    EXPECT_EQ(setting_passes(s, c.target, Level::Debug), c.passes);
  }
}

TEST(LogSetting, OffSettingsStayOff) {
  EXPECT_FALSE(parse_setting("debug", "kelmo").enabled);
  EXPECT_FALSE(parse_setting("x/kelmo", "kelmo").enabled);
  // A list of separators only is enabled yet matches nothing, unlike the empty list of "debug/".
  Setting empty = parse_setting("debug/,", "kelmo");
  EXPECT_TRUE(empty.enabled);
  EXPECT_TRUE(empty.modules.empty());
  // A star replaces all other entries, and a repeated name is kept once.
  EXPECT_EQ(parse_setting("debug/a,*,b", "kelmo").modules, std::vector<std::string>{"*"});
  EXPECT_EQ(parse_setting("debug/a,a", "kelmo").modules, std::vector<std::string>{"a"});
}

TEST(LogRender, LineFormat) {
  // The message brings its own line feed; rendering adds only the prefix.
  EXPECT_EQ(log_render(Level::Debug, "kelmo::coll::path", 96, 8, "\"d\"\n"), "[Debug!]#kelmo::coll::path:96:8 \"d\"\n");
}

}  // namespace
}  // namespace kelmo::log
