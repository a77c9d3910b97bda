/*
 * Builds the create-torrent dialog and runs at most one creation at a time. create() reads the
 * form, asks about missing trackers and plans the source on the GUI thread, then starts a worker
 * thread that hashes the plan into a Job. A timer polls the Job every kPollMs, copying its atomic
 * percent into the bar until `finished` is set; it then joins the worker and hands the outcome to
 * finish(), which saves the file and emits the signals. The Close button, reject() and the
 * destructor stop a running job through its `stop` atomic with different codes. While a job
 * exists, the inputs, drops and a second create() are shut out.
 */
#include "ui/create_torrent_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/torrent_creator.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "platform/clock.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// Indexes into the ui_text table. kStrCancel and kStrClose share the close button, whose label
// set_busy swaps.
constexpr size_t kStrPieceSizes = 15, kStrCancel = 16, kStrClose = 18, kStrManyFiles = 20, kStrDragOne = 21,
                 kStrNoTrackers = 23, kStrSaveFilter = 26, kStrSaveTitle = 29, kStrSelectFile = 30,
                 kStrSelectFolder = 31,
                 kStrAllFiles = 25, kStrCaption = 35, kStrSource = 36, kStrAddFile = 37, kStrAddFolder = 38,
                 kStrProperties = 39, kStrTrackers = 40, kStrComment = 41, kStrPieceSize = 42, kStrCreate = 43,
                 kStrOther = 44, kStrStartSeeding = 45, kStrPrivate = 46;
// The worker reports only through atomics, so the bar moves at this rate, ten times a second,
// rather than once per hashed piece.
constexpr int kPollMs = 100;

// Turns a list of alternating names and patterns into a Qt file-dialog filter; the `i + 1` bound
// drops a trailing unpaired entry. Example: {"Torrents", "*.torrent", "All", "*"} gives "Torrents
// (*.torrent);;All (*)", while a name that already holds "(" is used unchanged.
QString filter_of(size_t id) {
  const std::vector<QString> parts = ui_text_list(id);
  QStringList names;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // Qt takes the pattern from the parentheses of each name.
    names << (parts[i].contains(QLatin1Char('(')) ? parts[i] : parts[i] + QStringLiteral(" (") + parts[i + 1] + ')');
  }
  return names.join(QStringLiteral(";;"));
}

}  // namespace

