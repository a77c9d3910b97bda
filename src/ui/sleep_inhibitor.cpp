/*
 * Holds a logind sleep inhibitor lock while keep_awake(true) is called and releases it on
 * keep_awake(false). The request is asynchronous: asking_ blocks a second request while one is
 * pending, and wanted_ lets the reply handler drop a lock that is no longer wanted. lock_changed
 * fires only when lock_ is set or cleared.
 */
#include "ui/sleep_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrTorrentsActive = 584;

}  // namespace

SleepInhibitor::SleepInhibitor(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::keep_awake(bool wanted) {
  wanted_ = wanted;
  if (!wanted) {
    if (lock_.isValid()) {
      lock_ = QDBusUnixFileDescriptor();  // closing our copy releases the lock
      emit lock_changed(false);
    }
    return;
  }
  // A held lock, a pending request or a disconnected bus ends the call here; a later call tries
  // again.
  if (lock_.isValid() || asking_ || !bus_.isConnected()) return;
  QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                  QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("Inhibit"));
  // Inhibit takes what, who, why and mode; in "block" mode sleep is held off until the descriptor
  // is closed.
  m << QStringLiteral("sleep") << QStringLiteral("Corvexia") << ui_text(kStrTorrentsActive)
    << QStringLiteral("block");
  asking_ = true;
  // 10000 ms reply timeout. The watcher is parented to this object and deleted after it finishes.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m, 10000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    asking_ = false;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    // On an error or an invalid descriptor nothing is held, so the next keep_awake(true) asks
    // again.
    if (reply.isError() || !reply.value().isValid()) return;
    // Not wanted any more by the time logind answered: the reply's
    // descriptor is dropped here, which releases the lock at once.
    if (!wanted_) return;
    lock_ = reply.value();
    emit lock_changed(true);
  });
}

}  // namespace cx
