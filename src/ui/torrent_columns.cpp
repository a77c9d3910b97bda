/*
 * Maps each column of the torrent list to its caption entry and default width, the text of each
 * cell and an ascending three-way comparison, all computed from a TorrentRow alone.
 * torrent_cell_text and compare_torrent_column switch on the same column numbers, and
 * torrent_row_less chains compare_torrent_column for the primary and secondary criteria before
 * falling back to names and ids. Shared helpers keep display and ordering in step; for instance,
 * remaining_bytes serves both the Remaining cell and its sort. compare_text_nocase serves the
 * name, status, label and tracker columns and the final name tie-break.
 */
#include "ui/torrent_columns.h"

#include <algorithm>

#include "foundation/format.h"
#include "foundation/render.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// String-table numbers of the captions.
constexpr size_t kStrAddedOn = 384, kStrAvail = 385, kStrCompleted = 386, kStrDebug = 387, kStrDone = 388,
                 kStrDownloaded = 389, kStrDownSpeed = 390, kStrEta = 391, kStrLabel = 392, kStrMaxDown = 393,
                 kStrMaxUp = 394, kStrName = 395, kStrQueue = 396, kStrPeers = 397, kStrRemaining = 398,
                 kStrSeeds = 399, kStrRatio = 400, kStrSize = 401, kStrStatus = 402, kStrTracker = 403,
                 kStrUploaded = 404, kStrUpSpeed = 405;

// Indexed by TorrentColumn, so entries must stay in the enum's order; each holds the caption's
// string-table number, the default width in pixels and the flag for a column hidden by default.
constexpr std::array<ColumnDef, kTorrentColumnCount> kColumns{{
    {kStrName, 200, false},      {kStrQueue, 22, false},     {kStrSize, 60, false},
    {kStrCompleted, 80, true},   {kStrDownloaded, 80, true}, {kStrRemaining, 80, true},
    {kStrDone, 54, false},       {kStrStatus, 100, false},   {kStrSeeds, 60, false},
    {kStrPeers, 60, false},      {kStrDownSpeed, 80, false}, {kStrUpSpeed, 80, false},
    {kStrEta, 55, false},        {kStrUploaded, 80, false},  {kStrRatio, 45, false},
    {kStrAvail, 45, false},      {kStrLabel, 70, false},     {kStrAddedOn, 100, false},
    {kStrTracker, 70, true},     {kStrMaxUp, 70, true},      {kStrMaxDown, 70, true},
    {kStrDebug, 60, true},
}};

// Ratio values from this number up show the infinity mark instead of digits.
constexpr uint32_t kRatioShownBelow = 1000000;

// Gives 0 when more is done than wanted, so the unsigned subtraction cannot wrap; wanted 100 and
// done 120 give 0.
uint64_t remaining_bytes(const TorrentRow& r) { return r.wanted_size > r.done_bytes ? r.wanted_size - r.done_bytes : 0; }

// Downloading, seeding, checking and paused torrents count as started; every other state, queued
// included, does not.
bool is_started(const TorrentRow& r) {
  switch (r.state) {
    case TorrentState::kDownloading:
    case TorrentState::kSeeding:
    case TorrentState::kChecking:
    case TorrentState::kPaused:
      return true;
    default:
      return false;
  }
}

// Built only from operator<, so it serves any ordered type, bools included (false before true).
template <typename T>
int cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

char16_t fold(char16_t c) {
  // Lowers ASCII capitals and the Latin-1 capitals 0xC0–0xDE by adding 32 (0xC9 becomes 0xE9);
  // 0xD7 is skipped because it is not a letter, and every other code unit is returned unchanged.
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}

// Zero gives an empty cell, a negative value the infinity mark, and a positive one a duration
// clamped to UINT32_MAX seconds before the narrowing cast.
std::u16string eta_text(int64_t eta) {
  if (eta == 0) return {};
  if (eta < 0) return u"\u221E";
  return format_duration(static_cast<uint32_t>(std::min<int64_t>(eta, UINT32_MAX)));
}

// For an "http://" tracker only its host: the text up to the first '/' or ':'.
std::u16string tracker_cell(const std::u16string& url) {
  constexpr std::u16string_view kHttp = u"http://";
  if (url.size() < kHttp.size() || compare_text_nocase(std::u16string_view(url).substr(0, kHttp.size()), kHttp) != 0)
    return url;
  const std::u16string_view rest = std::u16string_view(url).substr(kHttp.size());
  return std::u16string(rest.substr(0, rest.find_first_of(u"/:")));
}

}  // namespace

const std::array<ColumnDef, kTorrentColumnCount>& torrent_columns() { return kColumns; }

// Compares folded code units, not locale collation, so letters outside ASCII and Latin-1 order by
// their code values.
int compare_text_nocase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // Equal up to the shorter length means the shorter string sorts first, so "abc" comes before
  // "ABCD".
  return cmp(a.size(), b.size());
}

