// What the socket layer needs from the name resolver: a forward lookup for an
// outgoing connection by host name, cancelling it, delivering finished
// lookups on the network thread, and hearing whether an address answered.
// The resolver thread implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace cx {

class HostResolver {
 public:
  // error 0 and an IPv4 address in host order, or the lookup's error number.
  using Done = std::function<void(int error, uint32_t address)>;

  virtual ~HostResolver() = default;
  // May call `done` before it returns (an answer already known); otherwise
  // `done` runs inside deliver_finished. `owner` is the key for cancelling.
  virtual void resolve_host(std::string_view host, const void* owner, Done done) = 0;
  // No callback of `owner` runs after this returns.
  virtual void cancel_host(const void* owner) = 0;
  // Network thread, engine lock held: runs the callbacks of finished lookups.
  virtual void deliver_finished() = 0;
  // A connection to `address` (host order) worked (good) or failed: the next
  // lookup of a name holding it prefers another of its addresses.
  virtual void mark_address(uint32_t address, bool good) = 0;
};

}  // namespace cx
