// Making a .torrent from a file or folder: the hashing job and what follows
// it (writing the file, seeding it at once). The creation dialog, and
// corvexia-cli create, drive it in this order:
//
//   1. plan_creation (create_metainfo.h), without the engine lock: reads the
//      source, picks the piece length, refuses what no reader would take.
//   2. TorrentCreator(disk, plan), then start(), under the engine lock. The
//      pieces are hashed as read-and-hash jobs of the disk thread, at most
//      kMaxCreateJobsInFlight at a time; their completions run in the engine
//      tick. Poll progress_percent() and done() under the lock; cancel() or
//      close() stop it, and done() still turns true once the jobs are back.
//   3. When done() with status() 0: metainfo(), write_torrent_file(), and,
//      to seed at once, start_seeding().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/create_metainfo.h"
#include "engine/create_source.h"
#include "storage/file_layout.h"

namespace cx {

class DiskIo;
class Torrent;
class TorrentManager;
struct DiskJob;
struct TorrentDefaults;

inline constexpr int kMaxCreateJobsInFlight = 64;

class TorrentCreator {
 public:
  // status(): 0 hashing or finished well, kCancelled by the user, kClosed
  // when the window went during hashing, any other value the program's
  // error number from the first read that failed.
  static constexpr int kCancelled = -1;
  static constexpr int kClosed = -2;

  TorrentCreator(DiskIo& disk, CreatePlan plan);
  // With the engine lock held. A creator destroyed before done() stops
  // issuing and waits for its outstanding jobs, running completions.
  ~TorrentCreator();
  TorrentCreator(const TorrentCreator&) = delete;
  TorrentCreator& operator=(const TorrentCreator&) = delete;

  void start();
  void cancel();
  void close();

  int status() const { return status_; }
  // No job is outstanding and none will be issued: the digests are complete
  // when status() is 0.
  bool done() const { return done_; }
  // Pieces hashed so far, in percent of all.
  uint32_t progress_percent() const;
  uint64_t bytes_hashed() const { return bytes_hashed_; }
  uint32_t issued() const { return issued_; }
  int outstanding() const { return outstanding_; }
  const CreatePlan& plan() const { return plan_; }
  const std::string& digests() const { return digests_; }

  // The bencoded .torrent; only meaningful once done() with status() 0.
  std::string metainfo(int64_t creation_date) const;

  // Shown when status() is neither 0 nor kCancelled nor kClosed; the status
  // is the error number behind it.
  static CreateProblem hash_problem();

 private:
  void issue_jobs();
  void piece_hashed(DiskJob& job);

  DiskIo& disk_;
  CreatePlan plan_;
  FileLayout layout_;
  std::string digests_;
  uint32_t issued_ = 0;
  int outstanding_ = 0;
  int status_ = 0;
  bool started_ = false;
  bool settling_ = false;  // the hashing is over; the files are being closed
  bool done_ = false;
  uint64_t bytes_hashed_ = 0;
};

// Writes the .torrent whole under a temporary name and then names it, so
// that a kill or a full disk never leaves a truncated file under `path`.
// Without `replace` a file that is already there stays. A failure gives
// "Unable to save to '%s'.".
CreateProblem write_torrent_file(std::u16string_view path, std::string_view metainfo, bool replace = true);

// Adds the new torrent to the list with every piece present, from the folder
// that holds the source, and force-starts it: it seeds without a check. With
// the engine lock held. Nothing (and the reason) when the bytes do not read
// back or the torrent is already in the list.
Torrent* start_seeding(TorrentManager& manager, const CreatePlan& plan, std::string_view metainfo,
                       std::u16string torrent_path, const TorrentDefaults& defaults, int64_t now,
                       CreateProblem* problem = nullptr);

}  // namespace cx
