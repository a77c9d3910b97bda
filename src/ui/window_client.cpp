/*
 * Runs the windowed client. run_window claims the single instance, builds the QApplication, the
 * core and the main window, connects the window's signals to core actions and dialogs, drives the
 * core from two timers and writes layouts and placement back at exit. WindowHost is the core's
 * Host: questions, warnings, folder and add choices become Qt dialogs that return at once and
 * answer through callbacks. Log lines go to standard error and the logger ring, and notices to the
 * status bar's first part. The host gets the core, window, services and ring through setters after
 * it is built, and run_window detaches the services and ring again before shutdown.
 */
#include "ui/window_client.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app_core.h"
#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "platform/random_seed.h"
#include "platform/signals.h"
#include "ui/add_torrent_dialog.h"
#include "ui/add_url_dialog.h"
#include "ui/create_torrent_dialog.h"
#include "ui/detail_tabs.h"
#include "ui/main_window.h"
#include "ui/search_box.h"
#include "ui/torrent_properties_dialog.h"
#include "ui/toolkit_style.h"
#include "ui/torrent_list_view.h"
#include "ui/tray_icon.h"
#include "ui/window_placement.h"
#include "ui/window_services.h"
#include "ui/rss_window.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrReallyExit = 314, kStrChooseWhere = 301, kStrAboutCaption = 32, kStrAboutText = 0,
                 kStrAddFailed = 481;

// Copies the UTF-16 units as they are.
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
  // A value outside the enum gets an OK button only.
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

