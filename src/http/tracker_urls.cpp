/*
 * Builds the HTTP query strings for a tracker announce or scrape from a tracker URL and
 * AnnounceParams. New parameters are joined with '?' or '&', depending on whether the URL already
 * has a query.
 */
#include "http/tracker_urls.h"

#include "foundation/format.h"

namespace cx {

namespace {

// Indexed by the TrackerEvent value masked to two bits: kNone adds nothing, and kStopped (3) adds
// "&event=stopped".
constexpr std::u16string_view kEventParts[] = {u"", u"&event=started", u"&event=completed", u"&event=stopped"};

// Folds only ASCII A to Z, so other letters must match exactly.
bool equals_no_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string announce_url(std::u16string_view url, const AnnounceParams& p) {
  const char join = url.find(u'?') != std::u16string_view::npos ? '&' : '?';
  // An empty ip means no "ip" parameter is sent.
  const std::string ip_part = p.ip.empty() ? std::string() : "&ip=" + p.ip;
  return format(
      "%S%cinfo_hash=%.20U&peer_id=%.20U&port=%d&uploaded=%Ld&downloaded=%Ld&left=%Ld&key=%.8X%s&numwant=%d&compact=1&"
      "no_peer_id=1%S",
      url, join, static_cast<const void*>(p.info_hash.data()), static_cast<const void*>(p.peer_id.data()), p.port,
      p.uploaded, p.downloaded, p.left, p.key, ip_part, p.numwant, kEventParts[static_cast<int>(p.event) & 3]);
}

// Example: ".../x/announce.php?k=1" becomes ".../x/scrape.php?k=1&info_hash=...". Whatever follows
// "/announce" is kept after "/scrape".
std::optional<std::string> scrape_url(std::u16string_view url, const Hash20& info_hash) {
  const size_t slash = url.rfind(u'/');
  constexpr std::u16string_view kAnnounce = u"/announce";
  // The size check keeps the substr below from running past the end: at least nine characters must
  // follow the last slash.
  if (slash == std::u16string_view::npos || url.size() - slash < kAnnounce.size() ||
      !equals_no_case(url.substr(slash, kAnnounce.size()), kAnnounce)) {
    return std::nullopt;
  }
  const std::u16string_view rest = url.substr(slash + kAnnounce.size());
  const char join = rest.find(u'?') != std::u16string_view::npos ? '&' : '?';
  return format("%S/scrape%S%cinfo_hash=%.20U", url.substr(0, slash), rest, join,
                static_cast<const void*>(info_hash.data()));
}

std::string scrape_hash_param(const Hash20& info_hash) {
  return format("&info_hash=%.20U", static_cast<const void*>(info_hash.data()));
}

}  // namespace cx
