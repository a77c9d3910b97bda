// The host-name lookups of connected peers follow resolve_peerips, through
// a resolver answering from a table: nothing here reaches the network.
#include <gtest/gtest.h>

#include "net/resolver.h"
#include "net/resolver_fake_lookup.h"
#include "peer/peer_test_util.h"

namespace cx {
namespace {

using testing_support::kLoopbackIp;
using testing_support::PeerFixture;
using testing_support::RawPeer;

constexpr uint32_t kPiece = 16384;

class PeerLookups : public PeerFixture {
 protected:
  // Some seconds of the loop, then everything the resolver was asked.
  std::vector<std::string> lookups_after_seconds(RawPeer& p, int seconds) {
    run_until([] { return false; }, {&p}, seconds * 20);
    while (resolver_.run_one()) {
    }
    resolver_.deliver_results();
    return names_.calls();
  }

  FakeNameLookup names_;
  FakeClock resolver_clock_;
  Resolver resolver_{names_, resolver_clock_};
};

TEST_F(PeerLookups, AConnectedPeerIsLookedUpOnlyWithResolvePeerips) {
  peers_.set_lookup_resolver(&resolver_);
  PeerConfig c = config();
  c.lookup = PeerLookupSettings{false, false};
  peers_.apply_config(c);
  Torrent& t = running("look", {{"l.bin", 4 * kPiece}}, kPiece, true);
  RawPeer p = handshaken(t);
  EXPECT_TRUE(lookups_after_seconds(p, 3).empty());

  c.lookup = PeerLookupSettings{true, false};
  peers_.apply_config(c);
  // One reverse lookup, never repeated.
  EXPECT_EQ(lookups_after_seconds(p, 3), std::vector<std::string>{FakeNameLookup::reverse_call_text(kLoopbackIp)});
  EXPECT_EQ(lookups_after_seconds(p, 2).size(), 1u);

  // The lookups are keyed on the torrent's records: the swarm cancels them
  // when it goes, before this resolver does.
  t.set_swarm(std::make_unique<Swarm>());
  t.peer_records.set_removal_hook({});
}

}  // namespace
}  // namespace cx
