// Any bytes as settings.dat: every value either loads within its type's
// bounds or falls back to its default, and what loads saves and loads again
// to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings_file.h"
#include "foundation/bvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = cx::bdecode_whole(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  cx::Settings s = cx::settings_from_bencode(*value);
  cx::Settings again = cx::settings_from_bencode(cx::settings_to_bencode(s));
  if (!(again == s)) std::abort();
  return 0;
}
