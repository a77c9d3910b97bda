// The application core on a real engine: adding torrents with their rules,
// and the local channel's hand-over and automation records as a second
// process would send them.
#include "app/app_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/app_fixture.h"
#include "config/settings_file.h"
#include "session/session_test_access.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "foundation/bvalue.h"
#include "engine/piece_picker.h"
#include "storage/disk_io.h"

namespace cx {
namespace {

class FakeHost final : public Host {
 public:
  // File-in-use prompts always resolve as Ignore, so no add or removal in these tests waits on a
  // user.
  InUseAnswer ask_abort_retry_ignore(std::u16string_view) override { return InUseAnswer::kIgnore; }
  void show_warning(std::u16string_view m) override { warnings.emplace_back(m); }
  void sleep_ms(uint32_t) override {}
  // Records the question text and replies with `answer` before returning, so the add flow's
  // callback has already run when add_torrent_file returns; the buttons and default answer passed
  // in are ignored.
  void ask(std::u16string_view text, Buttons, Answer, std::function<void(Answer)> answered) override {
    questions.emplace_back(text);
    answered(answer);
  }
  void log(std::u16string_view line) override { logged.emplace_back(line); }
  // Hands back `location` as the chosen folder at once; resetting it plays a cancelled picker,
  // which makes the add report no torrent.
  void choose_location(std::u16string_view, bool, std::u16string_view,
                       std::function<void(std::optional<std::u16string>)> chosen) override {
    chosen(location);
  }
  void show_main_window(int) override {}
  void activate() override {}

  // kNo by default, so an interactive duplicate still resolves to the existing entry; tests set
  // kCancel to refuse a question.
  Answer answer = Answer::kNo;
  std::optional<std::u16string> location;
  std::vector<std::u16string> questions, warnings, logged;
};

// Each test gets a fresh temporary tree with cfg and data folders, a settings file saved before
// the core is built, and a started core that has ticked once; TearDown shuts it down before
// deleting the tree.
class AppCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cx-shell-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/cfg");
    std::filesystem::create_directories(dir_ + "/data");
    Settings s = quiet_settings();
    // Runs before the settings are saved, so a subclass such as AutoloadTest changes what the core
    // reads at start.
    customise(s);
    ASSERT_TRUE(save_settings_file(decode_utf8(dir_ + "/cfg"), s));
    // The picker answers with the data folder, so interactive adds without a directory save under
    // dir_/data.
    host_.location = decode_utf8(dir_ + "/data");
    shell_ = std::make_unique<AppCore>(host_, decode_utf8(dir_ + "/cfg"));
    // start must return 0 here; the second-client test shows it returns 1 when another core
    // already holds the folder.
    ASSERT_EQ(shell_->start(0), 0);
    shell_->tick();  // the first tick
  }
  void TearDown() override {
    // Skipped when a test has already shut down and reset the core itself.
    if (shell_) shell_->shutdown();
    shell_.reset();
    std::filesystem::remove_all(dir_);
  }
  virtual void customise(Settings&) {}

  size_t torrent_count() {
    // Pulls the latest session update into rows() first; without it the count can lag behind adds
    // and removals.
    shell_->take_update();
    return shell_->rows().size();
  }
  // The add flow with a host that answers at once: its outcome's id.
  TorrentId add(std::u16string_view path, uint32_t flags, const std::optional<std::u16string>& dir) {
    std::optional<AddOutcome> got;
    // FakeHost answers synchronously, so `got` is set before this returns; if the flow never
    // reported, the EXPECT fails and kNone is returned.
    shell_->add_torrent_file(path, flags, dir, [&](const AddOutcome& o) { got = o; });
    EXPECT_TRUE(got.has_value());
    return got ? got->id : TorrentId::kNone;
  }
  const TorrentRow& row(TorrentId id) {
    shell_->take_update();
    // A static default row is returned for ids no longer listed, so callers read empty fields
    // instead of dereferencing end().
    static const TorrentRow kNoRow;
    const auto it = shell_->rows().find(id);
    return it == shell_->rows().end() ? kNoRow : it->second;
  }

