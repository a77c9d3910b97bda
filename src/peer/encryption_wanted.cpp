#include "peer/encryption_wanted.h"

namespace cx {

bool looks_like_encrypted_opener(std::string_view first_bytes) {
  if (first_bytes.empty() || first_bytes[0] == '\x13') return false;
  for (std::string_view word : {"GET ", "POST"}) {
    if (first_bytes.size() >= word.size() && first_bytes.substr(0, word.size()) == word) return false;
  }
  return true;
}

bool AddressSet::insert(uint32_t ip) {
  if (set_.contains(ip)) return false;
  // Full: start over. Counts shown from it may drop for a moment, which is
  // better than a set that any sender can grow without end.
  if (set_.size() >= kEncryptionWantedMaxAddresses) set_.clear();
  set_.insert(ip);
  return true;
}

}  // namespace cx
