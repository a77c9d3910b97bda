/*
 * Implements the chunk pool and the chunked byte queue. Pooled chunks carry their 1,500-byte data
 * area in the same heap block and are recycled through a free list; headers for linked external
 * blocks are recycled on a second list. A queue is a singly linked chain from head_ to tail_, with
 * size_ as the unread total. When a caller is handed a pointer into a chunk that the read emptied,
 * the chunk is parked in deferred_ and only given back by settle() at the start of the queue's
 * next operation. Runs that span chunks are copied into the pool's single shared work area.
 */
#include "net/byte_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace cx {
namespace {

// Pooled chunks are built with placement new in raw operator-new memory, so they need an explicit
// destructor call and operator delete, not delete.
void free_pooled(Chunk* c) {
  c->~Chunk();
  ::operator delete(static_cast<void*>(c));
}

void free_list(Chunk*& list, bool pooled) {
  while (list != nullptr) {
    Chunk* next = list->next;
    if (pooled) {
      free_pooled(list);
    } else {
      delete list;
    }
    list = next;
  }
}

}  // namespace

// ---- ChunkPool ----

ChunkPool::~ChunkPool() { trim(); }

// The free list is tried first; data, capacity and pooled are kept from the first allocation, so
// only the links and offsets need resetting.
Chunk* ChunkPool::take() {
  Chunk* c = free_;
  if (c != nullptr) {
    free_ = c->next;
    --free_count_;
  } else {
    // Header and data in one block: one allocation per chunk, ever.
    void* mem = ::operator new(sizeof(Chunk) + kChunkBytes);
    c = new (mem) Chunk;
    // The data area starts right after the header in the same block.
    c->data = reinterpret_cast<char*>(c + 1);
    c->capacity = kChunkBytes;
    c->pooled = true;
    // give() does not lower this; only trim() does, for the chunks it frees.
    ++allocated_;
  }
  c->next = nullptr;
  c->begin = c->end = 0;
  return c;
}

Chunk* ChunkPool::take_header() {
  Chunk* c = free_headers_;
  if (c != nullptr) {
    free_headers_ = c->next;
  } else {
    c = new Chunk;
  }
  c->next = nullptr;
  c->begin = c->end = c->capacity = 0;
  return c;
}

// A pooled chunk keeps its data area for reuse. An external block is freed here; swapping with an
// empty string releases the memory, which clear() would keep.
void ChunkPool::give(Chunk* c) {
  if (c->pooled) {
    c->next = free_;
    free_ = c;
    ++free_count_;
    return;
  }
  std::string().swap(c->owned_text);
  c->owned_array.reset();
  c->data = nullptr;
  c->next = free_headers_;
  free_headers_ = c;
}

Chunk* ChunkPool::spare(size_t i) {
  if (spares_[i] == nullptr) spares_[i] = take();
  return spares_[i];
}

Chunk* ChunkPool::detach_spare(size_t i) {
  Chunk* c = spares_[i];
  spares_[i] = nullptr;
  return c;
}

// The area only grows. Growing discards the old contents, so a pointer handed out earlier is
// invalid after a larger request.
char* ChunkPool::work_area(size_t n) {
  if (n > work_size_ || !work_) {
    work_.reset(new char[std::max<size_t>(n, 1)]);
    work_size_ = std::max<size_t>(n, 1);
  }
  return work_.get();
}

// Chunks held by queues are not touched and stay counted in allocated_.
void ChunkPool::trim() {
  allocated_ -= free_count_;
  free_list(free_, true);
  free_count_ = 0;
  free_list(free_headers_, false);
  for (Chunk*& c : spares_) {
    if (c != nullptr) {
      free_pooled(c);
      --allocated_;
      c = nullptr;
    }
  }
  work_.reset();
  work_size_ = 0;
  std::string().swap(format_area_);
}

// ---- ByteQueue ----

void ByteQueue::settle() {
  // Every operation calls this first, which is what ends the validity of a pointer from the
  // previous peek_consume or read_line.
  if (deferred_ != nullptr) {
    pool_->give(deferred_);
    deferred_ = nullptr;
  }
}

