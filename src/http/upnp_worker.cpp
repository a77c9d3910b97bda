/*
 * Carries out and tracks UPnP port mappings. upnp_map_port() makes one blocking pass against a
 * gateway, removing the old mapping and then mapping a free port. UpnpControl runs each pass on a
 * detached thread that shares only the Shared block with it: the running flag, mapped port,
 * discover error, mutex and condition variable. refresh() starts a worker when the setting changes
 * and none runs. begin_exit() and finish() make a last worker remove the mapping, waiting for it
 * up to a deadline.
 */
#include "http/upnp_worker.h"

#include <thread>

#include "foundation/format.h"
#include "net/ipv4.h"

namespace cx {

uint16_t upnp_map_port(UpnpGateway& gateway, uint32_t bind_ip, uint16_t port, uint16_t mapped,
                       std::chrono::steady_clock::time_point probe_deadline) {
  // With nothing to remove and nothing to map, it returns 0 without touching the network.
  if (mapped == 0 && port == 0) return 0;
  if (!gateway.discover()) return 0;
  // The old mapping is removed before probing, whatever the removal returns.
  if (mapped != 0) gateway.remove_tcp(mapped);
  if (port == 0) return 0;
  const std::string client = bind_ip != 0 ? format_ipv4(bind_ip) : gateway.local_address();
  if (client.empty()) return 0;
  // Ports are tried upward from port and never past 65535; e.g. port 65500 tries only 36 ports.
  // The first free one is mapped, and a failed add gives 0 without trying further.
  for (int i = 0; i < kUpnpPortsTried && port + i <= 65535; ++i) {
    if (std::chrono::steady_clock::now() >= probe_deadline) return 0;
    const auto p = static_cast<uint16_t>(port + i);
    if (gateway.query_tcp(p) == GatewayPort::kTaken) continue;
    return gateway.add_tcp(p, port, client, kUpnpDescription) ? p : 0;
  }
  return 0;
}

std::u16string upnp_status_text(bool upnp_on, uint16_t mapped, bool accepted_any) {
  if (!upnp_on || mapped == 0) return std::u16string();
  return wformat(u"UPnP(%d)%s", static_cast<int>(mapped), accepted_any ? u" OK" : u"");
}

UpnpControl::UpnpControl(GatewayFactory factory) : factory_(std::move(factory)) {}

UpnpControl::~UpnpControl() = default;

void UpnpControl::start(uint16_t port, uint32_t bind_ip) {
  // running is set before the thread starts, so busy() turns true at once and refresh() cannot
  // start a second worker.
  shared_->running.store(true);
  // The thread holds the state block and its own gateway, never this object.
  std::thread([shared = shared_, gateway = factory_(), port, bind_ip]() mutable {
    uint16_t result = 0;
    if (gateway) {
      result = upnp_map_port(*gateway, bind_ip, port, shared->mapped.load(),
                             std::chrono::steady_clock::now() + kUpnpProbeBudget);
      shared->discover_error.store(gateway->discover_error());
    }
    gateway.reset();
    // mapped and running change under the mutex, so wait_idle() cannot miss the notification
    // between its check and its wait.
    std::lock_guard<std::mutex> hold(shared->mutex);
    shared->mapped.store(result);
    shared->running.store(false);
    shared->done.notify_all();
  }).detach();
}

int UpnpControl::take_discover_error() {
  const int e = shared_->discover_error.load();
  // Each distinct error is returned once; a repeat of the last one gives 0.
  if (e == reported_error_) return 0;
  reported_error_ = e;
  return e;
}

void UpnpControl::refresh(bool upnp_on, uint16_t listen_port, uint32_t bind_ip) {
  if (exiting_ || upnp_on == last_applied_ || busy()) return;
  last_applied_ = upnp_on;
  start(upnp_on ? listen_port : 0, bind_ip);
}

void UpnpControl::begin_exit(uint32_t bind_ip) {
  exiting_ = true;
  exit_bind_ip_ = bind_ip;
  if (!busy() && mapped_port() != 0) {
    exit_removal_started_ = true;
    start(0, bind_ip);
  }
}

bool UpnpControl::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(shared_->mutex);
  return shared_->done.wait_until(hold, deadline, [&] { return !shared_->running.load(); });
}

void UpnpControl::finish(std::chrono::steady_clock::time_point deadline) {
  if (!exiting_) begin_exit(exit_bind_ip_);
  // On a timeout it returns without waiting for any removal.
  if (!wait_idle(deadline)) return;
  // A worker that was mapping when the exit began may have made a mapping.
  if (!exit_removal_started_ && mapped_port() != 0) {
    exit_removal_started_ = true;
    start(0, exit_bind_ip_);
    wait_idle(deadline);
  }
}

}  // namespace cx
