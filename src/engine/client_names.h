// The readable name and version of a remote client, decoded from the peer id
// it sent. Shown in the peer list and at the head of peer-traffic log lines.
#pragma once

#include <string>

#include "engine/peer_id.h"

namespace cx {

// Never empty unless the peer id itself begins with a zero byte.
std::u16string client_name(const PeerId& id);

}  // namespace cx
