/*
 * Specifies the cursor-style parsing helpers on both narrow and UTF-16 views. split_at and
 * split_line cut a prefix off a view and advance the view past it, leaving the view untouched when
 * no cut is possible. next_token walks an optional cursor that becomes nullopt after the last
 * token. The trimming, ASCII case-folding and bounded-copy helpers are checked on their edge
 * cases.
 */
#include "foundation/string_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cx {
namespace {

TEST(SplitAt, CutsAtTheFirstOccurrence) {
  std::string_view rest = "key=value=more";
  EXPECT_EQ(split_at(rest, '='), "key");
  EXPECT_EQ(rest, "value=more");

  rest = "=x";
  // A delimiter at the start yields an empty prefix, which is distinct from the nullopt returned
  // when no delimiter exists.
  EXPECT_EQ(split_at(rest, '='), "");
  EXPECT_EQ(rest, "x");

  rest = "x=";
  EXPECT_EQ(split_at(rest, '='), "x");
  EXPECT_EQ(rest, "");

  rest = "none";
  EXPECT_EQ(split_at(rest, '='), std::nullopt);
  EXPECT_EQ(rest, "none");

  std::u16string_view wrest = u"a\u00e9b";
  EXPECT_EQ(split_at(wrest, u'\u00e9'), u"a");
  EXPECT_EQ(wrest, u"b");
  EXPECT_EQ(split_at(wrest, u'\u00e9'), std::nullopt);
  EXPECT_EQ(wrest, u"b");
}

TEST(SplitLine, DropsLineEndings) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> line;
    std::string_view rest;
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\r\nHost: x\r\n", "GET / HTTP/1.0", "Host: x\r\n"},
      {"a\nb", "a", "b"},
      {"\r\n", "", ""},
      {"\n\n", "", "\n"},
      {"a\rb\n", "a\rb", ""},
      {"a\r\r\n", "a\r", ""},
      {"no end\r", std::nullopt, "no end\r"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string_view rest = c.in;
    EXPECT_EQ(split_line(rest), c.line) << c.in;
    EXPECT_EQ(rest, c.rest) << c.in;
  }

  std::u16string_view wrest = u"\u4e2d\r\nx";
  EXPECT_EQ(split_line(wrest), u"\u4e2d");
  EXPECT_EQ(wrest, u"x");
  EXPECT_EQ(split_line(wrest), std::nullopt);
}

TEST(NextToken, WalksToTheEndThenStops) {
  std::optional<std::string_view> cursor = "a,b,,c";
  std::vector<std::string_view> tokens;
  while (auto t = next_token(cursor, ',')) tokens.push_back(*t);
  EXPECT_EQ(tokens, (std::vector<std::string_view>{"a", "b", "", "c"}));
  // After the last token the cursor itself becomes nullopt, and further calls keep returning
  // nullopt.
  EXPECT_EQ(cursor, std::nullopt);
  EXPECT_EQ(next_token(cursor, ','), std::nullopt);

  // A trailing separator leaves one empty token.
  cursor = "a,";
  EXPECT_EQ(next_token(cursor, ','), "a");
  EXPECT_EQ(next_token(cursor, ','), "");
  EXPECT_EQ(next_token(cursor, ','), std::nullopt);

  cursor = "";
  // An empty cursor still yields one empty token before ending, just as a,b,,c yields an empty
  // token between two separators.
  EXPECT_EQ(next_token(cursor, ','), "");
  EXPECT_EQ(cursor, std::nullopt);

  std::optional<std::u16string_view> wcursor = u"x|y";
  EXPECT_EQ(next_token(wcursor, u'|'), u"x");
  EXPECT_EQ(next_token(wcursor, u'|'), u"y");
  EXPECT_EQ(wcursor, std::nullopt);
}

TEST(TrimBlanks, SpacesAndTabsAtBothEnds) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u" \t a b \t", u"a b"},
      {u"ab", u"ab"},
      {u" \t ", u""},
      {u"", u""},
      {u"\na\n", u"\na\n"},  // only spaces and tabs count
  };
  for (const auto& [in, out] : cases) {
    // The view-returning form and the in-place form must agree on every case.
    EXPECT_EQ(trim_blanks(in), out);
    std::u16string s(in);
    trim_blanks_inplace(s);
    EXPECT_EQ(s, out);
  }
  EXPECT_EQ(trim_blanks(std::string_view("\t x \t")), "x");
}

TEST(EqualAsciiNoCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::u16string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {u"Magnet:", u"mAGNET:", true},
      {u".TORRENT", u".torrent", true},
      {u"", u"", true},
      {u"all", u"al", false},        // lengths differ
      {u"@[", u"`{", false},         // the neighbours of A and Z are not letters
      {u"\u00c9t\u00e9", u"\u00e9T\u00e9", false},  // accented letters match exactly
      {u"\u00e9t\u00e9", u"\u00e9T\u00c9", false},
      {u"\u00e9t\u00e9", u"\u00e9T\u00e9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_ascii_no_case(c.a, c.b), c.equal) << "case " << (&c - cases);
    // Each comparison runs both ways, so the result cannot depend on argument order.
    EXPECT_EQ(equal_ascii_no_case(c.b, c.a), c.equal) << "case " << (&c - cases);
  }
}

TEST(CopyBounded, TruncatesAndTerminates) {
  char16_t buf[4] = {u'#', u'#', u'#', u'#'};
  // Capacity counts the terminator; with capacity 0 nothing is written at all.
  EXPECT_EQ(copy_bounded(buf, 0, u"abc"), 0u);
  EXPECT_EQ(buf[0], u'#');

  // With capacity 3, two units fit plus the NUL at buf[2], and buf[3] is left untouched.
  EXPECT_EQ(copy_bounded(buf, 3, u"abcdef"), 2u);
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_EQ(buf[3], u'#');

  EXPECT_EQ(copy_bounded(buf, 4, u"abc"), 3u);
  EXPECT_EQ(std::u16string(buf), u"abc");

  // A null source writes an empty string and returns 0.
  EXPECT_EQ(copy_bounded(buf, 4, nullptr), 0u);
  EXPECT_EQ(buf[0], u'\0');

  // Capacity 1 leaves room only for the terminator.
  EXPECT_EQ(copy_bounded(buf, 1, u"abc"), 0u);
  EXPECT_EQ(buf[0], u'\0');
}

}  // namespace
}  // namespace cx
