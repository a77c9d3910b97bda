#include "net/resolver.h"

#include <array>
#include <utility>

#include "foundation/random.h"

namespace cx {

struct Resolver::Request {
  const void* owner = nullptr;
  uint32_t cookie = 0;
  LookupCallback callback;  // empty once cancelled
  bool reverse = false;
  uint32_t flags = 0;
  std::string name;      // looked up (forward) or found (reverse)
  uint32_t address = 0;  // looked up (reverse) or chosen (forward)
  int error = 0;
};

struct Resolver::CacheEntry {
  int64_t time = 0;
  std::string name;
  uint32_t failed_mask = 0;
  size_t count = 0;
  std::array<uint32_t, kMaxAddresses> addresses{};

  // A random address among those not marked failed; when every one is
  // marked, the marks are forgotten and all are candidates again.
  uint32_t choose() {
    const uint32_t all = (1u << count) - 1;
    if ((failed_mask & all) == all) failed_mask = 0;
    size_t candidates = 0;
    for (size_t i = 0; i < count; ++i) candidates += (failed_mask >> i & 1u) == 0;
    size_t pick = candidates > 1 ? random_u32() % candidates : 0;
    for (size_t i = 0; i < count; ++i) {
      if (failed_mask >> i & 1u) continue;
      if (pick-- == 0) return addresses[i];
    }
    return addresses[0];  // not reached: count >= 1 and some bit is clear
  }
};

namespace {

LookupResult result_of(const void* owner, uint32_t cookie, int error, std::string_view name, uint32_t address) {
  LookupResult r;
  r.owner = owner;
  r.cookie = cookie;
  r.error = error;
  r.name = name;
  r.address = address;
  return r;
}

}  // namespace

Resolver::Resolver(NameLookup& lookup, const Clock& clock) : lookup_(lookup), clock_(clock) {}

Resolver::~Resolver() { stop(); }

void Resolver::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Resolver::set_result_ready_hook(std::function<void()> hook) { result_ready_hook_ = std::move(hook); }

void Resolver::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { thread_main(); });
}

void Resolver::resolve(std::string_view name, uint32_t flags, const void* owner, uint32_t cookie,
                       LookupCallback callback) {
  auto request = std::make_unique<Request>();
  request->owner = owner;
  request->cookie = cookie;
  request->callback = std::move(callback);
  request->flags = flags;
  if (!is_lookup_name_acceptable(name)) {
    // Kept short so that an absurd name from a tracker or a peer costs no
    // memory; the lookup would fail anyway.
    request->name.assign(name.substr(0, kMaxLookupNameLength));
    std::lock_guard lock(mutex_);
    refuse(std::move(request), kLookupHostNotFound);
    return;
  }
  uint32_t address = 0;
  {
    std::lock_guard lock(mutex_);
    if (CacheEntry* hit = find_cached(name, clock_.unix_seconds())) {
      address = hit->choose();
    } else {
      request->name.assign(name);
      submit(std::move(request));
      return;
    }
  }
  if (request->callback) request->callback(result_of(owner, cookie, 0, name, address));
}

void Resolver::resolve_address(uint32_t address, uint32_t flags, const void* owner, uint32_t cookie,
                               LookupCallback callback) {
  auto request = std::make_unique<Request>();
  request->owner = owner;
  request->cookie = cookie;
  request->callback = std::move(callback);
  request->reverse = true;
  request->flags = flags | kNoCache;
  request->address = address;
  std::lock_guard lock(mutex_);
  submit(std::move(request));
}

void Resolver::submit(std::unique_ptr<Request> request) {
  const bool low = (request->flags & kLowPriority) != 0;
  if (pending_.size() >= kMaxQueued) {
    // Low-priority requests wait at the tail, so the tail is the one that
    // would wait longest; a normal request may take its place.
    if (low || !(pending_.back()->flags & kLowPriority)) {
      refuse(std::move(request), kLookupQueueFull);
      return;
    }
    std::unique_ptr<Request> evicted = std::move(pending_.back());
    pending_.pop_back();
    refuse(std::move(evicted), kLookupQueueFull);
  }
  if (low) {
    pending_.push_back(std::move(request));
  } else {
    pending_.push_front(std::move(request));
  }
  wake_.notify_one();
}

void Resolver::refuse(std::unique_ptr<Request> request, int error) {
  request->error = error;
  finished_.push_front(std::move(request));
}

