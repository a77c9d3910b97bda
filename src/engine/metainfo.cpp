#include "engine/metainfo.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "config/string_table.h"
#include "engine/unique_file_paths.h"
#include "foundation/bvalue.h"
#include "foundation/paths.h"
#include "foundation/string_ops.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx {
namespace {

// A torrent may suggest DHT contacts; a few are plenty to join the network.
constexpr size_t kMaxTorrentDhtNodes = 8;
// The string table's number of the text shown from here.
constexpr size_t kStrV2OnlyUnsupported = 592;

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

uint32_t leading_decimal(std::string_view s) {
  uint32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

void read_trackers(const BValue& root, TrackerTiers& tiers) {
  if (const BList* list = root.get_list("announce-list")) {
    for (const BValue& tier : *list) {
      if (!tier.is_list()) continue;
      std::optional<size_t> index;
      for (const BValue& url : tier.as_list()) {
        if (!url.is_string()) continue;
        index = append_tracker_url(tiers, std::u16string(trim_blanks(*url.to_text(kCodePageAuto))), index);
      }
    }
    return;
  }
  if (auto url = root.get_text("announce", kCodePageAuto)) {
    append_tracker_url(tiers, std::u16string(trim_blanks(*url)), std::nullopt);
  }
}

void read_dht_nodes(const BValue& root, std::vector<DhtContact>& nodes) {
  const BList* list = root.get_list("nodes");
  if (!list) return;
  for (const BValue& node : *list) {
    if (nodes.size() >= kMaxTorrentDhtNodes) break;
    if (!node.is_list() || node.as_list().size() != 2) continue;
    const BValue& host = node.as_list()[0];
    const BValue& port = node.as_list()[1];
    if (!host.is_string() || !port.is_integer()) continue;
    if (port.as_integer() < 1 || port.as_integer() > 65535) continue;
    nodes.push_back({host.as_string(), static_cast<uint16_t>(port.as_integer())});
  }
}

uint32_t read_code_page(const BValue& root) {
  const BValue* enc = root.find("encoding");
  if (!enc) return kCodePageAuto;
  if (enc->is_integer()) return static_cast<uint32_t>(enc->as_integer());
  if (enc->is_string()) return code_page_from_name(enc->as_string());
  return kCodePageAuto;
}

// A name that would name no file, or the folder above, gets a placeholder.
std::u16string safe_name(std::u16string_view name, const InfoHash& hash) {
  if (is_empty_path_component(name)) {
    std::string hex = hash.hex();
    return std::u16string(hex.begin(), hex.end());
  }
  return sanitize_path_component(name);
}

bool read_length(const BValue& dict, uint64_t& out) {
  int64_t length = dict.get_int64("length", 0);
  if (length < 0) return false;
  out = static_cast<uint64_t>(length);
  return true;
}

// A file entry's "attr" string names a symbolic link ('l'): the link takes no
// room in the pieces, whatever "length" says. Pad files ('p') are zeros inside
// the pieces; other attributes change nothing here.
bool has_attribute(const BValue& entry, char letter) {
  const std::optional<std::string_view> attr = entry.get_string("attr");
  return attr && attr->find(letter) != std::string_view::npos;
}
bool is_link_entry(const BValue& entry) { return has_attribute(entry, 'l'); }

// Padding is never written, so its name only has to tell it apart; writers
// that leave the path out are common enough to accept.
std::u16string pad_path(uint64_t length) {
  const std::string digits = std::to_string(length);
  return u".pad/" + std::u16string(digits.begin(), digits.end());
}

MetainfoError read_file_entry(const BValue& entry, bool utf8_names, uint32_t code_page, MetainfoFile& out) {
  if (!entry.is_dict()) return MetainfoError::kBadFileEntry;
  if (!read_length(entry, out.length)) return MetainfoError::kBadFileLength;
  out.pad = has_attribute(entry, 'p');
  const BList* components = utf8_names ? entry.get_list("path.utf-8") : nullptr;
  uint32_t path_code_page = kCodePageUtf8;
  if (!components) {
    components = entry.get_list("path");
    path_code_page = code_page;
  }
  if ((!components || components->empty()) && out.pad) {
    out.path = pad_path(out.length);
    return MetainfoError::kOk;
  }
  if (!components || components->empty()) return MetainfoError::kBadPath;
  for (const BValue& c : *components) {
    if (!c.is_string()) return MetainfoError::kBadPath;
    std::u16string component = *c.to_text(path_code_page);
    if (is_empty_path_component(component)) continue;
    if (!out.path.empty()) out.path.push_back(kPathSeparator);
    out.path += sanitize_path_component(component);
  }
  // Every component was dropped: the file still needs a name of its own
  // rather than the torrent's folder.
  if (out.path.empty()) out.path.assign(1, u'_');
  return MetainfoError::kOk;
}

MetainfoError read_into(std::string_view bytes, Metainfo& out);

}  // namespace

const char* metainfo_error_text(MetainfoError e) {
  switch (e) {
    case MetainfoError::kOk: return "ok";
    case MetainfoError::kNotBencoded: return "not bencoded";
    case MetainfoError::kNotDictionary: return "top level is not a dictionary";
    case MetainfoError::kNoInfo: return "no info dictionary";
    case MetainfoError::kDuplicateInfo: return "more than one info key";
    case MetainfoError::kInfoNotDictionary: return "info is not a dictionary";
    case MetainfoError::kBadPieceLength: return "bad piece length";
    case MetainfoError::kNoName: return "no name";
    case MetainfoError::kBadFileEntry: return "bad file entry";
    case MetainfoError::kBadPath: return "bad file path";
    case MetainfoError::kBadFileLength: return "bad file length";
    case MetainfoError::kTooLarge: return "total size too large";
    case MetainfoError::kBadPieceCount: return "bad piece count";
    case MetainfoError::kBadPieces: return "pieces do not match the piece count";
    case MetainfoError::kUnreadableFile: return "file cannot be read";
    case MetainfoError::kV2Only: return "v2-only torrents are not supported yet";
  }
  return "unknown";
}

std::u16string metainfo_error_words(MetainfoError e) {
  if (e == MetainfoError::kV2Only) return std::u16string(text(kStrV2OnlyUnsupported));
  return decode_utf8(metainfo_error_text(e));
}

uint32_t code_page_from_name(std::string_view name) {
  if (ascii_istarts_with(name, "windows-")) return leading_decimal(name.substr(8));
  if (ascii_istarts_with(name, "cp")) return leading_decimal(name.substr(2));
  static constexpr struct {
    std::string_view name;
    uint32_t code_page;
  } kTable[] = {
      {"utf-8", kCodePageUtf8}, {"utf8", kCodePageUtf8}, {"ansi", kCodePageAuto}, {"big5", 950},
      {"korean", 949},          {"uhc", 949},            {"chinese", 936},       {"gb2312", 936},
      {"gbk", 936},             {"japanese", 932},       {"shift-jis", 932},
  };
  for (const auto& row : kTable) {
    if (ascii_iequals(name, row.name)) return row.code_page;
  }
  return kCodePageAuto;
}

size_t append_tracker_url(TrackerTiers& tiers, std::u16string url, std::optional<size_t> tier) {
  if (!tier || *tier >= tiers.size()) {
    tiers.emplace_back();
    tier = tiers.size() - 1;
  }
  tiers[*tier].push_back(std::move(url));
  return *tier;
}

void merge_trackers(TrackerTiers& existing, const TrackerTiers& incoming) {
  auto known = [&](const std::u16string& url) {
    return std::any_of(existing.begin(), existing.end(), [&](const std::vector<std::u16string>& t) {
      return std::find(t.begin(), t.end(), url) != t.end();
    });
  };
  for (const auto& tier : incoming) {
    std::optional<size_t> index;
    for (const auto& url : tier) {
      if (!known(url)) index = append_tracker_url(existing, url, index);
    }
  }
}

size_t Metainfo::info_size() const {
  return info_head.size() + (info_holds_pieces ? piece_hashes.size() : 0) + info_tail.size();
}

std::string Metainfo::info_slice(size_t offset, size_t length) const {
  std::string out;
  const std::string_view empty;
  const std::string_view parts[] = {info_head, info_holds_pieces ? std::string_view(piece_hashes) : empty, info_tail};
  for (std::string_view part : parts) {
    if (length == 0) break;
    if (offset >= part.size()) {
      offset -= part.size();
      continue;
    }
    const std::string_view take = part.substr(offset, length);
    out += take;
    length -= take.size();
    offset = 0;
  }
  return out;
}

namespace {

// Where the string value of the info dictionary's own "pieces" key starts,
// found by walking the dictionary's keys (a search for the bytes could be
// led astray by a crafted file).
std::optional<size_t> pieces_offset(std::string_view info, std::string_view pieces) {
  if (info.empty() || info[0] != 'd') return std::nullopt;
  size_t pos = 1;
  auto read_string = [&](std::string_view& out) {
    const size_t colon = info.find(':', pos);
    if (colon == std::string_view::npos || colon == pos || colon - pos > 10) return false;
    uint64_t n = 0;
    for (size_t i = pos; i < colon; ++i) {
      if (info[i] < '0' || info[i] > '9') return false;
      n = n * 10 + static_cast<uint64_t>(info[i] - '0');
    }
    if (n > info.size() - colon - 1) return false;
    out = info.substr(colon + 1, n);
    pos = colon + 1 + n;
    return true;
  };
  while (pos < info.size() && info[pos] != 'e') {
    std::string_view key;
    if (!read_string(key)) return std::nullopt;
    if (key == "pieces") {
      std::string_view value;
      if (!read_string(value) || value != pieces) return std::nullopt;
      return static_cast<size_t>(value.data() - info.data());
    }
    BValue skipped;
    const std::optional<size_t> used = bdecode(info.substr(pos), skipped);
    if (!used) return std::nullopt;
    pos += *used;
  }
  return std::nullopt;
}

void keep_info_bytes(std::string_view info, Metainfo& out) {
  if (const std::optional<size_t> at = pieces_offset(info, out.piece_hashes)) {
    out.info_head.assign(info.substr(0, *at));
    out.info_tail.assign(info.substr(*at + out.piece_hashes.size()));
    out.info_holds_pieces = true;
  } else {
    out.info_head.assign(info);
  }
}

MetainfoError read_into(std::string_view bytes, Metainfo& out) {
  BValue root;
  BInfoSpan span;
  if (!bdecode(bytes, root, &span)) return MetainfoError::kNotBencoded;
  if (!root.is_dict()) return MetainfoError::kNotDictionary;
  if (span.occurrences == 0) return MetainfoError::kNoInfo;
  // The hashed bytes and the dictionary read must be the same value.
  if (span.occurrences > 1) return MetainfoError::kDuplicateInfo;

  out.info_hash.bytes = sha1(bytes.substr(span.begin, span.end - span.begin));
  read_trackers(root, out.trackers);
  read_dht_nodes(root, out.dht_nodes);
  out.code_page = read_code_page(root);
  out.creation_date = static_cast<uint32_t>(root.get_int32("creation date", 0));
  out.comment = root.get_text("comment", out.code_page);

  const BValue* info = root.get_dict_value("info");
  if (!info) return MetainfoError::kInfoNotDictionary;

  // A torrent of the second version alone describes its files and hashes in
  // a "file tree" and "piece layers" this client does not read; a hybrid
  // also has the first version's keys and is read through them.
  if (!info->find("pieces") && (info->get_int64("meta version", 1) >= 2 || info->find("file tree"))) {
    return MetainfoError::kV2Only;
  }

  // Checked in 64 bits so that a value past 2^32 cannot pass as a small one.
  int64_t piece_length = info->get_int64("piece length", 0);
  if (piece_length < kMinPieceLength || piece_length > kMaxPieceLength) return MetainfoError::kBadPieceLength;
  out.piece_length = static_cast<uint32_t>(piece_length);
  out.is_private = info->get_int64("private", 0) != 0;

  std::optional<std::u16string> name;
  bool utf8_names = false;
  if (auto utf8 = info->get_string("name.utf-8")) {
    name = decode_multibyte(kCodePageUtf8, *utf8);
    utf8_names = true;
  } else {
    name = info->get_text("name", out.code_page);
  }
  if (!name) return MetainfoError::kNoName;

  uint64_t total = 0;
  if (const BList* files = info->get_list("files")) {
    out.name = safe_name(trim_blanks(*name), out.info_hash);
    out.files.reserve(files->size());
    for (const BValue& entry : *files) {
      // A link is no file to write and no data to fetch; making it would let
      // a torrent point a path of ours anywhere.
      if (entry.is_dict() && is_link_entry(entry)) continue;
      MetainfoFile file;
      MetainfoError e = read_file_entry(entry, utf8_names, out.code_page, file);
      if (e != MetainfoError::kOk) return e;
      // Summed with a bound check at every step, so no total can wrap.
      if (file.length >= kMaxTorrentSize - total) return MetainfoError::kTooLarge;
      total += file.length;
      out.files.push_back(std::move(file));
    }
    make_file_paths_unique(out.files);
  } else {
    out.single_file = true;
    out.name = safe_name(*name, out.info_hash);
    MetainfoFile file{out.name, 0};
    if (!read_length(*info, file.length)) return MetainfoError::kBadFileLength;
    if (file.length >= kMaxTorrentSize) return MetainfoError::kTooLarge;
    total = file.length;
    out.files.push_back(std::move(file));
  }
  out.total_size = total;

  uint64_t count = (total + out.piece_length - 1) / out.piece_length;
  if (count < 1 || count > kMaxPieceCount) return MetainfoError::kBadPieceCount;
  out.piece_count = static_cast<uint32_t>(count);

  auto pieces = info->get_string_exact("pieces", count * 20);
  if (!pieces) return MetainfoError::kBadPieces;
  out.piece_hashes.assign(*pieces);
  keep_info_bytes(bytes.substr(span.begin, span.end - span.begin), out);
  return MetainfoError::kOk;
}

}  // namespace

MetainfoError read_metainfo(std::string_view bytes, Metainfo& out) {
  // Either a complete result or none: `out` is only replaced on success.
  Metainfo m;
  MetainfoError e = read_into(bytes, m);
  if (e == MetainfoError::kOk) out = std::move(m);
  return e;
}

MetainfoError load_torrent_file(std::u16string_view path, Metainfo& out) {
  auto bytes = read_whole_file(path, kMaxTorrentFileBytes);
  if (!bytes) return MetainfoError::kUnreadableFile;
  return read_metainfo(*bytes, out);
}

}  // namespace cx
