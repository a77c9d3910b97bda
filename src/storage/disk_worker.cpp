#include "storage/disk_worker.h"

#include <algorithm>

#include "foundation/format.h"
#include "foundation/paths.h"
#include "platform/errors.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "storage/compact_io.h"
#include "storage/data_files.h"
#include "storage/part_file.h"
#include "storage/range_io.h"

namespace cx {
namespace {

bool is_data_job(DiskJobType t) { return static_cast<int>(t) <= static_cast<int>(DiskJobType::kCheck); }

// Data jobs touch a range of the torrent's byte space: it must be there.
bool valid_range(const DiskJob& job) {
  if (job.layout == nullptr || job.length < 0) return false;
  const uint64_t total = job.layout->total_size();
  return job.offset <= total && static_cast<uint64_t>(job.length) <= total - job.offset;
}

bool valid_write(const DiskJob& job) {
  return job.type == DiskJobType::kWrite && valid_range(job) && static_cast<uint64_t>(job.length) <= job.buffer.size();
}

uint64_t layout_key(const DiskJob& job) { return job.layout == nullptr ? 0 : job.layout->id(); }

}  // namespace

void DiskWorker::process(std::vector<std::unique_ptr<DiskJob>> batch, const DiskSettings& settings) {
  auto others = std::stable_partition(batch.begin(), batch.end(), [](const auto& j) { return is_data_job(j->type); });
  // Stable, so that two writes to the same place reach the disk in the order
  // they were queued.
  std::stable_sort(batch.begin(), others, [](const auto& a, const auto& b) {
    const uint64_t ka = layout_key(*a), kb = layout_key(*b);
    return ka != kb ? ka < kb : a->offset < b->offset;
  });
  const size_t data_count = static_cast<size_t>(others - batch.begin());

  for (size_t i = 0; i < data_count;) i += handle_data_job(batch, i, settings);
  for (size_t i = data_count; i < batch.size(); ++i) {
    int result = run_job(*batch[i], settings);
    finish(std::move(batch[i]), result);
  }
}

size_t DiskWorker::handle_data_job(std::vector<std::unique_ptr<DiskJob>>& batch, size_t i,
                                   const DiskSettings& settings) {
  DiskJob& first = *batch[i];
  size_t count = 1;
  // Compact allocation keeps its writes apart: neighbouring logical
  // offsets are not neighbours on disk there.
  if (settings.coalesce_writes && valid_write(first) && !first.layout->compact()) {
    uint64_t end = first.offset + static_cast<uint64_t>(first.length);
    while (i + count < batch.size()) {
      const DiskJob& next = *batch[i + count];
      if (!valid_write(next) || next.layout != first.layout || next.offset != end) break;
      end += static_cast<uint64_t>(next.length);
      ++count;
    }
  }
  if (count == 1) {
    int result = run_job(first, settings);
    finish(std::move(batch[i]), result);
    return 1;
  }
  int result = write_run(batch, i, count);
  for (size_t k = i; k < i + count; ++k) finish(std::move(batch[k]), result);
  return count;
}

void DiskWorker::count_write(std::chrono::steady_clock::time_point start, uint64_t bytes) {
  const auto took = std::chrono::steady_clock::now() - start;
  range_writes.fetch_add(1, std::memory_order_relaxed);
  written_bytes.fetch_add(bytes, std::memory_order_relaxed);
  write_micros.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()),
                         std::memory_order_relaxed);
}

int DiskWorker::write_run(std::vector<std::unique_ptr<DiskJob>>& batch, size_t first, size_t count) {
  uint64_t total = 0;
  for (size_t k = first; k < first + count; ++k) total += static_cast<uint64_t>(batch[k]->length);
  std::string merged;
  merged.reserve(static_cast<size_t>(total));
  for (size_t k = first; k < first + count; ++k) {
    merged.append(batch[k]->buffer, 0, static_cast<size_t>(batch[k]->length));
  }
  const DiskJob& head = *batch[first];
  const auto start = std::chrono::steady_clock::now();
  int result = range_operation(files_, *head.layout, RangeMode::kWrite, head.offset, total, merged.data(), nullptr);
  count_write(start, result == kErrorNone ? total : 0);
  return result;
}

