/*
 * Keeps a bounded table of peer records addressed by slot index, found by address through a hash
 * map or by host name through a scan. find_or_add merges a new mention into a matching record, or
 * else allocates one, evicting an unreferenced record when the table is full. References from
 * add_ref and from an attached connection protect a record from eviction and prune. Removed slots
 * are reset and reused through a free list, so after remove an index may name a different peer.
 */
#include "engine/peer_records.h"

#include <algorithm>

namespace cx {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool names_a_host(PeerNameState s) { return s == PeerNameState::kGiven || s == PeerNameState::kLookedUp; }

}  // namespace

// Rejects every byte up to and including space, and DEL; bytes from 0x80 up pass.
bool is_acceptable_peer_host_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPeerHostName) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
}

PeerRecordStore::PeerRecordStore(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

// Each record has its own heap allocation, so a pointer returned here stays valid when slots_
// grows; freed slots keep their object and are told apart by in_use_.
PeerRecord* PeerRecordStore::get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return nullptr;
  PeerRecord* r = slots_[static_cast<size_t>(index)].get();
  return r->in_use_ ? r : nullptr;
}

const PeerRecord* PeerRecordStore::get(int32_t index) const {
  return const_cast<PeerRecordStore*>(this)->get(index);
}

int32_t PeerRecordStore::find(const PeerAddress& address) const {
  // Name-only records hold the empty address and are never entered in by_address_.
  if (address.empty()) return kNoPeerRecord;
  const auto it = by_address_.find(address);
  return it == by_address_.end() ? kNoPeerRecord : it->second;
}

int32_t PeerRecordStore::find_by_name(std::string_view name) const {
  // Peers known by name are few (non-compact tracker replies, peers added
  // by hand); a scan bounded by the capacity is cheaper than a second index
  // that every reverse lookup would have to maintain.
  for (size_t i = 0; i < slots_.size(); ++i) {
    const PeerRecord& r = *slots_[i];
    if (r.in_use_ && names_a_host(r.name_state_) && equal_ignoring_case(r.host_name_, name)) {
      return static_cast<int32_t>(i);
    }
  }
  return kNoPeerRecord;
}

int32_t PeerRecordStore::find_or_add(const PeerMention& m, int64_t now) {
  // Port -1 means the mention carries no port; an existing record then keeps its stored port, and
  // a new one gets kPortUnknown.
  if (m.port == 0 || m.port < -1 || m.port > 65535) return kNoPeerRecord;
  const bool has_address = !m.address.empty();
  const bool has_name = !m.host_name.empty();
  if (has_address && !m.address.is_dialable_unicast()) return kNoPeerRecord;
  if (has_name && !is_acceptable_peer_host_name(m.host_name)) return kNoPeerRecord;
  if (!has_address && !has_name) return kNoPeerRecord;

  int32_t index = has_address ? find(m.address) : kNoPeerRecord;
  // The address is tried first, then the name, so a mention that repeats a known host name merges
  // into that record.
  if (index == kNoPeerRecord && has_name) index = find_by_name(m.host_name);
  if (index != kNoPeerRecord) {
    PeerRecord& r = *slots_[static_cast<size_t>(index)];
    if (m.peer_id) {
      r.peer_id = *m.peer_id;
      r.peer_id_known = true;
    }
    if (m.port != -1) r.port = static_cast<uint16_t>(m.port);
    // Being mentioned again is a sign of life: shorten the back-off.
    if (r.failures > 2) r.failures = static_cast<uint16_t>(r.failures - 3);
    r.last_seen = now;
    return index;
  }

  index = allocate();
  if (index == kNoPeerRecord) return kNoPeerRecord;
  PeerRecord& r = *slots_[static_cast<size_t>(index)];
  if (m.peer_id) {
    r.peer_id = *m.peer_id;
    r.peer_id_known = true;
  }
  r.address_ = m.address;
  if (has_address) by_address_.emplace(m.address, index);
  if (has_name) {
    r.host_name_.assign(m.host_name);
    r.name_state_ = PeerNameState::kGiven;
  }
  r.port = m.port == -1 ? kPortUnknown : static_cast<uint16_t>(m.port);
  r.last_seen = now;
  return index;
}

