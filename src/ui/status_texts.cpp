/*
 * Builds the status bar's texts from SessionTotals. Fields 1 to 3 come from helpers that each
 * return the first case that matches, or an empty string to leave the field blank. Fields 4 and 5
 * format the rates and totals, and field 0 is left empty.
 */
#include "ui/status_texts.h"

#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/render.h"

namespace cx {
namespace {

constexpr size_t kStrDhtDisabled = 303, kStrDhtLogin = 304, kStrDhtPeers = 305, kStrDhtUpdating = 306,
                 kStrDhtWaiting = 307, kStrDownTotal = 315, kStrUpTotal = 316, kStrDiskOverloaded = 319,
                 kStrListenError = 321, kStrNatError = 322, kStrNetworkOk = 323, kStrLimitedByScheduler = 324,
                 kStrStoppedByScheduler = 325;
// Outgoing-connection counts that must be exceeded before the lack or presence of incoming
// connections is reported.
constexpr uint64_t kNatErrorAfterOutgoing = 50, kNetworkOkAfterOutgoing = 5;

// The disk and scheduler text (the bar's second field).
std::u16string disk_text(const SessionTotals& t) {
  // A disk overload takes precedence over either scheduler state.
  if (t.disk_overloaded) return std::u16string(text(kStrDiskOverloaded));
  if (t.scheduler_slot == 1) return std::u16string(text(kStrLimitedByScheduler));
  if (t.scheduler_slot == 2) return std::u16string(text(kStrStoppedByScheduler));
  return {};
}

// The network text (the bar's third field), first match wins.
std::u16string network_text(const SessionTotals& t) {
  if (!t.listening) return std::u16string(text(kStrListenError));
  // A non-empty UPnP status replaces both connection-count texts below.
  if (!t.upnp_status.empty()) return t.upnp_status;
  // With no incoming connection, more than 50 outgoing gives the NAT error. With one seen, more
  // than 5 gives network OK. Otherwise the field is empty.
  if (!t.incoming_seen && t.outgoing_connections > kNatErrorAfterOutgoing) return std::u16string(text(kStrNatError));
  if (t.incoming_seen && t.outgoing_connections > kNetworkOkAfterOutgoing) return std::u16string(text(kStrNetworkOk));
  return {};
}

// The DHT text (fourth field), by the log-in state.
std::u16string dht_text(const SessionTotals& t) {
  if (!t.dht_on) return std::u16string(text(kStrDhtDisabled));
  // A positive boot state shows the waiting text. A state of 0 or -1 shows the node count with the
  // login text. Below -1, the count is shown with the updating text only while dht_updating is
  // set.
  if (t.dht_boot_state > 0) return std::u16string(text(kStrDhtWaiting));
  if (t.dht_boot_state >= -1) return wformat(text(kStrDhtPeers), t.dht_nodes, text(kStrDhtLogin));
  return wformat(text(kStrDhtPeers), t.dht_nodes, t.dht_updating ? text(kStrDhtUpdating) : u"");
}

}  // namespace

std::array<std::u16string, kStatusParts> status_bar_texts(const SessionTotals& t) {
  std::array<std::u16string, kStatusParts> parts;
  // Field 0 is not written from the totals.
  parts[1] = disk_text(t);
  parts[2] = network_text(t);
  parts[3] = dht_text(t);
  parts[4] = wformat(text(kStrDownTotal), format_rate(t.download_rate), format_size(t.downloaded, true));
  parts[5] = wformat(text(kStrUpTotal), format_rate(t.upload_rate), format_size(t.uploaded, true));
  return parts;
}

}  // namespace cx