// A button with no Answer, such as Abort, gives the caller's fallback.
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
  void set_services(WindowServices* s) { services_ = s; }
  void set_core(AppCore* core) { core_ = core; }

  InUseAnswer ask_abort_retry_ignore(std::u16string_view message) override {
    // Start-up only, before the window: a modal box is what the moment needs.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvexia"), qtext(message),
                    QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
    box.setTextFormat(Qt::PlainText);
    // exec() runs its own event loop until the box closes; Escape or Ignore both answer kIgnore.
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
    // Logged first, so the message reaches standard error and the ring even when there is no
    // window to own the box.
    log(message);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Corvexia"), qtext(message), QMessageBox::Ok,
                                window_);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once; WA_DeleteOnClose frees the box when it closes.
    box->open();
  }
  // Blocks the calling thread.
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void ask(std::u16string_view text, Buttons buttons, Answer default_answer,
           std::function<void(Answer)> answered) override {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Corvexia"), qtext(text), buttons_of(buttons),
                                window_);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(button_of(default_answer));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The answer is the clicked button's, else that of the escape button for a box closed by
    // Escape or its close box, else the default. Connected with the box as context, so the slot
    // goes away with the box.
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
    // ring_ is atomic so that a log line from another thread reads either the current ring or null
    // while the GUI thread sets it.
    if (LogRing* ring = ring_.load()) ring->add(std::u16string(line));
  }
  // The logger page's ring; any thread may write to it.
  void set_log_ring(LogRing* ring) { ring_ = ring; }
  void choose_location(std::u16string_view torrent_name, bool, std::u16string_view start_folder,
                       std::function<void(std::optional<std::u16string>)> chosen) override {
    auto* dialog = new QFileDialog(window_, qtext(wformat(text(kStrChooseWhere), torrent_name)),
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
  void show_add_dialog(const AddDialogRequest& request,
                       std::function<void(std::optional<AddChoices>)> chosen) override {
    // Without a core the base Host answers.
    if (core_ == nullptr) return Host::show_add_dialog(request, std::move(chosen));
    Settings& s = core_->settings();
    auto* dialog = new AddTorrentDialog(request, s.get_text_list(SettingId::kAddDialogHist), save_dir_,
                                        label_choices(), window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // On accept the chosen folder goes into the add dialog's history before chosen is called; any
    // other result answers nullopt.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, &s, chosen = std::move(chosen)](int result) {
      if (result != QDialog::Accepted) return chosen(std::nullopt);
      s.set_text_list(SettingId::kAddDialogHist,
                      push_location_history(s.get_text_list(SettingId::kAddDialogHist), dialog->chosen_folder()));
      chosen(dialog->choices());
    });
    dialog->open();
  }
  void notify(std::u16string_view title_and_text) override {
    log(title_and_text);
    show_in_status_bar(title_and_text);
  }
  void update_checked(const UpdateOutcome& o) override {
    Host::update_checked(o);  // the log line
    if (services_ != nullptr) services_->update_checked(o);
  }
  void notice(const SessionMessage& m) override {
    log(m.text);
    if (services_ != nullptr) services_->notice(m);
    show_in_status_bar(m.text);
  }
  // The bar's first part, which nothing else writes; cleared after 10 s
  // unless a later notice replaced it.
  void show_in_status_bar(std::u16string_view text) {
    // window_ is a QPointer: null before set_window and after the window is destroyed.
    if (window_ == nullptr) return;
    QLabel* part = window_->status_parts()[0];
    // Escaped and cut to 256 units; the same string serves as tip and as the key the timer
    // compares against.
    const QString shown = visible_text(text, 256);
    part->setText(shown);
    part->setToolTip(shown);
    // The timer's context is the label, so it is dropped if the label is destroyed. A notice at 0
    // s replaced by another at 4 s is left alone at 10 s; the second is cleared at 14 s.
    QTimer::singleShot(10000, part, [part, shown] {
      if (part->text() != shown) return;
      part->clear();
      part->setToolTip(QString());
    });
  }
  void show_main_window(int mode) override {
    if (services_ != nullptr) return services_->show_main_window(mode);
    if (window_ == nullptr) return;
    // In this path any non-zero mode, toggle and boss key included, shows the window.
    if (mode != 0) {
      window_->showNormal();
      window_->raise();
    } else {
      window_->hide();
    }
  }
  void activate() override { show_main_window(1); }

 private:
  // The persistent labels, an empty entry (a divider), then the labels in
  // use; each part sorted.
  QStringList label_choices() const {
    QStringList persistent, in_use;
    // "b|a||b" gives "a" and "b": empty and repeated names are skipped. A label can still appear
    // in both parts.
    for (const QString& l : qtext(core_->settings().get_text(SettingId::kGuiPersistentLabels)).split(QLatin1Char('|')))
      if (!l.isEmpty() && !persistent.contains(l)) persistent << l;
    for (const auto& [id, row] : core_->rows())
      if (!row.label.empty() && !in_use.contains(qtext(row.label))) in_use << qtext(row.label);
    persistent.sort();
    in_use.sort();
    // The divider is added only when both parts have entries.
    if (!persistent.isEmpty() && !in_use.isEmpty()) persistent << QString();
    return persistent + in_use;
  }

  std::u16string save_dir_;
  QPointer<MainWindow> window_;
  WindowServices* services_ = nullptr;
  AppCore* core_ = nullptr;
  std::atomic<LogRing*> ring_{nullptr};
};

}  // namespace

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

