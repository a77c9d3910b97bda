#include "rss/release_name.h"

#include <array>
#include <climits>
#include <cstring>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

constexpr std::u16string_view kQualityNames[kRssQualityCount] = {u"HDTV",  u"TVRip",  u"DVDRip", u"SVCD",
                                                                 u"DSRip", u"DVBRip", u"PDTV"};

namespace word_flag {
constexpr uint8_t kSkipGroup = 1;  // a following "-GROUP" goes too
constexpr uint8_t kEndOfName = 2;  // the name is over once it has a few words
constexpr uint8_t kProper = 4;
constexpr uint8_t kWhole = 8;  // only as a whole token: "web" is not the start of "Webster"
// Only past the episode or a resolution: "The.Web.Of.Lies" keeps its "Web".
constexpr uint8_t kLate = 16;
constexpr uint8_t kResolution = 32;
}  // namespace word_flag

struct KnownWord {
  std::string_view word;
  uint8_t quality;
  uint8_t flags;
};

// Tested in this order, as prefixes of the text after a separator.
constexpr KnownWord kKnownWords[] = {
    {"hdtv", 1, word_flag::kSkipGroup},
    {"tvrip", 2, word_flag::kSkipGroup},
    {"dvdrip", 3, word_flag::kSkipGroup},
    {"dvbrip", 6, word_flag::kSkipGroup},
    {"dsrip", 5, word_flag::kSkipGroup},
    {"dsr", 5, word_flag::kSkipGroup},
    {"svcd", 4, word_flag::kSkipGroup},
    {"pdtv", 7, word_flag::kSkipGroup},
    {"ac3.5.1", 0, 0},
    {"ws", 0, 0},
    {"proper", 0, word_flag::kProper},
    {"xvid", 0, word_flag::kSkipGroup | word_flag::kEndOfName},
    // Today's names: resolution, source and codec say nothing of the show.
    // Longer spellings before their prefixes.
    {"2160p", 0, word_flag::kWhole | word_flag::kResolution},
    {"1080p", 0, word_flag::kWhole | word_flag::kResolution},
    {"1080i", 0, word_flag::kWhole | word_flag::kResolution},
    {"720p", 0, word_flag::kWhole | word_flag::kResolution},
    {"576p", 0, word_flag::kWhole | word_flag::kResolution},
    {"480p", 0, word_flag::kWhole | word_flag::kResolution},
    {"web-dl", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"webrip", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"web", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"bluray", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"blu-ray", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"bdrip", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"brrip", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"x264", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"x265", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"h.264", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"h.265", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"h264", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"h265", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"hevc", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"10bit", 0, word_flag::kWhole | word_flag::kLate},
    {"aac2.0", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
    {"aac", 0, word_flag::kSkipGroup | word_flag::kWhole | word_flag::kLate},
};
// With an end-of-name word, the name stops once more separators than this
// have been copied.
constexpr int kEndOfNameSeparators = 2;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// What the C library's number readers skip.
bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The byte at `i`, or NUL past the end: the text is a C string to this code.
char at(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// Leading white space, a sign, at least one digit. Saturates at the 32-bit
// range instead of wrapping.
std::optional<int32_t> read_number(std::string_view s, size_t& i) {
  size_t j = i;
  while (is_c_space(at(s, j))) ++j;
  bool negative = false;
  if (at(s, j) == '+' || at(s, j) == '-') negative = s[j++] == '-';
  if (!is_digit(at(s, j))) return std::nullopt;
  int64_t v = 0;
  for (; is_digit(at(s, j)); ++j) {
    if (v <= INT32_MAX) v = v * 10 + (s[j] - '0');
  }
  i = j;
  if (negative) return v > INT32_MAX ? INT32_MIN : static_cast<int32_t>(-v);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

std::optional<size_t> match_at(std::string_view s, size_t i, std::string_view pattern, std::span<int32_t> outputs) {
  size_t next_output = 0;
  for (const char p : pattern) {
    const char c = at(s, i);
    if (p == '.') {
      if (c != '\0') return std::nullopt;
    } else if (p == 'd') {
      if (!is_digit(c)) return std::nullopt;
      ++i;
    } else if (p == 'n') {
      if (next_output >= outputs.size()) return std::nullopt;
      const std::optional<int32_t> v = read_number(s, i);
      if (!v) return std::nullopt;
      outputs[next_output++] = *v;
    } else if (p == 'p') {
      if (!is_release_separator(c)) return std::nullopt;
      if (c != '\0') ++i;
    } else if (p >= 'A' && p <= 'Z') {
      if (lower(c) != lower(p)) return std::nullopt;
      ++i;
    } else {
      if (c != p || c == '\0') return std::nullopt;
      ++i;
    }
  }
  return i;
}

bool starts_with_ignore_case(std::string_view s, size_t i, std::string_view word) {
  for (size_t k = 0; k < word.size(); ++k) {
    if (lower(at(s, i + k)) != word[k]) return false;
  }
  return true;
}

// "dd.dd.dd": a date in the name, kept as it is.
bool is_date_form(std::string_view s, size_t i) {
  return is_digit(at(s, i)) && is_digit(at(s, i + 1)) && at(s, i + 2) == '.' && is_digit(at(s, i + 3)) &&
         is_digit(at(s, i + 4)) && at(s, i + 5) == '.' && is_digit(at(s, i + 6)) && is_digit(at(s, i + 7));
}

// The number forms "nXnp" and "np" begin with a number, which skips white
// space; so their result at a position inside a run of white space is their
// result at the run's end. Remembering that end and the last failures keeps
// a title full of spaces linear instead of rescanning the run at every one.
class NumberForms {
 public:
  explicit NumberForms(std::string_view s) : s_(s) {}

  std::optional<size_t> season_x_episode(size_t i, int32_t (&out)[2]) { return cached(i, "nXnp", out, x_); }
  std::optional<size_t> number(size_t i, int32_t (&out)[2]) { return cached(i, "np", out, n_); }

 private:
  struct Memo {
    size_t at = SIZE_MAX;
    std::optional<size_t> end;
    int32_t out[2] = {0, 0};
  };

  size_t space_end(size_t i) {
    if (i >= run_begin_ && i < run_end_) return run_end_;
    size_t j = i;
    while (is_c_space(at(s_, j))) ++j;
    run_begin_ = i;
    run_end_ = j;
    return j;
  }

  std::optional<size_t> cached(size_t i, std::string_view pattern, int32_t (&out)[2], Memo& m) {
    const size_t q = space_end(i);
    if (m.at != q) {
      m.at = q;
      m.end = match_at(s_, q, pattern, m.out);
    }
    out[0] = m.out[0];
    out[1] = m.out[1];
    return m.end;
  }

  std::string_view s_;
  size_t run_begin_ = 0, run_end_ = 0;
  Memo x_, n_;
};

const KnownWord* known_word_at(std::string_view s, size_t i, bool past_name) {
  for (const KnownWord& w : kKnownWords) {
    if (!starts_with_ignore_case(s, i, w.word)) continue;
    if ((w.flags & word_flag::kWhole) && !is_release_separator(at(s, i + w.word.size()))) continue;
    if ((w.flags & word_flag::kLate) && !past_name) continue;
    return &w;
  }
  return nullptr;
}

}  // namespace

std::u16string_view rss_quality_name(int quality) {
  if (quality < 1 || quality > kRssQualityCount) return {};
  return kQualityNames[quality - 1];
}

bool is_release_separator(char c) {
  return c == '\0' || c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
}

std::optional<size_t> match_pattern(std::string_view text, std::string_view pattern, std::span<int32_t> outputs) {
  return match_at(text, 0, pattern, outputs);
}

ReleaseInfo parse_release_name(std::string& title) {
  if (const size_t nul = title.find('\0'); nul != std::string::npos) title.resize(nul);
  std::string& t = title;  // read ahead of `out`, which is written behind
  const bool has_space = t.find(' ') != std::string::npos;
  bool has_upper = false;
  for (char c : t) has_upper |= c >= 'A' && c <= 'Z';

  ReleaseInfo info;
  std::string out;
  out.reserve(t.size());
  NumberForms forms(t);
  int copied_separators = 0;
  bool seen_resolution = false;
  size_t i = 0;
  auto past_name = [&] { return info.season != 0 || info.episode != 0 || seen_resolution; };
  // Steps over a known word that starts at `from` (and its "-GROUP" tags);
  // true when the name ends there.
  auto skip_word = [&](const KnownWord& w, size_t from) {
    if (w.flags & word_flag::kResolution) seen_resolution = true;
    if (w.quality != 0) info.quality = w.quality;
    if (w.flags & word_flag::kProper) info.proper = true;
    i = from + w.word.size();
    if (w.flags & word_flag::kSkipGroup) {
      while (at(t, i) == '-') {
        ++i;
        while (!is_release_separator(at(t, i))) ++i;
      }
    }
    if (at(t, i) == ')' || at(t, i) == ']') ++i;
    return (w.flags & word_flag::kEndOfName) && copied_separators > kEndOfNameSeparators;
  };
  while (i < t.size()) {
    if (info.season == 0 && lower(t[i]) == 's') {
      size_t j = i + 1;
      if (starts_with_ignore_case(t, j, "eason")) j += 5;
      if (const std::optional<int32_t> n = read_number(t, j)) {
        info.season = static_cast<uint16_t>(*n);
        i = j;
      }
    }
    if (info.episode == 0 && lower(at(t, i)) == 'e') {
      size_t j = i + 1;
      if (starts_with_ignore_case(t, j, "pisode")) j += 6;
      if (const std::optional<int32_t> n = read_number(t, j)) {
        info.episode = static_cast<uint16_t>(*n);
        i = j;
        if (at(t, i) == '-' && lower(at(t, i + 1)) == 'e') {
          size_t k = i + 2;
          if (const std::optional<int32_t> end = read_number(t, k)) {
            info.episode_end = static_cast<uint16_t>(*end);
            i = k;
          }
        }
      }
    }
    if (is_date_form(t, i)) {
      out.append(t, i, 8);
      i += 8;
      continue;
    }
    int32_t nums[2] = {0, 0};
    if (info.season == 0 && info.episode == 0) {
      if (const std::optional<size_t> end = forms.season_x_episode(i, nums)) {
        info.season = static_cast<uint16_t>(nums[0]);
        info.episode = static_cast<uint16_t>(nums[1]);
        i = *end;
        continue;
      }
      if (const std::optional<size_t> end = forms.number(i, nums);
          end && nums[0] >= 100 && nums[0] < 500 && nums[0] % 100 <= 24) {
        info.season = static_cast<uint16_t>(nums[0] / 100);
        info.episode = static_cast<uint16_t>(nums[0] % 100);
        i = *end;
        continue;
      }
    }
    // A number form took the separator before a word of today's names.
    if (i > 0 && is_release_separator(t[i - 1])) {
      if (const KnownWord* w = known_word_at(t, i, past_name()); w && (w->flags & word_flag::kWhole)) {
        if (skip_word(*w, i)) break;
        continue;
      }
    }
    if (!has_upper && at(t, i) >= 'a' && at(t, i) <= 'z') t[i] = static_cast<char>(t[i] - 32);
    while (i < t.size() && !is_release_separator(t[i])) out.push_back(t[i++]);
    if (i >= t.size()) break;

    const char sep = t[i];
    if (const KnownWord* w = known_word_at(t, i + 1, past_name())) {
      if (skip_word(*w, i + 1)) break;
      continue;
    }
    if (sep == '.' && !has_space) {
      out.push_back(' ');
      ++copied_separators;
      ++i;
      continue;
    }
    if (sep == '[') {
      size_t j = i + 1;
      while (is_letter(at(t, j))) ++j;
      if (j > i + 1 && at(t, j) == ']') {
        i = j + 1;
        continue;
      }
    }
    out.push_back(sep);
    ++copied_separators;
    ++i;
  }
  title = std::move(out);
  return info;
}

std::optional<EpisodeRange> parse_episode_filter(std::u16string_view text) {
  const std::string ansi = wide_to_ansi(text);
  if (ansi.empty()) return std::nullopt;
  int32_t n[3] = {0, 0, 0};
  for (std::string_view single : {"SnEn.", "nXn."}) {
    if (match_pattern(ansi, single, n)) return EpisodeRange{n[0], n[1], n[1]};
  }
  for (std::string_view range : {"nXn-n.", "SnEn-n.", "SnEn-En."}) {
    if (match_pattern(ansi, range, n)) {
      if (n[2] >= n[1]) return EpisodeRange{n[0], n[1], n[2]};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace cx
