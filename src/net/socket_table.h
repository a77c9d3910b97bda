// The live sockets of one network loop, in a growable array. A socket knows
// its index; removing one moves the last into its place, so the table stays
// dense and a pass visits each socket by index.
//
// Threads: under the engine lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cx {

class NetSocket;
class Poller;

class SocketTable {
 public:
  static constexpr size_t kInitialCapacity = 512;

  explicit SocketTable(Poller& poller);
  ~SocketTable();
  SocketTable(const SocketTable&) = delete;
  SocketTable& operator=(const SocketTable&) = delete;

  size_t size() const { return sockets_.size(); }
  NetSocket& at(size_t i) const { return *sockets_[i]; }

  // Appends; the socket gets its index and a new identity for readiness reports.
  NetSocket& add(std::unique_ptr<NetSocket> s);
  // Destroys the socket at `index`; the last one moves into its place and its
  // readiness reports follow it.
  void remove(uint32_t index);
  // Destroys every socket.
  void clear();

  // A new identity for a socket that registers a new handle, so that reports
  // still pending for its old handle are not taken for the new one.
  void renew_identity(NetSocket& s);

  // The identity readiness reports carry: the index, and a serial number that
  // tells the socket from a later one in the same slot.
  static uint64_t token_of(const NetSocket& s);
  // The socket a report was for, or null when it has gone. Reports gathered
  // while another thread moved sockets around are still found.
  NetSocket* find(uint64_t token) const;

 private:
  Poller& poller_;
  std::vector<std::unique_ptr<NetSocket>> sockets_;
  uint32_t next_serial_ = 1;
};

// The readiness a socket asks for, from its event mask.
uint32_t readiness_wanted(uint32_t event_mask);

}  // namespace cx
