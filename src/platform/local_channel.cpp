/*
 * Runs a request and answer over a Unix stream socket between processes of the same user. A
 * message is an 8-byte header, tag then payload size as little-endian 32-bit numbers, followed by
 * the payload; the answer is one little-endian 32-bit number. LocalChannelServer::open binds the
 * path from local_channel_path, serve accepts waiting connections and hands each to serve_one, and
 * send_local_message is the client side. Every descriptor is non-blocking, and each connect, read
 * and write waits through poll against one deadline, so a silent peer costs at most that time.
 */
#include "platform/local_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx {
namespace {

// A sender has this long to deliver its message, and the server this long to
// take the answer.
constexpr int kMessageDeadlineMs = 1000;
constexpr size_t kHeaderBytes = 8;

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  // Clamped to 0 because poll with a negative timeout waits forever; 0 makes it return at once.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on a non-blocking descriptor; false at the deadline.
bool wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms_left(until));
    if (n > 0) return true;
    if (n == 0) return false;
    // On EINTR poll is called again with whatever time is left.
    if (errno != EINTR) return false;
  }
}

// Reads exactly `len` bytes before the deadline.
bool read_exact(int fd, uint8_t* out, size_t len, Clock::time_point until) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::recv(fd, out + got, len - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      // Zero from recv means the peer closed before all the bytes came.
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLIN, until)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool write_exact(int fd, const uint8_t* data, size_t len, Clock::time_point until) {
  size_t sent = 0;
  while (sent < len) {
    // MSG_NOSIGNAL makes writing to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data + sent, len - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, until)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

void put_u32(uint8_t* p, uint32_t v) {
  // Little-endian: 0x01020304 is stored as 04 03 02 01, and get_u32 reverses this.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Strictly shorter, so the zeroed last byte of sun_path ends the name.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Connects without blocking past the deadline; the descriptor or -errno.
int connect_to(const std::string& path, Clock::time_point until) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return -ENAMETOOLONG;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -errno;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  int e = errno;
  if (e == EAGAIN || e == EINPROGRESS) {
    // The listener's backlog is full: wait for room.
    if (wait_for(fd, POLLOUT, until)) {
      socklen_t len = sizeof e;
      // SO_ERROR holds the outcome of the pending connect; a nonzero value becomes the returned
      // error.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) == 0 && e == 0) return fd;
    } else {
      e = ETIMEDOUT;
    }
  }
  ::close(fd);
  // e is positive, so with nobody listening, for example, callers get -ECONNREFUSED.
  return -e;
}

std::string absolute_utf8(std::u16string_view dir) {
  const std::string native = native_path(dir);
  // realpath makes two spellings of one folder hash to the same socket; when it fails, the path is
  // used as given.
  if (char* real = ::realpath(native.c_str(), nullptr)) {
    std::string r(real);
    std::free(real);
    return r;
  }
  return native;
}

// A folder of this user's alone for the sockets of settings folders whose
// own path leaves no room for a socket's name; empty when /tmp holds
// something else under its name (another user's, or a link).
std::string short_socket_folder() {
  const std::string dir = "/tmp/corvexia-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  // lstat refuses a link under the name. Any group or other permission bits also refuse the
  // folder.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return {};
  }
  return dir;
}

}  // namespace

// Tries in turn the runtime folder, only when it is absolute and owned by this user, then the
// settings folder, then the private folder under /tmp. Each is used only when the whole path fits
// in sun_path. The result is empty when the /tmp folder cannot be used.
std::string local_channel_path(std::u16string_view settings_dir) {
  const std::string folder = absolute_utf8(settings_dir);
  sockaddr_un probe;
  // FNV-1a: the name only has to tell settings folders apart.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : folder) h = (h ^ c) * 1099511628211ull;
  char name[40];
  // The 40-byte buffer holds the fixed text, 16 hex digits and the terminator.
  std::snprintf(name, sizeof name, "/corvexia-%016llx.sock", static_cast<unsigned long long>(h));
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat st;
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      std::string path = std::string(runtime) + name;
      if (path.size() < sizeof probe.sun_path) return path;
    }
  }
  std::string path = folder + "/corvexia.sock";
  if (path.size() < sizeof probe.sun_path) return path;
  const std::string short_folder = short_socket_folder();
  return short_folder.empty() ? std::string() : short_folder + name;
}