// The default ask_ and tell_ are modal plain-text boxes, so a test can swap them out before
// create() runs.
CreateTorrentDialog::CreateTorrentDialog(const QString& trackers, QWidget* parent) : QDialog(parent) {
  setWindowTitle(ui_text(kStrCaption));
  setAcceptDrops(true);
  ask_ = [this](const QString& text) {
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
  };
  tell_ = [this](const QString& text) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };
  auto* top = new QVBoxLayout(this);

  auto* source_group = new QGroupBox(ui_text(kStrSource).trimmed(), this);
  auto* source_row = new QHBoxLayout(source_group);
  source_ = new QLineEdit(source_group);
  add_file_ = new QPushButton(ui_text(kStrAddFile), source_group);
  add_folder_ = new QPushButton(ui_text(kStrAddFolder), source_group);
  source_row->addWidget(source_, 1);
  source_row->addWidget(add_file_);
  source_row->addWidget(add_folder_);
  top->addWidget(source_group);
  connect(add_file_, &QPushButton::clicked, this, [this] {
    const QString f = QFileDialog::getOpenFileName(this, ui_text(kStrSelectFile), source_->text(), filter_of(kStrAllFiles));
    if (!f.isEmpty()) source_->setText(f);
  });
  connect(add_folder_, &QPushButton::clicked, this, [this] {
    const QString f = QFileDialog::getExistingDirectory(this, ui_text(kStrSelectFolder), source_->text());
    if (!f.isEmpty()) source_->setText(f);
  });

  auto* props = new QGroupBox(ui_text(kStrProperties).trimmed(), this);
  auto* form = new QFormLayout(props);
  trackers_ = new QPlainTextEdit(props);
  trackers_->setPlainText(trackers);
  trackers_->setTabChangesFocus(true);
  comment_ = new QLineEdit(props);
  piece_ = new QComboBox(props);
  for (const QString& p : ui_text_list(kStrPieceSizes))
    if (!p.isEmpty()) piece_->addItem(p);
  // Empty list entries are skipped above, so this index and piece_choice count only the non-empty
  // entries.
  piece_->setCurrentIndex(kPieceChoiceDefault);
  form->addRow(ui_text(kStrTrackers), trackers_);
  form->addRow(ui_text(kStrComment), comment_);
  form->addRow(ui_text(kStrPieceSize), piece_);
  progress_ = new QProgressBar(props);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  form->addRow(progress_);
  top->addWidget(props, 1);

  auto* other = new QGroupBox(ui_text(kStrOther).trimmed(), this);
  auto* other_row = new QHBoxLayout(other);
  seed_ = new QCheckBox(ui_text(kStrStartSeeding), other);
  private_ = new QCheckBox(ui_text(kStrPrivate), other);
  other_row->addWidget(seed_);
  other_row->addWidget(private_);
  other_row->addStretch(1);
  top->addWidget(other);

  auto* buttons = new QHBoxLayout;
  create_ = new QPushButton(ui_text(kStrCreate), this);
  close_ = new QPushButton(ui_text(kStrClose), this);
  buttons->addStretch(1);
  buttons->addWidget(create_);
  buttons->addWidget(close_);
  top->addLayout(buttons);
  connect(create_, &QPushButton::clicked, this, [this] { create(); });
  // While a job runs, this only asks the worker to stop with kCancelled. poll later sees
  // `finished`, and finish() resets the bar and keeps the dialog open.
  connect(close_, &QPushButton::clicked, this, [this] {
    if (job_) {
      job_->stop = TorrentCreator::kCancelled;
    } else {
      reject();
    }
  });

  // Started by create() and stopped by poll() once the job has finished.
  timer_ = new QTimer(this);
  timer_->setInterval(kPollMs);
  connect(timer_, &QTimer::timeout, this, &CreateTorrentDialog::poll);
  resize(520, 420);
}

// Blocks until the worker returns, because the worker holds a raw pointer into the Job that job_
// would otherwise free.
CreateTorrentDialog::~CreateTorrentDialog() {
  if (job_) {
    job_->stop = TorrentCreator::kClosed;
    job_->worker.join();
  }
}

// The two check boxes and the close button stay usable during a job; close is relabelled as
// cancel.
void CreateTorrentDialog::set_busy(bool busy) {
  for (QWidget* w : std::initializer_list<QWidget*>{source_, add_file_, add_folder_, trackers_, comment_, piece_, create_})
    w->setEnabled(!busy);
  close_->setText(ui_text(busy ? kStrCancel : kStrClose));
}

// Returns at once if a job is already running. The no-tracker question lets the user go back to
// the tracker box instead.
void CreateTorrentDialog::create(const QString& save_as) {
  if (job_) return;
  CreateOptions options;
  options.trackers = u16(trackers_->toPlainText());
  options.comment = u16(comment_->text());
  options.piece_choice = piece_->currentIndex();
  options.is_private = private_->isChecked();
  if (!tracker_text_starts_with_http(options.trackers) && !ask_(ui_text(kStrNoTrackers))) {
    trackers_->setFocus();
    return;
  }
  // Busy is set before planning because plan_creation may ask the many-files question, so every
  // early return after this point must clear it again.
  set_busy(true);
  CreatePlan plan;
  const CreateProblem p = plan_creation(u16(source_->text().trimmed()), std::move(options),
                                        [this] { return ask_(ui_text(kStrManyFiles)); }, plan);
  if (p) {
    set_busy(false);
    // Stopped by the user's own answer: nothing more to say.
    if (p.error != CreateError::kStopped) tell_(visible_text(p.message, 2048));
    if (p.error == CreateError::kNoSource || p.error == CreateError::kSourceNotFound) source_->setFocus();
    return;
  }
  save_as_ = save_as;
  progress_->setValue(0);
  // job_ keeps ownership. The worker captures only the Job pointer and the moved plan, and it
  // touches only the atomics and `outcome`.
  job_ = std::make_unique<Job>();
  Job* job = job_.get();
  job->worker = std::thread([job, plan = std::move(plan)]() mutable {
    job->outcome = hash_new_torrent(
        std::move(plan), now_unix(), [job](uint32_t percent, uint64_t, double) { job->percent = percent; }, &job->stop);
    // Stored after `outcome`, so a poll that reads true finds the outcome complete.
    job->finished = true;
  });
  timer_->start();
}

