/*
 * Builds the add dialog from an AddDialogRequest. It has a location box seeded from the folder
 * history, start, seeding and label options, read-only facts about the torrent, and a checkable
 * list of its files. Each file row carries its index in request_.files, which update_size and
 * choices use to read sizes and mark unchecked files as skipped. accept checks the location before
 * the dialog closes, and the caller then reads choices and chosen_folder. push_location_history is
 * a free helper that keeps the history bounded and free of duplicates that differ only in case.
 */
#include "ui/add_torrent_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>

#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/render.h"
#include "foundation/string_ops.h"
#include "storage/file_layout.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrDeselect = 2, kStrDeselectAll = 3, kStrSelect = 4, kStrSelectAll = 5, kStrSizeOf = 6,
                 kStrAllFiles = 1, kStrCaption = 51, kStrSaveAs = 52, kStrBrowse = 53, kStrOpenForSeeding = 54,
                 kStrStartTorrent = 55, kStrLabel = 56, kStrContents = 57, kStrName = 58, kStrComment = 59,
                 kStrSize = 60, kStrDate = 61, kStrAdvanced = 62, kStrOk = 63, kStrCancel = 64, kStrNotValid = 300,
                 kStrAdvancedTip = 566;
constexpr int kNameWidth = 310, kSizeWidth = 75;
constexpr int kFileIndexRole = Qt::UserRole;

// Takes the list's entries at even indexes and joins them with ";;", the separator Qt file dialogs
// expect between filters. With entries a, b, c, d the result is "a;;c", and an unpaired last entry
// is dropped.
QString filter_of(size_t id) {
  const std::vector<QString> parts = ui_text_list(id);
  QStringList names;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) names << parts[i];
  return names.join(QStringLiteral(";;"));
}

}  // namespace

std::vector<std::u16string> push_location_history(std::vector<std::u16string> history, std::u16string_view folder) {
  // The first entry equal to folder, ignoring ASCII case, is removed, and the new one is appended
  // in the caller's spelling.
  const auto equal = std::find_if(history.begin(), history.end(),
                                  [folder](const std::u16string& h) { return equal_ascii_no_case(h, folder); });
  if (equal != history.end()) {
    history.erase(equal);
  } else {
    while (history.size() >= kLocationHistoryMax) history.erase(history.begin());
  }
  history.emplace_back(folder);
  return history;
}

