// Shared pieces of the storage tests: a scratch folder and small layouts.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text_encoding.h"
#include "storage/file_layout.h"

namespace cx::test {

// The scratch directory's creation can fail, so callers check ok() before using the path.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/cx-storage-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  // The error_code overload keeps the destructor from throwing, and nothing is removed when
  // creation failed.
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // Copying is disabled because two copies would both remove the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& str() const { return path_; }
  std::u16string wide() const { return decode_utf8(path_); }
  // Joins with '/' and applies no normalization.
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline std::vector<LayoutFile> files_of(const std::vector<std::pair<std::string, uint64_t>>& list) {
  std::vector<LayoutFile> out;
  for (const auto& [name, length] : list) {
    LayoutFile f;
    f.path = decode_utf8(name);
    f.length = length;
    out.push_back(std::move(f));
  }
  return out;
}

inline FileLayout make_layout(const std::u16string& save_path, const std::vector<std::pair<std::string, uint64_t>>& list,
                              uint32_t piece_length = 16384) {
  uint64_t total = 0;
  for (const auto& entry : list) total += entry.second;
  // Rounds up, so a short last piece still counts: 20000 bytes at 16384 give (20000+16383)/16384 =
  // 2 pieces.
  const auto pieces = static_cast<uint32_t>((total + piece_length - 1) / piece_length);
  // A layout counts as multi-file only when the list has more than one entry.
  return FileLayout(save_path, u"t", list.size() > 1, files_of(list), piece_length, pieces);
}

// Bytes that differ from position to position, so misplaced data shows.
inline std::string pattern(size_t length, unsigned seed = 1) {
  std::string s(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // Takes the generator's top byte, since its low bits repeat quickly.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file yields a marker rather than an empty string, so it cannot equal empty
  // expected content.
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream flushes and closes at the end of the statement.
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace cx::test