void ByteQueue::link(Chunk* c) {
  c->next = nullptr;
  // An emptied chunk is only ever kept as the last and only one; nothing may
  // sit in front of new data.
  if (tail_ != nullptr && tail_->readable() == 0) {
    pool_->give(tail_);
    head_ = tail_ = nullptr;
  }
  if (tail_ == nullptr) {
    head_ = tail_ = c;
  } else {
    tail_->next = c;
    tail_ = c;
  }
  size_ += c->readable();
}

void ByteQueue::append_slow(const void* bytes, size_t n) {
  settle();
  const char* src = static_cast<const char*>(bytes);
  if (n == 0) return;
  // The room left in a pooled tail is filled first. For example, with end at 1,400 and n = 250,
  // 100 bytes go there and 150 go into a new chunk.
  if (tail_ != nullptr && tail_->pooled) {
    if (tail_->readable() == 0) tail_->begin = tail_->end = 0;
    size_t k = std::min<size_t>(tail_->room(), n);
    std::memcpy(tail_->data + tail_->end, src, k);
    tail_->end += static_cast<uint32_t>(k);
    size_ += k;
    src += k;
    n -= k;
  }
  // The rest is cut into whole chunks: 4,000 bytes become 1,500, 1,500 and 1,000.
  while (n > 0) {
    Chunk* c = pool_->take();
    size_t k = std::min<size_t>(kChunkBytes, n);
    std::memcpy(c->data, src, k);
    c->end = static_cast<uint32_t>(k);
    link(c);
    src += k;
    n -= k;
  }
}

void ByteQueue::append_block(std::string block, size_t offset) {
  settle();
  if (offset >= block.size()) return;
  // Chunk offsets are 32-bit, so a larger block is copied instead of linked.
  if (block.size() > std::numeric_limits<uint32_t>::max()) {
    append(block.data() + offset, block.size() - offset);
    return;
  }
  Chunk* c = pool_->take_header();
  c->owned_text = std::move(block);
  // The pointer is taken from the stored string after the move, because a short string keeps its
  // bytes inside the string object itself.
  c->data = c->owned_text.data();
  c->begin = static_cast<uint32_t>(offset);
  c->end = c->capacity = static_cast<uint32_t>(c->owned_text.size());
  link(c);
}

void ByteQueue::append_block(std::unique_ptr<char[]> block, size_t n) {
  settle();
  if (n == 0 || !block) return;
  if (n > std::numeric_limits<uint32_t>::max()) {
    append(block.get(), n);
    return;
  }
  Chunk* c = pool_->take_header();
  c->owned_array = std::move(block);
  c->data = c->owned_array.get();
  c->end = c->capacity = static_cast<uint32_t>(n);
  link(c);
}

void ByteQueue::append_format_args(std::string_view fmt, FormatArgs args) {
  std::string& area = pool_->format_area();
  area.clear();
  format_append(area, fmt, args);
  // The text is copied into the queue, so the shared area is free for the next call.
  append(area);
}

// Consumption starts at the head and stops at the first chunk that still has unread bytes.
void ByteQueue::advance(size_t n, const Chunk* keep) {
  while (n > 0 && head_ != nullptr) {
    Chunk* c = head_;
    size_t k = std::min<size_t>(c->readable(), n);
    c->begin += static_cast<uint32_t>(k);
    size_ -= k;
    n -= k;
    if (c->readable() != 0) break;
    // An emptied pooled last chunk stays for the next append; its bytes are
    // untouched until then, so a pointer into it stays good.
    if (c == tail_ && c->pooled) break;
    head_ = c->next;
    if (head_ == nullptr) tail_ = nullptr;
    if (c == keep) {
      deferred_ = c;
    } else {
      pool_->give(c);
    }
  }
}

void ByteQueue::copy_out(char* dest, size_t n) const {
  for (const Chunk* c = head_; n > 0 && c != nullptr; c = c->next) {
    size_t k = std::min<size_t>(c->readable(), n);
    std::memcpy(dest, c->data + c->begin, k);
    dest += k;
    n -= k;
  }
}

// The inline path covers runs that leave bytes in the head chunk. Here the head is either emptied
// exactly, and kept for the caller, or the run spans chunks. With 1,000 bytes in the head and n =
// 1,200, all 1,200 bytes are copied into the work area.
const char* ByteQueue::peek_consume_slow(size_t n) {
  settle();
  if (n > size_) return nullptr;
  if (n == 0) return "";
  if (head_->readable() >= n) {
    const char* p = head_->data + head_->begin;
    advance(n, head_);
    return p;
  }
  char* w = pool_->work_area(n);
  copy_out(w, n);
  advance(n, nullptr);
  return w;
}

