// The engine's side of a torrent's files on disk: the data-presence test,
// the incomplete suffix as pieces complete and as the setting changes, file
// priorities and the part file, and moving the data (set location and the
// completion move). The file work itself runs on the disk thread
// (storage/data_files.h, storage/part_file.h); its results are applied here,
// on the network thread, under the engine lock.
#include <algorithm>

#include "config/error_texts.h"
#include "engine/torrent_manager.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "platform/errors.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "storage/data_files.h"
#include "storage/disk_io.h"

namespace cx {
namespace {

char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// `path` lies in `folder` (compared without regard to case, as the setting
// was typed by a person): a prefix of at least 3 characters ending at a
// separator of the path.
bool lies_in(std::u16string_view path, std::u16string_view folder) {
  folder = path_strip_trailing_separators(folder);
  if (folder.size() < 3 || path.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (fold(path[i]) != fold(folder[i])) return false;
  }
  return path.size() == folder.size() || path[folder.size()] == kPathSeparator || folder.back() == kPathSeparator;
}

}  // namespace

bool TorrentManager::data_present(Torrent& t) { return data_presence_test(t.layout(), t.position_test()); }

void TorrentManager::reapply_incomplete_suffix(bool append_incomplete) {
  for (auto& t : torrents_) {
    FileLayout& layout = t->layout();
    if (layout.append_incomplete == append_incomplete) continue;
    layout.append_incomplete = append_incomplete;
    if (!t->has(state::kRunning) && !t->has(state::kManaged)) data_present(*t);
    disk_.request_close(layout, -2);
  }
}

void TorrentManager::request_preallocation(Torrent& t) {
  // Compact allocation keeps files as small as the data: nothing to reserve.
  if (!defaults_.prealloc_space || t.complete() || t.layout().compact()) return;
  auto job = disk_.create_job(DiskJobType::kPreallocate, t.layout(), [this, &t](DiskJob& j) {
    if (j.result != kErrorNone && contains(&t)) set_disk_error(t, j.result);
  });
  disk_.queue_job(std::move(job));
}

void TorrentManager::complete_files(Torrent& t, uint32_t piece) {
  FileLayout& layout = t.layout();
  std::vector<size_t> done = file_completion_step(layout, t.position_test(), piece);
  // Compact allocation puts other files' pieces in place as it makes room,
  // unseen by the step above: once every piece is there, every file is.
  if (layout.compact() && t.complete()) {
    const PositionTest test = t.position_test();
    for (size_t i = 0; i < layout.files().size(); ++i) {
      LayoutFile& f = layout.files()[i];
      if (f.complete || f.length == 0 || !file_coverage(layout, i, test).complete) continue;
      f.complete = true;
      done.push_back(i);
    }
  }
  for (size_t i : done) {
    // The close renames it; without a suffix there is nothing to rename
    // and the handle may stay.
    if (layout.append_incomplete || layout.files()[i].has_suffix) disk_.request_close(layout, static_cast<int>(i));
  }
}

void TorrentManager::set_file_priorities(Torrent& t, const std::vector<uint8_t>& priorities) {
  auto& files = t.layout().files();
  const size_t n = std::min(priorities.size(), files.size());
  for (size_t i = 0; i < n; ++i) files[i].priority = std::min(priorities[i], kPriorityHigh);
  t.apply_file_priorities();
  if (!t.layout().multi_file()) return;
  auto job = disk_.create_job(DiskJobType::kPartFileUpdate, t.layout(), [this, &t](DiskJob& j) {
    if (j.result != kErrorNone && contains(&t)) set_disk_error(t, j.result);
  });
  disk_.queue_job(std::move(job));
}

bool TorrentManager::move_data(Torrent& t, std::u16string destination, std::function<void(int)> done) {
  // A check reads positions on the hashing threads as it goes: files moving
  // away under it would count as missing data.
  if (t.moving_data || t.has(state::kChecking) || t.recheck_pending) return false;
  t.moving_data = true;
  hooks_.log(wformat(u"Moving files from '%s' to '%s'", t.layout().save_path(), destination));
  auto job = disk_.create_job(DiskJobType::kMove, t.layout(), [this, &t, done = std::move(done)](DiskJob& j) {
    t.moving_data = false;
    if (j.result != kErrorNone) {
      hooks_.log(wformat(u"%s: Unable to move: %s", t.display_name(), shown_error_text(j.result)));
      // The data is whole at its old place; the user sees why it stayed.
      if (contains(&t)) set_disk_error(t, j.result);
    } else if (contains(&t)) {
      t.finished_move_record = t.layout().move_record();
      t.layout().set_move_record({});
      hooks_.save_resume();  // the save path changed
    }
    if (done) done(j.result);
  });
  job->path = std::move(destination);
  disk_.queue_job(std::move(job));
  return true;
}

bool TorrentManager::set_location(Torrent& t, const std::u16string& folder, std::function<void(int)> done) {
  const FileLayout& layout = t.layout();
  return move_data(t, layout.multi_file() ? path_join(folder, layout.directory_name()) : folder, std::move(done));
}

bool TorrentManager::queue_completion_move(Torrent& t) {
  const TorrentDefaults& d = defaults_;
  if (!d.dir_completed_download_flag || d.dir_completed_download.empty()) return false;
  if (d.move_if_defdir && !lies_in(t.layout().save_path(), d.dir_active_download)) return false;
  std::u16string folder = d.dir_completed_download;
  if (d.dir_add_label && t.label && !t.label->empty()) {
    // A label is the user's text, not a path: one folder level, never
    // "..", never a separator.
    std::u16string component = sanitize_path_component(*t.label);
    if (!is_empty_path_component(component)) folder = path_join(folder, component);
  }
  std::u16string destination = t.layout().multi_file() ? path_join(folder, t.layout().directory_name()) : folder;
  if (destination == t.layout().save_path()) return false;
  return move_data(t, std::move(destination), [this, &t](int) {
    if (contains(&t)) run_finish_program(t);
  });
}

bool TorrentManager::move_torrent_file_on_completion(Torrent& t) {
  const TorrentDefaults& d = defaults_;
  if (!d.dir_completed_torrents_flag || d.dir_completed_torrents.empty() || t.torrent_file_path.empty()) return false;
  std::u16string name = sanitize_path_component(t.display_name() + u".torrent");
  std::u16string target = path_join(d.dir_completed_torrents, name);
  if (target == t.torrent_file_path) return false;
  int e = rename_path_no_replace(t.torrent_file_path, target);
  if ((e == kErrorPathNotFound || e == kErrorFileNotFound) && path_kind(t.torrent_file_path) == PathKind::kFile &&
      create_parent_dirs(target)) {
    e = rename_path_no_replace(t.torrent_file_path, target);
  }
  if (e == kErrorNotSameDevice) e = copy_then_remove(t.torrent_file_path, target, nullptr);
  // A failure leaves the torrent file where it was, silently.
  if (e != kErrorNone) return false;
  t.torrent_file_path = std::move(target);
  return true;
}

}  // namespace cx
