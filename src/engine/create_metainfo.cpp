/*
 * Plans and writes a new torrent's metainfo. plan_creation checks the piece choice and the tracker
 * URLs, reads the source, picks the piece length and count, and measures the finished file by
 * building it once with placeholder digests; build_metainfo then produces the real bencoded file
 * from the plan and the real digests. Both parse the tracker box through parse_tracker_text, so
 * the announce URL and the tier layout come out the same in each.
 */
#include "engine/create_metainfo.h"

#include <limits>

#include "config/string_table.h"
#include "foundation/bvalue.h"
#include "foundation/format.h"
#include "foundation/render.h"
#include "foundation/string_ops.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

constexpr size_t kStrBadPieceSize = 573, kStrBadTrackerUrl = 574, kStrTooLarge = 575, kStrTooLargeForPieces = 576,
                 kStrTooManyPieces = 577, kStrMetainfoTooLarge = 578;

BValue utf8_string(std::u16string_view text) { return BValue::string(wide_to_utf8(text)); }

// A URL with a blank or control character inside could not go into a
// request line; better refused now than written into the torrent.
bool url_is_requestable(std::u16string_view url) {
  // Characters above 0x7F pass; they are written as UTF-8.
  for (char16_t u : url) {
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

// One dict per file holding its length and its path as a list of UTF-8 components, in the order
// read_source listed them.
BValue files_list(const CreateSource& source) {
  BValue files = BValue::list();
  for (const CreateFile& f : source.files) {
    BValue& entry = files.append(BValue::dict());
    entry.insert("length").set_integer(static_cast<int64_t>(f.length));
    BValue& path = entry.insert("path");
    path.set_list();
    for (const auto& c : f.components) path.append(utf8_string(c));
  }
  return files;
}

}  // namespace

uint32_t choose_piece_length(int choice, uint64_t total_size) {
  // Listed sizes: choice 1 gives 32 KiB and 8 gives 4 MiB; any other value, including one out of
  // range, falls to the computed default.
  if (choice > kPieceChoiceDefault && choice <= kPieceChoiceLast) return uint32_t{1} << (14 + choice);
  // Example: 100 MiB gives a limit of 102400; 32 KiB and 64 KiB are not above it and double, 128
  // KiB is, so the length is 128 KiB.
  uint32_t length = kCreateMinPieceLength;
  while (length != kCreateMaxPieceLength && length <= total_size / 1024) length *= 2;
  return length;
}

int piece_choice_for_length(uint64_t piece_length) {
  // Only listed sizes map back: 65536 gives 2, and 48 KiB gives -1.
  for (int choice = 1; choice <= kPieceChoiceLast; ++choice) {
    if (piece_length == uint64_t{1} << (14 + choice)) return choice;
  }
  return -1;
}

TrackerList parse_tracker_text(std::u16string_view text) {
  TrackerList out;
  // Starts open, so the first URL opens the first tier.
  bool open_tier = true;
  size_t urls = 0;
  std::u16string_view rest = text;
  while (!rest.empty()) {
    std::u16string_view line;
    if (auto l = split_line(rest)) {
      line = *l;
    } else {
      line = rest;
      rest = {};
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    }
    line = trim_blanks(line);
    if (line.empty()) {
      // Tiers open lazily, so that several empty lines in a row still give
      // no empty tier (other clients differ on what one means).
      open_tier = true;
      continue;
    }
    // The first non-empty line is the announce URL.
    if (out.announce.empty()) out.announce = std::u16string(line);
    if (open_tier) {
      out.tiers.emplace_back();
      open_tier = false;
    }
    out.tiers.back().emplace_back(line);
    ++urls;
  }
  // Example: "a\n\n\nb" yields announce a and tiers [a] and [b]; a lone "a" yields announce a and
  // no tiers.
  if (urls < 2) out.tiers.clear();
  return out;
}

bool tracker_text_starts_with_http(std::u16string_view text) {
  constexpr std::u16string_view kHttp = u"http://";
  const std::u16string announce = parse_tracker_text(text).announce;
  if (announce.size() < kHttp.size()) return false;
  for (size_t i = 0; i < kHttp.size(); ++i) {
    char16_t u = announce[i];
    if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u - u'A' + u'a');
    if (u != kHttp[i]) return false;
  }
  return true;
}

