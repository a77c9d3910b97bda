// The only file that speaks to the UPnP client library.
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <string>

#include "http/upnp_gateway.h"
#include "platform/route_check.h"

namespace cx {
namespace {

// Where discovery sends its search (SSDP): 239.255.255.250:1900.
constexpr uint32_t kSsdpGroup = 0xEFFFFFFA;
constexpr uint16_t kSsdpPort = 1900;

class LibraryGateway final : public UpnpGateway {
 public:
  explicit LibraryGateway(int discover_ms) : discover_ms_(discover_ms) {}
  ~LibraryGateway() override {
    if (have_urls_) FreeUPNPUrls(&urls_);
  }
  LibraryGateway(const LibraryGateway&) = delete;
  LibraryGateway& operator=(const LibraryGateway&) = delete;

  bool discover() override {
    // The library reports a failed send raw on standard error, once per
    // device type it asks for, at every start on a machine without a
    // network; the route tells the same without sending.
    discover_error_ = udp_route_error(kSsdpGroup, kSsdpPort);
    if (discover_error_ != 0) return false;
    int error = 0;
    UPNPDev* devices = upnpDiscover(discover_ms_, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr) return false;
    char lan[64] = {};
    const int found = UPNP_GetValidIGD(devices, &urls_, &data_, lan, sizeof lan);
    freeUPNPDevlist(devices);
    // 0: nothing that looks like a gateway; the urls are not filled then.
    if (found == 0) return false;
    have_urls_ = true;
    lan_address_ = lan;
    // 3 is some UPnP device that is no gateway: nothing to map on.
    return found == 1 || found == 2;
  }

  int discover_error() const override { return discover_error_; }

  std::string local_address() override { return lan_address_; }

  GatewayPort query_tcp(uint16_t external_port) override {
    const std::string ext = std::to_string(external_port);
    // Larger than the library writes, whatever a gateway sends.
    char client[64] = {}, port[16] = {}, desc[128] = {}, enabled[16] = {}, lease[32] = {};
    const int r = UPNP_GetSpecificPortMappingEntry(urls_.controlURL, data_.first.servicetype, ext.c_str(), "TCP",
                                                   nullptr, client, port, desc, enabled, lease);
    return r == UPNPCOMMAND_SUCCESS ? GatewayPort::kTaken : GatewayPort::kFree;
  }

  bool add_tcp(uint16_t external_port, uint16_t internal_port, const std::string& client,
               const std::string& description) override {
    const std::string ext = std::to_string(external_port), in = std::to_string(internal_port);
    return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, ext.c_str(), in.c_str(), client.c_str(),
                               description.c_str(), "TCP", nullptr, "0") == UPNPCOMMAND_SUCCESS;
  }

  bool remove_tcp(uint16_t external_port) override {
    const std::string ext = std::to_string(external_port);
    return UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, ext.c_str(), "TCP", nullptr) ==
           UPNPCOMMAND_SUCCESS;
  }

 private:
  int discover_ms_;
  UPNPUrls urls_{};
  IGDdatas data_{};
  bool have_urls_ = false;
  std::string lan_address_;
  int discover_error_ = 0;
};

}  // namespace

std::unique_ptr<UpnpGateway> make_library_gateway(int discover_ms) {
  return std::make_unique<LibraryGateway>(discover_ms);
}

}  // namespace cx