AddTorrentDialog::AddTorrentDialog(const AddDialogRequest& request, const std::vector<std::u16string>& history,
                                   const std::u16string& default_folder, const QStringList& labels, QWidget* parent)
    : QDialog(parent), request_(request) {
  setWindowTitle(ui_text(kStrCaption));
  auto* top = new QVBoxLayout(this);

  auto* save_as = new QGroupBox(ui_text(kStrSaveAs).trimmed(), this);
  auto* save_row = new QHBoxLayout(save_as);
  location_ = new QComboBox(save_as);
  location_->setEditable(true);
  location_->setObjectName(QStringLiteral("location"));
  location_->setMinimumWidth(360);
  // The torrent's name shown as it is: the edit box is plain text already.
  for (auto it = history.rbegin(); it != history.rend(); ++it) location_->addItem(qstr(path_join(*it, request.name)));
  if (history.empty()) location_->addItem(qstr(path_join(default_folder, request.name)));
  location_->setCurrentIndex(0);
  auto* browse_button = new QPushButton(ui_text(kStrBrowse), save_as);
  connect(browse_button, &QPushButton::clicked, this, &AddTorrentDialog::browse);
  save_row->addWidget(location_, 1);
  save_row->addWidget(browse_button);
  top->addWidget(save_as);

  auto* options = new QHBoxLayout;
  seeding_ = new QCheckBox(ui_text(kStrOpenForSeeding), this);
  start_ = new QCheckBox(ui_text(kStrStartTorrent), this);
  start_->setChecked(request.start);
  label_ = new QComboBox(this);
  label_->setEditable(true);
  label_->setObjectName(QStringLiteral("label"));
  label_->setMinimumWidth(140);
  // The empty first item means no label; empty strings in labels become separators rather than
  // entries.
  label_->addItem(QString());
  for (const QString& l : labels) {
    if (l.isEmpty()) {
      label_->insertSeparator(label_->count());
    } else {
      label_->addItem(l);
    }
  }
  options->addWidget(seeding_);
  options->addWidget(start_);
  options->addStretch(1);
  options->addWidget(new QLabel(ui_text(kStrLabel), this));
  options->addWidget(label_);
  top->addLayout(options);

  auto* contents = new QGroupBox(ui_text(kStrContents).trimmed(), this);
  auto* form = new QFormLayout;
  // Text that comes from the torrent is shown as plain, selectable text, so markup in a name or
  // comment is not interpreted.
  auto plain = [contents](const QString& text) {
    auto* l = new QLabel(text, contents);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  form->addRow(ui_text(kStrName), plain(visible_text(request.name, 260)));
  form->addRow(ui_text(kStrComment), plain(visible_text(request.comment, 512)));
  size_ = plain(QString());
  form->addRow(ui_text(kStrSize), size_);
  // A creation time of 0 or less leaves the date blank.
  form->addRow(ui_text(kStrDate),
               plain(request.created_on > 0 ? qstr(ui_date(static_cast<uint32_t>(request.created_on))) : QString()));
  auto* contents_layout = new QVBoxLayout(contents);
  contents_layout->addLayout(form);

  files_ = new QTreeWidget(contents);
  files_->setObjectName(QStringLiteral("files"));
  files_->setRootIsDecorated(false);
  files_->setUniformRowHeights(true);
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  files_->setSelectionBehavior(QAbstractItemView::SelectRows);
  files_->setHeaderLabels({ui_text(kStrName).remove(QLatin1Char(':')), ui_text(kStrSize).remove(QLatin1Char(':'))});
  files_->header()->resizeSection(0, kNameWidth);
  files_->header()->resizeSection(1, kSizeWidth);
  for (size_t i = 0; i < request.files.size(); ++i) {
    auto* item = new QTreeWidgetItem(files_);
    item->setText(0, visible_text(request.files[i].path, 260));
    item->setText(1, qstr(format_size(request.files[i].size, true)));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    // The row keeps its request index, so sizes and priorities are looked up by that index and not
    // by row position.
    item->setData(0, kFileIndexRole, static_cast<qulonglong>(i));
  }
  // itemChanged fires on each check toggle, which keeps the size line current as the user clicks
  // boxes one by one.
  connect(files_, &QTreeWidget::itemChanged, this, [this] { update_size(); });
  files_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(files_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    connect(menu.addAction(ui_text(kStrSelect)), &QAction::triggered, this, [this] { check_selected(true); });
    connect(menu.addAction(ui_text(kStrDeselect)), &QAction::triggered, this, [this] { check_selected(false); });
    menu.addSeparator();
    connect(menu.addAction(ui_text(kStrSelectAll)), &QAction::triggered, this, [this] { check_all(true); });
    connect(menu.addAction(ui_text(kStrDeselectAll)), &QAction::triggered, this, [this] { check_all(false); });
    menu.exec(files_->viewport()->mapToGlobal(pos));
  });
  contents_layout->addWidget(files_, 1);
  top->addWidget(contents, 1);

  auto* buttons = new QDialogButtonBox(this);
  // The torrent is not in the session yet: its own limits are set from the
  // properties dialog once it is.
  QPushButton* advanced = buttons->addButton(ui_text(kStrAdvanced), QDialogButtonBox::HelpRole);
  advanced->setEnabled(false);
  advanced->setToolTip(ui_text(kStrAdvancedTip));
  QPushButton* ok = buttons->addButton(ui_text(kStrOk), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("ok"));
  // Enter adds the torrent as offered.
  ok->setDefault(true);
  buttons->addButton(ui_text(kStrCancel), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &AddTorrentDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttons);
  // Fills the size label once, before any item has changed.
  update_size();
  ok->setFocus();
  resize(520, 520);
}

