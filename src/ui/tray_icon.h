// The tray icon and the main window's show/hide states: the icon with its
// tip and menu, balloons, minimise and close to the tray, the boss key's
// hiding of every window, the rate menus of the status bar, the statistics
// box and the About box.
//
// Threads: GUI thread only. post_balloon() may be called from any thread;
// the balloon is handled later on the GUI thread, where the torrent is
// looked up again and nothing is shown when it has left the list.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "config/settings.h"
#include "session/session_command.h"
#include "ui/tray_texts.h"
#include "ui/window_placement.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;
class QUrl;

namespace cx {

class MainWindow;

// The maker's web site (Help and tray menus, About box).
inline constexpr char kWebpageUrl[] = "https://www.corvexia.org/";

struct TrayContext {
  Settings* settings = nullptr;
  // Where a "tray.ico" of the user's replaces the built-in icon.
  QString settings_dir;
  std::function<const std::map<TorrentId, TorrentRow>&()> rows;
  std::function<SessionTotals()> totals;
  std::function<void(Command)> send;
  // Runs apply_settings after a rate menu changed a limit.
  std::function<void()> apply_settings;
  // Exit with confirmation.
  std::function<void()> exit;
  std::function<void(const QUrl&)> open_url;
  std::function<StatisticsValues()> statistics;
  // Driven by another program ("/AUTOMATION"): never a tray icon.
  bool automation = false;
  // Whether a tray host is there to hold the icon now; unset: ask Qt. A
  // window hidden without one would leave nothing to click.
  std::function<bool()> tray_available;
};

// show_main_window's modes.
inline constexpr int kShowActivate = 1;
inline constexpr int kHideToTray = 0;
inline constexpr int kToggle = -1;
inline constexpr int kBossKey = -2;

class TrayController : public QObject {
  Q_OBJECT
 public:
  TrayController(MainWindow* window, TrayContext context);
  ~TrayController() override;

  void show_main_window(int mode);
  // Start-up: the window gets its stored rectangle and state; it stays
  // hidden in the tray when it was hidden there at exit or `start_hidden`
  // ("/MINIMIZED", "/AUTOMATION") asks for it, else it is shown maximised
  // or normal as stored.
  void show_at_start(const WindowPlacement& placement, bool start_hidden);
  // The placement to store now (the rectangle of `previous` is kept unless
  // the window is in its normal state).
  WindowPlacement placement(const WindowPlacement& previous) const;
  // Adds, changes or removes the icon and sets its tip; shows `balloon`.
  void update_tray(const std::optional<Balloon>& balloon = std::nullopt);
  // Any thread.
  void post_balloon(BalloonEvent event, TorrentId torrent);
  // Activation from the icon (single or double click as `tray.single_click` says).
  void activate_from_tray();

  QMenu* tray_menu() const { return menu_.get(); }
  // The rate menu of the download (true) or upload part of the status bar.
  QMenu* build_rate_menu(bool download, QWidget* parent);
  void show_statistics();
  void show_about();

  bool icon_visible() const;
  // The window may leave the screen for the tray: a tray host holds the
  // icon, or another program drives the client and shows it again.
  bool can_hide_to_tray() const;
  bool hidden_in_tray() const { return hidden_in_tray_; }
  bool boss_hidden() const { return boss_hidden_; }
  QSystemTrayIcon* icon() const { return icon_; }
  // The last balloon shown (tests and the log).
  const std::optional<Balloon>& last_balloon() const { return last_balloon_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void balloon_now(BalloonEvent event, TorrentId torrent);
  void show_window_now(bool activate);

  MainWindow* window_;
  TrayContext context_;
  QSystemTrayIcon* icon_ = nullptr;
  std::unique_ptr<QMenu> menu_;
  bool hidden_in_tray_ = false;
  bool boss_hidden_ = false;
  QPointer<QWidget> boss_dialog_;
  std::optional<Balloon> last_balloon_;
};

}  // namespace cx
