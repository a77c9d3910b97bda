// Files handed over as URIs: a desktop starts a program whose entry takes
// %U (needed for magnet links) with file:// URIs for local files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cx {

// The local path a "file://" URI names ("file:///p" or
// "file://localhost/p", percent escapes decoded, '+' kept); nothing for
// other text, a URI of another host, a bad escape or an escaped NUL or
// invalid UTF-8.
std::optional<std::u16string> file_uri_path(std::u16string_view text);

}  // namespace cx
