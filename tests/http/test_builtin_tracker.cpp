// The built-in tracker: what an announce stores and answers, the bounds on
// what senders can make it hold, and the connection that serves one request
// on a real loopback socket.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/bvalue.h"
#include "http/builtin_tracker.h"
#include "http/tracker_request.h"
#include "http/tracker_store.h"
#include "net/net_test_util.h"

namespace cx {
namespace {

// A fixed time handed to the store. Expiry tests move past it by hand.
constexpr int64_t kNow = 1'700'000'000;
// Tests add small offsets to get distinct addresses. For example, kIp + 2 prints as 10.0.0.3.
constexpr uint32_t kIp = 0x0A000001;  // 10.0.0.1

// Percent-encodes every byte, even printable ones, in uppercase hex. For example, 'H' (0x48)
// becomes "%48".
std::string escaped(std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Twenty `fill` bytes, with `n` stored little-endian in the first two. For example, n = 300 gives
// bytes 0x2C, 0x01. This gives up to 65536 distinct ids per fill. With n = 0 the first two bytes
// are zero.
std::string id20(char fill, int n = 0) {
  std::string s(20, fill);
  s[0] = static_cast<char>(n);
  s[1] = static_cast<char>(n >> 8);
  return s;
}

// Builds an announce query with uploaded and downloaded fixed at 0. The event is appended only
// when given.
std::string query(const std::string& hash, const std::string& peer, int64_t left, std::string_view event = "",
                  int port = 6881) {
  std::string q = "info_hash=" + escaped(hash) + "&peer_id=" + escaped(peer) + "&port=" + std::to_string(port) +
                  "&uploaded=0&downloaded=0&left=" + std::to_string(left);
  if (!event.empty()) q += "&event=" + std::string(event);
  return q;
}

// A body that does not decode to a dict fails the test but still returns a default BValue, so
// callers check is_dict before use.
BValue body_of(const std::string& bencoded) {
  std::optional<BValue> v = bdecode_whole(bencoded);
  EXPECT_TRUE(v && v->is_dict()) << bencoded;
  return v ? *v : BValue();
}

// Linear search of the dict's entries. Returns nullptr when the key is absent.
const BValue* key(const BValue& dict, std::string_view name) {
  for (const BDictEntry& e : dict.as_dict()) {
    if (e.key == name) return &e.value;
  }
  return nullptr;
}

// Returns an empty string when there is no "failure reason", so "" means the announce was
// accepted.
std::string failure_of(const std::string& bencoded) {
  const BValue v = body_of(bencoded);
  const BValue* f = v.is_dict() ? key(v, "failure reason") : nullptr;
  return f && f->is_string() ? f->as_string() : std::string();
}

// The peer ids a reply names, in order.
std::vector<std::string> reply_ids(const std::string& bencoded) {
  std::vector<std::string> ids;
  const BValue v = body_of(bencoded);
  const BValue* peers = v.is_dict() ? key(v, "peers") : nullptr;
  EXPECT_TRUE(peers && peers->is_list()) << bencoded;
  if (!peers || !peers->is_list()) return ids;
  for (const BValue& p : peers->as_list()) ids.push_back(key(p, "peer id")->as_string());
  return ids;
}

class StoreTest : public ::testing::Test {
 protected:
  // Goes through the same query parser the HTTP path uses. `now` defaults to kNow.
  std::string announce(uint32_t ip, const std::string& q, int64_t now = kNow) {
    return store.announce(ip, parse_announce_query(q), now);
  }
  TrackerStore store;
  const std::string hash = id20('H');
};

TEST_F(StoreTest, SeedStartedOverHttp10CreatesTorrentAndGetsNoSeeds) {
  announce(kIp + 1, query(hash, id20('s'), 0, "started"));      // another seed
  announce(kIp + 2, query(hash, id20('l'), 1000, "started"));   // a leecher
  // Peer A announces as a seed (left 0) through the full HTTP path, not the store call.
  const std::string path = "/announce?" + query(hash, id20('A'), 0, "started");
  const std::string reply = tracker_http_reply(store, kIp, path, kNow);
  const size_t head_end = reply.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string body = reply.substr(head_end + 4);
  EXPECT_EQ(reply.substr(0, head_end + 4),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_TRUE(body.starts_with("d8:intervali600e5:peersl")) << body;
  // A seed is sent only the leecher. The other seed is left out.
  EXPECT_EQ(reply_ids(body), std::vector<std::string>{id20('l')});
  const BValue v = body_of(body);
  const BValue& p = key(v, "peers")->as_list()[0];
  // kIp + 2 is the leecher's address.
  EXPECT_EQ(key(p, "ip")->as_string(), "10.0.0.3");
  EXPECT_EQ(key(p, "port")->as_integer(), 6881);

  ASSERT_EQ(store.torrents().size(), 1u);
  const builtin::TrackerTorrent& t = store.torrents()[0];
  EXPECT_EQ(t.seeds, 2u);
  EXPECT_EQ(t.peers.size(), 3u);
  EXPECT_EQ(t.announces, 3u);
  // Peers keep their arrival order, so index 2 is A.
  EXPECT_EQ(t.peers[2].event, TrackerEvent::kStarted);
  EXPECT_TRUE(t.peers[2].seed);
}

TEST_F(StoreTest, StoppedGetsEmptyListAndStaysUntilExpiry) {
  announce(kIp + 1, query(hash, id20('o'), 50));
  announce(kIp, query(hash, id20('A'), 0, "started"));
  // A stopping peer gets an empty peer list but a normal interval.
  EXPECT_EQ(announce(kIp, query(hash, id20('A'), 0, "stopped")), "d8:intervali600e5:peerslee");
  const builtin::TrackerTorrent& t = store.torrents()[0];
  ASSERT_EQ(t.peers.size(), 2u);
  EXPECT_EQ(t.peers[1].event, TrackerEvent::kStopped);
  EXPECT_EQ(t.seeds, 0u);  // a stopped peer is no seed any more
  // Nobody is handed a stopped peer.
  EXPECT_EQ(reply_ids(announce(kIp + 1, query(hash, id20('o'), 50), kNow + 300)), std::vector<std::string>{id20('o')});
  // An unknown peer that stops stores nothing.
  EXPECT_EQ(announce(kIp + 9, query(hash, id20('u'), 5, "stopped")), "d8:intervali600e5:peerslee");
  EXPECT_EQ(t.peers.size(), 2u);

  // A peer is dropped only when its last announce is more than 600 seconds old. At exactly 600
  // seconds it stays.
  store.expire(kNow + 600);  // not more than 600 seconds old yet
  EXPECT_EQ(store.torrents()[0].peers.size(), 2u);
  store.expire(kNow + 601);
  ASSERT_EQ(store.torrents()[0].peers.size(), 1u);
  const Hash20& left_id = store.torrents()[0].peers[0].peer_id;
  EXPECT_EQ(std::string(left_id.begin(), left_id.end()), id20('o'));
  EXPECT_EQ(store.torrents().size(), 1u);  // torrents stay
}

TEST_F(StoreTest, ExpiryRunsEveryTwentyMinutesOfSeconds) {
  announce(kIp, query(hash, id20('A'), 0));
  // Each call passes a time at which the peer is already old. Even so, the peer goes only on the
  // kTrackerExpirySeconds-th call, so expiry is driven by the count of calls.
  for (uint32_t i = 1; i < kTrackerExpirySeconds; ++i) store.second(kNow + 5000);
  EXPECT_EQ(store.peer_count(), 1u);
  store.second(kNow + 5000);
  EXPECT_EQ(store.peer_count(), 0u);
  EXPECT_EQ(store.torrents()[0].seeds, 0u);
}

TEST(TrackerQuery, Parameters) {
  const std::string h = id20('H'), p = id20('P');
  struct Case {
    std::string query;
    std::string_view failure;
  };
  // Ids must be exactly 20 bytes and both present. An event outside the known ones fails, but an
  // empty event counts as none. Malformed pairs are skipped and do not fail by themselves.
  const Case cases[] = {
      {query(h, p, 0), ""},
      {query(h.substr(0, 19), p, 0), kTrackerInvalidIds},
      {query(h, p + "x", 0), kTrackerInvalidIds},
      {"info_hash=" + escaped(h), kTrackerInvalidIds},
      {query(h, p, 0, "paused"), kTrackerInvalidEvent},
      // The event ends the request where it stands, before ids are checked.
      {"event=paused&info_hash=x", kTrackerInvalidEvent},
      {query(h, p, 0, "completed"), ""},
      {query(h, p, 0) + "&event=", ""},
      {"", kTrackerInvalidIds},
      {"&&&=&info_hash&peer_id", kTrackerInvalidIds},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_announce_query(c.query).failure, c.failure) << c.query;

  // A later value of the wrong length does not replace a good one; "ip" is
  // not used; 64-bit counters; "+" and escapes decode.
  const AnnounceQuery q = parse_announce_query(query(h, p, 9'000'000'000) + "&info_hash=short&ip=1.2.3.4" +
                                               "&uploaded=18446744073709551616&downloaded=-5&port=70000");
  EXPECT_TRUE(q.failure.empty());
  EXPECT_EQ(std::string(q.info_hash.begin(), q.info_hash.end()), h);
  EXPECT_EQ(q.left, 9'000'000'000);
  // 2^64 does not fit, so the value is clamped to INT64_MAX. A negative count stays as given.
  EXPECT_EQ(q.uploaded, INT64_MAX);
  EXPECT_EQ(q.downloaded, -5);
  EXPECT_EQ(q.port, 0);  // no port: not cut to 16 bits
  // Reads leading digits and stops at the first non-digit. With no digits the result is 0.
  EXPECT_EQ(tracker_decimal("12ab"), 12);
  EXPECT_EQ(tracker_decimal("x"), 0);
}

TEST(TrackerQuery, RequestLine) {
  struct Case {
    std::string_view line;
    std::optional<std::string_view> path;
  };
  // The method must be exactly "GET" in upper case. Anything less than three parts yields no path.
  const Case cases[] = {
      {"GET /announce?x HTTP/1.1", "/announce?x"},
      {"GET /a HTTP/1.0", "/a"},
      {"GET /a HTTP/1.1 extra", "/a"},  // only the first two spaces split
      {"POST /announce HTTP/1.1", std::nullopt},
      {"get /a HTTP/1.1", std::nullopt},
      {"GET /a HTTP/2", std::nullopt},
      {"GET /a", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tracker_request_path(c.line), c.path) << c.line;
}

TEST_F(StoreTest, OtherPathsGetUnauthorized) {
  // A scrape, an announce with no query, the root and a path with no leading slash all get the
  // same fixed reply and leave the store untouched.
  for (std::string_view path : {"/scrape?info_hash=x", "/announce", "/", "announce?x"}) {
    EXPECT_EQ(tracker_http_reply(store, kIp, path, kNow), kTrackerUnauthorized) << path;
  }
  EXPECT_TRUE(store.torrents().empty());
}

TEST_F(StoreTest, EightyPeersGiveFiftyDistinct) {
  // Eighty peers on eighty addresses. Peer 0 then re-announces to get a reply.
  for (int i = 0; i < 80; ++i) announce(kIp + static_cast<uint32_t>(i), query(hash, id20('p', i), 100));
  const std::vector<std::string> ids = reply_ids(announce(kIp, query(hash, id20('p', 0), 100)));
  EXPECT_EQ(ids.size(), kTrackerMaxReplyPeers);
  // The set check proves that no peer is listed twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), kTrackerMaxReplyPeers);
}

TEST_F(StoreTest, SameAddressTwoPeerIdsAreTwoPeersAndCompletedCountsOnce) {
  announce(kIp, query(hash, id20('a'), 10));
  announce(kIp, query(hash, id20('b'), 10));
  // Peers are told apart by peer id, not by address.
  EXPECT_EQ(store.torrents()[0].peers.size(), 2u);
  announce(kIp, query(hash, id20('a'), 0, "completed"));
  // A repeat "completed" is not counted again. An announce without an event in between lets the
  // next one count.
  announce(kIp, query(hash, id20('a'), 0, "completed"));  // still "completed": not again
  EXPECT_EQ(store.torrents()[0].completed, 1u);
  announce(kIp, query(hash, id20('a'), 0));
  announce(kIp, query(hash, id20('a'), 0, "completed"));
  EXPECT_EQ(store.torrents()[0].completed, 2u);
  EXPECT_EQ(store.torrents()[0].seeds, 1u);
  // Seed status follows `left`, so left 5 takes the seed away again.
  announce(kIp, query(hash, id20('a'), 5));  // no longer a seed
  EXPECT_EQ(store.torrents()[0].seeds, 0u);
}

TEST_F(StoreTest, RowsShowTheHashAsFourWords) {
  std::string h(20, '\0');
  for (int i = 0; i < 20; ++i) h[i] = static_cast<char>(0xA0 + i);
  announce(kIp, query(h, id20('a'), 0));
  announce(kIp, query(h, id20('b'), 7));
  const std::vector<TrackerRow> rows = store.rows();
  ASSERT_EQ(rows.size(), 1u);
  // Bytes 0xA0 to 0xAF, the first 16 of the hash, in four groups of eight hex digits.
  EXPECT_EQ(rows[0].hash_text, "A0A1A2A3 A4A5A6A7 A8A9AAAB ACADAEAF");
  EXPECT_EQ(rows[0].seeds, 1u);
  // Peer 'b' has left 7. The row counts it as a peer, while 'a' (left 0) counts as a seed.
  EXPECT_EQ(rows[0].peers, 1u);
  EXPECT_EQ(rows[0].announces, 2u);
  EXPECT_EQ(rows[0].scrapes, 0u);
}

TEST_F(StoreTest, OneAddressIsBoundedPerTorrentAndOverall) {
  for (size_t i = 0; i < kTrackerMaxPeersPerAddressInTorrent; ++i) {
    EXPECT_EQ(failure_of(announce(kIp, query(hash, id20('p', static_cast<int>(i)), 1))), "");
  }
  // One address may hold only kTrackerMaxPeersPerAddressInTorrent peer ids in one torrent. The
  // next new id is refused with kTrackerFull.
  EXPECT_EQ(failure_of(announce(kIp, query(hash, id20('p', 999), 1))), kTrackerFull);
  // A known peer still announces; another address still joins.
  EXPECT_EQ(failure_of(announce(kIp, query(hash, id20('p', 0), 1))), "");
  EXPECT_EQ(failure_of(announce(kIp + 1, query(hash, id20('p', 999), 1))), "");

  const uint32_t flooder = 0x0B000001;
  for (size_t i = 0; i < kTrackerMaxPeersPerAddress; ++i) {
    // The same peer id across distinct torrents, up to the overall cap for one address.
    ASSERT_EQ(failure_of(announce(flooder, query(id20('t', static_cast<int>(i)), id20('f'), 1))), "") << i;
  }
  const size_t listed = store.torrents().size();
  EXPECT_EQ(failure_of(announce(flooder, query(id20('u'), id20('f'), 1))), kTrackerFull);
  EXPECT_EQ(store.torrents().size(), listed);  // a refused announce leaves no empty torrent behind
  // Expiry gives the address its room back.
  store.expire(kNow + 601);
  EXPECT_EQ(store.peer_count(), 0u);
  // Every flooder peer was stored at kNow, so expiry at kNow + 601 removes them all and the
  // address can join again.
  EXPECT_EQ(failure_of(announce(flooder, query(id20('u'), id20('f'), 1), kNow + 601)), "");
}

TEST_F(StoreTest, FloodOfInfoHashesIsBoundedAndRecovers) {
  // Stopped announces for torrents never seen make no entry at all, however
  // many come from one address.
  for (size_t i = 0; i < kTrackerMaxTorrents; ++i) {
    ASSERT_EQ(announce(kIp, query(id20('x', static_cast<int>(i)), id20('f'), 1, "stopped")),
              "d8:intervali600e5:peerslee");
  }
  EXPECT_TRUE(store.torrents().empty());

  // Announces that store a peer fill the list, from many addresses.
  for (size_t i = 0; i < kTrackerMaxTorrents; ++i) {
    // Addresses change every kTrackerMaxPeersPerAddress torrents, so no address hits its own cap
    // before the torrent list is full.
    const uint32_t ip = 0x0C000000 + static_cast<uint32_t>(i / kTrackerMaxPeersPerAddress);
    ASSERT_EQ(failure_of(announce(ip, query(id20('x', static_cast<int>(i)), id20('f'), 1))), "") << i;
  }
  EXPECT_EQ(store.torrents().size(), kTrackerMaxTorrents);
  const std::string fresh = id20('y');
  EXPECT_EQ(failure_of(announce(kIp, query(fresh, id20('f'), 1))), kTrackerFull);
  // Known torrents are still served.
  EXPECT_EQ(failure_of(announce(kIp, query(id20('x', 5), id20('g'), 1, "started"), kNow + 601)), "");
  store.expire(kNow + 601);
  ASSERT_EQ(store.torrents().size(), 1u);  // the emptied ones went; the one with a fresh peer stayed
  EXPECT_EQ(failure_of(announce(kIp, query(fresh, id20('f'), 1), kNow + 601)), "");
  // Index 0 is still x5, whose two announces are 'f' and then 'g'. The fresh torrent was added
  // after it.
  EXPECT_EQ(store.torrents()[0].announces, 2u);
}

TEST_F(StoreTest, PortZeroPeersAreKeptButNotHandedOut) {
  announce(kIp + 1, query(hash, id20('z'), 10, "started", 0));
  announce(kIp + 2, query(hash, id20('b'), 10, "started"));
  const std::vector<std::string> ids = reply_ids(announce(kIp, query(hash, id20('a'), 10, "started")));
  // Peer 'z' with port 0 is stored but never listed. The asker 'a', being no seed, sees itself.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{id20('a'), id20('b')}));
  EXPECT_EQ(store.torrents()[0].peers.size(), 3u);
}

// ---- One request over a loopback socket ----

class TrackerSocketTest : public testing::LoopFixture {
 protected:
  TrackerSocketTest() : sink(loop), listener(listen(sink)), tracker(loop) { sink.consume = false; }

  // A client connected to a fresh accepted end, which the tracker took.
  // `ip` is the address the tracker is told the connection came from.
  testing::RecordingSocket* client(uint32_t ip = testing::kLoopback) {
    // `out` is the test's client end and `in` the accepted end that the tracker is given.
    auto [out, in] = connected_pair(sink, listener);
    if (in == nullptr) return nullptr;
    EXPECT_TRUE(tracker.take_over(*in, "", ip));
    in->shutdown();
    return out;
  }
  void send(testing::RecordingSocket* s, std::string_view bytes) {
    s->send_queue().append(bytes);
    s->send_now();
  }
  bool closed(testing::RecordingSocket* s) {
    // The tracker closing the connection shows up as an error on the client's record.
    return run_until([&] { return !s->record()->errors.empty(); });
  }
  void pass_second() {
    clock.advance_ms(1000);
    // The clock moves first, so timers due in this second fire during the pass.
    loop.run_pass(5);
  }

  testing::TestSink sink;
  ListenSocket& listener;
  BuiltinTracker tracker;
};

TEST_F(TrackerSocketTest, AnnounceIsAnsweredAndClosed) {
  testing::RecordingSocket* c = client();
  ASSERT_NE(c, nullptr);
  send(c, "GET /announce?" + query(id20('H'), id20('A'), 5, "started") + " HTTP/1.0\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(closed(c));
  const std::string& got = c->record()->received;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  // The asker has left 5, so it is no seed and is listed itself, with the loopback address it was
  // given and the default port.
  EXPECT_TRUE(got.ends_with("\r\n\r\nd8:intervali600e5:peersld2:ip9:127.0.0.17:peer id20:" + id20('A') +
                            "4:porti6881eeee"))
      << got;
  EXPECT_EQ(tracker.store().torrents().size(), 1u);
  // Closing is asynchronous, so the count of open connections is polled rather than read at once.
  EXPECT_TRUE(run_until([&] { return tracker.open_connections() == 0; }));
  EXPECT_EQ(tracker.replies(), 1u);
}

TEST_F(TrackerSocketTest, BadRequestsGetTheirReplyOrAreCut) {
  struct Case {
    std::string request;
    std::string reply;
  };
  // A 9000-byte request line and a header block over 40,000 bytes are both cut with nothing sent
  // back.
  const std::string long_line = "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
  std::string many_headers = "GET /announce?x HTTP/1.1\r\n";
  while (many_headers.size() < 40'000) many_headers += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  many_headers += "\r\n";
  const Case cases[] = {
      {"POST /announce HTTP/1.1\r\n\r\n", "invalid request"},
      {"GET /scrape HTTP/1.1\r\n\r\n", std::string(kTrackerUnauthorized)},
      {long_line, ""},
      {many_headers, ""},
  };
  for (const Case& k : cases) {
    testing::RecordingSocket* c = client();
    ASSERT_NE(c, nullptr);
    send(c, k.request);
    ASSERT_TRUE(closed(c)) << k.request.substr(0, 40);
    EXPECT_EQ(c->record()->received, k.reply) << k.request.substr(0, 40);
  }
  EXPECT_TRUE(tracker.store().torrents().empty());
}

TEST_F(TrackerSocketTest, SlowSenderLosesItsSlot) {
  testing::RecordingSocket* c = client();
  ASSERT_NE(c, nullptr);
  // One byte a second keeps the connection busy but not for long.
  const std::string request = "GET /announce?" + std::string(100, 'a');
  int seconds = 0;
  // Sends one byte of a request line that never ends each second. The loop stops as soon as the
  // connection is cut.
  for (; seconds < 30 && c->record()->errors.empty(); ++seconds) {
    send(c, request.substr(static_cast<size_t>(seconds), 1));
    pass_second();
    loop.run_pass(5);
  }
  EXPECT_FALSE(c->record()->errors.empty());
  // The cut must come within kTrackerRequestSeconds plus two seconds of slack.
  EXPECT_LE(seconds, kTrackerRequestSeconds + 2);
  EXPECT_EQ(tracker.open_connections(), 0u);
}

TEST_F(TrackerSocketTest, ConnectionsPastTheCapAreClosedAtOnce) {
  std::vector<testing::RecordingSocket*> held;
  for (size_t i = 0; i < kTrackerMaxConnections; ++i) {
    // Distinct addresses keep the per-address cap out of this test.
    held.push_back(client(kIp + static_cast<uint32_t>(i)));
    ASSERT_NE(held.back(), nullptr);
  }
  EXPECT_EQ(tracker.open_connections(), kTrackerMaxConnections);
  testing::RecordingSocket* extra = client(kIp + 1000);
  ASSERT_NE(extra, nullptr);
  EXPECT_TRUE(closed(extra));
  // The extra connection is refused outright and counted.
  EXPECT_EQ(tracker.refused_connections(), 1u);
  // The ones held are still served.
  send(held[0], "GET /x HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(closed(held[0]));
  EXPECT_EQ(held[0]->record()->received, std::string(kTrackerUnauthorized));
}

TEST_F(TrackerSocketTest, OneSilentAddressLeavesTheSlotsToOthers) {
  const uint32_t flooder = 0x0B000001;
  std::vector<testing::RecordingSocket*> silent;
  for (size_t i = 0; i < kTrackerMaxConnections; ++i) {
    // All kTrackerMaxConnections connections come from one address. Only
    // kTrackerMaxConnectionsPerAddress of them are kept, and the rest are refused.
    silent.push_back(client(flooder));
    ASSERT_NE(silent.back(), nullptr);
  }
  EXPECT_EQ(tracker.open_connections(), kTrackerMaxConnectionsPerAddress);
  EXPECT_EQ(tracker.refused_connections(), kTrackerMaxConnections - kTrackerMaxConnectionsPerAddress);

  // Announces from other addresses, one after another, are all answered.
  size_t answered = 0;
  // The other addresses, one at a time, still all find a free slot.
  for (uint32_t i = 0; i < 80; ++i) {
    testing::RecordingSocket* c = client(kIp + i);
    ASSERT_NE(c, nullptr);
    send(c, "GET /announce?" + query(id20('H'), id20('p', static_cast<int>(i)), 5) + " HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(closed(c));
    if (c->record()->received.starts_with("HTTP/1.1 200 OK\r\n")) ++answered;
  }
  EXPECT_EQ(answered, 80u);

  // A slot the address frees is its own again.
  send(silent[0], "GET /x HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(closed(silent[0]));
  EXPECT_TRUE(run_until([&] { return tracker.open_connections() == kTrackerMaxConnectionsPerAddress - 1; }));
  testing::RecordingSocket* again = client(flooder);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(tracker.open_connections(), kTrackerMaxConnectionsPerAddress);
}

TEST_F(TrackerSocketTest, FirstLineHasAShortDeadlineTheHeadersTheRest) {
  struct Case {
    const char* name;
    std::vector<std::string> per_second;  // bytes sent at the start of each second
    std::string reply;                    // empty: cut without one
    int cut_by;                           // seconds
  };
  // A silent client and a request line sent one byte a second are both cut by the first-line
  // deadline. Once the line is complete, headers that trickle in keep the connection until the
  // request deadline, and this request finishes in time to get its reply.
  const Case cases[] = {
      {"silent", {}, "", kTrackerFirstLineSeconds + 1},
      {"line a byte a second", {"G", "E", "T", " ", "/", "x", " ", "H", "T", "T", "P"}, "",
       kTrackerFirstLineSeconds + 1},
      {"line at once, headers slowly",
       {"GET /x HTTP/1.1\r\n", "Host: x", "\r\n", "A: 1", "\r\n", "B", "\r\n", "\r\n"},
       std::string(kTrackerUnauthorized),
       kTrackerRequestSeconds + 1},
  };
  for (const Case& k : cases) {
    testing::RecordingSocket* c = client();
    ASSERT_NE(c, nullptr) << k.name;
    int seconds = 0;
    for (; seconds < 30 && c->record()->errors.empty(); ++seconds) {
      // The bytes go out at the start of each second, before the clock moves on.
      if (static_cast<size_t>(seconds) < k.per_second.size()) send(c, k.per_second[static_cast<size_t>(seconds)]);
      loop.run_pass(5);
      pass_second();
      loop.run_pass(5);
    }
    EXPECT_FALSE(c->record()->errors.empty()) << k.name;
    EXPECT_LE(seconds, k.cut_by) << k.name;
    EXPECT_EQ(c->record()->received, k.reply) << k.name;
    EXPECT_TRUE(run_until([&] { return tracker.open_connections() == 0; })) << k.name;
  }
}

}  // namespace
}  // namespace cx
