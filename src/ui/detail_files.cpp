/*
 * Supplies the Files page. FileListModel turns each FileRow into text cells and numeric sort keys,
 * plus a per-file piece bar drawn from a shared have vector. FilesPage wraps the model in a
 * DetailListView with a context menu. show_files replaces the model's data and records the torrent
 * id, save path and multi-file flag that the menu actions later need. Opening turns the selected
 * rows into disk paths, asks once through confirm_ if any of them looks risky, then calls opener_
 * on each path. Each priority item sends one SetFilePriorities command carrying every file's
 * priority.
 */
#include "ui/detail_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>
#include <array>

#include "foundation/format.h"
#include "foundation/render.h"
#include "platform/process.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// priority_text_id returns kStrSkip plus 0 to 3, so the three ids after kStrSkip must be the low,
// normal and high texts.
constexpr size_t kStrSkip = 214, kStrModeNone = 211, kStrRiskyOpen = 218,
                 kStrOpenFailed = 219, kStrDontDownload = 348, kStrHighPriority = 349, kStrLowPriority = 350,
                 kStrNormalPriority = 351, kStrOpen = 352;
// These values sit on the thresholds of priority_text_id: 4 reads as low, 8 as normal and 12 as
// high.
constexpr uint8_t kPrioritySkip = 0, kPriorityLow = 4, kPriorityNormal = 8, kPriorityHigh = 12;

constexpr std::array<ColumnDef, kFileColumnCount> kColumns = {{
    {205, 300, false}, {210, 60, false}, {202, 60, false}, {207, 60, false}, {203, 65, true},
    {206, 65, false}, {208, 120, false}, {209, 60, false}, {204, 40, true},
}};

// Opening these runs what is inside them.
constexpr std::u16string_view kRiskyExtensions[] = {
    // The Windows list (a Wine install opens them too).
    u"exe", u"vbs", u"com", u"pif", u"doc", u"msi", u"bat", u"cmd", u"vbe", u"js", u"jse", u"wsf", u"wsh", u"scr",
    u"cpl",
    // Desktop entries, scripts, self-running images and installable packages.
    u"desktop", u"sh", u"bash", u"zsh", u"csh", u"ksh", u"fish", u"run", u"bin", u"appimage", u"jar", u"py", u"pl",
    u"rb", u"deb", u"rpm", u"flatpakref", u"flatpak", u"snap", u"x86_64", u"elf", u"so", u"command", u"tool"};

// An empty file counts as complete. Otherwise the value is truncated; for example, 1 of 3 bytes
// gives 333.
uint32_t file_done_permille(const FileRow& f) {
  return f.size == 0 ? 1000 : static_cast<uint32_t>(f.done * 1000 / f.size);
}

}  // namespace

std::span<const ColumnDef> file_columns() { return kColumns; }

// Only the part after the last '/' is examined, and the extension is what follows its last dot. A
// name without a dot, or ending in one, never asks unless it is executable. ASCII capitals are
// folded, so "Setup.EXE" matches "exe" and "a.tar.sh" matches "sh".
bool asks_before_open(std::u16string_view name, bool executable) {
  if (executable) return true;
  const size_t slash = name.find_last_of(u'/');
  if (slash != std::u16string_view::npos) name = name.substr(slash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string_view::npos || dot + 1 >= name.size()) return false;
  const std::u16string_view ext = name.substr(dot + 1);
  for (std::u16string_view risky : kRiskyExtensions) {
    if (risky.size() != ext.size()) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size() && same; ++i) {
      const char16_t c = ext[i] >= u'A' && ext[i] <= u'Z' ? static_cast<char16_t>(ext[i] + 32) : ext[i];
      same = c == risky[i];
    }
    if (same) return true;
  }
  return false;
}

// For example, 4 gives the low text, 8 normal, 11 normal and 255 high.
size_t priority_text_id(uint8_t priority) {
  if (priority == 0) return kStrSkip;
  if (priority < 8) return kStrSkip + 1;
  if (priority < 12) return kStrSkip + 2;
  return kStrSkip + 3;
}

FileListModel::FileListModel(QObject* parent) : DetailTableModel(kColumns, parent) {}

