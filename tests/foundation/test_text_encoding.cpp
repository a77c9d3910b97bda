/*
 * Pins down the text conversions, starting with a lenient UTF-8 decoder that flags bad input but
 * never rejects it. It also covers two UTF-8 encoders that differ on surrogate pairs, a
 * Windows-1252 ANSI mapping, and code-page conversion through the system converter with fallback
 * to ANSI. The per-thread scratch buffers behind the _temp functions are checked as well. Expected
 * strings are compared through units and hex, so a failure prints code units or bytes rather than
 * raw text. Several tests cross-check functions against each other: every unit round-trips through
 * encode_utf8 and decode_utf8, and ansi_to_wide must agree with convert_code_page for code page
 * 1252.
 */
#include "foundation/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace cx {
namespace {

// Readable failure output for wide strings: the units in hex.
std::string units(std::u16string_view s) {
  std::string r;
  // Each unit prints as four hex digits and a space, which is five characters plus the NUL, so 8
  // bytes suffice.
  char buf[8];
  for (char16_t u : s) {
    snprintf(buf, sizeof buf, "%04X ", unsigned(u));
    r += buf;
  }
  return r;
}

std::string hex(std::string_view s) {
  std::string r;
  // Three characters plus the NUL fill the four bytes exactly, which holds because an unsigned
  // char never needs more than two hex digits.
  char buf[4];
  for (unsigned char b : s) {
    snprintf(buf, sizeof buf, "%02X ", b);
    r += buf;
  }
  return r;
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string expected;
  // True when decode_utf8 must report malformed input through its flag.
  bool invalid;
};

TEST(DecodeUtf8, DecodesWellFormedAndFlagsMalformedInput) {
  // Malformed sequences are not dropped: each offending byte becomes the unit of the same value,
  // and overlong forms decode to their value with the flag set. Three-byte surrogate halves are
  // accepted without the flag, so both ways of writing a supplementary character read back as the
  // same pair.
  const std::vector<Utf8Case> cases = {
      {"empty", "", u"", false},
      {"ascii", "plain text", u"plain text", false},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9", false},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", false},
      {"four bytes to pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", false},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", false},
      {"lowest four-byte point", "\xF0\x90\x80\x80", u"\xD800\xDC00", false},
      // Surrogates written one unit at a time read back as the same units.
      {"three-byte surrogates", "\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00", false},
      {"overlong two bytes", "\xC1\xBF", u"\x007F", true},
      {"overlong NUL", std::string("\xC0\x80", 2), std::u16string(1, u'\0'), true},
      {"overlong three bytes", "\xE0\x9F\xBF", u"\x07FF", true},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\xFFFF", true},
      {"overlong four-byte NUL", std::string("\xF0\x80\x80\x80", 4), std::u16string(1, u'\0'), true},
      {"stray continuation", "a\x80" "b", u"a\x0080" "b", true},
      {"byte FF", "\xFF", u"\x00FF", true},
      {"five-byte form", "\xF8\x88\x80\x80\x80", u"\x00F8\x0088\x0080\x0080\x0080", true},
      {"two-byte lead at end", "ab\xC3", u"ab\x00C3", true},
      {"three-byte cut short", "\xE2\x82", u"\x00E2\x0082", true},
      {"four-byte cut short", "\xF0\x9F\x98", u"\x00F0\x009F\x0098", true},
      {"continuation replaced by ascii", "\xE2" "A\x82\xAC", u"\x00E2" "A\x0082\x00AC", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\x00F4\x0090\x0080\x0080", true},
      {"lead F5", "\xF5\x80\x80\x80" "z", u"\x00F5\x0080\x0080\x0080" "z", true},
      {"valid after invalid", "\xC3" "\xC3\xA9", u"\x00C3\x00E9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the opposite of the expected flag proves that decode_utf8 writes the flag in
    // both the valid and the invalid case.
    bool invalid = !c.invalid;  // must be overwritten either way
    const std::u16string got = decode_utf8(c.bytes, &invalid);
    EXPECT_EQ(units(got), units(c.expected));
    EXPECT_EQ(invalid, c.invalid);
    // Called without the flag pointer, the decoder must give the same text.
    EXPECT_EQ(decode_utf8(c.bytes), got);  // the flag is optional
  }
}

struct EncodeCase {
  std::u16string text;
  std::string own;       // encode_utf8
  std::string standard;  // wide_to_utf8
};

TEST(EncodeUtf8, EncodesEachUnitWhileStandardFormCombinesPairs) {
  // encode_utf8 writes each UTF-16 unit as its own sequence, so a surrogate pair takes six bytes.
  // wide_to_utf8 joins a valid pair into one four-byte sequence and turns any unpaired or reversed
  // surrogate into the three bytes EF BF BD.
  const std::vector<EncodeCase> cases = {
      {u"", "", ""},
      {u"A", "A", "A"},
      {std::u16string(1, u'\0'), std::string(1, '\0'), std::string(1, '\0')},
      {u"\u00E9", "\xC3\xA9", "\xC3\xA9"},
      {u"\u07FF", "\xDF\xBF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {u"\u20AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {u"\uFFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
      {u"\xDBFF\xDFFF", "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // Lone or reversed surrogates have no standard form.
      {u"a\xD800" "b", "a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b"},
      {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\xD800", "\xED\xA0\x80", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(units(c.text));
    EXPECT_EQ(hex(encode_utf8(c.text)), hex(c.own));
    EXPECT_EQ(hex(wide_to_utf8(c.text)), hex(c.standard));
  }
}

TEST(EncodeUtf8, EveryUnitReadsBackUnchanged) {
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    // The x and y around the unit catch a decoder that consumes or emits too much next to it; lone
    // surrogates are included in the loop.
    const std::u16string text = {u'x', char16_t(u), u'y'};
    bool invalid = true;
    ASSERT_EQ(decode_utf8(encode_utf8(text), &invalid), text) << std::hex << u;
    // Every single unit, surrogates included, must decode without the invalid flag.
    ASSERT_FALSE(invalid) << std::hex << u;
  }
}

TEST(EncodeUtf8, BothFormsOfSupplementaryCharactersDecodeToTheSamePair) {
  const std::u16string text = u"\xD83D\xDE00 \xD834\xDD1E \xDBFF\xDFFF";
  bool invalid = true;
  EXPECT_EQ(decode_utf8(wide_to_utf8(text), &invalid), text);
  EXPECT_FALSE(invalid);
  EXPECT_EQ(decode_utf8(encode_utf8(text), &invalid), text);
  EXPECT_FALSE(invalid);
  // Three pairs and two spaces give 3 x 4 + 2 = 14 bytes in the standard form, and 3 x 6 + 2 = 20
  // when each unit is encoded alone.
  EXPECT_EQ(wide_to_utf8(text).size(), 4u * 3 + 2);
  EXPECT_EQ(encode_utf8(text).size(), 6u * 3 + 2);
}

TEST(Ansi, HighControlRangeMapsToWindows1252Characters) {
  // Bytes 0x80 to 0x9F map to the listed Windows-1252 characters, the five bytes the code page
  // leaves undefined map to the unit of the same value, and the other sampled bytes map to the
  // equal unit.
  const std::pair<unsigned char, char16_t> spots[] = {
      {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x82, 0x201A},
      {0x8A, 0x0160}, {0x93, 0x201C}, {0x99, 0x2122}, {0x9F, 0x0178}, {0xA0, 0x00A0},
      {0xE9, 0x00E9}, {0xFF, 0x00FF},
      // Undefined in the code page: the unit of the same value.
      {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
  };
  for (auto [byte, unit] : spots) {
    const std::string one(1, char(byte));
    EXPECT_EQ(ansi_to_wide(one), std::u16string(1, unit)) << int(byte);
    // The mapping must hold in both directions for each sampled pair.
    EXPECT_EQ(wide_to_ansi(std::u16string(1, unit)), one) << int(byte);
  }
}

TEST(Ansi, AgreesWithTheSystemConverterOnEveryDefinedByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, char(b));
    std::u16string system;
    // The five undefined bytes make the system converter fail; for every other byte, both
    // conversions must produce the same text.
    const bool defined = b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D;
    ASSERT_EQ(convert_code_page(1252, one, system), defined) << b;
    if (defined) {
      EXPECT_EQ(ansi_to_wide(one), system) << b;
    }
  }
}

TEST(Ansi, AllBytesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  const std::u16string wide = ansi_to_wide(all);
  // Each byte gives exactly one unit and the bytes map to distinct units, so wide_to_ansi can
  // invert the whole range.
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide_to_ansi(wide), all);
}

TEST(Ansi, TextWithAnUnmappableUnitGivesNothing) {
  // Mappable units outside Latin-1 convert back to their single bytes.
  EXPECT_EQ(wide_to_ansi(u"a\u20AC\u2122b"), "a\x80\x99" "b");
  for (char16_t u : {char16_t(0x0080), char16_t(0x009F), char16_t(0x0100), char16_t(0x4E2D), char16_t(0xD800),
                     char16_t(0xFFFD)}) {
    // A single unit with no byte empties the whole result rather than being replaced. This covers
    // a C1 value such as 0x0080 (whose byte already maps to another character), a unit above 0xFF,
    // and a surrogate.
    EXPECT_EQ(wide_to_ansi(std::u16string(u"abc") + u), "") << std::hex << unsigned(u);
    EXPECT_EQ(wide_to_ansi_temp(std::u16string(1, u)), "") << std::hex << unsigned(u);
  }
}

struct MultibyteCase {
  const char* name;
  uint32_t code_page;
  std::string bytes;
  std::u16string expected;
};

TEST(DecodeMultibyte, ChoosesTheConversionByCodePage) {
  // kCodePageAuto keeps the UTF-8 decoding only when it is flawless and otherwise reads the bytes
  // as ANSI. kCodePageUtf8 keeps the lenient UTF-8 result even when it is flagged. A numbered code
  // page goes through the system converter and falls back to ANSI when the converter rejects the
  // bytes or does not know the code page.
  const std::vector<MultibyteCase> cases = {
      {"auto, valid UTF-8", kCodePageAuto, "caf\xC3\xA9", u"caf\u00E9"},
      {"auto, supplementary", kCodePageAuto, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"auto, not UTF-8 so ANSI", kCodePageAuto, "caf\xE9", u"caf\u00E9"},
      {"auto, overlong so ANSI", kCodePageAuto, "\xC0\x80", u"\u00C0\u20AC"},
      {"auto, stray byte so ANSI", kCodePageAuto, "\x93quoted\x94", u"\u201Cquoted\u201D"},
      {"UTF-8 kept when invalid", kCodePageUtf8, "caf\xE9", u"caf\x00E9"},
      {"UTF-8 kept, control range", kCodePageUtf8, "\x80", u"\x0080"},
      {"UTF-8 valid", kCodePageUtf8, "\xE2\x82\xAC", u"\u20AC"},
      {"932", 932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {"932 mixed with ascii", 932, "a\x93\xFA" "b", u"a\u65E5" "b"},
      {"936", 936, "\xC4\xE3\xBA\xC3", u"\u4F60\u597D"},
      {"949", 949, "\xC7\xD1\xB1\xB9", u"\uD55C\uAD6D"},
      {"950", 950, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587"},
      {"1251", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
      // A stateful code page: escape sequences switch character sets.
      {"50220", 50220, "\x1B$BF|K\\\x1B(B!", u"\u65E5\u672C!"},
      {"1252 through the system", 1252, "\x80\x99", u"\u20AC\u2122"},
      // The system converter rejects undefined bytes; ANSI still maps them.
      {"1252 undefined byte", 1252, "\x81\x80", u"\u0081\u20AC"},
      {"932 invalid trail byte falls back", 932, "\x81\x20", u"\u0081 "},
      {"932 cut-off lead byte falls back", 932, "ab\x93", u"ab\u201C"},
      {"unknown code page falls back", 12345, "caf\xE9", u"caf\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(units(decode_multibyte(c.code_page, c.bytes)), units(c.expected));
  }
}

TEST(DecodeMultibyte, EmptyInputIsEmptyForEveryCodePage) {
  // Empty input gives empty output whichever path the code page selects.
  for (uint32_t cp : {kCodePageAuto, kCodePageUtf8, kCodePageAnsi, 932u, 12345u})
    EXPECT_EQ(decode_multibyte(cp, ""), u"") << cp;
}

TEST(ConvertCodePage, ReportsUnknownCodePagesAndInvalidBytes) {
  std::u16string out = u"stale";
  EXPECT_FALSE(convert_code_page(12345, "abc", out));
  // A failure for an unknown code page clears out rather than leaving the stale text.
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(convert_code_page(932, "\x81\x20", out));
  // A lead byte with no trail byte after it is rejected as well.
  EXPECT_FALSE(convert_code_page(932, "\x93", out));
  // A failure must not leave the converter in a state that spoils the next call.
  ASSERT_TRUE(convert_code_page(932, "\x93\xFA\x96\x7B", out));
  EXPECT_EQ(out, u"\u65E5\u672C");
}

TEST(ConvertCodePage, SwitchingCodePagesOnOneThread) {
  std::u16string out;
  // Three rounds alternate code pages with a failing call in between, so any converter state kept
  // between calls must be replaced correctly each time.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(convert_code_page(1251, "\xCF", out));
    EXPECT_EQ(out, u"\u041F");
    ASSERT_TRUE(convert_code_page(936, "\xC4\xE3", out));
    EXPECT_EQ(out, u"\u4F60");
    EXPECT_FALSE(convert_code_page(12345, "x", out));
  }
}

TEST(ScratchSlots, ResultLastsUntilTheNextCallOfTheSameOperation) {
  // The _temp forms return views into buffers kept per operation and per thread, valid until the
  // next call of that same operation on that thread.
  const std::u16string_view wide = ansi_to_wide_temp("caf\xE9");
  const std::string_view narrow = wide_to_ansi_temp(u"\u20AC10");
  EXPECT_EQ(wide, u"caf\u00E9");
  EXPECT_EQ(narrow, "\x80" "10");
  // The unit past the view's end is a terminator, so data() can be passed where a NUL-terminated
  // string is expected.
  EXPECT_EQ(wide.data()[wide.size()], u'\0');
  EXPECT_EQ(narrow.data()[narrow.size()], '\0');

  // Another thread has its own slots.
  std::thread other([] {
    EXPECT_EQ(ansi_to_wide_temp("a much longer text that would move the buffer"),
              u"a much longer text that would move the buffer");
    EXPECT_EQ(wide_to_ansi_temp(u"another long text for the other slot"), "another long text for the other slot");
  });
  other.join();
  // The other thread's longer texts went to its own slots, so the views taken here still read the
  // same.
  EXPECT_EQ(wide, u"caf\u00E9");
  EXPECT_EQ(narrow, "\x80" "10");

  // A conversion that fails still replaces the previous result.
  EXPECT_EQ(wide_to_ansi_temp(u"\u4E2D"), "");
  // This call replaces the slot that wide points into, so wide must not be read after this line.
  const std::u16string_view again = ansi_to_wide_temp("xyz");
  EXPECT_EQ(again, u"xyz");
  EXPECT_EQ(again.data()[again.size()], u'\0');
}

}  // namespace
}  // namespace cx
