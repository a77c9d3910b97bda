// An item title: the cleaner never writes past the title, and the episode
// text reader (the same pattern language, on a filter's text) accepts only
// ordered ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/text_encoding.h"
#include "rss/release_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string title(reinterpret_cast<const char*>(data), size);
  std::string cleaned = title;
  const cx::ReleaseInfo info = cx::parse_release_name(cleaned);
  if (cleaned.size() > title.size()) std::abort();
  if (info.quality > cx::kRssQualityCount) std::abort();
  if (const auto range = cx::parse_episode_filter(cx::ansi_to_wide(title))) {
    if (range->last < range->first) std::abort();
  }
  return 0;
}
