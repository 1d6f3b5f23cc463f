/*
 * Checks the debug text of the configuration types, and that CharSetValue writes a parsed charset
 * into the field it was built on and leaves that field alone on failure.
 */
#include <gtest/gtest.h>

#include "config.h"

namespace kelmo {
namespace {

TEST(ConfigDebug, DefaultsAndExample) {
  EXPECT_EQ(Config{}.debug_fmt(),
            "Config { zip: Zips { charset: UTF_8, outdir: \"./\", zips: [], task: UNZIP }, ping: Pings { _6: false, "
            "only_line: false, hosts: [], count: 3 }, url: Urls { is_plus: false, is_encode: false, strs: [] }, "
            "path: Paths { depth: 4294967295, store: false, link: false, strs: [], charset: UTF_8 }, file: Files { "
            "store: false, strs: [], charset: UTF_8, charset_out: UTF_8 } }");
  Zips zips;
  zips.charset = CharSet::GBK;
  zips.outdir = "out/";
  zips.zips = {"a.zip", "b.zip"};
  zips.task = ZipTask::LIST;
  EXPECT_EQ(zips.debug_fmt(), "Zips { charset: GBK, outdir: \"out/\", zips: [\"a.zip\", \"b.zip\"], task: LIST }");
  Paths paths;
  // The raw value is a\b"c; the printed form puts a backslash before the backslash and before the
  // quote.
  paths.strs = {"a\\b\"c"};
  EXPECT_EQ(paths.debug_fmt(),
            "Paths { depth: 4294967295, store: false, link: false, strs: [\"a\\\\b\\\"c\"], charset: UTF_8 }");
}

TEST(CharSetValue, ReadsOnlyTheSevenWords) {
  CharSet field = CharSet::UTF_8;
  CharSetValue value(field);
  EXPECT_EQ(value.default_value(), "utf8");
  ASSERT_TRUE(value.parse_value("charset", "big5").has_value());
  EXPECT_EQ(field, CharSet::BIG5_2003);
  EXPECT_EQ(value.fmt_value(), "BIG5_2003");
  // Matching is exact: case, hyphen, leading space and even the enumerator's own name fail, and
  // BIG5_2003 from the earlier parse survives.
  for (std::string word : {"UTF8", "Utf8", "utf-8", "big5_2003", " gbk", ""}) {
    SCOPED_TRACE(word);
    auto r = value.parse_value("charset", word);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "OPTION(<charset>) parse<CharSet> fails: \"" + word + "\"");
    EXPECT_EQ(field, CharSet::BIG5_2003);
  }
  // The default does not follow the field, which now holds BIG5_2003.
  EXPECT_EQ(value.default_value(), "utf8");
}

}  // namespace
}  // namespace kelmo
