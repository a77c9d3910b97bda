/*
 * Wraps a load attempt in a retry loop. Unreadable results are retried after a pause, silently at
 * first and then with an Abort/Retry/Ignore question through LoadRetryHost, and the final result
 * is mapped to a LoadOutcome. load_bencoded_file_with_retry applies this to load_bencoded_file and
 * then reports any damaged copies that were set aside.
 */
#include "config/retrying_loader.h"

#include "foundation/format.h"
#include "platform/file_writes.h"

namespace cx {

LoadOutcome load_with_retry(std::u16string_view path, const std::function<LoadResult()>& attempt,
                            LoadRetryHost& host, const LoadRetryTexts& texts) {
  int failures = 0;
  LoadResult result;
  while ((result = attempt()) == LoadResult::kUnreadable) {
    // The first kSilentLoadRetries failures only sleep. With 4 retries of 200 ms each, the fifth
    // failed attempt, about 800 ms in, is the first to ask.
    if (++failures > kSilentLoadRetries) {
      switch (host.ask_abort_retry_ignore(wformat(texts.in_use, path))) {
        case InUseAnswer::kAbort: return LoadOutcome::kAborted;
        case InUseAnswer::kIgnore: return LoadOutcome::kIgnored;
        // Retry leaves the switch to the same sleep, and then the loop attempts again.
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
    // Any result other than kLoaded, kRecovered or kUnreadable becomes kNothing.
    default: return LoadOutcome::kNothing;
  }
}

LoadOutcome load_bencoded_file_with_retry(std::u16string_view path, BValue& out, LoadRetryHost& host,
                                          size_t max_bytes, const LoadRetryTexts& texts) {
  const LoadOutcome outcome =
      load_with_retry(path, [&] { return load_bencoded_file(path, out, max_bytes); }, host, texts);
  // Damaged files are kept only when the file itself was not loaded; kLoaded, kIgnored and
  // kAborted skip this.
  if (outcome == LoadOutcome::kRecovered || outcome == LoadOutcome::kNothing) {
    for (const KeptFile& k : keep_damaged_files(path, max_bytes)) host.show_warning(wformat(texts.damaged, k.name, k.kept));
  }
  return outcome;
}

}  // namespace cx
