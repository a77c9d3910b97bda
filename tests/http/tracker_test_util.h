// A torrent as its trackers see it, and a transport that keeps every request
// for the test to answer.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "foundation/format.h"
#include "http/tracker_tier.h"
#include "platform/clock.h"

namespace cx::testing {

// Sets every byte of the hash to `fill`, so the default torrent hash is twenty 0xAB bytes and the
// peer id is twenty 'P' bytes.
inline Hash20 hash_of(uint8_t fill) {
  Hash20 h;
  h.fill(fill);
  return h;
}

// Answers the tracker code with fixed values and keeps each peer, status and event-state change it
// is handed, for the test to inspect.
class FakeTrackerTorrent : public TrackerTorrent {
 public:
  explicit FakeTrackerTorrent(uint8_t fill = 0xAB) : hash(hash_of(fill)), id(hash_of('P')) {}
  const Hash20& info_hash() const override { return hash; }
  const Hash20& peer_id() const override { return id; }
  uint32_t key() const override { return 0x1234ABCD; }
  uint16_t announce_port() const override { return 6881; }
  TrackerTransfer transfer() const override { return xfer; }
  int numwant() const override { return want; }
  bool running() const override { return is_running; }
  bool managed() const override { return is_managed; }
  uint32_t event_state() const override { return events; }
  void set_event_state(uint32_t bits) override { events = bits; }
  size_t peer_record_count() const override { return peers.size(); }
  // Each mention becomes one `Seen` entry, with its address turned into text.
  void add_peer(const PeerMention& m) override {
    peers.push_back({m.address.to_string(), std::string(m.host_name), m.port});
  }
  // Statuses pile up in call order, tagged with their tier index.
  void tracker_status(size_t tier, std::u16string_view text) override { statuses.emplace_back(tier, text); }
  void peers_named() override { ++named; }

  struct Seen {
    std::string address, host;
    int32_t port;
  };
  Hash20 hash, id;
  TrackerTransfer xfer{0, 0, 1000, false};
  int want = 200;
  bool is_running = true;
  bool is_managed = false;
  uint32_t events = 0;
  int named = 0;  // replies that named peers
  std::vector<Seen> peers;
  std::vector<std::pair<size_t, std::u16string>> statuses;
};

struct SentRequest {
  std::string url;
  HttpDone done;
};

class TrackerFixture : public ::testing::Test {
 protected:
  // Each request the hub sends is queued in `sent` with its completion, and nothing is answered
  // until the test calls `reply` or `fail` with that index.
  TrackerFixture() : hub(clock, nullptr, [this](const std::string& url, HttpDone done) {
      sent.push_back({url, std::move(done)});
    }) {}

  // A non-200 status also sets the error text, so 404 gives "HTTP Error 404". The completion is
  // moved out before it runs because it may send again and grow `sent`.
  void reply(size_t i, std::string body, int status = 200) {
    HttpResult r;
    r.status = status;
    if (status != 200) r.error = wformat(u"HTTP Error %d", status);
    r.body = std::move(body);
    HttpDone d = std::move(sent.at(i).done);
    d(r);
  }
  void fail(size_t i, std::u16string error) {
    HttpResult r;
    r.error = std::move(error);
    HttpDone d = std::move(sent.at(i).done);
    d(r);
  }
  // Casts before multiplying so large counts do not overflow int.
  void seconds(int n) { clock.advance_ms(static_cast<uint64_t>(n) * 1000); }

  // Declared before `hub` so both exist when `hub` is built with them.
  FakeClock clock;
  std::vector<SentRequest> sent;
  TrackerHub hub;
};

}  // namespace cx::testing
