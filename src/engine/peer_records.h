// What a torrent remembers about the peers it has heard of, across
// connections: one record per peer, found by address through a hash index,
// at most kMaxPeerRecords per torrent.
//
// A record keeps its index for its whole life. Partial pieces name the
// contributor of each block by that index and connections point at their
// record, so removal never moves another record: a freed slot goes on a free
// list and is reused by a later record. A record that anything still refers
// to (references > 0) is never removed, which is what keeps a stored index
// meaning the same peer; whoever stores an index takes a reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/peer_address.h"

namespace cx {

class PeerConnection;

inline constexpr size_t kMaxPeerRecords = 4000;
inline constexpr int32_t kNoPeerRecord = -1;
inline constexpr uint16_t kPortUnknown = 0xFFFF;
// Longer than any DNS name; a tracker sending more is not naming a host.
inline constexpr size_t kMaxPeerHostName = 253;
// Records not mentioned for longer than this are forgotten by prune().
inline constexpr int64_t kPeerRecordMaxAge = 3600;

inline constexpr int16_t kPeerCountryNotLookedUp = -1;

// The host-name field of a record: a name to dial for a peer known only by
// name, else how far the reverse lookup of its address got.
enum class PeerNameState : uint8_t { kNoneYet, kLookupRunning, kLookupFailed, kLookedUp, kGiven };

struct PeerRecord {
  std::array<uint8_t, 20> peer_id{};
  bool peer_id_known = false;
  bool is_seed = false;
  // Ourselves, or banned for taking part in failed pieces.
  bool never_connect = false;
  bool from_dht = false;  // a DHT lookup named it (the peer list's source column)
  uint8_t jitter = 0;  // 0..31 seconds added to the back-off
  uint16_t port = kPortUnknown;
  uint16_t failures = 0;  // connect attempts since the last good handshake
  uint16_t hash_fails = 0;
  int16_t country = kPeerCountryNotLookedUp;
  int64_t last_attempt = 0;  // Unix seconds: last outgoing attempt or disconnect
  int64_t last_seen = 0;     // Unix seconds: last mention by anyone
  uint64_t uploaded = 0, downloaded = 0;

  // The key fields are the store's: changing them would corrupt its index.
  const PeerAddress& address() const { return address_; }
  const std::string& host_name() const { return host_name_; }
  PeerNameState name_state() const { return name_state_; }
  PeerConnection* connection() const { return connection_; }
  uint32_t references() const { return references_; }
  // False for a freed slot (see PeerRecordStore::operator[]).
  bool in_use() const { return in_use_; }

 private:
  friend class PeerRecordStore;
  PeerAddress address_;
  std::string host_name_;
  PeerNameState name_state_ = PeerNameState::kNoneYet;
  PeerConnection* connection_ = nullptr;
  uint32_t references_ = 0;
  bool in_use_ = false;
};

// One mention of a peer by a tracker, the DHT, an incoming connection or
// resume data. Everything in it may come from outside.
struct PeerMention {
  PeerAddress address;           // empty when only the host name is known
  std::string_view host_name;    // empty: none
  int32_t port = -1;             // -1: not known (a peer that connected to us)
  std::optional<std::array<uint8_t, 20>> peer_id;
};

struct KnownPeerCounts {
  uint32_t seeds = 0;
  uint32_t others = 0;
};

class PeerRecordStore {
 public:
  explicit PeerRecordStore(size_t capacity = kMaxPeerRecords);
  PeerRecordStore(const PeerRecordStore&) = delete;
  PeerRecordStore& operator=(const PeerRecordStore&) = delete;
  // Moving keeps every record where it is in memory.
  PeerRecordStore(PeerRecordStore&&) = default;
  PeerRecordStore& operator=(PeerRecordStore&&) = default;

  // The index space: every record's index is below size(). A freed slot
  // reads as a blank record with in_use() false until it is reused, so old
  // code that checks `index < size()` and indexes stays memory-safe.
  size_t size() const { return slots_.size(); }
  PeerRecord& operator[](size_t index) { return *slots_[index]; }
  const PeerRecord& operator[](size_t index) const { return *slots_[index]; }
  // The live record at `index`, or nullptr.
  PeerRecord* get(int32_t index);
  const PeerRecord* get(int32_t index) const;
  size_t live_count() const { return live_; }
  size_t capacity() const { return capacity_; }

  int32_t find(const PeerAddress& address) const;

  // Finds the peer by address, else by host name (without regard to case),
  // and refreshes what the mention tells; else adds it. Its last-seen time
  // becomes `now`. When the store is full, the least recently seen record
  // that nothing refers to makes room, banned records last. Returns the
  // record's index, or kNoPeerRecord when the mention is unusable (port 0,
  // an address that is not dialable unicast, no address and no valid name)
  // or every record is referred to.
  int32_t find_or_add(const PeerMention& mention, int64_t now);

  // References: a stored index or pointer keeps its record alive.
  void add_ref(int32_t index);
  void release(int32_t index);
  // A live connection counts as a reference. detach() stamps the disconnect
  // as the last attempt, which restarts the back-off.
  void attach(int32_t index, PeerConnection* connection);
  void detach(int32_t index, int64_t now);

  // The progress or result of the reverse lookup of an addressed record's
  // address; a record given by name keeps its name. A name that could not be
  // stored counts as a failed lookup.
  void set_looked_up_name(int32_t index, PeerNameState state, std::string_view name = {});

  // Forgets every record not seen for more than kPeerRecordMaxAge seconds
  // that nothing refers to. Returns how many went.
  size_t prune(int64_t now);

  KnownPeerCounts known_counts() const;

  // Called with each record just before it is freed (prune or eviction),
  // for whoever keyed work on it, such as pending name lookups.
  void set_removal_hook(std::function<void(int32_t, const PeerRecord&)> hook) { on_remove_ = std::move(hook); }

  // Calls f(index, record) for every live record, in index order.
  template <typename F>
  void for_each(F&& f) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i]->in_use_) f(static_cast<int32_t>(i), *slots_[i]);
    }
  }
  template <typename F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i]->in_use_) f(static_cast<int32_t>(i), static_cast<const PeerRecord&>(*slots_[i]));
    }
  }

 private:
  int32_t find_by_name(std::string_view name) const;
  int32_t allocate();
  int32_t eviction_victim() const;
  void remove(int32_t index);

  size_t capacity_;
  size_t live_ = 0;
  // Individually allocated so that a record's address is as stable as its
  // index while the slot table grows.
  std::vector<std::unique_ptr<PeerRecord>> slots_;
  std::vector<int32_t> free_;
  std::unordered_map<PeerAddress, int32_t, PeerAddressHash> by_address_;
  std::function<void(int32_t, const PeerRecord&)> on_remove_;
};

// True when a host name from outside may be stored and later dialled.
bool is_acceptable_peer_host_name(std::string_view name);

}  // namespace cx
