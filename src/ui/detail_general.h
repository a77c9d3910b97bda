// The General page: the downloaded and availability bars, then the
// transfer, tracker and general facts of the watched torrent, each value
// copyable from its context menu.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "session/session_update.h"
#include "ui/render_bar.h"

class QLabel;

namespace cx {

enum GeneralField : int {
  // Transfer, three to a row.
  kGenTimeElapsed, kGenRemaining, kGenShareRatio, kGenDownloaded, kGenDownSpeed, kGenDownLimit, kGenUploaded,
  kGenUpSpeed, kGenUpLimit, kGenSeeds, kGenPeers, kGenWasted,
  // Tracker, one to a row.
  kGenTrackerUrl, kGenTrackerStatus, kGenUpdateIn, kGenDhtStatus,
  // General, two to a row.
  kGenSaveAs, kGenTotalSize, kGenPieces, kGenCreatedOn, kGenHash, kGenComment,
  kGeneralFieldCount
};

// The value texts of every field.
std::array<std::u16string, kGeneralFieldCount> general_texts(const TorrentDetails& d);
// "inf" when nothing was downloaded or the ratio reaches 1000.
std::u16string share_ratio_text(uint64_t uploaded, uint64_t downloaded);
// The distributed copies as "%d.%.3d" from the per-piece availability.
std::u16string availability_text(const std::vector<uint8_t>& availability);
// The availability bar's colour of one piece (0 = nobody has it).
BarColour availability_colour(uint8_t count, uint8_t least, uint8_t most);

class GeneralBars;

class GeneralPage : public QWidget {
  Q_OBJECT
 public:
  explicit GeneralPage(QWidget* parent = nullptr);
  void show_details(const TorrentDetails* d);  // null: nothing selected
  QString value(GeneralField f) const;
  // What "&Copy" puts on the clipboard for the field.
  QString copy_text(GeneralField f) const;

 private:
  std::array<QLabel*, kGeneralFieldCount> values_{};
  GeneralBars* bars_;
};

}  // namespace cx
