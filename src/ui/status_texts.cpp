#include "ui/status_texts.h"

#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/render.h"

namespace cx {
namespace {

constexpr size_t kStrDhtDisabled = 303, kStrDhtPeers = 305, kStrDownTotal = 315, kStrUpTotal = 316,
                 kStrListenError = 321, kStrNetworkOk = 323;

// The network text (the bar's third field), first match wins. The totals
// carry neither the outgoing connection count nor the UPnP step's own result,
// so "NAT error" is never shown and an accepted incoming connection alone
// counts as "Network OK".
std::u16string network_text(const SessionTotals& t) {
  if (!t.listening) return std::u16string(text(kStrListenError));
  if (!t.upnp_status.empty()) return t.upnp_status;
  if (t.incoming_seen) return std::u16string(text(kStrNetworkOk));
  return {};
}

// The DHT text (fourth field). The log-in countdown is not in the totals: a
// running DHT shows its node count without the " (Login)" / " (Updating)"
// suffix.
std::u16string dht_text(const SessionTotals& t) {
  if (!t.dht_on) return std::u16string(text(kStrDhtDisabled));
  return wformat(text(kStrDhtPeers), t.dht_nodes, u"");
}

}  // namespace

std::array<std::u16string, kStatusParts> status_bar_texts(const SessionTotals& t) {
  std::array<std::u16string, kStatusParts> parts;
  // Field 0 is not written from the totals; field 1 (disk overload and the
  // scheduler) has nothing in them to show yet.
  parts[2] = network_text(t);
  parts[3] = dht_text(t);
  parts[4] = wformat(text(kStrDownTotal), format_rate(t.download_rate), format_size(t.downloaded, true));
  parts[5] = wformat(text(kStrUpTotal), format_rate(t.upload_rate), format_size(t.uploaded, true));
  return parts;
}

}  // namespace cx
