// "Torrent Properties": one torrent's trackers, limits, upload slots,
// seeding goal, super-seeding and DHT flag (General), and the program run
// when its download finishes (Advanced). It reads a row and the tracker
// tiers the session reported and answers with the commands that carry the
// changes; fields left as they were send nothing.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "session/session_command.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace cx {

// The tracker box: one URL a line, an empty line between tiers.
QString tracker_box_text(const TrackerTiers& tiers);
TrackerTiers tracker_box_tiers(const QString& text);

class TorrentPropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  // `dht_global`: the `dht` setting; `run_history`: `runprog_hist`, newest first.
  TorrentPropertiesDialog(const TorrentRow& row, const TrackerTiers& tiers, bool dht_global,
                          const QStringList& run_history, QWidget* parent = nullptr);

  // The changes as commands, in the order they are sent.
  std::vector<Command> commands() const;
  QString run_program() const;

  QPlainTextEdit* tracker_box() const { return trackers_; }
  QLineEdit* upload_box() const { return upload_; }
  QLineEdit* download_box() const { return download_; }
  QLineEdit* slots_box() const { return slots_; }
  QCheckBox* override_box() const { return override_; }
  QLineEdit* ratio_box() const { return ratio_; }
  QComboBox* seed_time_box() const { return seed_time_; }
  QCheckBox* super_seeding_box() const { return super_; }
  QCheckBox* dht_box() const { return dht_; }
  QComboBox* run_box() const { return run_; }

 private:
  TorrentRow row_;
  QString original_trackers_;
  QPlainTextEdit* trackers_ = nullptr;
  QLineEdit* upload_ = nullptr;
  QLineEdit* download_ = nullptr;
  QLineEdit* slots_ = nullptr;
  QCheckBox* override_ = nullptr;
  QLineEdit* ratio_ = nullptr;
  QComboBox* seed_time_ = nullptr;
  QCheckBox* super_ = nullptr;
  QCheckBox* dht_ = nullptr;
  QComboBox* run_ = nullptr;
};

}  // namespace cx