  // Sends like a second process and serves the message on this thread.
  SendResult send(uint32_t tag, std::vector<uint8_t> payload) {
    const std::string path = local_channel_path(decode_utf8(dir_ + "/cfg"));
    // The payload is captured by copy into the sending thread; this thread keeps serving the
    // channel in 50 ms slices until the answer is ready, because the core only answers inside
    // serve_channel and a bare get() would leave the message unserved until the 3000 ms send gives
    // up.
    auto answer = std::async(std::launch::async, [=] { return send_local_message(path, tag, payload, 3000); });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) shell_->serve_channel(50);
    return answer.get();
  }
  SendResult automation(AutomationRecord r) {
    // Encodes the fixed-size record and sends it under the automation tag.
    const auto bytes = encode_automation_record(r);
    return send(kAutomationTag, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  std::string dir_;
  FakeHost host_;
  std::unique_ptr<AppCore> shell_;
};

TEST_F(AppCoreTest, AddingKeepsOneEntryPerInfoHashAndStoresACopy) {
  const std::u16string file = decode_utf8(make_torrent(dir_, "one.bin", 3 * kPiece));
  const TorrentId first = add(file, 0, std::nullopt);
  ASSERT_NE(first, TorrentId::kNone);
  // The stored copy is the source file's name with .torrent appended inside cfg, and the save path
  // is the picker's data folder plus the torrent name.
  EXPECT_EQ(row(first).torrent_file, decode_utf8(dir_ + "/cfg/one.bin.torrent"));
  EXPECT_TRUE(file_exists(row(first).torrent_file));
  EXPECT_EQ(row(first).save_path, decode_utf8(dir_ + "/data/one.bin"));

  // Silent: the existing torrent, no question. Interactive: the tracker question.
  EXPECT_EQ(add(file, add_flag::kSilent, std::nullopt), first);
  // The silent duplicate returned the existing id without asking anything.
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_EQ(add(file, 0, std::nullopt), first);
  EXPECT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(torrent_count(), 1u);
  // The counter stays at 1, so duplicate adds are not counted.
  EXPECT_EQ(shell_->settings().get_int(SettingId::kTorrentFilesAdded), 1);

  // The stored copy is not copied again when added from the storage folder.
  const std::u16string second = decode_utf8(make_torrent(dir_ + "/cfg", "two.bin", kPiece));
  // A file already inside cfg is used in place, and an explicit directory overrides the picker:
  // the save path becomes elsewhere/two.bin.
  const TorrentId t = add(second, add_flag::kSilent, decode_utf8(dir_ + "/elsewhere"));
  ASSERT_NE(t, TorrentId::kNone);
  EXPECT_EQ(row(t).torrent_file, second);
  EXPECT_EQ(row(t).save_path, decode_utf8(dir_ + "/elsewhere/two.bin"));
}

TEST_F(AppCoreTest, BadFilesAndCancelledLocationsAddNothing) {
  const std::string bad = dir_ + "/bad.torrent";
  // Bytes that are not bencoded make the add fail and log the file name in quotes, then the full
  // path and the reason in parentheses.
  ASSERT_TRUE(write_whole_file(decode_utf8(bad), "not bencoded"));
  EXPECT_EQ(add(decode_utf8(bad), add_flag::kSilent, std::nullopt), TorrentId::kNone);
  ASSERT_FALSE(host_.logged.empty());
  // The documented text, then the full path and the reason.
  EXPECT_EQ(host_.logged.back(), u"Unable to load \"bad.torrent\"! (" + decode_utf8(bad) + u": not bencoded)");
  // The same failure without kSilent also shows the user exactly one warning.
  EXPECT_EQ(add(decode_utf8(bad), 0, std::nullopt), TorrentId::kNone);
  EXPECT_EQ(host_.warnings.size(), 1u);

  host_.location.reset();  // the picker is cancelled
  EXPECT_EQ(add(decode_utf8(make_torrent(dir_, "x.bin", kPiece)), 0, std::nullopt), TorrentId::kNone);

  // Data already in the completed folder, and the user cancels the question.
  Settings& s = shell_->settings();
  // With both folder flags on and the completed folder set to dir_, where make_torrent left y.bin,
  // the core finds finished data and asks before adding; kCancel then adds nothing.
  s.set_bool(SettingId::kDirActiveDownloadFlag, true);
  s.set_text(SettingId::kDirActiveDownload, decode_utf8(dir_ + "/data"));
  s.set_bool(SettingId::kDirCompletedDownloadFlag, true);
  s.set_text(SettingId::kDirCompletedDownload, decode_utf8(dir_));  // holds y.bin
  host_.answer = Answer::kCancel;
  EXPECT_EQ(add(decode_utf8(make_torrent(dir_, "y.bin", kPiece)), 0, std::nullopt), TorrentId::kNone);
  EXPECT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(torrent_count(), 0u);
  // A silent add does not ask and uses the completed data.
  const TorrentId t = add(decode_utf8(dir_ + "/y.bin.torrent"), add_flag::kSilent, std::nullopt);
  ASSERT_NE(t, TorrentId::kNone);
  EXPECT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(row(t).save_path, decode_utf8(dir_ + "/y.bin"));
}

TEST_F(AppCoreTest, AutomationCommands) {
  const std::string file = make_torrent(dir_, "auto.bin", 2 * kPiece);
  AutomationRecord add;
  // Command 2 adds `first` with `second` as the save folder and answers a positive handle; sending
  // it again answers the same handle instead of adding twice.
  add.command = 2;
  add.first = file;
  add.second = dir_;
  SendResult r = automation(add);
  ASSERT_TRUE(r.result);
  const int32_t handle = *r.result;
  EXPECT_GT(handle, 0);
  EXPECT_EQ(automation(add).result, handle);  // a duplicate answers the same handle

  // The status dump goes into an existing file of ours, never a link.
  const std::string out = dir_ + "/out";
  // The status command only writes into a file that already exists, so it is created empty first.
  ASSERT_TRUE(write_whole_file(decode_utf8(out), ""));
  AutomationRecord status;
  status.command = 4;
  status.output_file = out;
  EXPECT_EQ(automation(status).result, kAutomationOk);
  const std::string dump = read_whole_file(decode_utf8(out)).value_or("");
  // Each dump line starts with the handle before the first '|' and ends with the torrent name.
  EXPECT_EQ(dump.substr(0, dump.find('|')), std::to_string(handle));
  EXPECT_NE(dump.find("|auto.bin\n"), std::string::npos);
  const std::string link = dir_ + "/link";
  // A symlink to the same file and a path that does not exist both fail with
  // kAutomationOutputFailed, and the missing file is not created.
  ASSERT_EQ(::symlink(out.c_str(), link.c_str()), 0);
  status.output_file = link;
  EXPECT_EQ(automation(status).result, kAutomationOutputFailed);
  status.output_file = dir_ + "/missing";
  EXPECT_EQ(automation(status).result, kAutomationOutputFailed);
  EXPECT_FALSE(file_exists(decode_utf8(dir_ + "/missing")));

  AutomationRecord set;
  // Command 6 sets a setting by its text name from a text value; an unknown name answers
  // kAutomationUnknown.
  set.command = 6;
  set.first = "max_active_torrent";
  set.second = "3";
  EXPECT_EQ(automation(set).result, kAutomationOk);
  EXPECT_EQ(shell_->settings().get_int(SettingId::kMaxActiveTorrent), 3);
  set.first = "no_such_setting";
  EXPECT_EQ(automation(set).result, kAutomationUnknown);
  AutomationRecord get;
  // Command 5 writes the setting's value as bare text, "3", into the existing output file.
  get.command = 5;
  get.first = "max_active_torrent";
  get.output_file = dir_ + "/get";
  ASSERT_TRUE(write_whole_file(decode_utf8(get.output_file), ""));
  EXPECT_EQ(automation(get).result, kAutomationOk);
  EXPECT_EQ(read_whole_file(decode_utf8(get.output_file)), "3");

  AutomationRecord control;
  control.command = 3;
  control.handle = static_cast<uint32_t>(handle);
  // After the removal the handle is gone, so repeating the same command answers
  // kAutomationUnknownHandle.
  control.argument = 4;  // remove
  EXPECT_EQ(automation(control).result, kAutomationOk);
  EXPECT_EQ(torrent_count(), 0u);
  EXPECT_EQ(automation(control).result, kAutomationUnknownHandle);

  AutomationRecord unknown;
  // An unknown command number is answered, not dropped, while command 1 answers Ok and raises
  // exit_requested.
  unknown.command = 99;
  EXPECT_EQ(automation(unknown).result, kAutomationUnknown);
  AutomationRecord quit;
  quit.command = 1;
  EXPECT_EQ(automation(quit).result, kAutomationOk);
  EXPECT_TRUE(shell_->exit_requested());
}

TEST_F(AppCoreTest, ChannelRefusesWhatIsNotARecord) {
  // Wrong sizes and unknown tags get no answer at all.
  EXPECT_FALSE(send(kAutomationTag, std::vector<uint8_t>(563)).result);
  EXPECT_FALSE(send(kAutomationTag, std::vector<uint8_t>(565)).result);
  EXPECT_FALSE(send(0x12345678, std::vector<uint8_t>(4)).result);
  // An oversized hand-over is refused before it is read, a malformed one after.
  EXPECT_FALSE(send(kHandOverTag, std::vector<uint8_t>(kMaxHandOverBytes + 2, 'a')).result);
  // Two UTF-16 units with no terminating NUL, so the payload is malformed and nothing is added.
  EXPECT_FALSE(send(kHandOverTag, std::vector<uint8_t>{'a', 0, 'b', 0}).result);
  EXPECT_EQ(torrent_count(), 0u);

  // A well-formed hand-over is answered first and added right after.
  const std::u16string file = decode_utf8(make_torrent(dir_, "handed.bin", kPiece));
  const SendResult r = send(kHandOverTag, encode_hand_over(HandOver{file, decode_utf8(dir_ + "/given")}));
  // The reply of 1 arrives and the torrent is already listed when send returns, since both happen
  // inside serve_channel.
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(torrent_count(), 1u);
  // An empty hand-over only brings the instance forward.
  EXPECT_EQ(send(kHandOverTag, {}).result, 1);
  EXPECT_EQ(torrent_count(), 1u);

  // Only this user may connect.
  struct stat st;
  // The socket file is 0600, so other local users cannot connect to it.
  ASSERT_EQ(::stat(local_channel_path(decode_utf8(dir_ + "/cfg")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The resume.dat entry of the torrent stored as `name`, or null.
const BValue* resume_entry_of(const BValue& resume, const std::string& name) {
  // Returns the first dictionary entry whose key ends with `name`; null when resume is not a
  // dictionary or no key matches.
  if (!resume.is_dict()) return nullptr;
  for (const BDictEntry& e : resume.as_dict()) {
    if (e.key.size() >= name.size() && e.key.compare(e.key.size() - name.size(), name.size(), name) == 0) {
      return &e.value;
    }
  }
  return nullptr;
}

BValue read_resume(const std::string& cfg) {
  BValue v;
  // A missing or unreadable file fails the EXPECT and returns the empty value.
  EXPECT_EQ(load_bencoded_file(decode_utf8(cfg + "/resume.dat"), v), LoadResult::kLoaded);
  return v;
}

TEST_F(AppCoreTest, AddsStopsAndRemovalsReachResumeDatAtTheNextTick) {
  // A crash right after any of them must not bring back the old state.
  const std::u16string file = decode_utf8(make_torrent(dir_, "kept.bin", 2 * kPiece));
  const TorrentId t = add(file, add_flag::kSilent, std::nullopt);
  ASSERT_NE(t, TorrentId::kNone);
  const uint32_t handle = id_value(t);
  // Waiting for kDownloading first makes the tick after it record a nonzero "started".
  ASSERT_TRUE(wait_until([&] { return row(t).state == TorrentState::kDownloading; }));
  shell_->tick();
  BValue resume = read_resume(dir_ + "/cfg");
  const BValue* e = resume_entry_of(resume, "kept.bin.torrent");
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->get_int64("started", 0), 0);

  AutomationRecord control;
  control.command = 3;
  control.handle = handle;
  control.argument = 2;  // stop
  ASSERT_EQ(automation(control).result, kAutomationOk);
  shell_->tick();
  resume = read_resume(dir_ + "/cfg");
  e = resume_entry_of(resume, "kept.bin.torrent");
  ASSERT_NE(e, nullptr);
  // The default of -1 separates a missing key from the 0 that the stop wrote.
  EXPECT_EQ(e->get_int64("started", -1), 0);

  control.argument = 4;  // remove
  ASSERT_EQ(automation(control).result, kAutomationOk);
  shell_->tick();
  resume = read_resume(dir_ + "/cfg");
  // One tick after removal, the entry is gone from resume.dat.
  EXPECT_EQ(resume_entry_of(resume, "kept.bin.torrent"), nullptr);
}

TEST_F(AppCoreTest, AListenerAfterARestartStartsWithEveryTorrent) {
  std::vector<TorrentId> ids;
  for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
    ids.push_back(add(decode_utf8(make_torrent(dir_, name, kPiece)), add_flag::kSilent, std::nullopt));
    ASSERT_NE(ids.back(), TorrentId::kNone);
  }
  // The second torrent is stopped through the session directly, and the test waits for that before
  // shutting down so the stopped state reaches resume.dat.
  ASSERT_TRUE(shell_->session().call(cmd::Stop{ids[1]}).ok());
  ASSERT_TRUE(wait_until([&] { return row(ids[1]).state == TorrentState::kStopped; }));
  shell_->shutdown();
  // A new core on the same cfg folder must restore the two running torrents and the stopped one.
  shell_ = std::make_unique<AppCore>(host_, decode_utf8(dir_ + "/cfg"));
  ASSERT_EQ(shell_->start(0), 0);
  shell_->tick();
  const auto running = [&] {
    shell_->take_update();
    size_t n = 0;
    for (const auto& [id, r] : shell_->rows()) n += r.state == TorrentState::kDownloading;
    return n == 2;
  };
  ASSERT_TRUE(wait_until(running));

  // The window attaches after start-up has taken the first updates.
  std::map<std::u16string, TorrentState> listed;
  // The listener captures `listed` by reference and must receive every torrent at once on
  // attaching, even though start-up has already taken its updates; the size check right after
  // relies on that.
  shell_->set_update_listener([&](const SessionUpdate& u) {
    for (const TorrentRow& r : u.rows) listed[r.name] = r.state;
  });
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[u"two.bin"], TorrentState::kStopped);
  EXPECT_EQ(listed[u"one.bin"], TorrentState::kDownloading);
  // Cleared before `listed` goes out of scope, because TearDown's shutdown runs later and could
  // otherwise call a listener holding a dangling reference.
  shell_->on_update = nullptr;
}

TEST_F(AppCoreTest, TheFinalResumeSaveHoldsTheBlocksWrittenAtShutdown) {
  const std::u16string file = decode_utf8(make_torrent(dir_ + "/cfg", "late.bin", 4 * kPiece));
  // Deleting the data file that make_torrent left beside the .torrent makes the torrent start with
  // no pieces.
  std::filesystem::remove(dir_ + "/cfg/late.bin");  // nothing downloaded yet
  const TorrentId id = add(file, add_flag::kSilent, decode_utf8(dir_ + "/data"));
  ASSERT_NE(id, TorrentId::kNone);
  {
    // One block of piece 2 arrives from a peer and goes to the disk's write
    // queue, as the peer layer hands it over, just before the exit.
    Session& session = shell_->session();
    // The engine lock is held while the picker is touched and the write is queued, as the peer
    // layer would hold it.
    std::lock_guard<EngineLock> hold(SessionTestAccess::lock(session));
    Torrent* t = SessionTestAccess::torrent(session, id);
    ASSERT_NE(t, nullptr);
    PiecePicker& picker = t->picker();
    // A peer that has only piece 2 makes pick return exactly one block, from that piece.
    Bitfield only(t->piece_count());
    only.set(2);
    PickedBlock block[1];
    ASSERT_EQ(picker.pick(PickerPeer{only, -1}, block), 1u);
    const ReceivedBlock r = picker.block_received(PickerPeer{only, -1}, 2, block[0].offset, block[0].length);
    ASSERT_TRUE(r.accepted);
    DiskIo& disk = SessionTestAccess::disk(session);
    // The completion marks the block written only when the job's result is 0.
    auto job = disk.create_job(DiskJobType::kWrite, t->layout(), [t, b = r.block](DiskJob& j) {
      t->picker().block_written(2, b, j.result == 0);
    });
    job->offset = r.write_offset;
    job->length = r.length;
    job->buffer = std::string(r.length, 'x');
    disk.queue_job(std::move(job));
  }
  // Shutdown must finish the queued write before the final resume save, so "blocks" holds exactly
  // one entry, starting with the little-endian piece index 2 and followed by a nonzero byte.
  EXPECT_EQ(shell_->shutdown(), 0);
  shell_.reset();
  const BValue resume = read_resume(dir_ + "/cfg");
  const BValue* e = resume_entry_of(resume, "late.bin.torrent");
  ASSERT_NE(e, nullptr);
  const BValue* blocks = e->find("blocks");
  ASSERT_NE(blocks, nullptr);
  ASSERT_TRUE(blocks->is_list());
  ASSERT_EQ(blocks->as_list().size(), 1u);
  const std::string& saved = blocks->as_list()[0].as_string();
  ASSERT_GE(saved.size(), 5u);
  EXPECT_EQ(saved.substr(0, 4), std::string("\x02\x00\x00\x00", 4));  // piece 2
  EXPECT_NE(saved[4], 0);
}

// Files that hold the trackers' passkeys or the remote password are the
// user's alone at the usual umask, as the channel socket is.
TEST_F(AppCoreTest, StateFilesAreReadableByTheUserAlone) {
  // Under umask 022 a file created with default permissions would be 0644, so 0600 shows the core
  // sets the mode itself; the old mask is restored once the core is gone.
  const mode_t saved_mask = ::umask(022);
  const std::u16string file = decode_utf8(make_torrent(dir_, "secret.bin", kPiece));
  const TorrentId id = add(file, add_flag::kSilent, std::nullopt);
  ASSERT_NE(id, TorrentId::kNone);
  shell_->tick();
  ASSERT_EQ(shell_->shutdown(), 0);
  shell_.reset();
  ::umask(saved_mask);
  for (const char* name : {"resume.dat", "settings.dat", "secret.bin.torrent"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir_ + "/cfg/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// A damaged resume.dat: the backup is taken with the promised message, and
// a copy that no backup replaces is kept under a name of its own instead of
// being overwritten at exit, with the user told where.
TEST_F(AppCoreTest, ADamagedResumeFileIsReportedAndKept) {
  // One run with a torrent writes a good resume.dat to cut down in each case.
  const std::u16string file = decode_utf8(make_torrent(dir_, "kept.bin", kPiece));
  ASSERT_NE(add(file, add_flag::kSilent, std::nullopt), TorrentId::kNone);
  ASSERT_EQ(shell_->shutdown(), 0);
  shell_.reset();
  const std::string cfg = dir_ + "/cfg";
  const std::string good = read_whole_file(decode_utf8(cfg + "/resume.dat")).value_or("");
  ASSERT_FALSE(good.empty());
  struct Case {
    std::string old;  // resume.dat.old; resume.dat itself is cut short
    size_t torrents;
    std::vector<std::string> warnings;
  } cases[] = {
      {good,
       1,
       {"The file '" + cfg + "/resume.dat' was damaged/missing. It has been recovered.",
        "The file '" + cfg + "/resume.dat' was damaged. It has been kept as '" + cfg + "/resume.dat.damaged'."}},
      {"garbage",
       0,
       {"The file '" + cfg + "/resume.dat' was damaged. It has been kept as '" + cfg + "/resume.dat.damaged'.",
        "The file '" + cfg + "/resume.dat.old' was damaged. It has been kept as '" + cfg +
            "/resume.dat.old.damaged'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.torrents);
    // Leftover .damaged files from the previous case are removed so each case checks only its own
    // output.
    std::filesystem::remove(cfg + "/resume.dat.damaged");
    std::filesystem::remove(cfg + "/resume.dat.old.damaged");
    // resume.dat is cut in half each time; with a good resume.dat.old the torrent is recovered,
    // while with a garbage one nothing loads and both files are kept.
    const std::string cut = good.substr(0, good.size() / 2);
    ASSERT_TRUE(write_whole_file(decode_utf8(cfg + "/resume.dat"), cut));
    ASSERT_TRUE(write_whole_file(decode_utf8(cfg + "/resume.dat.old"), c.old));
    FakeHost host;
    host.location = decode_utf8(dir_ + "/data");
    auto shell = std::make_unique<AppCore>(host, decode_utf8(cfg));
    ASSERT_EQ(shell->start(0), 0);
    shell->take_update();
    EXPECT_EQ(shell->rows().size(), c.torrents);
    std::vector<std::string> warnings;
    for (const std::u16string& w : host.warnings) warnings.push_back(wide_to_utf8(w));
    EXPECT_EQ(warnings, c.warnings);
    ASSERT_EQ(shell->shutdown(), 0);
    shell.reset();
    // In both cases the cut file survives as resume.dat.damaged and is not overwritten at
    // shutdown.
    EXPECT_EQ(read_whole_file(decode_utf8(cfg + "/resume.dat.damaged")).value_or("<missing>"), cut);
  }
}

// One engine per settings folder even when the channel cannot tell: a
// folder path too long for a socket name beside it (and no runtime folder),
// or a socket file that a cleaner removed under the running client.
TEST_F(AppCoreTest, ASecondClientNeverRunsOnTheSameFolder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string long_cfg = dir_ + "/" + std::string(120, 'L');
  struct Case {
    std::string cfg;
    bool remove_socket;
  } cases[] = {{long_cfg, false}, {dir_ + "/cfg2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    std::filesystem::create_directories(c.cfg);
    ASSERT_TRUE(save_settings_file(decode_utf8(c.cfg), quiet_settings()));
    FakeHost first_host, second_host;
    AppCore first(first_host, decode_utf8(c.cfg));
    ASSERT_EQ(first.start(0), 0);
    if (c.remove_socket) {
      // Removing the socket under the running core means the second core cannot find the first
      // through the channel.
      ASSERT_TRUE(std::filesystem::remove(local_channel_path(decode_utf8(c.cfg))));
    }
    AppCore second(second_host, decode_utf8(c.cfg));
    // The second core still refuses to start, returns 1, and logs that another instance holds the
    // folder.
    EXPECT_EQ(second.start(0), 1);
    EXPECT_NE(std::find(second_host.logged.begin(), second_host.logged.end(),
                        u"Another instance runs on this settings folder"),
              second_host.logged.end());
    EXPECT_EQ(first.shutdown(), 0);
  }
  // Restored only when it was set at the start of the test.
  if (runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

class AutoloadTest : public AppCoreTest {
  // The watch folder exists and autoload is enabled before the core first reads its settings.
  void customise(Settings& s) override {
    std::filesystem::create_directories(dir_ + "/watch");
    s.set_bool(SettingId::kDirAutoloadFlag, true);
    s.set_text(SettingId::kDirAutoload, decode_utf8(dir_ + "/watch"));
  }
};

TEST_F(AutoloadTest, NewFilesAreAddedAndRenamedBadOnesStay) {
  make_torrent(dir_ + "/watch", "auto.bin", kPiece);
  ASSERT_TRUE(write_whole_file(decode_utf8(dir_ + "/watch/broken.torrent"), "garbage"));
  // One tick adds the good file and renames it with .loaded, while the broken file keeps its name
  // and is logged exactly once.
  shell_->tick();  // the change notification fires
  EXPECT_EQ(torrent_count(), 1u);
  EXPECT_TRUE(file_exists(decode_utf8(dir_ + "/watch/auto.bin.torrent.loaded")));
  EXPECT_TRUE(file_exists(decode_utf8(dir_ + "/watch/broken.torrent")));
  EXPECT_EQ(std::count(host_.logged.begin(), host_.logged.end(),
                       u"Unable to load '" + decode_utf8(dir_ + "/watch/broken.torrent") + u"' from the autoload folder."),
            1);
}

}  // namespace
}  // namespace cx
