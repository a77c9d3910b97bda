// The torrent list's columns: the table (captions, default widths, hidden
// ones), each cell's text and each column's comparison. Pure functions over
// TorrentRow, so the model formats only the cells a view asks for.
#pragma once

#include <array>
#include <string>

#include "session/session_update.h"
#include "ui/list_layout.h"

namespace cx {

enum TorrentColumn : uint8_t {
  kColName, kColQueue, kColSize, kColCompleted, kColDownloaded, kColRemaining, kColDone, kColStatus,
  kColSeeds, kColPeers, kColDownSpeed, kColUpSpeed, kColEta, kColUploaded, kColRatio, kColAvailability,
  kColLabel, kColAddedOn, kColTracker, kColMaxUp, kColMaxDown, kColDebug,
  kTorrentColumnCount
};

const std::array<ColumnDef, kTorrentColumnCount>& torrent_columns();

std::u16string torrent_cell_text(const TorrentRow& row, int column);
// Whether the column holds a figure (drawn right-aligned).
bool torrent_column_numeric(int column);

// Negative, zero or positive as `a` sorts before, with or after `b` by this
// column alone, ascending. "Name" compares names (so that a descending name
// criterion works); "Debug" always gives 0.
int compare_torrent_column(const TorrentRow& a, const TorrentRow& b, int column);
// The list's whole order: primary, then secondary criterion, then the name
// without regard to case (reversed when the secondary is descending), then
// the id so that equal rows never swap places between updates.
bool torrent_row_less(const TorrentRow& a, const TorrentRow& b, SortCriterion primary, SortCriterion secondary);

// Case-insensitive comparison of wide text (ASCII and Latin-1 letters fold;
// enough for ordering names).
int compare_text_nocase(std::u16string_view a, std::u16string_view b);

}  // namespace cx
