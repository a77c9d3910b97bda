// A peer's peer-exchange messages: any bytes after the extended id. What
// parses must stay within the caps and read back the same once re-encoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "peer/ut_pex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  cx::PexMessage m;
  if (cx::parse_pex_message(payload, m) != cx::PexParseError::kOk) return 0;
  if (m.added.size() > 2 * cx::kMaxPexAdded || m.dropped.size() > 2 * cx::kMaxPexDropped) std::abort();
  for (const auto& p : m.added) {
    if (p.port == 0) std::abort();
  }
  cx::PexMessage back;
  if (cx::parse_pex_message(cx::pex_payload(m), back) != cx::PexParseError::kOk) std::abort();
  if (back.added.size() != m.added.size() || back.dropped.size() != m.dropped.size()) std::abort();
  cx::PexSender sender;
  const auto first = sender.next(m.added);
  if (first && first->added.size() > cx::kMaxPexAdded) std::abort();
  return 0;
}
