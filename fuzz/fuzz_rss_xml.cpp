// A feed body from anywhere: the reader stays within its item cap, and every
// item the downloader keeps has a title and a URL, a cleaned name no longer
// than its title, and no control characters in what is shown or logged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rss/rss_manager.h"
#include "rss/rss_xml.h"

namespace {

bool printable(std::u16string_view s) {
  for (char16_t c : s) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const cx::RssDocument doc = cx::parse_rss_xml(body);
  if (doc.items.size() > cx::kMaxRssItems) std::abort();
  for (const cx::RssXmlItem& x : doc.items) {
    const std::optional<cx::RssItem> item = cx::rss_item_from_xml(x);
    if (!item) continue;
    if (item->url.empty() || item->title.empty() || item->title.size() > cx::kMaxRssTitleBytes) std::abort();
    if (item->name.size() > item->title.size()) std::abort();
    if (!printable(item->title) || !printable(item->name)) std::abort();
  }
  return 0;
}
