/*
 * Tests the bencode decoder and builder: what bdecode accepts or refuses for integers, strings and
 * containers, its depth bound and info-span tracking, then dictionary building, encoding round
 * trips and the typed getters. Most cases go through parse, which also insists that the whole
 * input was consumed.
 */
#include "foundation/bvalue.h"

#include <gtest/gtest.h>

#include <string>

namespace cx {
namespace {

// Adds a test failure, but still returns the value, if bdecode stopped before the end of s.
std::optional<BValue> parse(std::string_view s) {
  BValue v;
  auto used = bdecode(s, v);
  if (!used) return std::nullopt;
  EXPECT_EQ(*used, s.size()) << s;
  return v;
}

TEST(BDecode, Integers) {
  struct Case {
    const char* in;
    bool ok;
    int64_t value;
  } cases[] = {
      {"i0e", true, 0},
      {"i42e", true, 42},
      {"i-42e", true, -42},
      {"i9223372036854775807e", true, INT64_MAX},
      {"i-9223372036854775808e", true, INT64_MIN},
      // A longer digit run wraps modulo 2^64 instead of overflowing.
      {"i18446744073709551617e", true, 1},
      {"i-0e", false, 0},
      {"i03e", false, 0},
      {"ie", false, 0},
      {"i-e", false, 0},
      {"i12", false, 0},
      {"i1x2e", false, 0},
      {"i--1e", false, 0},
  };
  // The refused forms are a negative zero, a leading zero, no digits, a lone or doubled sign, a
  // missing terminator and a stray letter.
  for (const Case& c : cases) {
    auto v = parse(c.in);
    ASSERT_EQ(v.has_value(), c.ok) << c.in;
    if (c.ok) {
      ASSERT_TRUE(v->is_integer());
      EXPECT_EQ(v->as_integer(), c.value) << c.in;
    }
  }
}

TEST(BDecode, Strings) {
  EXPECT_EQ(parse("0:")->as_string(), "");
  // A leading zero in a string length is accepted, unlike in an integer.
  EXPECT_EQ(parse("03:abc")->as_string(), "abc");
  EXPECT_EQ(parse(std::string("3:a\0c", 5))->as_string(), std::string("a\0c", 3));
  EXPECT_FALSE(parse("3:ab"));
  EXPECT_FALSE(parse("3"));
  EXPECT_FALSE(parse("3x:abc"));
  // A length far beyond the input is refused without allocating it.
  EXPECT_FALSE(parse("99999999999999999999999999:abc"));
  // A length just past the 32-bit range, followed by only three bytes, is refused as well.
  EXPECT_FALSE(parse("4294967296:abc"));
}

TEST(BDecode, ContainersAndFailures) {
  EXPECT_TRUE(parse("le")->is_list());
  EXPECT_TRUE(parse("de")->is_dict());
  auto v = parse("l1:ai1eli2eee");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->as_list().size(), 3u);
  EXPECT_EQ(v->as_list()[2].as_list()[0].as_integer(), 2);

  // Refused inputs include unterminated containers, a non-string key, a key with no value, and a
  // list in key position.
  for (const char* bad : {"d1:ae", "di1e1:ae", "l", "d", "d1:a", "li1e", "x", "", "dle", "d1:ai1e1:b"}) {
    BValue out = BValue::string("untouched");
    // The output starts as a string, so the check below shows it was reset rather than left as it
    // was.
    EXPECT_FALSE(bdecode(bad, out)) << bad;
    // Nothing of a failed parse is left behind.
    EXPECT_TRUE(out.is_integer()) << bad;
  }
}

TEST(BDecode, TrailingBytesAreTheCallersBusiness) {
  BValue v;
  // bdecode returns the count of bytes used, 3 here, and leaves the rest alone; bdecode_whole
  // refuses anything left over.
  EXPECT_EQ(bdecode("i1exyz", v), 3u);
  EXPECT_FALSE(bdecode_whole("i1ex"));
  EXPECT_TRUE(bdecode_whole("i1e"));
}

TEST(BDecode, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(depth, 'l') + std::string(depth, 'e'); };
  EXPECT_TRUE(parse(nested(kMaxBencodeDepth)));
  EXPECT_FALSE(parse(nested(kMaxBencodeDepth + 1)));
  // Deep enough to overflow the stack without the bound.
  EXPECT_FALSE(parse(std::string(1'000'000, 'l')));
  std::string dicts;
  // Builds kMaxBencodeDepth+1 dictionaries, each opened by key a, so the bound holds for
  // dictionaries as it does for lists.
  for (int i = 0; i <= kMaxBencodeDepth; ++i) dicts += "d1:a";
  dicts += "i0e" + std::string(kMaxBencodeDepth + 1, 'e');
  EXPECT_FALSE(parse(dicts));
}

TEST(BDecode, DictionaryOrderAndDuplicatesAreKept) {
  auto v = parse("d1:bi1e1:ai2e1:bi3ee");
  ASSERT_TRUE(v);
  // Out-of-order keys and the repeated b are both kept as given, and encoding reproduces the input
  // byte for byte.
  ASSERT_EQ(v->as_dict().size(), 3u);
  EXPECT_EQ(v->get_int64("b", 0), 1);  // the first match wins
  EXPECT_EQ(bencode(*v), "d1:bi1e1:ai2e1:bi3ee");
}

