// UPnP port mapping: the listening port is forwarded on the local Internet
// gateway from the first free external TCP port at or above it, and exactly
// that mapping is removed later. The gateway calls block (discovery waits
// for answers, a gateway may be slow or never answer), so each change runs
// on a short-lived worker thread; the network thread only starts workers
// and reads their result.
//
// A worker that hangs inside the gateway calls is never waited for past a
// bound: the worker owns its gateway object and shares only a small state
// block with the control, so it may outlive the control safely (it is
// detached, and the process may end while it still waits).
//
// Threads: UpnpControl's calls run on the network thread (refresh) and on
// the thread that shuts the engine down (begin_exit, finish); the shared
// state is atomic or under its own mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/upnp_gateway.h"

namespace cx {

inline constexpr int kUpnpDiscoverMs = 2000;
inline constexpr int kUpnpPortsTried = 256;
// A worker gives up probing ports after this long: with a gateway that
// answers each query slowly, 256 queries would hold announces for minutes.
inline constexpr std::chrono::seconds kUpnpProbeBudget{20};
// At exit the mapping's removal is waited for at most this long.
inline constexpr std::chrono::seconds kUpnpExitBound{10};
inline constexpr const char* kUpnpDescription = "Corvexia";

// The worker's body: removes `mapped` (when not 0), then, when `port` is not
// 0, maps the first free external port at or above it to `port` for
// `bind_ip` (0: the address the gateway sees us at). The external port
// mapped, or 0.
uint16_t upnp_map_port(UpnpGateway& gateway, uint32_t bind_ip, uint16_t port, uint16_t mapped,
                       std::chrono::steady_clock::time_point probe_deadline);

// "UPnP(%d)%s" while the setting is on and a mapping exists, with " OK"
// once any incoming connection was accepted; else empty.
std::u16string upnp_status_text(bool upnp_on, uint16_t mapped, bool accepted_any);

class UpnpControl {
 public:
  using GatewayFactory = std::function<std::unique_ptr<UpnpGateway>()>;

  explicit UpnpControl(GatewayFactory factory);
  // Does not wait: a worker still running goes on alone.
  ~UpnpControl();
  UpnpControl(const UpnpControl&) = delete;
  UpnpControl& operator=(const UpnpControl&) = delete;

  // Once a second: when the setting differs from the value last applied and
  // no worker runs, a worker maps `listen_port` (setting on) or removes the
  // mapping (off).
  void refresh(bool upnp_on, uint16_t listen_port, uint32_t bind_ip);
  // The listening socket was re-created: the next refresh maps again.
  void listen_changed() { last_applied_ = false; }

  // Why the last worker could not look for a gateway (the program's error
  // number), when that differs from what the previous call gave; else 0.
  // The caller logs it: once per cause, not at every attempt.
  int take_discover_error();

  // A worker runs; tracker announces wait meanwhile.
  bool busy() const { return shared_->running.load(); }
  // The external port mapped, 0 when none.
  uint16_t mapped_port() const { return shared_->mapped.load(); }

  // At exit: the mapping is removed by a final worker (after the running
  // one, if any). finish() waits for that until `deadline` at most.
  void begin_exit(uint32_t bind_ip);
  void finish(std::chrono::steady_clock::time_point deadline);
  // Waits until no worker runs, at most until `deadline`; true when none does.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared {
    std::atomic<bool> running{false};
    std::atomic<uint16_t> mapped{0};
    std::atomic<int> discover_error{0};
    std::mutex mutex;
    std::condition_variable done;
  };
  void start(uint16_t port, uint32_t bind_ip);

  GatewayFactory factory_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool last_applied_ = false;
  int reported_error_ = 0;
  bool exit_removal_started_ = false;
  uint32_t exit_bind_ip_ = 0;
  bool exiting_ = false;
};

}  // namespace cx