void AddTorrentDialog::check_selected(bool wanted) {
  // The blocker stops itemChanged from calling update_size for every row; the single call after
  // the loop sums once.
  const QSignalBlocker quiet(files_);
  for (QTreeWidgetItem* item : files_->selectedItems()) item->setCheckState(0, wanted ? Qt::Checked : Qt::Unchecked);
  update_size();
}

void AddTorrentDialog::check_all(bool wanted) {
  const QSignalBlocker quiet(files_);
  for (int i = 0; i < files_->topLevelItemCount(); ++i)
    files_->topLevelItem(i)->setCheckState(0, wanted ? Qt::Checked : Qt::Unchecked);
  update_size();
}

QString AddTorrentDialog::size_text() const { return size_->text(); }

void AddTorrentDialog::update_size() {
  uint64_t total = 0, selected = 0;
  for (int i = 0; i < files_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = files_->topLevelItem(i);
    const uint64_t size = request_.files[item->data(0, kFileIndexRole).toULongLong()].size;
    total += size;
    if (item->checkState(0) == Qt::Checked) selected += size;
  }
  // When every byte is selected, only the total shows; otherwise the "size of" string gets the
  // selected and total sizes, such as 300 MB of 1 GB. Unchecked files of size zero leave selected
  // equal to total, so the total alone still shows.
  size_->setText(selected == total ? qstr(format_size(total, true))
                                   : qstr(wformat(text(kStrSizeOf), format_size(selected, true),
                                                  format_size(total, true))));
}

void AddTorrentDialog::browse() {
  const QString current = location_->currentText();
  if (request_.multi_file) {
    // A multi-file location is a folder plus the torrent's name: the picker opens at the current
    // location's parent, and the name is joined back onto the folder chosen.
    const QString folder = QFileDialog::getExistingDirectory(this, ui_text(31), QFileInfo(current).path());
    if (!folder.isEmpty()) location_->setEditText(qstr(path_join(u16(folder), request_.name)));
  } else {
    // A single file's location is the file itself; overwrite confirmation is turned off, so
    // picking an existing file raises no question.
    const QString file = QFileDialog::getSaveFileName(this, ui_text(kStrCaption), current, filter_of(kStrAllFiles),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (!file.isEmpty()) location_->setEditText(file);
  }
}

void AddTorrentDialog::accept() {
  // A location must name a folder and the data's own name below it.
  const std::u16string location = u16(location_->currentText().trimmed());
  // The text must start with kPathSeparator and end in a non-empty name, so a relative path or a
  // bare separator is refused. The modal warning leaves the dialog open for a correction.
  if (location.empty() || location.front() != kPathSeparator || path_file_name(location).empty()) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), ui_text(kStrNotValid), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return;
  }
  QDialog::accept();
}

std::u16string AddTorrentDialog::chosen_folder() const {
  const std::u16string location = u16(location_->currentText().trimmed());
  // Dropping the data's own name leaves the folder that joins the history.
  return std::u16string(path_parent(location));
}

AddChoices AddTorrentDialog::choices() const {
  AddChoices c;
  c.save_parent = chosen_folder();
  c.start = start_->isChecked();
  c.open_for_seeding = seeding_->isChecked();
  c.label = u16(label_->currentText().trimmed());
  bool any_skipped = false;
  // Every file starts at normal priority. file_priorities is filled only when at least one file is
  // unchecked, so an all-checked list leaves it as it was.
  std::vector<uint8_t> priorities(request_.files.size(), kPriorityNormal);
  for (int i = 0; i < files_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = files_->topLevelItem(i);
    if (item->checkState(0) == Qt::Checked) continue;
    priorities[item->data(0, kFileIndexRole).toULongLong()] = kPrioritySkip;
    any_skipped = true;
  }
  if (any_skipped) c.file_priorities = std::move(priorities);
  return c;
}

}  // namespace cx
