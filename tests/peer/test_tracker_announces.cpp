// A torrent's announces as a tracker receives them: the real tracker tiers
// and HTTP client against a small recording tracker on loopback, which
// answers every request with an empty peer list and keeps its request lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "http/tracker_tier.h"
#include "peer/torrent_trackers.h"
#include "peer_test_util.h"

namespace cx {
namespace {

using testing_support::PeerFixture;

class RecordingTracker {
 public:
  RecordingTracker() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "recording tracker cannot listen";
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingTracker() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

  std::string url(const std::string& folder) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + folder + "/announce";
  }
  // Request targets ("/a/announce?info_hash=...") in the order they came.
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> g(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[2048];
      for (int i = 0; i < 100 && head.find("\r\n\r\n") == std::string::npos; ++i) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) continue;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      const size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
      if (sp != std::string::npos && sp2 != std::string::npos) {
        std::lock_guard<std::mutex> g(mutex_);
        seen_.push_back(head.substr(sp + 1, sp2 - sp - 1));
      }
      const std::string body = "d8:intervali1800e5:peers0:e";
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

// The "event" parameter of a request target; "" when there is none.
std::string event_of(const std::string& target) {
  const size_t at = target.find("&event=");
  if (at == std::string::npos) return "";
  const size_t end = target.find('&', at + 1);
  return target.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

class TrackerAnnounces : public PeerFixture {
 protected:
  void SetUp() override {
    PeerFixture::SetUp();
    TrackerSettings s;
    s.enable_scrape = false;  // announces only
    hub_.set_settings(s);
  }
  void TearDown() override {
    // The tiers leave the hub before it goes; replies still on their way
    // find no owner.
    for (const auto& t : manager_.torrents()) t->set_trackers(std::make_unique<TrackerSet>());
    PeerFixture::TearDown();
  }

  Torrent& torrent(const std::string& name, bool complete, TrackerTiers tiers) {
    Metainfo m = make_data(name, {{"f.bin", 40000}}, 16384, complete);
    m.trackers = std::move(tiers);
    Torrent& t = add(std::move(m), complete);
    peers_.attach(t);
    t.set_trackers(std::make_unique<TorrentTrackers>(hub_, peers_, t));
    return t;
  }
  // Waits for the tracker to have seen `n` requests; returns the last.
  std::string announce(size_t n) {
    EXPECT_TRUE(run_until([&] { return tracker_.seen().size() >= n; }, {}, 200)) << "announce " << n;
    const auto seen = tracker_.seen();
    return seen.size() >= n ? seen[n - 1] : std::string();
  }
  // The reply reached the torrent (its state moves only then).
  void settle() { run_until([] { return false; }, {}, 10); }

  RecordingTracker tracker_;
  TrackerHub hub_{clock_, nullptr, TrackerHub::http_fetch(net_)};
};

TEST_F(TrackerAnnounces, ATorrentAddedCompleteSaysStartedAndSaysItAgainAfterAStop) {
  Torrent& t = torrent("seed", true, {{decode_utf8(tracker_.url("a"))}});
  manager_.force_start(t);
  EXPECT_EQ(event_of(announce(1)), "started");  // nothing was downloaded here
  settle();
  manager_.stop(t);
  EXPECT_EQ(event_of(announce(2)), "stopped");
  settle();
  manager_.force_start(t);
  EXPECT_EQ(event_of(announce(3)), "started");
  settle();
  run_until([] { return false; }, {}, 100);  // five seconds: nothing else is owed
  EXPECT_EQ(tracker_.seen().size(), 3u);
}

TEST_F(TrackerAnnounces, ADownloadThatFinishesHereSaysCompletedOnce) {
  Torrent& t = torrent("leech", false, {{decode_utf8(tracker_.url("a"))}});
  manager_.force_start(t);
  EXPECT_EQ(event_of(announce(1)), "started");
  settle();
  make_data("leech", {{"f.bin", 40000}}, 16384, true);  // the data arrives
  t.mark_all_present();  // and its last piece passes its check
  EXPECT_EQ(event_of(announce(2)), "completed");
  settle();
  manager_.stop(t);
  EXPECT_EQ(event_of(announce(3)), "stopped");
  settle();
  manager_.force_start(t);
  EXPECT_EQ(event_of(announce(4)), "started");
  settle();
  run_until([] { return false; }, {}, 100);
  EXPECT_EQ(tracker_.seen().size(), 4u);
}

TEST_F(TrackerAnnounces, TheLiveTiersFollowTheShuffleAndMergedTrackers) {
  // Two URLs in a tier always trade places when the torrent begins running.
  Torrent& t = torrent("tiers", true, {{decode_utf8(tracker_.url("a")), decode_utf8(tracker_.url("b"))}});
  manager_.force_start(t);
  ASSERT_EQ(t.trackers[0][0], decode_utf8(tracker_.url("b")));
  EXPECT_EQ(announce(1).substr(0, 3), "/b/");
  settle();
  // Another copy of the torrent brings a tracker: it is asked at once, not
  // after a restart.
  t.merge_trackers({{decode_utf8(tracker_.url("a"))}, {decode_utf8(tracker_.url("c"))}});
  ASSERT_EQ(t.trackers.size(), 2u);
  EXPECT_EQ(announce(2).substr(0, 3), "/c/");
}

}  // namespace
}  // namespace cx
