#include "foundation/format.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace cx {
namespace {

// One row: the format, its arguments as FormatArg values, and the exact expected output.
struct NarrowCase {
  std::string_view format;
  std::vector<FormatArg> args;
  std::string expected;
};

struct WideCase {
  std::u16string_view format;
  std::vector<FormatArg> args;
  std::u16string expected;
};

// Appends to a fresh string, so the result is the whole output.
std::string run(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  format_append(out, fmt, args);
  return out;
}

std::u16string wrun(std::u16string_view fmt, const std::vector<FormatArg>& args) {
  std::u16string out;
  wformat_append(out, fmt, args);
  return out;
}

void check_table(const std::vector<NarrowCase>& cases) {
  // The quoted format is added to any failure message to name the failing row.
  for (const auto& c : cases) EXPECT_EQ(run(c.format, c.args), c.expected) << '"' << c.format << '"';
}

TEST(Format, SignedUnsignedAndRadix) {
  check_table({
      {"%d", {42}, "42"},
      {"%i", {-42}, "-42"},
      {"%d", {0}, "0"},
      {"%u", {3000000000u}, "3000000000"},
      {"%x", {255}, "ff"},
      {"%X", {255}, "FF"},
      {"%o", {8}, "10"},
      {"%b", {5}, "101"},
      {"%b", {0}, "0"},
      {"%ld", {7}, "7"},
      {"a%db%uc", {1, 2}, "a1b2c"},
  });
}

TEST(Format, Low32BitsWithoutLAndAll64WithL) {
  // Without L each conversion reads 32 bits, so -1 prints as 4294967295 with %u. With L all 64
  // bits are used; for example, UINT64_MAX in octal is a 1 followed by twenty-one 7s.
  check_table({
      {"%u", {-1}, "4294967295"},
      {"%x", {-1}, "ffffffff"},
      // Only the low half of a 64-bit value is a 32-bit slot, sign-extended for d.
      {"%d", {uint64_t{0x100000005}}, "5"},
      {"%d", {uint32_t{0xFFFFFFFF}}, "-1"},
      {"%u", {uint64_t{0x1FFFFFFFF}}, "4294967295"},
      {"%Ld", {int64_t{1} << 40}, "1099511627776"},
      {"%LX", {uint64_t{0x0123456789ABCDEF}}, "123456789ABCDEF"},
      {"%Lx", {uint64_t{0xFEDCBA9876543210}}, "fedcba9876543210"},
      {"%Ld", {INT64_MIN}, "-9223372036854775808"},
      {"%Lu", {UINT64_MAX}, "18446744073709551615"},
      {"%Lb", {uint64_t{1} << 63}, "1" + std::string(63, '0')},
      {"%Lo", {UINT64_MAX}, "1777777777777777777777"},
  });
}

TEST(Format, WidthFlagsAndSigns) {
  // A minus beats a zero in either order, and a plus beats a space. The # prefix counts toward the
  // width and zeros go after it, so %#06x of 255 is 0x00ff; # changes nothing for o and d.
  check_table({
      {"%5d", {42}, "   42"},
      {"%-5d", {42}, "42   "},
      {"%05d", {-42}, "-0042"},
      {"%-05d", {42}, "42   "},  // '-' cancels '0'
      {"%0-5d", {42}, "42   "},
      {"%+d", {5}, "+5"},
      {"%+d", {-5}, "-5"},
      {"% d", {5}, " 5"},
      {"% +d", {5}, "+5"},
      {"%+05d", {5}, "+0005"},
      {"%+u", {5}, "5"},  // signs are for signed conversions only
      {"% x", {5}, "5"},
      {"%1d", {12345}, "12345"},
      {"%#x", {255}, "0xff"},
      {"%#X", {255}, "0XFF"},
      {"%#6x", {255}, "  0xff"},
      {"%#06x", {255}, "0x00ff"},
      {"%-#6x|", {255}, "0xff  |"},
      {"%#o", {8}, "10"},
      {"%#d", {8}, "8"},
  });
}

TEST(Format, PrecisionIsMinimumDigits) {
  // Precision pads the digits with zeros after any sign, and a zero flag still fills the rest of
  // the width; %.0d of 0 still prints one digit.
  check_table({
      {"%.2d", {7}, "07"},
      {"%.8X%.8X", {1, 0xABC}, "00000001" "00000ABC"},
      {"%5.3d", {7}, "  007"},
      {"%-6.3d|", {-7}, "-007  |"},
      {"%05.3d", {7}, "00007"},
      {"%.1d", {12345}, "12345"},
      {"%.0d", {0}, "0"},
      {"%.d", {7}, "7"},  // a lone '.' is no precision
      {"%#.4x", {255}, "0x00ff"},
  });
}

TEST(Format, StarTakesWidthAndPrecisionFromArguments) {
  // Stars take arguments in the order width, precision, then value; a negative width also cancels
  // a zero flag.
  check_table({
      {"%*d", {5, 42}, "   42"},
      {"%*d|", {-5, 42}, "42   |"},  // negative width left-justifies
      {"%0*d", {-5, 42}, "42   "},
      {"%.*d", {3, 7}, "007"},
      {"%.*d", {-2, 7}, "7"},  // below 1 becomes 0
      {"%*.*d", {6, 3, 7}, "   007"},
      {"%*s|", {4, "ab"}, "  ab|"},
      {"%.*s", {2, "abcdef"}, "ab"},
  });
}

TEST(Format, FixedPointFlag) {
  // The precision is the count of digits after the point, and zeros are added in front as needed:
  // 5 at .2 is 0.05 and 1234 at .1 is 123.4. With no precision or .0, no point appears.
  check_table({
      {"%:.1d", {0}, "0.0"},
      {"%:.1d", {5}, "0.5"},
      {"%:.1d", {9}, "0.9"},
      {"%:.1d", {10}, "1.0"},
      {"%:.1d", {1234}, "123.4"},
      {"%:.2d", {5}, "0.05"},
      {"%:.2d", {100}, "1.00"},
      {"%:.3d", {1500}, "1.500"},
      {"%:.1d", {-5}, "-0.5"},
      {"%:.3d", {-1500}, "-1.500"},
      {"%:6.1d", {5}, "   0.5"},  // the point takes a column
      {"%:06.1d", {-5}, "-000.5"},
      {"%-:6.1d|", {15}, "1.5   |"},
      {"%+:.2d", {5}, "+0.05"},
      {"%:.*d", {1, 15}, "1.5"},
      {"%:d", {15}, "15"},
      {"%:.0d", {15}, "15"},
      {"%:.2Lu", {uint64_t{12345678901}}, "123456789.01"},
  });
}

TEST(Format, Pointer) {
  // %p always writes 0x. With no width, at least 8 hex digits follow; with a width, the digits are
  // not padded and the whole is space-filled. A plain integer is accepted as well.
  check_table({
      {"%p", {reinterpret_cast<const void*>(uintptr_t{0x1234})}, "0x00001234"},
      {"%p", {static_cast<const void*>(nullptr)}, "0x00000000"},
      {"%10p", {reinterpret_cast<const void*>(uintptr_t{0x1234})}, "    0x1234"},
      {"%-10p|", {reinterpret_cast<const void*>(uintptr_t{0xab})}, "0xab      |"},
      {"%p", {0xBEEF}, "0x0000beef"},
  });
  if constexpr (sizeof(void*) == 8) {
    // An address is never cut to its low 32 bits.
    EXPECT_EQ(format("%p", reinterpret_cast<const void*>(uintptr_t{0x123456789AB})), "0x123456789ab");
  }
}

TEST(Format, Characters) {
  // Only the low byte of the argument is written: 0x141 gives 0x41, which is A.
  check_table({
      {"%c", {'A'}, "A"},
      {"%3c", {'A'}, "  A"},
      {"%-3c|", {'A'}, "A  |"},
      {"%c", {0x141}, "A"},  // low byte only
      {"%c%c", {'\xE9', 'x'}, "\xE9x"},
  });
}

TEST(Format, NarrowStrings) {
  const char unterminated[3] = {'a', 'b', 'c'};
  // %s takes narrow text, including a string_view holding NULs. %S narrows UTF-16 by keeping the
  // low byte of each unit, so U+20AC becomes 0xAC. A wrong kind prints <NULL>, and the zero flag
  // pads with spaces here.
  check_table({
      {"%s", {"abc"}, "abc"},
      {"[%-16s]", {"abc"}, "[abc             ]"},
      {"[%15s]", {"abc"}, "[            abc]"},
      {"%.2s", {"abc"}, "ab"},
      {"%.9s", {"abc"}, "abc"},
      {"%5.2s", {"abc"}, "   ab"},
      {"%05s", {"ab"}, "   ab"},  // zero padding is for numbers
      {"%s", {std::string_view("a\0b", 3)}, std::string("a\0b", 3)},
            {"%.1s", {std::string_view("xyz")}, "x"},
      // The precision bounds the read: a buffer with no terminator is safe.
      {"%.3s", {static_cast<const char*>(unterminated)}, "abc"},
      {"%s", {u"caf\u00e9"}, "<NULL>"},  // wide text is %S here
      {"%S", {u"caf\u00e9"}, "caf\xE9"},
      {"%S", {u"\u20AC!"}, "\xAC!"},
      {"%.2S", {std::u16string_view(u"wxyz")}, "wx"},
      {"%S", {"narrow"}, "<NULL>"},
  });
}

TEST(Format, NullAndMissingArgumentsNeverReadBeyond) {
  // A missing argument reads as 0 for numbers, <NULL> for strings and a NUL byte for %c, and width
  // still applies to <NULL>.
  check_table({
      {"%s", {static_cast<const char*>(nullptr)}, "<NULL>"},
      {"%s", {nullptr}, "<NULL>"},
      {"[%8s]", {nullptr}, "[  <NULL>]"},
      {"[%-8s]", {nullptr}, "[<NULL>  ]"},
      {"%S", {static_cast<const char16_t*>(nullptr)}, "<NULL>"},
      {"%s", {5}, "<NULL>"},
      {"%d", {"text"}, "0"},
      {"%d|%s|%x|%p|%U", {}, "0|<NULL>|0|0x00000000|<NULL>"},
      {"%c", {}, std::string(1, '\0')},
      {"%d %d %d", {1, 2}, "1 2 0"},
      {"%*d|", {}, "0|"},
  });
}

TEST(Format, PercentUnknownLettersAndTruncatedFormats) {
  // A conversion cut off by the end of the format writes nothing for itself.
  check_table({
      {"100%%", {}, "100%"},
      {"%%%d", {3}, "%3"},
      {"a%yb%d", {7}, "ab7"},  // unknown letter: nothing, and no argument taken
      {"%-5q%d", {7}, "7"},
      {"%5lLd", {7}, "d"},  // one size prefix: 'L' after 'l' is no conversion
      {"abc%", {1}, "abc"},
      {"ab%5", {1}, "ab"},
      {"ab%-0", {1}, "ab"},
      {"ab%.*", {1}, "ab"},
      {"ab%L", {1}, "ab"},
      {"", {1}, ""},
  });
}

TEST(Format, UrlEscape) {
  const unsigned char hash[20] = {0x00, 0x12, 0xAB, 'A', 'z', '9', '-', '.', '_', '~',
                                  0xFF, 0x20, 0x00, 0x00, 'q', 0x7F, 0x80, '0', '/', 0x01};
  // Letters and digits pass through; every other byte, including minus, dot, underscore and tilde,
  // becomes % and two lowercase hex digits. A precision reads exactly that many bytes, NULs
  // included.
  check_table({
      {"%U", {"a b-c"}, "a%20b%2dc"},
      {"%U", {"-._~"}, "%2d%2e%5f%7e"},
      {"%U", {"AZaz09"}, "AZaz09"},
      {"%.20U", {hash},
       "%00%12%abAz9%2d%2e%5f%7e%ff%20%00%00q%7f%800%2f%01"},
      {"%.3U", {"a b c"}, "a%20b"},
      {"%.0U|", {static_cast<const char*>(nullptr)}, "|"},
      {"%U", {static_cast<const char*>(nullptr)}, "<NULL>"},
      {"%8U|", {"a"}, "a|"},  // width and flags are ignored
      {"%U", {std::string_view("a\0b", 3)}, "a%00b"},
      {"%.2U", {static_cast<const void*>(hash + 2)}, "%abA"},
      {"%.*U", {4, std::string_view("abcdef")}, "abcd"},
  });
}

TEST(Format, RawBytes) {
  const std::byte bytes[] = {std::byte{'x'}, std::byte{0}, std::byte{0xFF}};
  // %m copies bytes unchanged and reads only as many as the precision gives; width is ignored.
  check_table({
      {"%.4m", {"a\0b\xFF"}, std::string("a\0b\xFF", 4)},
      {"[%.*m]", {2, "xyz"}, "[xy]"},
      {"%.3m", {static_cast<const void*>(bytes)}, std::string("x\0\xFF", 3)},
      {"%8.2m|", {"xyz"}, "xy|"},
      {"%m%d", {"abc", 5}, "5"},  // no length: nothing, but the argument is used
      {"%.0m|", {static_cast<const char*>(nullptr)}, "|"},
      {"%.*m|", {0, static_cast<const char*>(nullptr)}, "|"},
      {"%.2m", {5}, "<NULL>"},
  });

  char out[16];
  const FormatArg args[] = {"a\0b\0"};
  // format_to returns 4, the bytes written, and puts its terminator at out[4].
  EXPECT_EQ(format_to(out, sizeof out, "%.4m", args), 4u);
  EXPECT_EQ(std::string(out, 5), std::string("a\0b\0\0", 5));
}

TEST(Format, WideForm) {
  // The wide form swaps the string roles: %s is UTF-16 and %S widens each narrow byte. %U and %m
  // write nothing but still take their argument, as the following %d shows.
  const std::vector<WideCase> cases = {
      {u"%s", {u"abc"}, u"abc"},
      {u"%S", {"caf\xE9"}, u"caf\u00e9"},
      {u"%.3S", {"caf\xE9"}, u"caf"},
      {u"%s", {"narrow"}, u"<NULL>"},
      {u"%s", {nullptr}, u"<NULL>"},
      {u"[%-6s]", {std::u16string_view(u"\u4e2d")}, u"[\u4e2d     ]"},
      {u"%U%d", {"x y", 7}, u"7"},
      {u"%.4m%d", {"abcd", 7}, u"7"},
      {u"%c", {u'\u20AC'}, u"\u00AC"},  // the low byte, zero-extended
      {u"%c", {'\xE9'}, u"\u00e9"},
      {u"%:.1d", {-5}, u"-0.5"},
      {u"%05d", {-42}, u"-0042"},
      {u"%LX", {UINT64_MAX}, u"FFFFFFFFFFFFFFFF"},
      {u"%#x %p", {255, reinterpret_cast<const void*>(uintptr_t{0x10})}, u"0xff 0x00000010"},
      {u"\u00e9%d\u4e2d%%", {1}, u"\u00e91\u4e2d%"},
      {u"%y%d%", {3}, u"3"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrun(c.format, c.args), c.expected);
}

TEST(Format, VariadicEntryPoints) {
  // The variadic calls build the argument list themselves, and an owned std::string is accepted.
  EXPECT_EQ(format("%s:%d", "host", 6881), "host:6881");
  EXPECT_EQ(format("%s", std::string("owned")), "owned");
  EXPECT_EQ(wformat(u"%s (%d)", u"name", 2), u"name (2)");
  EXPECT_EQ(wformat_alloc(u"%S", "x"), u"x");
  EXPECT_EQ(format("no args"), "no args");
}

TEST(FormatTo, TruncatesAndAlwaysTerminates) {
  const FormatArg args[] = {"hello", 42};
  char buf[12];

  std::fill(std::begin(buf), std::end(buf), '#');
  // format_to writes at most capacity minus one characters plus a terminator, and returns the
  // count written; a capacity of 6 leaves room for hello only.
  EXPECT_EQ(format_to(buf, 6, "%s-%d", args), 5u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(buf[6], '#');  // nothing past the capacity

  EXPECT_EQ(format_to(buf, 9, "%s-%d", args), 8u);
  EXPECT_STREQ(buf, "hello-42");

  std::fill(std::begin(buf), std::end(buf), '#');
  EXPECT_EQ(format_to(buf, 1, "%s", args), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '#');

  buf[0] = '#';
  EXPECT_EQ(format_to(buf, 0, "%s", args), 0u);
  EXPECT_EQ(buf[0], '#');  // a capacity of 0 writes nothing at all

  // Padding and escapes are cut as well.
  const FormatArg more[] = {100, "a b"};
  // With capacity 4 only 100 fits and the padding is dropped; with 5, a fits but the
  // three-character %20 for the space does not.
  EXPECT_EQ(format_to(buf, 4, "%-20d", more), 3u);
  EXPECT_STREQ(buf, "100");
  EXPECT_EQ(format_to(buf, 5, "%d%U", more), 4u);
  EXPECT_STREQ(buf, "100a");
}

TEST(FormatTo, Wide) {
  const FormatArg args[] = {u"t\u00e9l\u00e9", 3};
  char16_t buf[8];
  // The text télé #3 is 7 units, so a capacity of 8 fits it with its terminator; a capacity of 4
  // keeps 3 units.
  EXPECT_EQ(wformat_to(buf, 8, u"%s #%d", args), 7u);
  EXPECT_EQ(std::u16string(buf), u"t\u00e9l\u00e9 #3");
  EXPECT_EQ(wformat_to(buf, 4, u"%s #%d", args), 3u);
  EXPECT_EQ(std::u16string(buf), u"t\u00e9l");
  buf[0] = u'#';
  EXPECT_EQ(wformat_to(buf, 0, u"%s", args), 0u);
  EXPECT_EQ(buf[0], u'#');
}

TEST(FormatTemp, TerminatedAndValidUntilTheNextCallOfTheSameOperation) {
  // format_temp returns a view into a per-thread slot, and the view stays valid until the next
  // format_temp call.
  const std::string_view a = format_temp("%d-%s", 7, "x");
  EXPECT_EQ(a, "7-x");
  EXPECT_EQ(a.data()[a.size()], '\0');

  // The two forms have separate slots.
  const std::u16string_view w = wformat_temp(u"%d", 9);
  EXPECT_EQ(w, u"9");
  EXPECT_EQ(w.data()[w.size()], u'\0');
  EXPECT_EQ(a, "7-x");

  // The previous result may feed the next call.
  const std::string_view b = format_temp("<%s>", a);
  EXPECT_EQ(b, "<7-x>");
  const std::u16string_view w2 = wformat_temp(u"[%s]", w);
  EXPECT_EQ(w2, u"[9]");
}

TEST(FormatTemp, EachThreadHasItsOwnSlot) {
  const std::string_view mine = format_temp("main %d", 1);
  std::string theirs;
  std::thread t([&] {
    // The worker's two calls use the worker's own slot, so mine is unchanged after the join.
    theirs = std::string(format_temp("worker %d", 2));
    format_temp("worker %d", 3);
  });
  t.join();
  EXPECT_EQ(theirs, "worker 2");
  EXPECT_EQ(mine, "main 1");
}

TEST(FormatTemp, LongResultThenShortOne) {
  const std::string big(20000, 'z');
  // The slot grows to hold 20000 bytes, and a short result afterwards comes back at its own size.
  EXPECT_EQ(format_temp("%s", big).size(), big.size());
  EXPECT_EQ(format_temp("%s", big), big);
  EXPECT_EQ(format_temp("%d", 1), "1");
}

}  // namespace
}  // namespace cx
