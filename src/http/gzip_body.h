// Unpacking a gzip-coded HTTP body: the gzip framing is read here, the
// DEFLATE data is inflated raw by zlib.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_limits.h"

namespace cx {

// The unpacked bytes, or nothing when the framing is wrong, the data is
// corrupt or cut short, or it unpacks to more than the size its trailer
// states; a trailer stating more than `limit` is refused before inflating,
// so a small body cannot make us allocate or write much.
std::optional<std::string> gunzip_body(std::string_view body, size_t limit = kGzipMaxUnpacked);

}  // namespace cx
