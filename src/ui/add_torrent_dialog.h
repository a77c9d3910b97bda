// The "Add new torrent" dialog: where the data go (with the history of
// folders used before), whether the torrent starts or is opened for seeding,
// its label, and which of its files are wanted. It only collects choices;
// the add flow turns them into session commands.
#pragma once

#include <QDialog>
#include <QStringList>
#include <string>
#include <vector>

#include "app/host.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTreeWidget;

namespace cx {

// Folders the dialog offers, oldest first.
inline constexpr size_t kLocationHistoryMax = 16;

// `folder` becomes the newest entry: an equal one (without regard to case)
// leaves its old place, else the oldest goes when the list is full.
std::vector<std::u16string> push_location_history(std::vector<std::u16string> history, std::u16string_view folder);

class AddTorrentDialog : public QDialog {
  Q_OBJECT
 public:
  // `history` oldest first; `default_folder` is offered when it is empty.
  AddTorrentDialog(const AddDialogRequest& request, const std::vector<std::u16string>& history,
                   const std::u16string& default_folder, const QStringList& labels, QWidget* parent = nullptr);

  // What the dialog holds now (read on OK).
  AddChoices choices() const;
  // The folder part of the location, which joins the history on OK.
  std::u16string chosen_folder() const;
  QString size_text() const;

  // The context menu's four commands.
  void check_selected(bool wanted);
  void check_all(bool wanted);

  QTreeWidget* file_list() const { return files_; }
  QComboBox* location_box() const { return location_; }
  QComboBox* label_box() const { return label_; }
  QCheckBox* start_box() const { return start_; }
  QCheckBox* seeding_box() const { return seeding_; }

 public slots:
  // Refuses a location that names no folder.
  void accept() override;

 private:
  void browse();
  void update_size();

  AddDialogRequest request_;
  QComboBox* location_ = nullptr;
  QComboBox* label_ = nullptr;
  QCheckBox* start_ = nullptr;
  QCheckBox* seeding_ = nullptr;
  QLabel* size_ = nullptr;
  QTreeWidget* files_ = nullptr;
};

}  // namespace cx