void FileListModel::set_files(std::vector<FileRow> files, std::shared_ptr<const std::vector<uint8_t>> have) {
  // Set before any row signal, so repaints caused by those signals already draw the new bars.
  have_ = std::move(have);
  // A torrent's files keep their order: the index is the key.
  if (files.size() != files_.size()) {
    if (!files_.empty()) {
      beginRemoveRows({}, 0, static_cast<int>(files_.size()) - 1);
      files_.clear();
      endRemoveRows();
    }
    if (!files.empty()) {
      beginInsertRows({}, 0, static_cast<int>(files.size()) - 1);
      files_ = std::move(files);
      endInsertRows();
    }
    return;
  }
  files_ = std::move(files);
  if (!files_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

QString FileListModel::cell(int row, int column) const {
  // The caller must pass a row within files_.
  const FileRow& f = files_[static_cast<size_t>(row)];
  switch (column) {
    case kFileName: return visible_text(f.path);
    case kFileSize: return qstr(format_size(f.size, false));
    case kFileDone: return qstr(format_size(f.done, false));
    case kFilePercent: return qstr(wformat(u"%:.1d %%", file_done_permille(f)));
    case kFileFirstPiece: return QString::number(f.first_piece);
    case kFilePieceCount: return QString::number(f.piece_count);
    case kFilePriority: return ui_text(priority_text_id(f.priority));
    // The disk thread keeps the open handles to itself; the column shows
    // the closed state.
    case kFileMode: return ui_text(kStrModeNone);
    default: return {};
  }
}

QVariant FileListModel::sort_key(int row, int column) const {
  const FileRow& f = files_[static_cast<size_t>(row)];
  const auto n = [](auto v) { return QVariant(static_cast<qlonglong>(v)); };
  switch (column) {
    // The name sorts by its shown text; columns with no key sort by row, that is, by torrent
    // order.
    case kFileName: return cell(row, column);
    case kFileSize: return n(f.size);
    case kFileDone: return n(f.done);
    case kFilePercent: return n(file_done_permille(f));
    case kFileFirstPiece: return n(f.first_piece);
    case kFilePieceCount: return n(f.piece_count);
    case kFilePriority: return n(f.priority);
    default: return n(row);
  }
}

bool FileListModel::numeric(int column) const {
  return column != kFileName && column != kFilePieces && column != kFilePriority && column != kFileMode;
}

// Only the pieces column has a bar. File piece i is global piece first_piece + i, and pieces past
// the end of the have vector draw as missing.
std::vector<BarColour> FileListModel::bar(int row, int column, uint32_t width) const {
  if (column != kFilePieces || !have_) return {};
  const FileRow& f = files_[static_cast<size_t>(row)];
  const std::vector<uint8_t>& have = *have_;
  return render_bar(width, f.piece_count, [&](uint64_t i) -> BarColour {
    const uint64_t p = f.first_piece + i;
    return p < have.size() && have[p] ? 0x5050FF : 0xF0F0FF;
  });
}

// confirm_ is modal with Cancel as the default, while error_ opens a box that does not block and
// deletes itself on close.
FilesPage::FilesPage(CommandSink send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)), model_(new FileListModel(this)), view_(new DetailListView(model_, this)) {
  view_->setItemDelegateForColumn(kFilePieces, new BarDelegate(view_, view_));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  confirm_ = [this](const QString& text) {
    QMessageBox box(QMessageBox::Warning, window()->windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
  };
  opener_ = [](const QString& path) {
    // xdg-open started with an argument vector: the name never meets a shell.
    if (!QFileInfo(path).isFile()) return false;
    return spawn_detached({"xdg-open", path.toStdString()}) == 0;
  };
  error_ = [this](const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, window()->windowTitle(), text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = build_menu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->viewport()->mapToGlobal(pos));
  });
  connect(view_, &QAbstractItemView::doubleClicked, this, [this] { open_selected(); });
}

void FilesPage::show_files(const TorrentDetails& d) {
  torrent_ = d.id;
  save_path_ = d.row.save_path;
  multi_file_ = d.multi_file;
  // d.have is copied into a new shared vector on every call, so the model keeps its own snapshot.
  model_->set_files(d.files, std::make_shared<const std::vector<uint8_t>>(d.have));
}

QStringList FilesPage::selected_paths() const {
  QStringList paths;
  const QString base = qstr(save_path_);
  for (int row : view_->selected_rows()) {
    // For a single-file torrent, every selected row maps to the save path unchanged.
    if (!multi_file_) {
      paths << base;
      continue;
    }
    const QString inside = qstr(model_->files()[static_cast<size_t>(row)].path);
    // Paths inside a torrent were cleaned when it was loaded; a ".." here
    // would still not be followed out of the torrent's folder.
    if (inside.split(QLatin1Char('/')).contains(QStringLiteral(".."))) continue;
    paths << QDir(base).filePath(inside);
  }
  return paths;
}

void FilesPage::open_selected() {
  const QStringList paths = selected_paths();
  // One question before anything opens: Cancel opens nothing.
  for (const QString& p : paths) {
    // A directory marked executable does not count; only a regular executable file does.
    if (asks_before_open(u16(QFileInfo(p).fileName()), QFileInfo(p).isExecutable() && QFileInfo(p).isFile())) {
      if (!confirm_(ui_text(kStrRiskyOpen))) return;
      break;
    }
  }
  bool failed = false;
  // Every path is tried even after a failure, and one notice covers all the failures.
  for (const QString& p : paths) failed |= !opener_(p);
  if (failed && error_) error_(ui_text(kStrOpenFailed));
}

// Does nothing with an empty selection or no torrent shown. The command carries the full list,
// with unselected files keeping their current priority, because a row index is a file index.
void FilesPage::set_selected_priority(uint8_t priority) {
  const std::vector<int> rows = view_->selected_rows();
  if (rows.empty() || torrent_ == TorrentId::kNone) return;
  std::vector<uint8_t> priorities;
  for (const FileRow& f : model_->files()) priorities.push_back(f.priority);
  for (int r : rows) priorities[static_cast<size_t>(r)] = priority;
  send_(cmd::SetFilePriorities{torrent_, std::move(priorities)});
}

// Built fresh for each request; every item is disabled when no row is selected.
QMenu* FilesPage::build_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const bool any = !view_->selected_rows().empty();
  menu->addAction(ui_text(kStrOpen), this, &FilesPage::open_selected)->setEnabled(any);
  menu->addSeparator();
  const std::pair<size_t, uint8_t> items[] = {
      {kStrHighPriority, kPriorityHigh}, {kStrNormalPriority, kPriorityNormal}, {kStrLowPriority, kPriorityLow}};
  for (const auto& [text, priority] : items) {
    menu->addAction(ui_text(text), this, [this, p = priority] { set_selected_priority(p); })->setEnabled(any);
  }
  menu->addSeparator();
  menu->addAction(ui_text(kStrDontDownload), this, [this] { set_selected_priority(kPrioritySkip); })->setEnabled(any);
  return menu;
}

}  // namespace cx
