// The DHT on real datagram sockets over loopback, served by the network loop.
#include <gtest/gtest.h>

#include "dht/dht_udp.h"
#include "dht_test_util.h"
#include "net/net_test_util.h"
#include "platform/udp.h"

namespace cx {
namespace {

using namespace cx::testing;

uint16_t free_udp_port() {
  SocketHandle h = kNoSocket;
  uint16_t port = 0;
  if (udp_open(h) == 0 && udp_bind(h, kLoopback, 0) == 0) udp_local_port(h, port);
  socket_close_handle(h, false);
  return port;
}

struct UdpNode {
  explicit UdpNode(NetworkLoop& loop, FakeClock& clock) : transport(loop), dht(clock, transport, sink) {
    transport.set_node(&dht);
    dht.set_router("", 0);
  }
  DhtUdpTransport transport;
  RecordingSink sink;
  Dht dht;
};

class DhtUdp : public LoopFixture {};

TEST_F(DhtUdp, NodesFindEachOtherOverLoopbackAndDropOversizedDatagrams) {
  UdpNode a(loop, clock), b(loop, clock);
  const uint16_t pa = free_udp_port(), pb = free_udp_port();
  ASSERT_NE(pa, 0);
  ASSERT_NE(pb, 0);
  a.dht.configure(pa, 4096);
  b.dht.configure(pb, 4096);
  ASSERT_EQ(a.transport.bound_port(), pa);
  ASSERT_EQ(b.transport.bound_port(), pb);
  a.dht.tick();
  b.dht.tick();  // budgets for replies

  a.dht.add_contact("127.0.0.1", pb);
  // The ping is answered, then a's joining lookup asks b and ends.
  ASSERT_TRUE(run_until([&] { return a.dht.boot_state() == kBootLoggedIn; }));
  EXPECT_EQ(b.dht.routing_table().node_count(), 1u);  // the query made b learn a
  EXPECT_EQ(a.dht.routing_table().bucket(0).main[0].address.id, b.dht.own_id());
  EXPECT_EQ(a.dht.routing_table().bucket(0).main[0].address.port, pb);

  // A datagram larger than the receive buffer, then a valid ping: the first
  // is skipped unread, the second answered.
  const uint64_t before = b.dht.stats().received.count;
  SocketHandle raw = kNoSocket;
  ASSERT_EQ(udp_open(raw), 0);
  ASSERT_EQ(udp_bind(raw, kLoopback, 0), 0);
  const std::string big(kDatagramBufferSize + 100, 'd');
  ASSERT_EQ(udp_send_to(raw, big.data(), big.size(), kLoopback, pb).error, 0);
  const std::string ping = query("ping", "zz", id_with_first_byte(0x77, 1));
  ASSERT_EQ(udp_send_to(raw, ping.data(), ping.size(), kLoopback, pb).error, 0);
  ASSERT_TRUE(run_until([&] { return b.dht.stats().received.count == before + 1; }));
  EXPECT_EQ(b.transport.dropped_oversized(), 1u);
  char reply[2048];
  DatagramResult r;
  ASSERT_TRUE(run_until([&] {
    r = udp_receive_from(raw, reply, sizeof reply);
    return r.error == 0;
  }));
  EXPECT_EQ(std::string(reply, r.bytes), "d1:rd2:id20:" + std::string(node_id_bytes(b.dht.own_id())) + "e1:t2:zz1:y1:re");
  socket_close_handle(raw, false);

  // Turning the DHT off closes the socket; on again, it serves once more.
  b.dht.configure(0, 4096);
  EXPECT_EQ(b.transport.bound_port(), 0);
  b.dht.configure(pb, 4096);
  EXPECT_EQ(b.transport.bound_port(), pb);
}

TEST_F(DhtUdp, DhtTrafficCountsInTheProgramsTotals) {
  UdpNode a(loop, clock), b(loop, clock);
  const uint16_t pa = free_udp_port(), pb = free_udp_port();
  a.dht.configure(pa, 4096);
  b.dht.configure(pb, 4096);
  a.dht.tick();
  b.dht.tick();
  const uint64_t sent_before = loop.bandwidth().total_sent();
  const uint64_t received_before = loop.bandwidth().total_received();
  a.dht.add_contact("127.0.0.1", pb);
  ASSERT_TRUE(run_until([&] { return a.dht.boot_state() == kBootLoggedIn && b.dht.stats().sent.count >= 2; }));
  // Both nodes run on this one loop: every datagram is sent once and
  // received once, and nothing else moves.
  const uint64_t sent = a.dht.stats().sent.bytes + b.dht.stats().sent.bytes;
  const uint64_t received = a.dht.stats().received.bytes + b.dht.stats().received.bytes;
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(loop.bandwidth().total_sent() - sent_before, sent);
  EXPECT_EQ(loop.bandwidth().total_received() - received_before, received);
}

TEST_F(DhtUdp, BindFailureIsLoggedAndTheNodeStaysUsable) {
  UdpNode a(loop, clock), b(loop, clock);
  const uint16_t port = free_udp_port();
  a.dht.configure(port, 4096);
  b.dht.configure(port, 4096);  // taken
  EXPECT_EQ(b.sink.logs, std::vector<std::string>{"UDP Port bind() failed"});
  EXPECT_EQ(b.transport.bound_port(), 0);
  b.dht.tick();
  b.dht.add_contact("127.0.0.1", port);  // sends nothing, breaks nothing
  loop.run_pass(0);
}

}  // namespace
}  // namespace cx
