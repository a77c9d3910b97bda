#include "ui/window_client.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app_core.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "platform/random_seed.h"
#include "platform/signals.h"
#include "ui/detail_tabs.h"
#include "ui/main_window.h"
#include "ui/toolkit_style.h"

namespace cx {
namespace {

QString qtext(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
std::u16string wide(const QString& s) { return s.toStdU16String(); }

QMessageBox::StandardButtons buttons_of(Buttons b) {
  switch (b) {
    case Buttons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case Buttons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::kRetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButton button_of(Answer a) {
  switch (a) {
    case Answer::kYes:
      return QMessageBox::Yes;
    case Answer::kNo:
      return QMessageBox::No;
    case Answer::kCancel:
      return QMessageBox::Cancel;
    case Answer::kOk:
      return QMessageBox::Ok;
    case Answer::kRetry:
      return QMessageBox::Retry;
  }
  return QMessageBox::Ok;
}

Answer answer_of(int button, Answer fallback) {
  switch (button) {
    case QMessageBox::Yes:
      return Answer::kYes;
    case QMessageBox::No:
      return Answer::kNo;
    case QMessageBox::Cancel:
      return Answer::kCancel;
    case QMessageBox::Ok:
      return Answer::kOk;
    case QMessageBox::Retry:
      return Answer::kRetry;
    default:
      return fallback;
  }
}

// Questions in non-modal boxes answered by callback; names and other
// untrusted text shown as plain text; log lines to standard error and to
// the logger page's ring.
class WindowHost final : public Host {
 public:
  explicit WindowHost(std::u16string save_dir) : save_dir_(std::move(save_dir)) {}
  void set_window(MainWindow* w) { window_ = w; }

  InUseAnswer ask_abort_retry_ignore(std::u16string_view message) override {
    // Start-up only, before the window: a modal box is what the moment needs.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvexia"), qtext(message),
                    QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
    box.setTextFormat(Qt::PlainText);
    switch (box.exec()) {
      case QMessageBox::Abort:
        return InUseAnswer::kAbort;
      case QMessageBox::Retry:
        return InUseAnswer::kRetry;
      default:
        return InUseAnswer::kIgnore;
    }
  }
  void show_warning(std::u16string_view message) override {
    log(message);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Corvexia"), qtext(message), QMessageBox::Ok,
                                window_);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void ask(std::u16string_view text, Buttons buttons, Answer default_answer,
           std::function<void(Answer)> answered) override {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Corvexia"), qtext(text), buttons_of(buttons),
                                window_);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(button_of(default_answer));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, default_answer, answered = std::move(answered)](int) {
      const QAbstractButton* clicked = box->clickedButton();
      answered(clicked ? answer_of(box->standardButton(const_cast<QAbstractButton*>(clicked)), default_answer)
                       : (box->escapeButton() ? answer_of(box->standardButton(box->escapeButton()), default_answer)
                                              : default_answer));
    });
    box->open();
  }
  void log(std::u16string_view line) override {
    std::fprintf(stderr, "%s\n", wide_to_utf8(line).c_str());
    if (LogRing* ring = ring_.load()) ring->add(std::u16string(line));
  }
  // The logger page's ring; any thread may write to it.
  void set_log_ring(LogRing* ring) { ring_ = ring; }
  void choose_location(std::u16string_view torrent_name, bool, std::u16string_view start_folder,
                       std::function<void(std::optional<std::u16string>)> chosen) override {
    auto* dialog = new QFileDialog(window_, QStringLiteral("Choose where to download '%1' to:").arg(qtext(torrent_name)),
                                   qtext(start_folder.empty() ? std::u16string_view(save_dir_) : start_folder));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Exactly one answer: the folder when accepted, nothing when closed.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answered, chosen](const QString& folder) {
      *answered = true;
      chosen(wide(folder));
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [answered, chosen](int) {
      if (!*answered) chosen(std::nullopt);
    });
    dialog->open();
  }
  void notice(const SessionMessage& m) override {
    log(m.text);
    if (window_ != nullptr) window_->statusBar()->showMessage(qtext(m.text), 10000);
  }
  void show_main_window(int mode) override {
    if (window_ == nullptr) return;
    if (mode != 0) {
      window_->showNormal();
      window_->raise();
    } else {
      window_->hide();
    }
  }
  void activate() override { show_main_window(1); }

 private:
  std::u16string save_dir_;
  QPointer<MainWindow> window_;
  std::atomic<LogRing*> ring_{nullptr};
};

}  // namespace

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

