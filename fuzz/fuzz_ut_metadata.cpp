// A peer's metadata-exchange messages: any bytes after the extended id.
// What parses is fed to an assembler as the answer to its own request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/sha1.h"
#include "peer/ut_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  cx::MetadataMessage m;
  if (cx::parse_metadata_message(payload, m) != cx::MetadataParseError::kOk) return 0;
  if (m.data.size() > cx::kMetadataPieceSize) std::abort();
  if (m.type != cx::MetadataMessageType::kData) return 0;
  cx::InfoHash hash;
  hash.bytes = cx::sha1(m.data);  // a one-piece dictionary could complete
  cx::MetadataAssembler a(hash);
  if (a.peer_size(1, m.total_size) != cx::MetadataAssembler::SizeVerdict::kAccepted) return 0;
  for (int i = 0; i < 300; ++i) {
    const auto piece = a.next_request(1, 0);
    if (!piece) break;
    if (*piece != m.piece) continue;
    const auto r = a.on_data(1, m.piece, m.total_size, m.data);
    if (r.outcome == cx::MetadataAssembler::DataOutcome::kComplete && cx::sha1(a.take_metadata()) != hash.bytes) {
      std::abort();
    }
    break;
  }
  return 0;
}
