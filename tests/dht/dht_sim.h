// An in-memory datagram fabric for whole DHT networks: every node is a Dht
// with its own address, all share one fake clock, and datagrams are queued
// and delivered in order after a fixed latency (0: at once); a share of them
// can be lost. Used by the simulation test and the lookup benchmark.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dht/dht.h"
#include "platform/clock.h"

namespace cx::sim {

class Fabric;

struct Node : DhtTransport, DhtPeerSink {
  Fabric* fabric = nullptr;
  uint32_t ip = 0;
  uint16_t port = 0;
  bool open_ = false;
  uint32_t seed = 0;
  std::unique_ptr<Dht> dht;
  std::map<NodeId, std::vector<PeerEndpoint>> found;
  std::vector<NodeId> done;
  uint64_t sent = 0;      // datagrams this node sent
  uint64_t received = 0;  // datagrams delivered to it

  int open(uint16_t p) override;
  void close() override { open_ = false; }
  void send(std::string_view d, uint32_t to_ip, uint16_t to_port) override;
  void dht_peers_found(const NodeId& ih, std::span<const PeerEndpoint> peers) override {
    for (const PeerEndpoint& p : peers) found[ih].push_back(p);
  }
  void dht_lookup_done(const NodeId& ih) override { done.push_back(ih); }
};

struct Packet {
  std::string data;
  uint32_t from_ip;
  uint16_t from_port;
  uint32_t to_ip;
  uint16_t to_port;
  uint64_t due_ms;
};

class Fabric {
 public:
  explicit Fabric(int64_t start = 1'700'000'000) : clock_(start) {}

  // Node i gets 10.(i>>16).(i>>8).(i) + 1, port 6881; node 0 is everyone's
  // router.
  Node& add_node() {
    auto n = std::make_unique<Node>();
    const uint32_t i = static_cast<uint32_t>(nodes_.size());
    n->fabric = this;
    n->ip = 0x0A000001u + i;
    n->seed = 0x9E3779B9u * (i + 1);
    Node* raw = n.get();
    n->dht = std::make_unique<Dht>(clock_, *raw, *raw, [raw] {
      raw->seed ^= raw->seed << 13;
      raw->seed ^= raw->seed >> 17;
      raw->seed ^= raw->seed << 5;
      return raw->seed;
    });
    if (i > 0) n->dht->set_router("10.0.0.1", 6881);
    nodes_.push_back(std::move(n));
    raw->dht->configure(6881, 1 << 20);
    return *raw;
  }

  void post(Packet p) {
    ++messages_;
    if (loss_percent_ != 0 && (next_random() % 100) < loss_percent_) return;
    p.due_ms = clock_.monotonic_ms() + latency_ms_;
    queue_.push_back(std::move(p));
  }
  // Delivers every datagram that is due, including replies they cause
  // when there is no latency.
  void deliver_all() {
    while (!queue_.empty() && queue_.front().due_ms <= clock_.monotonic_ms()) {
      Packet p = std::move(queue_.front());
      queue_.pop_front();
      auto it = by_address_.find(key(p.to_ip, p.to_port));
      if (it == by_address_.end() || !it->second->open_) continue;
      ++it->second->received;
      it->second->dht->on_datagram(p.data, p.from_ip, p.from_port);
    }
  }
  // Moves time on by `ms` (at most a second): due datagrams are delivered,
  // and every node ticks when a second is complete.
  void step_ms(uint32_t ms) {
    clock_.advance_ms(ms);
    ms_in_second_ += ms;
    if (ms_in_second_ >= 1000) {
      ms_in_second_ -= 1000;
      ++seconds_;
      for (auto& n : nodes_) n->dht->tick();
    }
    deliver_all();
  }
  void second() {
    for (uint32_t done = 0; done < 1000; done += step_) step_ms(step_);
  }
  void run(int seconds) {
    for (int i = 0; i < seconds; ++i) second();
  }

  void register_address(Node& n) { by_address_[key(n.ip, n.port)] = &n; }
  std::vector<std::unique_ptr<Node>>& nodes() { return nodes_; }
  uint64_t messages() const { return messages_; }
  uint64_t seconds() const { return seconds_; }
  void set_loss_percent(uint32_t p) { loss_percent_ = p; }
  // Latency of every datagram; time then moves in steps of `step` ms
  // (a divisor of 1000).
  void set_latency_ms(uint32_t latency, uint32_t step) {
    latency_ms_ = latency;
    step_ = step;
  }
  FakeClock& clock() { return clock_; }

 private:
  static uint64_t key(uint32_t ip, uint16_t port) { return (uint64_t{ip} << 16) | port; }
  uint32_t next_random() { return rng_ = rng_ * 1664525u + 1013904223u; }

  FakeClock clock_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::unordered_map<uint64_t, Node*> by_address_;
  std::deque<Packet> queue_;
  uint64_t messages_ = 0;
  uint64_t seconds_ = 0;
  uint32_t loss_percent_ = 0;
  uint32_t latency_ms_ = 0;
  uint32_t step_ = 1000;
  uint32_t ms_in_second_ = 0;
  uint32_t rng_ = 12345;
};

inline int Node::open(uint16_t p) {
  port = p;
  open_ = true;
  fabric->register_address(*this);
  return 0;
}

inline void Node::send(std::string_view d, uint32_t to_ip, uint16_t to_port) {
  if (!open_) return;
  ++sent;
  fabric->post(Packet{std::string(d), ip, port, to_ip, to_port, 0});
}

}  // namespace cx::sim
