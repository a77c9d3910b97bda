// What the port-mapping worker asks of an Internet gateway, so that its
// logic does not depend on the UPnP client library and tests can fake the
// gateway. One object serves one worker run, on the worker's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cx {

enum class GatewayPort : uint8_t {
  kFree,    // no mapping for that external port (or the query failed)
  kTaken,   // some mapping exists
};

class UpnpGateway {
 public:
  virtual ~UpnpGateway() = default;
  // Looks for a gateway on the local network; false when none answered.
  virtual bool discover() = 0;
  // When the last discover() could not even ask (no network): the program's
  // error number; else 0.
  virtual int discover_error() const { return 0; }
  // Our own address on the side facing the gateway, as dotted text; empty
  // when unknown.
  virtual std::string local_address() = 0;
  virtual GatewayPort query_tcp(uint16_t external_port) = 0;
  virtual bool add_tcp(uint16_t external_port, uint16_t internal_port, const std::string& client,
                       const std::string& description) = 0;
  virtual bool remove_tcp(uint16_t external_port) = 0;
};

// The gateway through the UPnP client library. Discovery waits at most
// `discover_ms`; each control request is bounded by the library's socket
// time-outs.
std::unique_ptr<UpnpGateway> make_library_gateway(int discover_ms);

}  // namespace cx
