// What the session sends for the watched torrent's detail pages, and the
// logger's commands.
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "foundation/text_encoding.h"
#include "session/session.h"
#include "session/session_test_access.h"

namespace cx {
namespace {

Metainfo two_piece_meta() {
  Metainfo m;
  m.info_hash.bytes[0] = 0x42;
  m.name = u"details";
  m.single_file = true;
  m.files = {MetainfoFile{m.name, 2 * kPiece}};
  m.total_size = 2 * kPiece;
  m.piece_length = kPiece;
  m.piece_count = 2;
  m.piece_hashes.assign(40, '\0');
  m.trackers = {{u"http://127.0.0.1:1/announce"}};
  m.comment = u"a comment";
  return m;
}

TEST(SessionDetails, TheWatchedTorrentCarriesItsPagesAndSecondsCarryTheSpeed) {
  // Settings come from quiet_settings(), and these tests rely on them leaving the DHT and the
  // built-in tracker off.
  Session s(quiet_settings(), u"");
  cmd::AddTorrent add;
  add.metainfo = two_piece_meta();
  add.save_parent = u"/nonexistent-cx-details";
  add.start = AddStart::kStopped;
  // The torrent is added stopped, which is why next_announce reads -1 further down.
  const TorrentId id = s.call(std::move(add)).id;
  s.run_pass(true);
  SessionUpdate first = s.take_update();
  EXPECT_FALSE(first.details.has_value());  // nobody watched
  ASSERT_TRUE(first.speed.has_value());
  EXPECT_FALSE(first.tracker_torrents.has_value());  // the built-in tracker is off

  // Watch picks the one torrent whose details later updates carry; until it is called, updates
  // carry no details at all.
  EXPECT_TRUE(s.call(cmd::Watch{id}).ok());
  s.run_pass(false);
  SessionUpdate u = s.take_update();
  EXPECT_FALSE(u.speed.has_value());  // between seconds: no sample
  ASSERT_TRUE(u.details.has_value());
  // With two pieces, have and availability each hold one entry per piece. Nothing has been
  // downloaded and no peer is connected, so pieces and peers are empty.
  const TorrentDetails& d = *u.details;
  EXPECT_EQ(d.row.id, id);
  EXPECT_EQ(d.row.piece_count, 2u);
  EXPECT_EQ(d.have.size(), 2u);
  EXPECT_EQ(d.availability.size(), 2u);
  EXPECT_TRUE(d.pieces.empty());
  EXPECT_TRUE(d.peers.empty());
  EXPECT_EQ(d.comment, u"a comment");
  EXPECT_FALSE(d.multi_file);
  EXPECT_EQ(d.tracker_url, u"http://127.0.0.1:1/announce");
  EXPECT_EQ(d.next_announce, -1);  // stopped
  EXPECT_EQ(d.dht_status, u"");    // the session's DHT is off

  // Watching nobody: no details.
  EXPECT_TRUE(s.call(cmd::Watch{TorrentId::kNone}).ok());
  s.run_pass(false);
  EXPECT_FALSE(s.take_update().details.has_value());
}

TEST(SessionDetails, LoggerCommands) {
  Session s(quiet_settings(), u"");
  // The DHT is off: nothing to dump.
  EXPECT_EQ(s.call(cmd::DumpDht{false}).error, CommandError::kBadArgument);
  // The mask and the IP filter are stored verbatim in the peer state, and turning logging on
  // attaches a sink.
  EXPECT_TRUE(s.call(cmd::LogPeerTraffic{true, 0xFFFB7FF7, 0x7F000001}).ok());
  EXPECT_EQ(SessionTestAccess::peers(s).log_mask, 0xFFFB7FF7u);
  EXPECT_EQ(SessionTestAccess::peers(s).log_only_ip, 0x7F000001u);
  EXPECT_TRUE(SessionTestAccess::peers(s).log_sink != nullptr);
  // Turning logging off with only the flag resets both the mask and the IP filter to zero.
  EXPECT_TRUE(s.call(cmd::LogPeerTraffic{false}).ok());
  EXPECT_EQ(SessionTestAccess::peers(s).log_mask, 0u);
  EXPECT_EQ(SessionTestAccess::peers(s).log_only_ip, 0u);
}

}  // namespace
}  // namespace cx
