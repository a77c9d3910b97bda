// The creation dialog hashing off the GUI thread (result, cancel, refusals),
// the properties dialog answering with the commands of what changed, and
// the search box's URLs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QInputDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "engine/metainfo.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "ui/create_torrent_dialog.h"
#include "ui/input_box.h"
#include "ui/search_box.h"
#include "ui/seeding_time_box.h"
#include "ui/torrent_properties_dialog.h"
#include "ui/ui_text.h"
#include "ui_language.h"

namespace cx {
namespace {

// The engine list is "name|prefix" lines, and the selected index counts only non-empty lines, so
// the blank line after Web leaves Old at index 1. A URL is the prefix plus the trimmed,
// percent-escaped text. It is given only for http or https prefixes and for text shorter than 1024
// characters.
TEST(SearchUrl, OnlyHttpEnginesWithEscapedTextOfRightLength) {
  // The lines mix CRLF endings with a blank line. Entries 2 and 3 carry non-web schemes, and the
  // fifth line has no separator.
  const QString list = QStringLiteral("Web|https://search.example/?q=\r\n\r\nOld|http://old.example/find?t=\r\n"
                                       "Local|file:///etc/passwd?\r\nScript|javascript:alert(1)//\r\nNoBar\r\n");
  struct Case {
    int selected;
    QString text;
    std::optional<QString> url;
  };
  // Worked cases: "  two words  " is trimmed to "two words" and the space becomes %20. In
  // "a&b=c#d", the &, = and # become %26, %3D and %23, so they cannot split or end the query.
  // Index 5 is past the five entries and -1 is before the first. Text that is blank after trimming
  // gives nothing.
  const Case cases[] = {
      {0, QStringLiteral("  two words  "), QStringLiteral("https://search.example/?q=two%20words")},
      {1, QStringLiteral("a&b=c#d"), QStringLiteral("http://old.example/find?t=a%26b%3Dc%23d")},  // empty line not counted
      {2, QStringLiteral("x"), std::nullopt},  // not http or https
      {3, QStringLiteral("x"), std::nullopt},
      {4, QStringLiteral("x"), std::nullopt},  // no "|"
      {5, QStringLiteral("x"), std::nullopt},  // no such engine
      {-1, QStringLiteral("x"), std::nullopt},
      {0, QStringLiteral("   "), std::nullopt},
      {0, QString(1024, QLatin1Char('a')), std::nullopt},
  };
  // The streamed index names the failing case in gtest's output.
  for (const Case& c : cases) EXPECT_EQ(search_url(list, c.selected, c.text), c.url) << c.selected;
  // Together with the 1024-character case, this pins the limit: 1023 characters still give a URL.
  EXPECT_TRUE(search_url(list, 0, QString(1023, QLatin1Char('a'))).has_value());
}

// The opener is replaced so the URL is captured instead of launched. Engine 1 (B) is selected, and
// Return in the edit runs the search with it.
TEST(SearchBox, RunsTheChosenEngineAndHidesTheButtonWithoutEngines) {
  SearchBox box;
  QStringList opened;
  box.set_opener([&](const QString& url) { opened << url; });
  box.set_engines(QStringLiteral("A|https://a.example/?q=\nB|https://b.example/?q="), 1);
  QSignalSpy chosen(&box, &SearchBox::engine_chosen);
  box.edit()->setText(QStringLiteral("cats"));
  QTest::keyClick(box.edit(), Qt::Key_Return);
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://b.example/?q=cats")});
  // An empty engine list hides the search button. isVisibleTo is checked against the box, so the
  // result holds even though the box is never shown.
  box.set_engines(QString(), 0);
  EXPECT_FALSE(box.findChild<QWidget*>(QStringLiteral("search_button"))->isVisibleTo(&box));
}

// Typed text becomes a peer only when it is a dotted IPv4 address with an optional port that fits
// 16 bits. Spaces around either part are allowed, and a missing port gives 0.
TEST(AddPeerBox, AddressAndPortAsTyped) {
  const TorrentId id = static_cast<TorrentId>(3);
  struct Case {
    const char* typed;
    std::optional<std::pair<uint32_t, uint16_t>> peer;
  };
  const Case cases[] = {
      {"10.0.0.2:6881", std::pair<uint32_t, uint16_t>{0x0A000002, 6881}},
      {" 192.168.1.20 : 51413 ", std::pair<uint32_t, uint16_t>{0xC0A80114, 51413}},
      {"127.0.0.1", std::pair<uint32_t, uint16_t>{0x7F000001, 0}},  // no port: 0
      {"1.2.3.4:65536", std::nullopt},
      {"1.2.3.4:x", std::nullopt},
      {"1.2.3:80", std::nullopt},
      {"256.1.1.1:80", std::nullopt},
      {"host.example:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<cmd::AddPeer> got = add_peer_command(id, QString::fromLatin1(c.typed));
    // ASSERT ends the test on a mismatch. That is why c.peer is dereferenced below only when both
    // sides hold a value.
    ASSERT_EQ(got.has_value(), c.peer.has_value()) << c.typed;
    if (!got) continue;
    EXPECT_EQ(got->id, id);
    EXPECT_EQ(got->ipv4, c.peer->first) << c.typed;
    EXPECT_EQ(got->port, c.peer->second) << c.typed;
  }
}

// ask_add_peer returns the input box and calls the sender only when the box is accepted.
TEST(AddPeerBox, OkSendsTheCommandCancelNothing) {
  std::vector<Command> sent;
  QInputDialog* box = ask_add_peer(nullptr, static_cast<TorrentId>(9), [&](Command c) { sent.push_back(c); });
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Add Peer"));
  box->setTextValue(QStringLiteral("10.1.2.3:7000"));
  // Accepting parses the text and sends exactly one cmd::AddPeer.
  box->accept();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<cmd::AddPeer>(sent[0]).port, 7000);
  QInputDialog* other = ask_add_peer(nullptr, static_cast<TorrentId>(9), [&](Command c) { sent.push_back(c); });
  other->setTextValue(QStringLiteral("10.1.2.3:7000"));
  // Rejecting sends nothing, so the count stays at one.
  other->reject();
  EXPECT_EQ(sent.size(), 1u);
  // Runs pending DeferredDelete events, so any deleteLater on the two boxes takes effect before
  // the test returns.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lines split at LF or CRLF. One or more blank or whitespace-only lines end a tier. A URL already
// seen is dropped, and a tier left empty is dropped with it. Text made from tiers parses back to
// the same tiers.
TEST(TrackerBox, TiersSplitAtEmptyLinesAndRoundTrip) {
  EXPECT_EQ(tracker_box_tiers(QStringLiteral("http://a/ann\r\nhttp://b/ann\n\n \nudp://c:80\n")),
            (TrackerTiers{{u"http://a/ann", u"http://b/ann"}, {u"udp://c:80"}}));
  EXPECT_EQ(tracker_box_tiers(QStringLiteral("http://a/\n\nhttp://a/\n")), (TrackerTiers{{u"http://a/"}}));
  // Only blank lines give no tiers, not an empty tier.
  EXPECT_TRUE(tracker_box_tiers(QStringLiteral("\n\n")).empty());
  const TrackerTiers tiers{{u"http://a/", u"http://b/"}, {u"http://c/"}};
  EXPECT_EQ(tracker_box_tiers(tracker_box_text(tiers)), tiers);
}

// The list the Preferences and a torrent's Properties share.
TEST(SeedingTimeList, ItemsAndTheLastItemNotAboveTheSeconds) {
  // The shared list has 21 choices: index 1 is 5400 s and the last is 345600 s. seeding_time_index
  // picks the last choice not above the seconds. For example, 7300 lies above 7200 (index 2) and
  // below the next choice, so it gives 2. 5399 is below 5400, so it gives 0. Anything at or past
  // 345600, up to UINT32_MAX held in int64, gives 20.
  ASSERT_EQ(seeding_time_choices().size(), 21u);
  EXPECT_EQ(seeding_time_choices()[1], 5400u);
  EXPECT_EQ(seeding_time_choices().back(), 345600u);
  const std::pair<int64_t, int> cases[] = {
      {0, 0}, {5399, 0}, {7200, 2}, {7300, 2}, {345600, 20}, {1 << 30, 20}, {UINT32_MAX, 20},
  };
  for (const auto& [seconds, index] : cases) EXPECT_EQ(seeding_time_index(seconds), index) << seconds;
}

// A row whose values the dialog shows without change. The 10 KiB upload limit shows as "10". A
// download limit of 0 and 0 slots are the defaults. A ratio of 1500 permille shows as 150 in a
// percent box. A seed time of 7200 is choice 2.
TorrentRow properties_row() {
  TorrentRow r;
  r.id = static_cast<TorrentId>(7);
  r.upload_limit = 10 * 1024;
  r.download_limit = 0;
  r.upload_slots = 0;
  r.wanted_ratio = 1500;
  r.wanted_seed_time = 7200;
  r.dht_allowed = true;
  return r;
}

// Commands come from comparing the fields with the row, so a dialog nobody touched sends none.
TEST(TorrentProperties, UntouchedSendsNothing) {
  TorrentPropertiesDialog d(properties_row(), {{u"http://a/"}}, true, {});
  EXPECT_TRUE(d.commands().empty());
  EXPECT_EQ(d.upload_box()->text(), QStringLiteral("10"));
  EXPECT_EQ(d.slots_box()->text(), QString());  // 0: blank, the default
  EXPECT_EQ(d.seed_time_box()->currentIndex(), 2);
}

// Every field is changed. commands() must fold them into one SetLimits, then SetSuperSeeding, then
// one SetTorrentOptions holding trackers, DHT, seeding and program.
TEST(TorrentProperties, ChangesBecomeTheirCommands) {
  TorrentPropertiesDialog d(properties_row(), {{u"http://a/"}}, true, {});
  // Text that is not a number reads as 0. That differs from 10240, so an upload limit of 0 is
  // sent.
  d.upload_box()->setText(QStringLiteral("abc"));  // not a number: 0
  // The box is in kB: 20 becomes 20 * 1024 = 20480 bytes.
  d.download_box()->setText(QStringLiteral("20"));
  d.slots_box()->setText(QStringLiteral("4"));
  d.super_seeding_box()->setChecked(true);
  d.tracker_box()->setPlainText(QStringLiteral("http://a/\n\nhttp://b/"));
  d.override_box()->setChecked(true);
  // The ratio box is in percent: 250 becomes 2500 permille.
  d.ratio_box()->setText(QStringLiteral("250"));
  // Choice 1 is 5400 s.
  d.seed_time_box()->setCurrentIndex(1);
  d.dht_box()->setChecked(false);
  // The program text is trimmed before it is sent.
  d.run_box()->setEditText(QStringLiteral(" /usr/bin/notify-send %N "));
  const std::vector<Command> out = d.commands();
  ASSERT_EQ(out.size(), 3u);
  const auto& limits = std::get<cmd::SetLimits>(out[0]);
  EXPECT_EQ(limits.upload, 0u);
  EXPECT_EQ(limits.download, 20u * 1024);
  EXPECT_EQ(limits.upload_slots, 4u);
  EXPECT_TRUE(std::get<cmd::SetSuperSeeding>(out[1]).on);
  const auto& o = std::get<cmd::SetTorrentOptions>(out[2]);
  EXPECT_EQ(o.id, static_cast<TorrentId>(7));
  EXPECT_EQ(o.trackers, (TrackerTiers{{u"http://a/"}, {u"http://b/"}}));
  EXPECT_EQ(o.dht, false);
  // seeding is present because the override box was checked.
  ASSERT_TRUE(o.seeding.has_value());
  EXPECT_TRUE(o.seeding->override_global);
  EXPECT_EQ(o.seeding->ratio_permille, 2500u);
  EXPECT_EQ(o.seeding->seed_time, 5400u);
  EXPECT_EQ(o.run_program, std::u16string(u"/usr/bin/notify-send %N"));
}

// The DHT box is disabled for a private torrent and when the third argument says DHT is off
// globally.
TEST(TorrentProperties, DhtFixedForPrivateTorrentsAndWhenOffGlobally) {
  TorrentRow r = properties_row();
  r.is_private = true;
  TorrentPropertiesDialog priv(r, {}, true, {});
  EXPECT_FALSE(priv.dht_box()->isEnabled());
  TorrentPropertiesDialog off(properties_row(), {}, false, {});
  EXPECT_FALSE(off.dht_box()->isEnabled());
  // setChecked still changes a disabled box in code, yet commands() ignores it and sends nothing.
  off.dht_box()->setChecked(false);
  EXPECT_TRUE(off.commands().empty());
}

// Each test gets its own directory from mkdtemp, removed in TearDown. ask records each question
// and answers yes. tell records each message instead of showing it.
class CreateDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/cx-create-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    dialog_.set_ask([this](const QString& q) {
      asked << q;
      return true;
    });
    dialog_.set_tell([this](const QString& m) { told << m; });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Byte i is i * 7 truncated to char, so the content varies along the file instead of being one
  // repeated byte.
  std::string file(const std::string& name, size_t size) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
    return path;
  }
  // Runs the event loop while polling busy() for up to 20 s, so results from the hashing thread
  // can reach the dialog. Returns false on timeout.
  bool wait_idle() {
    return QTest::qWaitFor([this] { return !dialog_.busy(); }, 20000);
  }

