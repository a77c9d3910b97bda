/*
 * Wraps an epoll set together with an eventfd that serves as a wake-up. open creates both and
 * registers the eventfd under a reserved token. add, modify and remove turn kWant bits into
 * edge-triggered interest, and wait turns events back into kReady bits while it drains wake-ups
 * and hides them. wake bumps the counter from any thread; wait or sleep on the network thread
 * resets it.
 */
#include "platform/poller.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net_errors.h"

namespace cx {
namespace {

// The all-ones token marks the eventfd. A socket registered under it would be mistaken for a
// wake-up and never reported.
constexpr uint64_t kWakeToken = ~uint64_t{0};

uint32_t to_epoll(uint32_t want) {
  uint32_t ev = EPOLLET;
  // With EPOLLRDHUP, the peer's half-close is reported as kReadyHangup alongside the input.
  if (want & kWantIn) ev |= EPOLLIN | EPOLLRDHUP;
  if (want & kWantOut) ev |= EPOLLOUT;
  return ev;
}

uint32_t from_epoll(uint32_t ev) {
  uint32_t bits = 0;
  if (ev & EPOLLIN) bits |= kReadyIn;
  if (ev & EPOLLOUT) bits |= kReadyOut;
  if (ev & (EPOLLRDHUP | EPOLLHUP)) bits |= kReadyHangup;
  if (ev & EPOLLERR) bits |= kReadyError;
  return bits;
}

}  // namespace

Poller::~Poller() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (set_ >= 0) ::close(set_);
}

int Poller::open() {
  // Calling open on a poller that is already open does nothing and returns 0.
  if (set_ >= 0) return 0;
  set_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (set_ < 0) return net_error_from_errno(errno);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    int err = net_error_from_errno(errno);
    ::close(set_);
    set_ = -1;
    return err;
  }
  // Level-triggered: a wake-up stays visible until the loop drains it.
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeToken;
  if (::epoll_ctl(set_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) return net_error_from_errno(errno);
  return 0;
}

int Poller::add(SocketHandle h, uint64_t token, uint32_t want) {
  epoll_event ev{};
  ev.events = to_epoll(want);
  ev.data.u64 = token;
  return ::epoll_ctl(set_, EPOLL_CTL_ADD, h, &ev) == 0 ? 0 : net_error_from_errno(errno);
}

int Poller::modify(SocketHandle h, uint64_t token, uint32_t want) {
  epoll_event ev{};
  ev.events = to_epoll(want);
  ev.data.u64 = token;
  return ::epoll_ctl(set_, EPOLL_CTL_MOD, h, &ev) == 0 ? 0 : net_error_from_errno(errno);
}

int Poller::remove(SocketHandle h) {
  return ::epoll_ctl(set_, EPOLL_CTL_DEL, h, nullptr) == 0 ? 0 : net_error_from_errno(errno);
}

size_t Poller::wait(int timeout_ms, Readiness* out, size_t capacity, bool& filled) {
  epoll_event events[kPollBatch];
  // The event array on the stack holds kPollBatch entries, so a capacity of 1000 reads at most 256
  // events.
  if (capacity > kPollBatch) capacity = kPollBatch;
  filled = false;
  int n = ::epoll_wait(set_, events, static_cast<int>(capacity), timeout_ms);
  if (n <= 0) return 0;  // time-out, or EINTR: the caller's pass runs anyway
  // filled compares epoll's own count, which includes a wake-up event, so filled can be true while
  // the returned count is one less than capacity.
  filled = static_cast<size_t>(n) == capacity;
  size_t count = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeToken) {
      drain_wake();
      continue;
    }
    out[count++] = Readiness{events[i].data.u64, from_epoll(events[i].events)};
  }
  return count;
}

void Poller::sleep(int ms) {
  // Only the eventfd is polled, so socket readiness does not end this sleep; only a wake or the
  // time-out does.
  pollfd p{wake_fd_, POLLIN, 0};
  if (::poll(&p, 1, ms) > 0) drain_wake();
}

void Poller::wake() {
  uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can fail here.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Poller::drain_wake() {
  // Without EFD_SEMAPHORE, one read returns the whole counter and resets it to 0, however many
  // wake calls added to it. On a zero counter the non-blocking read fails and the failure is
  // ignored.
  uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(wake_fd_, &value, sizeof value);
}

}  // namespace cx