std::u16string torrent_cell_text(const TorrentRow& r, int column) {
  switch (column) {
    case kColName: return r.name;
    case kColQueue:
      // A positive queue position shows as its number; zero or less falls through to the "*" mark,
      // shown only when a seeding goal is pending and the torrent is started or queued.
      if (r.queue_position > 0) return wformat(u"%d", r.queue_position);
      return r.seeding_goal_pending && (is_started(r) || r.state == TorrentState::kQueued) ? u"*" : std::u16string();
    // What will be on disk: skipped files do not count, as in Done's percentage.
    case kColSize: return format_size(r.wanted_size, true);
    case kColCompleted: return format_size(r.done_bytes, true);
    case kColDownloaded: return format_size(r.downloaded, true);
    case kColRemaining: return format_size(remaining_bytes(r), true);
    case kColDone: return wformat(u"%:.1d %%", r.progress_permille);
    case kColStatus: return r.status_text;
    case kColSeeds: return wformat(u"%d (%d)", r.seeds_connected, r.seeds_in_swarm);
    case kColPeers: return wformat(u"%d (%d)", r.peers_connected, r.peers_in_swarm);
    case kColDownSpeed: return format_rate(r.download_rate);
    case kColUpSpeed: return format_rate(r.upload_rate);
    case kColEta: return eta_text(r.eta_seconds);
    case kColUploaded: return format_size(r.uploaded, true);
    // Values at or above kRatioShownBelow show the infinity mark rather than a long figure.
    case kColRatio: return r.ratio_permille < kRatioShownBelow ? wformat(u"%:.3d", r.ratio_permille) : u"\u221E";
    case kColAvailability:
      if (r.availability < 0) return {};
      // Availability is fixed-point with 16 fraction bits: the high part is the whole number and
      // the low 16 bits are scaled to thousandths, so 0x18000 gives 1 and 32768 * 1000 / 65536 =
      // 500, shown as "1.500". Negative leaves the cell empty.
      return wformat(u"%d.%.3d", static_cast<uint32_t>(r.availability >> 16),
                     static_cast<uint32_t>((r.availability & 0xFFFF) * 1000 / 65536));
    case kColLabel: return r.label;
    case kColAddedOn:
      // Zero or a negative time leaves the cell empty; larger values are clamped to UINT32_MAX
      // before the cast.
      return r.added_on > 0 ? ui_date(static_cast<uint32_t>(std::min<int64_t>(r.added_on, UINT32_MAX)))
                            : std::u16string();
    case kColTracker: return tracker_cell(r.working_tracker);
    case kColMaxUp: return format_rate(r.upload_limit);
    case kColMaxDown: return format_rate(r.download_limit);
    case kColDebug: return wformat(u"%d", r.hash_failures);
    default: return {};
  }
}

bool torrent_column_numeric(int column) {
  // Only these five text columns are left-aligned; every other column, Queue and Debug included,
  // counts as a figure.
  return column != kColName && column != kColStatus && column != kColLabel && column != kColAddedOn &&
         column != kColTracker;
}

int compare_torrent_column(const TorrentRow& a, const TorrentRow& b, int column) {
  switch (column) {
    case kColName: return compare_text_nocase(a.name, b.name);
    case kColQueue:
      // Lower positions first, so rows without a positive position sort before every queued one;
      // on equal positions a pending seeding goal sorts after none, then started after not
      // started.
      if (int c = cmp(a.queue_position, b.queue_position)) return c;
      if (int c = cmp(a.seeding_goal_pending, b.seeding_goal_pending)) return c;
      return cmp(is_started(a), is_started(b));
    case kColSize: return cmp(a.wanted_size, b.wanted_size);
    case kColCompleted: return cmp(a.done_bytes, b.done_bytes);
    case kColDownloaded: return cmp(a.downloaded, b.downloaded);
    case kColRemaining: return cmp(remaining_bytes(a), remaining_bytes(b));
    case kColDone: return cmp(a.progress_permille, b.progress_permille);
    case kColStatus: return compare_text_nocase(a.status_text, b.status_text);
    case kColSeeds:
      if (int c = cmp(a.seeds_connected, b.seeds_connected)) return c;
      return cmp(a.seeds_in_swarm, b.seeds_in_swarm);
    case kColPeers:
      if (int c = cmp(a.peers_connected, b.peers_connected)) return c;
      return cmp(a.peers_in_swarm, b.peers_in_swarm);
    case kColDownSpeed: return cmp(a.download_rate, b.download_rate);
    case kColUpSpeed: return cmp(a.upload_rate, b.upload_rate);
    // With eta 60 for a and 120 for b this returns 1, so the longer ETA comes first ascending;
    // negative (infinite) and zero ETAs land after every positive one.
    case kColEta: return cmp(b.eta_seconds, a.eta_seconds);  // reversed, as the list has it
    case kColUploaded: return cmp(a.uploaded, b.uploaded);
    case kColRatio: return cmp(a.ratio_permille, b.ratio_permille);
    case kColAvailability: return cmp(a.availability, b.availability);
    case kColLabel: return compare_text_nocase(a.label, b.label);
    case kColTracker: return compare_text_nocase(a.working_tracker, b.working_tracker);
    case kColAddedOn: return cmp(a.added_on, b.added_on);
    case kColMaxUp: return cmp(a.upload_limit, b.upload_limit);
    case kColMaxDown: return cmp(a.download_limit, b.download_limit);
    default: return 0;  // Debug, and the columns without data
  }
}

bool torrent_row_less(const TorrentRow& a, const TorrentRow& b, SortCriterion primary, SortCriterion secondary) {
  // Each criterion's direction flips only its own comparison; a zero from one criterion hands the
  // decision to the next.
  if (int c = compare_torrent_column(a, b, primary.column)) return primary.descending ? c > 0 : c < 0;
  if (int c = compare_torrent_column(a, b, secondary.column)) return secondary.descending ? c > 0 : c < 0;
  if (int c = compare_text_nocase(a.name, b.name)) return secondary.descending ? c > 0 : c < 0;
  // This last step ignores both directions and compares the ids' plain values.
  return id_value(a.id) < id_value(b.id);
}

}  // namespace cx
