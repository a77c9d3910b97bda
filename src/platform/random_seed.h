#pragma once

#include <cstddef>

namespace cx {

// Seeds the program's generator once at start-up from the high-resolution
// clock, the process id, the tick count and the time, hashed with SHA-1.
void seed_random();

// Bytes from the operating system's random source, for secrets (DHT token
// secret, transaction id start). False if the source failed.
bool secure_random_bytes(void* out, size_t length);

}  // namespace cx
