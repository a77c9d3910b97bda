// The local channel between processes of the same user: a Unix-domain stream
// socket per settings folder that carries one tagged message per connection
// (the single-instance hand-over, the automation record) and returns a 32-bit
// result.
//
// Wire form, all little-endian: the sender writes tag (4 bytes), payload
// length (4 bytes) and the payload; the receiver answers with the 32-bit
// result and closes. A receiver that refuses a message closes without an
// answer.
//
// Threads: a server belongs to the thread that created it (the main thread
// of the client); serve() runs the handler on that thread. send_local_message
// may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cx {

// The socket path for a settings folder: in $XDG_RUNTIME_DIR, named from a
// hash of the folder's absolute path, else inside the folder itself, else
// (when that would not fit a socket address) under the same hashed name in
// /tmp/corvexia-<uid>, a folder of this user's alone. Empty only when that
// folder cannot be made or is not ours.
std::string local_channel_path(std::u16string_view settings_dir);

struct LocalMessage {
  uint32_t tag = 0;
  std::span<const uint8_t> payload;
};

// The largest payload the server reads for a tag; a message that announces
// more is refused before anything is allocated. 0: the tag is refused.
using PayloadBound = std::function<uint32_t(uint32_t tag)>;
// The answer to a message; nothing: refuse it (close without a result).
using LocalHandler = std::function<std::optional<int32_t>(const LocalMessage&)>;

class LocalChannelServer {
 public:
  LocalChannelServer() = default;
  ~LocalChannelServer();
  LocalChannelServer(const LocalChannelServer&) = delete;
  LocalChannelServer& operator=(const LocalChannelServer&) = delete;

  // Binds `path` with mode 0600. A socket file that nobody answers on is
  // stale and replaced; one that answers belongs to a running instance and
  // makes this fail (with EADDRINUSE). 0 or an errno value.
  int open(const std::string& path, PayloadBound bound);
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Waits up to `wait_ms` for a sender and serves at most `max_messages`
  // messages, each read within a short deadline so that a stalled sender
  // cannot hold the caller. Senders of another user are refused.
  void serve(int wait_ms, const LocalHandler& handler, int max_messages = 8);

  // Unlinks the socket file (when it is still ours) and closes.
  void close();

 private:
  void serve_one(int client, const LocalHandler& handler);

  int fd_ = -1;
  std::string path_;
  PayloadBound bound_;
};

enum class SendError { kNoServer, kRefused, kTimedOut };

struct SendResult {
  std::optional<int32_t> result;  // the receiver's answer
  SendError error = SendError::kNoServer;
};

// Sends one message and waits at most `timeout_ms` for the answer.
SendResult send_local_message(const std::string& path, uint32_t tag, std::span<const uint8_t> payload,
                              int timeout_ms);

}  // namespace cx
