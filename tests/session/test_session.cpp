// The assembled engine: torrents saved to resume.dat at a clean exit come
// back, in a second engine, as they were, without a re-check.
#include "app/engine_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/settings.h"
#include "engine/metainfo.h"
#include "foundation/sha1.h"
#include "foundation/text_encoding.h"
#include "app/app_fixture.h"

namespace cx {
namespace {

TEST(EngineCoreResume, ACleanExitComesBackWithoutARecheck) {
  char tmpl[] = "/tmp/cx-core-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::string running_path = make_torrent(dir, "running.bin", 5 * kPiece + 100);
  const std::string stopped_path = make_torrent(dir, "stopped.bin", 2 * kPiece);
  const std::string queued_path = make_torrent(dir, "queued.bin", 3 * kPiece);
  const std::u16string resume = decode_utf8(dir + "/resume.dat");
  {
    EngineCore core(quiet_settings(), decode_utf8(dir));
    ASSERT_EQ(core.start(0), 0);
    core.lock_engine();
    Torrent* ts[3];
    const std::string paths[3] = {running_path, stopped_path, queued_path};
    for (int i = 0; i < 3; ++i) {
      Metainfo m;
      ASSERT_EQ(load_torrent_file(decode_utf8(paths[i]), m), MetainfoError::kOk);
      ts[i] = &core.add_torrent(std::move(m), decode_utf8(dir), false);
      ts[i]->torrent_file_path = decode_utf8(paths[i]);
    }
    core.unlock_engine();
    ASSERT_TRUE(wait_until(core, [&] {
      return ts[0]->has(state::kRunning) && ts[1]->has(state::kRunning) && ts[2]->has(state::kRunning);
    }));
    core.lock_engine();
    EXPECT_TRUE(ts[0]->complete());
    ts[0]->uploaded = 1234;
    core.manager().stop(*ts[1]);
    core.manager().start_managed(*ts[2]);  // under the queue from now on
    core.unlock_engine();
    ASSERT_TRUE(core.save_resume(resume, true));
    core.stop();
  }
  EngineCore again(quiet_settings(), decode_utf8(dir));
  ASSERT_EQ(again.start(0), 0);
  EXPECT_EQ(again.load_resume(resume), 3u);
  again.lock_engine();
  ASSERT_EQ(again.manager().torrents().size(), 3u);
  for (const auto& t : again.manager().torrents()) {
    const bool was_running = t->torrent_file_path == decode_utf8(running_path);
    if (t->torrent_file_path == decode_utf8(queued_path)) {
      EXPECT_TRUE(t->has(state::kManaged));
      continue;
    }
    SCOPED_TRACE(wide_to_utf8(t->display_name()));
    EXPECT_TRUE(t->has(state::kChecked));
    EXPECT_FALSE(t->has(state::kChecking));  // no re-check after a clean exit
    EXPECT_TRUE(t->complete());
    EXPECT_EQ(t->has(state::kRunning), was_running);
    if (was_running) {
      EXPECT_EQ(t->uploaded, 1234u);
    }
  }
  again.unlock_engine();
  // The managed one waits for the queue manager's next step, which starts it.
  EXPECT_TRUE(wait_until(again, [&] {
    for (const auto& t : again.manager().torrents()) {
      if (t->torrent_file_path == decode_utf8(queued_path)) return t->has(state::kRunning);
    }
    return false;
  }));
  again.stop();
  std::filesystem::remove_all(dir);
}

TEST(EngineCoreFinishProgram, RunsWithTheNameAsOneArgumentAndNoShell) {
  char tmpl[] = "/tmp/cx-run-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  // Records its arguments, NUL-terminated, once it has them all.
  const std::string script = dir + "/record";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string name = "it's \"x\"; touch pwned $(touch pwned2) `id`.bin";
  const std::string torrent = make_torrent(dir, name, 2 * kPiece);
  {
    EngineCore core(quiet_settings(), u"");
    ASSERT_EQ(core.start(0), 0);
    {
      std::lock_guard<EngineCore> hold(core);
      Metainfo m;
      ASSERT_EQ(load_torrent_file(decode_utf8(torrent), m), MetainfoError::kOk);
      Torrent& t = core.add_torrent(std::move(m), decode_utf8(dir), true);
      t.run_program = decode_utf8(script + " %N \"in %D\" 100%% %Q");
    }
    for (int i = 0; i < 250 && !std::filesystem::exists(script + ".out"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    core.stop(0);
  }
  std::ifstream in(script + ".out", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string want = name + '\0' + "in " + dir + '\0' + "100%" + '\0' + std::string(1, '\0');
  EXPECT_EQ(got, want);
  // No shell read the name: nothing was created, here or where it started.
  for (const char* made : {"pwned", "pwned2"}) {
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + made));
    EXPECT_FALSE(std::filesystem::exists(made));
  }
  std::filesystem::remove_all(dir);
}

TEST(EngineCoreSettings, PickerAndDiskSettingsTakeEffectWhenApplied) {
  char tmpl[] = "/tmp/cx-apply-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  EngineCore core(quiet_settings(), u"");
  ASSERT_EQ(core.start(0), 0);
  auto add = [&](const std::string& name) -> Torrent& {
    Metainfo m;
    EXPECT_EQ(load_torrent_file(decode_utf8(make_torrent(dir, name, 2 * kPiece)), m), MetainfoError::kOk);
    std::lock_guard<EngineCore> hold(core);
    return core.add_torrent(std::move(m), decode_utf8(dir + "/absent"), false, AddStart::kStopped);
  };
  Torrent& before = add("before.bin");
  Settings s = quiet_settings();
  ASSERT_TRUE(settings_set_text(s, "bt.few_pieces_thres", u"9"));
  ASSERT_TRUE(settings_set_text(s, "diskio.write_queue_size", u"77"));
  EXPECT_TRUE(core.apply_settings(s));
  Torrent& after = add("after.bin");
  {
    std::lock_guard<EngineCore> hold(core);
    EXPECT_EQ(before.picker().few_pieces_threshold(), 9u);
    EXPECT_EQ(after.picker().few_pieces_threshold(), 9u);
  }
  EXPECT_EQ(core.peers().disk().write_queue_limit(), 77u * 1024);
  core.stop(0);
  std::filesystem::remove_all(dir);
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(EngineCoreStop, NoThreadThatWakesTheLoopOutlivesStop) {
  // The disk, hashing and resolver threads wake the network loop, which is
  // destroyed first: stop() must end them with the network thread.
  const size_t before = thread_count();
  EngineCore core(quiet_settings(), u"");
  ASSERT_EQ(core.start(0), 0);
  EXPECT_GT(thread_count(), before + 2);
  core.stop(0);
  EXPECT_EQ(thread_count(), before);
}

TEST(EngineCoreDht, WhatALookupReportsReachesItsTorrent) {
  char tmpl[] = "/tmp/cx-core-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::string path = make_torrent(dir, "dht.bin", 2 * kPiece);
  EngineCore core(quiet_settings(), decode_utf8(dir));
  ASSERT_EQ(core.start(0), 0);
  core.lock_engine();
  Metainfo m;
  ASSERT_EQ(load_torrent_file(decode_utf8(path), m), MetainfoError::kOk);
  Torrent& t = core.add_torrent(std::move(m), decode_utf8(dir), false);
  const NodeId hash = t.info_hash().bytes;
  // A lookup for it is under way.
  const DhtTorrentView view{hash, 0, false, true, true};
  ASSERT_TRUE(t.dht.second(view, [](const NodeId&, uint16_t) { return true; }, [] { return 0u; }));
  ASSERT_TRUE(t.dht.in_progress());
  const PeerEndpoint found[] = {{0x0A000001, 6881}, {0x0A000002, 6882}};
  core.dht_peers_found(hash, found);
  const PeerEndpoint again[] = {{0x0A000002, 6882}, {0x0A000003, 6883}};
  core.dht_peers_found(hash, again);
  EXPECT_EQ(t.dht_peer_count, 3u);  // only peers new to the torrent count
  size_t marked = 0;
  for (size_t i = 0; i < t.peer_records.size(); ++i) marked += t.peer_records[i].in_use() && t.peer_records[i].from_dht;
  EXPECT_EQ(marked, 3u);
  core.dht_lookup_done(hash);
  EXPECT_FALSE(t.dht.in_progress());
  core.unlock_engine();
  core.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cx
