// The name resolver. Host-name lookups block, so one thread of their own
// makes them, one at a time; the network thread submits requests and, once
// per loop pass, delivers the finished ones to their callbacks.
//
// Forward answers (name to IPv4 addresses) are cached for an hour with all
// their addresses. A caller that could not reach an address marks it failed,
// and later lookups of the name prefer the others.
//
// Threads: resolve, cancel, mark and deliver_results are called by the
// network thread (or under the engine lock). The resolver thread only touches
// the state below under the resolver's own lock, never the engine lock, and
// callbacks only ever run on the caller's thread: inside deliver_results, or
// inside resolve itself when the answer is in the cache.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/resolver_interface.h"
#include "platform/clock.h"
#include "platform/dns.h"

namespace cx {

struct LookupResult {
  const void* owner = nullptr;
  uint32_t cookie = 0;
  // 0, or the lookup's error number (kLookupHostNotFound, kLookupQueueFull).
  int error = 0;
  // Forward: the name looked up. Reverse: the host name found, empty on
  // failure.
  std::string_view name;
  // Forward: the chosen address, 0 on failure. Reverse: the address looked
  // up. Host byte order.
  uint32_t address = 0;
};

using LookupCallback = std::function<void(const LookupResult&)>;

class Resolver final : public HostResolver {
 public:
  // Request flags.
  static constexpr uint32_t kLowPriority = 0x2;  // queue behind everything else
  static constexpr uint32_t kNoCache = 0x4;      // do not keep the answer

  static constexpr size_t kMaxAddresses = 8;
  static constexpr int64_t kCacheSeconds = 3600;
  // Peers connecting and tracker replies both cause lookups, so neither the
  // queue nor the cache may grow with what arrives from outside.
  static constexpr size_t kMaxQueued = 1024;
  static constexpr size_t kMaxCacheEntries = 256;

  // `lookup` and `clock` are borrowed and must outlive the resolver; the
  // clock is read on the resolver thread as well.
  Resolver(NameLookup& lookup, const Clock& clock);
  ~Resolver() override;  // stops the thread (waiting for a lookup in progress)
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Called on the resolver thread, without any lock held, whenever a result
  // is waiting for deliver_results; the network loop uses it to cut its wait
  // short. Set it before start(); whatever it refers to must outlive the
  // resolver.
  void set_result_ready_hook(std::function<void()> hook);

  // Starts the resolver thread. Without it, run_one does the work.
  void start();
  // Ends the thread, waiting for a lookup in progress; the ready hook is not
  // called after this returns. Lookups asked for later are never answered.
  void stop();

  // Forward lookup. A cached answer calls `callback` before this returns.
  // Normal requests overtake queued low-priority ones, and among normal
  // requests the newest goes first (a connection waiting on a name matters
  // more than one queued long ago). `owner` is the key for cancel; it may be
  // null.
  void resolve(std::string_view name, uint32_t flags, const void* owner, uint32_t cookie, LookupCallback callback);
  // Reverse lookup of `address` (host byte order). kNoCache is implied.
  void resolve_address(uint32_t address, uint32_t flags, const void* owner, uint32_t cookie,
                       LookupCallback callback);

  // No callback of `owner` runs after this returns: queued requests are
  // dropped, a lookup in progress finishes (and its answer is cached) but is
  // not reported, finished ones are not delivered.
  void cancel(const void* owner);

  // Sets (good = false) or clears the failed mark of every cached copy of
  // `address`.
  void mark(uint32_t address, bool good);

  // Runs the callbacks of every finished request, most recently finished
  // first. Callbacks may submit, cancel and mark; the resolver lock is not
  // held while they run.
  void deliver_results();

  // Performs the next queued lookup on the calling thread. For a resolver
  // whose thread was not started (tests drive it this way). False when
  // nothing was queued.
  bool run_one();

  // Requests waiting for the resolver thread.
  size_t queued() const;

  // What the socket layer uses: a normal-priority, cached forward lookup.
  void resolve_host(std::string_view host, const void* owner, Done done) override;
  void cancel_host(const void* owner) override { cancel(owner); }
  void deliver_finished() override { deliver_results(); }
  void mark_address(uint32_t address, bool good) override { mark(address, good); }

 private:
  struct Request;
  struct CacheEntry;

  void submit(std::unique_ptr<Request> request);
  bool process_next();
  void thread_main();
  // Under the lock.
  CacheEntry* find_cached(std::string_view name, int64_t now);
  void refuse(std::unique_ptr<Request> request, int error);

  NameLookup& lookup_;
  const Clock& clock_;
  std::function<void()> result_ready_hook_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Request>> pending_;
  std::unique_ptr<Request> current_;
  std::deque<std::unique_ptr<Request>> finished_;    // most recent first
  std::deque<std::unique_ptr<Request>> delivering_;  // taken by deliver_results
  std::list<CacheEntry> cache_;                      // most recent first
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cx
