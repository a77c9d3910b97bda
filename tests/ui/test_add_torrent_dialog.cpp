// The "Add new torrent" dialog: its size line and file check boxes, the
// folder history, and its choices reaching a real session as commands
// through the add flow.
#include "ui/add_torrent_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "../app/app_fixture.h"
#include "app/app_core.h"
#include "config/settings_file.h"
#include "foundation/text_encoding.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// A three-file multi-file request named album with start on; the file sizes are 1000, 2000 and 24
// bytes.
AddDialogRequest three_files() {
  AddDialogRequest r;
  r.name = u"album";
  r.multi_file = true;
  r.files = {{u"a.flac", 1000}, {u"b.flac", 2000}, {u"cover.jpg", 24}};
  r.start = true;
  return r;
}

// Each case passes the history oldest first and the folder being used, and expects the new
// history, with the newest last.
TEST(LocationHistory, NewestLastEqualFoldersMovedOldestDroppedWhenFull) {
  struct Case {
    std::vector<std::u16string> before;
    std::u16string folder;
    std::vector<std::u16string> after;
  };
  std::vector<std::u16string> full;
  // full holds /d0 to /d15, 16 entries: enough that one more folder pushes one out.
  for (int i = 0; i < 16; ++i) full.push_back(u"/d" + decode_utf8(std::to_string(i)));
  // Pushing a new folder onto a full history drops /d0 and appends /new.
  std::vector<std::u16string> full_pushed(full.begin() + 1, full.end());
  full_pushed.push_back(u"/new");
  // Pushing /D3 removes the entry equal to it without regard to case, /d3 at index 3, and appends
  // the new spelling, so the length stays 16.
  std::vector<std::u16string> full_moved = full;
  full_moved.erase(full_moved.begin() + 3);
  full_moved.push_back(u"/D3");
  const Case cases[] = {
      {{}, u"/a", {u"/a"}},
      {{u"/a", u"/b"}, u"/c", {u"/a", u"/b", u"/c"}},
      {{u"/a", u"/b", u"/c"}, u"/A", {u"/b", u"/c", u"/A"}},  // equal without regard to case: moved
      {full, u"/new", full_pushed},                         // full: the oldest goes
      {full, u"/D3", full_moved},                           // full but equal: nothing else goes
  };
  for (const Case& c : cases) EXPECT_EQ(push_location_history(c.before, c.folder), c.after) << wide_to_utf8(c.folder);
}

// History comes in oldest first as {/old, /new}, and the box lists it newest first, each folder
// with the torrent's name added.
TEST(AddTorrentDialog, OffersHistoryNewestFirstAndCountsOnlyCheckedFiles) {
  AddTorrentDialog d(three_files(), {u"/old", u"/new"}, u"/home/x/Downloads", {}, nullptr);
  // With a history present the default folder is not offered, so there are exactly two entries.
  ASSERT_EQ(d.location_box()->count(), 2);
  EXPECT_EQ(d.location_box()->currentText(), QStringLiteral("/new/album"));
  EXPECT_EQ(d.location_box()->itemText(1), QStringLiteral("/old/album"));
  EXPECT_TRUE(d.start_box()->isChecked());
  EXPECT_FALSE(d.seeding_box()->isChecked());
  const QString all = d.size_text();
  // With every file checked the size line shows only the checked size, with no "(of …)" part.
  EXPECT_FALSE(all.contains(QStringLiteral("(of")));

  d.file_list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  // Unchecking b.flac makes the line end with the total, the earlier text, in "(of …)".
  EXPECT_TRUE(d.size_text().endsWith(QStringLiteral("(of ") + all + QLatin1Char(')'))) << d.size_text().toStdString();
  // Priority 8 marks a wanted file and 0 a skipped one, in file order.
  EXPECT_EQ(d.choices().file_priorities, (std::vector<uint8_t>{8, 0, 8}));

  d.check_all(false);
  EXPECT_EQ(d.choices().file_priorities, (std::vector<uint8_t>{0, 0, 0}));
  // check_selected affects only selected rows; here only cover.jpg becomes wanted.
  d.file_list()->topLevelItem(2)->setSelected(true);
  d.check_selected(true);
  EXPECT_EQ(d.choices().file_priorities, (std::vector<uint8_t>{0, 0, 8}));
  d.check_all(true);
  EXPECT_TRUE(d.choices().file_priorities.empty());  // every file wanted: nothing to send
  EXPECT_EQ(d.size_text(), all);
}

