#include "platform/terminal.h"

#include <gtest/gtest.h>

namespace cx {
namespace {

// Names are cut and padded by the columns they take, never in the middle of
// a character: CJK takes two columns, combining marks none.
TEST(Terminal, FitToColumnsMeasuresDisplayWidth) {
  const struct {
    std::u16string_view text;
    int columns;
    std::string expected;
  } cases[] = {
      {u"abc", 5, "abc  "},
      {u"abcdef", 4, "abcd"},
      {u"日本語.bin", 11, "日本語.bin "},   // 6 + 4 columns, one to pad
      {u"日本語.bin", 5, "日本 "},         // 語 would straddle the edge
      {u"日本語.bin", 6, "日本語"},
      {u"e\u0301te", 3, "e\u0301te"},      // the accent takes no column
      {u"a\u0007b\nc", 3, "abc"},          // controls are left out
      {u"\U0001F600x", 3, "\U0001F600x"},  // a surrogate pair, two columns
      {u"\U0001F600x", 1, " "},
  };
  for (const auto& c : cases) {
    const std::string out = fit_to_columns(c.text, c.columns);
    EXPECT_EQ(out, c.expected) << c.columns;
  }
  EXPECT_EQ(char_display_width(U'語'), 2);
  EXPECT_EQ(char_display_width(U'a'), 1);
  EXPECT_EQ(char_display_width(U'\u0301'), 0);
}

}  // namespace
}  // namespace cx