int32_t PeerRecordStore::allocate() {
  // Room is made before a slot is taken, so live_ never exceeds capacity_; when every record is
  // referenced nothing can be evicted and the add fails.
  if (live_ >= capacity_) {
    const int32_t victim = eviction_victim();
    if (victim == kNoPeerRecord) return kNoPeerRecord;
    remove(victim);
  }
  int32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<int32_t>(slots_.size());
    slots_.push_back(std::make_unique<PeerRecord>());
  }
  slots_[static_cast<size_t>(index)]->in_use_ = true;
  ++live_;
  return index;
}

int32_t PeerRecordStore::eviction_victim() const {
  // Banned records go last: evicting one would let a flood of fresh
  // addresses lift the ban on a peer that sent bad data.
  int32_t best = kNoPeerRecord;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const PeerRecord& r = *slots_[i];
    if (!r.in_use_ || r.references_ != 0) continue;
    if (best == kNoPeerRecord) {
      best = static_cast<int32_t>(i);
      continue;
    }
    const PeerRecord& b = *slots_[static_cast<size_t>(best)];
    // A record that is not banned beats a banned one; between two records of the same kind the one
    // seen earlier wins, and ties keep the lower index.
    if (r.never_connect != b.never_connect ? !r.never_connect : r.last_seen < b.last_seen) {
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

void PeerRecordStore::remove(int32_t index) {
  PeerRecord& r = *slots_[static_cast<size_t>(index)];
  // The callback sees the record still filled in, before its address leaves the index and it is
  // reset.
  if (on_remove_) on_remove_(index, r);
  if (!r.address_.empty()) by_address_.erase(r.address_);
  r = PeerRecord();
  free_.push_back(index);
  --live_;
}

void PeerRecordStore::add_ref(int32_t index) {
  if (PeerRecord* r = get(index)) ++r->references_;
}

void PeerRecordStore::release(int32_t index) {
  if (PeerRecord* r = get(index); r && r->references_ > 0) --r->references_;
}

void PeerRecordStore::attach(int32_t index, PeerConnection* connection) {
  PeerRecord* r = get(index);
  if (!r || !connection) return;
  // An attached connection holds one reference however often attach is called, so the single
  // decrement in detach balances it.
  if (!r->connection_) ++r->references_;
  r->connection_ = connection;
}

void PeerRecordStore::detach(int32_t index, int64_t now) {
  PeerRecord* r = get(index);
  if (!r || !r->connection_) return;
  r->connection_ = nullptr;
  --r->references_;
  r->last_attempt = now;
}

void PeerRecordStore::set_looked_up_name(int32_t index, PeerNameState state, std::string_view name) {
  PeerRecord* r = get(index);
  // A name given in a mention is never replaced by a lookup result, and callers cannot set kGiven
  // here.
  if (!r || r->name_state_ == PeerNameState::kGiven || state == PeerNameState::kGiven) return;
  r->host_name_.clear();
  // A looked-up name that fails the host-name check is stored as a failed lookup, with an empty
  // name.
  if (state == PeerNameState::kLookedUp && !is_acceptable_peer_host_name(name)) state = PeerNameState::kLookupFailed;
  if (state == PeerNameState::kLookedUp) r->host_name_.assign(name);
  r->name_state_ = state;
}

size_t PeerRecordStore::prune(int64_t now) {
  size_t removed = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const PeerRecord& r = *slots_[i];
    // Referenced records are never pruned however stale they are; removing during the scan works
    // because slots are reset in place, not erased.
    if (r.in_use_ && r.references_ == 0 && now - r.last_seen > kPeerRecordMaxAge) {
      remove(static_cast<int32_t>(i));
      ++removed;
    }
  }
  return removed;
}

KnownPeerCounts PeerRecordStore::known_counts() const {
  KnownPeerCounts c;
  for_each([&](int32_t, const PeerRecord& r) { ++(r.is_seed ? c.seeds : c.others); });
  return c;
}

}  // namespace cx