int DiskWorker::run_job(DiskJob& job, const DiskSettings& settings) {
  switch (job.type) {
    case DiskJobType::kRead: {
      if (!valid_range(job) || job.length > kMaxReadJobBytes) return kErrorInvalidParameter;
      // Whatever the creator put in the header room stays.
      job.buffer.resize(job.header_room);
      job.buffer.resize(job.header_room + static_cast<size_t>(job.length), '\0');
      return compact_range(files_, *job.layout, RangeMode::kRead, job.offset, static_cast<uint64_t>(job.length),
                           job.buffer.data() + job.header_room, nullptr);
    }
    case DiskJobType::kWrite: {
      if (!valid_write(job)) return kErrorInvalidParameter;
      const auto start = std::chrono::steady_clock::now();
      int result = compact_range(files_, *job.layout, RangeMode::kWrite, job.offset,
                                 static_cast<uint64_t>(job.length), job.buffer.data(), nullptr);
      count_write(start, result == kErrorNone ? static_cast<uint64_t>(job.length) : 0);
      return result;
    }
    case DiskJobType::kHash:
    case DiskJobType::kCheck:
      // DiskIo hands these to the hash pool; one that strays here has no
      // digest to give.
      return kErrorInvalidParameter;
    case DiskJobType::kClose:
      return close_files(job);
    case DiskJobType::kPreallocate:
      return preallocate(job, settings);
    case DiskJobType::kDeleteData:
      return delete_data(job);
    case DiskJobType::kMove:
      return move(job);
    case DiskJobType::kSaveTorrentFile:
      return save_torrent_file(job);
    case DiskJobType::kPartFileUpdate:
      if (job.layout == nullptr) return kErrorInvalidParameter;
      return part_file_update(files_, *job.layout);
  }
  return kErrorNone;
}

int DiskWorker::delete_data(DiskJob& job) {
  if (job.layout == nullptr) return kErrorInvalidParameter;
  files_.close_layout(job.layout->id());
  // Both names of every file, the part file, and the folders left empty.
  if (job.length != 0) cx::delete_data(*job.layout);
  if (!job.path.empty()) remove_file(job.path);
  return kErrorNone;
}

int DiskWorker::move(DiskJob& job) {
  if (job.layout == nullptr) return kErrorInvalidParameter;
  // Open handles would keep writing to the old names (and block a move
  // across file systems from seeing the whole file).
  files_.close_layout(job.layout->id());
  return move_data(*job.layout, job.path);
}

int DiskWorker::save_torrent_file(DiskJob& job) {
  const std::u16string base = std::move(job.path);
  job.path = base + u".torrent";
  for (int n = 1; file_exists(job.path) && n < 10000; ++n) job.path = wformat(u"%s.%d.torrent", base, n);
  if (!create_parent_dirs(job.path)) return kErrorPathNotFound;
  if (file_exists(job.path)) return kErrorFileExists;
  // Stored torrents carry the trackers' passkeys.
  return write_private_file(job.path, job.buffer) ? kErrorNone : kErrorAccessDenied;
}

int DiskWorker::close_files(DiskJob& job) {
  if (job.layout == nullptr) return kErrorInvalidParameter;
  // -1 differs from -2 only in the flush the queueing step asked for, so
  // the writes of this layout are already done when it gets here.
  // Closed files take the name they should have now; a file that is not
  // there yet only takes the wanted state. Rename errors are not this job's
  // to report: the file keeps its name and the next close tries again.
  if (job.length == -1 || job.length == -2) {
    int e = files_.close_layout(job.layout->id());
    rename_all_to_wanted_suffix(*job.layout);
    return e;
  }
  if (job.length < 0 || static_cast<uint64_t>(job.length) >= job.layout->files().size()) {
    return kErrorInvalidParameter;
  }
  int e = files_.close_file(job.layout->id(), static_cast<size_t>(job.length));
  rename_to_wanted_suffix(*job.layout, static_cast<size_t>(job.length));
  return e;
}

int DiskWorker::preallocate(DiskJob& job, const DiskSettings& settings) {
  if (job.layout == nullptr) return kErrorInvalidParameter;
  const FileLayout& layout = *job.layout;
  // Compact allocation keeps the files as small as the data.
  if (layout.compact()) return kErrorNone;
  for (size_t i = 0; i < layout.files().size(); ++i) {
    const LayoutFile& f = layout.files()[i];
    if (f.priority == kPrioritySkip || f.in_part_file || f.pad) continue;
    int e = kErrorNone;
    // Opening for writing creates the file at its full length.
    FileHandle* handle = files_.get(layout, i, true, e);
    if (handle == nullptr) return e;
    // A sparse file costs nothing until written; otherwise the blocks are
    // reserved now so that a full disk shows up here and not mid-download.
    if (!settings.sparse_files) {
      e = handle->allocate(0, f.length);
      if (e != kErrorNone && e != kErrorNotSupported) return e;
    }
  }
  return kErrorNone;
}

void DiskWorker::finish(std::unique_ptr<DiskJob> job, int result) {
  job->result = result;
  done_.push(std::move(job));
}

}  // namespace cx
