#include <gtest/gtest.h>
#include <zlib.h>

#include "http/gzip_body.h"

namespace cx {
namespace {

std::string raw_deflate(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A member with the given flag byte and optional fields; CRC left 0 (unchecked).
std::string member(uint8_t flags, std::string fields, std::string_view data, std::optional<uint32_t> size = {}) {
  std::string head("\x1f\x8b\x08", 3);
  head += static_cast<char>(flags);
  head += std::string(6, '\0');
  return head + fields + raw_deflate(data) + le32(0) + le32(size.value_or(static_cast<uint32_t>(data.size())));
}

TEST(GzipBody, OptionalHeaderFieldsAreSkipped) {
  const std::string data = "the body of a reply";
  EXPECT_EQ(gunzip_body(member(0, "", data)), data);
  EXPECT_EQ(gunzip_body(member(0x04, std::string("\x03\x00xyz", 5), data)), data);
  EXPECT_EQ(gunzip_body(member(0x08 | 0x10, std::string("name\0comment\0", 13), data)), data);
  EXPECT_EQ(gunzip_body(member(0x02 | 0x04 | 0x08, std::string("\x00\x00n\0\xAA\xBB", 6), data)), data);
  EXPECT_EQ(gunzip_body(member(0, "", "")), "");
}

TEST(GzipBody, BrokenFramingAndBombsFail) {
  const std::string data(1000, 'a');
  const std::string good = member(0, "", data);
  std::string bad_magic = good;
  bad_magic[1] = 'x';
  std::string cut = good.substr(0, good.size() - 12) + good.substr(good.size() - 8);
  const std::string cases[] = {
      "",
      good.substr(0, 17),
      bad_magic,
      member(0x04, std::string("\xff\xff", 2), data),   // extra field runs past the end
      member(0x08, "no terminator", "").substr(0, 23),  // name without its NUL before the data end
      cut,                                             // DEFLATE data cut short
      member(0, "", data, 999),                        // wants more room than stated
      member(0, "", data, 1001),                       // ends before the stated size
      member(0, "", std::string(300'000, 'z')),        // states more than 256 KiB
  };
  for (const std::string& c : cases) EXPECT_FALSE(gunzip_body(c).has_value()) << c.size();
  // The limit can be lowered by the caller.
  EXPECT_FALSE(gunzip_body(good, 999).has_value());
  EXPECT_TRUE(gunzip_body(good, 1000).has_value());
}

}  // namespace
}  // namespace cx
