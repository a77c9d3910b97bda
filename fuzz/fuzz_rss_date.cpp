// A pubDate from a feed: any text gives a time without overflow, 0 for what
// it cannot read, and the same time when read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rss/rss_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int64_t t = cx::parse_rss_date(text);
  // The fields are bounded and the zone saturates at 32 bits: no result can
  // lie further than about 2,600 years from 1970.
  constexpr int64_t kBound = int64_t{3000} * 366 * 86400;
  if (t < -kBound || t > kBound) std::abort();
  if (cx::parse_rss_date(text) != t) std::abort();
  return 0;
}
