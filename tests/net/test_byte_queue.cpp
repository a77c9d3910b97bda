/*
 * Tests a chunked byte queue whose chunks come from a shared pool. Bytes appended in any piece
 * sizes come out unchanged. A read that spans chunks is joined into one contiguous run, while a
 * read inside one chunk points straight into it. External blocks are linked in without copying,
 * gather fills a bounded number of I/O slices under a byte budget, and read_line splits on line
 * feeds under a length cap. Each test makes its own pool and queue, so pool counts start from
 * zero.
 */
#include "net/byte_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace cx {
namespace {

// Deterministic bytes that vary with position and seed, so a misplaced or reordered byte shows up
// as a mismatch; the & 0xFF keeps each value to one byte.
std::string pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) & 0xFF);
  return s;
}

// Sizes the string from size() and reads the whole queue with read_to, so the queue is empty
// afterwards; an empty queue yields an empty string.
std::string drain(ByteQueue& q) {
  std::string out(q.size(), '\0');
  EXPECT_TRUE(q.read_to(out.data(), out.size()));
  return out;
}

TEST(ByteQueue, BytesComeOutAsTheyWentInAcrossChunkBoundaries) {
  // Sizes around the chunk size, appended in pieces of different lengths.
  const size_t sizes[] = {1, kChunkBytes - 1, kChunkBytes, kChunkBytes + 1, 3 * kChunkBytes + 17, 100'000};
  for (size_t total : sizes) {
    ChunkPool pool;
    ByteQueue q(pool);
    const std::string data = pattern(total, static_cast<int>(total));
    size_t at = 0;
    // Piece lengths grow as piece * 3 + 1 (1, 4, 13, 40, ...), and the last piece is cut to what
    // is left, so appends end at many different offsets inside chunks.
    for (size_t piece = 1; at < total; piece = piece * 3 + 1) {
      size_t n = std::min(piece, total - at);
      q.append(data.data() + at, n);
      at += n;
    }
    ASSERT_EQ(q.size(), total);
    // Out in different pieces than in.
    std::string out;
    // Read pieces grow 7, 507, 1007, ..., so reads start and stop at other offsets than the
    // appends did; each piece is cut to size(), so peek_consume never refuses here.
    for (size_t piece = 7; !q.empty(); piece += 500) {
      size_t n = std::min(piece, q.size());
      const char* p = q.peek_consume(n);
      ASSERT_NE(p, nullptr);
      out.append(p, n);
    }
    EXPECT_EQ(out, data) << "total " << total;
  }
}

TEST(ByteQueue, ShortQueueRefusesWithoutConsuming) {
  ChunkPool pool;
  ByteQueue q(pool);
  q.append("abc");
  char buf[8];
  // Asking for more than is queued is refused by both peek_consume and read_to, and all three
  // bytes stay; skip instead takes what there is and returns the count, 3 here.
  EXPECT_EQ(q.peek_consume(4), nullptr);
  EXPECT_FALSE(q.read_to(buf, 4));
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.skip(10), 3u);
  EXPECT_TRUE(q.empty());
}

TEST(ByteQueue, PeekWithinOneChunkPointsIntoItAndSpanningRunsAreJoined) {
  ChunkPool pool;
  ByteQueue q(pool);
  const std::string data = pattern(2 * kChunkBytes);
  q.append(data);
  // Inside the first chunk: no copy, so two peeks are adjacent in memory.
  const char* a = q.peek_consume(100);
  const char* b = q.peek_consume(100);
  EXPECT_EQ(b, a + 100);
  // Across the boundary: one contiguous copy.
  const char* c = q.peek_consume(kChunkBytes);
  EXPECT_EQ(std::string(c, kChunkBytes), data.substr(200, kChunkBytes));
  // The two small peeks took 200 bytes and the spanning one kChunkBytes, so 2 * kChunkBytes - 200
  // - kChunkBytes = kChunkBytes - 200 remain.
  EXPECT_EQ(q.size(), 2 * kChunkBytes - 200 - kChunkBytes);
}

