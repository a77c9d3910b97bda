#include "config/retrying_loader.h"

#include "foundation/format.h"

namespace cx {

LoadOutcome load_with_retry(std::u16string_view path, const std::function<LoadResult()>& attempt,
                            LoadRetryHost& host, const LoadRetryTexts& texts) {
  int failures = 0;
  LoadResult result;
  while ((result = attempt()) == LoadResult::kUnreadable) {
    if (++failures > kSilentLoadRetries) {
      switch (host.ask_abort_retry_ignore(wformat(texts.in_use, path))) {
        case InUseAnswer::kAbort: return LoadOutcome::kAborted;
        case InUseAnswer::kIgnore: return LoadOutcome::kIgnored;
        case InUseAnswer::kRetry: break;
      }
    }
    host.sleep_ms(kLoadRetryDelayMs);
  }
  switch (result) {
    case LoadResult::kLoaded: return LoadOutcome::kLoaded;
    case LoadResult::kRecovered:
      host.show_warning(wformat(texts.recovered, path));
      return LoadOutcome::kRecovered;
    default: return LoadOutcome::kNothing;
  }
}

LoadOutcome load_bencoded_file_with_retry(std::u16string_view path, BValue& out, LoadRetryHost& host,
                                          size_t max_bytes, const LoadRetryTexts& texts) {
  return load_with_retry(path, [&] { return load_bencoded_file(path, out, max_bytes); }, host, texts);
}

}  // namespace cx
