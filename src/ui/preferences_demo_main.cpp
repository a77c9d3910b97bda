// Shows the preferences dialog at one page, or the tray with its menu and a
// balloon, with made-up settings and no engine: for looking at them under
// Xvfb (screenshots). Not installed.
//   corvexia-prefs-demo page N [shift]   the dialog at page N (0..8)
//   corvexia-prefs-demo tray [balloon]   window and tray icon with its menu open
//                                        (or a completion balloon)
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "ui/main_window.h"
#include "ui/preferences_dialog.h"
#include "ui/toolkit_style.h"
#include "ui/tray_icon.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  cx::apply_toolkit_style(app);
  cx::Settings settings;
  settings.set_int(cx::SettingId::kDirActiveDownloadFlag, 1);
  settings.set_text(cx::SettingId::kDirActiveDownload, u"/home/user/Downloads");
  settings.set_int(cx::SettingId::kSchedEnable, 1);
  // One byte per hour of a 168-cell week, indexed day*24+hour: days 0 to 4 get 1 for hours 9 to 16
  // and 2 for hours 1 to 5, so day 2 hour 10 is cell 58.
  std::string table(168, '\0');
  for (int d = 0; d < 5; ++d) {
    for (int h = 9; h < 17; ++h) table[static_cast<size_t>(d * 24 + h)] = 1;
    for (int h = 1; h < 6; ++h) table[static_cast<size_t>(d * 24 + h)] = 2;
  }
  settings.set_blob(cx::SettingId::kSchedTable, table);
  settings.set_int(cx::SettingId::kSchedUlRate, 20);
  // Ctrl+Alt+B in the boss-key packing of preferences_boss_key.h.
  settings.set_int(cx::SettingId::kBossKey, 'B' | 0x200 | 0x400);
  settings.set_int(cx::SettingId::kSeedTime, 7200);

  // A fourth argument of any value opens the page as if Shift were held, which only changes what
  // the Advanced page lists; an N outside the page range leaves the dialog on its first page.
  if (argc >= 3 && std::strcmp(argv[1], "page") == 0) {
    cx::PreferencesServices services;
    services.languages = {{QStringLiteral("English"), 0}, {QStringLiteral("Deutsch"), 0x407}};
    services.is_associated = [] { return false; };
    // Off the xcb platform, the Other page gets a note about the boss key.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      services.boss_key_note = QStringLiteral("Wayland gives programs no system-wide keys: the boss key is not available here.");
    }
    cx::PreferencesDialog dialog(settings, services);
    dialog.show_page(static_cast<cx::PrefPage>(std::atoi(argv[2])), argc >= 4);
    dialog.resize(720, 560);
    dialog.show();
    return app.exec();
  }
  if (argc >= 2 && std::strcmp(argv[1], "tray") == 0) {
    std::map<cx::TorrentId, cx::TorrentRow> rows;
    cx::TorrentRow r;
    r.id = static_cast<cx::TorrentId>(1);
    r.name = u"debian-12.5.0-amd64-netinst.iso";
    r.state = cx::TorrentState::kDownloading;
    rows[r.id] = r;
    // The window's command sink and the tray's send both discard commands, because no engine runs.
    cx::MainWindow window([](cx::Command) {});
    cx::TrayContext c;
    c.settings = &settings;
    c.rows = [&rows]() -> const std::map<cx::TorrentId, cx::TorrentRow>& { return rows; };
    c.totals = [] {
      cx::SessionTotals t;
      t.download_rate = 812 * 1024;
      t.upload_rate = 45 * 1024;
      return t;
    };
    c.send = [](cx::Command) {};
    cx::TrayController tray(&window, c);
    // Sequence 1 with one row puts the made-up torrent into the window's list the way a session
    // update would.
    cx::SessionUpdate update;
    update.sequence = 1;
    update.rows = {r};
    window.apply(update);
    window.resize(700, 420);
    window.show();
    std::fprintf(stderr, "tray available: %d\n", QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0);
    const bool balloon = argc >= 3 && std::strcmp(argv[2], "balloon") == 0;
    // The lambda captures main's locals by reference, and they stay alive because app.exec() runs
    // in this scope. After 1.5 s it prints the icon's geometry and tooltip, then posts a
    // completion balloon or opens the tray menu.
    QTimer::singleShot(1500, [&] {
      const QRect at = tray.icon()->geometry();
      std::fprintf(stderr, "icon at %d,%d %dx%d; tip: %s\n", at.x(), at.y(), at.width(), at.height(),
                   tray.icon()->toolTip().toUtf8().constData());
      if (balloon) {
        tray.post_balloon(cx::BalloonEvent::kCompleted, r.id);
      } else {
        QMenu* m = tray.tray_menu();
        // With a valid icon rectangle, the menu's right edge lines up with the icon's and the menu
        // opens 4 pixels below it; otherwise it opens at 400,60.
        m->popup(at.isValid() ? at.bottomRight() + QPoint(-m->sizeHint().width(), 4) : QPoint(400, 60));
      }
    });
    return app.exec();
  }
  std::fputs("usage: corvexia-prefs-demo page N [shift] | tray\n", stderr);
  // Exit status 2 for a missing or unknown mode.
  return 2;
}