TEST(ByteQueue, PeekedBytesSurviveAppendsToOtherQueuesOfThePool) {
  // A protocol reads a request and queues its answer before it is done with
  // the request; the chunk the request sat in must not be reused meanwhile.
  ChunkPool pool;
  ByteQueue in(pool), out(pool);
  const std::string first = pattern(kChunkBytes, 1);
  in.append(first);
  in.append("tail");
  const char* p = in.peek_consume(kChunkBytes);  // empties the first chunk
  // Enough appends to need fresh chunks from the same pool; had the emptied chunk gone back to the
  // pool, these bytes would overwrite what p points to.
  out.append(pattern(3 * kChunkBytes, 2));
  EXPECT_EQ(std::string(p, kChunkBytes), first);
}

TEST(ByteQueue, ExternalBlocksAreLinkedWithoutCopying) {
  ChunkPool pool;
  ByteQueue q(pool);
  q.append("header");
  std::string block = pattern(16384 + 13, 3);
  const std::string copy = block;
  const char* where = block.data();
  // Offset 13: the string's bytes from index 13 on are linked, so 16384 bytes are queued and a
  // peek of them returns where + 13.
  q.append_block(std::move(block), 13);
  auto array = std::make_unique<char[]>(5000);
  std::memcpy(array.get(), copy.data(), 5000);
  const char* where2 = array.get();
  q.append_block(std::move(array), 5000);
  q.append("trailer");

  // 6 bytes for "header", 16384 after the 13-byte offset, 5000 from the array and 7 for "trailer".
  EXPECT_EQ(q.size(), 6 + 16384 + 5000 + 7u);
  ASSERT_NE(q.peek_consume(6), nullptr);
  // The block is its own run, so a peek of exactly its length returns its own storage rather than
  // a copy.
  EXPECT_EQ(q.peek_consume(16384), where + 13);
  EXPECT_EQ(q.peek_consume(5000), where2);
  EXPECT_EQ(std::string(q.peek_consume(7), 7), "trailer");
  EXPECT_TRUE(q.empty());
}

TEST(ByteQueue, GatherCutsToTheBudgetAndSlotCount) {
  ChunkPool pool;
  ByteQueue q(pool);
  q.append(pattern(3000));
  // Offset 0: the whole 20000-byte string is linked as one block after the 3000 pooled bytes.
  q.append_block(pattern(20000), 0);
  IoSlice slices[kMaxIoSlices];
  size_t offered = 0;
  // Budget in the middle of the second chunk.
  size_t n = q.gather(slices, kMaxIoSlices, 2000, offered);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(offered, 2000u);
  EXPECT_EQ(slices[0].size, kChunkBytes);
  EXPECT_EQ(slices[1].size, 500u);
  // At most the slot count.
  n = q.gather(slices, 2, 1'000'000, offered);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(offered, 2u * kChunkBytes);
  // Everything.
  n = q.gather(slices, kMaxIoSlices, 1'000'000, offered);
  // 3000 pooled plus 20000 in the block.
  EXPECT_EQ(offered, 23000u);
  q.consume(2999);
  EXPECT_EQ(q.size(), 20001u);
  // After consuming 2999 bytes, one byte is left in the second chunk, so a 10-byte budget yields
  // that byte and then the start of the block.
  EXPECT_EQ(q.gather(slices, kMaxIoSlices, 10, offered), 2u);  // 1 byte, then the block
}

