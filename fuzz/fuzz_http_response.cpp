// The HTTP reply as a server sends it: status line, headers, and the body
// by length, to the end of the stream, chunked and gzip-coded. The bytes
// arrive in up to three parts (split where the first two bytes say), so the
// waiting states are exercised as well, and the stream may end after them.
// Only the reading states are driven: a redirect ends the run before any
// connection could be made.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/engine_lock.h"
#include "http/http_request.h"
#include "net/network_loop.h"
#include "platform/clock.h"

namespace {

bool reading_state(uint16_t s) { return s >= cx::HttpRequest::kStatusLine && s <= cx::HttpRequest::kFileBody; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cx::EngineLock lock;
  static cx::FakeClock clock;
  static cx::NetworkLoop loop(lock, clock);
  if (size < 3) return 0;
  const bool end_of_stream = data[0] & 1;
  const size_t cut1 = 3 + (size - 3) * (data[1] >> 1) / 128;
  const size_t cut2 = cut1 + (size - cut1) * data[2] / 256;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view parts[] = {in.substr(3, cut1 - 3), in.substr(cut1, cut2 - cut1), in.substr(cut2)};

  std::optional<cx::HttpResult> result;
  cx::HttpOptions options;
  options.max_body = 64 * 1024;
  cx::HttpRequest request(loop, "http://127.0.0.1/", [&](const cx::HttpResult& r) { result = r; }, options);
  request.set_protocol_state(cx::HttpRequest::kStatusLine);
  request.set_state(cx::SocketState::kOpen);
  for (size_t i = 0; i < 3 && !result; ++i) {
    request.receive_queue().append(parts[i]);
    if (i == 2 && end_of_stream) request.set_state(cx::SocketState::kAtEof);
    while (!result && reading_state(request.protocol_state()) && request.step()) {
    }
  }
  if (result && result->body && result->body->size() > options.max_body) __builtin_trap();
  return 0;
}
