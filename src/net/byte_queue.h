// Byte queues for socket data: a chain of chunks. Small writes and received
// data go into pooled 1,500-byte chunks that are recycled through a free list,
// so a busy connection allocates nothing in steady state; large blocks (piece
// data read from disk) are linked in without copying.
//
// Threads: a pool and every queue drawing on it belong to one network loop
// and are used under the engine lock only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/format.h"
#include "platform/socket.h"

namespace cx {

inline constexpr uint32_t kChunkBytes = 1500;
// Receives scatter into the free end of the queue plus this many spares.
inline constexpr size_t kSpareChunks = 15;
// Longest line read_line hands out (HTTP, the built-in tracker, proxies).
inline constexpr size_t kMaxLineLength = 8 * 1024;

struct Chunk {
  Chunk* next = nullptr;
  char* data = nullptr;
  uint32_t begin = 0;  // first unread byte
  uint32_t end = 0;    // end of the bytes held
  uint32_t capacity = 0;
  bool pooled = false;  // the data area follows this header and goes back to the pool
  // An external block stays alive in one of these until the chunk is released.
  std::string owned_text;
  std::unique_ptr<char[]> owned_array;

  uint32_t readable() const { return end - begin; }
  uint32_t room() const { return capacity - end; }
};

class ChunkPool {
 public:
  ChunkPool() = default;
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // An empty pooled chunk.
  Chunk* take();
  // A header for an external block.
  Chunk* take_header();
  // The release routine of either kind.
  void give(Chunk* c);

  // The spare chunks a receive offers after the queue's own free space; one
  // is allocated when its slot is empty.
  Chunk* spare(size_t i);
  // Hands a filled spare to a queue; the slot is refilled on next use.
  Chunk* detach_spare(size_t i);

  // The one contiguous work area shared by every queue of this pool, grown
  // to the largest size asked for.
  char* work_area(size_t n);
  std::string& format_area() { return format_area_; }

  // Returns memory not in use: the free lists, the spares and the work areas.
  void trim();

  // Heap blocks of pooled chunks currently allocated (in queues, spares or
  // the free list) and those on the free list.
  size_t allocated_chunks() const { return allocated_; }
  size_t free_chunks() const { return free_count_; }

 private:
  Chunk* free_ = nullptr;
  size_t free_count_ = 0;
  Chunk* free_headers_ = nullptr;
  size_t allocated_ = 0;
  Chunk* spares_[kSpareChunks] = {};
  std::unique_ptr<char[]> work_;
  size_t work_size_ = 0;
  std::string format_area_;
};

struct LineRead {
  enum class Status : uint8_t {
    kLine,        // `text` holds the line, without "\n" and a "\r" before it
    kIncomplete,  // no "\n" yet; nothing was consumed
    kTooLong,     // more than the limit without a "\n"; nothing was consumed
  };
  Status status = Status::kIncomplete;
  std::string_view text;  // NUL-terminated; valid as a peek_consume result
};

class ByteQueue {
 public:
  explicit ByteQueue(ChunkPool& pool) : pool_(&pool) {}
  ~ByteQueue() { clear(); }
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // True while a chunk is kept, even with nothing unread in it.
  bool holds_chunk() const { return head_ != nullptr || deferred_ != nullptr; }

  void append(const void* bytes, size_t n) {
    // Most appends are small and fit the last chunk.
    if (deferred_ == nullptr && tail_ != nullptr && tail_->pooled && tail_->readable() != 0 && n <= tail_->room()) {
      // An empty view may carry a null pointer, which memcpy must not see.
      if (n != 0) std::memcpy(tail_->data + tail_->end, bytes, n);
      tail_->end += static_cast<uint32_t>(n);
      size_ += n;
      return;
    }
    append_slow(bytes, n);
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  // Links a block without copying; the queue owns it from now on. Only the
  // bytes from `offset` on are queued (piece data behind a message header).
  void append_block(std::string block, size_t offset = 0);
  void append_block(std::unique_ptr<char[]> block, size_t n);
  template <typename... A>
  void append_format(std::string_view fmt, const A&... a) {
    const FormatArg args[] = {FormatArg(a)..., FormatArg(0)};
    append_format_args(fmt, FormatArgs(args, sizeof...(A)));
  }
  void append_format_args(std::string_view fmt, FormatArgs args);

  // The next n bytes as one run, consumed. Null when fewer are queued. The
  // pointer stays valid until the next operation on this queue and the next
  // peek_consume or read_line on any queue of the pool.
  const char* peek_consume(size_t n) {
    // Inside the first chunk, leaving some of it: nothing to release.
    if (deferred_ == nullptr && head_ != nullptr && head_->readable() > n) {
      const char* p = head_->data + head_->begin;
      head_->begin += static_cast<uint32_t>(n);
      size_ -= n;
      return p;
    }
    return peek_consume_slow(n);
  }
  // Copies out and consumes n bytes; false (and nothing consumed) when fewer
  // are queued.
  bool read_to(void* dest, size_t n);
  // Consumes up to n bytes; returns how many.
  size_t skip(size_t n);
  // The next line, consumed with its "\n". A line longer than max_length is
  // refused, so a peer that never sends "\n" cannot make us buffer forever.
  LineRead read_line(size_t max_length = kMaxLineLength);
  void clear();
  // An empty queue gives back the chunk it kept for the next append.
  void release_idle_chunk();

  // For the socket layer. Fills `out` from the front, skipping nothing
  // unread, each slice cut to what is left of `budget`; returns the slice
  // count and the bytes offered in `offered`.
  size_t gather(IoSlice* out, size_t max_slices, size_t budget, size_t& offered) const;
  // Consumes n bytes that went out.
  void consume(size_t n);
  // The free space after the last byte, where a receive can land directly.
  IoSlice tail_space();
  void commit_tail(size_t n);
  // Appends a pooled chunk that a receive filled.
  void link_filled(Chunk* c);

 private:
  void append_slow(const void* bytes, size_t n);
  const char* peek_consume_slow(size_t n);
  void settle();
  void link(Chunk* c);
  // Consumes n bytes; a chunk emptied by it is released, except `keep`,
  // which is held until the next operation because a caller points into it.
  void advance(size_t n, const Chunk* keep);
  void copy_out(char* dest, size_t n) const;

  ChunkPool* pool_;
  Chunk* head_ = nullptr;
  Chunk* tail_ = nullptr;
  Chunk* deferred_ = nullptr;
  size_t size_ = 0;
};

}  // namespace cx
