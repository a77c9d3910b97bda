// The built-in tracker on the peer listening port: an incoming connection
// whose first bytes are an HTTP request is handed here by the peer code
// (with those bytes) and served as one tracker request, then closed.
//
// Requests come from anyone, so a connection is bounded in every way that
// could hold memory or a slot: 8 KiB a line, 32 KiB of request line and
// headers, a few seconds to the end of the request line and a fixed number
// of seconds to the complete request (however slowly it trickles in), and
// caps on connections open at once, in all and from one address (the ones
// past a cap are closed at once). The per-address cap keeps one sender from
// taking every slot; the short first-line deadline frees the slots of many
// senders that open connections and say nothing.
//
// Ownership: whoever assembles the engine, declared after the network loop
// so that it goes first; its destructor removes its connections from the
// loop.
//
// Threads: the network thread, under the engine lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "http/tracker_store.h"
#include "net/net_socket.h"

namespace cx {

class NetworkLoop;
class TrackerConnection;

inline constexpr size_t kTrackerMaxConnections = 64;
inline constexpr size_t kTrackerMaxConnectionsPerAddress = 8;
inline constexpr uint16_t kTrackerFirstLineSeconds = 3;
inline constexpr uint16_t kTrackerRequestSeconds = 10;

inline constexpr std::string_view kTrackerInvalidRequest = "invalid request";
inline constexpr std::string_view kTrackerUnauthorized =
    "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nWWW-Authenticate: Basic realm=\"Corvexia\"\r\n\r\n";

// The whole reply to a GET of `path` from `ip`: an announce answered from
// the store, or the 401 for any other path.
std::string tracker_http_reply(TrackerStore& store, uint32_t ip, std::string_view path, int64_t now);

class BuiltinTracker {
 public:
  explicit BuiltinTracker(NetworkLoop& net) : net_(net) {}
  ~BuiltinTracker();
  BuiltinTracker(const BuiltinTracker&) = delete;
  BuiltinTracker& operator=(const BuiltinTracker&) = delete;

  // Takes an accepted connection and the bytes already read from it. The
  // handle is always taken: past the connection cap it is closed at once.
  void take(SocketHandle handle, uint32_t ip, std::string_view received);
  // The hand-over from another socket object that read the first bytes
  // (`sniffed`, no longer in its queue): its handle and every byte it
  // received come here. False when it had no handle to give.
  bool take_over(NetSocket& from, std::string_view sniffed, uint32_t ip);

  TrackerStore& store() { return store_; }
  const TrackerStore& store() const { return store_; }
  size_t open_connections() const { return connections_.size(); }
  // Connections closed at once because the cap was reached.
  uint64_t refused_connections() const { return refused_; }
  // Requests that got a reply (announce, failure, 401 or "invalid request").
  uint64_t replies() const { return replies_; }

  // For connections.
  void forget(TrackerConnection& c);
  void count_reply() { ++replies_; }
  int64_t now() const;

 private:
  NetworkLoop& net_;
  TrackerStore store_;
  std::unordered_set<TrackerConnection*> connections_;
  std::unordered_map<uint32_t, uint32_t> per_address_;  // open connections by address
  uint64_t refused_ = 0;
  uint64_t replies_ = 0;
};

class TrackerConnection final : public NetSocket {
 public:
  TrackerConnection(NetworkLoop& net, BuiltinTracker& owner, uint32_t ip);
  ~TrackerConnection() override;

  bool step() override;
  void on_timer() override { shutdown(); }

 private:
  bool read_request_line();
  bool read_headers();
  void reply(std::string_view bytes);

  BuiltinTracker* owner_;  // null once the tracker has let go of it
  uint32_t ip_;
  size_t header_bytes_ = 0;
  std::string path_;

  friend class BuiltinTracker;
};

}  // namespace cx
