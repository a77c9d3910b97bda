/*
 * Meters each socket's traffic and hands out upload and download allowances under the global and
 * per-group limits. count_sent and count_received add bytes to a RateMeter and to the totals.
 * rate_second turns a meter's counts into smoothed rates and estimates, then zeroes the counts
 * while keeping its credit, which is allowance minus bytes counted. allocate_upload and
 * allocate_download split each interval's limit over the sockets by weight and estimate, through a
 * pool that carries leftover between rounds. upload_budget and download_budget read the credit to
 * say how much a socket may move now, and global_meters smooths the client's total rates.
 */
#include "net/bandwidth.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "net/net_socket.h"
#include "net/socket_table.h"

namespace cx {
namespace {

// Nearest integer, ties to even (the default rounding mode).
int64_t round_even(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// Rates are uint32_t, so every computed rate is clamped to this.
constexpr double kMaxRate = std::numeric_limits<uint32_t>::max();

// An idle uploader keeps about this much credit.
constexpr double kIdleUploadCredit = 200;

// A socket wants upload only when it has at least threshold bytes queued, is writable and is not
// held.
bool wants_upload(const NetSocket& s, uint32_t threshold) {
  return s.send_queue().size() >= threshold && s.has_flags(kSockWritable) && !s.has_flags(kSockHoldSend);
}

// Only connected sockets with a real handle are metered and given allowances.
bool metered(const NetSocket& s) { return s.has_flags(kSockConnected) && s.handle() != kNoSocket; }

}  // namespace

// The download weight comes from priority (clamped to 2) and interest, tripling at each step:
// priority 1 and interested gives 9. The upload weight multiplies that by 1 to 4 according to the
// download rate; for example, 30,000 gives factor 3 and upload 27. The largest value, 27 times 4,
// fits in uint8_t.
RateWeights rate_weights(uint8_t priority, bool interested, uint32_t download_rate) {
  static constexpr uint8_t kDownload[3][2] = {{1, 3}, {3, 9}, {9, 27}};
  RateWeights w;
  w.download = kDownload[std::min<uint8_t>(priority, 2)][interested ? 1 : 0];
  uint8_t factor = download_rate > 50'000 ? 4 : download_rate > 25'000 ? 3 : download_rate > 12'500 ? 2 : 1;
  w.upload = static_cast<uint8_t>(w.download * factor);
  return w;
}

void apply_weights(RateMeter& meter, RateWeights weights, RateGroup* group) {
  meter.upload_weight = weights.upload;
  meter.download_weight = weights.download;
  meter.group = group;
}

// Credit is allowance minus bytes sent, and only whole segments up to the smaller of queue and
// credit are granted: with segment 1000, queue 3500 and credit 2800, the budget is 2000. A queue
// shorter than a segment goes out whole if the credit covers it (queue 600, credit 700 gives 600),
// else nothing. A segment size of 0 counts as 1.
uint32_t Bandwidth::upload_budget(const RateMeter& m, size_t queued) const {
  if (!m.upload_limited) return kUnlimited;
  const int64_t a = m.upload_allowance - static_cast<int64_t>(m.sent);
  const int64_t q = static_cast<int64_t>(std::min<size_t>(queued, kUnlimited));
  const int64_t s = config_.segment_size == 0 ? 1 : config_.segment_size;
  if (q < s || a < s) return (q < s && a >= q) ? static_cast<uint32_t>(q) : 0;
  return static_cast<uint32_t>(s * (std::min(q, a) / s));
}

// Returns the remaining credit, never negative: bytes received beyond the allowance give 0.
uint32_t Bandwidth::download_budget(const RateMeter& m) const {
  if (!m.download_limited) return kUnlimited;
  const int64_t a = m.download_allowance - static_cast<int64_t>(m.received);
  return a <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(a, kUnlimited));
}

// Switches a weighted meter to limited as soon as a global or group limit applies, before the next
// allocation round. Download starts with idle_download_allowance of credit, and upload with none.
void Bandwidth::limit_until_allocated(RateMeter& m) const {
  const RateGroup* g = m.group;
  if (!m.download_limited && m.download_weight != 0 &&
      (config_.download_limit != 0 || (g != nullptr && g->download_limit != 0))) {
    m.download_limited = true;
    m.download_allowance = static_cast<int64_t>(m.received) + config_.idle_download_allowance;
  }
  if (!m.upload_limited && m.upload_weight != 0 &&
      (config_.upload_limit != 0 || (g != nullptr && g->upload_limit != 0))) {
    m.upload_limited = true;
    m.upload_allowance = static_cast<int64_t>(m.sent);
  }
}

void Bandwidth::count_sent(RateMeter& m, size_t n) {
  m.sent += n;
  total_sent_ += n;
  // No credit builds up while unlimited.
  if (!m.upload_limited) m.upload_allowance = static_cast<int64_t>(m.sent);
}

void Bandwidth::count_received(RateMeter& m, size_t n) {
  m.received += n;
  total_received_ += n;
  // Same rule as for sending: while unlimited, the allowance follows received, so no credit builds
  // up.
  if (!m.download_limited) m.download_allowance = static_cast<int64_t>(m.received);
}

// Bytes with no socket meter count only in the totals, and so only in global_meters.
void Bandwidth::count_unmetered(size_t sent, size_t received) {
  total_sent_ += sent;
  total_received_ += received;
}

// An ms of 0 counts as a full second.
void Bandwidth::rate_second(RateMeter& m, uint32_t ready, uint32_t ms) const {
  if (ms == 0) ms = 1000;
  // Rates are 32-bit; a loopback burst measured over a short interval must
  // not wrap them.
  const auto per_second = [ms](uint64_t bytes) {
    // For example, 5000 bytes over 500 ms is 10000 per second.
    return static_cast<uint32_t>(std::min<double>(round_even(static_cast<double>(bytes) * 1000.0 / ms), kMaxRate));
  };
  const auto smooth = [](uint32_t rate, uint32_t s) {
    // Keeps about 0.8 of the old rate and adds 0.2 of the sample: rate 1000 with sample 2000 gives
    // (205000 + 102000) >> 8 = 1199.
    return static_cast<uint32_t>((uint64_t{rate} * 205 + uint64_t{s} * 51) >> 8);
  };
  const auto estimate = [](uint32_t old, uint32_t e) {
    // Rises at once to 1.2 times its input but falls by at most 10% per call: old 1000 with input
    // 1199 gives 1439.
    return static_cast<uint32_t>(std::min<double>(round_even(std::max(0.9 * old, 1.2 * e)), kMaxRate));
  };

  uint32_t s = per_second(m.received);
  // Subtracting the counted bytes from the allowance before zeroing them leaves the credit,
  // allowance minus received, unchanged.
  m.download_allowance -= static_cast<int64_t>(m.received);
  m.received = 0;
  m.download_rate = smooth(m.download_rate, s);
  m.download_sample = s;
  // The download estimate's input never drops below min_rate; for upload, the floor is 1000 when
  // ready is nonzero and 100 otherwise.
  m.download_estimate = estimate(m.download_estimate, std::max({m.download_rate, s, config_.min_rate}));

  s = per_second(m.sent);
  m.upload_allowance -= static_cast<int64_t>(m.sent);
  m.sent = 0;
  m.upload_rate = smooth(m.upload_rate, s);
  m.upload_estimate = estimate(m.upload_estimate, std::max({m.upload_rate, s, ready != 0 ? 1000u : 100u}));
}

void Bandwidth::allocate_upload(SocketTable& table, uint32_t ms) {
  const double t = ms / 1000.0;
  const double limit = config_.upload_limit;
  const uint32_t threshold = config_.send_threshold;

  // Group demands are reset first, since each group's demand is summed over its sockets below.
  for (size_t i = 0; i < table.size(); ++i) {
    if (RateGroup* g = table.at(i).meter().group) g->upload_demand = 0;
  }
  double total_weight = 0;
  // Only sockets that want upload count toward total_weight and their group's demand.
  for (size_t i = 0; i < table.size(); ++i) {
    NetSocket& s = table.at(i);
    if (!metered(s) || !wants_upload(s, threshold)) continue;
    total_weight += s.meter().upload_weight;
    if (RateGroup* g = s.meter().group) g->upload_demand += s.meter().upload_estimate;
  }
  for (size_t i = 0; i < table.size(); ++i) {
    if (RateGroup* g = table.at(i).meter().group) {
      // A group's ratio is its limit for this interval divided by the summed estimates of its
      // waiting sockets, or 100 when it has no limit or no demand. It caps each member at estimate
      // times ratio.
      g->upload_ratio = (g->upload_limit != 0 && g->upload_demand != 0)
                            ? g->upload_limit * t / static_cast<double>(g->upload_demand)
                            : 100.0;
    }
  }

  // The pool carries at most one second of the limit, and may carry a deficit; this interval's
  // share is then added on top.
  const double carried = std::min(upload_pool_, limit);
  upload_pool_ = carried + limit * t;
  const double carried_positive = std::max(carried, 0.0);

  for (size_t i = 0; i < table.size(); ++i) {
    NetSocket& s = table.at(i);
    if (!metered(s)) continue;
    RateMeter& m = s.meter();
    // With no weight, or with no limit anywhere for this socket, the meter is unlimited and gets
    // no allowance.
    if (m.upload_weight == 0 || (limit == 0 && (m.group == nullptr || m.group->upload_limit == 0))) {
      m.upload_limited = false;
      continue;
    }
    m.upload_limited = true;
    double g;
    if (s.send_queue().size() < threshold || s.has_flags(kSockHoldSend)) {
      const double a = static_cast<double>(m.upload_allowance - static_cast<int64_t>(m.sent));
      // An idle socket's credit above 200 decays by a sixteenth per round (credit 1000 gives
      // -62.5); credit below 200 is topped up to 200 (credit 50 gives 150).
      g = a > kIdleUploadCredit ? -a / 16 : kIdleUploadCredit - a;
    } else if (s.has_flags(kSockWritable)) {
      const double w = m.upload_weight;
      const double e = m.upload_estimate;
      // A writable socket gets its weighted share of this interval's limit, at most its estimate
      // times t, plus its weighted share of any carried surplus. For example, limit 100000, t 1,
      // weight 3 of 9 and estimate 20000 give 20000 plus the surplus share. total_weight is not 0
      // here, since this socket passes wants_upload.
      if (limit != 0) {
        g = static_cast<double>(std::min(round_even(limit * t * w / total_weight), round_even(e * t))) +
            carried_positive * w / total_weight;
      } else {
        // Only a group limit applies here: four times the estimate, cut down by the group ratio
        // below.
        g = 4 * e * t;
      }
      if (m.group != nullptr) g = std::min(g, e * m.group->upload_ratio);
    } else {
      g = 0;
    }
    m.upload_allowance += round_even(g);
    // The pool loses the unrounded grant, so a negative grant gives credit back to it.
    upload_pool_ -= g;
  }
  // Without a global limit, nothing carries into the next round.
  if (limit == 0) upload_pool_ = 0;
}

void Bandwidth::allocate_download(SocketTable& table, uint32_t ms) {
  const double t = ms / 1000.0;
  const double limit = config_.download_limit;

  for (size_t i = 0; i < table.size(); ++i) {
    if (RateGroup* g = table.at(i).meter().group) g->download_demand = 0;
  }
  double total_weight = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    NetSocket& s = table.at(i);
    // Only readable sockets past opening count toward the download weight and demand.
    if (!metered(s) || !s.open_or_later() || !s.has_flags(kSockReadable)) continue;
    total_weight += s.meter().download_weight;
    if (RateGroup* g = s.meter().group) g->download_demand += s.meter().download_estimate;
  }
  for (size_t i = 0; i < table.size(); ++i) {
    if (RateGroup* g = table.at(i).meter().group) {
      g->download_ratio = (g->download_limit != 0 && g->download_demand != 0)
                              ? g->download_limit * t / static_cast<double>(g->download_demand)
                              : 100.0;
    }
  }

