// Any bytes as the override file, laid over the English table. The table
// keeps every string; a string the file changed reads the same arguments as
// its English text, and one it did not change is still the English text;
// the log renders and names only strings of the table or the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/format_check.h"
#include "config/language_override.h"
#include "config/string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto lines = cx::parse_override_lines(file);
  if (lines.size() > size) std::abort();
  const cx::StringTable& english = cx::english_strings();
  cx::StringTable table = english;
  std::vector<bool> builtin(cx::kStringCount, true);
  cx::LanguageLog log;
  cx::apply_override_lines(lines, table, builtin, log);
  if (table.size() != cx::kStringCount) std::abort();
  for (size_t id = 0; id < cx::kStringCount; ++id) {
    if (builtin[id] && table[id] != english[id]) std::abort();
    if (!cx::format_conversions_match(english[id], table[id])) std::abort();
  }
  if (log.unknown.size() + log.rejected.size() > lines.size()) std::abort();
  (void)log.render();
  return 0;
}
