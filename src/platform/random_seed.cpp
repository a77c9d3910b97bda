/*
 * Seeds the program's generator from clocks and the process id hashed with SHA-1, and reads bytes
 * from getrandom for secrets.
 */
#include "platform/random_seed.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "foundation/byte_order.h"
#include "foundation/random.h"
#include "foundation/sha1.h"

namespace cx {

void seed_random() {
  uint8_t material[20];
  timespec hr;
  clock_gettime(CLOCK_MONOTONIC_RAW, &hr);
  uint64_t counter = static_cast<uint64_t>(hr.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(hr.tv_nsec);
  uint32_t pid = static_cast<uint32_t>(::getpid());
  timespec mono;
  clock_gettime(CLOCK_MONOTONIC, &mono);
  uint32_t ticks = static_cast<uint32_t>(mono.tv_sec * 1000 + mono.tv_nsec / 1'000'000);
  uint32_t now = static_cast<uint32_t>(::time(nullptr));
  // 20 bytes of input, each field copied in native byte order: counter 8, pid 4, ticks 4, time 4.
  // The 20-byte digest becomes five big-endian words for seed_random_with.
  std::memcpy(material, &counter, 8);
  std::memcpy(material + 8, &pid, 4);
  std::memcpy(material + 12, &ticks, 4);
  std::memcpy(material + 16, &now, 4);
  Sha1Digest digest = sha1(material, sizeof material);
  uint32_t key[5];
  for (int i = 0; i < 5; ++i) key[i] = read_be32(digest.data() + 4 * i);
  seed_random_with(key);
}

bool secure_random_bytes(void* out, size_t length) {
  auto* p = static_cast<uint8_t*>(out);
  while (length > 0) {
    // getrandom may return fewer bytes than asked, so the loop advances and asks again for the
    // rest; EINTR simply retries.
    ssize_t n = ::getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace cx
