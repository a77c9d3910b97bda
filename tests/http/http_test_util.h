// A loop on a fake clock with an in-test server on 127.0.0.1: the accepted
// end records what our request sent, and the test writes the reply by hand,
// which shows each framing case byte for byte.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>

#include "http/http_request.h"
#include "net/net_test_util.h"

namespace cx::testing {

inline std::string to_utf8(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// A gzip member of `data`, optionally with a trailer that lies about the size.
inline std::string gzip_of(std::string_view data, std::optional<uint32_t> stated_size = std::nullopt) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (stated_size) {
    for (int i = 0; i < 4; ++i) out[out.size() - 4 + i] = static_cast<char>(*stated_size >> (8 * i));
  }
  return out;
}

class HttpFixture : public LoopFixture {
 protected:
  HttpFixture() : sink(loop), listener(listen(sink)) { loop.set_resolver(&resolver); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(listener.bound_port()); }

  HttpRequest& get(const std::string& url, HttpOptions options = {}) {
    result.reset();
    return http_get(
        loop, url, [this](const HttpResult& r) { result = r; ++completions; }, std::move(options));
  }

  // The server end once a whole request head (or `min_bytes`) arrived.
  RecordingSocket* server(size_t index = 0, size_t min_bytes = 0) {
    bool ok = run_until([&] {
      if (sink.accepted.size() <= index) return false;
      const std::string& got = sink.records[index]->received;
      return min_bytes ? got.size() >= min_bytes : got.find("\r\n\r\n") != std::string::npos;
    });
    return ok ? sink.accepted[index] : nullptr;
  }
  std::string received(size_t index = 0) const { return sink.records[index]->received; }

  void send(RecordingSocket* s, std::string_view bytes) {
    s->send_queue().append(bytes);
    s->send_now();
  }
  // Sends and closes, which ends a body read to the end of the stream.
  void send_and_close(RecordingSocket* s, std::string_view bytes) {
    send(s, bytes);
    s->close_graceful();
  }

  bool wait_result(int passes = 500) {
    return run_until([&] { return result.has_value(); }, passes);
  }
  // Lets `seconds` seconds pass, one loop pass per second.
  void pass_seconds(int seconds) {
    for (int i = 0; i < seconds && !result; ++i) {
      clock.advance_ms(1000);
      loop.run_pass(0);
    }
  }
  std::string error() const { return result ? to_utf8(result->error) : "<no result>"; }

  FakeResolver resolver;
  TestSink sink;
  ListenSocket& listener;
  std::optional<HttpResult> result;
  int completions = 0;
};

}  // namespace cx::testing
