// The "Add Torrent from URL" box: what it takes from the clipboard, an
// http(s):// link downloaded with progress, failure and cancel, magnet
// links, and local file names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFile>

#include "ui/add_url_dialog.h"

namespace cx {
namespace {

// add_url_prefill takes the clipboard text whole or not at all: http or https links under 200
// characters and magnet links up to 4096, with the scheme matched without regard to case. Leading
// space, paths and bare schemes give empty text.
TEST(AddUrlPrefill, ShortWebLinksAndMagnetLinks) {
  const QString tail199 = QString(199 - 7, QLatin1Char('a'));
  const QString magnet = QStringLiteral("magnet:?xt=urn:btih:1111111111111111111111111111111111111111");
  // Pads the magnet link to exactly 4096 characters; one more is too long.
  const QString trackers = QString(4096 - magnet.size(), QLatin1Char('t'));
  struct Case {
    QString clip;
    QString expected;
  };
  const Case cases[] = {
      {QStringLiteral("http://host/a.torrent"), QStringLiteral("http://host/a.torrent")},
      {QStringLiteral("HTTP://Host/A.torrent"), QStringLiteral("HTTP://Host/A.torrent")},
      {QStringLiteral("http://") + tail199, QStringLiteral("http://") + tail199},   // 199: taken
      {QStringLiteral("http://") + tail199 + 'b', QString()},                       // 200: not
      {QStringLiteral("https://host/a.torrent"), QStringLiteral("https://host/a.torrent")},
      {QStringLiteral("https://") + tail199, QString()},  // 200
      {magnet, magnet},
      {QStringLiteral("MAGNET:?xt=urn:btih:1"), QStringLiteral("MAGNET:?xt=urn:btih:1")},
      {magnet + trackers, magnet + trackers},  // 4,096: taken
      {magnet + trackers + 't', QString()},
      {QStringLiteral(" http://host/a.torrent"), QString()},
      {QStringLiteral("/home/me/a.torrent"), QString()},
      {QStringLiteral("http:/"), QString()},
      {QString(), QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(add_url_prefill(c.clip), c.expected) << c.clip.toStdString();
}

// A fetch that records its calls; the test plays the network's part.
struct FakeFetch {
  QStringList urls;
  AddUrlDialog::Progress progress;
  AddUrlDialog::Done done;
  AddUrlDialog::Fetch fn() {
    return [this](const QString& url, AddUrlDialog::Progress p, AddUrlDialog::Done d) {
      urls << url;
      progress = std::move(p);
      done = std::move(d);
    };
  }
};

// Members are built in declaration order: fetch before the dialog that takes fetch.fn(), which
// captures fetch's address; then the children found by object name and the spy.
struct Box {
  FakeFetch fetch;
  QStringList told;
  AddUrlDialog dialog{fetch.fn()};
  QLineEdit* edit = dialog.findChild<QLineEdit*>(QStringLiteral("url_edit"));
  QPushButton* ok = dialog.findChild<QPushButton*>(QStringLiteral("url_ok"));
  QPushButton* cancel = dialog.findChild<QPushButton*>(QStringLiteral("url_cancel"));
  QProgressBar* bar = dialog.findChild<QProgressBar*>(QStringLiteral("url_progress"));
  // Each emission holds the chosen path or link and a flag; among these tests the flag is true
  // only for a downloaded file.
  QSignalSpy chosen{&dialog, &AddUrlDialog::torrent_chosen};
  Box() {
    // Messages the dialog would show go into told instead.
    dialog.set_tell([this](const QString& t) { told << t; });
    dialog.show();
  }
};

// The box fills its field from the clipboard when it is built, using the prefill rules above.
TEST(AddUrlDialog, StartsWithClipboardLink) {
  QApplication::clipboard()->setText(QStringLiteral("http://seed.test/x.torrent"));
  Box a;
  EXPECT_EQ(a.edit->text(), QStringLiteral("http://seed.test/x.torrent"));
  QApplication::clipboard()->setText(QStringLiteral("not a link"));
  Box b;
  EXPECT_TRUE(b.edit->text().isEmpty());
}

TEST(AddUrlDialog, DownloadShowsProgressAndHandsOverTheFile) {
  Box b;
  // Surrounding spaces are trimmed before the URL is fetched.
  b.edit->setText(QStringLiteral("  http://seed.test/x.torrent "));
  b.ok->click();
  ASSERT_EQ(b.fetch.urls, QStringList{QStringLiteral("http://seed.test/x.torrent")});
  EXPECT_FALSE(b.edit->isEnabled());
  EXPECT_FALSE(b.ok->isEnabled());
  EXPECT_TRUE(b.dialog.downloading());
  b.fetch.progress(40);
  EXPECT_EQ(b.bar->value(), 40);
  b.ok->click();  // no second download while one runs
  EXPECT_EQ(b.fetch.urls.size(), 1);
  // A path with an empty error hands the file on, accepts the dialog and shows no message.
  b.fetch.done(QStringLiteral("/tmp/x.torrent"), QString());
  ASSERT_EQ(b.chosen.size(), 1);
  EXPECT_EQ(b.chosen[0][0].toString(), QStringLiteral("/tmp/x.torrent"));
  EXPECT_TRUE(b.chosen[0][1].toBool());
  EXPECT_EQ(b.dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(b.told.isEmpty());
}

// Magnet links are handed on as they are; https:// links are fetched like
// http:// ones (the fetch says when it cannot), never looked for as files.
TEST(AddUrlDialog, MagnetAndHttpsLinksAreNotFileNames) {
  // The leading space is trimmed and the magnet link is emitted unchanged, without any fetch.
  const QString magnet = QStringLiteral("magnet:?xt=urn:btih:1111111111111111111111111111111111111111&dn=a");
  Box m;
  m.edit->setText(QStringLiteral(" ") + magnet);
  m.ok->click();
  ASSERT_EQ(m.chosen.size(), 1);
  EXPECT_EQ(m.chosen[0][0].toString(), magnet);
  EXPECT_FALSE(m.chosen[0][1].toBool());
  EXPECT_EQ(m.dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(m.told.isEmpty());
  EXPECT_TRUE(m.fetch.urls.isEmpty());

  Box h;
  h.edit->setText(QStringLiteral("HTTPS://seed.test/x.torrent"));
  h.ok->click();
  EXPECT_EQ(h.fetch.urls, QStringList{QStringLiteral("HTTPS://seed.test/x.torrent")});
  // A failed https fetch reports its error text in the message, as for http.
  h.fetch.done(QString(), QStringLiteral("no TLS"));
  EXPECT_EQ(h.told, QStringList{QStringLiteral("Error 'no TLS' while downloading URL.")});
  EXPECT_TRUE(h.chosen.isEmpty());
}

// After a failure the bar goes back to 0, the field and OK are enabled again and the box stays
// open; a second click starts a new fetch.
TEST(AddUrlDialog, FailureWarnsResetsAndAllowsAnotherTry) {
  Box b;
  b.edit->setText(QStringLiteral("http://seed.test/x.torrent"));
  b.ok->click();
  b.fetch.progress(70);
  b.fetch.done(QString(), QStringLiteral("404 Not Found"));
  EXPECT_EQ(b.told, QStringList{QStringLiteral("Error '404 Not Found' while downloading URL.")});
  EXPECT_EQ(b.bar->value(), 0);
  EXPECT_TRUE(b.edit->isEnabled());
  EXPECT_TRUE(b.ok->isEnabled());
  EXPECT_TRUE(b.dialog.isVisible());
  EXPECT_TRUE(b.chosen.isEmpty());
  b.ok->click();
  EXPECT_EQ(b.fetch.urls.size(), 2);
}

// Cancel while downloading abandons the download but keeps the box; later progress and completion
// from it are ignored. Cancel with nothing running closes the box as rejected.
TEST(AddUrlDialog, CancelDuringDownloadKeepsTheBoxAndDropsTheLateResult) {
  Box b;
  b.edit->setText(QStringLiteral("http://seed.test/x.torrent"));
  b.ok->click();
  b.fetch.progress(10);
  b.cancel->click();
  EXPECT_TRUE(b.dialog.isVisible());
  EXPECT_FALSE(b.dialog.downloading());
  EXPECT_TRUE(b.edit->isEnabled());
  EXPECT_TRUE(b.ok->isEnabled());
  EXPECT_EQ(b.bar->value(), 0);
  b.fetch.progress(90);  // the abandoned download still reports
  b.fetch.done(QStringLiteral("/tmp/x.torrent"), QString());
  EXPECT_EQ(b.bar->value(), 0);
  EXPECT_TRUE(b.chosen.isEmpty());
  EXPECT_TRUE(b.dialog.isVisible());
  b.cancel->click();  // nothing running: closes
  EXPECT_FALSE(b.dialog.isVisible());
  EXPECT_EQ(b.dialog.result(), QDialog::Rejected);
}

// Closing the box also abandons the download, so its later completion emits nothing.
TEST(AddUrlDialog, ClosingAbandonsTheDownload) {
  Box b;
  b.edit->setText(QStringLiteral("http://seed.test/x.torrent"));
  b.ok->click();
  b.dialog.close();
  EXPECT_FALSE(b.dialog.isVisible());
  b.fetch.done(QStringLiteral("/tmp/x.torrent"), QString());
  EXPECT_TRUE(b.chosen.isEmpty());
}

// The dialog is deleted while the fetch still holds its callbacks; calling them afterwards must do
// nothing. SUCCEED marks that the test got through.
TEST(AddUrlDialog, CompletionAfterTheBoxIsGoneIsDropped) {
  FakeFetch fetch;
  auto* dialog = new AddUrlDialog(fetch.fn());
  dialog->findChild<QLineEdit*>(QStringLiteral("url_edit"))->setText(QStringLiteral("http://seed.test/x.torrent"));
  dialog->findChild<QPushButton*>(QStringLiteral("url_ok"))->click();
  delete dialog;
  fetch.progress(50);
  fetch.done(QStringLiteral("/tmp/x.torrent"), QString());  // must not touch the deleted box
  SUCCEED();
}

// Text that is not a link is taken as a local path and never fetched. A missing file gives an
// "Unable to find" message, a folder is refused too, and an existing file is chosen with the flag
// off, closing the box.
TEST(AddUrlDialog, OtherTextIsALocalFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("here.torrent"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  Box b;
  b.edit->setText(dir.filePath(QStringLiteral("missing.torrent")));
  b.ok->click();
  EXPECT_EQ(b.told, QStringList{QStringLiteral("Unable to find '%1'.").arg(dir.filePath(QStringLiteral("missing.torrent")))});
  EXPECT_TRUE(b.dialog.isVisible());
  b.edit->setText(dir.path());  // a folder is not a file
  b.ok->click();
  EXPECT_EQ(b.told.size(), 2);
  EXPECT_TRUE(b.fetch.urls.isEmpty());
  b.edit->setText(file);
  b.ok->click();
  ASSERT_EQ(b.chosen.size(), 1);
  EXPECT_EQ(b.chosen[0][0].toString(), file);
  EXPECT_FALSE(b.chosen[0][1].toBool());
  EXPECT_FALSE(b.dialog.isVisible());
}

}  // namespace
}  // namespace cx
