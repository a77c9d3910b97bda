/*
 * Implements the info command: run_info takes one .torrent path and an optional --json, loads the
 * file into a Metainfo and prints it on stdout either as an aligned text report or as a single
 * JSON object. Both renderers skip padding entries and give each file its path relative to the
 * save folder through full_path. Load failures go to stderr with exit status 1. binary_size lies
 * outside the unnamed namespace so that other commands, such as create, use it too.
 */
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "app/add_torrent.h"
#include "engine/metainfo.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/render.h"
#include "foundation/text_encoding.h"
#include "main/cli.h"

namespace cx::cli {
namespace {

std::string utf8(std::u16string_view w) { return wide_to_utf8(w); }

void json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += format("\\u%.4x", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// The path of a file relative to the save folder.
std::u16string full_path(const Metainfo& m, const MetainfoFile& f) {
  // A single-file torrent's entry path is used alone; otherwise the torrent's name is joined in
  // front as the enclosing folder.
  return m.single_file ? f.path : path_join(m.name, f.path);
}

std::string render_json(const Metainfo& m) {
  std::string out = "{\"name\":";
  json_string(out, utf8(m.name));
  out += format(",\"info_hash\":\"%s\",\"piece_length\":%u,\"piece_count\":%u,\"total_size\":%Lu",
                m.info_hash.hex(), m.piece_length, m.piece_count, m.total_size);
  out += format(",\"private\":%s,\"creation_date\":%u,\"comment\":", m.is_private ? "true" : "false",
                m.creation_date);
  // A missing comment is JSON null, while an empty one is written as an empty string; the text
  // report omits both.
  if (m.comment) {
    json_string(out, utf8(*m.comment));
  } else {
    out += "null";
  }
  out += ",\"trackers\":[";
  // One array per tier, each holding its URLs, e.g. [["a","b"],["c"]] for two tiers.
  for (size_t t = 0; t < m.trackers.size(); ++t) {
    out += t ? ",[" : "[";
    for (size_t u = 0; u < m.trackers[t].size(); ++u) {
      if (u) out.push_back(',');
      json_string(out, utf8(m.trackers[t][u]));
    }
    out.push_back(']');
  }
  out += "],\"files\":[";
  // Puts a comma before every written entry but the first, which the loop index cannot do since
  // padding entries are skipped.
  bool first = true;
  for (const MetainfoFile& f : m.files) {
    if (f.pad) continue;  // padding is no file
    out += first ? "{\"path\":" : ",{\"path\":";
    first = false;
    json_string(out, utf8(full_path(m, f)));
    out += format(",\"length\":%Lu}", f.length);
  }
  out += "]}\n";
  return out;
}

}  // namespace

// Sizes in binary units, named as such (the window's size texts say "kB"
// and "MB" for multiples of 1024).
std::string binary_size(uint64_t bytes) {
  // Exact below 1024 bytes; above, it divides by 1024 until the value is under 1024 or the unit is
  // EiB, e.g. 1536 gives 1.5 KiB and 1048576 gives 1.0 MiB.
  if (bytes < 1024) return format("%Lu B", bytes);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

namespace {

std::string render_text(const Metainfo& m) {
  std::string out;
  out += format("Name:          %s\n", utf8(m.name));
  out += format("Info-hash:     %s\n", m.info_hash.hex());
  out += format("Piece length:  %u\n", m.piece_length);
  out += format("Pieces:        %u\n", m.piece_count);
  out += format("Total size:    %Lu (%s)\n", m.total_size, binary_size(m.total_size));
  out += format("Private:       %s\n", m.is_private ? "yes" : "no");
  // A creation date of 0 is shown as unknown.
  if (m.creation_date) {
    out += format("Created:       %s (%u)\n", utf8(format_date(m.creation_date)), m.creation_date);
  } else {
    out += "Created:       unknown\n";
  }
  if (m.comment && !m.comment->empty()) out += format("Comment:       %s\n", utf8(*m.comment));
  out += "Trackers:\n";
  for (size_t t = 0; t < m.trackers.size(); ++t) {
    for (size_t u = 0; u < m.trackers[t].size(); ++u) {
      // The tier number stands on the first URL of each tier; the others are indented under it.
      out += u == 0 ? format("  tier %-3u %s\n", static_cast<uint32_t>(t + 1), utf8(m.trackers[t][u]))
                    : format("           %s\n", utf8(m.trackers[t][u]));
    }
  }
  // The count excludes padding so that it matches the list printed below.
  const auto shown = std::count_if(m.files.begin(), m.files.end(), [](const MetainfoFile& f) { return !f.pad; });
  out += format("Files (%u):\n", static_cast<uint32_t>(shown));
  for (const MetainfoFile& f : m.files) {
    if (f.pad) continue;
    out += format("  %15Lu  %s\n", f.length, utf8(full_path(m, f)));
  }
  return out;
}

}  // namespace

int run_info(std::span<const std::string_view> args) {
  std::string_view file;
  bool json = false;
  for (std::string_view a : args) {
    if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "corvexia-cli info: unknown option '%.*s'\n", static_cast<int>(a.size()), a.data());
      return bad_usage("info");
    } else if (file.empty()) {
      file = a;
    } else {
      return bad_usage("info");
    }
  }
  if (file.empty()) return bad_usage("info");
  // The argument bytes are decoded as UTF-8 whatever the system's code page.
  const std::u16string path = decode_multibyte(kCodePageUtf8, file);
  Metainfo m;
  MetainfoError e = load_torrent_file(path, m);
  if (e != MetainfoError::kOk) {
    // The path as given, so that a wrong folder shows; for a file that
    // cannot be read, the system's reason rather than a general one.
    const std::string why = e == MetainfoError::kUnreadableFile ? utf8(read_failure_words(path, kMaxTorrentFileBytes))
                                                                : std::string(metainfo_error_text(e));
    std::fprintf(stderr, "Unable to load \"%s\"! (%s)\n", utf8(path).c_str(), why.c_str());
    return 1;
  }
  std::string out = json ? render_json(m) : render_text(m);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace cx::cli
