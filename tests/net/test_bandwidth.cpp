#include "net/bandwidth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net_test_util.h"

namespace cx {
namespace {

using testing::LoopFixture;
using testing::RecordingSocket;

TEST(UploadBudget, WholeSegmentsOnlyWhenLimited) {
  NetConfig config;
  Bandwidth bw(config);
  struct Case {
    size_t queued;
    int64_t credit;  // allowance - sent
    uint32_t budget;
  };
  const Case cases[] = {
      {3000, 2000, 1460},  // one segment
      {3000, 1000, 0},     // less than a segment of credit for a longer queue
      {1000, 1000, 1000},  // a short queue goes whole when it fits
      {1000, 5000, 1000},
      {1000, 999, 0},
      {5000, 5000, 4380},
      {10000, 3000, 2920},
      {0, 5000, 0},
      {3000, -100, 0},
  };
  for (const Case& c : cases) {
    RateMeter m;
    m.upload_limited = true;
    m.sent = 700;
    m.upload_allowance = 700 + c.credit;
    EXPECT_EQ(bw.upload_budget(m, c.queued), c.budget) << c.queued << " queued, credit " << c.credit;
  }
  RateMeter unlimited;
  EXPECT_EQ(bw.upload_budget(unlimited, 3000), Bandwidth::kUnlimited);
}

TEST(DownloadBudget, IsTheCreditLeftWhenLimited) {
  NetConfig config;
  Bandwidth bw(config);
  RateMeter m;
  EXPECT_EQ(bw.download_budget(m), Bandwidth::kUnlimited);
  m.download_limited = true;
  m.download_allowance = 5000;
  m.received = 1200;
  EXPECT_EQ(bw.download_budget(m), 3800u);
  m.received = 6000;
  EXPECT_EQ(bw.download_budget(m), 0u);
}

TEST(DownloadBudget, ANewlyWeightedSocketIsLimitedBeforeItsFirstShare) {
  NetConfig config;
  Bandwidth bw(config);
  RateGroup group;
  RateMeter fresh;
  fresh.received = 1000;
  apply_weights(fresh, RateWeights{3, 3}, &group);
  bw.limit_until_allocated(fresh);  // no limit anywhere: stays unlimited
  EXPECT_EQ(bw.download_budget(fresh), Bandwidth::kUnlimited);

  config.download_limit = 65536;
  RateMeter unweighted;  // weight 0 is never limited
  bw.limit_until_allocated(unweighted);
  EXPECT_EQ(bw.download_budget(unweighted), Bandwidth::kUnlimited);
  bw.limit_until_allocated(fresh);
  EXPECT_EQ(bw.download_budget(fresh), config.idle_download_allowance);
  EXPECT_EQ(bw.upload_budget(fresh, 16384), Bandwidth::kUnlimited);  // no upload limit anywhere

  group.upload_limit = 10000;  // the torrent's own limit counts too
  bw.limit_until_allocated(fresh);
  EXPECT_EQ(bw.upload_budget(fresh, 16384), 0u);
  // A share an allocation pass handed out is kept.
  fresh.download_allowance = 50000;
  bw.limit_until_allocated(fresh);
  EXPECT_EQ(bw.download_budget(fresh), 49000u);
}

TEST(Counting, NoCreditBuildsUpWhileUnlimited) {
  NetConfig config;
  Bandwidth bw(config);
  RateMeter m;
  bw.count_sent(m, 3000);
  bw.count_received(m, 4000);
  EXPECT_EQ(m.upload_allowance, 3000);
  EXPECT_EQ(m.download_allowance, 4000);
  m.upload_limited = true;
  bw.count_sent(m, 100);
  EXPECT_EQ(m.upload_allowance, 3000);
  bw.count_unmetered(10, 20);
  EXPECT_EQ(bw.total_sent(), 3110u);
  EXPECT_EQ(bw.total_received(), 4020u);
}

TEST(RateSecond, RatesAndEstimates) {
  NetConfig config;
  Bandwidth bw(config);
  RateMeter m;
  m.received = 10000;
  m.download_allowance = 10300;
  bw.rate_second(m, 0, 1000);
  EXPECT_EQ(m.download_rate, 1992u);  // (10000 * 51) >> 8
  EXPECT_EQ(m.download_estimate, 12000u);
  EXPECT_EQ(m.download_allowance, 300);
  EXPECT_EQ(m.received, 0u);
  // Nothing to send: the estimate decays by a tenth, floored at 120 % of 100.
  EXPECT_EQ(m.upload_estimate, 461u);
  // Something ready to send keeps it at 120 % of 1,000 at least.
  RateMeter ready;
  bw.rate_second(ready, 1460, 1000);
  EXPECT_EQ(ready.upload_estimate, 1200u);
  // A longer interval gives a lower rate for the same bytes.
  RateMeter slow;
  slow.sent = 10000;
  bw.rate_second(slow, 0, 2000);
  EXPECT_EQ(slow.upload_rate, (5000u * 51) >> 8);
  // With no traffic the estimate falls by 10 % a second down to its floor.
  RateMeter idle;
  idle.download_estimate = 100000;
  for (int i = 0; i < 100; ++i) bw.rate_second(idle, 0, 1000);
  EXPECT_EQ(idle.download_estimate, 600u);  // 1.2 x the 500 minimum
}

TEST(Weights, TableAndTitForTat) {
  struct Case {
    uint8_t priority;
    bool interested;
    uint32_t rate;
    uint8_t down, up;
  };
  const Case cases[] = {
      {0, false, 0, 1, 1},       {0, true, 0, 3, 3},         {1, false, 0, 3, 3},
      {1, true, 60000, 9, 36},   {1, true, 30000, 9, 27},    {1, true, 20000, 9, 18},
      {1, true, 12500, 9, 9},    {2, false, 0, 9, 9},        {2, true, 50001, 27, 108},
  };
  for (const Case& c : cases) {
    RateWeights w = rate_weights(c.priority, c.interested, c.rate);
    EXPECT_EQ(w.download, c.down) << int(c.priority) << c.interested << c.rate;
    EXPECT_EQ(w.upload, c.up) << int(c.priority) << c.interested << c.rate;
  }
}

TEST(GlobalMeters, SmoothedRatesAndDecayingPeak) {
  NetConfig config;
  Bandwidth bw(config);
  RateMeter m;
  bw.count_sent(m, 10000);
  bw.global_meters(1000);
  EXPECT_EQ(bw.upload_rate(), 1992u);
  EXPECT_EQ(bw.upload_peak(), 1992u);
  bw.global_meters(1000);
  EXPECT_EQ(bw.upload_rate(), 1595u);
  EXPECT_EQ(bw.upload_peak(), 1989u);
}

// Sockets on one end of socket pairs, so that they count as connected with
// a handle; nothing is sent because no pass runs.
class AllocationTest : public LoopFixture {
 protected:
  ~AllocationTest() override {
    for (int fd : far_ends_) ::close(fd);
  }

