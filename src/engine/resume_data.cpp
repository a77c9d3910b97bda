#include "engine/resume_data.h"

#include <algorithm>

#include "engine/torrent.h"
#include "engine/torrent_manager.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx {
namespace {

// Bit i of a state-file bitfield is bit (i mod 8) of byte i / 8, least
// significant first (unlike the wire's bitfield).
bool lsb_bit(std::string_view bytes, uint32_t i) { return (static_cast<uint8_t>(bytes[i >> 3]) >> (i & 7)) & 1; }
void set_lsb_bit(std::string& bytes, uint32_t i) { bytes[i >> 3] = static_cast<char>(bytes[i >> 3] | (1 << (i & 7))); }

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t get_le32(std::string_view s) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[i])} << (8 * i);
  return v;
}

void put_int(BValue& d, std::string_view key, int64_t v) { d.insert(key).set_integer(v); }

BValue tracker_list(const TrackerTiers& tiers) {
  BValue list = BValue::list();
  for (const auto& tier : tiers) {
    if (tier.size() == 1) {
      list.append(BValue::string(encode_utf8(tier[0])));
    } else {
      BValue sub = BValue::list();
      for (const auto& url : tier) sub.append(BValue::string(encode_utf8(url)));
      list.append(std::move(sub));
    }
  }
  return list;
}

std::string saved_peers(const Torrent& t, int64_t now) {
  std::string out;
  const PeerRecordStore& records = t.peer_records;
  for (size_t i = 0; i < records.size(); ++i) {
    const PeerRecord& r = records[i];
    if (!r.in_use() || r.port == kPortUnknown || !r.address().is_v4()) continue;
    if (r.connection() == nullptr && now - r.last_seen > kResumePeerMaxAge) continue;
    put_le32(out, r.address().v4());
    out.push_back(static_cast<char>(r.port & 0xFF));
    out.push_back(static_cast<char>(r.port >> 8));
  }
  return out;
}

BValue partial_blocks(const PiecePicker& picker) {
  BValue list = BValue::list();
  for (const PiecePicker::Partial& p : picker.partials()) {
    std::string bits((p.block_count() + 7) / 8, '\0');
    bool any = false;
    for (uint32_t b = 0; b < p.block_count(); ++b) {
      if (p.flags[b] & block_flag::kWritten) {
        set_lsb_bit(bits, b);
        any = true;
      }
    }
    if (!any) continue;
    std::string s;
    put_le32(s, p.piece);
    s += bits;
    list.append(BValue::string(std::move(s)));
  }
  return list;
}

int64_t get_int(const BValue& d, std::string_view key, int64_t fallback) { return d.get_int64(key, fallback); }

}  // namespace

BValue resume_entry(const Torrent& t, bool final, int64_t now) {
  BValue e = BValue::dict();
  e.insert("info").set_string(std::string(t.info_hash().raw()));
  const FileLayout& layout = t.layout();
  // The plain name: the suffix is a state of the file on disk, found again at
  // the next start, not part of the torrent's name.
  const std::u16string path = layout.multi_file() ? layout.save_path() : layout.file_path(0, false);
  e.insert("path").set_string(encode_utf8(path));
  std::string have((t.piece_count() + 7) / 8, '\0');
  for (uint32_t p = 0; p < t.piece_count(); ++p) {
    if (t.has_piece(p)) set_lsb_bit(have, p);
  }
  e.insert("have").set_string(std::move(have));
  bool valid = t.has(state::kChecked) && (final || (t.run_flags & run::kNothingReceivedSinceValid));
  if (layout.compact()) {
    if (auto map = layout.saved_piece_map()) {
      e.insert("physmap").set_string(std::move(*map));
    } else {
      // Too many pieces for the saved form: without it the pieces would be
      // looked for at their own positions, so the next start checks.
      valid = false;
    }
  }
  put_int(e, "valid", valid ? 1 : 0);
  put_int(e, "uploaded", static_cast<int64_t>(t.uploaded));
  put_int(e, "downloaded", static_cast<int64_t>(t.downloaded));
  put_int(e, "started", t.has(state::kManaged) ? 2 : t.has(state::kRunning) ? 1 : 0);
  std::string prio;
  for (const LayoutFile& f : layout.files()) {
    prio.push_back(static_cast<char>((f.priority & 0x0F) | (f.in_part_file ? 0x80 : 0)));
  }
  e.insert("prio").set_string(std::move(prio));
  // The folders the torrent made: Delete Data removes no other.
  BValue dirs = BValue::list();
  for (const std::u16string& d : layout.created_folders()) dirs.append(BValue::string(encode_utf8(d)));
  e.insert("dirs") = std::move(dirs);
  put_int(e, "trackermode", t.tracker_events);
  put_int(e, "moved", (t.run_flags & run::kCompletionHandled) ? 1 : 0);
  put_int(e, "prio2", t.bandwidth_priority);
  put_int(e, "upspeed", t.upload_limit);
  put_int(e, "downspeed", t.download_limit);
  put_int(e, "runtime", t.run_time);
  put_int(e, "seedtime", t.seed_time);
  put_int(e, "superseed", (t.run_flags & run::kSuperSeeding) ? 1 : 0);
  put_int(e, "order", t.queue_order);
  put_int(e, "dht", t.dht_flags & 1);
  put_int(e, "wanted_seedtime", t.wanted_seed_time);
  put_int(e, "wanted_ratio", t.wanted_ratio);
  put_int(e, "override_seedsettings", (t.run_flags & run::kOverrideSeeding) ? 1 : 0);
  put_int(e, "ulslots", t.upload_slots);
  put_int(e, "added_on", t.added_on);
  if (t.label) e.insert("label").set_string(encode_utf8(*t.label));
  if (t.run_program) e.insert("run_program").set_string(encode_utf8(*t.run_program));
  e.insert("trackers") = tracker_list(t.trackers);
  put_int(e, "blocksize", t.picker().block_size());
  e.insert("blocks") = partial_blocks(t.picker());
  put_int(e, "time", now);
  e.insert("peers").set_string(saved_peers(t, now));
  return e;
}

