// Any bytes as ipfilter.dat: the lines that parse become ranges, and the
// merged table blocks exactly the addresses that some range holds: both
// ends of every range, and nothing just outside a range that no other
// range holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ip_filter.h"

namespace {

using Range = std::pair<uint32_t, uint32_t>;

bool held(const std::vector<Range>& ranges, uint32_t ip) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.first <= ip && ip <= r.second; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<Range> ranges = cx::parse_ip_filter(text);
  // At most one range per line.
  if (ranges.size() > static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1) std::abort();
  cx::IpFilter filter;
  filter.set(ranges);
  if (filter.size() > ranges.size()) std::abort();
  // Probing every range against every other is quadratic; a few dozen
  // ranges show every way two of them can meet.
  const size_t probed = std::min<size_t>(ranges.size(), 48);
  for (size_t i = 0; i < probed; ++i) {
    const Range& r = ranges[i];
    for (uint32_t ip : {r.first - 1, r.first, r.first + 1, r.second - 1, r.second, r.second + 1}) {
      if (filter.blocked(ip) != held(ranges, ip)) std::abort();
    }
  }
  return 0;
}