TEST(BDecode, KeysKeepEveryByteIncludingNul) {
  // Scrape replies key their entries by raw 20-byte info-hashes, which may
  // hold a NUL anywhere.
  const std::string key("ab\0cd", 5);
  auto v = parse(std::string("d5:ab\0cdi7ee", 12));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get_int64(key, 0), 7);
  EXPECT_EQ(v->get_int64("ab", 0), 0);
  EXPECT_EQ(bencode(*v), std::string("d5:ab\0cdi7ee", 12));
  BValue d = BValue::dict();
  // Inserting both keys keeps two entries, since the comparison covers the bytes after the NUL.
  d.insert("ab").set_integer(1);
  d.insert(key).set_integer(2);
  EXPECT_EQ(d.get_int64("ab", 0), 1);
  EXPECT_EQ(d.get_int64(key, 0), 2);
}

TEST(BDecode, InfoSpan) {
  const std::string in = "d8:announce3:url4:infod6:lengthi5eee";
  BInfoSpan span;
  BValue v;
  // Here the info value starts at byte 22, after d8:announce3:url4:info, and ends at 35, just
  // before the outer e.
  ASSERT_TRUE(bdecode(in, v, &span));
  EXPECT_EQ(span.occurrences, 1);
  EXPECT_EQ(in.substr(span.begin, span.end - span.begin), "d6:lengthi5ee");

  // Nested info keys do not count; a list at the top leaves the span alone.
  BInfoSpan nested{1, 2, 0};
  ASSERT_TRUE(bdecode("d1:xd4:infoi1eee", v, &nested));
  EXPECT_EQ(nested.begin, 1u);
  EXPECT_EQ(nested.occurrences, 0);
  ASSERT_TRUE(bdecode("l4:infoi1ee", v, &nested));
  EXPECT_EQ(nested.end, 2u);

  BInfoSpan twice;
  ASSERT_TRUE(bdecode("d4:infoi1e4:infoi22ee", v, &twice));
  EXPECT_EQ(twice.occurrences, 2);
  // With a repeated top-level info key the count reaches 2 and the span covers the last value.
  EXPECT_EQ(std::string_view("d4:infoi1e4:infoi22ee").substr(twice.begin, twice.end - twice.begin), "i22e");
}

TEST(BValueBuild, SortedInsertReplacesEqualKeys) {
  BValue d = BValue::dict();
  d.insert("b").set_integer(1);
  d.insert("a").set_integer(2);
  // A second insert of b replaces the value in place rather than adding an entry.
  d.insert("b").set_string("x");
  d.insert("ab").set_integer(3);
  d.insert("\xff").set_integer(4);  // bytes compare unsigned: after ASCII
  EXPECT_EQ(bencode(d), "d1:ai2e2:abi3e1:b1:x1:\xffi4ee");
}

TEST(BValueBuild, RoundTrip) {
  BValue d = BValue::dict();
  d.insert("int").set_integer(-5);
  d.insert("str").set_string("abc");
  BValue& l = d.insert("list");
  l.set_list();
  l.append(BValue::integer(1));
  l.append().set_dict();
  // set_text stores UTF-8, so é becomes two bytes and the string length is 5.
  d.insert("text").set_text(u"caf\u00e9");
  std::string enc = bencode(d);
  // The literal is split because a hex escape takes every hex digit after it; \xa9e would be read
  // as one escape.
  EXPECT_EQ(enc, "d3:inti-5e4:listli1edee3:str3:abc4:text5:caf\xc3\xa9" "e");
  EXPECT_EQ(bdecode_whole(enc), d);
}

TEST(BValueGetters, KindsAndDefaults) {
  auto v = parse("d1:ai-1e1:bi4294967297e1:c3:xyz1:dle1:ede1:f20:01234567890123456789e");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get_int32("a", 9), -1);
  EXPECT_EQ(v->get_int32("b", 9), 1);  // the low half
  EXPECT_EQ(v->get_int64("b", 9), 4294967297);
  EXPECT_EQ(v->get_int64("c", 9), 9);  // wrong kind
  EXPECT_EQ(v->get_int64("zz", 9), 9);
  EXPECT_EQ(v->get_string("c"), "xyz");
  EXPECT_FALSE(v->get_string("a"));
  EXPECT_TRUE(v->get_list("d"));
  EXPECT_FALSE(v->get_list("e"));
  EXPECT_TRUE(v->get_dict("e"));
  // get_string_exact succeeds only when the string has exactly the given length, here 20.
  EXPECT_TRUE(v->get_string_exact("f", 20));
  EXPECT_FALSE(v->get_string_exact("f", 19));
  EXPECT_EQ(v->get_text("c", 0), u"xyz");
  // A getter on a value that is not a dictionary returns nothing.
  EXPECT_FALSE(BValue::integer(3).get_string("c"));
}

}  // namespace
}  // namespace cx
