/*
 * Builds a torrent from its metainfo, or from a bare info-hash whose fetched metainfo arrives
 * later through adopt_metainfo, and derives what the torrent list and the run program show. The
 * constructor and adopt_metainfo set up the layout, the picker and the private flag in the same
 * way, then reapply the file priorities so that the picker's piece classes follow the files.
 * Status text, progress and time left read the picker's counts and give neutral values while
 * metadata is missing. The sorted digest index is built on the first search and cleared when the
 * metainfo changes.
 */
#include "engine/torrent.h"

#include <algorithm>

#include "config/string_table.h"
#include "engine/torrent_stats.h"
#include "foundation/format.h"
#include "foundation/paths.h"

namespace cx {
namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrChecked = 408, kStrDownloading = 409, kStrError = 410, kStrFinished = 411,
                 kStrDownloadingForced = 412, kStrSeedingForced = 413, kStrSuperSeedingForced = 414, kStrPaused = 415,
                 kStrQueued = 416, kStrQueuedSeed = 417, kStrSeeding = 418, kStrStopped = 419, kStrSuperSeeding = 420,
                 kStrFetchingMetadata = 539, kStrFetchingMetadataForced = 540, kStrNeedEncryption = 595;

// Built in place: a layout holds atomics and cannot be moved.
std::unique_ptr<FileLayout> make_layout(const Metainfo& m, const std::u16string& parent) {
  return std::unique_ptr<FileLayout>(new FileLayout(FileLayout::from_metainfo(m, parent)));
}

}  // namespace

// layout_ and picker_ read meta_ rather than the moved-from parameter; this works only because
// meta_ is declared before both in the class.
Torrent::Torrent(Metainfo metainfo, std::u16string save_parent, const TorrentDefaults& defaults, int64_t now)
    : added_on(now),
      wanted_seed_time(defaults.seed_time),
      wanted_ratio(defaults.seed_ratio),
      meta_(std::move(metainfo)),
      layout_(make_layout(meta_, save_parent)),
      picker_(meta_.total_size, meta_.piece_length),
      swarm_(std::make_unique<Swarm>()),
      tracker_set_(std::make_unique<TrackerSet>()) {
  // Added into a folder that already is the torrent's own (by name, or by
  // holding its data): the data is adopted there rather than nested inside.
  // A torrent read from resume.dat has its save path set afterwards and no
  // folder here, so the start-up pays no look at the disk.
  if (layout_->multi_file() && !save_parent.empty()) layout_->set_save_path(choose_save_path(*layout_, save_parent));
  layout_->append_incomplete = defaults.append_incomplete;
  layout_->use_part_file = defaults.use_part_file;
  picker_.set_few_pieces_threshold(defaults.few_pieces_thres);
  // Bit 1 of dht_flags marks the torrent private; bit 0, DHT allowed, keeps its default.
  if (meta_.is_private) dht_flags |= 2;
  trackers = meta_.trackers;
  // Before the manager adds the torrent, changes_ is null, so the mark_changed inside this call
  // does nothing here.
  apply_file_priorities();
}

std::unique_ptr<Torrent> Torrent::without_metadata(const InfoHash& hash, std::u16string name, TrackerTiers tiers,
                                                   std::u16string save_parent, const TorrentDefaults& defaults,
                                                   int64_t now) {
  Metainfo m;
  m.info_hash = hash;
  m.name = std::move(name);
  m.single_file = true;  // no folder is made for a torrent without files
  m.piece_length = kMinPieceLength;
  m.trackers = std::move(tiers);
  auto t = std::make_unique<Torrent>(std::move(m), save_parent, defaults, now);
  t->needs_metadata_ = true;
  // The constructor got its own copy of the parent; this one is kept so that adopt_metainfo can
  // build the real layout under the same folder.
  t->metadata_save_parent_ = std::move(save_parent);
  return t;
}