  // Unlike upload, the carried pool is clamped to one second of the limit in both directions.
  const double carried = std::min(std::max(download_pool_, -limit), limit);
  download_pool_ = carried + limit * t;
  const double carried_positive = std::max(carried, 0.0);
  const double idle_credit = config_.idle_download_allowance;

  for (size_t i = 0; i < table.size(); ++i) {
    NetSocket& s = table.at(i);
    if (!metered(s) || !s.open_or_later()) continue;
    RateMeter& m = s.meter();
    if (m.download_weight == 0 || (limit == 0 && (m.group == nullptr || m.group->download_limit == 0))) {
      m.download_limited = false;
    } else {
      m.download_limited = true;
      double g;
      if (s.has_flags(kSockReadable)) {
        const double w = m.download_weight;
        const double e = m.download_estimate;
        if (limit != 0) {
          // A readable socket is counted in total_weight, so it is not 0 here.
          g = std::min(e * t, limit * t * w / total_weight) + carried_positive * w / total_weight;
        } else {
          g = 4 * e * t;
        }
        if (m.group != nullptr) g = std::min(g, e * m.group->download_ratio);
      } else {
        const double credit = static_cast<double>(m.download_allowance - static_cast<int64_t>(m.received));
        // For a socket with nothing to read, the grant is the larger of two amounts: minus a
        // sixteenth of its credit, or idle_credit minus its allowance.
        g = std::max(-credit / 16, idle_credit - static_cast<double>(m.download_allowance));
      }
      m.download_allowance += round_even(g);
      download_pool_ -= g;
    }
    // A receive stopped by the budget resumes once there is enough to read.
    if (s.has_flags(kSockRecvBlocked) &&
        (!m.download_limited ||
         m.download_allowance - static_cast<int64_t>(m.received) > static_cast<int64_t>(config_.min_rate))) {
      s.clear_flags(kSockRecvBlocked);
      s.set_flags(kSockNeedsProcess);
    }
  }
  // As for upload, nothing carries over without a global limit.
  if (limit == 0) download_pool_ = 0;
}

void Bandwidth::global_meters(uint32_t ms) {
  if (ms == 0) ms = 1000;
  // k is 1000 × 51/256 per ms, and 0.80078125 is 205/256. This is the same 0.2/0.8 blend as smooth
  // in rate_second, applied to all bytes added to the totals since the last call, metered or not.
  const double k = 199.21875 / ms;
  upload_rate_ = static_cast<uint32_t>(
      round_even(static_cast<double>(total_sent_ - metered_sent_) * k + 0.80078125 * upload_rate_));
  download_rate_ = static_cast<uint32_t>(
      round_even(static_cast<double>(total_received_ - metered_received_) * k + 0.80078125 * download_rate_));
  metered_sent_ = total_sent_;
  metered_received_ = total_received_;
  // The upload peak decays by 0.175% per call and jumps to any higher current rate.
  upload_peak_ = static_cast<uint32_t>(round_even(0.99825 * upload_peak_));
  if (upload_rate_ > upload_peak_) upload_peak_ = upload_rate_;
}

}  // namespace cx