Resolver::CacheEntry* Resolver::find_cached(std::string_view name, int64_t now) {
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (now - it->time > kCacheSeconds) {
      it = cache_.erase(it);
      continue;
    }
    if (it->name == name) return &*it;
    ++it;
  }
  return nullptr;
}

void Resolver::cancel(const void* owner) {
  std::vector<LookupCallback> dropped;  // destroyed outside the lock
  std::vector<std::unique_ptr<Request>> dropped_requests;
  {
    std::lock_guard lock(mutex_);
    auto clear = [&](Request& r) {
      if (r.owner == owner && r.callback) {
        dropped.push_back(std::move(r.callback));
        r.callback = nullptr;
      }
    };
    // Queued requests go at once: a peer that connects and drops over and
    // over must not fill the queue with lookups nobody waits for.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if ((*it)->owner == owner) {
        dropped_requests.push_back(std::move(*it));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (current_) clear(*current_);
    for (auto& r : finished_) clear(*r);
    for (auto& r : delivering_) clear(*r);
  }
}

void Resolver::mark(uint32_t address, bool good) {
  std::lock_guard lock(mutex_);
  for (CacheEntry& entry : cache_) {
    for (size_t i = 0; i < entry.count; ++i) {
      if (entry.addresses[i] != address) continue;
      if (good) {
        entry.failed_mask &= ~(1u << i);
      } else {
        entry.failed_mask |= 1u << i;
      }
    }
  }
}

void Resolver::deliver_results() {
  std::unique_lock lock(mutex_);
  // A callback that calls deliver_results again simply continues the same
  // batch; the batch stays visible to cancel until each result is handed
  // out, so a callback that ends another owner also silences its results.
  for (auto& r : finished_) delivering_.push_back(std::move(r));
  finished_.clear();
  while (!delivering_.empty()) {
    std::unique_ptr<Request> request = std::move(delivering_.front());
    delivering_.pop_front();
    LookupCallback callback = std::move(request->callback);
    lock.unlock();
    if (callback) {
      callback(result_of(request->owner, request->cookie, request->error, request->name, request->address));
    }
    callback = nullptr;
    request.reset();
    lock.lock();
  }
}

bool Resolver::run_one() {
  // Two threads doing lookups would share the one current-request slot.
  if (thread_.joinable()) return false;
  return process_next();
}

size_t Resolver::queued() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void Resolver::resolve_host(std::string_view host, const void* owner, Done done) {
  resolve(host, 0, owner, 0, [done = std::move(done)](const LookupResult& r) { done(r.error, r.address); });
}

bool Resolver::process_next() {
  bool reverse;
  std::string name;
  uint32_t address;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    current_ = std::move(pending_.front());
    pending_.pop_front();
    reverse = current_->reverse;
    name = current_->name;
    address = current_->address;
  }

  std::vector<uint32_t> addresses;
  std::string found;
  const int error = reverse ? lookup_.reverse(address, found) : lookup_.forward(name, addresses);

  bool ready = false;
  std::unique_ptr<Request> done;
  {
    std::lock_guard lock(mutex_);
    Request& r = *current_;
    r.error = error;
    if (reverse) {
      if (error == 0) r.name = std::move(found);
    } else if (error != 0 || addresses.empty()) {
      r.error = error != 0 ? error : kLookupHostNotFound;
      r.address = 0;
    } else {
      CacheEntry entry;
      entry.time = clock_.unix_seconds();
      entry.name = r.name;
      entry.count = addresses.size() < kMaxAddresses ? addresses.size() : kMaxAddresses;
      for (size_t i = 0; i < entry.count; ++i) entry.addresses[i] = addresses[i];
      r.address = entry.choose();
      if (!(r.flags & kNoCache)) {
        if (cache_.size() >= kMaxCacheEntries) cache_.pop_back();
        cache_.push_front(std::move(entry));
      }
    }
    if (r.callback) {
      finished_.push_front(std::move(current_));
      ready = true;
    } else {
      done = std::move(current_);  // cancelled while it ran
    }
    current_.reset();
  }
  done.reset();
  if (ready && result_ready_hook_) result_ready_hook_();
  return true;
}

void Resolver::thread_main() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    lock.unlock();
    process_next();
    lock.lock();
  }
}

}  // namespace cx
