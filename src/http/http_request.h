// One outgoing HTTP GET: a socket object whose step() runs the whole
// exchange (optional proxy handshake, request, status line and headers,
// body by length, to the end of the stream or chunked, gzip unpacking,
// redirects) and ends in exactly one completion call unless cancelled.
//
// Threads: network thread, engine lock held, like every socket object.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_limits.h"
#include "http/http_url.h"
#include "net/net_config.h"
#include "net/net_socket.h"
#include "platform/file_io.h"

namespace cx {

struct HttpResult {
  // Empty on success; else the text to show ("HTTP Error 404", "Proxy
  // error: hostname not found", ...).
  std::u16string error;
  // The body held in memory; also given with a non-200 status. Nothing for
  // a download to a file and for a failed request.
  std::optional<std::string> body;
  int status = 0;  // 0 when no status line arrived
};

using HttpDone = std::function<void(const HttpResult&)>;

struct HttpOptions {
  // Called once a second with 0..100.
  std::function<void(int)> progress;
  // Non-empty: the body goes to this file instead of memory.
  std::u16string file_path;
  // Bound on a body held in memory (see the caller caps in http_limits.h).
  size_t max_body = kHttpTrackerBodyCap;
  // Bound on the whole request, seconds.
  uint32_t deadline_seconds = kHttpDefaultDeadline;
};

class HttpRequest final : public NetSocket {
 public:
  // Protocol states. Each phase's states are contiguous: setting up (0-4),
  // sending (5-9), the proxy's replies (10-14) and the reply (15-21); the
  // fuzz targets pick a phase by its range.
  enum : uint16_t {
    kStart = 0,
    kResolve = 1,
    kFailDirect = 2,
    kFailProxy = 3,
    kConnect = 4,
    kSendRequest = 5,
    kSendSocks4 = 6,
    kSendSocks5 = 7,
    kSendConnect = 8,
    kSendViaProxy = 9,
    kSocks4Reply = 10,
    kSocks5Method = 11,
    kSocks5Reply = 12,
    kConnectStatus = 13,
    kConnectHeaders = 14,
    kStatusLine = 15,
    kHeaders = 16,
    kMemoryBody = 17,
    kChunkSize = 18,
    kChunkData = 19,
    kChunkEnd = 20,
    kFileBody = 21,
  };

  HttpRequest(NetworkLoop& net, std::string url, HttpDone done, HttpOptions options);
  ~HttpRequest() override;

  bool step() override;
  void on_timer() override;

  // Stops without calling the completion; the object goes on the next pass.
  void cancel();

  const std::string& url() const { return url_; }
  int redirects() const { return redirects_; }
  uint16_t countdown() const { return countdown_; }

 private:
  bool step_start();
  bool step_resolve();
  bool step_connect();
  void connect_to_proxy(uint16_t next_state);
  bool send_request();
  // Tells the resolver whether the target address answered.
  void mark_target(bool good);
  bool read_socks4_reply();
  bool read_socks5_method();
  bool read_socks5_reply();
  bool read_connect_status();
  bool read_connect_headers();
  bool read_status_line();
  bool read_headers();
  void header_line(std::string_view line);
  bool decide_body();
  bool read_memory_body();
  bool read_chunk_size();
  bool read_chunk_data();
  bool read_chunk_end();
  bool stream_to_file();
  // Appends to the in-memory body; false (and the request ended) past the cap.
  bool append_body(const char* p, size_t n);
  bool write_file(const char* p, size_t n);

  void deliver();
  void finish();
  void end_with(std::u16string text);
  void complete(std::u16string error, std::optional<std::string> body);
  std::u16string status_error() const;
  bool stream_ended() const { return state() == SocketState::kAtEof; }
  bool past_deadline() const;

  std::string url_;
  std::optional<HttpUrl> parsed_;
  HttpDone done_;
  HttpOptions options_;
  FileHandle file_;
  uint64_t file_pos_ = 0;

  ProxyType proxy_type_ = ProxyType::kNone;
  uint32_t target_ip_ = 0;
  int status_ = 0;
  int64_t content_length_ = -1;
  int64_t remaining_ = -1;  // body or chunk bytes still to take; -1 = to the end of the stream
  bool chunked_ = false;
  bool gzip_ = false;
  std::string location_;
  size_t header_bytes_ = 0;
  std::string body_;
  uint16_t countdown_ = kHttpStartCountdown;
  int redirects_ = 0;
  int64_t started_at_ = -1;
  bool finished_ = false;
};

// Starts a request on the next pass of the loop. The reference stays valid
// until the completion has been called or http_cancel returned.
HttpRequest& http_get(NetworkLoop& net, std::string_view url, HttpDone done, HttpOptions options = {});
void http_cancel(HttpRequest& request);

}  // namespace cx