TEST(ByteQueue, ReadLine) {
  struct Case {
    std::vector<std::string> pieces;  // appended one after another
    size_t max;
    LineRead::Status status;
    std::string line;
    size_t left;  // bytes left after the read
  };
  const std::string long_text(40, 'x');
  // A line ending in \r\n or \n loses its terminator, and a lone \r stays in the text. An
  // unterminated line stays queued as kIncomplete. With max 40, a 40-byte line still fits, but a
  // 41st byte before any line feed is kTooLong and consumes nothing. In the first case, 16 bytes
  // go and 9 ("Host: a\r\n") are left.
  const Case cases[] = {
      {{"GET / HTTP/1.1\r\nHost: a\r\n"}, kMaxLineLength, LineRead::Status::kLine, "GET / HTTP/1.1", 9},
      {{"plain\nnext"}, kMaxLineLength, LineRead::Status::kLine, "plain", 4},
      {{"\r\n"}, kMaxLineLength, LineRead::Status::kLine, "", 0},
      {{"\n"}, kMaxLineLength, LineRead::Status::kLine, "", 0},
      {{"a\rb\n"}, kMaxLineLength, LineRead::Status::kLine, "a\rb", 0},
      {{"no end yet"}, kMaxLineLength, LineRead::Status::kIncomplete, "", 10},
      {{"split ", "across ", "appends\r", "\n"}, kMaxLineLength, LineRead::Status::kLine, "split across appends", 0},
      {{long_text + "\n"}, 40, LineRead::Status::kLine, long_text, 0},
      {{long_text}, 40, LineRead::Status::kIncomplete, "", 40},
      {{long_text + "y"}, 40, LineRead::Status::kTooLong, "", 41},
      {{long_text + "y\n"}, 40, LineRead::Status::kTooLong, "", 42},
  };
  for (const Case& c : cases) {
    ChunkPool pool;
    ByteQueue q(pool);
    for (const std::string& p : c.pieces) q.append(p);
    LineRead r = q.read_line(c.max);
    EXPECT_EQ(r.status, c.status) << c.pieces[0];
    if (c.status == LineRead::Status::kLine) {
      EXPECT_EQ(r.text, c.line);
      // The returned text is followed by a NUL byte, so its data can be used as a C string.
      EXPECT_EQ(r.text.data()[r.text.size()], '\0');
    }
    EXPECT_EQ(q.size(), c.left) << c.pieces[0];
  }
}

TEST(ByteQueue, LineSpanningChunksIsJoined) {
  ChunkPool pool;
  ByteQueue q(pool);
  // kChunkBytes - 3 bytes of 'h' put the chunk boundary right after "abc", so the line spans two
  // chunks and must come back joined.
  const std::string text = std::string(kChunkBytes - 3, 'h') + "abcdef";
  q.append(text + "\r\nrest");
  LineRead r = q.read_line();
  ASSERT_EQ(r.status, LineRead::Status::kLine);
  EXPECT_EQ(r.text, text);
  EXPECT_EQ(std::string(q.peek_consume(4), 4), "rest");
}

TEST(ByteQueue, FormatAppends) {
  ChunkPool pool;
  ByteQueue q(pool);
  q.append_format("GET %s HTTP/1.%d\r\n", "/announce?x=1", 0);
  EXPECT_EQ(drain(q), "GET /announce?x=1 HTTP/1.0\r\n");
}

TEST(ByteQueue, SteadyTrafficReusesChunks) {
  ChunkPool pool;
  ByteQueue q(pool);
  const std::string msg = pattern(16384 + 13);
  // Each cycle appends four equal messages and peeks whole messages until fewer than one is left,
  // so all four come out and the queue ends empty.
  auto cycle = [&] {
    for (int i = 0; i < 4; ++i) q.append(msg);
    while (q.size() >= msg.size()) ASSERT_NE(q.peek_consume(msg.size()), nullptr);
  };
  cycle();
  // The chunk count after one warm-up cycle is the working set; 200 more cycles must not raise it,
  // so freed chunks are reused.
  const size_t warm = pool.allocated_chunks();
  for (int i = 0; i < 200; ++i) cycle();
  EXPECT_EQ(pool.allocated_chunks(), warm);
  // clear hands the queue's chunks back to the pool, and trim then frees the pool's idle chunks,
  // leaving none allocated.
  q.clear();
  pool.trim();
  EXPECT_EQ(pool.allocated_chunks(), 0u);
}

TEST(ByteQueue, IdleQueueGivesItsLastChunkBack) {
  ChunkPool pool;
  ByteQueue q(pool);
  q.append("x");
  // Once its only byte is skipped, the queue is empty but keeps its chunk for the next append;
  // release_idle_chunk moves that chunk onto the pool's free list.
  q.skip(1);
  EXPECT_TRUE(q.holds_chunk());
  q.release_idle_chunk();
  EXPECT_FALSE(q.holds_chunk());
  EXPECT_EQ(pool.free_chunks(), 1u);
}

}  // namespace
}  // namespace cx
