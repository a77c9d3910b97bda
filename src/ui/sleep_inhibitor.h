// Keeping the machine awake while torrents are active: a "sleep" inhibitor
// lock taken from logind over the system bus and held (as the file
// descriptor logind hands out) until it is no longer wanted. Where there is
// no logind, or it refuses, nothing is kept awake and nothing else changes.
//
// Threads: GUI thread. The request is asynchronous, so a slow or missing
// logind never stalls the window.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace cx {

class SleepInhibitor : public QObject {
  Q_OBJECT
 public:
  // `bus`: the system bus in the program; tests pass a private bus.
  explicit SleepInhibitor(QDBusConnection bus, QObject* parent = nullptr);
  ~SleepInhibitor() override;

  // Called by each tick: takes the lock when `wanted` and none is held (or
  // asked for), drops it when not wanted.
  void keep_awake(bool wanted);
  bool held() const { return lock_.isValid(); }

 signals:
  void lock_changed(bool held);

 private:
  QDBusConnection bus_;
  QDBusUnixFileDescriptor lock_;
  bool asking_ = false;
  bool wanted_ = false;
};

}  // namespace cx