void CreateTorrentDialog::poll() {
  if (!job_) return;
  // The bar freezes once `stop` is non-zero, so a cancelled or closing job stops showing progress.
  if (job_->stop == 0) progress_->setValue(static_cast<int>(job_->percent.load()));
  if (!job_->finished) return;
  timer_->stop();
  job_->worker.join();
  CreateOutcome outcome = std::move(job_->outcome);
  // job_ is cleared before finish(), so the dialog is idle when the signals fire and another
  // create() may start.
  job_.reset();
  finish(std::move(outcome));
}

void CreateTorrentDialog::finish(CreateOutcome outcome) {
  set_busy(false);
  // kClosed comes from reject() or the destructor. closing_ also covers a job that finished
  // normally after a close was asked for. The base reject() is called to skip this class's job
  // check.
  if (outcome.status == TorrentCreator::kClosed || closing_) {
    QDialog::reject();
    return;
  }
  if (outcome.status == TorrentCreator::kCancelled) {
    progress_->setValue(0);
    return;
  }
  // Any other non-zero status is a hashing failure, described by TorrentCreator's message.
  if (outcome.status != 0) {
    progress_->setValue(0);
    tell_(qstr(TorrentCreator::hash_problem().message));
    return;
  }
  progress_->setValue(100);
  const CreatePlan& plan = outcome.plan;
  QString file = save_as_;
  // The suggested name is the source name plus ".torrent" in the folder above the source root; for
  // example, a root of /data/film named film suggests /data/film.torrent.
  if (file.isEmpty()) {
    file = QFileDialog::getSaveFileName(this, ui_text(kStrSaveTitle),
                                        qstr(path_join(path_parent(plan.source.root), plan.source.name + u".torrent")),
                                        filter_of(kStrSaveFilter));
  }
  // A cancelled save dialog drops the hashed torrent without emitting any signal.
  if (file.isEmpty()) return;
  // Emitted before writing, so the trackers are kept even if the write then fails.
  emit trackers_used(trackers_->toPlainText());
  if (CreateProblem p = write_torrent_file(u16(file), outcome.bytes)) {
    tell_(visible_text(p.message, 2048));
    emit finished_creating(QString());
    return;
  }
  emit finished_creating(file);
  // The folder above the root is where the shared data is seeded from.
  if (seed_->isChecked()) emit seed_requested(file, qstr(path_parent(plan.source.root)));
}

// Escape lands here as well as the close button.
void CreateTorrentDialog::reject() {
  if (job_) {
    // The window stays until the reads already issued are back.
    closing_ = true;
    job_->stop = TorrentCreator::kClosed;
    return;
  }
  QDialog::reject();
}

void CreateTorrentDialog::dragEnterEvent(QDragEnterEvent* event) {
  // Only URL drags are accepted, and only while no job runs.
  if (!job_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CreateTorrentDialog::dropEvent(QDropEvent* event) {
  if (job_) return;
  const QList<QUrl> urls = event->mimeData()->urls();
  // The drop is accepted before it is checked, so a refused drop still counts as handled and gets
  // a notice instead.
  event->acceptProposedAction();
  if (urls.size() != 1 || !urls.front().isLocalFile()) {
    tell_(ui_text(kStrDragOne));
    return;
  }
  source_->setText(urls.front().toLocalFile());
  source_->setFocus();
}

}  // namespace cx
