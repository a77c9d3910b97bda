#include "engine/peer_id.h"

#include <algorithm>

#include "foundation/format.h"
#include "foundation/random.h"

namespace cx {

OwnIdentity make_own_identity(const std::function<uint32_t()>& draw) {
  OwnIdentity id;
  uint8_t* b = id.peer_id.bytes.data();
  std::copy(kOwnPeerIdPrefix.begin(), kOwnPeerIdPrefix.end(), b);
  b[8] = 0x82;
  b[9] = 0x81;
  b[10] = 0x01;
  b[11] = 0x01;
  // Successive base-255 digits plus one: never a zero byte, so the id
  // survives code that treats it as text.
  for (int group = 0; group < 2; ++group) {
    uint32_t r = draw();
    for (int i = 0; i < 4; ++i) {
      b[12 + group * 4 + i] = static_cast<uint8_t>(r % 255 + 1);
      r /= 255;
    }
  }
  id.tracker_key = draw();
  return id;
}

OwnIdentity make_own_identity() { return make_own_identity([] { return random_u32(); }); }

std::string tracker_key_text(uint32_t key) { return format("%08X", key); }

}  // namespace cx
