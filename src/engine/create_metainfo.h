// What a new torrent will say about its data: the piece length, the tracker
// tiers from the tracker box, the limits a torrent must stay within, and the
// bencoded metainfo itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/create_source.h"
#include "engine/metainfo.h"
#include "foundation/version.h"

namespace cx {

inline constexpr std::string_view kCreatedBy = kProductToken;
inline constexpr uint32_t kCreateMinPieceLength = 32 * 1024;
inline constexpr uint32_t kCreateMaxPieceLength = 4 * 1024 * 1024;
// The piece-size list: 0 is "(default)", 1 to 8 are 32 KiB to 4 MiB.
inline constexpr int kPieceChoiceDefault = 0;
inline constexpr int kPieceChoiceLast = 8;

// The string table's number of the question asked when no tracker URL is usable.
inline constexpr size_t kStrNoHttpTrackerQuestion = 23;

struct CreateOptions {
  // The tracker box: one URL a line, an empty line between tiers.
  std::u16string trackers;
  std::u16string comment;
  int piece_choice = kPieceChoiceDefault;
  bool is_private = false;
};

// 2^(14 + choice) for a listed size; for "(default)" the smallest power of
// two from 32 KiB up that exceeds a 1024th of the data, at most 4 MiB.
uint32_t choose_piece_length(int choice, uint64_t total_size);

// The list position of a piece length, or -1 when the list does not hold it.
int piece_choice_for_length(uint64_t piece_length);

struct TrackerList {
  std::u16string announce;  // the first URL; empty without trackers
  // Written only when there is more than one URL. Every URL, the first one
  // included, in tiers separated by empty lines of the box.
  TrackerTiers tiers;
};

// Lines end at line feeds (a carriage return before one is dropped); blanks
// around a URL are not part of it, and a line of blanks counts as empty.
TrackerList parse_tracker_text(std::u16string_view text);

// False asks string kStrNoHttpTrackerQuestion before hashing starts.
bool tracker_text_starts_with_http(std::u16string_view text);

struct CreatePlan {
  CreateSource source;
  CreateOptions options;
  uint32_t piece_length = 0;
  uint32_t piece_count = 0;
};

// Everything that can be known before hashing: the source and its files,
// the piece length, and that the result stays within what a .torrent reader
// (ours among them) accepts: the piece count, the total size and the file
// size. Tracker URLs that no request could carry are refused here too.
CreateProblem plan_creation(std::u16string_view typed_source, CreateOptions options, const ManyFilesQuestion& ask,
                            CreatePlan& out);

// The .torrent file. `digests` holds piece_count x 20 bytes. Text is written
// as standard UTF-8.
std::string build_metainfo(const CreatePlan& plan, std::string_view digests, int64_t creation_date);

}  // namespace cx
