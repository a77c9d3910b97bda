#include "session/session_update.h"

#include <algorithm>
#include <unordered_map>

namespace cx {

void SessionUpdate::merge(SessionUpdate&& later) {
  sequence = later.sequence;
  if (!later.removed.empty()) {
    // A removal cancels the earlier row of that torrent.
    const auto gone = [&](const TorrentRow& r) {
      return std::find(later.removed.begin(), later.removed.end(), r.id) != later.removed.end();
    };
    std::erase_if(rows, gone);
    removed.insert(removed.end(), later.removed.begin(), later.removed.end());
  }
  if (!later.rows.empty()) {
    std::unordered_map<TorrentId, size_t, TorrentIdHash> at;
    at.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) at.emplace(rows[i].id, i);
    for (TorrentRow& r : later.rows) {
      if (const auto it = at.find(r.id); it != at.end()) {
        rows[it->second] = std::move(r);
      } else {
        // A torrent that left and came back under the same id cannot
        // happen (ids are not reused), so a new row only adds.
        at.emplace(r.id, rows.size());
        rows.push_back(std::move(r));
      }
    }
  }
  totals = std::move(later.totals);
  if (later.details) details = std::move(later.details);
  if (later.speed) speed = later.speed;
  if (later.tracker_torrents) tracker_torrents = std::move(later.tracker_torrents);
  messages.insert(messages.end(), std::make_move_iterator(later.messages.begin()),
                  std::make_move_iterator(later.messages.end()));
}

}  // namespace cx
