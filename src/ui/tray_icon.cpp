/*
 * Runs the tray icon and the hiding and showing of the main window. TrayController owns the icon
 * and its menu and filters the window's close and minimize events. Every show or hide goes through
 * show_main_window, which keeps two flags: hidden_in_tray_ for a window hidden to the tray, and
 * boss_hidden_ for one hidden by the boss key. After each change, update_tray recomputes icon
 * visibility and tooltip from those flags and the settings. It also builds the status bar rate
 * menus, queues completion balloons, and opens the statistics and About boxes.
 */
#include "ui/tray_icon.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWindowStateChangeEvent>

#include "ui/main_window.h"
#include "ui/tray_about_box.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrHideShow = 519, kStrPauseAll = 520, kStrResumeAll = 521, kStrWebpage = 522, kStrExit = 518;
constexpr size_t kDownloadPart = 4, kUploadPart = 5;

}  // namespace

TrayController::TrayController(MainWindow* window, TrayContext context)
    : QObject(window), window_(window), context_(std::move(context)) {
  icon_ = new QSystemTrayIcon(this);
  // A tray.ico in the settings directory replaces the icon, but only if it loads with at least one
  // size. Otherwise the window icon is used, or a standard arrow when that is null.
  const QString custom = context_.settings_dir.isEmpty() ? QString() : context_.settings_dir + QStringLiteral("/tray.ico");
  const QIcon user = (!custom.isEmpty() && QFile::exists(custom)) ? QIcon(custom) : QIcon();
  if (!user.isNull() && !user.availableSizes().isEmpty()) {
    icon_->setIcon(user);
  } else {
    icon_->setIcon(window_->windowIcon().isNull() ? QApplication::style()->standardIcon(QStyle::SP_ArrowDown)
                                                  : window_->windowIcon());
  }
  // The menu has no parent, so the unique_ptr owns it; setContextMenu does not take ownership.
  menu_ = std::make_unique<QMenu>();
  menu_->addAction(ui_text(kStrHideShow), this, [this] { show_main_window(kToggle); });
  menu_->addSeparator();
  menu_->addAction(ui_text(kStrPauseAll), this, [this] { context_.send(cmd::PauseAll{}); });
  menu_->addAction(ui_text(kStrResumeAll), this, [this] { context_.send(cmd::UnpauseAll{}); });
  menu_->addSeparator();
  menu_->addAction(ui_text(kStrWebpage), this, [this] {
    if (context_.open_url) context_.open_url(QUrl(QString::fromLatin1(kWebpageUrl)));
  });
  menu_->addSeparator();
  menu_->addAction(ui_text(kStrExit), this, [this] {
    if (context_.exit) context_.exit();
  });
  icon_->setContextMenu(menu_.get());
  // Before the menu opens: the window comes to the front, as the menu's
  // commands act on what it shows.
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
    if (window_->isVisible()) window_->raise();
  });
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // The single-click setting chooses which activation acts, a plain click when on and a double
    // click when off; the other kind is ignored.
    const bool single = context_.settings->get_bool(SettingId::kTraySingleClick);
    if ((r == QSystemTrayIcon::Trigger && single) || (r == QSystemTrayIcon::DoubleClick && !single)) {
      activate_from_tray();
    }
  });
  // Lets eventFilter intercept the window's close and state changes.
  window_->installEventFilter(this);

  // Right-click on the status bar's rate parts: the rate menus.
  for (const size_t part : {kDownloadPart, kUploadPart}) {
    QLabel* label = window_->status_parts()[part];
    if (label == nullptr) continue;
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(label, &QLabel::customContextMenuRequested, this, [this, label, part](const QPoint& at) {
      QMenu* m = build_rate_menu(part == kDownloadPart, label);
      // A fresh menu is built for each right-click so it reflects the current limit, and it
      // deletes itself once closed.
      m->setAttribute(Qt::WA_DeleteOnClose);
      m->popup(label->mapToGlobal(at));
    });
  }
  update_tray();
}

TrayController::~TrayController() {
  if (window_ != nullptr) window_->removeEventFilter(this);
}

bool TrayController::icon_visible() const { return icon_->isVisible(); }

