// Countries of peers for the peer list: the table that turns a country
// number (from the DNS country lookup) or a host name's ending into the
// index of a flag picture, and the optional flags.conf that replaces it.
//
// Built and read on the user-interface thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cx {

inline constexpr size_t kBuiltInCountryCount = 61;
// flags.conf is a small hand-edited file; anything larger is not one.
inline constexpr size_t kMaxFlagsConfBytes = 1 << 20;

class CountryTable {
 public:
  // The built-in table: each country under its two-letter code and its
  // ISO 3166-1 numeric code.
  CountryTable();

  // A two-letter code as a key. Numeric codes are below 1000, so the two
  // kinds never collide.
  static int code_key(std::string_view code);

  // Index of the flag, or -1.
  int index_of_number(int country_number) const;
  int index_of_code(std::string_view code) const;
  int index_of_host(std::string_view host_name) const;

  // Number of flags, and the code of one (empty when out of range).
  size_t size() const { return codes_.size(); }
  std::string_view code_at(size_t index) const;

  // Applies the text of flags.conf: codes before the first empty line
  // replace the table (numeric keys included); "domain|CC" lines after it
  // make the domain list used for .com and .net names.
  void apply_flags_conf(std::string_view text);
  // Reads and applies flags.conf; false (and no change) when the file is
  // missing, unreadable or too large.
  bool load_flags_conf(std::u16string_view path);

 private:
  void add(std::string_view code, int number);
  std::string_view domain_code(std::string_view domain) const;

  std::vector<std::string> codes_;                      // by flag index
  std::unordered_map<int, int> keys_;                   // key -> flag index, first registration wins
  std::vector<std::pair<std::string, std::string>> domains_;  // sorted bytewise by domain
};

}  // namespace cx
