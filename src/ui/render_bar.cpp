#include "ui/render_bar.h"

#include <algorithm>

namespace cx {

std::vector<BarColour> render_bar(uint32_t width, uint64_t items, const BarColourOf& colour_of) {
  std::vector<BarColour> strip;
  // Past 2^40 items the 16.16 positions would leave 64 bits; no torrent has
  // that many pieces.
  if (width == 0 || items == 0 || items > (uint64_t{1} << 40)) return strip;
  strip.resize(width);
  constexpr uint64_t kOne = 65536;
  const uint64_t total = items * kOne;  // the whole bar in 16.16 item units
  for (uint32_t x = 0; x < width; ++x) {
    // This pixel's span [begin, end) of the items, in 16.16.
    const uint64_t begin = total * x / width, end = total * (x + 1) / width;
    uint64_t r = 0, g = 0, b = 0;
    for (uint64_t item = begin / kOne; item * kOne < end && item < items; ++item) {
      const uint64_t overlap = std::min(end, (item + 1) * kOne) - std::max(begin, item * kOne);
      const BarColour c = colour_of(item);
      r += ((c >> 16) & 0xFF) * overlap;
      g += ((c >> 8) & 0xFF) * overlap;
      b += (c & 0xFF) * overlap;
    }
    const uint64_t span = std::max<uint64_t>(end - begin, 1);
    strip[x] = static_cast<BarColour>(((r / span) << 16) | ((g / span) << 8) | (b / span));
  }
  return strip;
}

const std::vector<BarColour>& BarCache::get(uint32_t width, uint64_t items, uint64_t generation,
                                            const BarColourOf& colour_of) {
  if (!valid_ || width != width_ || items != items_ || generation != generation_) {
    strip_ = render_bar(width, items, colour_of);
    width_ = width;
    items_ = items;
    generation_ = generation;
    valid_ = true;
  }
  return strip_;
}

}  // namespace cx
