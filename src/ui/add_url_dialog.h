// "Add Torrent from URL": an edit box (filled from the clipboard when it
// holds a web or magnet link), OK, Cancel and a progress bar. An http:// or
// https:// link is downloaded through `Fetch` while the box waits, with the
// edit box and OK disabled (the fetch tells why when it cannot); Cancel
// during the download abandons it and keeps the box open. A magnet link is
// handed on as it is. Any other text names a local .torrent file.
//
// GUI thread only. `Fetch` must call its progress and completion callbacks
// on the GUI thread; a completion that arrives after Cancel, or after the
// box is gone, is dropped (the caller deletes its temporary file).
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QCloseEvent;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace cx {

// The clipboard text the box starts with: `clip` itself when it begins with
// "http://" or "https://" (any case) and is at most 199 characters long, or
// with "magnet:" and is at most 4,096 characters long; else nothing.
QString add_url_prefill(const QString& clip);

class AddUrlDialog : public QDialog {
  Q_OBJECT
 public:
  using Progress = std::function<void(int percent)>;
  // `error` empty on success; `file` is valid only while the call runs.
  using Done = std::function<void(const QString& file, const QString& error)>;
  using Fetch = std::function<void(const QString& url, Progress progress, Done done)>;
  using Tell = std::function<void(const QString& text)>;

  AddUrlDialog(Fetch fetch, QWidget* parent = nullptr);
  ~AddUrlDialog() override;

  // Where warnings go (a message box unless replaced).
  void set_tell(Tell tell) { tell_ = std::move(tell); }
  bool downloading() const { return job_ != 0; }

 signals:
  // The .torrent (or the magnet link's text) to add. `temporary`: the
  // downloaded copy, which exists only while this signal is delivered
  // (connect directly).
  void torrent_chosen(const QString& file, bool temporary);

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void set_busy(bool busy);
  void finished_download(unsigned job, const QString& file, const QString& error);

  Fetch fetch_;
  Tell tell_;
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QProgressBar* bar_ = nullptr;
  unsigned job_ = 0;       // the running download, 0 for none
  unsigned next_job_ = 1;
};

}  // namespace cx
