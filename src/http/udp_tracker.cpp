/*
 * Writes the UDP tracker protocol's connect, announce and scrape datagrams, with every field
 * big-endian, and reads the tracker's reply to them. The request builders append fields through
 * put32 and put64. The parser first checks the transaction id. A datagram that is too short, or
 * that carries another transaction, is left as kIgnore. Once the transaction matches, anything
 * that fails a later check comes back as kInvalid.
 */
#include "http/udp_tracker.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
#include "foundation/format.h"
#include "foundation/text_encoding.h"

namespace cx {

namespace {

void put32(std::string& out, uint32_t v) {
  char b[4];
  write_be32(b, v);
  out.append(b, 4);
}

void put64(std::string& out, uint64_t v) {
  // Writes the high word first, so the whole 64-bit value is big-endian.
  put32(out, static_cast<uint32_t>(v >> 32));
  put32(out, static_cast<uint32_t>(v));
}

void put_bytes(std::string& out, const Hash20& h) { out.append(reinterpret_cast<const char*>(h.data()), h.size()); }

// The wire fields are unsigned, so a negative count is sent as 0.
uint64_t as_count(int64_t v) { return static_cast<uint64_t>(std::max<int64_t>(v, 0)); }

// The protocol numbers its events otherwise than the HTTP parameter does.
uint32_t udp_event(TrackerEvent e) {
  switch (e) {
    case TrackerEvent::kCompleted: return 1;
    case TrackerEvent::kStarted: return 2;
    case TrackerEvent::kStopped: return 3;
    default: return 0;
  }
}

uint32_t be32_at(std::string_view d, size_t at) { return read_be32(d.data() + at); }

// Saturates, so a count of 70000 becomes 65535 to fit the 16-bit seed and leecher fields.
uint16_t count16(uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF)); }

}  // namespace

std::string udp_connect_request(uint32_t transaction) {
  std::string out;
  put64(out, kUdpTrackerProtocolId);
  put32(out, static_cast<uint32_t>(UdpTrackerAction::kConnect));
  put32(out, transaction);
  return out;
}

std::string udp_announce_request(uint64_t connection, uint32_t transaction, const AnnounceParams& p, uint32_t ip) {
  std::string out;
  // The 98 bytes are 8+4+4, two 20-byte hashes, three 8-byte counts, four 4-byte words and the
  // 2-byte port.
  out.reserve(kUdpAnnounceRequestSize);
  put64(out, connection);
  put32(out, static_cast<uint32_t>(UdpTrackerAction::kAnnounce));
  put32(out, transaction);
  put_bytes(out, p.info_hash);
  put_bytes(out, p.peer_id);
  // The protocol's order is downloaded, left, uploaded, which differs from the HTTP parameters.
  put64(out, as_count(p.downloaded));
  put64(out, as_count(p.left));
  put64(out, as_count(p.uploaded));
  put32(out, udp_event(p.event));
  put32(out, ip);
  put32(out, p.key);
  // A negative numwant is sent as 0.
  put32(out, static_cast<uint32_t>(std::max(p.numwant, 0)));
  char port[2];
  write_be16(port, p.port);
  out.append(port, 2);
  return out;
}

std::string udp_scrape_request(uint64_t connection, uint32_t transaction, std::span<const Hash20> hashes) {
  std::string out;
  put64(out, connection);
  put32(out, static_cast<uint32_t>(UdpTrackerAction::kScrape));
  put32(out, transaction);
  // Hashes beyond kUdpMaxScrapeHashes are dropped, so the scrape_hashes given to the parser must
  // not count them.
  for (size_t i = 0; i < hashes.size() && i < kUdpMaxScrapeHashes; ++i) put_bytes(out, hashes[i]);
  return out;
}

UdpTrackerReply parse_udp_tracker_reply(std::string_view d, uint32_t transaction, UdpTrackerAction asked,
                                        size_t max_peers, size_t scrape_hashes) {
  using Kind = UdpTrackerReply::Kind;
  UdpTrackerReply out;
  // From here on the transaction is ours, and any failed check returns kInvalid.
  if (d.size() < 8 || be32_at(d, 4) != transaction) return out;
  out.kind = Kind::kInvalid;
  const uint32_t action = be32_at(d, 0);
  if (action == static_cast<uint32_t>(UdpTrackerAction::kError)) {
    // Takes at most kUdpErrorTextCap bytes after the 8-byte header; a bare header gives an empty
    // message.
    std::string_view text = d.substr(8, kUdpErrorTextCap);
    // Some trackers end the message with a NUL.
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    out.kind = Kind::kError;
    out.error = decode_multibyte(0, text);
    return out;
  }
  if (action != static_cast<uint32_t>(asked)) return out;
  switch (asked) {
    case UdpTrackerAction::kConnect:
      if (d.size() < kUdpConnectReplySize) return out;
      out.kind = Kind::kConnect;
      // The connection id is the 64-bit value in bytes 8 to 15.
      out.connection = (uint64_t{be32_at(d, 8)} << 32) | be32_at(d, 12);
      return out;
    case UdpTrackerAction::kAnnounce: {
      // After the 20-byte header (action, transaction, interval, leechers, seeders) the rest must
      // be whole 6-byte entries. For example, 32 bytes leaves 12, which is two peers.
      if (d.size() < kUdpAnnounceReplyHeader || (d.size() - kUdpAnnounceReplyHeader) % 6 != 0) return out;
      out.kind = Kind::kAnnounce;
      AnnounceReply& r = out.announce;
      r.bencoded = r.success = true;
      r.interval = static_cast<int32_t>(
          std::clamp<int64_t>(be32_at(d, 8), kTrackerMinInterval, kTrackerMaxInterval));
      const uint32_t leechers = be32_at(d, 12), seeders = be32_at(d, 16);
      // Counts are reported only when the seeder count is nonzero, so zero seeders leaves
      // has_counts false even if there are leechers.
      if (seeders > 0) {
        r.has_counts = true;
        r.seeds = count16(seeders);
        r.leechers = count16(leechers);
      }
      take_compact_peers(d.substr(kUdpAnnounceReplyHeader), max_peers, r.peers);
      return out;
    }
    case UdpTrackerAction::kScrape: {
      if (d.size() < 8 || (d.size() - 8) % kUdpScrapeReplyEntry != 0) return out;
      out.kind = Kind::kScrape;
      // Each 12-byte entry holds seeders at +0 and leechers at +8; the word at +4 is not read. For
      // example, 32 bytes with scrape_hashes 1 gives one entry.
      const size_t n = std::min((d.size() - 8) / kUdpScrapeReplyEntry, scrape_hashes);
      for (size_t i = 0; i < n; ++i) {
        const size_t at = 8 + i * kUdpScrapeReplyEntry;
        ScrapeCounts c;
        c.seeds = count16(be32_at(d, at));
        c.leechers = count16(be32_at(d, at + 8));
        out.scrape.push_back(c);
      }
      return out;
    }
    default:
      return out;
  }
}

}  // namespace cx
