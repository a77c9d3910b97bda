/*
 * Maps error numbers to the string table's own words for a few of them, and falls back to the
 * platform's text for every other number.
 */
#include "config/error_texts.h"

#include "config/string_table.h"
#include "platform/errors.h"
#include "platform/net_errors.h"

namespace cx {

std::optional<size_t> error_string_id(int code) {
  switch (code) {
    case kNetConnectionAborted: return 381;
    case kNetHostNotFound: return 382;
    case kNetTimedOut: return 383;
    case kErrorStoppedOnLink: return 593;
    default: return std::nullopt;
  }
}

std::u16string shown_error_text(int code) {
  if (const std::optional<size_t> id = error_string_id(code)) return std::u16string(text(*id));
  return net_error_text(code);
}

}  // namespace cx
