/*
 * Holds the flag table: codes_ lists each flag's code by index, keys_ maps both two-letter code
 * keys and numeric country codes to that index, and domains_ is a sorted list of domain-to-code
 * pairs. Lookups by number, code or host name all end in keys_; a host name is first reduced to a
 * two-letter code from its last label, with .com and .net names routed through domains_.
 * apply_flags_conf can replace the codes and numbers with codes alone, and it always replaces the
 * domain list.
 */
#include "engine/country_table.h"

#include <algorithm>
#include <optional>

#include "foundation/string_ops.h"
#include "platform/files.h"

namespace cx {
namespace {

struct BuiltInCountry {
  const char* code;
  int number;
};

// The order is the order of the flag pictures. UK stands for the United
// Kingdom (826) and 00 for "no country".
constexpr BuiltInCountry kBuiltIn[kBuiltInCountryCount] = {
    {"AR", 32},  {"AT", 40},  {"AU", 36},  {"AW", 533}, {"BE", 56},  {"BG", 100}, {"BR", 76},  {"CA", 124},
    {"CH", 756}, {"CL", 152}, {"CN", 156}, {"CO", 170}, {"CZ", 203}, {"DE", 276}, {"DK", 208}, {"EE", 233},
    {"ES", 724}, {"FI", 246}, {"FR", 250}, {"GR", 300}, {"HK", 344}, {"HR", 191}, {"HU", 348}, {"ID", 360},
    {"IE", 372}, {"IL", 376}, {"IN", 356}, {"IS", 352}, {"IT", 380}, {"JP", 392}, {"KR", 410}, {"LT", 440},
    {"LU", 442}, {"LV", 428}, {"MA", 504}, {"MG", 450}, {"MX", 484}, {"MY", 458}, {"NL", 528}, {"NO", 578},
    {"NZ", 554}, {"PE", 604}, {"PL", 616}, {"PT", 620}, {"RO", 642}, {"RU", 643}, {"SA", 682}, {"SE", 752},
    {"SG", 702}, {"SI", 705}, {"SK", 703}, {"TH", 764}, {"TN", 788}, {"TR", 792}, {"TW", 158}, {"UA", 804},
    {"UK", 826}, {"US", 840}, {"00", 0},   {"YU", 891}, {"ZA", 710},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Adds the 61 built-in entries in order, so each flag index equals its position in kBuiltIn.
CountryTable::CountryTable() {
  for (const BuiltInCountry& c : kBuiltIn) add(c.code, c.number);
}

int CountryTable::code_key(std::string_view code) {
  const int first = code.empty() ? 0 : static_cast<unsigned char>(code[0]);
  const int second = code.size() < 2 ? 0 : static_cast<unsigned char>(code[1]);
  // Example: "AR" gives 65 * 256 + 82 = 16722; a one-letter code has 0 as its low byte.
  return first * 256 + second;
}

// emplace leaves an existing key alone, so a code or number registered twice keeps its first flag
// index, while codes_ still gains a slot for the later one.
void CountryTable::add(std::string_view code, int number) {
  const int index = static_cast<int>(codes_.size());
  codes_.emplace_back(code);
  keys_.emplace(code_key(code), index);
  // A negative number registers the code only; flags.conf entries are added this way.
  if (number >= 0) keys_.emplace(number, index);
}

// Searches the shared key map, so it also answers code keys; index_of_code relies on that.
int CountryTable::index_of_number(int country_number) const {
  auto it = keys_.find(country_number);
  return it == keys_.end() ? -1 : it->second;
}

int CountryTable::index_of_code(std::string_view code) const {
  // Anything but exactly two characters is refused here.
  if (code.size() != 2) return -1;
  return index_of_number(code_key(code));
}

std::string_view CountryTable::code_at(size_t index) const {
  return index < codes_.size() ? std::string_view(codes_[index]) : std::string_view();
}

std::string_view CountryTable::domain_code(std::string_view domain) const {
  // Binary search relies on the bytewise order of domains_; the match must be exact and
  // case-sensitive, and with duplicates the first one in file order is found.
  auto it = std::lower_bound(domains_.begin(), domains_.end(), domain,
                             [](const auto& entry, std::string_view d) { return entry.first < d; });
  return it != domains_.end() && it->first == domain ? std::string_view(it->second) : std::string_view();
}

int CountryTable::index_of_host(std::string_view host_name) const {
  // The last label is the ending, and a name without a dot is taken whole: "de" gives "DE", while
  // "localhost" is too long and gives -1.
  const size_t last_dot = host_name.rfind('.');
  const std::string_view ending = last_dot == std::string_view::npos ? host_name : host_name.substr(last_dot + 1);
  if (ending.empty() || ending.size() > 4) return -1;
  std::string letters;
  for (char c : ending) {
    if (!is_letter(c)) return -1;
    letters += upper(c);
  }
  std::string code;
  if (letters == "COM" || letters == "NET") {
    // Names under these endings say nothing of the country; the domain list
    // knows a few big providers by their last two labels.
    code = "00";
    // The last_dot > 0 test keeps last_dot - 1 from wrapping; "x.isp.net" looks up "isp.net",
    // while "isp.net" has no second dot and stays "00".
    if (last_dot != std::string_view::npos && last_dot > 0) {
      const size_t previous = host_name.rfind('.', last_dot - 1);
      if (previous != std::string_view::npos) {
        const std::string_view found = domain_code(host_name.substr(previous + 1));
        if (!found.empty()) code = found;
      }
    }
  } else if (letters == "EDU" || letters == "GOV") {
    code = "US";
  } else {
    // Other endings are used as codes directly: "host.fr" gives "FR", while three- and four-letter
    // endings reach index_of_code and fail its length check.
    code = letters;
  }
  return index_of_code(code);
}

void CountryTable::apply_flags_conf(std::string_view text) {
  bool in_domains = false;
  bool cleared = false;
  std::vector<std::pair<std::string, std::string>> domains;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line;
    // A remainder without a line end is the last line and ends the loop.
    if (std::optional<std::string_view> l = split_line(rest)) {
      line = *l;
    } else {
      line = rest;
      rest = {};
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A comment must start in the first column; in the code section the line is trimmed only after
    // this check.
    if (!line.empty() && line.front() == '#') continue;
    if (!in_domains) {
      line = trim_blanks(line);
      if (line.empty()) {
        // The first empty line ends the code section for good; later empty lines are skipped as
        // lines without a bar.
        in_domains = true;
        continue;
      }
      // The table is cleared only when a code line appears, so a file starting with an empty line
      // keeps the built-in codes and numbers.
      if (!cleared) {
        codes_.clear();
        keys_.clear();
        cleared = true;
      }
      size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        // Each blank-separated token is cut to its first two characters and added without a
        // number: "DE FR" adds two flags.
        if (i > start) add(line.substr(start, std::min<size_t>(2, i - start)), -1);
      }
      continue;
    }
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    // Two characters after the bar; the domain before it is kept untrimmed, so spaces around it
    // become part of the key.
    const std::string_view code = line.substr(bar + 1, 2);
    // A code of fewer than two characters would key as a number.
    if (code.size() < 2) continue;
    domains.emplace_back(std::string(line.substr(0, bar)), std::string(code));
  }
  std::stable_sort(domains.begin(), domains.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  domains_ = std::move(domains);
}

bool CountryTable::load_flags_conf(std::u16string_view path) {
  std::optional<std::string> text = read_whole_file(path, kMaxFlagsConfBytes);
  if (!text) return false;
  apply_flags_conf(*text);
  return true;
}

}  // namespace cx
