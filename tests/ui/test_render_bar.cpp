// The piece bar's strip: pixels average the items they cover, by overlap.
#include "ui/render_bar.h"

#include <gtest/gtest.h>

namespace cx {
namespace {

constexpr BarColour kWhite = 0xFFFFFF, kBlack = 0x000000, kBlue = 0x0000FF;

TEST(RenderBar, ManyItemsPerPixelAreAveraged) {
  // 1000 pieces on 100 pixels: ten per pixel; every other ten are held.
  int calls = 0;
  const auto strip = render_bar(100, 1000, [&](uint64_t i) {
    ++calls;
    return (i / 10) % 2 ? kBlue : kWhite;
  });
  ASSERT_EQ(strip.size(), 100u);
  EXPECT_EQ(strip[0], kWhite);
  EXPECT_EQ(strip[1], kBlue);
  EXPECT_EQ(calls, 1000);  // each piece read once
  // Five of ten held: the pixel is half way.
  const auto half = render_bar(100, 1000, [](uint64_t i) { return i % 2 ? kWhite : kBlack; });
  EXPECT_EQ(half[37], 0x7F7F7Fu);
}

TEST(RenderBar, FewItemsSpreadOverSeveralPixels) {
  // 50 pieces on 100 pixels: each covers two whole pixels.
  const auto strip = render_bar(100, 50, [](uint64_t i) { return i == 7 ? kBlue : kWhite; });
  for (uint32_t x = 0; x < 100; ++x) EXPECT_EQ(strip[x], (x == 14 || x == 15) ? kBlue : kWhite) << x;
  // 2 pieces on 3 pixels: the middle pixel is half of each.
  const auto three = render_bar(3, 2, [](uint64_t i) { return i ? kWhite : kBlack; });
  EXPECT_EQ(three[0], kBlack);
  EXPECT_EQ(three[1], 0x7F7F7Fu);
  EXPECT_EQ(three[2], kWhite);
}

TEST(RenderBar, HugeCountsStayExactAndEmptyInputsGiveNothing) {
  // Four million pieces in a 7-pixel bar: positions need more than 32 bits.
  const uint64_t n = 4'000'000;
  const auto strip = render_bar(7, n, [&](uint64_t i) { return i >= n / 2 ? kWhite : kBlack; });
  ASSERT_EQ(strip.size(), 7u);
  EXPECT_EQ(strip[0], kBlack);
  EXPECT_EQ(strip[3], 0x7F7F7Fu);
  EXPECT_EQ(strip[6], kWhite);
  EXPECT_TRUE(render_bar(0, 10, [](uint64_t) { return kWhite; }).empty());
  EXPECT_TRUE(render_bar(10, 0, [](uint64_t) { return kWhite; }).empty());
}

TEST(RenderBar, CacheRendersAgainOnlyWhenWidthOrDataChange) {
  BarCache cache;
  int calls = 0;
  auto colour = [&](uint64_t) {
    ++calls;
    return kWhite;
  };
  cache.get(10, 20, 1, colour);
  cache.get(10, 20, 1, colour);
  EXPECT_EQ(calls, 20);
  cache.get(5, 20, 1, colour);
  EXPECT_EQ(calls, 40);
  cache.get(5, 20, 2, colour);
  EXPECT_EQ(calls, 60);
}

}  // namespace
}  // namespace cx
