#include "app/file_uri.h"

#include "engine/magnet_link.h"
#include "foundation/string_ops.h"
#include "foundation/text_encoding.h"

namespace cx {

std::optional<std::u16string> file_uri_path(std::u16string_view text) {
  constexpr std::u16string_view kScheme = u"file://";
  constexpr std::u16string_view kLocalhost = u"localhost";
  if (text.size() < kScheme.size() || !equal_ascii_no_case(text.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::u16string_view rest = text.substr(kScheme.size());
  if (rest.size() >= kLocalhost.size() && equal_ascii_no_case(rest.substr(0, kLocalhost.size()), kLocalhost)) {
    rest.remove_prefix(kLocalhost.size());
  }
  if (rest.empty() || rest[0] != u'/') return std::nullopt;  // another machine's file
  // Re-encoded to UTF-8 so that escapes decode to bytes; a decoded NUL or bytes that are not valid
  // UTF-8 reject the whole URI instead of yielding a partial path.
  const std::optional<std::string> bytes = percent_decode(encode_utf8(rest), false);
  if (!bytes || bytes->find('\0') != std::string::npos) return std::nullopt;
  bool invalid = false;
  std::u16string path = decode_utf8(*bytes, &invalid);
  if (invalid) return std::nullopt;
  return path;
}

}  // namespace cx
