// Rate measurement and bandwidth allocation.
//
// Every socket has a RateMeter that counts its bytes, keeps smoothed rates
// and holds an upload and a download allowance; the send and receive passes
// never move more than the allowance permits. Twice in a second or more the
// allocation passes share the global limits among the connections that want
// to move data, in proportion to their weights, while a torrent's RateGroup
// caps its own connections. A socket with weight 0 (anything but a peer
// connection) is never limited.
//
// Threads: the network thread, under the engine lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/net_config.h"

namespace cx {

class SocketTable;

// A torrent's own limits; one per torrent, shared by its connections. The
// torrent must outlive the connections that point at it.
struct RateGroup {
  uint32_t upload_limit = 0;  // bytes per second, 0 = none
  uint32_t download_limit = 0;
  // Recomputed by each allocation pass.
  uint64_t upload_demand = 0;
  uint64_t download_demand = 0;
  double upload_ratio = 100.0;
  double download_ratio = 100.0;
};

// Counters are wider than the rates they feed: a loopback connection can move
// more than 4 GB between two per-second updates.
struct RateMeter {
  uint64_t sent = 0;                // since the last per-second update
  int64_t upload_allowance = 512;   // what may have been sent by now this second
  uint32_t upload_rate = 0;         // smoothed, bytes per second
  uint32_t upload_estimate = 512;   // what the socket would use per second if allowed
  uint64_t received = 0;
  int64_t download_allowance = 512;
  uint32_t download_rate = 0;
  uint32_t download_sample = 0;     // the last interval's rate, before smoothing
  uint32_t download_estimate = 512;
  uint8_t upload_weight = 0;  // 0 = never limited
  uint8_t download_weight = 0;
  bool upload_limited = false;
  bool download_limited = false;
  RateGroup* group = nullptr;
};

struct RateWeights {
  uint8_t upload = 0;
  uint8_t download = 0;
};

// A peer connection's weights. `priority` is the torrent's bandwidth priority
// (0 low, 1 normal, 2 high); `download_rate` is our rate from that peer, which
// raises the upload weight (tit for tat inside the limiter).
RateWeights rate_weights(uint8_t priority, bool interested, uint32_t download_rate);
void apply_weights(RateMeter& meter, RateWeights weights, RateGroup* group);

class Bandwidth {
 public:
  // The budget of an unlimited socket.
  static constexpr uint32_t kUnlimited = 268'435'455;

  explicit Bandwidth(const NetConfig& config) : config_(config) {}

  uint32_t upload_budget(const RateMeter& m, size_t queued) const;
  uint32_t download_budget(const RateMeter& m) const;
  // For a socket whose weights were just set: when a limit applies to it and
  // no allocation pass has limited it yet, it is limited from now on with
  // nothing more to spend than the idle download allowance, until the next
  // pass hands it its share. Unlimited until then, a fast peer could move a
  // small torrent past the limit within that pass's 200 ms.
  void limit_until_allocated(RateMeter& m) const;
  void count_sent(RateMeter& m, size_t n);
  void count_received(RateMeter& m, size_t n);
  // Bytes of sockets without a meter (the DHT datagram socket).
  void count_unmetered(size_t sent, size_t received);

  // Once a second or more: rates and estimates. `ready` is what the socket
  // could send right now (at most a segment), 0 when it cannot.
  void rate_second(RateMeter& m, uint32_t ready, uint32_t ms) const;
  // Every 200 ms or more.
  void allocate_upload(SocketTable& table, uint32_t ms);
  void allocate_download(SocketTable& table, uint32_t ms);
  // After the per-second updates: the rates the status bar and graph show.
  void global_meters(uint32_t ms);

  uint64_t total_sent() const { return total_sent_; }
  uint64_t total_received() const { return total_received_; }
  uint32_t upload_rate() const { return upload_rate_; }
  uint32_t download_rate() const { return download_rate_; }
  uint32_t upload_peak() const { return upload_peak_; }
  double upload_pool() const { return upload_pool_; }
  double download_pool() const { return download_pool_; }

 private:
  const NetConfig& config_;
  double upload_pool_ = 0;
  double download_pool_ = 0;
  uint64_t total_sent_ = 0;
  uint64_t total_received_ = 0;
  uint64_t metered_sent_ = 0;  // the totals at the last global_meters
  uint64_t metered_received_ = 0;
  uint32_t upload_rate_ = 0;
  uint32_t download_rate_ = 0;
  uint32_t upload_peak_ = 0;
};

}  // namespace cx
