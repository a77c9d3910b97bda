/*
 * Checks the path helpers, UTC-to-Unix conversion and the most-recently-used list together with
 * equals_ignore_case. Each test feeds literal inputs and compares exact results, so the
 * expectations also define the edge cases: empty parts, root paths, out-of-range dates and
 * case-insensitive duplicates.
 */
#include <gtest/gtest.h>

#include "foundation/mru.h"
#include "foundation/paths.h"
#include "foundation/time.h"

namespace cx {
namespace {

TEST(Paths, JoinAndSplit) {
  EXPECT_EQ(path_join(u"/a", u"b"), u"/a/b");
  // A separator already ending the left side is not doubled, and an empty side yields the other
  // side unchanged.
  EXPECT_EQ(path_join(u"/a/", u"b"), u"/a/b");
  EXPECT_EQ(path_join(u"", u"b"), u"b");
  EXPECT_EQ(path_join(u"a", u""), u"a");
  EXPECT_EQ(path_file_name(u"/x/y.tar.gz"), u"y.tar.gz");
  EXPECT_EQ(path_file_name(u"plain"), u"plain");
  EXPECT_EQ(path_extension(u"/x/y.tar.gz"), u"gz");
  // The dot sits in a directory name, not in the final name y, so there is no extension.
  EXPECT_EQ(path_extension(u"/x.d/y"), u"");
  EXPECT_EQ(path_strip_trailing_separators(u"/a/b//"), u"/a/b");
  // A lone root separator is kept rather than stripped to an empty string.
  EXPECT_EQ(path_strip_trailing_separators(u"/"), u"/");
  EXPECT_EQ(path_parent(u"/a/b"), u"/a");
  EXPECT_EQ(path_parent(u"/a"), u"/");
  EXPECT_EQ(path_parent(u"a"), u"");
}

TEST(Paths, UntrustedComponents) {
  // Empty, . and .. all count as empty components, while ... and names that merely start with a
  // dot do not.
  for (auto c : {u"", u".", u".."}) EXPECT_TRUE(is_empty_path_component(c));
  for (auto c : {u"...", u"a", u".hidden"}) EXPECT_FALSE(is_empty_path_component(c));
  EXPECT_EQ(sanitize_path_component(u"a/b\\c"), u"a_b_c");
  // The embedded NUL is replaced like the separators, so the three-unit input becomes a_b.
  EXPECT_EQ(sanitize_path_component(std::u16string(u"a\0b", 3)), u"a_b");
}

TEST(Time, UtcToUnix) {
  EXPECT_EQ(utc_to_unix(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(utc_to_unix(2000, 3, 1, 0, 0, 0), 951868800);
  EXPECT_EQ(utc_to_unix(2024, 2, 29, 12, 0, 0), 1709208000);
  // Fields outside their range carry over, as after a zone correction.
  EXPECT_EQ(utc_to_unix(2000, 3, 1, -1, 0, 0), 951868800 - 3600);
  // Hour 24 on 28 February 2000 rolls into the leap day 29 February.
  EXPECT_EQ(utc_to_unix(2000, 2, 28, 24, 0, 0), utc_to_unix(2000, 2, 29, 0, 0, 0));
  // Years past the signed 32-bit range, dates before the epoch and month 13 all give -1, so an
  // out-of-range month is rejected rather than carried like the hour above.
  EXPECT_EQ(utc_to_unix(2039, 1, 1, 0, 0, 0), -1);
  EXPECT_EQ(utc_to_unix(1969, 12, 31, 0, 0, 0), -1);
  EXPECT_EQ(utc_to_unix(2000, 13, 1, 0, 0, 0), -1);
}

TEST(Mru, MovesCaseInsensitiveDuplicateToTheEnd) {
  std::vector<std::u16string> list = {u"/Downloads", u"/Music", u"/Films"};
  // The match ignores case, so /Music is removed and the new spelling /music is appended at the
  // end.
  mru_add(list, u"/music");
  EXPECT_EQ(list, (std::vector<std::u16string>{u"/Downloads", u"/Films", u"/music"}));
}

TEST(Mru, DropsTheOldestWhenFull) {
  std::vector<std::u16string> list;
  for (int i = 0; i < 20; ++i) mru_add(list, std::u16string(1, static_cast<char16_t>(u'a' + i)));
  ASSERT_EQ(list.size(), kMruCapacity);
  // Twenty distinct entries went in and a through d were dropped, so e at the front means
  // kMruCapacity holds 20 - 4 = 16 entries.
  EXPECT_EQ(list.front(), u"e");
  EXPECT_EQ(list.back(), u"t");
  EXPECT_TRUE(equals_ignore_case(u"\u00c9T\u00c9", u"\u00e9t\u00e9"));
  EXPECT_TRUE(equals_ignore_case(u"\u0416", u"\u0436"));
  // U+00D7 and U+00F7 are 0x20 apart like a Latin-1 case pair but are not letters, so they must
  // not fold together.
  EXPECT_FALSE(equals_ignore_case(u"\u00d7", u"\u00f7"));
}

}  // namespace
}  // namespace cx
