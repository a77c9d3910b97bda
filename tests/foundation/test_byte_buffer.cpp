/*
 * Tests ByteBuffer and WideBuffer: the capacity growth rule, byte-exact appends that keep NULs,
 * the formatted append, and hand-over by detach.
 */
#include "foundation/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace cx {
namespace {

TEST(ByteBuffer, GrowthDoublesWithAFloorOf256) {
  ByteBuffer b;
  b.append(std::string(40, 'a'));
  EXPECT_EQ(b.capacity(), 256u);
  b.append(std::string(216, 'b'));
  EXPECT_EQ(b.size(), 256u);
  EXPECT_EQ(b.capacity(), 256u);  // exactly full: no growth yet
  b.append_byte('c');
  EXPECT_EQ(b.capacity(), 512u);
  // A large append takes what it needs when that beats doubling.
  b.append(std::string(2000, 'd'));
  // 257 + 2000 = 2257 exceeds the doubled 1024, so capacity becomes exactly 2257; the next append
  // needs 2557, which the doubled 4514 covers.
  EXPECT_EQ(b.capacity(), 2257u);
  b.append_format("%s", std::string(300, 'e'));
  EXPECT_EQ(b.capacity(), 4514u);
  EXPECT_EQ(b.size(), 2557u);
}

TEST(ByteBuffer, AppendsBytesWithoutTerminators) {
  ByteBuffer b;
  EXPECT_TRUE(b.empty());
  b.append("d8:", 3);
  b.append(std::string_view("\0\xFF", 2));
  b.append_byte(0);
  b.append(nullptr, 0);
  EXPECT_EQ(b.view(), std::string_view("d8:\0\xFF\0", 6));
  // terminate writes a NUL after the data without counting it in size.
  EXPECT_EQ(b.terminate()[b.size()], '\0');
  EXPECT_EQ(b.size(), 6u);
}

TEST(ByteBuffer, AppendFormat) {
  const unsigned char hash[20] = {0x12, 0x34, 0x00, 'a'};
  ByteBuffer b;
  // %.20U escapes exactly 20 bytes, zero bytes included.
  b.append_format("GET /announce?info_hash=%.20U&port=%d", hash, 6881);
  EXPECT_EQ(b.view(),
            "GET /announce?info_hash=%124%00a%00%00%00%00%00%00%00%00%00%00%00%00%00%00%00%00&port=6881");

  // An argument may point into the buffer being appended to.
  ByteBuffer self;
  self.append("abc");
  // Both arguments point at abc inside self, and the output shows they were read as they stood
  // before the append.
  self.append_format("%s|%.2m", self.terminate(), self.data());
  EXPECT_EQ(self.view(), "abcabc|ab");
}

TEST(ByteBuffer, DetachHandsOverAndEmpties) {
  ByteBuffer b;
  b.append("payload");
  EXPECT_EQ(b.detach(), "payload");
  // After detach the buffer is empty and can be filled again.
  EXPECT_TRUE(b.empty());
  b.append("x");
  EXPECT_EQ(b.view(), "x");
  b.clear();
  EXPECT_TRUE(b.empty());
}

TEST(WideBuffer, GrowthFormatAndDetach) {
  WideBuffer w;
  w.append(std::u16string(40, u'a'));
  EXPECT_EQ(w.capacity(), 256u);
  w.append(std::u16string(216, u'b'));
  w.append_unit(u'\u00e9');
  EXPECT_EQ(w.capacity(), 512u);

  WideBuffer v;
  v.append(u"Name: ");
  // %s takes wide text and %S takes narrow bytes, each widened to one unit; %:.1d prints 505 as
  // 50.5.
  v.append_format(u"%s (%S) %:.1d%%", u"\u4e2d", "caf\xE9", 505);
  v.append_unit(u'!');
  EXPECT_EQ(v.view(), u"Name: \u4e2d (caf\u00e9) 50.5%!");
  const std::u16string out = v.detach();
  EXPECT_EQ(out, u"Name: \u4e2d (caf\u00e9) 50.5%!");
  EXPECT_EQ(out.c_str()[out.size()], u'\0');
  EXPECT_EQ(v.size(), 0u);
}

}  // namespace
}  // namespace cx
