/*
 * Lets the user give a magnet link, an http(s) link or a local file path, and reports the result
 * through torrent_chosen. Magnets and local files are passed on at once. Web links start a fetch
 * whose progress and completion callbacks carry a job number, and job_ holds the one still wanted,
 * zero when none runs. Cancel, close and completion all clear job_, so late callbacks from an
 * abandoned fetch are dropped.
 */
#include "ui/add_url_dialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/format.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrNotFound = 7, kStrDownloadError = 8, kStrCaption = 47, kStrOk = 48, kStrCancel = 49,
                 kStrPrompt = 50;
constexpr qsizetype kMaxClipboardUrl = 199;
constexpr qsizetype kMaxClipboardMagnet = 4096;  // trackers make them long

bool is_web_link(const QString& text) {
  return text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
         text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

bool is_magnet_link(const QString& text) { return text.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive); }

QString fill(size_t id, const QString& text) { return qstr(wformat(u16(ui_text(id)), u16(text))); }

}  // namespace

// Offers clipboard text only when it is an http(s) link of at most 199 characters or a magnet of
// at most 4096; anything else leaves the box empty.
QString add_url_prefill(const QString& clip) {
  if (is_web_link(clip) && clip.size() <= kMaxClipboardUrl) return clip;
  if (is_magnet_link(clip) && clip.size() <= kMaxClipboardMagnet) return clip;
  return QString();
}

AddUrlDialog::AddUrlDialog(Fetch fetch, QWidget* parent) : QDialog(parent), fetch_(std::move(fetch)) {
  setWindowTitle(ui_text(kStrCaption));
  // Warnings open without blocking and delete themselves when closed, so a download can still
  // finish meanwhile.
  tell_ = [this](const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  auto* top = new QVBoxLayout(this);
  auto* prompt = new QLabel(ui_text(kStrPrompt), this);
  prompt->setTextFormat(Qt::PlainText);
  top->addWidget(prompt);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("url_edit"));
  top->addWidget(edit_);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("url_progress"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  top->addWidget(bar_);
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(ui_text(kStrOk), QDialogButtonBox::AcceptRole);
  ok_->setObjectName(QStringLiteral("url_ok"));
  cancel_ = buttons->addButton(ui_text(kStrCancel), QDialogButtonBox::RejectRole);
  cancel_->setObjectName(QStringLiteral("url_cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &AddUrlDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AddUrlDialog::reject);
  top->addWidget(buttons);
  if (const QClipboard* clip = QGuiApplication::clipboard()) edit_->setText(add_url_prefill(clip->text()));
  resize(420, sizeHint().height());
}

// A running download is abandoned with the box: its completion finds no
// box and is dropped by the caller's guard.
AddUrlDialog::~AddUrlDialog() = default;

void AddUrlDialog::set_busy(bool busy) {
  // Cancel stays enabled while busy, so the user can abandon the download.
  edit_->setEnabled(!busy);
  ok_->setEnabled(!busy);
}

void AddUrlDialog::accept() {
  // Pressing OK again while a download runs does nothing.
  if (job_ != 0) return;
  const QString text = edit_->text().trimmed();
  if (is_magnet_link(text)) {
    // Checked and added by the core, which says what is wrong with a bad one.
    emit torrent_chosen(text, false);
    QDialog::accept();
    return;
  }
  if (is_web_link(text)) {
    const unsigned job = next_job_++;
    job_ = job;
    bar_->setValue(0);
    set_busy(true);
    // QPointer becomes null once the dialog is destroyed, so neither callback touches a deleted
    // dialog.
    QPointer<AddUrlDialog> self(this);
    fetch_(
        text,
        [self, job](int percent) {
          // Progress from an abandoned job is ignored, and percent is clamped to the bar's range
          // of 0 to 100.
          if (self && self->job_ == job) self->bar_->setValue(std::clamp(percent, 0, 100));
        },
        [self, job](const QString& file, const QString& error) {
          if (self) self->finished_download(job, file, error);
        });
    return;
  }
  if (!text.isEmpty() && QFileInfo(text).isFile()) {
    emit torrent_chosen(text, false);
    QDialog::accept();
    return;
  }
  tell_(fill(kStrNotFound, text));
}

void AddUrlDialog::finished_download(unsigned job, const QString& file, const QString& error) {
  if (job != job_) return;  // cancelled
  job_ = 0;
  if (!error.isEmpty()) {
    bar_->setValue(0);
    set_busy(false);
    tell_(fill(kStrDownloadError, error));
    return;
  }
  bar_->setValue(100);
  // The second argument is true only here, where the file came from a download, and false for
  // magnets and local paths.
  emit torrent_chosen(file, true);
  QDialog::accept();
}

void AddUrlDialog::reject() {
  // While a download runs, the first Cancel only stops waiting for it and re-enables the box; a
  // second Cancel closes the dialog.
  if (job_ != 0) {
    job_ = 0;
    bar_->setValue(0);
    set_busy(false);
    return;
  }
  QDialog::reject();
}

// Closing the window abandons a running download and closes the box.
void AddUrlDialog::closeEvent(QCloseEvent* e) {
  job_ = 0;
  QDialog::closeEvent(e);
}

}  // namespace cx
