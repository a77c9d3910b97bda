/*
 * Reads and writes the node's bencoded state file.
 */
#include "dht/dht_state.h"

#include "platform/files.h"

namespace cx {

bool dht_load_file(Dht& dht, std::u16string_view path) {
  BValue v;
  LoadResult r = load_bencoded_file(path, v, kMaxDhtStateBytes);
  if (r != LoadResult::kLoaded && r != LoadResult::kRecovered) return false;
  dht.load_state(v);
  // A decoded non-dictionary still goes to load_state, yet reports false.
  return v.is_dict();
}

bool dht_save_file(const Dht& dht, std::u16string_view path) { return safe_save_file(path, bencode(dht.state_value())); }

}  // namespace cx
