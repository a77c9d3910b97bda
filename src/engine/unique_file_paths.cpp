#include "engine/unique_file_paths.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/paths.h"

namespace cx {
namespace {

// Where the counter goes: before the last dot of the final component, unless
// that dot starts the component (".profile" has no extension).
size_t extension_start(std::u16string_view path) {
  const size_t slash = path.rfind(kPathSeparator);
  const size_t name_start = slash == std::u16string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos || dot <= name_start) return path.size();
  return dot;
}

std::u16string decimal(uint64_t n) {
  std::u16string s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return s;
}

}  // namespace

void make_file_paths_unique(std::vector<MetainfoFile>& files) {
  // Folders first: a file may not take the name of a folder any file needs,
  // whichever of them comes first.
  std::unordered_set<std::u16string> taken;
  taken.reserve(files.size() * 2);
  for (const MetainfoFile& f : files) {
    if (f.pad) continue;  // padding never reaches the disk
    const std::u16string& p = f.path;
    for (size_t at = p.find(kPathSeparator); at != std::u16string::npos; at = p.find(kPathSeparator, at + 1)) {
      taken.insert(p.substr(0, at));
    }
  }
  // The next counter to try per clashing path, so that many files of one
  // name cost one pass, not a search from 1 for each.
  std::unordered_map<std::u16string, uint64_t> next_counter;
  for (MetainfoFile& f : files) {
    std::u16string& p = f.path;
    if (f.pad || taken.insert(p).second) continue;
    const size_t ext = extension_start(p);
    uint64_t& counter = next_counter[p];
    std::u16string renamed;
    do {
      ++counter;
      renamed = p.substr(0, ext) + u'.' + decimal(counter) + p.substr(ext);
    } while (!taken.insert(renamed).second);
    p = std::move(renamed);
  }
}

}  // namespace cx
