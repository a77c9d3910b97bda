// The "Create new .torrent" dialog: a file or folder, trackers, comment and
// piece size in; a .torrent out, optionally seeded at once. The source is
// read on the GUI thread (asking about very many files there); the pieces
// are hashed by a small engine of their own on a worker thread, which the
// dialog polls every 100 ms and can stop.
//
// Threads: the widgets and every member but `job_` belong to the GUI thread;
// the worker writes only the job's atomics and, before it sets `finished`,
// its outcome.
#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <thread>

#include "session/offline_check.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace cx {

class CreateTorrentDialog : public QDialog {
  Q_OBJECT
 public:
  // `trackers`: the tracker box's first text (`tracker_last`).
  explicit CreateTorrentDialog(const QString& trackers, QWidget* parent = nullptr);
  ~CreateTorrentDialog() override;

  // Runs "Create and save as...": `save_as` names the file (empty: the
  // user is asked). Questions and messages are modal boxes; a test replaces
  // them through set_ask() and set_tell().
  void create(const QString& save_as = QString());
  bool busy() const { return job_ != nullptr; }

  using Ask = std::function<bool(const QString& text)>;  // true: go on
  using Tell = std::function<void(const QString& text)>;
  void set_ask(Ask ask) { ask_ = std::move(ask); }
  void set_tell(Tell tell) { tell_ = std::move(tell); }

  QLineEdit* source_box() const { return source_; }
  QPlainTextEdit* tracker_box() const { return trackers_; }
  QLineEdit* comment_box() const { return comment_; }
  QComboBox* piece_box() const { return piece_; }
  QCheckBox* seed_box() const { return seed_; }
  QCheckBox* private_box() const { return private_; }
  QProgressBar* progress_bar() const { return progress_; }
  QPushButton* close_button() const { return close_; }

 signals:
  // The tracker box's text when a torrent was written (for `tracker_last`).
  void trackers_used(const QString& text);
  // "&Start seeding": add `file` for seeding from `folder`, the folder that
  // holds the shared data.
  void seed_requested(const QString& file, const QString& folder);
  // A torrent was written (or writing failed: `file` empty).
  void finished_creating(const QString& file);

 public slots:
  void reject() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Job {
    std::atomic<int> stop{0};
    std::atomic<uint32_t> percent{0};
    std::atomic<bool> finished{false};
    CreateOutcome outcome;  // written by the worker before `finished`
    std::thread worker;
  };

  void set_busy(bool busy);
  void poll();
  void finish(CreateOutcome outcome);

  QLineEdit* source_ = nullptr;
  QPlainTextEdit* trackers_ = nullptr;
  QLineEdit* comment_ = nullptr;
  QComboBox* piece_ = nullptr;
  QCheckBox* seed_ = nullptr;
  QCheckBox* private_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* add_file_ = nullptr;
  QPushButton* add_folder_ = nullptr;
  QTimer* timer_ = nullptr;
  Ask ask_;
  Tell tell_;
  QString save_as_;
  std::unique_ptr<Job> job_;
  bool closing_ = false;
};

}  // namespace cx
