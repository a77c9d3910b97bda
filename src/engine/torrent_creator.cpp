#include "engine/torrent_creator.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "config/string_table.h"
#include "engine/metainfo.h"
#include "engine/torrent_manager.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "storage/disk_io.h"

namespace cx {
namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrUnableToSave = 17, kStrHashFailed = 24, kStrNotReadBack = 579, kStrAlreadyAdded = 580;

FileLayout layout_for(const CreatePlan& plan) {
  const CreateSource& s = plan.source;
  std::vector<LayoutFile> files;
  files.reserve(s.files.size());
  for (const CreateFile& f : s.files) {
    LayoutFile lf;
    lf.path = f.relative_path();
    lf.length = f.length;
    files.push_back(std::move(lf));
  }
  // The same places a torrent read from the result would use, so that the
  // hashing reads exactly what seeding will serve.
  std::u16string save_path = s.multi_file ? s.root : std::u16string(path_parent(s.root));
  return FileLayout(std::move(save_path), s.name, s.multi_file, std::move(files), plan.piece_length, plan.piece_count);
}

}  // namespace

TorrentCreator::TorrentCreator(DiskIo& disk, CreatePlan plan)
    : disk_(disk), plan_(std::move(plan)), layout_(layout_for(plan_)) {
  // The user's own files, links and all, as the source walk took them.
  layout_.follow_links = true;
}

TorrentCreator::~TorrentCreator() {
  if (!started_ || done_) return;
  if (status_ == 0 && !settling_) status_ = kCancelled;
  // The callbacks point at this object and the jobs at its layout. Bounded
  // like the torrent manager's wait, for a disk layer that never answers.
  for (int i = 0; i < 500 && !done_; ++i) {
    if (disk_.run_completions() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TorrentCreator::start() {
  if (started_) return;
  started_ = true;
  if (status_ != 0) {
    done_ = true;
    return;
  }
  digests_.assign(size_t{plan_.piece_count} * 20, '\0');
  issue_jobs();
}

void TorrentCreator::cancel() {
  if (status_ == 0 && !settling_) status_ = kCancelled;
  if (!started_) done_ = true;
}

void TorrentCreator::close() {
  if (status_ == 0 && !settling_) status_ = kClosed;
  if (!started_) done_ = true;
}

uint32_t TorrentCreator::progress_percent() const {
  if (plan_.piece_count == 0) return 0;
  return static_cast<uint32_t>(uint64_t{issued_ - static_cast<uint32_t>(outstanding_)} * 100 / plan_.piece_count);
}

void TorrentCreator::issue_jobs() {
  // In piece order, so the disk reads each file front to back.
  while (status_ == 0 && outstanding_ < kMaxCreateJobsInFlight && issued_ < plan_.piece_count) {
    const uint32_t piece = issued_++;
    auto job = disk_.create_job(DiskJobType::kCheck, layout_, [this](DiskJob& j) { piece_hashed(j); });
    job->offset = layout_.piece_offset(piece);
    job->length = layout_.piece_size(piece);
    job->extra[0] = piece;
    ++outstanding_;
    disk_.queue_job(std::move(job));
  }
}

void TorrentCreator::piece_hashed(DiskJob& job) {
  --outstanding_;
  if (status_ == 0) {
    if (job.result != 0) {
      status_ = job.result;
    } else {
      const Sha1Digest digest = job.sha1.final();
      std::memcpy(digests_.data() + job.extra[0] * 20, digest.data(), digest.size());
      bytes_hashed_ += static_cast<uint64_t>(job.length);
    }
  }
  issue_jobs();
  if (outstanding_ > 0 || (status_ == 0 && issued_ < plan_.piece_count)) return;
  // The disk thread keeps files open per layout; this one is about to go.
  settling_ = true;
  auto close = disk_.create_job(DiskJobType::kClose, layout_, [this](DiskJob&) { done_ = true; });
  close->length = -2;
  disk_.queue_job(std::move(close));
}

std::string TorrentCreator::metainfo(int64_t creation_date) const {
  return build_metainfo(plan_, digests_, creation_date);
}

CreateProblem TorrentCreator::hash_problem() {
  return {CreateError::kHashFailed, std::u16string(text(kStrHashFailed))};
}

CreateProblem write_torrent_file(std::u16string_view path, std::string_view metainfo, bool replace) {
  if (write_file_complete(path, metainfo, replace)) return {};
  return {CreateError::kSaveFailed, wformat(text(kStrUnableToSave), path)};
}

Torrent* start_seeding(TorrentManager& manager, const CreatePlan& plan, std::string_view metainfo,
                       std::u16string torrent_path, const TorrentDefaults& defaults, int64_t now,
                       CreateProblem* problem) {
  auto fail = [&](CreateError e, std::u16string message) -> Torrent* {
    if (problem) *problem = {e, std::move(message)};
    return nullptr;
  };
  Metainfo m;
  if (MetainfoError e = read_metainfo(metainfo, m); e != MetainfoError::kOk) {
    return fail(CreateError::kNotReadBack, wformat(text(kStrNotReadBack), metainfo_error_text(e)));
  }
  if (manager.find(m.info_hash)) return fail(CreateError::kAlreadyAdded, std::u16string(text(kStrAlreadyAdded)));
  auto owned = std::make_unique<Torrent>(std::move(m), std::u16string(path_parent(plan.source.root)), defaults, now);
  owned->torrent_file_path = std::move(torrent_path);
  Torrent& t = manager.add(std::move(owned), /*data_complete=*/true);
  manager.force_start(t);
  if (problem) *problem = {};
  return &t;
}

}  // namespace cx
