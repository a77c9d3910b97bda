/*
 * Runs one HTTP GET as a state machine driven by step(), which dispatches on protocol_state. It
 * returns true once it has moved to a state that can act at once, and false while waiting for
 * input or a connection, or after ending. Control flows from kStart through resolving and
 * connecting, an optional SOCKS4, SOCKS5 or CONNECT handshake, the request, the status line and
 * the headers. decide_body then picks the memory, chunked or file path, and deliver or finish ends
 * the request in complete(). complete sets finished_, closes the file, shuts the socket and calls
 * done_ at most once. A 301/302 loops back to kStart on the same object, so per-reply fields are
 * reset at each status line. on_timer ticks once per call, reports progress, and fails the request
 * when countdown_ reaches 0 or the deadline passes.
 */
#include "http/http_request.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "config/error_texts.h"
#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/version.h"
#include "http/gzip_body.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "net/resolver_interface.h"
#include "platform/net_errors.h"

namespace cx {

namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrBadProxyReply = 266, kStrBadProxyReply2 = 267, kStrInvalidReply = 268, kStrInvalidEncoding = 269,
                 kStrInvalidUrl = 270, kStrCantOpenFile = 271, kStrCantUnzip = 272, kStrWriteFailed = 273,
                 kStrHttpError = 275, kStrProxyConnectError = 277, kStrTooManyRedirects = 279,
                 kStrReplyTooLarge = 581, kStrNoTls = 591;

// Folds only ASCII letters, so "content-length" matches "Content-Length".
bool equals_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Leading decimal digits; nothing when there are none or the value would
// not fit 63 bits.
std::optional<int64_t> leading_decimal(std::string_view s) {
  int64_t v = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The test assumes the worst next digit (9), so the result always stays within int64_t.
    // Trailing text is ignored: "200 OK" gives 200.
    if (v > (INT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  if (i == 0) return std::nullopt;
  return v;
}

// -1 stops the chunk-size scan, so "1a;ext" reads as 26.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Caps each copy out of the receive queue in one loop pass.
constexpr size_t kStreamSlice = 256 * 1024;

}  // namespace

HttpRequest::HttpRequest(NetworkLoop& net, std::string url, HttpDone done, HttpOptions options)
    : NetSocket(net), url_(std::move(url)), done_(std::move(done)), options_(std::move(options)) {
  // An unparsable URL leaves parsed_ empty; step_start reports it.
  parsed_ = parse_http_url(url_);
  set_protocol_state(kStart);
  set_flags(kSockNeedsProcess);
}

HttpRequest::~HttpRequest() = default;

// done_ is cleared first, so complete(), if reached, calls nothing. finished_ makes step and
// on_timer return at once.
void HttpRequest::cancel() {
  done_ = nullptr;
  finished_ = true;
  file_.close();
  shutdown();
}

// started_at_ is set on the first resolve only, so redirects count against the same deadline.
bool HttpRequest::past_deadline() const {
  return started_at_ >= 0 &&
         net().engine_seconds() - started_at_ >= static_cast<int64_t>(options_.deadline_seconds);
}

bool HttpRequest::step() {
  if (finished_) return false;
  // Checked here too: while a file download keeps writing, the timer is
  // pushed back and would never look.
  if (past_deadline() && protocol_state() != kFailDirect && protocol_state() != kFailProxy) on_error(kNetTimedOut);
  switch (protocol_state()) {
    case kStart: return step_start();
    case kResolve: return step_resolve();
    // A direct failure marks the address bad before the error is shown.
    case kFailDirect:
      mark_target(false);
      end_with(shown_error_text(last_error()));
      return false;
    case kFailProxy:
      end_with(wformat(u"Proxy error: %s", shown_error_text(last_error())));
      return false;
    case kConnect: return step_connect();
    case kSendRequest:
    case kSendViaProxy: return send_request();
    case kSendSocks4: {
      // SOCKS4 CONNECT: version 4, command 1, port and IPv4 address big-endian, then an empty user
      // id ended by 0. Port 8080 gives 0x1F 0x90.
      const uint8_t req[9] = {4,
                              1,
                              static_cast<uint8_t>(parsed_->port >> 8),
                              static_cast<uint8_t>(parsed_->port),
                              static_cast<uint8_t>(target_ip_ >> 24),
                              static_cast<uint8_t>(target_ip_ >> 16),
                              static_cast<uint8_t>(target_ip_ >> 8),
                              static_cast<uint8_t>(target_ip_),
                              0};
      send_queue().append(req, sizeof req);
      set_protocol_state(kSocks4Reply);
      return true;
    }
    case kSendSocks5: {
      // SOCKS5 greeting: version 5, one method offered, method 0 (no authentication).
      const uint8_t greeting[3] = {5, 1, 0};
      send_queue().append(greeting, sizeof greeting);
      set_protocol_state(kSocks5Method);
      return true;
    }
    case kSendConnect:
      // The target is named by its locally resolved dotted address, not by the host name.
      send_queue().append(format("CONNECT %s:%d HTTP/1.0\r\n\r\n", format_ipv4(target_ip_), parsed_->port));
      set_protocol_state(kConnectStatus);
      return true;
    case kSocks4Reply: return read_socks4_reply();
    case kSocks5Method: return read_socks5_method();
    case kSocks5Reply: return read_socks5_reply();
    case kConnectStatus: return read_connect_status();
    case kConnectHeaders: return read_connect_headers();
    case kStatusLine: return read_status_line();
    case kHeaders: return read_headers();
    case kMemoryBody: return read_memory_body();
    case kChunkSize: return read_chunk_size();
    case kChunkData: return read_chunk_data();
    case kChunkEnd: return read_chunk_end();
    case kFileBody: return stream_to_file();
    default: return false;
  }
}

bool HttpRequest::step_start() {
  if (!parsed_) {
    // An https:// link is a real address we cannot reach, not a typing error.
    end_with(std::u16string(text(is_https_url(url_) ? kStrNoTls : kStrInvalidUrl)));
    return false;
  }
  // The file is opened only once, so after a redirect the same truncated file keeps being used.
  if (!options_.file_path.empty() && !file_.is_open()) {
    if (file_.open(options_.file_path, FileAccess::kReadWriteCreate) != 0 || file_.set_size(0) != 0) {
      file_.close();
      end_with(std::u16string(text(kStrCantOpenFile)));
      return false;
    }
    file_pos_ = 0;
  }
  // Cleared so a redirect never reuses the previous address, and mark_target ignores it until a
  // new one is known.
  target_ip_ = 0;
  set_protocol_state(kResolve);
  return true;
}

bool HttpRequest::step_resolve() {
  // The proxy type is read again on each pass through here, so it can differ after a redirect.
  // set_timer(1) starts the ticks that on_timer counts.
  proxy_type_ = net().config().proxy_type;
  set_error_protocol_state(kFailDirect);
  set_protocol_state(kConnect);
  set_timer(1);
  if (started_at_ < 0) started_at_ = net().engine_seconds();
  // A plain HTTP proxy is given the whole URL, so the target is never resolved here.
  if (proxy_type_ == ProxyType::kHttp) {
    connect_to_proxy(kSendViaProxy);
    return false;
  }
  if (std::optional<uint32_t> ip = parse_ipv4(parsed_->host)) {
    target_ip_ = *ip;
    return true;
  }
  HostResolver* resolver = net().resolver();
  if (resolver == nullptr) {
    on_error(kNetHostNotFound);
    return true;
  }
  set_state(SocketState::kResolving);
  // The state check drops an answer that arrives after the request has moved on. An address of 0
  // counts as not found.
  resolver->resolve_host(parsed_->host, this, [this](int error, uint32_t ip) {
    if (state() != SocketState::kResolving) return;
    set_state(SocketState::kIdle);
    set_flags(kSockNeedsProcess);
    if (error != 0 || ip == 0) {
      on_error(kNetHostNotFound);
      return;
    }
    target_ip_ = ip;
  });
  // True only when the resolver answered before returning.
  return state() != SocketState::kResolving;
}

bool HttpRequest::step_connect() {
  // SOCKS and CONNECT proxies learn the target through their own handshake states.
  switch (proxy_type_) {
    case ProxyType::kSocks4: connect_to_proxy(kSendSocks4); return false;
    case ProxyType::kSocks5: connect_to_proxy(kSendSocks5); return false;
    case ProxyType::kHttpConnect: connect_to_proxy(kSendConnect); return false;
    default: break;
  }
  set_error_protocol_state(kFailDirect);
  set_protocol_state(kSendRequest);
  connect_ip(target_ip_, parsed_->port);
  return false;
}

void HttpRequest::connect_to_proxy(uint16_t next_state) {
  // A failure reaching the proxy is then reported through kFailProxy as a proxy error.
  set_error_protocol_state(kFailProxy);
  set_protocol_state(next_state);
  const NetConfig& c = net().config();
  connect_host(c.proxy_host, c.proxy_port);
}

void HttpRequest::mark_target(bool good) {
  // Only a looked-up address means anything to the resolver; the mark lets
  // the next lookup of the name pass over an address that failed.
  HostResolver* resolver = net().resolver();
  if (resolver != nullptr && target_ip_ != 0) resolver->mark_address(target_ip_, good);
}

bool HttpRequest::send_request() {
  // Reaching here means the connection (or proxy tunnel) is up, so the address counts as good.
  mark_target(true);
  set_error_protocol_state(kFailDirect);
  const HttpUrl& u = *parsed_;
  // A plain HTTP proxy gets the absolute URL as the request target. Otherwise the path is sent, or
  // "/" when it is empty.
  std::string_view target = proxy_type_ == ProxyType::kHttp ? std::string_view(url_)
                            : u.path.empty()                ? std::string_view("/")
                                                            : std::string_view(u.path);
  // The port appears in Host only when it is not 80: port 8080 gives "h:8080".
  std::string port_suffix = u.port != 80 ? format(":%d", u.port) : std::string();
  std::string text = format("GET %s HTTP/1.1\r\nHost: %s%s\r\nUser-Agent: %s\r\nAccept-Encoding: gzip\r\n",
                            target, u.host, port_suffix, kProductToken);
  if (!u.credentials.empty()) text += format("Authorization: Basic %s\r\n", u.credentials);
  text += "\r\n";
  send_queue().append(text);
  set_protocol_state(kStatusLine);
  return true;
}

bool HttpRequest::read_socks4_reply() {
  uint8_t r[8];
  if (!receive_queue().read_to(r, sizeof r)) return false;
  // The reply is 8 bytes. Byte 1 must be 90 (granted); byte 0 may be 0 or 4.
  if ((r[0] != 0 && r[0] != 4) || r[1] != 90) {
    end_with(std::u16string(text(kStrBadProxyReply)));
    return false;
  }
  set_protocol_state(kSendRequest);
  return true;
}

bool HttpRequest::read_socks5_method() {
  uint8_t r[2];
  if (!receive_queue().read_to(r, sizeof r)) return false;
  if (r[0] != 5 || r[1] != 0) {
    end_with(std::u16string(text(kStrBadProxyReply)));
    return false;
  }
  // SOCKS5 CONNECT: version 5, command 1, reserved 0, address type 1 (IPv4), then the address and
  // port big-endian.
  const uint8_t req[10] = {5,
                           1,
                           0,
                           1,
                           static_cast<uint8_t>(target_ip_ >> 24),
                           static_cast<uint8_t>(target_ip_ >> 16),
                           static_cast<uint8_t>(target_ip_ >> 8),
                           static_cast<uint8_t>(target_ip_),
                           static_cast<uint8_t>(parsed_->port >> 8),
                           static_cast<uint8_t>(parsed_->port)};
  send_queue().append(req, sizeof req);
  set_protocol_state(kSocks5Reply);
  return true;
}

bool HttpRequest::read_socks5_reply() {
  // An IPv4 reply is 10 bytes. Nothing is consumed until all of it is queued. A nonzero byte 1 is
  // the proxy's reply code, shown in the message.
  if (receive_queue().size() < 10) return false;
  uint8_t r[10];
  receive_queue().read_to(r, sizeof r);
  if (r[0] != 5) {
    end_with(std::u16string(text(kStrBadProxyReply2)));
    return false;
  }
  if (r[1] != 0) {
    end_with(wformat(text(kStrProxyConnectError), r[1]));
    return false;
  }
  set_protocol_state(kSendRequest);
  return true;
}

bool HttpRequest::read_connect_status() {
  LineRead l = receive_queue().read_line(kHttpMaxLine);
  if (l.status == LineRead::Status::kIncomplete) return false;
  // The code starts at offset 9: "HTTP/1.0 200 Connection established" gives 200.
  if (l.status == LineRead::Status::kTooLong || l.text.size() < 13 || l.text.substr(0, 6) != "HTTP/1") {
    end_with(std::u16string(text(kStrBadProxyReply)));
    return false;
  }
  const int code = static_cast<int>(leading_decimal(l.text.substr(9)).value_or(0));
  if (code == 200) {
    header_bytes_ = 0;
    set_protocol_state(kConnectHeaders);
    return true;
  }
  // Only 201 and 504 show their code; other codes get the generic text.
  end_with(code == 201 || code == 504 ? wformat(text(kStrProxyConnectError), code) : std::u16string(text(kStrBadProxyReply2)));
  return false;
}

bool HttpRequest::read_connect_headers() {
  for (;;) {
    LineRead l = receive_queue().read_line(kHttpMaxLine);
    if (l.status == LineRead::Status::kIncomplete) return false;
    // The +2 counts the CRLF the line reader strips, so the cap bounds bytes as sent. An empty
    // line ends the headers.
    header_bytes_ += l.text.size() + 2;
    if (l.status == LineRead::Status::kTooLong || header_bytes_ > kHttpMaxHeaderBytes) {
      end_with(std::u16string(text(kStrBadProxyReply)));
      return false;
    }
    if (l.text.empty()) break;
  }
  set_protocol_state(kSendRequest);
  return true;
}

bool HttpRequest::read_status_line() {
  LineRead l = receive_queue().read_line(kHttpMaxLine);
  if (l.status == LineRead::Status::kIncomplete) return false;
  if (l.status == LineRead::Status::kTooLong) {
    end_with(std::u16string(text(kStrInvalidReply)));
    return false;
  }
  std::string_view line = l.text;
  const size_t sp1 = line.find(' ');
  std::optional<int64_t> code;
  // The second field is the code: "HTTP/1.1 404 Not Found" gives 404. Codes above 999 are refused.
  if (sp1 != std::string_view::npos && line.substr(0, 7) == "HTTP/1.") {
    std::string_view second = line.substr(sp1 + 1);
    second = second.substr(0, second.find(' '));
    code = leading_decimal(second);
  }
  if (!code || *code > 999) {
    end_with(std::u16string(text(kStrInvalidReply)));
    return false;
  }
  // These are reset at every status line because a redirect reads a fresh reply on the same
  // object.
  status_ = static_cast<int>(*code);
  content_length_ = -1;
  chunked_ = false;
  gzip_ = false;
  location_.clear();
  // Counting starts with the status line, so kHttpMaxHeaderBytes bounds the status line and
  // headers together.
  header_bytes_ = line.size() + 2;
  set_protocol_state(kHeaders);
  return true;
}

bool HttpRequest::read_headers() {
  for (;;) {
    LineRead l = receive_queue().read_line(kHttpMaxLine);
    if (l.status == LineRead::Status::kIncomplete) return false;
    header_bytes_ += l.text.size() + 2;
    if (l.status == LineRead::Status::kTooLong || header_bytes_ > kHttpMaxHeaderBytes) {
      end_with(std::u16string(text(kStrInvalidReply)));
      return false;
    }
    if (l.text.empty()) return decide_body();
    header_line(l.text);
    // header_line may end the request (a bad length or an unknown transfer coding), which stops
    // the loop.
    if (finished_) return false;
  }
}

void HttpRequest::header_line(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  // Only one leading space is stripped and values are matched exactly, so "Chunked" or "gzip, x"
  // is not recognised.
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (equals_no_case(name, "Content-Length")) {
    std::optional<int64_t> n = leading_decimal(value);
    // The whole value must be digits, so "12abc" and an empty value are refused.
    if (!n || value.find_first_not_of("0123456789") != std::string_view::npos) {
      // A length we cannot read would make us take the wrong bytes as body.
      end_with(std::u16string(text(kStrInvalidReply)));
      return;
    }
    content_length_ = *n;
  } else if (equals_no_case(name, "Transfer-Encoding")) {
    if (value == "chunked") {
      chunked_ = true;
    } else {
      end_with(std::u16string(text(kStrInvalidEncoding)));
    }
  } else if (equals_no_case(name, "Content-Encoding")) {
    if (value == "gzip") gzip_ = true;
  } else if (equals_no_case(name, "Location")) {
    location_ = std::string(value);
  }
}

bool HttpRequest::decide_body() {
  // Only 301/302 with a Location redirect. The connection is closed and the request restarts at
  // kStart with the new URL. With kHttpMaxRedirects at 2, a third redirect fails.
  if ((status_ == 301 || status_ == 302) && !location_.empty()) {
    if (++redirects_ > kHttpMaxRedirects) {
      end_with(std::u16string(text(kStrTooManyRedirects)));
      return false;
    }
    close(false);
    url_ = location_;
    parsed_ = parse_http_url(url_);
    set_protocol_state(kStart);
    set_error_protocol_state(kFailDirect);
    return true;
  }
  body_.clear();
  // A gzip body stays in memory even with a file path, because it is unpacked before being
  // written. An unknown length (-1) passes this test, and the cap then applies while appending.
  const bool in_memory = options_.file_path.empty() || gzip_;
  if (in_memory && content_length_ > static_cast<int64_t>(options_.max_body)) {
    end_with(std::u16string(text(kStrReplyTooLarge)));
    return false;
  }
  if (chunked_) {
    set_protocol_state(kChunkSize);
  } else if (in_memory) {
    remaining_ = content_length_;
    // The reservation happens only after the cap check, so it never exceeds max_body.
    if (content_length_ > 0) body_.reserve(static_cast<size_t>(content_length_));
    set_protocol_state(kMemoryBody);
  } else {
    remaining_ = content_length_;
    set_protocol_state(kFileBody);
  }
  return true;
}

bool HttpRequest::append_body(const char* p, size_t n) {
  // Subtraction avoids overflowing size + n, and body_ never grows past max_body.
  if (n > options_.max_body - body_.size()) {
    end_with(std::u16string(text(kStrReplyTooLarge)));
    return false;
  }
  body_.append(p, n);
  return true;
}

bool HttpRequest::read_memory_body() {
  ByteQueue& q = receive_queue();
  // remaining_ -1 means read to the end of the stream. A known length stops at exactly that many
  // bytes.
  while (!q.empty() && remaining_ != 0) {
    size_t n = std::min(q.size(), kStreamSlice);
    if (remaining_ > 0) n = std::min<size_t>(n, static_cast<size_t>(remaining_));
    if (!append_body(q.peek_consume(n), n)) return false;
    if (remaining_ > 0) remaining_ -= static_cast<int64_t>(n);
  }
  // Delivers when the stated length is reached, or when the stream ends for an unknown length.
  if (remaining_ == 0 || (remaining_ < 0 && stream_ended())) {
    deliver();
    return false;
  }
  return false;
}

bool HttpRequest::read_chunk_size() {
  for (;;) {
    LineRead l = receive_queue().read_line(kHttpMaxLine);
    if (l.status == LineRead::Status::kIncomplete) return false;
    if (l.status == LineRead::Status::kTooLong) {
      end_with(std::u16string(text(kStrInvalidReply)));
      return false;
    }
    // Blank lines are skipped, which consumes the CRLF after each chunk's data.
    if (l.text.empty()) continue;
    uint64_t size = 0;
    size_t digits = 0;
    for (char c : l.text) {
      const int d = hex_digit(c);
      if (d < 0) break;
      size = size * 16 + static_cast<uint64_t>(d);
      ++digits;
    }
    // Eight hex digits at most, so a chunk is at most 0xFFFFFFFF bytes. "1a" gives 26.
    if (digits == 0 || digits > kHttpMaxChunkDigits) {
      end_with(std::u16string(text(kStrInvalidReply)));
      return false;
    }
    if (size == 0) {
      set_protocol_state(kChunkEnd);
      return true;
    }
    remaining_ = static_cast<int64_t>(size);
    // A non-gzip file download streams each chunk straight to disk through kFileBody.
    set_protocol_state(!options_.file_path.empty() && !gzip_ ? kFileBody : kChunkData);
    return true;
  }
}

bool HttpRequest::read_chunk_data() {
  ByteQueue& q = receive_queue();
  while (!q.empty() && remaining_ > 0) {
    const size_t n = std::min({q.size(), kStreamSlice, static_cast<size_t>(remaining_)});
    if (!append_body(q.peek_consume(n), n)) return false;
    remaining_ -= static_cast<int64_t>(n);
  }
  if (remaining_ > 0) return false;
  // Each completed chunk restores the idle count.
  countdown_ = kHttpChunkCountdown;
  set_protocol_state(kChunkSize);
  return true;
}

bool HttpRequest::read_chunk_end() {
  LineRead l = receive_queue().read_line(kHttpMaxLine);
  // Waits for one line after the zero-size chunk; its content is not examined.
  if (l.status == LineRead::Status::kIncomplete) return false;
  if (!options_.file_path.empty() && !gzip_) {
    finish();
  } else {
    deliver();
  }
  return false;
}

bool HttpRequest::write_file(const char* p, size_t n) {
  // Writes at the tracked offset, so the file grows in receive order.
  if (file_.write_exact(p, n, file_pos_) != 0) {
    end_with(std::u16string(text(kStrWriteFailed)));
    return false;
  }
  file_pos_ += n;
  return true;
}

bool HttpRequest::stream_to_file() {
  ByteQueue& q = receive_queue();
  bool wrote = false;
  while (!q.empty() && remaining_ != 0) {
    size_t n = std::min(q.size(), kStreamSlice);
    if (remaining_ > 0) n = std::min<size_t>(n, static_cast<size_t>(remaining_));
    if (!write_file(q.peek_consume(n), n)) return false;
    if (remaining_ > 0) remaining_ -= static_cast<int64_t>(n);
    wrote = true;
  }
  // Any write pushes the timer back, which is why step() checks the deadline itself.
  if (wrote) set_timer(kHttpChunkCountdown);
  if (remaining_ == 0) {
    // For chunked bodies this is only the end of one chunk, so the next size line is read.
    if (chunked_) {
      set_protocol_state(kChunkSize);
      return true;
    }
    finish();
    return false;
  }
  // An unknown length finishes only once the stream has ended and the queue is drained.
  if (remaining_ < 0 && q.empty() && stream_ended()) finish();
  return false;
}

std::u16string HttpRequest::status_error() const {
  // Every status other than 200 gives an error text, yet an in-memory body is still delivered with
  // it.
  return status_ == 200 ? std::u16string() : wformat(text(kStrHttpError), status_);
}

void HttpRequest::deliver() {
  std::u16string error = status_error();
  if (!gzip_) {
    complete(std::move(error), std::move(body_));
    return;
  }
  // The unpacked cap is the smaller of kGzipMaxUnpacked and max_body: with a 4 MiB max_body,
  // 262144. The packed copy is freed before anything is delivered.
  std::optional<std::string> unpacked = gunzip_body(body_, std::min(kGzipMaxUnpacked, options_.max_body));
  body_.clear();
  body_.shrink_to_fit();
  if (!unpacked) {
    complete(std::u16string(text(kStrCantUnzip)), std::nullopt);
    return;
  }
  // For a file download, the unpacked bytes are written and the result carries no body.
  if (!options_.file_path.empty()) {
    if (!write_file(unpacked->data(), unpacked->size())) return;
    finish();
    return;
  }
  complete(std::move(error), std::move(unpacked));
}

void HttpRequest::finish() { complete(status_error(), std::nullopt); }

void HttpRequest::end_with(std::u16string text) { complete(std::move(text), std::nullopt); }

void HttpRequest::complete(std::u16string error, std::optional<std::string> body) {
  if (finished_) return;
  finished_ = true;
  // A failing close turns an otherwise successful result into a write error.
  if (file_.is_open() && file_.close() != 0 && error.empty()) error = text(kStrWriteFailed);
  // done_ is moved out and cleared, so a second complete() or a cancel calls nothing.
  HttpDone done = std::move(done_);
  done_ = nullptr;
  // Shut first: the completion may start other requests, and this one must
  // already be out of the way.
  shutdown();
  if (done) {
    HttpResult r;
    r.error = std::move(error);
    r.body = std::move(body);
    r.status = status_;
    done(r);
  }
}

void HttpRequest::on_timer() {
  if (finished_) return;
  // countdown_ drops by one per tick and is restored only when a chunk completes. When it reaches
  // 0, the request times out.
  if (countdown_ > 0) --countdown_;
  if (options_.progress) {
    int value;
    // Progress is the percentage of Content-Length received for a memory body. Otherwise it is
    // ticks since the last countdown reset: countdown 45 shows 15.
    if (protocol_state() == kMemoryBody && content_length_ > 0) {
      value = static_cast<int>(static_cast<int64_t>(body_.size()) * 100 / content_length_);
    } else {
      value = kHttpStartCountdown - countdown_;
    }
    options_.progress(std::clamp(value, 0, 100));
  }
  if (countdown_ == 0 || past_deadline()) {
    on_error(kNetTimedOut);
    return;
  }
  set_timer(1);
}

HttpRequest& http_get(NetworkLoop& net, std::string_view url, HttpDone done, HttpOptions options) {
  // The loop takes ownership; the returned reference points into it.
  return net.add(std::make_unique<HttpRequest>(net, std::string(url), std::move(done), std::move(options)));
}

void http_cancel(HttpRequest& request) { request.cancel(); }

}  // namespace cx
