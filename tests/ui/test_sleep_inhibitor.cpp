// Keeping the machine awake: a stand-in logind on a private session bus
// records the inhibitor requests and hands out a pipe's write end as the
// lock, so the test sees the lock released when the pipe's reader gets its
// end of file.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "ui/sleep_inhibitor.h"

namespace cx {
namespace {

class FakeLogind : public QDBusVirtualObject {
 public:
  std::vector<QStringList> calls;
  int reader = -1;  // the read end of the last lock handed out

  ~FakeLogind() override {
    if (reader >= 0) ::close(reader);
  }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != QLatin1String("org.freedesktop.login1.Manager") || m.member() != QLatin1String("Inhibit")) {
      return false;
    }
    QStringList args;
    for (const QVariant& v : m.arguments()) args << v.toString();
    calls.push_back(args);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    if (reader >= 0) ::close(reader);
    reader = fds[0];
    // The reply carries its own copy; ours is closed at once, so only the
    // client's copy keeps the pipe open.
    bus.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
    ::close(fds[1]);
    return true;
  }
  // True when every write end is closed (the lock was dropped).
  bool released() const {
    pollfd p{reader, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
  }
};

class SleepInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    server = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("fake-logind")));
    client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    ASSERT_TRUE(server->isConnected() && client->isConnected());
    ASSERT_TRUE(server->connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing);
    ASSERT_TRUE(server->registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(server->registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind));
  }
  void TearDown() override {
    if (server) server->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    server.reset();
    client.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    if (daemon.state() != QProcess::NotRunning) {
      daemon.kill();
      daemon.waitForFinished(5000);
    }
  }

  QProcess daemon;
  FakeLogind logind;
  std::unique_ptr<QDBusConnection> server, client;
};

TEST_F(SleepInhibitorTest, HoldsTheLockWhileWantedAndDropsItAfter) {
  SleepInhibitor inhibitor(*client);
  inhibitor.keep_awake(true);
  inhibitor.keep_awake(true);  // a second tick while the request is on its way
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.held(); }, 5000));
  ASSERT_EQ(logind.calls.size(), 1u);
  EXPECT_EQ(logind.calls[0],
            (QStringList{"sleep", "Corvexia", "Torrents are active", "block"}));
  inhibitor.keep_awake(true);
  QTest::qWait(50);
  EXPECT_EQ(logind.calls.size(), 1u) << "one lock for as long as it is wanted";
  EXPECT_FALSE(logind.released());

  inhibitor.keep_awake(false);
  EXPECT_FALSE(inhibitor.held());
  EXPECT_TRUE(logind.released());

  inhibitor.keep_awake(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.held(); }, 5000));
  EXPECT_EQ(logind.calls.size(), 2u);
}

TEST_F(SleepInhibitorTest, AnAnswerThatComesAfterTheWishEndedIsDropped) {
  SleepInhibitor inhibitor(*client);
  inhibitor.keep_awake(true);
  inhibitor.keep_awake(false);  // before logind answered
  ASSERT_TRUE(QTest::qWaitFor([&] { return !logind.calls.empty(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return logind.released(); }, 5000));
  EXPECT_FALSE(inhibitor.held());
}

TEST(SleepInhibitor, WithoutLogindNothingIsHeld) {
  SleepInhibitor inhibitor(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                         QStringLiteral("nowhere")));
  inhibitor.keep_awake(true);
  QTest::qWait(20);
  EXPECT_FALSE(inhibitor.held());
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace cx