int run_window(const HeadlessOptions& o, bool minimized, int argc, char** argv) {
  if (const std::optional<int> status = claim_instance(o)) return *status;
  seed_random();
  install_stop_signals();
  raise_open_file_limit();
  QApplication app(argc, argv);
  apply_toolkit_style(app);
  WindowHost host(o.save_dir);
  AppCore core(host, o.settings_dir);
  MainWindow* window = nullptr;
  // The network thread says an update waits; the GUI thread takes it.
  QObject waker;
  core.on_update_waiting = [&waker, &core] {
    QMetaObject::invokeMethod(&waker, [&core] { core.take_update(); }, Qt::QueuedConnection);
  };
  if (int e = core.start(o.port); e != 0) return e;
  MainWindow main_window([&core](Command c) { core.session().post(std::move(c)); });
  window = &main_window;
  host.set_window(window);
  DetailTabs* details = main_window.detail_tabs();
  host.set_log_ring(&details->log_ring());
  const auto peer_lookup = [&core, details] {
    details->set_peer_lookup(core.settings().get_bool(SettingId::kResolvePeerips),
                             core.settings().get_bool(SettingId::kPeerResolveCountry));
  };
  peer_lookup();
  QObject::connect(details, &DetailTabs::resolve_ips_toggled, window, [&core, peer_lookup](bool on) {
    core.settings().set_int(SettingId::kResolvePeerips, on ? 1 : 0);
    core.apply_settings();
    peer_lookup();
  });
  core.on_update = [window](const SessionUpdate& u) { window->apply(u); };
  // Files of the command line go to /DIRECTORY or --save-dir when given;
  // otherwise the window asks, as for any other add.
  std::optional<std::u16string> folder = o.directory;
  if (!folder && o.save_dir_given) folder = o.save_dir;
  for (const std::u16string& f : o.torrents) core.add_on_first_tick(PendingAdd{f, folder, true});

  QObject::connect(window, &MainWindow::add_torrent_files, window, [&core](const QStringList& files, bool ask) {
    for (const QString& f : files) core.add_torrent_file(wide(f), ask ? add_flag::kAskLocation : 0, std::nullopt);
  });
  const auto add_url = [&core](const QString& url) {
    core.download_torrent_url(url.toStdString(), [&core](const std::u16string& file, const std::u16string& error) {
      if (!error.empty()) {
        core.host().show_warning(u"Unable to add torrent: " + error);
        return;
      }
      core.add_torrent_file(file, 0, std::nullopt);
    });
  };
  QObject::connect(window, &MainWindow::add_torrent_urls, window, [add_url](const QStringList& urls) {
    for (const QString& u : urls) add_url(u);
  });
  QObject::connect(window, &MainWindow::add_from_url_requested, window, [window, add_url] {
    auto* dialog = new QInputDialog(window);
    dialog->setWindowTitle(QStringLiteral("Add Torrent from URL"));
    dialog->setLabelText(QStringLiteral("Please enter the location of the .torrent you want to open:"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QInputDialog::textValueSelected, window, [add_url](const QString& text) {
      if (!text.trimmed().isEmpty()) add_url(text.trimmed());
    });
    dialog->open();
  });
  QObject::connect(window, &MainWindow::create_torrent_requested, window, [&host] {
    host.show_warning(u"Creating a torrent from the window is not available yet; corvexia-cli create makes one.");
  });
  QObject::connect(window, &MainWindow::exit_requested, window, [&core] { core.request_exit(); });

  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, window, [&core, &tick] {
    core.tick();
    tick.setInterval(core.tick_period_ms());
  });
  tick.start(core.tick_period_ms());
  // The local channel and the stop signals, between ticks.
  QTimer serve;
  QObject::connect(&serve, &QTimer::timeout, window, [&core, &app] {
    core.serve_channel(0);
    // exit(), not quit(): quit() first asks every window to close, and the
    // main window turns a close into a request for this very exit.
    if (stop_requested() || core.exit_requested()) app.exit(0);
  });
  serve.start(100);
  core.tick();  // the first tick: the command line's files
  if (minimized) {
    main_window.showMinimized();
  } else {
    main_window.show();
  }
  app.exec();
  tick.stop();
  serve.stop();
  core.on_update = nullptr;
  host.set_log_ring(nullptr);
  main_window.hide();
  const int status = core.shutdown();
  return status;
}

}  // namespace cx
