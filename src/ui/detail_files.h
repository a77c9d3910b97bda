// The Files page: one row per file of the watched torrent with a bar of its
// pieces, and the files menu (open, priorities, don't download).
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "session/session_command.h"
#include "ui/detail_table.h"

class QMenu;

namespace cx {

enum FileColumn : int {
  kFileName, kFileSize, kFileDone, kFilePercent, kFileFirstPiece, kFilePieceCount, kFilePieces, kFilePriority,
  kFileMode, kFileColumnCount
};

std::span<const ColumnDef> file_columns();

// Whether opening the file asks first: a name whose extension runs code
// when opened (the Windows list, and on this system desktop entries, shell
// scripts, AppImages, packages and other programs), or a file marked
// executable.
bool asks_before_open(std::u16string_view file_name, bool executable);

// 0 "skip", up to 7 "low", up to 11 "normal", above "high".
size_t priority_text_id(uint8_t priority);

class FileListModel : public DetailTableModel {
  Q_OBJECT
 public:
  explicit FileListModel(QObject* parent = nullptr);
  void set_files(std::vector<FileRow> files, std::shared_ptr<const std::vector<uint8_t>> have);
  const std::vector<FileRow>& files() const { return files_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QString cell(int row, int column) const override;
  QVariant sort_key(int row, int column) const override;
  bool numeric(int column) const override;
  std::vector<BarColour> bar(int row, int column, uint32_t width) const override;

 private:
  std::vector<FileRow> files_;
  std::shared_ptr<const std::vector<uint8_t>> have_;
};

class FilesPage : public QWidget {
  Q_OBJECT
 public:
  using CommandSink = std::function<void(Command)>;
  // Asked once before risky files are opened; true goes on.
  using Confirm = std::function<bool(const QString& text)>;
  // Opens one file with the desktop's program; false when that failed.
  using Opener = std::function<bool(const QString& path)>;
  using Notify = std::function<void(const QString& text)>;

  FilesPage(CommandSink send, QWidget* parent = nullptr);

  void show_files(const TorrentDetails& d);
  FileListModel* model() const { return model_; }
  DetailListView* view() const { return view_; }
  QMenu* build_menu(QWidget* parent);
  void set_confirm(Confirm c) { confirm_ = std::move(c); }
  void set_opener(Opener o) { opener_ = std::move(o); }
  void set_error_notice(Notify n) { error_ = std::move(n); }

  // The selected files' full paths; "&Open" on them.
  QStringList selected_paths() const;
  void open_selected();
  // Every selected file gets `priority`.
  void set_selected_priority(uint8_t priority);

 private:
  CommandSink send_;
  Confirm confirm_;
  Opener opener_;
  Notify error_;
  TorrentId torrent_ = TorrentId::kNone;
  std::u16string save_path_;
  bool multi_file_ = false;
  FileListModel* model_;
  DetailListView* view_;
};

}  // namespace cx
