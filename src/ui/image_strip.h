// Image strips: one picture holding a row of equal-width images (the status
// icons, the tool bar), taken from a file in the settings folder when there
// is one, else built in. Magenta (255, 0, 255) is transparent.
#pragma once

#include <QPixmap>
#include <QString>
#include <vector>

#include "session/session_update.h"

namespace cx {

// The images of the strip in `file`, each `image_width` pixels wide; empty
// when the file cannot be read or is narrower than one image.
std::vector<QPixmap> load_image_strip(const QString& file, int image_width);

// The torrent list's status icons, 16 pixels, drawn by the program.
inline constexpr int kStatusIconCount = 10;
std::vector<QPixmap> builtin_status_icons();

// Which status icon a row shows, first match wins: error 6; checking 2;
// started and paused 3; started with every tracker failing 4 (incomplete) or
// 5 (complete); started 0 or 1; queued 8 or 9; complete 7; otherwise 2.
// The rows do not say yet whether all trackers fail, so 4 and 5 are not
// chosen.
int status_icon_index(const TorrentRow& row);

}  // namespace cx
