/*
 * Tests a listening socket run by a test event loop. Each pending connection is accepted and
 * handed to an IncomingSink, which may log it, block its address, refuse it, or be shutting down.
 * When the sink blocks, refuses or is shutting down, the dialing side sees its connection aborted.
 * Binding a port that is in use is a listen error that leaves no handle. Running out of
 * descriptors pauses accepting, and the fake clock drives a retry once a second without keeping
 * the loop busy.
 */
#include "net/listen_socket.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "net_test_util.h"
#include "platform/net_errors.h"

namespace cx {
namespace {

using testing::kLoopback;
using testing::LoopFixture;
using testing::RecordingSocket;
using testing::TestSink;

// Fixture that builds its sink from the loop; listen, run_until, clock and the loop itself come
// from LoopFixture.
class ListenSocketTest : public LoopFixture {
 protected:
  ListenSocketTest() : sink(loop) {}

  // The loop owns the new RecordingSocket, and the connect to the listener's bound port completes
  // on later passes.
  RecordingSocket& dial(ListenSocket& listener) {
    auto& out = loop.add(std::make_unique<RecordingSocket>(loop));
    out.connect_ip(kLoopback, listener.bound_port());
    return out;
  }

  TestSink sink;
};

TEST_F(ListenSocketTest, AcceptsEveryPendingConnection) {
  sink.log_incoming_flag = true;
  ListenSocket& listener = listen(sink);
  for (int i = 0; i < 5; ++i) dial(listener);
  ASSERT_TRUE(run_until([&] { return sink.accepted.size() == 5; }));
  // One accepted connection per dial, counted by the loop.
  EXPECT_EQ(loop.accepted_count(), 5u);
  ASSERT_EQ(sink.lines.size(), 5u);
  EXPECT_EQ(sink.lines[0], u"Incoming connection from 127.0.0.1");
  for (RecordingSocket* s : sink.accepted) EXPECT_EQ(s->state(), SocketState::kOpen);
}

TEST_F(ListenSocketTest, BlockedAddressIsLoggedAndClosed) {
  sink.blocked_ip = kLoopback;
  ListenSocket& listener = listen(sink);
  RecordingSocket& out = dial(listener);
  // The blocked peer learns of the close only as an error on its own end, so the wait is on that.
  ASSERT_TRUE(run_until([&] { return !out.record()->errors.empty(); }));
  EXPECT_EQ(out.record()->errors[0], kNetConnectionAborted);
  EXPECT_TRUE(sink.accepted.empty());
  EXPECT_EQ(loop.accepted_count(), 0u);
  EXPECT_EQ(sink.lines, std::vector<std::u16string>{u"IpFilter blocked peer 127.0.0.1"});
}

TEST_F(ListenSocketTest, ConnectionsAcceptedDuringShutdownAreClosedWithoutObjects) {
  sink.shutting_down_flag = true;
  ListenSocket& listener = listen(sink);
  RecordingSocket& out = dial(listener);
  // Socket table size before the connection is handled, to show that no object is added for it.
  const size_t sockets = loop.table().size();
  ASSERT_TRUE(run_until([&] { return !out.record()->errors.empty(); }));
  EXPECT_TRUE(sink.accepted.empty());
  EXPECT_EQ(loop.table().size(), sockets);
  EXPECT_EQ(out.record()->errors[0], kNetConnectionAborted);
}

TEST_F(ListenSocketTest, RefusedConnectionIsClosed) {
  // A sink that refuses: at the connection limit, say.
  class Refusing final : public IncomingSink {
   public:
    bool shutting_down() const override { return false; }
    bool blocked(uint32_t) const override { return false; }
    bool log_incoming() const override { return false; }
    void log(std::u16string_view) override {}
    std::unique_ptr<NetSocket> make_incoming(uint32_t, uint16_t) override { return nullptr; }
  } refusing;
  // Port 0 lets the system pick a free port, read back through bound_port.
  auto& refuser = loop.add(std::make_unique<ListenSocket>(loop, refusing));
  ASSERT_TRUE(refuser.relisten(kLoopback, 0));
  RecordingSocket& out = dial(refuser);
  ASSERT_TRUE(run_until([&] { return !out.record()->errors.empty(); }));
  // The refused connection was still taken from the kernel and counted once before it was closed.
  EXPECT_EQ(loop.accepted_count(), 1u);
}

TEST_F(ListenSocketTest, PortInUseIsAListenError) {
  ListenSocket& first = listen(sink);
  auto& second = loop.add(std::make_unique<ListenSocket>(loop, sink));
  // Binding the port the first listener holds fails; the error is kept, and no handle stays open.
  EXPECT_FALSE(second.relisten(kLoopback, first.bound_port()));
  EXPECT_FALSE(second.listening());
  EXPECT_EQ(second.listen_error(), kNetAddressInUse);
  EXPECT_EQ(second.handle(), kNoSocket);
  // A later settings change re-creates it.
  EXPECT_TRUE(second.relisten(kLoopback, 0));
}

TEST_F(ListenSocketTest, AcceptingStopsWhenDescriptorsRunOutAndResumes) {
  ListenSocket& listener = listen(sink);
  // Made while there are descriptors for it; the kernel queues it for accept.
  RecordingSocket& out = dial(listener);

  // The lowest free descriptor becomes the limit: nothing new can be opened.
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // dup returns the lowest free descriptor; after closing it, a soft limit equal to that number
  // leaves no descriptor that can still be opened.
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Passes with short waits let the listener try to accept and run into the shortage.
  for (int i = 0; i < 20; ++i) loop.run_pass(5);
  const uint64_t shortages = listener.shortage_count();
  const size_t during = sink.accepted.size();
  const bool pending = loop.work_pending();
  // A second later it tries again, still in vain.
  clock.advance_ms(1000);
  loop.run_pass(0);
  const uint64_t retried = listener.shortage_count();
  // The limit is restored before any check, so the resume below and later tests run with normal
  // descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_GE(shortages, 1u);
  EXPECT_EQ(during, 0u);
  EXPECT_FALSE(pending);  // waiting for descriptors does not spin
  // A higher count after only the clock moved shows the retry is driven by time.
  EXPECT_GT(retried, shortages);
  // Descriptors are back: at the next second the queued connection is taken,
  // with no new notification from the kernel.
  clock.advance_ms(1000);
  loop.run_pass(0);
  EXPECT_EQ(sink.accepted.size(), 1u);
  ASSERT_TRUE(run_until([&] { return out.has_flags(kSockConnected); }));
}

}  // namespace
}  // namespace cx
