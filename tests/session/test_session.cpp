// The session: commands in, change-only updates out, and the assembled
// engine behind it (resume.dat across a clean exit, the finish program,
// settings taking effect, threads ending with stop()).
#include "session/session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/app_fixture.h"
#include "config/settings.h"
#include "engine/metainfo.h"
#include "engine/torrent.h"
#include "foundation/sha1.h"
#include "foundation/text_encoding.h"
#include "net/net_test_util.h"
#include "peer/peer_swarm.h"
#include "session/session_test_access.h"

namespace cx {

namespace {

// mkdtemp fills in the XXXXXX of the template in place. A failure only flags the test, and the
// template is still returned.
std::string temp_dir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  EXPECT_TRUE(mkdtemp(tmpl.data()));
  return tmpl;
}

// A one-piece torrent that exists only in memory, told apart by `n`.
Metainfo tiny_meta(uint32_t n) {
  Metainfo m;
  // The low four bytes of n fill the first four hash bytes, so every 32-bit n gives a distinct
  // info hash; for example n = 258 gives 02 01 00 00. Byte 19 is set the same for all.
  for (int i = 0; i < 4; ++i) m.info_hash.bytes[i] = static_cast<uint8_t>(n >> (8 * i));
  m.info_hash.bytes[19] = 0xA5;
  m.name = u"t" + decode_utf8(std::to_string(n));
  m.single_file = true;
  // A single file of exactly one piece; piece_hashes needs 20 bytes per piece, so here that is 20
  // NULs.
  m.files = {MetainfoFile{m.name, kPiece}};
  m.total_size = kPiece;
  m.piece_length = kPiece;
  m.piece_count = 1;
  m.piece_hashes.assign(20, '\0');
  return m;
}

// The result's error is not checked; only its id is returned.
TorrentId add_tiny(Session& s, uint32_t n, AddStart start, const std::u16string& dir) {
  cmd::AddTorrent add;
  add.metainfo = tiny_meta(n);
  add.save_parent = dir;
  add.start = start;
  return s.call(std::move(add)).id;
}

// Gathering row ids into a set lets tests compare which torrents an update covered, whatever the
// order.
std::set<TorrentId> ids_of(const SessionUpdate& u) {
  std::set<TorrentId> ids;
  for (const TorrentRow& r : u.rows) ids.insert(r.id);
  return ids;
}

// Driven pass by pass on this thread (the session is not started), so
// that every second is a step the test takes.
TEST(SessionUpdates, OnlyChangedTorrentsAreSentAndRemovalsOnce) {
  const std::string dir = temp_dir("cx-upd");
  // No session directory is given, and start() is never called, so nothing runs until the test
  // calls run_pass.
  Session s(quiet_settings(), u"");
  const std::u16string absent = decode_utf8(dir + "/absent");
  constexpr uint32_t kIdle = 10000;
  // 10000 stopped torrents, whose save directory does not exist, check that unchanged rows are not
  // sent again.
  for (uint32_t n = 0; n < kIdle; ++n) add_tiny(s, n, AddStart::kStopped, absent);
  std::vector<TorrentId> running;
  // Three forced torrents that keep downloading, and so have news on every pass.
  for (uint32_t n = kIdle; n < kIdle + 3; ++n) running.push_back(add_tiny(s, n, AddStart::kForced, absent));

  s.run_pass(true);
  SessionUpdate first = s.take_update();
  // The first update carries all 10003 rows and totals counting every torrent.
  EXPECT_EQ(first.rows.size(), kIdle + 3);  // every new torrent once
  EXPECT_EQ(first.totals.torrents, kIdle + 3);

  // One second later only the three running torrents have news.
  s.run_pass(true);
  SessionUpdate second = s.take_update();
  // The 10000 stopped torrents have no news, so the update holds exactly the three running ids.
  EXPECT_EQ(ids_of(second), std::set<TorrentId>(running.begin(), running.end()));
  for (const TorrentRow& r : second.rows) EXPECT_EQ(r.state, TorrentState::kDownloading);

  // A reader that skips five seconds gets one row per changed torrent and
  // the latest of each.
  for (int i = 0; i < 5; ++i) s.run_pass(true);
  // Five passes with no take_update between them merge into one update with a single, latest row
  // per torrent.
  SessionUpdate late = s.take_update();
  EXPECT_EQ(late.rows.size(), 3u);
  // Each run_pass(true) adds a second of run time to a running torrent: after 1 + 1 + 5 passes the
  // expected run_time is 7.
  for (const TorrentRow& r : late.rows) EXPECT_EQ(r.run_time, 7u);

  // A stopped torrent is sent once more, then no longer.
  EXPECT_TRUE(s.call(cmd::Stop{running[0]}).ok());
  // The pass after the stop sends the stopped torrent's row once, in state kStopped.
  s.run_pass(false);
  SessionUpdate stopped = s.take_update();
  ASSERT_EQ(stopped.rows.size(), 1u);
  EXPECT_EQ(stopped.rows[0].state, TorrentState::kStopped);
  s.run_pass(true);
  // The next pass carries only the two torrents still running.
  EXPECT_EQ(s.take_update().rows.size(), 2u);

  // A removal is reported once, and the id is refused afterwards.
  const TorrentId idle = static_cast<TorrentId>(5);
  EXPECT_TRUE(s.call(cmd::Remove{idle}).ok());
  s.run_pass(false);
  SessionUpdate removed = s.take_update();
  EXPECT_EQ(removed.removed, std::vector<TorrentId>{idle});
  // (the torrents behind it moved up in the queue: their rows come too)
  EXPECT_EQ(ids_of(removed).count(idle), 0u);
  s.run_pass(true);
  EXPECT_TRUE(s.take_update().removed.empty());
  // Every command naming the removed id is refused with kUnknownTorrent, and so is
  // TorrentId::kNone.
  for (Command c : {Command(cmd::Start{idle}), Command(cmd::Remove{idle}), Command(cmd::SetLabel{idle, u"x"}),
                    Command(cmd::Watch{idle})}) {
    EXPECT_EQ(s.call(std::move(c)).error, CommandError::kUnknownTorrent);
  }
  EXPECT_EQ(s.call(cmd::Start{TorrentId::kNone}).error, CommandError::kUnknownTorrent);
  // Ids are not given again.
  EXPECT_EQ(id_value(add_tiny(s, 99999, AddStart::kStopped, absent)), kIdle + 4);
  std::filesystem::remove_all(dir);
}

TEST(SessionUpdates, CommandsChangeRowsAndDuplicatesAreNamed) {
  const std::string dir = temp_dir("cx-cmd");
  Session s(quiet_settings(), u"");
  const std::u16string absent = decode_utf8(dir + "/absent");
  const TorrentId id = add_tiny(s, 1, AddStart::kStopped, absent);
  // Taking the first update clears the new-torrent row, so the next update shows only what the
  // commands change.
  s.run_pass(true);
  s.take_update();

  cmd::AddTorrent again;
  again.metainfo = tiny_meta(1);
  again.metainfo.trackers = {{u"http://127.0.0.1:1/announce"}};
  // The same hash again, with trackers to merge: the call reports kAlreadyPresent with the
  // existing id, and the tracker joins that torrent, as the details below show.
  again.merge_trackers_if_present = true;
  const CommandResult dup = s.call(std::move(again));
  EXPECT_EQ(dup.error, CommandError::kAlreadyPresent);
  EXPECT_EQ(dup.id, id);
  EXPECT_EQ(s.find(tiny_meta(1).info_hash), id);

  EXPECT_TRUE(s.call(cmd::SetLabel{id, u"Linux"}).ok());
  // Upload limit first, then download: the row expects upload 2048 and download 4096.
  EXPECT_TRUE(s.call(cmd::SetLimits{id, 2048, 4096, 0}).ok());
  EXPECT_EQ(s.call(cmd::SetFilePriorities{id, {8, 8}}).error, CommandError::kBadArgument);  // one file
  // One priority per file. Priority 0 skips the only file, so wanted_size falls to 0.
  EXPECT_TRUE(s.call(cmd::SetFilePriorities{id, {0}}).ok());
  // Watch makes the following updates carry this torrent's details.
  EXPECT_TRUE(s.call(cmd::Watch{id}).ok());
  s.run_pass(false);
  SessionUpdate u = s.take_update();
  ASSERT_EQ(u.rows.size(), 1u);
  EXPECT_EQ(u.rows[0].label, u"Linux");
  EXPECT_EQ(u.rows[0].upload_limit, 2048u);
  EXPECT_EQ(u.rows[0].download_limit, 4096u);
  EXPECT_EQ(u.rows[0].wanted_size, 0u);  // the only file is skipped
  ASSERT_TRUE(u.details.has_value());
  EXPECT_EQ(u.details->id, id);
  ASSERT_EQ(u.details->files.size(), 1u);
  EXPECT_EQ(u.details->files[0].priority, 0);
  EXPECT_EQ(u.details->trackers, std::vector<std::u16string>{u"http://127.0.0.1:1/announce"});
  std::filesystem::remove_all(dir);
}

TEST(SessionUpdates, TorrentOptionsReachTheRowAndTheDetails) {
  const std::string dir = temp_dir("cx-opts");
  Session s(quiet_settings(), u"");
  const TorrentId id = add_tiny(s, 1, AddStart::kStopped, decode_utf8(dir + "/absent"));
  s.run_pass(true);
  SessionUpdate first = s.take_update();
  ASSERT_EQ(first.rows.size(), 1u);
  // availability -1 marks a torrent that is not running.
  EXPECT_EQ(first.rows[0].availability, -1);  // not running
  EXPECT_TRUE(first.rows[0].working_tracker.empty());
  EXPECT_FALSE(first.rows[0].all_trackers_failing);

  // An empty tier is refused whole: nothing else of the command applies.
  cmd::SetTorrentOptions bad;
  bad.id = id;
  // The second tier is empty, so the whole command is refused and its run_program is not applied
  // either.
  bad.trackers = TrackerTiers{{u"http://a/announce"}, {}};
  bad.run_program = u"/bin/true";
  EXPECT_EQ(s.call(std::move(bad)).error, CommandError::kBadArgument);

  cmd::SetTorrentOptions o;
  o.id = id;
  o.trackers = TrackerTiers{{u"http://a/announce", u"http://b/announce"}, {u"http://c/announce"}};
  o.dht = false;
  // Override on, ratio 2500, seed time 7200, which the row shows as seed_override, wanted_ratio
  // and wanted_seed_time.
  o.seeding = cmd::SetTorrentOptions::Seeding{true, 2500, 7200};
  o.run_program = u"/usr/bin/notify-send %N";
  EXPECT_TRUE(s.call(std::move(o)).ok());
  EXPECT_TRUE(s.call(cmd::SetSuperSeeding{id, true}).ok());
  EXPECT_TRUE(s.call(cmd::Watch{id}).ok());
  s.run_pass(false);
  SessionUpdate u = s.take_update();
  ASSERT_EQ(u.rows.size(), 1u);
  const TorrentRow& r = u.rows[0];
  EXPECT_FALSE(r.dht_allowed);
  EXPECT_TRUE(r.seed_override);
  EXPECT_EQ(r.wanted_ratio, 2500u);
  EXPECT_EQ(r.wanted_seed_time, 7200u);
  EXPECT_EQ(r.run_program, u"/usr/bin/notify-send %N");
  EXPECT_TRUE(r.super_seeding);
  ASSERT_TRUE(u.details.has_value());
  EXPECT_EQ(u.details->tracker_tiers,
            (TrackerTiers{{u"http://a/announce", u"http://b/announce"}, {u"http://c/announce"}}));

  cmd::SetTorrentOptions clear;
  clear.id = id;
  // An empty run_program and an override turned off undo what the earlier command set.
  clear.run_program = u"";
  clear.seeding = cmd::SetTorrentOptions::Seeding{false, 0, 0};
  EXPECT_TRUE(s.call(std::move(clear)).ok());
  s.run_pass(false);
  u = s.take_update();
  ASSERT_EQ(u.rows.size(), 1u);
  EXPECT_TRUE(u.rows[0].run_program.empty());
  EXPECT_FALSE(u.rows[0].seed_override);
  cmd::SetTorrentOptions nobody;
  nobody.id = static_cast<TorrentId>(999);
  // An id never handed out is refused.
  EXPECT_EQ(s.call(std::move(nobody)).error, CommandError::kUnknownTorrent);
  std::filesystem::remove_all(dir);
}

TEST(SessionUpdates, AReaderThatStartsLateGetsEveryTorrentThenChanges) {
  const std::string dir = temp_dir("cx-snap");
  Settings settings = quiet_settings();
  // With one active torrent allowed, of the two managed adds the first runs and the second waits
  // as queued.
  ASSERT_TRUE(settings_set_text(settings, "max_active_torrent", u"1"));
  Session s(settings, u"");
  const std::u16string absent = decode_utf8(dir + "/absent");
  const TorrentId stopped = add_tiny(s, 1, AddStart::kStopped, absent);
  const TorrentId running = add_tiny(s, 2, AddStart::kManaged, absent);
  const TorrentId queued = add_tiny(s, 3, AddStart::kManaged, absent);
  const TorrentId gone = add_tiny(s, 4, AddStart::kStopped, absent);
  // The first reader takes the first updates; the stopped and queued
  // torrents have no news after them.
  for (int i = 0; i < 3; ++i) s.run_pass(true);
  s.take_update();
  EXPECT_TRUE(s.call(cmd::Remove{gone}).ok());
  s.run_pass(true);
  const SessionUpdate changes = s.take_update();
  EXPECT_EQ(ids_of(changes).count(stopped), 0u);

  // The snapshot has a row for every torrent that still exists, the removed one excluded, and
  // carries the same sequence number as the last update taken.
  const SessionUpdate late = s.snapshot();
  std::map<TorrentId, TorrentState> states;
  for (const TorrentRow& r : late.rows) states[r.id] = r.state;
  EXPECT_EQ(states, (std::map<TorrentId, TorrentState>{{stopped, TorrentState::kStopped},
                                                        {running, TorrentState::kDownloading},
                                                        {queued, TorrentState::kQueued}}));
  EXPECT_EQ(late.totals.torrents, 3u);
  EXPECT_EQ(late.sequence, changes.sequence);
  // A snapshot is not taken from the waiting changes: the first reader
  // still gets its own.
  EXPECT_TRUE(s.call(cmd::Stop{running}).ok());
  // Right after the stop a snapshot still has all three rows, and it does not consume the pending
  // change: take_update after the pass still reports the stopped torrent.
  EXPECT_EQ(s.snapshot().rows.size(), 3u);
  s.run_pass(false);
  EXPECT_EQ(ids_of(s.take_update()).count(running), 1u);
  for (const TorrentRow& r : s.snapshot().rows) {
    if (r.id == running) {
      EXPECT_EQ(r.state, TorrentState::kStopped);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(SessionQueue, NewTorrentsJoinTheQueueAtItsEndAndMoveInIt) {
  const std::string dir = temp_dir("cx-queue");
  Session s(quiet_settings(), u"");
  const std::u16string absent = decode_utf8(dir + "/absent");
  // a is managed, b stopped, done complete from the start, and c forced.
  const TorrentId a = add_tiny(s, 1, AddStart::kManaged, absent);
  const TorrentId b = add_tiny(s, 2, AddStart::kStopped, absent);
  cmd::AddTorrent seed;
  seed.metainfo = tiny_meta(3);
  seed.save_parent = absent;
  // data_complete makes the torrent complete at once, so its queue position is -1.
  seed.data_complete = true;
  const TorrentId done = s.call(std::move(seed)).id;
  const TorrentId c = add_tiny(s, 4, AddStart::kForced, absent);
  // Runs a pass so queue moves take effect, then reads every torrent's position from a snapshot.
  const auto positions = [&] {
    s.run_pass(false);
    std::map<TorrentId, int32_t> out;
    for (const TorrentRow& r : s.snapshot().rows) out[r.id] = r.queue_position;
    return out;
  };
  // Downloads are numbered from 1 whether they run or not; a complete
  // torrent has no place.
  EXPECT_EQ(positions(), (std::map<TorrentId, int32_t>{{a, 1}, {b, 2}, {done, -1}, {c, 3}}));
  // Moving c up swaps it with b, giving a 1, c 2, b 3. Moving a to the bottom then gives c 1, b 2,
  // a 3.
  EXPECT_TRUE(s.call(cmd::MoveInQueue{c, cmd::QueueMove::kUp}).ok());
  EXPECT_EQ(positions(), (std::map<TorrentId, int32_t>{{a, 1}, {b, 3}, {done, -1}, {c, 2}}));
  EXPECT_TRUE(s.call(cmd::MoveInQueue{a, cmd::QueueMove::kBottom}).ok());
  EXPECT_EQ(positions(), (std::map<TorrentId, int32_t>{{a, 3}, {b, 2}, {done, -1}, {c, 1}}));
  std::filesystem::remove_all(dir);
}

// Bytes the bandwidth code lets through in `seconds` of simulated time for
// two connections of one torrent, each of which could move `offered` bytes
// per second either way: allocation passes every 200 ms, rates once a
// second, each connection taking what its budget allows. The first
// `warm_up` seconds, while the rate estimates grow, are not counted.
struct Admitted {
  uint64_t up = 0, down = 0;
};
Admitted admitted_bytes(RateGroup& group, int warm_up, int seconds, uint32_t offered) {
  FakeClock clock;
  EngineLock lock;
  NetworkLoop loop(lock, clock);
  EXPECT_EQ(loop.startup(), 0);
  NetConfig config;
  config.low_cpu = false;
  loop.set_net_config(config);  // no global limits
  Bandwidth& bw = loop.bandwidth();
  std::vector<int> far_ends;
  std::vector<NetSocket*> sockets;
  for (int i = 0; i < 2; ++i) {
    int fds[2];
    // Each connection is one end of a nonblocking Unix socket pair. The far end stays open until
    // the loop ends.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    far_ends.push_back(fds[1]);
    auto& s = loop.add(std::make_unique<testing::RecordingSocket>(loop));
    s.attach(fds[0]);
    s.set_flags(kSockWritable | kSockReadable);
    s.send_queue().append(std::string(size_t{1} << 20, 'x'));  // always something to send
    // Both meters join the torrent's rate group, so the group's limits apply to the two
    // connections together.
    apply_weights(s.meter(), rate_weights(1, true, 0), &group);
    bw.limit_until_allocated(s.meter());
    sockets.push_back(&s);
  }
  constexpr uint32_t kPassMs = 200;
  // Bytes one connection could move in one 200 ms pass: 400000 * 200 / 1000 = 80000.
  const uint64_t per_pass = uint64_t{offered} * kPassMs / 1000;
  Admitted total;
  constexpr int kPassesPerSecond = 1000 / kPassMs;
  for (int pass = 0; pass < (warm_up + seconds) * kPassesPerSecond; ++pass) {
    // Counting starts after warm_up seconds of passes; with warm_up 5 the first 25 passes are not
    // counted.
    const bool counted = pass >= warm_up * kPassesPerSecond;
    bw.allocate_upload(loop.table(), kPassMs);
    bw.allocate_download(loop.table(), kPassMs);
    for (NetSocket* s : sockets) {
      RateMeter& m = s->meter();
      // Each direction takes the smaller of its budget and what one pass offers, then reports that
      // amount as moved.
      const uint64_t down = std::min<uint64_t>(bw.download_budget(m), per_pass);
      bw.count_received(m, down);
      if (counted) total.down += down;
      const uint64_t up = std::min<uint64_t>(bw.upload_budget(m, s->send_queue().size()), per_pass);
      bw.count_sent(m, up);
      if (counted) total.up += up;
    }
    // After every fifth pass, that is once per simulated second, each meter's rate is updated.
    if ((pass + 1) % kPassesPerSecond == 0) {
      for (NetSocket* s : sockets) bw.rate_second(s->meter(), 1460, 1000);
    }
  }
  for (int fd : far_ends) ::close(fd);
  return total;
}

TEST(SessionLimits, ATorrentsOwnLimitsHoldInBothDirections) {
  const std::string dir = temp_dir("cx-lim");
  Session s(quiet_settings(), u"");
  const std::u16string absent = decode_utf8(dir + "/absent");
  constexpr int kSeconds = 30;
  constexpr uint32_t kOffered = 400'000;  // per connection, well above the limits
  struct Case {
    uint32_t up, down;  // the torrent's limits, 0 none
  };
  uint32_t n = 1;
  // Each case is a new forced torrent with a limit in one or both directions.
  for (const Case& c : {Case{20'000, 50'000}, Case{50'000, 0}, Case{0, 30'000}}) {
    SCOPED_TRACE(::testing::Message() << "up " << c.up << ", down " << c.down);
    const TorrentId id = add_tiny(s, n++, AddStart::kForced, absent);
    ASSERT_TRUE(s.call(cmd::SetLimits{id, c.up, c.down, 0}).ok());
    // The torrent's swarm supplies the rate group that carries its limits. The bytes are then
    // measured on sockets made by admitted_bytes, with no real peers involved.
    auto* swarm = dynamic_cast<PeerSwarm*>(&SessionTestAccess::torrent(s, id)->swarm());
    ASSERT_NE(swarm, nullptr);
    const Admitted got = admitted_bytes(swarm->rate_group, 5, kSeconds, kOffered);
    // A limit holds within 5 %; a direction without one takes all that is
    // offered.
    const auto expect_rate = [&](uint64_t bytes, uint32_t limit) {
      const double rate = static_cast<double>(bytes) / kSeconds;
      if (limit == 0) {
        // No limit: the two connections together should take more than 90 % of 2 * 400000 = 800000
        // bytes a second.
        EXPECT_GT(rate, 0.9 * 2 * kOffered);
      } else {
        // A 20000 limit must give between 19000 and 21000 bytes a second, over the 30 counted
        // seconds.
        EXPECT_GT(rate, 0.95 * limit);
        EXPECT_LT(rate, 1.05 * limit);
      }
    };
    expect_rate(got.up, c.up);
    expect_rate(got.down, c.down);
  }
  std::filesystem::remove_all(dir);
}

TEST(SessionUpdates, MergeKeepsTheLatestRowAndDropsRemovedOnes) {
  const auto row = [](uint32_t id, std::u16string name) {
    TorrentRow r;
    r.id = static_cast<TorrentId>(id);
    r.name = std::move(name);
    return r;
  };
  SessionUpdate a;
  a.rows.push_back(row(1, u"one"));
  a.rows.push_back(row(2, u"two"));
  a.messages.push_back(SessionMessage{MessageKind::kLog, TorrentId::kNone, u"first"});
  SessionUpdate b;
  b.sequence = 7;
  b.rows.push_back(row(1, u"one, later"));
  b.removed.push_back(TorrentId{2});
  b.messages.push_back(SessionMessage{MessageKind::kFinished, TorrentId{1}, u"second"});
  // Rows from b replace those with the same id, a removed id drops its row from a (id 2 goes),
  // messages are appended in order, and the sequence becomes b's 7.
  a.merge(std::move(b));
  ASSERT_EQ(a.rows.size(), 1u);
  EXPECT_EQ(a.rows[0].name, u"one, later");
  EXPECT_EQ(a.removed, std::vector<TorrentId>{TorrentId{2}});
  ASSERT_EQ(a.messages.size(), 2u);
  EXPECT_EQ(a.messages[1].text, u"second");
  EXPECT_EQ(a.sequence, 7u);
}

TEST(SessionThreads, CommandsFromManyThreadsAllTakeEffectAndUpdatesFlow) {
  const std::string dir = temp_dir("cx-thr");
  Session s(quiet_settings(), u"");
  std::atomic<int> notified{0};
  // The callback fires when updates are waiting; here it only has to fire at least once.
  s.set_notify([&] { ++notified; });
  // start() runs the session's own threads, which take up the commands posted from the threads
  // below.
  ASSERT_EQ(s.start(0), 0);
  const std::u16string absent = decode_utf8(dir + "/absent");
  std::vector<std::thread> posters;
  for (uint32_t k = 0; k < 4; ++k) {
    // Four threads each add 50 torrents with distinct n, giving 200 distinct hashes.
    posters.emplace_back([&, k] {
      for (uint32_t n = 0; n < 50; ++n) add_tiny(s, k * 1000 + n, AddStart::kStopped, absent);
    });
  }
  for (auto& t : posters) t.join();
  std::set<TorrentId> seen;
  // Updates are taken until each of the 200 ids has appeared in some row.
  ASSERT_TRUE(wait_until([&] {
    for (const TorrentRow& r : s.take_update().rows) seen.insert(r.id);
    return seen.size() == 200;
  }));
  EXPECT_GT(notified.load(), 0);
  s.stop(0);
  std::filesystem::remove_all(dir);
}

TEST(SessionResume, ACleanExitComesBackWithoutARecheck) {
  const std::string dir = temp_dir("cx-core");
  // Each torrent comes with its data in dir and reaches seeding; the sizes give 6, 2 and 3 pieces,
  // the first ending in a 100-byte partial piece.
  const std::string running_path = make_torrent(dir, "running.bin", 5 * kPiece + 100);
  const std::string stopped_path = make_torrent(dir, "stopped.bin", 2 * kPiece);
  const std::string queued_path = make_torrent(dir, "queued.bin", 3 * kPiece);
  const std::u16string resume = decode_utf8(dir + "/resume.dat");
  // Keeps the latest row per id across updates.
  const auto rows_of = [](Session& s, std::map<TorrentId, TorrentRow>& rows) {
    SessionUpdate u = s.take_update();
    for (TorrentRow& r : u.rows) rows[r.id] = std::move(r);
  };
  {
    Session s(quiet_settings(), decode_utf8(dir));
    ASSERT_EQ(s.start(0), 0);
    TorrentId ids[3];
    const std::string paths[3] = {running_path, stopped_path, queued_path};
    for (int i = 0; i < 3; ++i) {
      cmd::AddTorrent add;
      ASSERT_EQ(load_torrent_file(decode_utf8(paths[i]), add.metainfo), MetainfoError::kOk);
      add.save_parent = decode_utf8(dir);
      add.torrent_file = decode_utf8(paths[i]);
      // All three are forced, so each checks its data and seeds without waiting for the queue.
      add.start = AddStart::kForced;
      ids[i] = s.call(std::move(add)).id;
    }
    std::map<TorrentId, TorrentRow> rows;
    ASSERT_TRUE(wait_until([&] {
      rows_of(s, rows);
      for (TorrentId id : ids) {
        if (!rows.count(id) || rows[id].state != TorrentState::kSeeding) return false;
      }
      return true;
    }));
    {
      // The engine lock must be held to touch a Torrent directly. Setting uploaded to 1234 checks
      // that the transfer total comes back from resume.dat.
      std::lock_guard<EngineLock> hold(SessionTestAccess::lock(s));
      SessionTestAccess::torrent(s, ids[0])->uploaded = 1234;
    }
    EXPECT_TRUE(s.call(cmd::Stop{ids[1]}).ok());
    EXPECT_TRUE(s.call(cmd::Start{ids[2]}).ok());  // under the queue from now on
    // Resume data is written while one torrent is seeding, one stopped and one managed.
    ASSERT_TRUE(s.save_resume(resume, true));
    s.stop();
  }
  Session again(quiet_settings(), decode_utf8(dir));
  ASSERT_EQ(again.start(0), 0);
  // All three torrents are restored from the file.
  EXPECT_EQ(again.load_resume(resume), 3u);
  std::map<TorrentId, TorrentRow> rows;
  ASSERT_TRUE(wait_until([&] {
    rows_of(again, rows);
    return rows.size() == 3;
  }));
  for (const auto& [id, r] : rows) {
    SCOPED_TRACE(wide_to_utf8(r.name));
    EXPECT_NE(r.state, TorrentState::kChecking);  // no re-check after a clean exit
    EXPECT_TRUE(r.complete);
    if (r.torrent_file == decode_utf8(running_path)) {
      EXPECT_EQ(r.state, TorrentState::kSeeding);
      EXPECT_EQ(r.uploaded, 1234u);
    } else if (r.torrent_file == decode_utf8(stopped_path)) {
      // A complete torrent that was stopped comes back as finished.
      EXPECT_EQ(r.state, TorrentState::kFinished);
    }
  }
  // The managed one waits for the queue manager's next step, which starts it.
  EXPECT_TRUE(wait_until([&] {
    rows_of(again, rows);
    for (const auto& [id, r] : rows) {
      // The managed torrent must end up seeding without the forced flag, which shows the queue
      // manager started it.
      if (r.torrent_file == decode_utf8(queued_path)) return r.state == TorrentState::kSeeding && !r.forced;
    }
    return false;
  }));
  again.stop();
  std::filesystem::remove_all(dir);
}

TEST(SessionFinishProgram, RunsWithTheNameAsOneArgumentAndNoShell) {
  const std::string dir = temp_dir("cx-run");
  // Records its arguments, NUL-terminated, once it has them all.
  const std::string script = dir + "/record";
  // The script writes to a .tmp file and renames it to .out, so the existence check below never
  // sees a half-written file.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The name holds quotes, a semicolon, $( ) and backticks. If a shell read it, pwned or pwned2
  // would be created.
  const std::string name = "it's \"x\"; touch pwned $(touch pwned2) `id`.bin";
  const std::string torrent = make_torrent(dir, name, 2 * kPiece);
  {
    Session s(quiet_settings(), u"");
    ASSERT_EQ(s.start(0), 0);
    cmd::AddTorrent add;
    ASSERT_EQ(load_torrent_file(decode_utf8(torrent), add.metainfo), MetainfoError::kOk);
    add.save_parent = decode_utf8(dir);
    add.data_complete = true;
    add.start = AddStart::kStopped;
    const TorrentId id = s.call(std::move(add)).id;
    {
      std::lock_guard<EngineLock> hold(SessionTestAccess::lock(s));
      // The expected arguments show how the program line expands: %N becomes the name as one
      // argument; the quoted part stays one argument with %D as the save directory; %% becomes %;
      // %Q becomes an empty argument.
      SessionTestAccess::torrent(s, id)->run_program = decode_utf8(script + " %N \"in %D\" 100%% %Q");
    }
    // Force-starting a torrent whose data is complete makes it finish, which runs the program.
    EXPECT_TRUE(s.call(cmd::ForceStart{id}).ok());
    // Polls up to 250 * 20 ms = 5 s for the output file.
    for (int i = 0; i < 250 && !std::filesystem::exists(script + ".out"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    s.stop(0);
  }
  std::ifstream in(script + ".out", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The script ends every argument with a NUL, so the last, empty argument shows as a lone NUL.
  const std::string want = name + '\0' + "in " + dir + '\0' + "100%" + '\0' + std::string(1, '\0');
  EXPECT_EQ(got, want);
  // No shell read the name: nothing was created, here or where it started.
  for (const char* made : {"pwned", "pwned2"}) {
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + made));
    // Checked both in dir and in the test's working directory.
    EXPECT_FALSE(std::filesystem::exists(made));
  }
  std::filesystem::remove_all(dir);
}

TEST(SessionSettings, PickerAndDiskSettingsTakeEffectWhenApplied) {
  const std::string dir = temp_dir("cx-apply");
  Session s(quiet_settings(), u"");
  ASSERT_EQ(s.start(0), 0);
  const TorrentId before = add_tiny(s, 1, AddStart::kStopped, decode_utf8(dir + "/absent"));
  Settings settings = quiet_settings();
  ASSERT_TRUE(settings_set_text(settings, "bt.few_pieces_thres", u"9"));
  ASSERT_TRUE(settings_set_text(settings, "diskio.write_queue_size", u"77"));
  // Settings applied to a started session reach a torrent added before and one added after.
  EXPECT_TRUE(s.apply_settings(settings));
  const TorrentId after = add_tiny(s, 2, AddStart::kStopped, decode_utf8(dir + "/absent"));
  {
    std::lock_guard<EngineLock> hold(SessionTestAccess::lock(s));
    EXPECT_EQ(SessionTestAccess::torrent(s, before)->picker().few_pieces_threshold(), 9u);
    EXPECT_EQ(SessionTestAccess::torrent(s, after)->picker().few_pieces_threshold(), 9u);
  }
  // The write queue setting is in KiB: 77 becomes 77 * 1024 bytes.
  EXPECT_EQ(SessionTestAccess::disk(s).write_queue_limit(), 77u * 1024);
  s.stop(0);
  std::filesystem::remove_all(dir);
}

size_t thread_count() {
  size_t n = 0;
  // Each entry of /proc/self/task is one thread of this process.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(SessionStop, NoThreadThatWakesTheLoopOutlivesStop) {
  // The disk, hashing and resolver threads wake the network loop, which is
  // destroyed first: stop() must end them with the network thread.
  const size_t before = thread_count();
  Session s(quiet_settings(), u"");
  ASSERT_EQ(s.start(0), 0);
  // start() adds more than two threads.
  EXPECT_GT(thread_count(), before + 2);
  s.stop(0);
  // After stop the count is back where it began, so every thread that start() made has ended.
  EXPECT_EQ(thread_count(), before);
}

TEST(SessionDht, WhatALookupReportsReachesItsTorrent) {
  const std::string dir = temp_dir("cx-core");
  const std::string path = make_torrent(dir, "dht.bin", 2 * kPiece);
  Session s(quiet_settings(), decode_utf8(dir));
  ASSERT_EQ(s.start(0), 0);
  cmd::AddTorrent add;
  ASSERT_EQ(load_torrent_file(decode_utf8(path), add.metainfo), MetainfoError::kOk);
  add.save_parent = decode_utf8(dir);
  const TorrentId id = s.call(std::move(add)).id;
  // The lock is held for the rest of the test while the torrent's DHT state is read and peers are
  // fed to the session directly.
  std::lock_guard<EngineLock> hold(SessionTestAccess::lock(s));
  Torrent& t = *SessionTestAccess::torrent(s, id);
  const NodeId hash = t.info_hash().bytes;
  // A lookup for it is under way.
  const DhtTorrentView view{hash, 0, false, true, true};
  // The callbacks accept every node and return 0; the call must succeed and leave a lookup in
  // progress.
  ASSERT_TRUE(t.dht.second(view, [](const NodeId&, uint16_t) { return true; }, [] { return 0u; }));
  ASSERT_TRUE(t.dht.in_progress());
  const PeerEndpoint found[] = {{0x0A000001, 6881}, {0x0A000002, 6882}};
  s.dht_peers_found(hash, found);
  const PeerEndpoint again[] = {{0x0A000002, 6882}, {0x0A000003, 6883}};
  s.dht_peers_found(hash, again);
  EXPECT_EQ(t.dht_peer_count, 3u);  // only peers new to the torrent count
  size_t marked = 0;
  // Each peer record in use that came from DHT counts here. The endpoint reported twice adds no
  // second record.
  for (size_t i = 0; i < t.peer_records.size(); ++i) marked += t.peer_records[i].in_use() && t.peer_records[i].from_dht;
  EXPECT_EQ(marked, 3u);
  // Ending the lookup for this hash clears in_progress.
  s.dht_lookup_done(hash);
  EXPECT_FALSE(t.dht.in_progress());
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

// A magnet link joins at once: a row named by the link, fetching metadata,
// the link's trackers and peers given to it; a second link for the same
// hash only adds trackers.
TEST(SessionMagnet, AMagnetTorrentIsListedAtOnceWithoutMetadata) {
  const std::string dir = temp_dir("cx-magnet");
  Session s(quiet_settings(), u"");
  struct {
    const char* link;
    const char16_t* name;
  } cases[] = {
      {"magnet:?xt=urn:btih:1111111111111111111111111111111111111111&dn=Named&tr=http%3A%2F%2F127.0.0.1%3A9%2Fa"
       "&x.pe=127.0.0.5:6881",
       u"Named"},
      {"magnet:?xt=urn:btih:CIIRCEIRCEIRCEIRCEIRCEIRCEIRCEIR", u"1211111111111111111111111111111111111111"},
  };
  for (const auto& c : cases) {
    cmd::AddMagnet add;
    // Parsing fills add.link with the hash and, for the first case, its name, tracker and peer.
    ASSERT_EQ(parse_magnet_link(c.link, add.link), MagnetError::kOk) << c.link;
    add.save_parent = decode_utf8(dir);
    add.start = AddStart::kForced;
    const CommandResult r = s.call(std::move(add));
    ASSERT_TRUE(r.ok()) << c.link;
    s.run_pass(false);
    const SessionUpdate u = s.take_update();
    const auto row = std::find_if(u.rows.begin(), u.rows.end(), [&](const TorrentRow& t) { return t.id == r.id; });
    ASSERT_NE(row, u.rows.end());
    EXPECT_EQ(row->name, c.name);
    EXPECT_EQ(row->state, TorrentState::kDownloading);
    // Without metadata the row has no pieces, no torrent file, and a status text naming metadata
    // fetching.
    EXPECT_EQ(row->status_text, u"Fetching metadata [F]");
    EXPECT_FALSE(row->complete);
    EXPECT_EQ(row->piece_count, 0u);
    EXPECT_TRUE(row->torrent_file.empty());
  }
  MagnetLink first;
  ASSERT_EQ(parse_magnet_link(cases[0].link, first), MagnetError::kOk);
  const std::optional<TorrentId> id = s.find(first.info_hash);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(s.call(cmd::Watch{*id}).ok());
  cmd::AddMagnet again;
  ASSERT_EQ(parse_magnet_link("magnet:?xt=urn:btih:1111111111111111111111111111111111111111&tr=udp%3A%2F%2F127.0.0.1%3A7",
                              again.link),
            MagnetError::kOk);
  // merge_only adds the link's trackers to an existing torrent and never creates a new one.
  again.merge_only = true;
  const CommandResult dup = s.call(std::move(again));
  EXPECT_EQ(dup.error, CommandError::kAlreadyPresent);
  EXPECT_EQ(dup.id, *id);
  s.run_pass(false);
  const SessionUpdate u = s.take_update();
  ASSERT_TRUE(u.details.has_value());
  // The details list the first link's tracker, then the merged one, both read from their
  // percent-escaped form.
  EXPECT_EQ(u.details->trackers, (std::vector<std::u16string>{u"http://127.0.0.1:9/a", u"udp://127.0.0.1:7"}));
  // A merge for a torrent that is not there adds nothing.
  cmd::AddMagnet absent;
  ASSERT_EQ(parse_magnet_link("magnet:?xt=urn:btih:2222222222222222222222222222222222222222", absent.link),
            MagnetError::kOk);
  absent.merge_only = true;
  // With no torrent to merge into, the call is refused instead of adding one.
  EXPECT_EQ(s.call(std::move(absent)).error, CommandError::kUnknownTorrent);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

// The connection counts of the statistics box: a connection accepted on the
// listening port shows as incoming; an idle session has no half-open
// connection and nothing waiting for the disk.
TEST(SessionTotals, CountsAcceptedConnectionsAndIdleQueues) {
  Session s(quiet_settings(), u"");
  ASSERT_EQ(s.start(0), 0);
  const uint16_t port = s.listen_port();
  // A started session must report a real listening port.
  ASSERT_NE(port, 0);
  SessionTotals last;
  // Waits for the first update with a nonzero sequence and keeps its totals.
  ASSERT_TRUE(wait_until([&] {
    SessionUpdate u = s.take_update();
    last = u.totals;
    return u.sequence != 0;
  }));
  EXPECT_EQ(last.incoming_connections, 0u);
  EXPECT_EQ(last.half_open, 0u);
  EXPECT_EQ(last.disk_queue, 0u);

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A plain TCP connect to the loopback listening port, sending nothing, should show as one
  // incoming connection.
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  EXPECT_TRUE(wait_until([&] {
    SessionUpdate u = s.take_update();
    // Totals are kept only from updates with a nonzero sequence, as in the first wait.
    if (u.sequence != 0) last = u.totals;
    return last.incoming_connections == 1;
  }));
  close(fd);
  s.stop(0);
}

}  // namespace
}  // namespace cx
