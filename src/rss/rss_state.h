// rss.dat: feeds, filters and the download history, one bencoded
// dictionary in the settings folder. Items are not kept; feeds are fetched
// again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/retrying_loader.h"
#include "foundation/bvalue.h"
#include "rss/rss_types.h"

namespace cx {

inline constexpr std::u16string_view kRssFileName = u"rss.dat";
// The loader's bound; a save that would not load again is refused, so the
// previous file stays.
inline constexpr size_t kMaxRssFileBytes = 32u * 1024 * 1024;
// Feed idents count up from 1; one near the top of the range would make the
// next ident overflow, so such a feed counts as damaged.
inline constexpr int64_t kMaxRssFeedIdent = INT64_MAX / 2;

struct RssState {
  std::vector<RssFeed> feeds;  // without items
  std::vector<RssFilter> filters;
  std::vector<RssHistoryEntry> history;
};

std::u16string rss_file_path(std::u16string_view settings_dir);

// Anything that is not a dictionary gives empty lists; elements of the
// wrong kind, and feeds with an ident below 0 or above kMaxRssFeedIdent, are
// skipped one by one; missing texts are empty and missing numbers 0.
RssState rss_state_from_bencode(const BValue& root);

BValue rss_state_to_bencode(const std::vector<RssFeed>& feeds, const std::vector<RssFilter>& filters,
                            const std::vector<RssHistoryEntry>& history);

struct RssLoad {
  RssState state;
  LoadOutcome outcome = LoadOutcome::kNothing;
};

// Reads rss.dat (or its ".new" or ".old" backup) with the retrying loader.
RssLoad load_rss_file(std::u16string_view settings_dir, LoadRetryHost& host, const LoadRetryTexts& texts = {});

// False when the file was not written (too large to load again, or the
// disk refused); the previous file stays in place then.
bool save_rss_file(std::u16string_view settings_dir, const BValue& root);

}  // namespace cx
