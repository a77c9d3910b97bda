#include "net/socket_table.h"

#include "net/net_socket.h"
#include "platform/poller.h"

namespace cx {

uint32_t readiness_wanted(uint32_t event_mask) {
  uint32_t want = 0;
  if (event_mask & (kNetRead | kNetClose | kNetAccept)) want |= kWantIn;
  if (event_mask & (kNetWrite | kNetConnect)) want |= kWantOut;
  return want;
}

SocketTable::SocketTable(Poller& poller) : poller_(poller) { sockets_.reserve(kInitialCapacity); }

SocketTable::~SocketTable() { clear(); }

uint64_t SocketTable::token_of(const NetSocket& s) { return (uint64_t{s.serial_} << 32) | s.index_; }

NetSocket& SocketTable::add(std::unique_ptr<NetSocket> s) {
  s->index_ = static_cast<uint32_t>(sockets_.size());
  renew_identity(*s);
  sockets_.push_back(std::move(s));
  return *sockets_.back();
}

void SocketTable::renew_identity(NetSocket& s) {
  s.serial_ = next_serial_++;
  if (next_serial_ == 0) next_serial_ = 1;
}

void SocketTable::remove(uint32_t index) {
  std::unique_ptr<NetSocket> gone = std::move(sockets_[index]);
  if (index + 1 != sockets_.size()) {
    sockets_[index] = std::move(sockets_.back());
    NetSocket& moved = *sockets_[index];
    moved.index_ = index;
    if (moved.handle_ != kNoSocket) {
      poller_.modify(moved.handle_, token_of(moved), readiness_wanted(moved.event_mask()));
    }
  }
  sockets_.pop_back();
  // Destroyed last, when the table is consistent again: a destructor may
  // look at the table.
  gone.reset();
}

void SocketTable::clear() {
  while (!sockets_.empty()) remove(static_cast<uint32_t>(sockets_.size() - 1));
}

NetSocket* SocketTable::find(uint64_t token) const {
  const uint32_t index = static_cast<uint32_t>(token);
  const uint32_t serial = static_cast<uint32_t>(token >> 32);
  if (index < sockets_.size() && sockets_[index]->serial_ == serial) return sockets_[index].get();
  // Moved by a removal after the report was taken (another thread may remove
  // sockets while the loop waits); rare, so a scan is fine.
  for (const auto& s : sockets_) {
    if (s->serial_ == serial) return s.get();
  }
  return nullptr;
}

}  // namespace cx