LocalChannelServer::~LocalChannelServer() { close(); }

int LocalChannelServer::open(const std::string& path, PayloadBound bound) {
  close();
  sockaddr_un addr;
  if (!fill_address(path, addr)) return ENAMETOOLONG;
  struct stat st;
  // lstat, so a link at the path counts as something other than a socket.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return EEXIST;  // never replace anything but a socket
    // A socket that accepts a connection belongs to a running server.
    const int probe = connect_to(path, Clock::now() + std::chrono::milliseconds(kMessageDeadlineMs));
    if (probe >= 0) {
      ::close(probe);
      return EADDRINUSE;
    }
    ::unlink(path.c_str());  // stale: its owner is gone
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  // Peer credentials are checked on every message as well; the mode keeps
  // other users from connecting at all.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return e;
  }
  fd_ = fd;
  path_ = path;
  bound_ = std::move(bound);
  return 0;
}

void LocalChannelServer::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // Another instance may have replaced a socket it found unanswered; only
  // remove the file while it is still a socket at our path.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
  path_.clear();
}

void LocalChannelServer::serve(int wait_ms, const LocalHandler& handler, int max_messages) {
  if (fd_ < 0) return;
  // Only the first connection is waited for. The loop then accepts without waiting and returns as
  // soon as accept4 fails, usually with EAGAIN once the queue is empty, so one call handles at
  // most max_messages.
  if (!wait_for(fd_, POLLIN, Clock::now() + std::chrono::milliseconds(wait_ms))) return;
  for (int i = 0; i < max_messages; ++i) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    serve_one(client, handler);
    ::close(client);
  }
}

void LocalChannelServer::serve_one(int client, const LocalHandler& handler) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A peer of another user is dropped before anything is read.
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
  const auto until = Clock::now() + std::chrono::milliseconds(kMessageDeadlineMs);
  uint8_t header[kHeaderBytes];
  if (!read_exact(client, header, sizeof header, until)) return;
  const uint32_t tag = get_u32(header);
  const uint32_t size = get_u32(header + 4);
  // bound_ gives the largest payload accepted for a tag; 0, also when no bound was set, drops the
  // message unread. Example: with a bound of 64 for tag 2, a size of 65 is dropped.
  const uint32_t limit = bound_ ? bound_(tag) : 0;
  if (limit == 0 || size > limit) return;
  std::vector<uint8_t> payload(size);
  if (!read_exact(client, payload.data(), size, until)) return;
  const std::optional<int32_t> result = handler(LocalMessage{tag, payload});
  // With no result nothing is written; the sender sees the close and reports kRefused.
  if (!result) return;
  uint8_t answer[4];
  // The cast keeps the bit pattern: -1 goes out as FFFFFFFF and the sender casts it back to -1.
  put_u32(answer, static_cast<uint32_t>(*result));
  write_exact(client, answer, sizeof answer, until);
}

SendResult send_local_message(const std::string& path, uint32_t tag, std::span<const uint8_t> payload,
                              int timeout_ms) {
  SendResult r;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int fd = connect_to(path, until);
  if (fd < 0) {
    // Any connect error but a timeout, a path too long included, counts as no server.
    r.error = fd == -ETIMEDOUT ? SendError::kTimedOut : SendError::kNoServer;
    return r;
  }
  std::vector<uint8_t> message(kHeaderBytes + payload.size());
  put_u32(message.data(), tag);
  put_u32(message.data() + 4, static_cast<uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(message.data() + kHeaderBytes, payload.data(), payload.size());
  uint8_t answer[4];
  if (!write_exact(fd, message.data(), message.size(), until)) {
    // A failure at or after the deadline counts as a timeout, an earlier one as a refusal.
    r.error = Clock::now() >= until ? SendError::kTimedOut : SendError::kRefused;
  } else if (!read_exact(fd, answer, sizeof answer, until)) {
    r.error = Clock::now() >= until ? SendError::kTimedOut : SendError::kRefused;
  } else {
    r.result = static_cast<int32_t>(get_u32(answer));
  }
  ::close(fd);
  return r;
}

}  // namespace cx
