// Socket behaviour over real loopback connections (run inside the private
// network namespace by ctest). Passes wait briefly for readiness; time-based
// behaviour runs on the fake clock.
#include "net/net_socket.h"

#include <gtest/gtest.h>

#include <string>

#include "net_test_util.h"
#include "platform/net_errors.h"

namespace cx {
namespace {

using testing::FakeResolver;
using testing::kLoopback;
using testing::LoopFixture;
using testing::RecordingSocket;
using testing::TestSink;

// Pseudo-random bytes from a shift-and-xor generator whose start depends on seed, so each test's
// data differs and any shifted or lost byte shows up; only the low byte of each state is kept.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Fixture that builds its sink from the loop; listen, connected_pair, run_until and clock come
// from LoopFixture.
class NetSocketTest : public LoopFixture {
 protected:
  NetSocketTest() : sink(loop) {}
  TestSink sink;
};

TEST_F(NetSocketTest, AcceptedConnectionStartsOpenAndReadyToProcess) {
  ListenSocket& listener = listen(sink);
  auto& out = loop.add(std::make_unique<RecordingSocket>(loop));
  out.connect_ip(kLoopback, listener.bound_port());
  ASSERT_TRUE(run_until([&] { return !sink.accepted.empty(); }));
  RecordingSocket* in = sink.accepted[0];
  EXPECT_EQ(in->state(), SocketState::kOpen);
  EXPECT_TRUE(in->has_flags(kSockConnected));
  EXPECT_EQ(sink.peers[0].first, kLoopback);
  EXPECT_EQ(loop.accepted_count(), 1u);
  // The dialing side needs further passes to see its connect complete and become writable.
  ASSERT_TRUE(run_until([&] { return out.has_flags(kSockConnected | kSockWritable); }));
  EXPECT_EQ(out.state(), SocketState::kOpen);
}

TEST_F(NetSocketTest, BytesArriveIntactBothWays) {
  ListenSocket& listener = listen(sink);
  const auto pair1 = connected_pair(sink, listener);
  RecordingSocket* out = pair1.first;
  RecordingSocket* in = pair1.second;
  ASSERT_NE(in, nullptr);
  const std::string up = pattern(3'000'000, 1);
  const std::string down = pattern(100'000, 2);
  // Large blocks are queued without copying, small ones through the pool.
  out->send_queue().append(up.substr(0, 1000));
  // The remaining 2,999,000 bytes are queued as one block.
  out->send_queue().append_block(up.substr(1000));
  out->send_now();
  in->send_queue().append(down);
  in->send_now();
  ASSERT_TRUE(run_until([&] {
    return in->record()->received.size() == up.size() && out->record()->received.size() == down.size();
  }, 2000));
  EXPECT_TRUE(in->record()->received == up);
  EXPECT_TRUE(out->record()->received == down);
  // Both directions go over loopback inside one loop, so each byte is counted once as sent and
  // once as received.
  EXPECT_EQ(loop.bandwidth().total_sent(), up.size() + down.size());
  EXPECT_EQ(loop.bandwidth().total_received(), up.size() + down.size());
}

TEST_F(NetSocketTest, PeerThatClosesRightAfterSendingIsReadToTheEnd) {
  ListenSocket& listener = listen(sink);
  const auto pair2 = connected_pair(sink, listener);
  RecordingSocket* out = pair2.first;
  RecordingSocket* in = pair2.second;
  ASSERT_NE(in, nullptr);
  auto out_record = out->record();
  const std::string data = pattern(200'000, 3);
  in->send_queue().append(data);
  // The graceful close still sends the queued bytes, so the other end reads all 200,000 before it
  // sees the close as kNetConnectionAborted and ends in kAtEof.
  in->close_graceful();
  ASSERT_TRUE(run_until([&] { return !out_record->errors.empty(); }));
  EXPECT_TRUE(out_record->received == data);
  EXPECT_EQ(out_record->errors, std::vector<int>{kNetConnectionAborted});
  EXPECT_EQ(out->state(), SocketState::kAtEof);
  EXPECT_TRUE(sink.records[0]->destroyed);  // removed once its queue drained
  // Reported once, not on every pass.
  for (int i = 0; i < 5; ++i) loop.run_pass(0);
  EXPECT_EQ(out_record->errors.size(), 1u);
}

TEST_F(NetSocketTest, ResetByPeerIsAClosedConnection) {
  ListenSocket& listener = listen(sink);
  const auto pair3 = connected_pair(sink, listener);
  RecordingSocket* out = pair3.first;
  RecordingSocket* in = pair3.second;
  ASSERT_NE(in, nullptr);
  // close(true) drops the connection at once, which the peer also sees as aborted.
  in->close(true);
  ASSERT_TRUE(run_until([&] { return !out->record()->errors.empty(); }));
  EXPECT_EQ(out->record()->errors, std::vector<int>{kNetConnectionAborted});
}

TEST_F(NetSocketTest, RefusedConnectReportsTheErrorAndClosesTheHandle) {
  // A port that was just free: nothing listens there.
  uint16_t port;
  {
    ListenSocket& probe = listen(sink);
    port = probe.bound_port();
    // Closing the probe frees the port it just bound, so nothing listens there.
    probe.close(false);
  }
  auto& out = loop.add(std::make_unique<RecordingSocket>(loop));
  out.connect_ip(kLoopback, port);
  ASSERT_TRUE(run_until([&] { return !out.record()->errors.empty(); }));
  EXPECT_EQ(out.record()->errors, std::vector<int>{kNetConnectionRefused});
  // After the refusal, the handle is released and the socket goes back to idle.
  EXPECT_EQ(out.handle(), kNoSocket);
  EXPECT_EQ(out.state(), SocketState::kIdle);
}

TEST_F(NetSocketTest, LimitedSendsGoInWholeSegments) {
  ListenSocket& listener = listen(sink);
  const auto pair4 = connected_pair(sink, listener);
  RecordingSocket* out = pair4.first;
  RecordingSocket* in = pair4.second;
  ASSERT_NE(in, nullptr);
  RateMeter& m = out->meter();
  m.upload_limited = true;
  // Setting the allowance 2000 bytes past what was already sent gives 2000 bytes of credit.
  m.upload_allowance = static_cast<int64_t>(m.sent) + 2000;
  out->send_queue().append(pattern(3000, 4));
  out->send_now();
  // Only one whole 1460-byte segment fits in 2000 bytes of credit; the other 1540 bytes wait.
  EXPECT_EQ(out->send_queue().size(), 3000u - 1460u);
  // 540 of credit left for 1,540 queued: nothing.
  out->send_now();
  EXPECT_EQ(out->send_queue().size(), 1540u);
  // Enough for the short rest: all of it.
  m.upload_allowance += 1000;
  out->send_now();
  EXPECT_TRUE(out->send_queue().empty());
  ASSERT_TRUE(run_until([&] { return in->record()->received.size() == 3000; }));
}

TEST_F(NetSocketTest, ReceiveBudgetOfZeroStopsReadingUntilTheAllocatorReleasesIt) {
  NetConfig c = loop.net_config();
  c.download_limit = 10'000;
  loop.set_net_config(c);
  ListenSocket& listener = listen(sink);
  const auto pair5 = connected_pair(sink, listener);
  RecordingSocket* out = pair5.first;
  RecordingSocket* in = pair5.second;
  ASSERT_NE(in, nullptr);
  apply_weights(in->meter(), RateWeights{3, 3}, nullptr);
  // 200 ms on the fake clock, then a pass in which the allocator gives this socket a share of the
  // 10,000 download limit.
  clock.advance_ms(200);
  loop.run_pass(0);  // the allocation makes the receiver limited
  ASSERT_TRUE(in->meter().download_limited);

  const std::string data = pattern(20'000, 5);
  out->send_queue().append(data);
  out->send_now();
  ASSERT_TRUE(out->send_queue().empty());
  // The receiver reads up to its grant and then sets kSockRecvBlocked while data is still waiting
  // in the kernel, which kSockReadable shows.
  ASSERT_TRUE(run_until([&] { return in->has_flags(kSockRecvBlocked); }));
  const size_t first = in->record()->received.size();
  EXPECT_LT(first, data.size());
  EXPECT_TRUE(in->has_flags(kSockReadable));
  // Without time passing nothing more is read, and the blocked socket does
  // not keep the loop from waiting.
  for (int i = 0; i < 5; ++i) loop.run_pass(0);
  EXPECT_EQ(in->record()->received.size(), first);
  // Because of the block, no work is pending, so the loop does not skip its wait for this socket.
  EXPECT_FALSE(loop.work_pending());

  // Allocations release it; no new data arrives, so no new notification
  // either, yet everything is read, at about the limit.
  uint64_t elapsed = 0;
  // Each 200 ms step lets the allocator grant more; the loop stops at 60,000 ms of fake time.
  while (in->record()->received.size() < data.size() && elapsed < 60'000) {
    clock.advance_ms(200);
    elapsed += 200;
    loop.run_pass(0);
  }
  EXPECT_TRUE(in->record()->received == data);
  EXPECT_GE(elapsed, 1600u);  // (20,000 - first grant) at 10,000 B/s
  EXPECT_LE(elapsed, 3000u);
}

TEST_F(NetSocketTest, ReadingStopsAtThePerPassCapAndGoesOnNextPass) {
  ListenSocket& listener = listen(sink);
  const auto pair6 = connected_pair(sink, listener);
  RecordingSocket* out = pair6.first;
  RecordingSocket* in = pair6.second;
  ASSERT_NE(in, nullptr);
  in->consume = false;
  // consume = false keeps the bytes in the receive queue, so the growth per pass can be measured
  // against the 8 KiB cap.
  in->set_receive_pass_cap(8 * 1024);
  const std::string data = pattern(60'000, 6);
  out->send_queue().append(data);
  out->send_now();
  ASSERT_TRUE(out->send_queue().empty());
  ASSERT_TRUE(run_until([&] { return !in->receive_queue().empty(); }));
  size_t last = in->receive_queue().size();
  EXPECT_LE(last, 8u * 1024);
  // Data left in the kernel keeps work pending, so the next pass goes on reading without waiting
  // for readiness.
  EXPECT_TRUE(loop.work_pending());
  // Each pass reads one more cap's worth, with no new notification.
  while (last < data.size()) {
    loop.run_pass(0);
    const size_t now = in->receive_queue().size();
    ASSERT_GT(now, last);
    EXPECT_LE(now - last, 8u * 1024);
    last = now;
  }
  EXPECT_EQ(last, data.size());
}

TEST_F(NetSocketTest, ReceiveQueueOfAProtocolThatDoesNotConsumeIsBounded) {
  ListenSocket& listener = listen(sink);
  const auto pair7 = connected_pair(sink, listener);
  RecordingSocket* out = pair7.first;
  RecordingSocket* in = pair7.second;
  ASSERT_NE(in, nullptr);
  in->consume = false;
  // The receive queue stops growing at 64 KiB; reading stops there, the kernel buffers fill, and
  // the sender is held up.
  in->set_receive_limit(64 * 1024);
  // More than the kernel buffers of both ends can hold.
  const std::string data = pattern(16'000'000, 7);
  out->send_queue().append(data);
  out->send_now();
  for (int i = 0; i < 50; ++i) loop.run_pass(5);
  // Exactly the limit: reading stops at it, not a little past it.
  EXPECT_EQ(in->receive_queue().size(), 64u * 1024);
  EXPECT_FALSE(out->send_queue().empty());  // the sender is held up, not us
  EXPECT_FALSE(loop.work_pending());
  // Once the protocol consumes again (and says so), the rest flows.
  in->consume = true;
  // kSockNeedsProcess makes the next pass run the protocol, which drains the queue so that reading
  // goes on.
  in->set_flags(kSockNeedsProcess);
  // The sender resumes on its own write readiness.
  ASSERT_TRUE(run_until([&] { return in->record()->received.size() == data.size(); }, 5000));
  EXPECT_TRUE(in->record()->received == data);
}

TEST_F(NetSocketTest, GracefulCloseGivesUpOnAPeerThatStopsReading) {
  ListenSocket& listener = listen(sink);
  const auto pair8 = connected_pair(sink, listener);
  RecordingSocket* out = pair8.first;
  RecordingSocket* in = pair8.second;
  ASSERT_NE(in, nullptr);
  in->consume = false;
  // A 16 KiB limit on a peer that never consumes means the 8,000,000 bytes can never drain.
  in->set_receive_limit(16 * 1024);
  auto out_record = out->record();
  out->send_queue().append(pattern(8'000'000, 8));
  out->send_now();
  out->close_graceful();
  EXPECT_EQ(out->state(), SocketState::kClosing);
  // Passes without time moving never give up on the close.
  for (int i = 0; i < 10; ++i) loop.run_pass(5);
  EXPECT_FALSE(out_record->destroyed);
  // kClosingSeconds + 1 one-second steps pass the limit, after which the closing socket is
  // destroyed despite its unsent data.
  for (int s = 0; s <= kClosingSeconds; ++s) {
    clock.advance_ms(1000);
    loop.run_pass(0);
  }
  EXPECT_TRUE(out_record->destroyed);
}

TEST_F(NetSocketTest, RemovalMovesTheLastSocketWhichIsVisitedAndKeepsItsNotifications) {
  ListenSocket& listener = listen(sink);
  RecordingSocket* out1 = connected_pair(sink, listener).first;
  connected_pair(sink, listener);
  const auto pair9 = connected_pair(sink, listener);
  RecordingSocket* out3 = pair9.first;
  RecordingSocket* in3 = pair9.second;
  ASSERT_NE(in3, nullptr);
  // in3 is last in the table, so removing out1 moves in3 into out1's slot.
  ASSERT_EQ(in3->index(), loop.table().size() - 1);
  const uint32_t gap = out1->index();
  auto gone = out1->record();
  auto moved = in3->record();

  out1->shutdown();  // removed by its next process()
  // Flagged for processing, so a step count one higher shows the pass still visited in3 after it
  // moved into the gap.
  in3->set_flags(kSockNeedsProcess);
  const int steps = moved->steps;
  loop.run_pass(0);
  EXPECT_TRUE(gone->destroyed);
  EXPECT_EQ(in3->index(), gap);
  EXPECT_EQ(moved->steps, steps + 1);  // visited in the same pass

  // Data sent to in3 after the move still arrives, so its readiness notifications followed it to
  // its new index.
  const std::string data = pattern(50'000, 9);
  out3->send_queue().append(data);
  out3->send_now();
  ASSERT_TRUE(run_until([&] { return moved->received.size() == data.size(); }));
  EXPECT_TRUE(moved->received == data);
}

class ConnectByNameTest : public NetSocketTest {
 protected:
  ConnectByNameTest() { loop.set_resolver(&resolver); }
  FakeResolver resolver;
};

TEST_F(ConnectByNameTest, NameIsLookedUpThenConnected) {
  ListenSocket& listener = listen(sink);
  auto& out = loop.add(std::make_unique<RecordingSocket>(loop));
  out.connect_host("tracker.test", listener.bound_port());
  EXPECT_EQ(out.state(), SocketState::kResolving);
  loop.run_pass(0);
  // Until the resolver answers, the socket stays in kResolving, even across a pass.
  EXPECT_EQ(out.state(), SocketState::kResolving);
  // Second argument 0 means no error, and the third is the address returned.
  resolver.answer("tracker.test", 0, kLoopback);
  ASSERT_TRUE(run_until([&] { return !sink.accepted.empty(); }));
  EXPECT_EQ(out.record()->resolved, std::vector<uint32_t>{kLoopback});
  EXPECT_TRUE(out.record()->errors.empty());
}

TEST_F(ConnectByNameTest, DottedTextAndKnownNamesConnectAtOnce) {
  ListenSocket& listener = listen(sink);
  resolver.cached["known.test"] = kLoopback;
  auto& a = loop.add(std::make_unique<RecordingSocket>(loop));
  a.connect_host("127.0.0.1", listener.bound_port());
  auto& b = loop.add(std::make_unique<RecordingSocket>(loop));
  b.connect_host("known.test", listener.bound_port());
  // Dotted text is parsed directly and never asked about; the cached name is asked once and
  // answered at once, so neither socket waits in kResolving.
  EXPECT_EQ(resolver.asked, std::vector<std::string>{"known.test"});
  EXPECT_NE(b.state(), SocketState::kResolving);
  ASSERT_TRUE(run_until([&] { return sink.accepted.size() == 2; }));
}

TEST_F(ConnectByNameTest, FailedLookupIsHostNotFound) {
  auto& out = loop.add(std::make_unique<RecordingSocket>(loop));
  out.connect_host("nowhere.test", 80);
  // Lookup failure code 11002 reaches the protocol as kNetHostNotFound, and the socket goes back
  // to idle.
  resolver.answer("nowhere.test", 11002, 0);
  // Delivered at the end of one pass, handled by the protocol in the next.
  loop.run_pass(0);
  loop.run_pass(0);
  EXPECT_EQ(out.record()->errors, std::vector<int>{kNetHostNotFound});
  EXPECT_EQ(out.state(), SocketState::kIdle);
}

TEST_F(ConnectByNameTest, ClosingWhileResolvingCancelsTheLookup) {
  auto& out = loop.add(std::make_unique<RecordingSocket>(loop));
  out.connect_host("slow.test", 80);
  // Closing during the lookup cancels it exactly once and drops the pending request, and no error
  // is reported afterwards.
  out.close(false);
  EXPECT_EQ(resolver.cancels, 1);
  EXPECT_TRUE(resolver.pending.empty());
  loop.run_pass(0);
  EXPECT_TRUE(out.record()->errors.empty());
}

}  // namespace
}  // namespace cx
