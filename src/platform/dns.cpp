#include "platform/dns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace cx {
namespace {

class SystemNameLookup final : public NameLookup {
 public:
  int forward(std::string_view name, std::vector<uint32_t>& addresses) override {
    addresses.clear();
    if (!is_lookup_name_acceptable(name)) return kLookupHostNotFound;
    const std::string host(name);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, or the system lists every address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return kLookupHostNotFound;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET || ai->ai_addr == nullptr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
      sockaddr_in sin;
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      addresses.push_back(ntohl(sin.sin_addr.s_addr));
    }
    freeaddrinfo(list);
    return addresses.empty() ? kLookupHostNotFound : 0;
  }

  int reverse(uint32_t address, std::string& name) override {
    name.clear();
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(address);
    char host[NI_MAXHOST];
    // NAMEREQD: without a name we want a failure, not the dotted address.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
      return kLookupHostNotFound;
    }
    // The name comes from whoever runs the reverse zone; it ends up in the
    // peer list and the log, so nothing but plain printable text is taken.
    std::string_view found(host, strnlen(host, sizeof host));
    if (!is_lookup_name_acceptable(found)) return kLookupHostNotFound;
    name.assign(found);
    return 0;
  }
};

}  // namespace

NameLookup& system_name_lookup() {
  static SystemNameLookup lookup;
  return lookup;
}

bool is_lookup_name_acceptable(std::string_view name) {
  if (name.empty() || name.size() > kMaxLookupNameLength) return false;
  for (unsigned char c : name) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace cx
