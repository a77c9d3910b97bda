// A proxy's replies as the server sends them: SOCKS4's 8 bytes, SOCKS5's
// method choice and connect reply, an HTTP CONNECT status line and headers,
// and then, once the proxy has let the request through, the HTTP reply
// itself. The first byte picks the proxy; the next two say where the bytes
// are cut into three arrivals, so that the waiting states are exercised
// too, and the stream may end after them.
//
// The request is written only after the proxy said yes, and only once; a
// refusal ends the request with a proxy error, never with a reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_lock.h"
#include "http/http_request.h"
#include "net/network_loop.h"
#include "platform/clock.h"

namespace {

using cx::HttpRequest;

bool waiting_state(uint16_t s) {
  return s == HttpRequest::kSendRequest || (s >= HttpRequest::kSocks4Reply && s <= HttpRequest::kFileBody);
}

bool proxy_state(uint16_t s) { return s >= HttpRequest::kSocks4Reply && s <= HttpRequest::kConnectHeaders; }

size_t count(const std::string& hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cx::EngineLock lock;
  static cx::FakeClock clock;
  static cx::NetworkLoop loop(lock, clock);
  if (size < 3) return 0;
  static constexpr uint16_t kFirst[] = {HttpRequest::kSocks4Reply, HttpRequest::kSocks5Method,
                                        HttpRequest::kConnectStatus};
  const uint16_t first_state = kFirst[data[0] % 3];
  const bool end_of_stream = data[0] & 0x80;
  const size_t cut1 = 3 + (size - 3) * data[1] / 256;
  const size_t cut2 = cut1 + (size - cut1) * data[2] / 256;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view parts[] = {in.substr(3, cut1 - 3), in.substr(cut1, cut2 - cut1), in.substr(cut2)};

  std::optional<cx::HttpResult> result;
  cx::HttpOptions options;
  options.max_body = 64 * 1024;
  HttpRequest request(loop, "http://10.1.2.3:8080/announce", [&](const cx::HttpResult& r) { result = r; }, options);
  request.set_protocol_state(first_state);
  request.set_state(cx::SocketState::kOpen);
  std::string sent;
  bool through = false;  // the proxy has let the request through
  for (size_t i = 0; i < 3 && !result; ++i) {
    request.receive_queue().append(parts[i]);
    if (i == 2 && end_of_stream) request.set_state(cx::SocketState::kAtEof);
    while (!result && waiting_state(request.protocol_state())) {
      const bool again = request.step();
      if (!proxy_state(request.protocol_state())) through = true;
      // What a server would have read by now.
      while (!request.send_queue().empty()) {
        char buf[512];
        const size_t n = std::min(request.send_queue().size(), sizeof buf);
        request.send_queue().read_to(buf, n);
        sent.append(buf, n);
      }
      if (!again) break;
    }
  }
  const size_t requests = count(sent, "GET /announce HTTP/1.1\r\n");
  if (requests > 1 || (requests == 1) != through) __builtin_trap();
  if (result && !through && result->status != 0) __builtin_trap();
  if (result && result->body && result->body->size() > options.max_body) __builtin_trap();
  return 0;
}