CreateProblem plan_creation(std::u16string_view typed_source, CreateOptions options, const ManyFilesQuestion& ask,
                            CreatePlan& out) {
  // out is reset first, so nothing from an earlier plan survives a refusal.
  out = CreatePlan{};
  if (options.piece_choice < kPieceChoiceDefault || options.piece_choice > kPieceChoiceLast) {
    return {CreateError::kBadPieceSize, std::u16string(text(kStrBadPieceSize))};
  }
  // Every URL, the announce one included, is in the tiers once there are
  // two; a single one is only the announce URL.
  const TrackerList trackers = parse_tracker_text(options.trackers);
  TrackerTiers all = trackers.tiers;
  // With no URLs at all this checks one empty string, which passes.
  if (all.empty()) all.push_back({trackers.announce});
  for (const auto& tier : all) {
    for (const auto& url : tier) {
      if (!url_is_requestable(url)) {
        return {CreateError::kBadTrackerUrl, wformat(text(kStrBadTrackerUrl), url)};
      }
    }
  }

  if (CreateProblem p = read_source(typed_source, ask, out.source)) return p;
  const uint64_t total = out.source.total_size;
  // Refused before hashing: the reader takes only totals below this.
  if (total >= kMaxTorrentSize) {
    return {CreateError::kTooLarge,
            wformat(text(kStrTooLarge), format_size(total, true), format_size(kMaxTorrentSize, true))};
  }
  out.piece_length = choose_piece_length(options.piece_choice, total);
  // Rounds up; total is at least 1 because read_source refuses empty sources. Example: 104857600
  // bytes in 131072-byte pieces gives 799 + 1 = 800.
  const uint64_t count = (total - 1) / out.piece_length + 1;
  // At the largest piece length no other size could help, so this message differs from the one
  // below, which reports the count reached.
  if (count > kMaxPieceCount && out.piece_length == kCreateMaxPieceLength) {
    return {CreateError::kTooManyPieces,
            wformat(text(kStrTooLargeForPieces), format_size(total, true), kMaxPieceCount,
                    format_size(out.piece_length, true))};
  }
  if (count > kMaxPieceCount) {
    return {CreateError::kTooManyPieces,
            wformat(text(kStrTooManyPieces), format_size(total, true), count, format_size(out.piece_length, true),
                    kMaxPieceCount)};
  }
  out.piece_count = static_cast<uint32_t>(count);
  // The options move in only after every check above has passed.
  out.options = std::move(options);

  // The file's size is known before any piece is hashed: the digests only
  // fill a string of fixed length, and the date is bounded by its widest
  // value.
  const std::string probe(size_t{out.piece_count} * 20, '\0');
  // The same builder as the real file is used, so the size measured is the size written.
  const size_t bytes = build_metainfo(out, probe, std::numeric_limits<int32_t>::max()).size();
  if (bytes > kMaxTorrentFileBytes) {
    return {CreateError::kMetainfoTooLarge,
            wformat(text(kStrMetainfoTooLarge), format_size(bytes, true), format_size(kMaxTorrentFileBytes, true))};
  }
  return {};
}

std::string build_metainfo(const CreatePlan& plan, std::string_view digests, int64_t creation_date) {
  const CreateOptions& o = plan.options;
  const CreateSource& s = plan.source;
  BValue root = BValue::dict();
  const TrackerList trackers = parse_tracker_text(o.trackers);
  // A single URL goes only to announce; announce-list appears only when parse_tracker_text kept
  // tiers, which takes two or more URLs.
  if (!trackers.announce.empty()) root.insert("announce") = utf8_string(trackers.announce);
  if (!trackers.tiers.empty()) {
    BValue& list = root.insert("announce-list");
    list.set_list();
    for (const auto& tier : trackers.tiers) {
      BValue& urls = list.append(BValue::list());
      for (const auto& url : tier) urls.append(utf8_string(url));
    }
  }
  if (!o.comment.empty()) root.insert("comment") = utf8_string(o.comment);
  root.insert("created by").set_string(std::string(kCreatedBy));
  root.insert("creation date").set_integer(creation_date);
  root.insert("encoding").set_string("utf-8");

  BValue& info = root.insert("info");
  info.set_dict();
  // A multi-file torrent lists its files; a single file gives only its length, and name is then
  // the file's own name.
  if (s.multi_file) {
    info.insert("files") = files_list(s);
  } else {
    info.insert("length").set_integer(static_cast<int64_t>(s.total_size));
  }
  info.insert("name") = utf8_string(s.name);
  info.insert("piece length").set_integer(plan.piece_length);
  // Raw digest bytes, piece_count times 20 long.
  info.insert("pieces").set_string(std::string(digests));
  if (o.is_private) info.insert("private").set_integer(1);
  return bencode(root);
}

}  // namespace cx
