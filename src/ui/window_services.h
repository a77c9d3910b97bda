// What the window front end adds around the main window: the tray, the
// Options and Help menu items (preferences, statistics, About, web page),
// the boss key, the desktop association and shortcuts asked about at the
// first tick, and keeping the machine awake while torrents are active.
//
// Threads: GUI thread only; it reads the application core's settings and
// rows and sends the session commands.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "platform/desktop_integration.h"
#include "session/session_update.h"

namespace cx {

class AppCore;
class GlobalBossKey;
class MainWindow;
class PreferencesDialog;
class SleepInhibitor;
class TrayController;
enum class MainMenuItem : uint8_t;
struct UpdateOutcome;

// Start-up, before any window reads a text: the language pack beside the
// program, the language the `language` setting names (or the user's locale
// asks for) and the override file in the settings folder.
void load_user_language(AppCore& core);

// True while one torrent runs, waits in the queue or is being checked.
bool torrents_active(const std::map<TorrentId, TorrentRow>& rows);

class WindowServices : public QObject {
  Q_OBJECT
 public:
  // `automation`: driven by another program, without a tray icon.
  WindowServices(AppCore& core, MainWindow& window, bool first_run, bool automation = false);
  ~WindowServices() override;

  void tick();
  // The first-run and association questions.
  void first_tick();
  void notice(const SessionMessage& m);
  // A finished update check: boxes for a manual check, an offer of a newer
  // version (a balloon too when another window is in front).
  void update_checked(const UpdateOutcome& o);
  void show_main_window(int mode);
  void menu_item(MainMenuItem item);
  void open_preferences();
  // After the settings changed: apply them, re-register the boss key.
  void apply_settings();

  TrayController& tray() { return *tray_; }

 private:
  void ask_association();

  AppCore& core_;
  MainWindow& window_;
  bool first_run_;
  DesktopPaths desktop_;
  std::unique_ptr<TrayController> tray_;
  std::unique_ptr<SleepInhibitor> inhibitor_;
  std::unique_ptr<GlobalBossKey> boss_key_;
  QPointer<PreferencesDialog> preferences_;
};

}  // namespace cx