bool TrayController::can_hide_to_tray() const {
  if (context_.automation) return true;
  return context_.tray_available ? context_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayController::update_tray(const std::optional<Balloon>& balloon) {
  // Applies only to a tray hide, not to a boss-key hide, which is meant to leave nothing visible.
  if (hidden_in_tray_ && !boss_hidden_ && !can_hide_to_tray()) {
    // The tray host went away with the icon: the window comes back, as
    // nothing would be left to click.
    hidden_in_tray_ = false;
    show_window_now(false);
  }
  // The icon is hidden under automation and while boss-hidden. Otherwise it is shown if the
  // setting asks for it or the window is in the tray, since the icon is then the only way back.
  const bool wanted = !context_.automation && !boss_hidden_ && (context_.settings->get_bool(SettingId::kTrayShow) || hidden_in_tray_);
  if (wanted) {
    const SessionTotals t = context_.totals ? context_.totals() : SessionTotals{};
    icon_->setToolTip(tray_tip(window_->windowTitle(), context_.rows ? tray_counts(context_.rows()) : TrayCounts{},
                               t.download_rate, t.upload_rate));
  }
  icon_->setVisible(wanted);
  if (balloon) {
    // The balloon is stored even when the icon is hidden and cannot show it.
    last_balloon_ = balloon;
    if (wanted) {
      icon_->showMessage(balloon->title, balloon->text,
                         balloon->error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information, kBalloonTimeoutMs);
    }
  }
}

void TrayController::post_balloon(BalloonEvent event, TorrentId torrent) {
  // Queued, so the balloon is built later from this object's event loop rather than inside the
  // caller.
  QMetaObject::invokeMethod(this, [this, event, torrent] { balloon_now(event, torrent); }, Qt::QueuedConnection);
}

void TrayController::balloon_now(BalloonEvent event, TorrentId torrent) {
  // New-version balloons ignore the completion setting and need no torrent row.
  if (event == BalloonEvent::kNewVersion) {
    update_tray(balloon_for(event, {}, {}));
    return;
  }
  if (!context_.settings->get_bool(SettingId::kNotifyComplete) || !context_.rows) return;
  const auto& rows = context_.rows();
  const auto it = rows.find(torrent);
  if (it == rows.end()) return;  // removed before the message came
  update_tray(balloon_for(event, it->second.name, it->second.error));
}

void TrayController::activate_from_tray() {
  // Without a reliable stacking order on every desktop, "among the two
  // top-most windows" is read as: the window is the active one.
  const bool in_front = window_->isVisible() && !window_->isMinimized() && window_->isActiveWindow();
  if (context_.settings->get_bool(SettingId::kTrayActivate) && !in_front) {
    show_main_window(kShowActivate);
  } else {
    show_main_window(kToggle);
  }
}

void TrayController::show_window_now(bool activate) {
  // The attribute is set only for this show and cleared right after, so later shows activate as
  // usual.
  if (!activate) window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
  // A window that was maximized before hiding comes back maximized.
  if (window_->windowState() & Qt::WindowMaximized) {
    window_->showMaximized();
  } else {
    window_->showNormal();
  }
  window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
  if (activate) {
    window_->raise();
    window_->activateWindow();
  }
}

void TrayController::show_main_window(int mode) {
  // Toggle shows the window when it is in the tray, hidden or minimized, and hides it to the tray
  // otherwise.
  if (mode == kToggle) mode = (hidden_in_tray_ || !window_->isVisible() || window_->isMinimized()) ? kShowActivate
                                                                                                   : kHideToTray;
  switch (mode) {
    case kShowActivate:
      boss_hidden_ = false;
      hidden_in_tray_ = false;
      show_window_now(true);
      update_tray();
      break;
    case kHideToTray:
      boss_hidden_ = false;
      if (!can_hide_to_tray()) {
        // No tray to come back from: the window manager keeps it instead.
        hidden_in_tray_ = false;
        window_->showMinimized();
        update_tray();
        break;
      }
      hidden_in_tray_ = true;
      window_->hide();
      update_tray();
      break;
    case kBossKey:
      if (!boss_hidden_) {
        boss_hidden_ = true;
        QWidget* active = QApplication::activeModalWidget();
        if (active == nullptr) active = QApplication::activeWindow();
        // A visible modal dialog, or else the active window if it is not the main one, is
        // remembered and hidden too, so the boss key hides everything the program shows.
        boss_dialog_ = (active != nullptr && active != window_ && active->isVisible()) ? active : nullptr;
        if (boss_dialog_) boss_dialog_->hide();
        window_->hide();
        update_tray();
      } else {
        boss_hidden_ = false;
        // On the second press the window returns only if it was not also in the tray. It is
        // activated only when no dialog is restored, leaving focus to the dialog shown next.
        if (!hidden_in_tray_) show_window_now(!boss_dialog_);
        if (boss_dialog_) boss_dialog_->show();
        boss_dialog_ = nullptr;
        update_tray();
      }
      break;
    default:
      break;
  }
}

void TrayController::show_at_start(const WindowPlacement& placement, bool start_hidden) {
  // Geometry is restored before the show or hide, so the window appears at its saved place.
  restore_placement(*window_, placement);
  if (placement.hidden_in_tray || start_hidden) {
    show_main_window(kHideToTray);
  } else {
    show_main_window(kShowActivate);
  }
}

WindowPlacement TrayController::placement(const WindowPlacement& previous) const {
  return capture_placement(*window_, hidden_in_tray_, previous);
}

QMenu* TrayController::build_rate_menu(bool download, QWidget* parent) {
  auto* menu = new QMenu(parent);
  const SettingId list = download ? SettingId::kGuiDlrateMenu : SettingId::kGuiUlrateMenu;
  const SettingId limit = download ? SettingId::kMaxDlRate : SettingId::kMaxUlRate;
  const int current = context_.settings->get_int(limit);
  auto* group = new QActionGroup(menu);
  for (const RateMenuItem& item : rate_menu_items(qstr(context_.settings->get_text(list)))) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(item.text);
    a->setCheckable(true);
    // The QActionGroup is exclusive, so at most one entry shows a check: the one whose KiB equals
    // the current limit, or none if that limit is not in the list.
    a->setChecked(item.kib == current);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, limit, kib = item.kib] {
      // The new limit is written to the settings first, then applied through apply_settings when
      // one is given.
      context_.settings->set_int(limit, kib);
      if (context_.apply_settings) context_.apply_settings();
    });
  }
  return menu;
}

