// Bounds on what an HTTP server may make us hold. Everything a reply carries
// comes from outside, so every length it states is checked against these
// before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cx {

// One status or header line (the byte queue's own line bound).
inline constexpr size_t kHttpMaxLine = 8 * 1024;
// Status line and headers together.
inline constexpr size_t kHttpMaxHeaderBytes = 32 * 1024;
// Bodies held in memory, by what the caller does with them. A body that
// would grow past its cap ends the request instead.
inline constexpr size_t kHttpTrackerBodyCap = 4u * 1024 * 1024;
inline constexpr size_t kHttpTorrentBodyCap = 32u * 1024 * 1024;
inline constexpr size_t kHttpFeedBodyCap = 8u * 1024 * 1024;
// A chunk size line with more digits than this names more than 4 GiB.
inline constexpr size_t kHttpMaxChunkDigits = 8;
// The largest unpacked gzip body; the trailer's stated size must not exceed
// it and inflating stops at the stated size.
inline constexpr size_t kGzipMaxUnpacked = 262'144;
// Seconds before a request with no traffic at all fails, and the idle
// allowance a received chunk or a file write restores.
inline constexpr uint16_t kHttpStartCountdown = 60;
inline constexpr uint16_t kHttpChunkCountdown = 20;
// A server that trickles a byte every few seconds defeats the idle count;
// this bounds the whole request (seconds from its start). Callers that
// stream large files to disk raise it.
inline constexpr uint32_t kHttpDefaultDeadline = 300;
inline constexpr int kHttpMaxRedirects = 2;

}  // namespace cx
