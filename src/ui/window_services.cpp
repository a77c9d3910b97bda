/*
 * Joins the main window to the application core's services. The constructor wires a TrayController
 * to the core through a TrayContext of callbacks, creates the sleep inhibitor on the system D-Bus
 * and the global boss key, and routes main-menu choices to menu_item. tick refreshes the tray and
 * the keep-awake state on each call; first_tick asks the start-up questions through the host's
 * callback-based ask. apply_settings is the one path that pushes changed settings into the core,
 * the boss key, the settings file and the tray, and both the tray and the preferences dialog call
 * back into it.
 */
#include "ui/window_services.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>
#include <algorithm>
#include <cstdint>

#include "app/app_core.h"
#include "app/update_check.h"
#include "config/language.h"
#include "config/settings_file.h"
#include "foundation/text_encoding.h"
#include "platform/user_locale.h"
#include "ui/main_window.h"
#include "ui/preferences_dialog.h"
#include "ui/sleep_inhibitor.h"
#include "ui/tray_boss_key_x11.h"
#include "ui/tray_icon.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// Indexes of texts looked up through text() and ui_text().
constexpr size_t kStrWelcome = 312, kStrAssociateQuestion = 313, kStrUpdateFailed = 329, kStrSettingsSaveFailed = 561,
                 kStrAssociationFailed = 563, kStrNoBossKeyWayland = 564, kStrNoBossKey = 565,
                 kStrOpenWebsiteForUpdate = 590;

bool on_wayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

}  // namespace

// Warnings about the language files go to the host. The setting is written back after
// load_language, so whatever value load_language leaves in it becomes the stored language.
void load_user_language(AppCore& core) {
  LanguageFiles files(default_language_paths(decode_utf8(executable_path()), core.settings_dir()),
                      [&core](std::u16string_view message) { core.host().show_warning(message); });
  int32_t setting = core.settings().get_int(SettingId::kLanguage);
  files.load_language(setting, user_language_code());
  core.settings().set_int(SettingId::kLanguage, setting);
}

// Returns at the first active row; an empty map, or rows all in other states, gives false.
bool torrents_active(const std::map<TorrentId, TorrentRow>& rows) {
  for (const auto& [id, r] : rows) {
    switch (r.state) {
      case TorrentState::kDownloading:
      case TorrentState::kSeeding:
      case TorrentState::kChecking:
      case TorrentState::kQueued:
      case TorrentState::kQueuedCheck:
        return true;
      default:
        break;
    }
  }
  return false;
}

WindowServices::WindowServices(AppCore& core, MainWindow& window, bool first_run, bool automation)
    : core_(core), window_(window), first_run_(first_run), desktop_(desktop_paths()) {
  TrayContext c;
  c.automation = automation;
  c.settings = &core_.settings();
  c.settings_dir = qstr(core_.settings_dir());
  // The callbacks read the core on each call, so the tray always sees the current rows and totals
  // instead of a copy made at construction.
  c.rows = [this]() -> const std::map<TorrentId, TorrentRow>& { return core_.rows(); };
  c.totals = [this] { return core_.totals(); };
  c.send = [this](Command cmd) { core_.session().post(std::move(cmd)); };
  c.apply_settings = [this] { apply_settings(); };
  c.exit = [this] { emit window_.exit_requested(); };
  c.open_url = [](const QUrl& u) { QDesktopServices::openUrl(u); };
  c.statistics = [this] {
    // Saving first makes the stored totals include the time and traffic of this run before they
    // are read back.
    core_.save_statistics();  // folds this run into the totals
    const Settings& s = core_.settings();
    StatisticsValues v;
    v.total_uploaded = static_cast<uint64_t>(s.get_int64(SettingId::kTotalUploaded));
    v.total_downloaded = static_cast<uint64_t>(s.get_int64(SettingId::kTotalDownloaded));
    v.run_seconds = static_cast<uint64_t>(s.get_int64(SettingId::kTotalRunSeconds));
    v.files_added = s.get_int(SettingId::kTorrentFilesAdded);
    v.starts = s.get_int(SettingId::kStartCount);
    // Connections are the peers and seeds connected, summed over every row.
    for (const auto& [id, r] : core_.rows()) v.connections += static_cast<int>(r.peers_connected + r.seeds_connected);
    const SessionTotals& t = core_.totals();
    // The session counters are capped at INT32_MAX, so a very large count stays positive when it
    // is narrowed to int.
    v.incoming = static_cast<int>(std::min<uint64_t>(t.incoming_connections, INT32_MAX));
    v.outgoing = static_cast<int>(std::min<uint64_t>(t.outgoing_connections, INT32_MAX));
    v.disk_queue = static_cast<int>(std::min<uint32_t>(t.disk_queue, INT32_MAX));
    v.half_open = static_cast<int>(std::min<uint32_t>(t.half_open, INT32_MAX));
    return v;
  };
  tray_ = std::make_unique<TrayController>(&window_, std::move(c));
  inhibitor_ = std::make_unique<SleepInhibitor>(QDBusConnection::systemBus());
  boss_key_ = std::make_unique<GlobalBossKey>();
  // A boss-key press reaches the tray as a show request in kBossKey mode.
  connect(boss_key_.get(), &GlobalBossKey::pressed, this, [this] { tray_->show_main_window(kBossKey); });
  // The key from the settings is registered now; apply_settings registers it again after every
  // change.
  boss_key_->register_key(core_.settings().get_int(SettingId::kBossKey));
  connect(&window_, &MainWindow::main_menu_chosen, this, [this](MainMenuItem item) { menu_item(item); });
}