int run_window(const HeadlessOptions& o, WindowStart start, int argc, char** argv) {
  // Another instance answered, or the claim failed: its status is returned before Qt starts.
  if (const std::optional<int> status = claim_instance(o)) return *status;
  seed_random();
  install_stop_signals();
  raise_open_file_limit();
  QApplication app(argc, argv);
  apply_toolkit_style(app);
  WindowHost host(o.save_dir);
  AppCore core(host, o.settings_dir);
  host.set_core(&core);
  MainWindow* window = nullptr;
  // The network thread says an update waits; the GUI thread takes it.
  QObject waker;
  // The waker lives on the GUI thread, so the queued call runs take_update there, whatever thread
  // reports the waiting update.
  core.on_update_waiting = [&waker, &core] {
    QMetaObject::invokeMethod(&waker, [&core] { core.take_update(); }, Qt::QueuedConnection);
  };
  // A failed start returns its code before any window exists.
  if (int e = core.start(o.port); e != 0) return e;
  load_user_language(core);
  MainWindow main_window([&core](Command c) { core.session().post(std::move(c)); });
  window = &main_window;
  host.set_window(window);
  // The watched torrent's latest details (the properties dialog reads its trackers).
  std::optional<TorrentDetails> details;
  DetailTabs* tabs = main_window.detail_tabs();
  host.set_log_ring(&tabs->log_ring());
  // Pushes the two lookup settings into the tabs; run once now and again after each toggle.
  const auto peer_lookup = [&core, tabs] {
    tabs->set_peer_lookup(core.settings().get_bool(SettingId::kResolvePeerips),
                             core.settings().get_bool(SettingId::kPeerResolveCountry));
  };
  peer_lookup();
  QObject::connect(tabs, &DetailTabs::resolve_ips_toggled, window, [&core, peer_lookup](bool on) {
    // Written and applied before peer_lookup reads the settings back, so the tabs see the new
    // value.
    core.settings().set_int(SettingId::kResolvePeerips, on ? 1 : 0);
    core.apply_settings();
    peer_lookup();
  });
  core.set_update_listener([window, &details](const SessionUpdate& u) {
    // Updates without details keep the last ones, so details holds the most recent that arrived.
    if (u.details) details = u.details;
    window->apply(u);
  });
  // Files of the command line go to /DIRECTORY or --save-dir when given;
  // otherwise the window asks, as for any other add.
  std::optional<std::u16string> folder = o.directory;
  // /DIRECTORY wins; --save-dir counts only when given explicitly; with neither the folder stays
  // empty and the add asks.
  if (!folder && o.save_dir_given) folder = o.save_dir;
  for (const std::u16string& f : o.torrents) core.add_on_first_tick(PendingAdd{f, folder, true});

  QObject::connect(window, &MainWindow::add_torrent_files, window, [&core](const QStringList& files, bool ask) {
    // ask adds kAskLocation; otherwise the file is added with no flags.
    for (const QString& f : files) core.add_torrent_file(wide(f), ask ? add_flag::kAskLocation : 0, std::nullopt);
  });
  const auto add_url = [&core](const QString& url) {
    core.download_torrent_url(url.toStdString(), [&core](const std::u16string& file, const std::u16string& error) {
      // A failed download becomes a warning with the error text; success adds the downloaded file
      // with no flags.
      if (!error.empty()) {
        core.host().show_warning(wformat(text(kStrAddFailed), error));
        return;
      }
      core.add_torrent_file(file, 0, std::nullopt);
    });
  };
  QObject::connect(window, &MainWindow::add_torrent_urls, window, [add_url](const QStringList& urls) {
    for (const QString& u : urls) add_url(u);
  });
  QObject::connect(window, &MainWindow::add_from_url_requested, window, [&core, window] {
    // The fetch reports progress on the network thread: it is posted here.
    // A completion that finds the box gone (or the download cancelled) is
    // dropped, and the core deletes the temporary file.
    const auto fetch = [&core](const QString& url, AddUrlDialog::Progress progress, AddUrlDialog::Done done) {
      // Shared so that each copy of the progress callback calls the one Progress; each report is
      // queued onto qApp so the dialog's callback runs on the GUI thread.
      auto shared_progress = std::make_shared<AddUrlDialog::Progress>(std::move(progress));
      core.download_torrent_url(
          url.toStdString(),
          [done = std::move(done)](const std::u16string& file, const std::u16string& error) {
            done(qtext(file), qtext(error));
          },
          [shared_progress](int percent) {
            QMetaObject::invokeMethod(
                qApp, [shared_progress, percent] { (*shared_progress)(percent); }, Qt::QueuedConnection);
          });
    };
    auto* dialog = new AddUrlDialog(fetch, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // DirectConnection: the add runs within the emit itself.
    QObject::connect(dialog, &AddUrlDialog::torrent_chosen, window,
                     [&core](const QString& file, bool) { core.add_torrent_file(wide(file), 0, std::nullopt); },
                     Qt::DirectConnection);
    dialog->open();
  });
  // One creation dialog at a time; it stays open between creations.
  QPointer<CreateTorrentDialog> create_dialog;
  QObject::connect(window, &MainWindow::create_torrent_requested, window, [&core, window, &create_dialog] {
    // The QPointer becomes null when the dialog deletes itself on close, so the next request
    // builds a new one.
    if (create_dialog) {
      create_dialog->raise();
      create_dialog->activateWindow();
      return;
    }
    Settings& s = core.settings();
    // Prefilled with the trackers last used, which trackers_used keeps up to date.
    create_dialog = new CreateTorrentDialog(qtext(s.get_text(SettingId::kTrackerLast)), window);
    create_dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(create_dialog, &CreateTorrentDialog::trackers_used, window,
                     [&s](const QString& text) { s.set_text(SettingId::kTrackerLast, wide(text)); });
    QObject::connect(create_dialog, &CreateTorrentDialog::seed_requested, window,
                     [&core](const QString& file, const QString& folder) {
                       core.add_torrent_file(wide(file), add_flag::kOpenForSeeding, wide(folder));
                     });
    create_dialog->show();
  });
  QObject::connect(window, &MainWindow::properties_requested, window, [&core, window, &details](TorrentId id) {
    if (!details || details->id != id) {
      // Not watched yet (the click that selected it was just now): asked
      // for at once, so that the tracker box shows what the torrent has.
      core.session().call(cmd::Watch{id});
      core.session().call(cmd::Flush{});
      core.take_update();
    }
    const auto row = core.rows().find(id);
    // A torrent that left the list gets no dialog.
    if (row == core.rows().end()) return;
    const TrackerTiers tiers = details && details->id == id ? details->tracker_tiers : TrackerTiers{};
    Settings& s = core.settings();
    QStringList history;
    for (const std::u16string& h : s.get_text_list(SettingId::kRunprogHist)) history << qtext(h);
    auto* dialog = new TorrentPropertiesDialog(row->second, tiers, s.get_bool(SettingId::kDht), history, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, window, [&core, &s, dialog] {
      for (Command& c : dialog->commands()) core.session().post(std::move(c));
      const std::u16string program = wide(dialog->run_program());
      if (!program.empty()) {
        // Newest first, at most 16, each once.
        std::vector<std::u16string> h = s.get_text_list(SettingId::kRunprogHist);
        // Moved to the front: [a, b, c] with program b becomes [b, a, c].
        std::erase(h, program);
        h.insert(h.begin(), program);
        if (h.size() > 16) h.resize(16);
        s.set_text_list(SettingId::kRunprogHist, std::move(h));
      }
    });
    dialog->open();
  });
  // "S&et download location...": one folder for the selected torrents, which
  // then receives each one's folder or file.
  QObject::connect(window, &MainWindow::set_location_requested, window,
                   [&core, window](const std::vector<TorrentId>& ids) {
    if (ids.empty()) return;
    const auto first = core.rows().find(ids.front());
    if (first == core.rows().end()) return;
    Settings& s = core.settings();
    // The dialog opens at the first torrent's parent folder, or at the folder last chosen when
    // that is empty; its title names the first torrent only.
    const std::u16string current(path_parent(first->second.save_path));
    auto* dialog = new QFileDialog(window, qtext(wformat(text(kStrChooseWhere), first->second.name)),
                                   qtext(current.empty() ? s.get_text(SettingId::kDirLast) : current));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, window, [&core, &s, ids](const QString& folder) {
      // The folder is remembered, then every selected torrent gets the same folder.
      s.set_text(SettingId::kDirLast, wide(folder));
      for (TorrentId id : ids) core.session().post(cmd::SetLocation{id, wide(folder)});
    });
    dialog->open();
  });
  // The exit question (`confirm_exit`); a second request while it is open
  // is ignored. Answers other than Cancel go ahead.
  auto asking_exit = std::make_shared<bool>(false);
  QObject::connect(window, &MainWindow::exit_requested, window, [&core, asking_exit] {
    if (*asking_exit) return;
    // Without confirmation the exit is requested at once.
    if (!core.settings().get_bool(SettingId::kConfirmExit)) return core.request_exit();
    *asking_exit = true;
    core.host().ask(text(kStrReallyExit), Buttons::kOkCancel, Answer::kOk, [&core, asking_exit](Answer a) {
      *asking_exit = false;
      if (a != Answer::kCancel) core.request_exit();
    });
  });
  window->search_box()->set_engines(qtext(core.settings().get_text(SettingId::kSearchList)),
                                    core.settings().get_int(SettingId::kSearchListSel));
  QObject::connect(window->search_box(), &SearchBox::engine_chosen, window,
                   [&core](int index) { core.settings().set_int(SettingId::kSearchListSel, index); });
  // Tray, preferences, desktop integration and the other menu items.
  WindowServices services(core, *window, o.first_run, start.automation);
  host.set_services(&services);
  QObject::connect(window, &MainWindow::main_menu_chosen, window, [&core, window](MainMenuItem item) {
    if (item == MainMenuItem::kRss) open_rss_window(core, window);
  });

  // The lists' column layouts live in their lv_ settings: read once here,
  // written back when the user changes one (the statistics save in the tick
  // writes settings.dat) and at exit.
  TorrentListView* list = window->torrent_list();
  list->restore_layout(core.settings().get_blob(SettingId::kLvOverview));
  tabs->restore_layouts(core.settings());
  QObject::connect(list, &TorrentListView::layout_changed, window,
                   [&core, list] { core.settings().set_blob(SettingId::kLvOverview, list->save_layout()); });
  tabs->save_layouts_on_change(core.settings());
  // The window's placement (`mainwnd`): its rectangle while it is in its
  // normal state, and whether it is maximised or hidden in the tray; kept
  // before every tick and at exit.
  const auto save_placement = [&core, &services] {
    Settings& s = core.settings();
    s.set_blob(SettingId::kMainwnd,
               encode_placement(services.tray().placement(decode_placement(s.get_blob(SettingId::kMainwnd)))));
  };
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, window, [&core, &tick, &services, save_placement] {
    // Saved before core.tick, so a settings save during the tick carries the current placement;
    // the interval is read again after every tick.
    save_placement();
    core.tick();
    services.tick();
    tick.setInterval(core.tick_period_ms());
  });
  tick.start(core.tick_period_ms());
  // The local channel and the stop signals, between ticks.
  QTimer serve;
  QObject::connect(&serve, &QTimer::timeout, window, [&core, &app] {
    // Every 100 ms the local channel is served and the stop flags are checked.
    core.serve_channel(0);
    // exit(), not quit(): quit() first asks every window to close, and the
    // main window turns a close into a request for this very exit.
    if (stop_requested() || core.exit_requested()) app.exit(0);
  });
  serve.start(100);
  // Before the event loop, so files from the command line are added before the window first
  // appears.
  core.tick();  // the first tick: the command line's files
  services.first_tick();
  // Hidden at start when the command line asks for it or in automation, else as stored.
  services.tray().show_at_start(decode_placement(core.settings().get_blob(SettingId::kMainwnd)),
                                start.start_hidden || start.automation);
  app.exec();
  // The timers stop so no tick or serve runs during shutdown.
  tick.stop();
  serve.stop();
  core.on_update = nullptr;
  // Detached before shutdown: whatever the core reports then goes only to the host's fallbacks and
  // standard error.
  host.set_services(nullptr);
  host.set_log_ring(nullptr);
  // Layouts and placement are written once more before core.shutdown.
  core.settings().set_blob(SettingId::kLvOverview, list->save_layout());
  tabs->save_layouts(core.settings());
  save_placement();
  main_window.hide();
  const int status = core.shutdown();
  return status;
}

}  // namespace cx
