// Any bytes as a .torrent file: refused cleanly, or read into a torrent whose
// every file path stays inside its folder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/metainfo.h"
#include "foundation/paths.h"
#include "foundation/sha1.h"

namespace {

bool escapes(std::u16string_view path) {
  if (path.empty() || path.front() == cx::kPathSeparator) return true;
  while (!path.empty()) {
    size_t sep = path.find(cx::kPathSeparator);
    std::u16string_view c = path.substr(0, sep);
    if (cx::is_empty_path_component(c) || c.find(u'\0') != c.npos || c.find(u'\\') != c.npos) return true;
    if (sep == path.npos) break;
    path.remove_prefix(sep + 1);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cx::Metainfo m;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (cx::read_metainfo(in, m) != cx::MetainfoError::kOk) return 0;
  if (m.piece_count == 0 || m.piece_hashes.size() != size_t{m.piece_count} * 20) std::abort();
  if (m.total_size >= cx::kMaxTorrentSize) std::abort();
  if (escapes(m.name)) std::abort();
  // The bytes served to peers asking for the metadata are the hashed ones.
  if (!m.has_info_bytes() || cx::sha1(m.info_slice(0, m.info_size())) != m.info_hash.bytes) std::abort();
  for (const auto& f : m.files) {
    if (escapes(f.path)) std::abort();
  }
  return 0;
}