WindowServices::~WindowServices() = default;

void WindowServices::tick() {
  tray_->update_tray();
  // Called on every tick with the current condition: the machine is kept awake only while the
  // setting is on and at least one torrent is active.
  inhibitor_->keep_awake(core_.settings().get_bool(SettingId::kSysPreventStandby) && torrents_active(core_.rows()));
}

void WindowServices::first_tick() {
  const auto association = [this] {
    // Asks only when the start-up check is enabled and the program is not already associated.
    if (core_.settings().get_bool(SettingId::kCheckAssocOnStart) && !is_associated(desktop_)) ask_association();
  };
  // A start after the first one skips the welcome question and goes straight to the association.
  if (!first_run_) {
    association();
    return;
  }
  // One question at a time: the shortcuts first, then the association.
  core_.host().ask(text(kStrWelcome), Buttons::kYesNo, Answer::kNo, [this, association](Answer a) {
    if (a == Answer::kYes) {
      create_shortcut(desktop_, ShortcutPlace::kStartMenu);
      create_shortcut(desktop_, ShortcutPlace::kDesktop);
    }
    association();
  });
}

void WindowServices::ask_association() {
  core_.host().ask(text(kStrAssociateQuestion), Buttons::kYesNoCancel, Answer::kCancel, [this](Answer a) {
    if (a == Answer::kYes) {
      // Yes with a failed association is only logged. No turns the start-up check off and saves
      // the settings file at once, while Cancel changes nothing, so the question comes back at the
      // next start.
      if (!associate(desktop_)) core_.host().log(text(kStrAssociationFailed));
    } else if (a == Answer::kNo) {
      core_.settings().set_int(SettingId::kCheckAssocOnStart, 0);
      save_settings_file(core_.settings_dir(), core_.settings());
    }
  });
}

void WindowServices::notice(const SessionMessage& m) {
  // Finished and error messages each post one balloon; every other kind of message is ignored.
  if (m.kind == MessageKind::kFinished) tray_->post_balloon(BalloonEvent::kCompleted, m.torrent);
  if (m.kind == MessageKind::kError) tray_->post_balloon(BalloonEvent::kError, m.torrent);
}

