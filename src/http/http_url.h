// The parts of an "http://" URL that a request needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cx {

struct HttpUrl {
  std::string host;
  std::string path;         // from the first "/" after the host; empty: none
  std::string credentials;  // base64 of "user:password"; empty: none
  uint16_t port = 80;
};

// True when every byte may stand in a request line or a header: nothing at
// or below the space, no DEL. A URL from a .torrent, a feed or a Location
// header that breaks this could otherwise add lines to what we send.
bool http_url_bytes_ok(std::string_view url);

// Nothing when the URL is not "http://" (any case), has a byte refused by
// http_url_bytes_ok, an empty host, or a port outside 1..65535.
std::optional<HttpUrl> parse_http_url(std::string_view url);

// Whether `url` begins with "https://" (any case): an address of a scheme
// this client does not speak yet.
bool is_https_url(std::string_view url);

}  // namespace cx
