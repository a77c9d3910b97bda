// Any bytes as a language pack. The first byte chooses how they are read:
// odd, as the whole pack file; even, as one language's compressed strings
// (after two bytes of announced size) wrapped in a pack with a matching
// digest, so that the inflater and the table splitter see fuzzed streams
// the digest would otherwise keep from them. A table that loads has every
// string, and once the translations that read other arguments than the
// English text are put back, every string reads what the English one does.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/format_check.h"
#include "config/language_pack.h"
#include "config/string_table.h"
#include "foundation/sha1.h"

namespace {

void put_le32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

std::string wrap(std::string_view rest) {
  const uint32_t size = rest.size() >= 2 ? static_cast<uint8_t>(rest[0]) | (static_cast<uint8_t>(rest[1]) << 8) : 0;
  const std::string_view compressed = rest.size() >= 2 ? rest.substr(2) : std::string_view();
  std::string pack(cx::kPackHeaderSize + cx::kPackEntrySize, '\0');
  pack.replace(0, cx::kPackSignature.size(), cx::kPackSignature);
  put_le32(pack, 24, cx::kPackVersion);
  put_le32(pack, 28, 1);
  const size_t e = cx::kPackHeaderSize;
  pack.replace(e, 2, "de");
  put_le32(pack, e + 36, static_cast<uint32_t>(pack.size()));
  put_le32(pack, e + 40, static_cast<uint32_t>(compressed.size()));
  put_le32(pack, e + 44, size);
  const cx::Sha1Digest d = cx::sha1(compressed);
  pack.replace(e + 48, d.size(), std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  pack += compressed;
  return pack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string pack = (data[0] & 1) ? std::string(rest) : wrap(rest);
  const auto entries = cx::parse_pack_index(pack);
  if (!entries) return 0;
  if (entries->size() > 255) std::abort();
  const cx::StringTable& english = cx::english_strings();
  for (const auto& entry : *entries) {
    auto table = cx::read_pack_strings(pack, entry);
    if (!table) continue;
    if (table->size() != cx::kStringCount) std::abort();
    for (size_t id = 0; id < cx::kStringCount; ++id) {
      if (!cx::format_conversions_match(english[id], (*table)[id])) (*table)[id] = english[id];
      if (cx::format_signature((*table)[id]) != cx::format_signature(english[id])) std::abort();
    }
  }
  return 0;
}