void WindowServices::update_checked(const UpdateOutcome& o) {
  const QString line = qstr(update_check_text(o));
  switch (o.status) {
    case UpdateStatus::kNewer: {
      // The balloon is added only when the main window is not the active one; the box is opened
      // either way.
      if (!window_.isActiveWindow()) tray_->post_balloon(BalloonEvent::kNewVersion, TorrentId::kNone);
      // Nothing is downloaded: the offer leads to the web site.
      auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Corvexia"),
                                  line + QStringLiteral("\n\n") + ui_text(kStrOpenWebsiteForUpdate),
                                  QMessageBox::Ok | QMessageBox::Cancel, &window_);
      box->setTextFormat(Qt::PlainText);
      // open() returns at once, so the box deletes itself when closed rather than being freed
      // here.
      box->setAttribute(Qt::WA_DeleteOnClose);
      connect(box, &QMessageBox::accepted, this, [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebpageUrl))); });
      box->open();
      break;
    }
    case UpdateStatus::kCurrent:
    case UpdateStatus::kUnreachable:
    case UpdateStatus::kUnverified: {
      // Without a manual request only kNewer shows anything.
      if (!o.manual) break;  // the daily check stays silent
      // kUnreachable and kUnverified both get the warning icon and the failure title; kCurrent
      // gets an information box.
      const bool failed = o.status != UpdateStatus::kCurrent;
      auto* box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information,
                                  failed ? ui_text(kStrUpdateFailed) : QStringLiteral("Corvexia"), line,
                                  QMessageBox::Ok, &window_);
      box->setTextFormat(Qt::PlainText);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
      break;
    }
  }
}

void WindowServices::show_main_window(int mode) {
  // The automation channel asks with "not 0" for showing.
  tray_->show_main_window(mode == kHideToTray || mode == kToggle || mode == kBossKey ? mode : kShowActivate);
}

void WindowServices::apply_settings() {
  // The core applies the settings before the boss key is registered again and the file is saved; a
  // failed save is logged, not shown in a box.
  core_.apply_settings();
  boss_key_->register_key(core_.settings().get_int(SettingId::kBossKey));
  if (!save_settings_file(core_.settings_dir(), core_.settings())) core_.host().log(text(kStrSettingsSaveFailed));
  tray_->update_tray();
}

void WindowServices::menu_item(MainMenuItem item) {
  switch (item) {
    case MainMenuItem::kPreferences:
      open_preferences();
      break;
    case MainMenuItem::kStatistics:
      tray_->show_statistics();
      break;
    case MainMenuItem::kAbout:
      tray_->show_about();
      break;
    case MainMenuItem::kWebpage:
      QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebpageUrl)));
      break;
    case MainMenuItem::kCheckForUpdates:
      core_.check_for_updates(true);
      break;
    case MainMenuItem::kDebugInfo:
      core_.log_heap_statistics();
      break;
    default:
      break;  // the RSS window belongs to the window client
  }
}

void WindowServices::open_preferences() {
  // The QPointer becomes null when the dialog deletes itself on close, so a later call creates a
  // new dialog, while one still open is only raised.
  if (preferences_) {
    preferences_->raise();
    preferences_->activateWindow();
    return;
  }
  PreferencesServices p;
  // Warnings from reading the language pack are discarded here.
  LanguageFiles languages(default_language_paths(decode_utf8(executable_path()), core_.settings_dir()),
                          [](std::u16string_view) {});
  // The language list is replaced only when the pack index reads; otherwise p.languages keeps its
  // default contents.
  if (languages.read_pack_index()) {
    p.languages.clear();
    for (size_t i = 0; i < languages.language_count(); ++i) {
      p.languages.push_back(LanguageChoice{qstr(languages.language_name(i)), languages.language_key(i)});
    }
  }
  p.is_associated = [this] { return is_associated(desktop_); };
  p.associate = [this] { associate(desktop_); };
  p.applied = [this] {
    // The autostart entry is written from the setting before the rest of the settings are applied.
    write_autostart(desktop_, core_.settings().get_bool(SettingId::kAutostart));
    apply_settings();
  };
  p.advanced_changed = [this] { apply_settings(); };
  p.open_url = [](const QUrl& u) { QDesktopServices::openUrl(u); };
  if (!GlobalBossKey::available()) {
    // The note differs on Wayland, where the global boss key is not available.
    p.boss_key_note = ui_text(on_wayland() ? kStrNoBossKeyWayland : kStrNoBossKey);
  }
  auto* d = new PreferencesDialog(core_.settings(), std::move(p), &window_);
  d->setAttribute(Qt::WA_DeleteOnClose);
  // Application-modal: while the preferences are open, the other windows take no input.
  d->setWindowModality(Qt::ApplicationModal);
  preferences_ = d;
  d->show();
}

}  // namespace cx
