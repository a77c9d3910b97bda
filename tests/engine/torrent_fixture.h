// A torrent manager over a real disk thread in a temporary folder, with a
// fake clock and hooks that record what the engine reported.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/torrent_manager.h"
#include "foundation/random.h"
#include "foundation/sha1.h"
#include "foundation/text_encoding.h"
#include "platform/clock.h"
#include "storage/disk_io.h"

namespace cx::testing_support {

// Records every report the engine makes instead of acting on it: counters for finished downloads
// and queue-step requests, and the text of each error, log line and program launch, in call order.
struct RecordingHooks : EngineHooks {
  int finished = 0;
  int queue_steps_asked = 0;
  void queue_step_soon() override { ++queue_steps_asked; }
  std::vector<std::u16string> errors, logs, programs;
  void download_finished(const Torrent&) override { ++finished; }
  void torrent_error(const Torrent&, std::u16string_view m) override { errors.emplace_back(m); }
  void log(std::u16string_view line) override { logs.emplace_back(line); }
  // The line and its arguments are pushed together, so programs[i] and program_args[i] describe
  // the same call.
  void run_program(std::u16string_view line, const std::vector<std::u16string>& argv) override {
    programs.emplace_back(line);
    program_args.push_back(argv);
  }
  std::vector<std::vector<std::u16string>> program_args;
};

// A swarm that only counts calls; disconnect_peer keeps each peer number in banned in call order,
// repeats included.
struct CountingSwarm : Swarm {
  int choke_passes = 0, chokes = 0, disconnects = 0, haves = 0;
  std::vector<uint32_t> banned;
  void choke_pass() override { ++choke_passes; }
  void choke_all() override { ++chokes; }
  void disconnect_all() override { ++disconnects; }
  void send_have(uint32_t) override { ++haves; }
  void disconnect_peer(uint32_t p) override { banned.push_back(p); }
};

struct FileSpec {
  std::string path;  // relative; "" components not allowed
  uint64_t size;
};

// Each test gets its own temporary folder and a started disk thread. SetUp takes lock_ and holds
// it through the test body; pump lets it go while it sleeps, and TearDown drops it.
class TorrentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; a null
    // return fails SetUp through ASSERT_TRUE.
    char tmpl[] = "/tmp/cx-engine-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    disk_.start();
    lock_.lock();
  }
  void TearDown() override {
    // Let every outstanding job finish before the torrents go.
    pump([&] {
      for (auto& t : manager_.torrents()) {
        if (t->layout().outstanding_jobs.load() > 0) return false;
      }
      return true;
    });
    // pump's result is ignored, so teardown goes on after 1000 rounds even if jobs never drain;
    // manager_ is destroyed only after this, when dir_ is already gone.
    lock_.unlock();
    std::filesystem::remove_all(dir_);
  }

  // Writes the files (deterministic bytes) under dir_/name and returns a
  // matching metainfo.
  Metainfo make_data(const std::string& name, const std::vector<FileSpec>& files, uint32_t piece_length,
                     bool write = true) {
    Mt19937 rng;
    // The seed depends only on file count and piece length; for example, 2 files at 16384 give
    // 2*7919+16384 = 32222. Calls with the same shape therefore yield the same bytes.
    rng.init_genrand(static_cast<uint32_t>(files.size() * 7919 + piece_length));
    std::string all;
    Metainfo m;
    m.name = decode_utf8(name);
    m.piece_length = piece_length;
    m.single_file = false;
    for (const FileSpec& f : files) {
      std::string data(f.size, '\0');
      // Bytes run on from file to file, so all is the files concatenated in list order, the way
      // pieces span them.
      for (char& c : data) c = static_cast<char>(rng.next());
      all += data;
      m.files.push_back({decode_utf8(f.path), f.size});
      if (write) {
        std::filesystem::path p = std::filesystem::path(dir_) / name / f.path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
      }
    }
    m.total_size = all.size();
    // Ceiling division: 40000 bytes in 16384-byte pieces gives (40000+16383)/16384 = 3 pieces.
    m.piece_count = static_cast<uint32_t>((all.size() + piece_length - 1) / piece_length);
    for (uint32_t p = 0; p < m.piece_count; ++p) {
      // size_t{p} widens before the multiply; substr clamps its count, so the last piece (7232
      // bytes in that example) is hashed at its real length.
      Sha1Digest d = sha1(std::string_view(all).substr(size_t{p} * piece_length, piece_length));
      m.piece_hashes.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    // The info hash comes from the piece hashes only, so two torrents with equal content and piece
    // length share it whatever their names.
    m.info_hash.bytes = sha1(m.piece_hashes);
    // Only the latest call's bytes are kept.
    content_ = all;
    return m;
  }

  Torrent& add(Metainfo m, bool complete = false) {
    auto t = std::make_unique<Torrent>(std::move(m), decode_utf8(dir_), TorrentDefaults{}, clock_.unix_seconds());
    return manager_.add(std::move(t), complete);
  }

  // Turns the engine until `done` holds (bounded).
  bool pump(const std::function<bool()>& done) {
    // At most 1000 rounds, each a tick then a 5 ms sleep with the lock released; done is asked
    // once more after the loop, so a condition met during the last sleep still counts.
    for (int i = 0; i < 1000; ++i) {
      manager_.tick(10, false);
      if (done()) return true;
      lock_.release_while([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    }
    return done();
  }
  bool check_done(Torrent& t) {
    return pump([&] { return !t.has(state::kChecking) && t.checks_outstanding == 0; });
  }
  void second() { manager_.tick(0, true); }

  std::string dir_;
  std::string content_;
  FakeClock clock_;
  EngineLock lock_;
  RecordingHooks hooks_;
  DiskIo disk_{DiskSettings{.write_queue_kib = -1, .coalesce_writes = false, .sleep_ms = 0}};
  // Declared after the members it takes, so they are built before it and outlive it.
  TorrentManager manager_{lock_, disk_, clock_, hooks_, TorrentDefaults{}};
};

// Drives the picker as connections do: every block of `piece` is requested,
// arrives from the record named for it (-1 or past the list: no record) and
// is written. Returns what the last write asked for.
inline WriteOutcome receive_piece(Torrent& t, uint32_t piece, const std::vector<int32_t>& contributors) {
  PiecePicker& picker = t.picker();
  // Only piece is set in the peer's bitfield, so the picker can offer nothing else; any other pick
  // ends the run with kIgnored and leaves earlier blocks written.
  Bitfield only(t.piece_count());
  only.set(piece);
  WriteOutcome last = WriteOutcome::kIgnored;
  for (uint32_t b = 0; b < picker.block_count(piece); ++b) {
    // With {3, -1} and four blocks, block 0 comes from record 3 and blocks 1 to 3 from no record.
    const int32_t record = b < contributors.size() ? contributors[b] : -1;
    PickedBlock block[1];
    if (picker.pick(PickerPeer{only, record}, block) != 1 || block[0].piece != piece) return WriteOutcome::kIgnored;
    const ReceivedBlock r = picker.block_received(PickerPeer{only, record}, piece, block[0].offset, block[0].length);
    if (!r.accepted) return WriteOutcome::kIgnored;
    // Each write's outcome replaces the previous one, so only the final block's answer is
    // returned; a piece with no blocks returns kIgnored.
    last = picker.block_written(piece, r.block, true);
  }
  return last;
}

}  // namespace cx::testing_support
