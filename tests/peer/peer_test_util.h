// A whole engine on a fake clock (disk thread, torrent manager, network loop
// on loopback, peer engine) and a hand-driven peer speaking raw bytes to it,
// so tests can send exactly the messages a misbehaving peer would.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/torrent_fixture.h"
#include "foundation/byte_order.h"
#include "net/network_loop.h"
#include "peer/peer_connection.h"
#include "peer/peer_engine.h"
#include "peer/peer_swarm.h"
#include "peer/wire.h"

namespace cx::testing_support {

inline constexpr uint32_t kLoopbackIp = 0x7F000001;

// One message as the raw peer read it.
struct RawMessage {
  uint8_t id = 0;
  std::string payload;
};

class RawPeer {
 public:
  // `from_ip` (host order, 0: any) is the address it connects from: the
  // engine keeps one record per address, so peers that must be told apart
  // come from different loopback addresses.
  explicit RawPeer(uint16_t port, uint32_t from_ip = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from_ip != 0) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      b.sin_addr.s_addr = htonl(from_ip);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(kLoopbackIp);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  // A peer that listens (on `ip`, host order), for the engine to dial.
  static RawPeer listening(uint16_t& port, uint32_t ip = kLoopbackIp) {
    RawPeer p;
    p.listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    ::bind(p.listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(p.listen_fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(p.listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::fcntl(p.listen_fd_, F_SETFL, O_NONBLOCK);
    return p;
  }
  RawPeer(RawPeer&& o) noexcept { *this = std::move(o); }
  RawPeer& operator=(RawPeer&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(listen_fd_, o.listen_fd_);
    connected_ = o.connected_;
    in_ = std::move(o.in_);
    return *this;
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  bool connected() const { return connected_; }
  // Closes both ends it holds, as a peer that hangs up.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    fd_ = listen_fd_ = -1;
  }
  // Takes the engine's connection once it arrived.
  bool accept() {
    if (fd_ >= 0) return true;
    fd_ = ::accept(listen_fd_, nullptr, nullptr);
    if (fd_ < 0) return false;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    connected_ = true;
    return true;
  }

  void send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void send_message(MessageId id, std::string_view payload = {}) {
    std::string m;
    append_message(m, id, payload);
    send(m);
  }
  void send_handshake(const InfoHash& hash, char id_fill = 'R', bool extensions = true) {
    std::string hs = build_handshake(hash, std::string(20, id_fill));
    if (!extensions) hs[kReservedExtensionByte] = 0;
    send(hs);
  }

  // Reads what arrived; false once the other side closed.
  bool poll() {
    if (fd_ < 0) return true;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) closed_ = true;
      return !closed_;
    }
  }
  bool closed() const { return closed_; }
  std::string& input() { return in_; }

  // Takes the 68-byte handshake off the input.
  std::optional<std::string> take_handshake() {
    if (in_.size() < kHandshakeLength) return std::nullopt;
    std::string hs = in_.substr(0, kHandshakeLength);
    in_.erase(0, kHandshakeLength);
    return hs;
  }
  // Takes every whole message (keep-alives are skipped).
  std::vector<RawMessage> take_messages() {
    std::vector<RawMessage> out;
    while (in_.size() >= 4) {
      const uint32_t len = read_be32(in_.data());
      if (in_.size() < 4 + size_t{len}) break;
      if (len > 0) out.push_back(RawMessage{static_cast<uint8_t>(in_[4]), in_.substr(5, len - 1)});
      in_.erase(0, 4 + size_t{len});
    }
    return out;
  }

 private:
  RawPeer() = default;
  int fd_ = -1;
  int listen_fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string in_;
};

// The engine tick as the application composes it.
class TestTicker final : public EngineTicker {
 public:
  TestTicker(TorrentManager& m, PeerEngine& p) : manager_(m), peers_(p) {}
  // Set: the tick does nothing, so disk completions wait.
  bool hold = false;
  void tick(uint32_t elapsed_ms, bool second) override {
    if (hold) return;
    manager_.tick(elapsed_ms, second);
    peers_.pass();
    if (second) peers_.second();
  }

 private:
  TorrentManager& manager_;
  PeerEngine& peers_;
};

class PeerFixture : public TorrentFixture {
 protected:
  void SetUp() override {
    TorrentFixture::SetUp();
    ASSERT_EQ(net_.startup(), 0);
    NetConfig c;
    c.low_cpu = false;
    net_.set_net_config(c);
    net_.set_engine_ticker(&ticker_);
    peers_.log_mask = 0xFFFFFFFF;
    peers_.log_sink = [this](std::u16string_view line) { log_.emplace_back(line); };
    ASSERT_TRUE(peers_.listen(kLoopbackIp, 0));
  }

  PeerConfig config() {
    PeerConfig c;
    return c;
  }

  // A running torrent with a swarm; complete when `seed`.
  Torrent& running(const std::string& name, const std::vector<FileSpec>& files, uint32_t piece_length, bool seed) {
    Torrent& t = add(make_data(name, files, piece_length, seed), seed);
    peers_.attach(t);
    manager_.force_start(t);
    EXPECT_TRUE(run_until([&] { return t.has(state::kRunning); }));
    return t;
  }

  // Passes of the loop on the fake clock (each `step_ms` later) until
  // `done` holds, reading what the raw peers received.
  bool run_until(const std::function<bool()>& done, std::vector<RawPeer*> raw = {}, int max_passes = 3000,
                 uint64_t step_ms = 50) {
    for (int i = 0; i < max_passes; ++i) {
      for (RawPeer* r : raw) r->poll();
      if (done()) return true;
      clock_.advance_ms(step_ms);
      net_.run_pass(1);
    }
    for (RawPeer* r : raw) r->poll();
    return done();
  }

  // A raw peer that connected and exchanged handshakes with the engine.
  RawPeer handshaken(const Torrent& t, char id_fill = 'R', uint32_t from_ip = 0) {
    RawPeer p(peers_.listen_port(), from_ip);
    p.send_handshake(t.info_hash(), id_fill);
    EXPECT_TRUE(run_until([&] { return p.input().size() >= kHandshakeLength; }, {&p}));
    p.take_handshake();
    return p;
  }

  bool logged(std::u16string_view text) const {
    for (const auto& l : log_) {
      if (l.find(text) != std::u16string::npos) return true;
    }
    return false;
  }

  PeerSwarm& swarm(Torrent& t) { return static_cast<PeerSwarm&>(t.swarm()); }

  NetworkLoop net_{lock_, clock_};
  PeerEngine peers_{net_, manager_, disk_, PeerId{}, PeerConfig{}};
  TestTicker ticker_{manager_, peers_};
  std::vector<std::u16string> log_;
};

inline std::string request_payload(uint32_t piece, uint32_t offset, uint32_t length) {
  return block_payload(piece, offset, length);
}

}  // namespace cx::testing_support