  RecordingSocket& peer(uint8_t weight, size_t queued, bool writable) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    far_ends_.push_back(fds[1]);
    auto& s = loop.add(std::make_unique<RecordingSocket>(loop));
    s.attach(fds[0]);
    apply_weights(s.meter(), RateWeights{weight, weight}, nullptr);
    s.send_queue().append(std::string(queued, 'x'));
    if (writable) s.set_flags(kSockWritable);
    return s;
  }

  void limits(uint32_t up, uint32_t down) {
    NetConfig c = loop.net_config();
    c.upload_limit = up;
    c.download_limit = down;
    loop.set_net_config(c);
  }

  Bandwidth& bw() { return loop.bandwidth(); }
  std::vector<int> far_ends_;
};

TEST_F(AllocationTest, WithoutLimitsNothingIsLimitedAndThePoolsStayEmpty) {
  RecordingSocket& a = peer(9, 100000, true);
  RecordingSocket& b = peer(3, 0, false);
  b.set_flags(kSockReadable);
  for (int i = 0; i < 5; ++i) {
    bw().allocate_upload(loop.table(), 200);
    bw().allocate_download(loop.table(), 200);
  }
  EXPECT_FALSE(a.meter().upload_limited);
  EXPECT_FALSE(b.meter().download_limited);
  EXPECT_EQ(bw().upload_pool(), 0.0);
  EXPECT_EQ(bw().download_pool(), 0.0);
}

TEST_F(AllocationTest, OneConnectionGetsItsSliceAndTheCarriedPoolIsCutToOneSecond) {
  limits(10240, 0);
  RecordingSocket& s = peer(3, 100000, false);
  s.meter().upload_estimate = 100000;
  // Not writable: nothing granted, the pool grows but never carries more
  // than one second's worth into a pass.
  for (int i = 0; i < 20; ++i) bw().allocate_upload(loop.table(), 200);
  EXPECT_EQ(bw().upload_pool(), 10240.0 + 2048.0);
  EXPECT_EQ(s.meter().upload_allowance, 512);

  s.set_flags(kSockWritable);
  bw().allocate_upload(loop.table(), 200);
  EXPECT_EQ(s.meter().upload_allowance, 512 + 2048 + 10240);
  EXPECT_EQ(bw().upload_pool(), 0.0);
  // From now on each pass grants the 200 ms slice only.
  bw().allocate_upload(loop.table(), 200);
  EXPECT_EQ(s.meter().upload_allowance, 512 + 2048 + 10240 + 2048);
}

TEST_F(AllocationTest, SharesFollowTheWeights) {
  limits(10000, 0);
  RecordingSocket& heavy = peer(27, 100000, true);
  RecordingSocket& light = peer(9, 100000, true);
  heavy.meter().upload_estimate = light.meter().upload_estimate = 1'000'000;
  bw().allocate_upload(loop.table(), 1000);
  EXPECT_EQ(heavy.meter().upload_allowance, 512 + 7500);
  EXPECT_EQ(light.meter().upload_allowance, 512 + 2500);
}

TEST_F(AllocationTest, TorrentLimitCapsItsConnectionsByTheirEstimates) {
  RateGroup group;
  group.upload_limit = 5000;
  RecordingSocket& a = peer(9, 100000, true);
  RecordingSocket& b = peer(9, 100000, true);
  a.meter().group = b.meter().group = &group;
  a.meter().upload_estimate = 4000;
  b.meter().upload_estimate = 1000;
  bw().allocate_upload(loop.table(), 200);
  EXPECT_EQ(group.upload_demand, 5000u);
  EXPECT_DOUBLE_EQ(group.upload_ratio, 0.2);
  EXPECT_TRUE(a.meter().upload_limited);
  EXPECT_EQ(a.meter().upload_allowance, 512 + 800);  // 4,000 x T
  EXPECT_EQ(b.meter().upload_allowance, 512 + 200);  // 1,000 x T
}

TEST_F(AllocationTest, IdleUploaderKeepsAboutTwoHundredBytes) {
  limits(10240, 0);
  RecordingSocket& s = peer(3, 50, true);  // below the send threshold
  s.meter().upload_allowance = 5000;
  for (int i = 0; i < 200; ++i) bw().allocate_upload(loop.table(), 200);
  EXPECT_GE(s.meter().upload_allowance, 200);
  EXPECT_LE(s.meter().upload_allowance, 215);
  s.meter().upload_allowance = -300;
  bw().allocate_upload(loop.table(), 200);
  EXPECT_EQ(s.meter().upload_allowance, 200);
}

TEST_F(AllocationTest, ConnectionNotReadingKeepsAboutTwoHundredBytesOfDownloadCredit) {
  limits(0, 10000);
  RecordingSocket& s = peer(3, 0, false);
  for (int i = 0; i < 200; ++i) bw().allocate_download(loop.table(), 200);
  EXPECT_TRUE(s.meter().download_limited);
  EXPECT_GE(s.meter().download_allowance, 200);
  EXPECT_LE(s.meter().download_allowance, 214);
}

TEST_F(AllocationTest, BlockedReceiverResumesOnlyOnceGrantedMoreThanTheMinimum) {
  limits(0, 10000);
  RecordingSocket& s = peer(3, 0, false);
  s.set_flags(kSockReadable | kSockRecvBlocked);
  s.clear_flags(kSockNeedsProcess);
  s.meter().download_limited = true;
  s.meter().received = 512;  // the whole allowance used
  bw().allocate_download(loop.table(), 200);
  // 512 x 0.2 = 102 bytes of credit: not worth waking for.
  EXPECT_EQ(s.meter().download_allowance - static_cast<int64_t>(s.meter().received), 102);
  EXPECT_TRUE(s.has_flags(kSockRecvBlocked));
  EXPECT_FALSE(s.has_flags(kSockNeedsProcess));
  // The pool carried from the first pass lifts it over the threshold.
  bw().allocate_download(loop.table(), 200);
  EXPECT_GT(s.meter().download_allowance - static_cast<int64_t>(s.meter().received), 500);
  EXPECT_FALSE(s.has_flags(kSockRecvBlocked));
  EXPECT_TRUE(s.has_flags(kSockNeedsProcess));
}

TEST_F(AllocationTest, SocketsWithoutWeightAreNeverLimited) {
  limits(1000, 1000);
  RecordingSocket& http = peer(0, 100000, true);
  http.set_flags(kSockReadable);
  bw().allocate_upload(loop.table(), 200);
  bw().allocate_download(loop.table(), 200);
  EXPECT_FALSE(http.meter().upload_limited);
  EXPECT_FALSE(http.meter().download_limited);
  EXPECT_EQ(bw().upload_budget(http.meter(), 100000), Bandwidth::kUnlimited);
}

TEST_F(AllocationTest, DownloadDebtIsForgivenDownToOneSecond) {
  limits(0, 1000);
  RecordingSocket& s = peer(3, 0, false);
  s.meter().download_allowance = -100000;
  // Not reading, deep in debt: it is brought back to its idle credit and the
  // pool goes far below zero.
  bw().allocate_download(loop.table(), 1000);
  EXPECT_EQ(s.meter().download_allowance, 200);
  EXPECT_EQ(bw().download_pool(), 1000.0 - 100200.0);
  // The next pass carries at most one second of debt.
  bw().allocate_download(loop.table(), 1000);
  EXPECT_EQ(bw().download_pool(), 0.0);
}

}  // namespace
}  // namespace cx