bool ByteQueue::read_to(void* dest, size_t n) {
  settle();
  if (n > size_) return false;
  copy_out(static_cast<char*>(dest), n);
  advance(n, nullptr);
  return true;
}

size_t ByteQueue::skip(size_t n) {
  settle();
  n = std::min(n, size_);
  advance(n, nullptr);
  return n;
}

// With the default limit of 8,192 the window is 8,193 bytes. A "\n" at index 8,192 still yields a
// line, while 8,193 bytes without one give kTooLong.
LineRead ByteQueue::read_line(size_t max_length) {
  settle();
  // The line and its "\n" must lie within the first max_length + 1 bytes.
  const size_t window = max_length + 1;
  size_t scanned = 0;
  size_t pos = 0;
  bool found = false;
  for (const Chunk* c = head_; c != nullptr && scanned < window; c = c->next) {
    const char* base = c->data + c->begin;
    size_t look = std::min<size_t>(c->readable(), window - scanned);
    if (const void* nl = std::memchr(base, '\n', look)) {
      pos = scanned + static_cast<size_t>(static_cast<const char*>(nl) - base);
      found = true;
      break;
    }
    scanned += look;
  }
  LineRead r;
  if (!found) {
    r.status = scanned >= window ? LineRead::Status::kTooLong : LineRead::Status::kIncomplete;
    return r;
  }
  char* line;
  // The "\n" lies in the head chunk, so its byte is overwritten with the NUL in place. The chunk
  // is passed as keep so that it outlives the consumption.
  if (head_->readable() > pos) {
    // The whole line is in the first chunk: terminate it in place.
    line = head_->data + head_->begin;
    advance(pos + 1, head_);
  } else {
    line = pool_->work_area(pos + 1);
    copy_out(line, pos + 1);
    advance(pos + 1, nullptr);
  }
  line[pos] = '\0';
  // Only one "\r" directly before the "\n" is removed.
  if (pos > 0 && line[pos - 1] == '\r') line[--pos] = '\0';
  r.status = LineRead::Status::kLine;
  r.text = std::string_view(line, pos);
  return r;
}

void ByteQueue::clear() {
  settle();
  while (head_ != nullptr) {
    Chunk* next = head_->next;
    pool_->give(head_);
    head_ = next;
  }
  tail_ = nullptr;
  size_ = 0;
}

// advance() keeps an emptied pooled tail for the next append; this hands it back, together with
// any deferred chunk.
void ByteQueue::release_idle_chunk() {
  if (size_ == 0) clear();
}

// The empty chunk kept at the tail is skipped. With budget 2,000 and two full chunks, the slices
// are 1,500 and 500 bytes and offered is 2,000.
size_t ByteQueue::gather(IoSlice* out, size_t max_slices, size_t budget, size_t& offered) const {
  size_t n = 0;
  offered = 0;
  for (const Chunk* c = head_; c != nullptr && n < max_slices && offered < budget; c = c->next) {
    size_t len = c->readable();
    if (len == 0) continue;
    size_t k = std::min(len, budget - offered);
    out[n++] = IoSlice{c->data + c->begin, k};
    offered += k;
  }
  return n;
}

void ByteQueue::consume(size_t n) {
  settle();
  advance(std::min(n, size_), nullptr);
}

// With no tail, or an external block as the tail, the result is an empty slice and a receive has
// only the pool's spares.
IoSlice ByteQueue::tail_space() {
  settle();
  if (tail_ == nullptr || !tail_->pooled) return IoSlice{nullptr, 0};
  if (tail_->readable() == 0) tail_->begin = tail_->end = 0;
  return IoSlice{tail_->data + tail_->end, tail_->room()};
}

// n must not exceed the room that tail_space just returned; nothing here checks it.
void ByteQueue::commit_tail(size_t n) {
  tail_->end += static_cast<uint32_t>(n);
  size_ += n;
}

void ByteQueue::link_filled(Chunk* c) {
  settle();
  link(c);
}

}  // namespace cx