TEST(AddTorrentDialog, EmptyHistoryOffersTheDefaultFolderAndNamesAreShownPlain) {
  AddDialogRequest r = three_files();
  r.name = u"<b>x</b>\n";
  r.files = {{u"<i>f</i>", 5}};
  // The labels list has an empty entry between films and tv.
  AddTorrentDialog d(r, {}, u"/home/x/Downloads", {QStringLiteral("films"), QString(), QStringLiteral("tv")}, nullptr);
  EXPECT_EQ(d.location_box()->count(), 1);
  // With no history the only entry is the default folder with a subfolder for the torrent; the
  // name here holds markup and a newline, so only the prefix is checked.
  EXPECT_TRUE(d.location_box()->currentText().startsWith(QStringLiteral("/home/x/Downloads/")));
  // Markup in a file name appears as literal text, not rendered.
  EXPECT_EQ(d.file_list()->topLevelItem(0)->text(0), QStringLiteral("<i>f</i>"));
  EXPECT_EQ(d.label_box()->findText(QStringLiteral("tv")), 3);  // "", films, divider, tv
}

// Writes a torrent of three files under `dir` (data included, so a check
// finds them) and returns its path.
std::string make_three_file_torrent(const std::string& dir) {
  // 20000 + 30000 + 5000 = 55000 bytes, each file filled with its name's first letter, written
  // under src/trio so a seeding add from src finds the data.
  const std::vector<std::pair<std::string, size_t>> files = {{"a.bin", 20000}, {"b.bin", 30000}, {"c.bin", 5000}};
  std::filesystem::create_directories(dir + "/src/trio");
  std::string all;
  BValue list = BValue::list();
  // Each file entry is a dict with its length and a one-element path list.
  for (const auto& [name, size] : files) {
    std::string data(size, static_cast<char>(name[0]));
    std::ofstream(dir + "/src/trio/" + name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    all += data;
    BValue f = BValue::dict();
    f.insert("length").set_integer(static_cast<int64_t>(size));
    BValue path = BValue::list();
    path.append().set_string(name);
    f.insert("path") = std::move(path);
    list.append() = std::move(f);
  }
  std::string pieces;
  // Each piece hash is the SHA-1 of a kPiece slice of all files laid end to end; substr clamps, so
  // the last slice may be shorter.
  for (size_t off = 0; off < all.size(); off += kPiece) {
    const Sha1Digest d = sha1(std::string_view(all).substr(off, kPiece));
    pieces.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  BValue info = BValue::dict();
  info.insert("files") = std::move(list);
  info.insert("name").set_string("trio");
  info.insert("piece length").set_integer(kPiece);
  info.insert("pieces").set_string(pieces);
  BValue top = BValue::dict();
  top.insert("info") = std::move(info);
  const std::string path = dir + "/trio.torrent";
  const std::string bytes = bencode(top);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A host whose add dialog is the real one; the test clicks in it.
class DialogHost final : public Host {
 public:
  // All other prompts are answered at once with fixed answers: ignore a file in use, take the
  // default answer, choose no location. The add flow never waits on them.
  InUseAnswer ask_abort_retry_ignore(std::u16string_view) override { return InUseAnswer::kIgnore; }
  void show_warning(std::u16string_view) override {}
  void sleep_ms(uint32_t) override {}
  // The callback runs before ask returns, with the default answer d.
  void ask(std::u16string_view, Buttons, Answer d, std::function<void(Answer)> answered) override { answered(d); }
  void log(std::u16string_view) override {}
  void choose_location(std::u16string_view, bool, std::u16string_view,
                       std::function<void(std::optional<std::u16string>)> chosen) override {
    chosen(std::nullopt);
  }
  // Builds the real dialog with the single history folder. open() returns at once, so the flow
  // waits until the test closes the dialog; then finished reports choices() if accepted and
  // nullopt otherwise.
  void show_add_dialog(const AddDialogRequest& r, std::function<void(std::optional<AddChoices>)> chosen) override {
    dialog = std::make_unique<AddTorrentDialog>(r, std::vector<std::u16string>{folder}, u"/unused", QStringList{});
    // The dialog is the connection's context, so the connection ends when the dialog is destroyed.
    QObject::connect(dialog.get(), &QDialog::finished, dialog.get(), [this, chosen](int result) {
      chosen(result == QDialog::Accepted ? std::optional<AddChoices>(dialog->choices()) : std::nullopt);
    });
    dialog->open();
  }
  void show_main_window(int) override {}
  void activate() override {}

  // The one history entry, which the dialog offers as folder/<torrent name>; the fixture sets it
  // to its data folder.
  std::u16string folder;
  // Holds the dialog most recently shown so the test can click in it; replacing it destroys the
  // previous one.
  std::unique_ptr<AddTorrentDialog> dialog;
};

class AddDialogFlowTest : public ::testing::Test {
 protected:
  // The settings file is written before AppCore is built, so the core starts with quiet_settings;
  // start must return 0, and one tick runs before the torrent file is made.
  void SetUp() override {
    char tmpl[] = "/tmp/cx-adddlg-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/cfg");
    std::filesystem::create_directories(dir_ + "/data");
    ASSERT_TRUE(save_settings_file(decode_utf8(dir_ + "/cfg"), quiet_settings()));
    host_.folder = decode_utf8(dir_ + "/data");
    core_ = std::make_unique<AppCore>(host_, decode_utf8(dir_ + "/cfg"));
    ASSERT_EQ(core_->start(0), 0);
    core_->tick();
    torrent_ = decode_utf8(make_three_file_torrent(dir_));
  }
  // The dialog goes first, then the core is shut down and destroyed, and only then is the
  // temporary tree removed.
  void TearDown() override {
    host_.dialog.reset();
    if (core_) core_->shutdown();
    core_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs the add flow up to the open dialog; `answer` clicks in it.
  std::optional<AddOutcome> add_with(const std::function<void(AddTorrentDialog&)>& answer) {
    // The answer lambda closes the dialog, and the outcome callback is expected to run during that
    // call, so the outcome is set when returned.
    std::optional<AddOutcome> outcome;
    core_->add_torrent_file(torrent_, 0, std::nullopt, [&](const AddOutcome& o) { outcome = o; });
    EXPECT_FALSE(outcome.has_value());  // the dialog is open: nothing decided yet
    EXPECT_TRUE(host_.dialog && host_.dialog->isVisible());
    if (host_.dialog) answer(*host_.dialog);
    return outcome;
  }

  // The row and the file priorities the session reports for `id`.
  std::pair<TorrentRow, std::vector<uint8_t>> reported(TorrentId id) {
    // on_update captures by reference a local that goes out of scope, so it is cleared again
    // before returning.
    std::optional<TorrentDetails> details;
    core_->on_update = [&](const SessionUpdate& u) {
      if (u.details && u.details->id == id) details = u.details;
    };
    // Watch asks the session to report this torrent's details; each round flushes the session and
    // takes its update until the details arrive or wait_until gives up.
    core_->session().call(cmd::Watch{id});
    wait_until([&] {
      core_->session().call(cmd::Flush{});
      core_->take_update();
      return details.has_value();
    });
    core_->on_update = nullptr;
    // If no details came, the priorities stay empty, and a missing row gives a default TorrentRow,
    // so the test's checks fail instead of crashing.
    std::vector<uint8_t> priorities;
    if (details)
      for (const FileRow& f : details->files) priorities.push_back(f.priority);
    const auto it = core_->rows().find(id);
    return {it == core_->rows().end() ? TorrentRow{} : it->second, priorities};
  }

  std::string dir_;
  DialogHost host_;
  std::unique_ptr<AppCore> core_;
  std::u16string torrent_;
};

// Unchecking b.bin, typing a label with surrounding spaces and turning start off must reach the
// session: the label trimmed, the torrent stopped, saved under the history folder plus the
// torrent's name.
TEST_F(AddDialogFlowTest, UncheckedFilesLabelAndStartReachTheSession) {
  const std::optional<AddOutcome> o = add_with([](AddTorrentDialog& d) {
    d.file_list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    d.label_box()->setEditText(QStringLiteral("  films "));
    d.start_box()->setChecked(false);
    d.accept();
  });
  ASSERT_TRUE(o.has_value());
  ASSERT_NE(o->id, TorrentId::kNone) << wide_to_utf8(o->why);
  const auto [row, priorities] = reported(o->id);
  EXPECT_EQ(row.label, u"films");
  EXPECT_EQ(row.state, TorrentState::kStopped);
  EXPECT_EQ(row.save_path, host_.folder + u"/trio");
  EXPECT_EQ(priorities, (std::vector<uint8_t>{8, 0, 8}));
}

TEST_F(AddDialogFlowTest, StartedWithSkippedFilesAndSeedingFromAnotherFolder) {
  // Open for seeding from the folder that holds the data: no check, complete.
  const std::u16string source = decode_utf8(dir_ + "/src");
  const std::optional<AddOutcome> o = add_with([&](AddTorrentDialog& d) {
    d.location_box()->setEditText(qstr(source + u"/trio"));
    d.file_list()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    d.seeding_box()->setChecked(true);
    d.accept();
  });
  ASSERT_TRUE(o.has_value());
  ASSERT_NE(o->id, TorrentId::kNone) << wide_to_utf8(o->why);
  TorrentRow row;
  std::vector<uint8_t> priorities;
  // The state and completion arrive from the session later, so reported is asked again until the
  // torrent runs and is complete.
  ASSERT_TRUE(wait_until([&] {
    std::tie(row, priorities) = reported(o->id);
    return row.state != TorrentState::kStopped && row.complete;
  })) << static_cast<int>(row.state);
  EXPECT_EQ(row.save_path, source + u"/trio");
  // Only c.bin, unchecked in the dialog, is skipped.
  EXPECT_EQ(priorities, (std::vector<uint8_t>{8, 8, 0}));
}

// A rejected dialog still reports an outcome, with no id, and after taking the session's update no
// row exists.
TEST_F(AddDialogFlowTest, CancelAddsNothing) {
  const std::optional<AddOutcome> o = add_with([](AddTorrentDialog& d) { d.reject(); });
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->id, TorrentId::kNone);
  core_->take_update();
  EXPECT_TRUE(core_->rows().empty());
}

}  // namespace
}  // namespace cx