void TrayController::show_statistics() {
  const StatisticsValues v = context_.statistics ? context_.statistics() : StatisticsValues{};
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Corvexia"), statistics_text(v), QMessageBox::Ok,
                              window_);
  // Plain text, so the statistics are shown as written and never read as rich text.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows the box window-modal and returns at once; WA_DeleteOnClose frees it after it
  // closes.
  box->open();
}

void TrayController::show_about() {
  auto* about = new AboutBox(window_);
  about->setAttribute(Qt::WA_DeleteOnClose);
  connect(about, &AboutBox::webpage_requested, this, [this] {
    if (context_.open_url) context_.open_url(QUrl(QString::fromLatin1(kWebpageUrl)));
  });
  about->open();
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  if (event->type() == QEvent::Close) {
    const Settings& s = *context_.settings;
    if (!s.get_bool(SettingId::kCloseToTray)) return false;  // the window asks to exit
    // The close is ignored so the window stays alive. Without a tray, or with minimize-to-tray
    // set, the window is minimized instead of hidden.
    event->ignore();
    if (s.get_bool(SettingId::kMinimizeToTray) || !can_hide_to_tray()) {
      window_->showMinimized();
    } else {
      show_main_window(kHideToTray);
    }
    return true;
  }
  if (event->type() == QEvent::WindowStateChange && window_->isMinimized() &&
      context_.settings->get_bool(SettingId::kMinimizeToTray) && !boss_hidden_ && can_hide_to_tray()) {
    // After the state change has been handled: hiding inside it confuses
    // some window managers.
    QTimer::singleShot(0, this, [this] {
      // The conditions are checked again because the window may have been restored, or the tray
      // lost, before the timer fired.
      if (window_->isMinimized() && can_hide_to_tray()) show_main_window(kHideToTray);
    });
  }
  return false;
}

}  // namespace cx
