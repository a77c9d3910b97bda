// TorrentFixture with pieces delivered as a peer's blocks would be: written
// through the disk thread, then hashed. For the tests of the data a torrent
// keeps on disk.
#pragma once

#include "torrent_fixture.h"

namespace cx::testing_support {

class DataFixture : public TorrentFixture {
 protected:
  // Every disk job of the torrent done (bounded).
  bool idle(Torrent& t) {
    return pump([&] { return t.layout().outstanding_jobs.load() == 0; });
  }
  // Writes the piece from content_, then hashes it (through the piece map
  // when the torrent is compact); the piece must check out.
  void deliver(Torrent& t, uint32_t piece) {
    auto job = disk_.create_job(DiskJobType::kWrite, t.layout(), [](DiskJob& j) { ASSERT_EQ(j.result, 0); });
    job->offset = t.layout().piece_offset(piece);
    job->length = t.layout().piece_size(piece);
    job->buffer = content_.substr(job->offset, static_cast<size_t>(job->length));
    disk_.queue_job(std::move(job));
    disk_.second_step(true);  // written now, not when the queue's timers say
    ASSERT_TRUE(idle(t));
    ASSERT_EQ(receive_piece(t, piece, {}), WriteOutcome::kHashPiece);
    manager_.hash_piece(t, piece);
    ASSERT_TRUE(idle(t));
    ASSERT_TRUE(t.has_piece(piece)) << "piece " << piece;
  }
};

}  // namespace cx::testing_support
