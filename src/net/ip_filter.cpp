/*
 * Turns text lines of the form "first-address separator last-address" into IPv4 ranges, merges
 * them into a sorted list of disjoint ranges, and answers lookups with a binary search. load()
 * rereads the file only when its write time differs from the last successful load. It returns the
 * message to show, or nothing when the filter did not change.
 */
#include "net/ip_filter.h"

#include <algorithm>

#include "config/string_table.h"
#include "foundation/format.h"
#include "net/ipv4.h"
#include "platform/files.h"

namespace cx {
namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrFilterLoaded = 280;

constexpr size_t kMaxFilterFileBytes = 256u * 1024 * 1024;

bool token_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

std::optional<std::pair<uint32_t, uint32_t>> parse_line(std::string_view line) {
  if (line.empty() || !token_char(line[0])) return std::nullopt;
  size_t i = 0;
  while (i < line.size() && token_char(line[i])) ++i;
  const std::string_view first = line.substr(0, i);
  // The first character after the first address ends it, whatever it is.
  if (i < line.size()) ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '-')) ++i;
  const size_t start = i;
  while (i < line.size() && token_char(line[i])) ++i;
  if (start == i) return std::nullopt;
  const std::optional<uint32_t> a = parse_ipv4(first), b = parse_ipv4(line.substr(start, i - start));
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> parse_ip_filter(std::string_view text) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  size_t pos = 0;
  // The <= lets a last line without a trailing "\n" be parsed.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (auto r = parse_line(text.substr(pos, end - pos))) out.push_back(*r);
    pos = end + 1;
  }
  return out;
}

void IpFilter::set(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  ranges_.clear();
  for (const auto& r : ranges) {
    if (r.first > r.second) continue;  // blocks nothing
    // Overlapping or adjacent ranges are merged: [1,5] followed by [6,9] gives [1,9], and [1,5]
    // followed by [3,4] stays [1,5]. The UINT32_MAX test keeps the +1 from wrapping.
    if (!ranges_.empty() && (r.first <= ranges_.back().second ||
                             (ranges_.back().second != UINT32_MAX && r.first == ranges_.back().second + 1))) {
      ranges_.back().second = std::max(ranges_.back().second, r.second);
    } else {
      ranges_.push_back(r);
    }
  }
  ranges_.shrink_to_fit();
}

std::optional<std::u16string> IpFilter::load(std::u16string_view path) {
  const std::optional<int64_t> time = file_write_time(path);
  if (!time) {
    loaded_time_.reset();
    if (ranges_.empty()) return std::nullopt;
    ranges_.clear();
    return wformat(cx::text(kStrFilterLoaded), 0);
  }
  // An unchanged write time means the filter already holds this file.
  if (loaded_time_ == time) return std::nullopt;
  ranges_.clear();
  const std::optional<std::string> text = read_whole_file(path, kMaxFilterFileBytes);
  // The old ranges are already gone. loaded_time_ is left as it was, so the next call tries the
  // read again.
  if (!text) return wformat(cx::text(kStrFilterLoaded), 0);
  loaded_time_ = time;
  auto parsed = parse_ip_filter(*text);
  // This is counted before merging, so the message reports parsed lines, not the final number of
  // ranges.
  const size_t entries = parsed.size();
  set(std::move(parsed));
  return wformat(cx::text(kStrFilterLoaded), static_cast<int>(entries));
}

void IpFilter::clear() {
  ranges_.clear();
  loaded_time_.reset();
}

bool IpFilter::blocked(uint32_t ip) const {
  // The search finds the first range starting above ip; since ranges are disjoint and sorted, only
  // the one before it can hold ip. With [10,20] and [30,40], ip 25 steps back to [10,20] and 25 >
  // 20 gives false.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), ip,
                             [](uint32_t a, const std::pair<uint32_t, uint32_t>& r) { return a < r.first; });
  if (it == ranges_.begin()) return false;
  --it;
  return ip <= it->second;
}

}  // namespace cx