  std::string dir_;
  // The tracker text the dialog starts with; an http tracker means no question is asked.
  CreateTorrentDialog dialog_{QStringLiteral("http://tracker.example/announce")};
  QStringList asked, told;
};

// create returns at once while hashing runs elsewhere. During that time the source box is disabled
// and Close reads Cancel. Afterwards, the file loads back with 100 * 1024 bytes and 32768-byte
// pieces. seed_requested carries the torrent path and the directory holding the source.
TEST_F(CreateDialogTest, HashesOffTheGuiThreadWritesAndAsksToSeed) {
  const std::string source = file("data.bin", 100 * 1024);
  dialog_.source_box()->setText(QString::fromStdString(source));
  dialog_.seed_box()->setChecked(true);
  QSignalSpy seed(&dialog_, &CreateTorrentDialog::seed_requested);
  QSignalSpy trackers(&dialog_, &CreateTorrentDialog::trackers_used);
  const QString out = QString::fromStdString(dir_ + "/data.torrent");
  dialog_.create(out);
  EXPECT_TRUE(dialog_.busy());
  EXPECT_FALSE(dialog_.source_box()->isEnabled());
  EXPECT_EQ(dialog_.close_button()->text(), QStringLiteral("&Cancel"));
  // ASSERT stops here so a file from an unfinished hash is never inspected.
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(asked.isEmpty());  // an http tracker: no question
  EXPECT_TRUE(told.isEmpty()) << told.join(';').toStdString();
  EXPECT_EQ(dialog_.close_button()->text(), QStringLiteral("&Close"));
  EXPECT_TRUE(dialog_.source_box()->isEnabled());
  Metainfo m;
  ASSERT_EQ(load_torrent_file(u16(out), m), MetainfoError::kOk);
  EXPECT_EQ(m.total_size, 100u * 1024);
  EXPECT_EQ(m.piece_length, 32768u);
  EXPECT_EQ(m.trackers, (TrackerTiers{{u"http://tracker.example/announce"}}));
  // One seed request, because the seed box was checked.
  ASSERT_EQ(seed.count(), 1);
  EXPECT_EQ(seed.at(0).at(0).toString(), out);
  EXPECT_EQ(seed.at(0).at(1).toString(), QString::fromStdString(dir_));
  EXPECT_EQ(trackers.count(), 1);
}

// A 1 GiB file keeps the hashing busy long enough for the click to land. A cancel leaves no file
// and no message, sets progress to 0 and leaves the dialog enabled.
TEST_F(CreateDialogTest, CancelLeavesTheDialogIdleWithoutAMessage) {
  const std::string source = dir_ + "/big.bin";
  // Creates an empty file. resize_file then extends it without writing data.
  std::ofstream(source).close();
  std::filesystem::resize_file(source, uint64_t{1} << 30);  // sparse: read as zeros
  dialog_.source_box()->setText(QString::fromStdString(source));
  const QString out = QString::fromStdString(dir_ + "/big.torrent");
  dialog_.create(out);
  ASSERT_TRUE(dialog_.busy());
  // While busy, the close button acts as Cancel.
  dialog_.close_button()->click();  // "&Cancel"
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(told.isEmpty());
  EXPECT_FALSE(file_exists(u16(out)));
  EXPECT_EQ(dialog_.progress_bar()->value(), 0);
  EXPECT_TRUE(dialog_.isEnabled());
}

// The tracker box is empty, so each create first asks about the tracker; the recorded answer is
// yes. Each attempt is then refused on the source with one message: an empty name, a missing path,
// or zero bytes. Hashing never starts.
TEST_F(CreateDialogTest, RefusalsAreMessagesAndNoTrackerIsAsked) {
  dialog_.tracker_box()->setPlainText(QString());
  struct Case {
    std::string source;
    QString starts;
  };
  const Case cases[] = {
      {"", QStringLiteral("Please enter the name of a file or directory.")},
      {dir_ + "/missing", QStringLiteral("The file or directory '")},
      {file("empty.bin", 0), QStringLiteral("The size of the selected data is 0 bytes.")},
  };
  // told is cleared each round, so a size of 1 counts only this attempt's message.
  for (const Case& c : cases) {
    told.clear();
    dialog_.source_box()->setText(QString::fromStdString(c.source));
    dialog_.create(QString::fromStdString(dir_ + "/x.torrent"));
    // A refusal happens inside create, so the dialog is never busy.
    EXPECT_FALSE(dialog_.busy());
    ASSERT_EQ(told.size(), 1) << c.source;
    EXPECT_TRUE(told.front().startsWith(c.starts)) << told.front().toStdString();
  }
  // Each attempt asked about the missing tracker first; answering No stops
  // before the source is read.
  EXPECT_EQ(asked.size(), 3);
  // Answering No stops before the source is checked. The source is still the empty file from the
  // last case, yet no message follows.
  dialog_.set_ask([](const QString&) { return false; });
  told.clear();
  dialog_.create(QString::fromStdString(dir_ + "/x.torrent"));
  EXPECT_TRUE(told.isEmpty());
}


// The question about very many files is the string table's entry, so the
// wording of a language file is what the box asks.
TEST_F(CreateDialogTest, TheManyFilesQuestionIsTheTablesText) {
  // Each entry pairs the English question with its translation. The escaped \r\n inside an entry
  // become real line breaks in the text asked.
  const test::OverrideFile lang(
      "The directory you have selected contains more than 1000 files. The resulting .torrent will get very large. "
      "A better idea is to put the files into a compressed file and then share that file.\\r\\n\\r\\n"
      "Do you want to continue anyway?\r\nMehr als 1000 Dateien.\\r\\nTrotzdem weiter?\r\n");
  // Every English line matched an entry of the string table.
  ASSERT_EQ(lang.unknown(), 0u);
  std::filesystem::create_directory(dir_ + "/many");
  // Makes 1001 files, one more than the 1000 the question names.
  for (int i = 0; i <= 1000; ++i) std::ofstream(dir_ + "/many/f" + std::to_string(i)).put('x');
  dialog_.set_ask([this](const QString& q) {
    asked << q;
    return false;
  });
  dialog_.source_box()->setText(QString::fromStdString(dir_ + "/many"));
  dialog_.create(QString::fromStdString(dir_ + "/many.torrent"));
  // Waits in case the count went on after create returned. After the No answer, the dialog must
  // end idle.
  ASSERT_TRUE(wait_idle());
  // The question asked is the translated entry, not the built-in English.
  EXPECT_EQ(asked, QStringList{QStringLiteral("Mehr als 1000 Dateien.\r\nTrotzdem weiter?")});
  EXPECT_TRUE(told.isEmpty());  // stopped by the answer: nothing more to say
  EXPECT_FALSE(file_exists(u16(QString::fromStdString(dir_ + "/many.torrent"))));
}

}  // namespace
}  // namespace cx
