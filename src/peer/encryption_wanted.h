// Peers that would only talk over an encrypted stream, which this client
// does not offer yet. Without a word about them such a refusal looks like a
// broken peer ("Bad header", "Peer EOF.") and a torrent whose peers all
// insist on encryption just shows no peers; with it the log says so once
// per address and the torrent shows how many there are.
//
// Threads: the network thread, under the engine lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace cx {

// Anyone can open connections from many addresses: past this many the
// oldest knowledge is dropped rather than memory grown.
inline constexpr size_t kEncryptionWantedMaxAddresses = 1024;
// A dialled peer that closes this soon after our plain handshake, having
// sent nothing, is taken to want encryption.
inline constexpr int64_t kEncryptionRefusalSeconds = 5;

// Whether the first bytes of an incoming connection open an encrypted
// handshake rather than the plain one: the encrypted opener is a random
// Diffie-Hellman public value, so its first byte is almost never the plain
// handshake's 19. An HTTP request line is neither.
[[nodiscard]] bool looks_like_encrypted_opener(std::string_view first_bytes);

// A bounded set of IPv4 addresses (host order).
class AddressSet {
 public:
  // True when the address was not in the set yet.
  bool insert(uint32_t ip);
  void erase(uint32_t ip) { set_.erase(ip); }
  bool contains(uint32_t ip) const { return set_.contains(ip); }
  size_t size() const { return set_.size(); }

 private:
  std::unordered_set<uint32_t> set_;
};

}  // namespace cx
