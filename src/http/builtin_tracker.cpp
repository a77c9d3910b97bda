/*
 * Serves one HTTP tracker request per connection. BuiltinTracker admits sockets under a total cap
 * and a per-address cap, and records them by raw pointer. Each TrackerConnection, owned by the
 * network loop, reads the request line, then the headers, writes one reply and closes. A
 * connection's destructor reports back through forget, and the tracker's destructor clears owner_
 * first to cut that link.
 */
#include "http/builtin_tracker.h"

#include <memory>
#include <vector>

#include "http/http_limits.h"
#include "net/network_loop.h"

namespace cx {

namespace {

constexpr uint16_t kReadLine = 0;
constexpr uint16_t kReadHeaders = 1;
constexpr uint16_t kReplied = 2;
constexpr uint16_t kFailed = 3;

constexpr std::string_view kAnnouncePrefix = "/announce?";

}  // namespace

std::string tracker_http_reply(TrackerStore& store, uint32_t ip, std::string_view path, int64_t now) {
  if (!path.starts_with(kAnnouncePrefix)) return std::string(kTrackerUnauthorized);
  const AnnounceQuery query = parse_announce_query(path.substr(kAnnouncePrefix.size()));
  const std::string body = store.announce(ip, query, now);
  std::string out = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

BuiltinTracker::~BuiltinTracker() {
  // The connections point here: they leave the loop first.
  const std::vector<TrackerConnection*> open(connections_.begin(), connections_.end());
  connections_.clear();
  per_address_.clear();
  for (TrackerConnection* c : open) {
    c->owner_ = nullptr;
    c->remove();
  }
}

int64_t BuiltinTracker::now() const { return net_.engine_seconds(); }

void BuiltinTracker::forget(TrackerConnection& c) {
  if (connections_.erase(&c) == 0) return;
  // The count falls with each forgotten connection and its entry goes at zero. The erase check
  // makes a second forget of the same connection do nothing.
  if (auto it = per_address_.find(c.ip_); it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

void BuiltinTracker::take(SocketHandle handle, uint32_t ip, std::string_view received) {
  const auto from = per_address_.find(ip);
  // Refused handles are closed here and never given back: with 8 open from one address, the ninth
  // is refused even when the total is under 64.
  if (connections_.size() >= kTrackerMaxConnections ||
      (from != per_address_.end() && from->second >= kTrackerMaxConnectionsPerAddress)) {
    ++refused_;
    socket_close_handle(handle, true);
    return;
  }
  auto owned = std::make_unique<TrackerConnection>(net_, *this, ip);
  TrackerConnection& c = net_.add(std::move(owned));
  connections_.insert(&c);
  ++per_address_[ip];
  c.receive_queue().append(received);
  c.attach(handle);
  // Bytes may already wait in the kernel; the readiness set reports them
  // too, but reading once costs nothing.
  c.set_flags(kSockReadable | kSockNeedsProcess);
  c.set_timer(kTrackerFirstLineSeconds);
}

bool BuiltinTracker::take_over(NetSocket& from, std::string_view sniffed, uint32_t ip) {
  std::string received(sniffed);
  ByteQueue& rest = from.receive_queue();
  // The sniffed bytes go first, then whatever the old socket still queued, so the request stays in
  // the order it was received.
  received.resize(sniffed.size() + rest.size());
  rest.read_to(received.data() + sniffed.size(), rest.size());
  const SocketHandle h = from.release_handle();
  if (h == kNoSocket) return false;
  take(h, ip, received);
  return true;
}

TrackerConnection::TrackerConnection(NetworkLoop& net, BuiltinTracker& owner, uint32_t ip)
    : NetSocket(net), owner_(&owner), ip_(ip) {
  set_protocol_state(kReadLine);
  set_error_protocol_state(kFailed);
  // Nothing longer than the request line and headers is ever needed.
  set_receive_limit(kHttpMaxHeaderBytes + kHttpMaxLine);
}

TrackerConnection::~TrackerConnection() {
  if (owner_ != nullptr) owner_->forget(*this);
}

bool TrackerConnection::step() {
  switch (protocol_state()) {
    case kReadLine:
      return read_request_line();
    case kReadHeaders:
      return read_headers();
    case kReplied:
      return false;
    default:
      shutdown();
      return false;
  }
}

bool TrackerConnection::read_request_line() {
  const LineRead l = receive_queue().read_line(kHttpMaxLine);
  if (l.status == LineRead::Status::kIncomplete) return false;
  if (l.status == LineRead::Status::kTooLong) {
    shutdown();
    return false;
  }
  // Starting the count with the request line makes the header-size limit cover the line and the
  // headers together.
  header_bytes_ = l.text.size();
  const std::optional<std::string_view> path = tracker_request_path(l.text);
  if (!path) {
    reply(kTrackerInvalidRequest);
    return false;
  }
  path_.assign(*path);
  set_protocol_state(kReadHeaders);
  // The headers get the rest of the whole request's time.
  set_timer(static_cast<uint16_t>(timer() + kTrackerRequestSeconds - kTrackerFirstLineSeconds));
  return true;
}

bool TrackerConnection::read_headers() {
  for (;;) {
    const LineRead l = receive_queue().read_line(kHttpMaxLine);
    if (l.status == LineRead::Status::kIncomplete) return false;
    if (l.status == LineRead::Status::kTooLong) {
      shutdown();
      return false;
    }
    // Each line adds two bytes for its ending. The blank line that closes the headers is counted
    // before the break.
    header_bytes_ += l.text.size() + 2;
    if (header_bytes_ > kHttpMaxHeaderBytes) {
      shutdown();
      return false;
    }
    if (l.text.empty()) break;
  }
  // A connection the tracker has already let go of gets no reply.
  if (owner_ == nullptr) {
    shutdown();
    return false;
  }
  reply(tracker_http_reply(owner_->store(), ip_, path_, owner_->now()));
  return false;
}

void TrackerConnection::reply(std::string_view bytes) {
  if (owner_ != nullptr) owner_->count_reply();
  // Unread input is discarded, so any bytes after the first request are never parsed.
  receive_queue().clear();
  send_queue().append(bytes);
  set_protocol_state(kReplied);
  close_graceful();
  // A reader that will not take the reply does not keep the slot long.
  if (state() == SocketState::kClosing && timer() > kTrackerRequestSeconds) set_timer(kTrackerRequestSeconds);
}

}  // namespace cx