BValue build_resume(const TorrentManager& manager, bool final, int64_t now) {
  BValue all = BValue::dict();
  for (const auto& t : manager.torrents()) {
    if (t->torrent_file_path.empty()) continue;
    all.insert(encode_utf8(t->torrent_file_path)) = resume_entry(*t, final, now);
  }
  return all;
}

bool save_resume_file(const BValue& resume, std::u16string_view path) { return safe_save_file(path, bencode(resume)); }

namespace {

// Each run of separators becomes one ("/a//b" is "/a/b"): the form that the
// splits and joins of a saved path keep unchanged.
std::u16string collapse_separators(std::u16string_view path) {
  std::u16string out;
  out.reserve(path.size());
  for (char16_t u : path) {
    if (u == kPathSeparator && !out.empty() && out.back() == kPathSeparator) continue;
    out.push_back(u);
  }
  return out;
}

}  // namespace

ResumeStart apply_resume_entry(Torrent& t, const BValue& e, const ResumeDefaults& defaults, int64_t now) {
  t.wanted_seed_time = defaults.seed_time;
  t.wanted_ratio = defaults.seed_ratio;
  if (!e.is_dict() || e.get_string("info") != t.info_hash().raw()) return ResumeStart::kStopped;
  const std::optional<std::u16string> stored = e.get_text("path", 0);
  // The file system reads a path only up to a NUL: the data would be looked
  // for, and written, under a shorter name than the torrent shows.
  if (!stored || stored->find(u'\0') != std::u16string::npos) return ResumeStart::kStopped;
  // Doubled separators would be split and joined differently at each save,
  // losing one each time; the file system reads both forms alike.
  const std::u16string path = collapse_separators(*stored);
  FileLayout& layout = t.layout();
  if (layout.multi_file()) {
    layout.set_save_path(path);
  } else {
    const size_t sep = path.rfind(kPathSeparator);
    const std::u16string name = sep == std::u16string::npos ? path : path.substr(sep + 1);
    // A file at the top of the file system keeps the root as its folder:
    // an empty folder would make the path relative on the next load.
    layout.set_save_path(sep == std::u16string::npos ? std::u16string() : path.substr(0, sep == 0 ? 1 : sep));
    // The name comes from our own state file, but a damaged one must not
    // point outside the folder either.
    if (!name.empty() && name != u"." && name != u"..") {
      layout.files()[0].path = name;
      layout.set_directory_name(name);
    }
  }

  if (const BValue* dirs = e.find("dirs"); dirs && dirs->is_list()) {
    std::vector<std::u16string> folders;
    for (const BValue& d : dirs->as_list()) {
      if (!d.is_string()) continue;
      std::u16string f = decode_utf8(d.as_string());
      // Only folders inside the torrent's own: never a way out of it.
      if (f.find(u"..") == std::u16string::npos && (f.empty() || f[0] != kPathSeparator)) folders.push_back(std::move(f));
    }
    layout.set_created_folders(std::move(folders));
  }
  // A move that a killed run left halfway is finished first, so that the
  // data is found in one place.
  if (recover_interrupted_move(layout)) {
    t.finished_move_record = layout.move_record();
    layout.set_move_record({});
  }
  t.uploaded = static_cast<uint64_t>(std::max<int64_t>(get_int(e, "uploaded", 0), 0));
  t.downloaded = static_cast<uint64_t>(std::max<int64_t>(get_int(e, "downloaded", 0), 0));
  t.tracker_events = static_cast<uint32_t>(get_int(e, "trackermode", 0));
  if (get_int(e, "moved", 0) != 0) t.run_flags |= run::kCompletionHandled;
  t.bandwidth_priority = static_cast<uint8_t>(std::clamp<int64_t>(get_int(e, "prio2", 1), 0, 2));
  t.upload_limit = static_cast<uint32_t>(std::clamp<int64_t>(get_int(e, "upspeed", 0), 0, UINT32_MAX));
  t.download_limit = static_cast<uint32_t>(std::clamp<int64_t>(get_int(e, "downspeed", 0), 0, UINT32_MAX));
  t.run_time = static_cast<uint32_t>(std::clamp<int64_t>(get_int(e, "runtime", 0), 0, UINT32_MAX));
  t.seed_time = static_cast<uint32_t>(std::clamp<int64_t>(get_int(e, "seedtime", 0), 0, UINT32_MAX));
  if (get_int(e, "superseed", 0) != 0) t.run_flags |= run::kSuperSeeding;
  t.queue_order = static_cast<int32_t>(std::clamp<int64_t>(get_int(e, "order", -1), -1, INT32_MAX));
  t.dht_flags = static_cast<uint8_t>((t.dht_flags & ~1) | (get_int(e, "dht", 1) != 0 ? 1 : 0));
  t.wanted_seed_time = static_cast<uint32_t>(std::clamp<int64_t>(get_int(e, "wanted_seedtime", defaults.seed_time), 0, UINT32_MAX));
  t.wanted_ratio = static_cast<uint32_t>(std::clamp<int64_t>(get_int(e, "wanted_ratio", defaults.seed_ratio), 0, UINT32_MAX));
  if (get_int(e, "override_seedsettings", 0) != 0) t.run_flags |= run::kOverrideSeeding;
  t.upload_slots = static_cast<uint32_t>(std::clamp<int64_t>(get_int(e, "ulslots", 0), 0, 255));
  if (const int64_t added = get_int(e, "added_on", 0); added != 0) t.added_on = added;
  t.label = e.get_text("label", 0);
  t.run_program = e.get_text("run_program", 0);

  if (auto prio = e.get_string("prio"); prio && prio->size() == layout.files().size()) {
    for (size_t i = 0; i < prio->size(); ++i) {
      const uint8_t b = static_cast<uint8_t>((*prio)[i]);
      layout.files()[i].priority = b & 0x0F;
      layout.files()[i].in_part_file = (b & 0x80) != 0;
    }
  }
  if (auto peers = e.get_string("peers"); peers && peers->size() % 6 == 0) {
    for (size_t i = 0; i < peers->size(); i += 6) {
      PeerMention m;
      m.address = PeerAddress::from_v4(get_le32(peers->substr(i, 4)));
      m.port = static_cast<uint8_t>((*peers)[i + 4]) | (static_cast<uint8_t>((*peers)[i + 5]) << 8);
      t.peer_records.find_or_add(m, now - kResumePeerAge);
    }
  }
  PiecePicker& picker = t.picker();
  if (auto have = e.get_string("have"); have && have->size() == (size_t{t.piece_count()} + 7) / 8) {
    for (uint32_t p = 0; p < t.piece_count(); ++p) {
      if (lsb_bit(*have, p)) picker.mark_present(p, true);
    }
    if (get_int(e, "valid", 0) != 0) {
      t.state_flags |= state::kChecked;
      t.run_flags |= run::kNothingReceivedSinceValid;
    }
  }
  if (const BValue* list = e.find("trackers"); list && list->is_list()) {
    TrackerTiers tiers;
    for (const BValue& item : list->as_list()) {
      if (item.is_string()) {
        tiers.push_back({decode_multibyte(0, item.as_string())});
      } else if (item.is_list()) {
        std::vector<std::u16string> tier;
        for (const BValue& url : item.as_list()) {
          if (url.is_string()) tier.push_back(decode_multibyte(0, url.as_string()));
        }
        if (!tier.empty()) tiers.push_back(std::move(tier));
      }
    }
    t.trackers = std::move(tiers);
  }
  if (const int64_t bs = get_int(e, "blocksize", 0); bs > 0 && bs <= UINT32_MAX) {
    picker.set_block_size(static_cast<uint32_t>(bs));
  }
  if (const BValue* blocks = e.find("blocks"); blocks && blocks->is_list()) {
    for (const BValue& item : blocks->as_list()) {
      if (!item.is_string() || item.as_string().size() <= 4) continue;
      const std::string_view s = item.as_string();
      const uint32_t piece = get_le32(s);
      if (piece >= t.piece_count() || picker.has_piece(piece)) continue;
      picker.start_partial(piece);
      const uint32_t count = picker.block_count(piece);
      if (s.size() != 4 + (size_t{count} + 7) / 8) continue;
      for (uint32_t b = 0; b < count; ++b) {
        // The last unwritten block is refused: a piece completes only
        // through a real write and a hash.
        if (lsb_bit(s.substr(4), b)) picker.restore_written_block(piece, b);
      }
    }
  }
  if (auto map = e.get_string("physmap"); map && !layout.load_piece_map(*map)) {
    // Where the pieces lie is unknown: the data is checked before it is used.
    t.state_flags &= static_cast<uint8_t>(~state::kChecked);
  }
  t.apply_file_priorities();
  switch (get_int(e, "started", 0)) {
    case 1: return ResumeStart::kForced;
    case 2: return ResumeStart::kManaged;
    default: return ResumeStart::kStopped;
  }
}

}  // namespace cx
