// The IP filter: IPv4 ranges read from ipfilter.dat (one "a.b.c.d - e.f.g.h"
// range per line, anything after the second address ignored), consulted
// for every incoming connection and every outgoing attempt.
//
// Threads: loaded and consulted under the engine lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cx {

// The ranges of a file's text, unsorted, in file order. Lines that do not
// begin with two dotted addresses are skipped.
std::vector<std::pair<uint32_t, uint32_t>> parse_ip_filter(std::string_view text);

class IpFilter {
 public:
  // Re-reads `path` when its last-write time changed since the last load.
  // Returns the line to log ("Loaded ipfilter.dat (%d entries)") when the
  // table changed, else nothing.
  std::optional<std::u16string> load(std::u16string_view path);
  // Replaces the table with parsed ranges (what load() does once the file
  // is read); reversed ranges block nothing.
  void set(std::vector<std::pair<uint32_t, uint32_t>> ranges);
  void clear();
  bool blocked(uint32_t ip) const;
  size_t size() const { return ranges_.size(); }

 private:
  // Sorted, and overlapping or touching ranges merged, so that one binary
  // search finds the only range that can hold an address.
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
  std::optional<int64_t> loaded_time_;
};

}  // namespace cx
