// The one-pixel-high colour strip behind the piece bars: each pixel averages
// the colours of the items its span covers, weighted by how much of each
// item falls inside it. Positions are 16.16 fixed point in 64 bits, so a
// torrent of millions of pieces in a bar of any width cannot overflow.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace cx {

// 0xRRGGBB.
using BarColour = uint32_t;
using BarColourOf = std::function<BarColour(uint64_t item)>;

// `width` pixels over `items` items; empty when either is 0.
std::vector<BarColour> render_bar(uint32_t width, uint64_t items, const BarColourOf& colour_of);

// Keeps the last strip and renders again only when the width or the data's
// generation changed (the owner bumps the generation when the items change).
class BarCache {
 public:
  const std::vector<BarColour>& get(uint32_t width, uint64_t items, uint64_t generation, const BarColourOf& colour_of);

 private:
  bool valid_ = false;
  uint32_t width_ = 0;
  uint64_t items_ = 0, generation_ = 0;
  std::vector<BarColour> strip_;
};

}  // namespace cx
