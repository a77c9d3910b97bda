// Any bytes: the parser either fails cleanly or yields a value whose
// encoding parses back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/bvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  cx::BValue v;
  cx::BInfoSpan span;
  auto used = cx::bdecode(in, v, &span);
  if (!used) return 0;
  if (*used > size || span.end > *used || span.begin > span.end) std::abort();
  auto again = cx::bdecode_whole(cx::bencode(v));
  if (!again || !(*again == v)) std::abort();
  return 0;
}
