#include "http/http_url.h"

#include "foundation/base64.h"

namespace cx {

bool http_url_bytes_ok(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

namespace {

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

std::optional<uint16_t> parse_port(std::string_view text) {
  // Five digits are at most 99999, so `v` cannot overflow. Leading zeros still count towards the
  // length: "08080" gives 8080, but "000080" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  // "0" is refused, and so is "70000", which parses but lies above 65535.
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

}  // namespace

bool is_https_url(std::string_view url) { return starts_with_scheme(url, "https://"); }

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  if (!starts_with_scheme(url, "http://") || !http_url_bytes_ok(url)) return std::nullopt;
  HttpUrl out;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest;
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
    out.path = std::string(rest.substr(slash));
    authority = rest.substr(0, slash);
  }
  // The last '@' is used, so a user part that itself holds '@' stays whole. It is base64-encoded
  // as given, with no percent-decoding.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.credentials = base64_encode(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    std::optional<uint16_t> port = parse_port(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    out.port = *port;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  out.host = std::string(authority);
  return out;
}

}  // namespace cx