void Torrent::adopt_metainfo(Metainfo metainfo, const TorrentDefaults& defaults) {
  // The fetched dictionary takes the hash the torrent was added by, so its identity does not
  // change.
  metainfo.info_hash = meta_.info_hash;
  meta_ = std::move(metainfo);
  auto layout = make_layout(meta_, metadata_save_parent_);
  if (layout->multi_file() && !metadata_save_parent_.empty()) {
    layout->set_save_path(choose_save_path(*layout, metadata_save_parent_));
  }
  layout->append_incomplete = defaults.append_incomplete;
  layout->use_part_file = defaults.use_part_file;
  // The old layout stays alive in retired_layouts_ while disk jobs still count on it; otherwise it
  // is destroyed by the assignment below.
  if (layout_->outstanding_jobs.load() > 0) retired_layouts_.push_back(std::move(layout_));
  layout_ = std::move(layout);
  // The mediator is read before the picker is rebuilt and set on the new one, so the link survives
  // the reassignment.
  PickerMediator* mediator = picker_.mediator_or_null();
  picker_ = PiecePicker(meta_.total_size, meta_.piece_length);
  picker_.set_mediator(mediator);
  picker_.set_few_pieces_threshold(defaults.few_pieces_thres);
  if (meta_.is_private) dht_flags |= 2;
  // The digest index and the check results describe the old piece list; an empty index makes
  // find_later_piece rebuild it.
  digest_index_.clear();
  check_found.clear();
  needs_metadata_ = false;
  // Merging keeps the trackers the torrent already had and only adds the new URLs from the
  // dictionary.
  cx::merge_trackers(trackers, meta_.trackers);
  apply_file_priorities();
}

int64_t Torrent::time_left() const {
  if (needs_metadata_) return kTimeLeftUnknown;
  TimeLeftInputs in;
  in.complete = complete();
  in.total_size = meta_.total_size;
  in.skipped_bytes = skipped_bytes();
  in.bytes_held = bytes_held();
  in.download_rate = download_rate;
  in.goal_seed_time = wanted_seed_time;
  in.goal_ratio = wanted_ratio;
  in.seed_time = seed_time;
  in.uploaded = uploaded;
  in.downloaded = downloaded;
  in.upload_rate = upload_rate;
  return time_left_seconds(in);
}

void Torrent::apply_file_priorities() {
  picker_.recompute_priorities(layout_->files());
  mark_changed();
}

PositionTest Torrent::position_test() const {
  PositionTest test;
  test.present = [this](uint32_t position) {
    const uint32_t piece = layout_->piece_in_slot(position);
    // A slot whose piece number is not below the piece count counts as empty, so has_piece is
    // never asked about it.
    return piece < meta_.piece_count && has_piece(piece);
  };
  // True when the slot holds the piece of its own number, that is, where no remapping is needed.
  test.own_piece = [this](uint32_t position) { return layout_->piece_in_slot(position) == position; };
  return test;
}

void Torrent::build_digest_index() const {
  digest_index_.resize(meta_.piece_count);
  for (uint32_t p = 0; p < meta_.piece_count; ++p) {
    std::string_view h = meta_.piece_hash(p);
    std::copy(h.begin(), h.end(), digest_index_[p].first.begin());
    digest_index_[p].second = p;
  }
  // Pairs sort by digest and then by piece, so equal digests lie together in ascending piece
  // order.
  std::sort(digest_index_.begin(), digest_index_.end());
}

std::optional<uint32_t> Torrent::find_later_piece(const Sha1Digest& digest, uint32_t position) const {
  if (digest_index_.empty()) build_digest_index();
  // Entries with the digest are sorted by piece: the first after `position`.
  auto it = std::upper_bound(digest_index_.begin(), digest_index_.end(), std::make_pair(digest, position));
  // Example: pieces 3, 7 and 9 share a digest; searching from position 7 gives (digest, 9), since
  // (digest, 7) is not greater than the key.
  if (it == digest_index_.end() || it->first != digest) return std::nullopt;
  return it->second;
}

