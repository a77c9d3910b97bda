/*
 * Checks base64_encode against fixed vectors: the usual padded cases, bytes at both ends of the
 * range, and one input built to yield every alphabet character in order.
 */
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace cx {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},   {"ab", "YWI="},
      {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

TEST(Base64, HighBytesAndWholeAlphabet) {
  // 0xFB 0xFF exercises '+' and '/', which a sign-extending char would break.
  EXPECT_EQ(base64_encode(std::string("\xFB\xFF", 2)), "+/8=");
  EXPECT_EQ(base64_encode(std::string("\x00\x00\x00", 3)), "AAAA");
  EXPECT_EQ(base64_encode(std::string("\xFF\xFF\xFF", 3)), "////");

  // Every 6-bit value once: bytes 00 10 83 10 51 87 ... encode to the alphabet.
  std::string all;
  for (int i = 0; i < 64; i += 4) {
    // Packs the four 6-bit values i to i+3 into 24 bits and emits them as three bytes, high byte
    // first; 16 rounds give 48 bytes, which encode to 64 characters with no padding.
    const unsigned v = (unsigned(i) << 18) | (unsigned(i + 1) << 12) | (unsigned(i + 2) << 6) | unsigned(i + 3);
    all += static_cast<char>(v >> 16);
    all += static_cast<char>(v >> 8);
    all += static_cast<char>(v);
  }
  EXPECT_EQ(base64_encode(all), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

}  // namespace
}  // namespace cx
