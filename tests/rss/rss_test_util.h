// A scripted mediator for the RSS manager: a settable clock, and records of
// every fetch, add, log line, notification and message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/retrying_loader.h"
#include "foundation/text_encoding.h"
#include "rss/rss_manager.h"

namespace cx {

class FakeRssMediator : public RssMediator {
 public:
  int64_t clock = 1'000'000;
  std::vector<std::pair<int64_t, std::string>> fetches;
  std::vector<std::pair<uint64_t, RssAddRequest>> adds;
  std::vector<std::u16string> logs, notices, messages;

  int64_t now() override { return clock; }
  void fetch_feed(int64_t ident, const std::string& url) override { fetches.emplace_back(ident, url); }
  void add_torrent_url(uint64_t id, const RssAddRequest& r) override { adds.emplace_back(id, r); }
  void log(std::u16string_view line) override { logs.emplace_back(line); }
  void notify(std::u16string_view text) override { notices.emplace_back(text); }
  void show_message(std::u16string_view text) override { messages.emplace_back(text); }
};

// Answers nothing is asked of it in these tests; records warnings.
class QuietLoadHost : public LoadRetryHost {
 public:
  std::vector<std::u16string> warnings;
  InUseAnswer ask_abort_retry_ignore(std::u16string_view) override { return InUseAnswer::kIgnore; }
  void show_warning(std::u16string_view m) override { warnings.emplace_back(m); }
  void sleep_ms(uint32_t) override {}
};

inline std::string u8(std::u16string_view s) { return wide_to_utf8(s); }

}  // namespace cx