uint32_t Torrent::progress_permille() const {
  if (needs_metadata_) return 0;
  return cx::progress_permille(ProgressInputs{meta_.total_size, skipped_bytes(), bytes_held(), meta_.piece_count,
                                              have_count(), skipped_pieces()});
}

void Torrent::merge_trackers(const TrackerTiers& incoming) {
  mark_changed();
  cx::merge_trackers(trackers, incoming);
  tracker_set_->urls_changed();
}

std::u16string Torrent::status_text() const {
  // Without metadata a torrent never counts as done, whatever its progress says.
  const bool done = !needs_metadata_ && progress_permille() >= 1000;
  const bool super = (run_flags & run::kSuperSeeding) != 0;
  if (has(state::kError)) return wformat(text(kStrError), error_message);
  if (has(state::kChecking)) {
    // Results still outstanding are not counted yet. Example: 100 pieces, cursor at 40, 8
    // outstanding, so (40 - 8) * 1000 / 100 gives 320 thousandths.
    uint32_t shown = meta_.piece_count ? (check_cursor - static_cast<uint32_t>(checks_outstanding)) * 1000u / meta_.piece_count : 0;
    return wformat(text(kStrChecked), shown);
  }
  // Managed torrents show the plain words; forced ones (running but not managed) show the forced
  // variants.
  const bool managed = has(state::kManaged);
  if (has(state::kRunning)) {
    if (has(state::kPaused)) return std::u16string(text(kStrPaused));
    std::u16string_view words;
    if (needs_metadata_) {
      words = text(managed ? kStrFetchingMetadata : kStrFetchingMetadataForced);
    } else if (!done) {
      words = text(managed ? kStrDownloading : kStrDownloadingForced);
    } else if (super) {
      words = text(managed ? kStrSuperSeeding : kStrSuperSeedingForced);
    } else {
      words = text(managed ? kStrSeeding : kStrSeedingForced);
    }
    // Peers that refuse a plain connection are otherwise invisible: the
    // torrent would only show fewer peers than its trackers name.
    if (const uint32_t refusing = swarm().peers_needing_encryption(); refusing > 0) {
      return wformat(text(kStrNeedEncryption), words, refusing);
    }
    return std::u16string(words);
  }
  // Stopped but managed means waiting in the queue: a queued seed when done, queued otherwise.
  if (has(state::kPaused)) return std::u16string(text(kStrPaused));
  if (done) return std::u16string(text(managed ? kStrQueuedSeed : kStrFinished));
  return std::u16string(text(managed ? kStrQueued : kStrStopped));
}

std::u16string Torrent::expand_run_program(std::u16string_view line) const {
  std::u16string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != u'%') {
      out.push_back(line[i]);
      continue;
    }
    // A lone % at the end of the line is dropped.
    if (++i >= line.size()) break;
    switch (line[i]) {
      case u'F':
        // %F names the single file only; a multi-file torrent expands it to nothing.
        if (!layout_->multi_file()) out += layout_->files().front().path;
        break;
      case u'D': out += layout_->save_path(); break;
      case u'N': out += display_name(); break;
      case u'%': out.push_back(u'%'); break;
      default: break;  // an unknown pair vanishes
    }
  }
  return out;
}

std::vector<std::u16string> Torrent::run_program_argv(std::u16string_view line) const {
  // Words are split before the fields are put in, so that a name holding
  // spaces or quotes stays one argument.
  std::vector<std::u16string> argv;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) break;
    size_t end;
    if (line[i] == u'"') {
      ++i;
      // A quote that never closes runs the word to the end of the line.
      end = std::min(line.find(u'"', i), line.size());
      argv.push_back(expand_run_program(line.substr(i, end - i)));
      // Steps past the closing quote, or stays at the end when there was none.
      i = end < line.size() ? end + 1 : end;
    } else {
      end = std::min(line.find_first_of(u" \t", i), line.size());
      argv.push_back(expand_run_program(line.substr(i, end - i)));
      i = end;
    }
  }
  return argv;
}

}  // namespace cx
