// dht.dat: the node's identity and the nodes it knew, kept across restarts.
#pragma once

#include <string_view>

#include "dht/dht.h"

namespace cx {

// Reads "dht.dat" (or its ".new"/".old" backups) silently; a missing or
// damaged file leaves the random identity and an empty table. True when a
// file was used.
bool dht_load_file(Dht& dht, std::u16string_view path);
// Writes through the crash-safe rotation.
bool dht_save_file(const Dht& dht, std::u16string_view path);

}  // namespace cx
